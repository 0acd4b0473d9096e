// The window's first show: it waits for the page's word that its first frame is drawn, so
// the person never sees an empty transparent window while the page loads. A page that never
// says so (a broken build, a stuck web process) still gets its window after the fallback.
//
// Main thread only: made, told and destroyed there.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace glimmerton {

inline constexpr std::chrono::milliseconds FIRST_SHOW_FALLBACK{3000};

class FirstShow {
 public:
  FirstShow(std::function<void()> show, std::chrono::milliseconds fallback);
  ~FirstShow();
  FirstShow(const FirstShow&) = delete;
  FirstShow& operator=(const FirstShow&) = delete;

  // The page has drawn its first frame: show now, unless already shown.
  void page_painted() { show_once(); }
  bool shown() const { return shown_; }

 private:
  static gboolean on_fallback(gpointer self);
  void show_once();

  std::function<void()> show_;
  guint fallback_source_ = 0;
  bool shown_ = false;
};

}  // namespace glimmerton
