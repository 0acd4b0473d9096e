// The app's own scheme on a web context: registered secure and CORS-enabled, each request
// answered from the embedded front end as app_scheme_response decides.
//
// Main thread only. WebKit cannot unregister a scheme, and the web context may outlive
// the handler: the context reaches it through a link the handler cuts when it goes, after
// which requests fail as closed.
#pragma once

#include <webkit2/webkit2.h>

#include "app/app_context.hpp"

namespace glimmerton {

class SchemeHandler {
 public:
  // `app` must outlive the handler.
  SchemeHandler(WebKitWebContext* context, const AppContext& app);
  ~SchemeHandler();
  SchemeHandler(const SchemeHandler&) = delete;
  SchemeHandler& operator=(const SchemeHandler&) = delete;

 private:
  struct Link {
    SchemeHandler* handler;
  };
  static void on_request(WebKitURISchemeRequest* request, gpointer link);
  void serve(WebKitURISchemeRequest* request);

  const AppContext& app_;
  Link* link_ = nullptr;  // owned by the web context
};

}  // namespace glimmerton
