/*
 * Registers the app's scheme on a web context and answers each request for it with the body,
 * status and headers that app_scheme_response picks from the front end. WebKit calls on_request
 * with a small heap link in place of the handler; on_request follows it to serve while the handler
 * lives and finishes the request with an error afterwards.
 */
#include "platform/shell/scheme_handler.hpp"

#include <string>

#include "app/app_scheme.hpp"
#include "platform/glib_handles.hpp"

namespace glimmerton {

SchemeHandler::SchemeHandler(WebKitWebContext* context, const AppContext& app) : app_(app) {
  link_ = new Link{this};
  const std::string scheme(APP_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &SchemeHandler::on_request, link_,
                                         [](gpointer link) { delete static_cast<Link*>(link); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Must run before the context frees the link, since it writes through it; the link itself is left
// for the context's destroy callback to delete.
SchemeHandler::~SchemeHandler() { link_->handler = nullptr; }

void SchemeHandler::on_request(WebKitURISchemeRequest* request, gpointer link) {
  if (SchemeHandler* handler = static_cast<Link*>(link)->handler) return handler->serve(request);
  const GErrorPtr gone(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The window has closed"));
  webkit_uri_scheme_request_finish_error(request, gone.get());
}

void SchemeHandler::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null path becomes the empty string here, so app_scheme_response decides on it too.
  const SchemeResponse answer = app_scheme_response(app_.front_end, webkit_uri_scheme_request_get_uri(request),
                                                    path ? path : "", app_.content_security_policy);
  // The bytes are embedded in the module or constant, and outlive every stream.
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  // The setters take NUL-terminated text, so type and reason are first copied into std::string.
  const std::string type(answer.content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  const std::string reason(answer.reason);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Replace keeps one value per name: a name listed twice ends with its later value.
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_replace(headers, std::string(name).c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace glimmerton
