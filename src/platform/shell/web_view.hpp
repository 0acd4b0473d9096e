// The companion's web view: the web context with the app's own folders, the view's settings
// and its navigation policy (only the app's own pages, no new windows, no context menu, no
// zoom by the wheel), and a page whose web process died loaded again.
//
// Main thread only. The view belongs to the window it is put in; once the view is destroyed,
// widget() is nullptr.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "platform/glib_handles.hpp"

namespace glimmerton {

// The web context: local storage and caches under the app's own folders.
GObjectPtr<WebKitWebContext> make_web_context();

class WebView {
 public:
  struct Hooks {
    std::function<void()> page_started;  // a page starts loading, a reload too
    std::function<void()> close;         // the page asked to close its window
  };

  WebView(WebKitWebContext* context, WebKitUserContentManager* content, bool automation, Hooks hooks);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  WebKitWebView* widget() const { return view_; }
  void load_start_page();

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
    return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;  // no zooming
  }
  static void on_destroy(GtkWidget*, gpointer self) { static_cast<WebView*>(self)->view_ = nullptr; }

  Hooks hooks_;
  WebKitWebView* view_ = nullptr;  // owned by the window
};

}  // namespace glimmerton
