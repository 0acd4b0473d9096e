#include "app/window_presence.hpp"

namespace glimmerton {

void WindowPresence::set_user_hidden(bool hidden) {
  user_hidden_ = hidden;
  // The person asked to see it: the full screen that made it step aside no longer does.
  if (!hidden && stepped_aside_) overridden_ = true;
}

void WindowPresence::set_stepped_aside(bool aside) {
  if (aside == stepped_aside_) return;  // no change of full-screen state: an override stands
  stepped_aside_ = aside;
  overridden_ = false;
}

}  // namespace glimmerton
