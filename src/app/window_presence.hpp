// Whether the companion window is on screen: the one decision every reason to show or
// hide it goes through, so that the shell maps or withdraws the window in one place.
//
// Two reasons hide it: the person (tray Hide, the toggle action) and the full-screen watch
// (another window is full screen on our monitor). It is mapped only while neither holds.
// An explicit show by the person (tray Show, toggle, a second start) also overrides a
// step-aside until the full-screen state next changes.
//
// Pure state, no display; used on the main thread.
#pragma once

namespace glimmerton {

class WindowPresence {
 public:
  // Tray Hide/Show, the toggle action, a second start (shows).
  void set_user_hidden(bool hidden);
  // The full-screen watch: true while another window is full screen on our monitor.
  void set_stepped_aside(bool aside);

  bool user_hidden() const { return user_hidden_; }
  bool stepped_aside() const { return stepped_aside_ && !overridden_; }
  // !user_hidden() && !stepped_aside()
  bool mapped() const { return !user_hidden() && !stepped_aside(); }

 private:
  bool user_hidden_ = false;
  bool stepped_aside_ = false;  // as the watch last reported
  bool overridden_ = false;     // shown by the person while the watch said step aside
};

}  // namespace glimmerton
