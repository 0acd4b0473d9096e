// The floor the app's start-up is measured against: a bare GTK 3 window with one
// WebKitGTK view that serves the same embedded page the same way (the "app" scheme, the
// same asset table) and quits when the page says it has painted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/front_end.hpp"

namespace {

// Answers one "app" request from the embedded table. A path without an asset gets a plain-text
// 404, so the page's load still completes.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const auto assets = glimmerton::embedded_front_end();
  const glimmerton::EmbeddedAsset* asset = glimmerton::find_asset(assets, webkit_uri_scheme_request_get_path(request));
  const std::string_view body = asset ? asset->bytes : std::string_view("Not found");
  const std::string type(asset ? glimmerton::content_type_for(asset->path) : "text/plain");
  // With no destroy function the stream borrows the bytes and neither copies nor frees them, so
  // they must stay valid until WebKit has read them, possibly after this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  // The response takes ownership of the headers, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Any message on the "bench" handler ends the main loop, whatever it contains. TRUE marks the
// message as handled.
gboolean painted(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer) {
  gtk_main_quit();
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  // The detail after "::" must match the registered handler name, or painted() is never called.
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(painted), nullptr);
  // The context and content manager can only be given at construction, hence g_object_new.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 680);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/");
  // Returns once the page has reported or the window is closed; both exit with 0.
  gtk_main();
  return 0;
}
