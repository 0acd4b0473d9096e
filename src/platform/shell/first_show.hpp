// The window's first show. WebKit draws nothing into an unmapped window, so the window is
// mapped unseen and shown here once the page's first frame is in it: the page says it is
// laid out and sized, then the first paint of the view after that which shows something
// shows the window (the page's own animation frames run before its first frame reaches the
// window).
// A page that never gets there (a broken build, a stuck web process) is still shown after
// the fallback.
//
// Main thread only: made, told and destroyed there; the view must outlive it.
#pragma once

#include <cairo.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

namespace glimmerton {

class GtkWindowShape;

inline constexpr std::chrono::milliseconds FIRST_SHOW_FALLBACK{3000};

// Before the window is mapped: it will be mapped unseen (transparent for a compositor, cut to
// a pixel without one, taking neither input nor the focus). The compositor's opacity, not
// GTK's: GTK would paint an RGBA window at that opacity, so nothing would be in it to show.
// `shape` is nullptr for a window without one.
void prepare_unseen(GtkWindow* window, GtkWindowShape* shape);
// Shows a window prepared unseen; with `focus` it takes the focus, unless the person hid it
// meanwhile.
void reveal(GtkWindow* window, GtkWindowShape* shape, bool focus);

class FirstShow {
 public:
  FirstShow(GtkWidget* view, std::function<void()> show, std::chrono::milliseconds fallback);
  ~FirstShow();
  FirstShow(const FirstShow&) = delete;
  FirstShow& operator=(const FirstShow&) = delete;

  // The page is laid out at its size: show with the view's first paint that draws something.
  void page_painted();
  bool shown() const { return shown_; }

 private:
  static gboolean on_fallback(gpointer self);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_check(gpointer self);
  void show_once();

  GtkWidget* view_;
  std::function<void()> show_;
  guint fallback_source_ = 0;
  guint check_source_ = 0;
  gulong draw_handler_ = 0;
  bool shown_ = false;
};

}  // namespace glimmerton
