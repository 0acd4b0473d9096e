// Automation by WebKitWebDriver, in builds configured with GLIMMERTON_WEBDRIVER and only for
// a start with --automation: the web context accepts a driver, and a session it starts
// drives the companion's one view. Without that build option this is nothing.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/glib_handles.hpp"

namespace glimmerton {

class Automation {
 public:
  // `view` gives the view a session drives (nullptr once it has gone).
  Automation(WebKitWebContext* context, std::function<WebKitWebView*()> view);
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

 private:
  static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  std::function<WebKitWebView*()> view_;
  GObjectPtr<WebKitAutomationSession> session_;  // while automation runs
};

}  // namespace glimmerton
