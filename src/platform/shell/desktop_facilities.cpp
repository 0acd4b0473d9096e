/*
 * Joins the desktop's ways of reaching the window, so that a second start, the toggle action, a
 * notification and the tray all act on one visibility object. Its changes flow back to refresh the
 * tray and to withdraw a notification. A switch of start at login is noted at once and written
 * from an idle callback, while the tray is already refreshed with the wanted value.
 */
#include "platform/shell/desktop_facilities.hpp"

#include <utility>

#include "app/question_notice.hpp"
#include "platform/cause_log.hpp"

namespace glimmerton {

DesktopFacilities::DesktopFacilities(std::unique_ptr<DesktopApplication> application, GtkWindow* window,
                                     Window& seam)
    : application_(std::move(application)), visibility_(window, seam), autostart_(Autostart::for_this_program()) {
  if (auto repointed = autostart_.repoint(); !repointed)
    log_cause("start at login", "not repointed", repointed.error());
  application_->on_activate([this] { visibility_.show_and_raise(); });
  application_->on_toggle([this] { visibility_.toggle(); });
  notifier_ = Notifier::start([this] { visibility_.show_and_raise(); });
  tray_ = Tray::start([this](TrayAction action) { act(action); },
                      [this] { return TrayState{visibility_.shown(), start_at_login()}; });
  visibility_.on_change([this] {
    if (tray_) tray_->refresh();
  });
  visibility_.on_active([this] {
    if (notifier_) notifier_->withdraw();
  });
}

DesktopFacilities::~DesktopFacilities() {
  // A change still waiting is not lost when the app ends in the same turn (Quit).
  if (start_at_login_write_) {
    // The idle callback holds a raw pointer to this object, so it is removed and its work done
    // here.
    g_source_remove(start_at_login_write_);
    write_start_at_login();
  }
  // Both handlers capture this, so they are cleared before the members they use are destroyed.
  application_->on_activate(nullptr);
  application_->on_toggle(nullptr);
}

void DesktopFacilities::call_answered(std::string_view command, bool ok) {
  if (!notifier_) return;
  if (auto notice = question_notice(command, ok, visibility_.shown(), visibility_.active())) notifier_->send(*notice);
}

void DesktopFacilities::act(TrayAction action) {
  switch (action) {
    case TrayAction::ToggleWindow:
      return visibility_.toggle();
    case TrayAction::ToggleStartAtLogin:
      // Toggles from a pending value where there is one. With the entry off, two requests in one
      // turn want on and then off, and the write finds nothing to change.
      start_at_login_wanted_ = !start_at_login();
      if (start_at_login_write_ == 0)
        start_at_login_write_ = g_idle_add(
            [](gpointer self) -> gboolean {
              auto* facilities = static_cast<DesktopFacilities*>(self);
              // Cleared first, as this source ends with the return below: a later request can
              // schedule a new one, and the destructor does not remove a finished one.
              facilities->start_at_login_write_ = 0;
              facilities->write_start_at_login();
              return G_SOURCE_REMOVE;
            },
            this);
      if (tray_) tray_->refresh();
      return;
    case TrayAction::Quit:
      return visibility_.close();
  }
}

bool DesktopFacilities::start_at_login() const {
  return start_at_login_wanted_.value_or(autostart_.enabled());
}

void DesktopFacilities::write_start_at_login() {
  // Taken out before the write, so that the refresh at the end shows what the entry holds, also
  // when writing failed.
  const auto wanted = std::exchange(start_at_login_wanted_, std::nullopt);
  if (!wanted || *wanted == autostart_.enabled()) return;
  if (auto changed = autostart_.set_enabled(*wanted); !changed)
    log_cause("start at login", "not written", changed.error());
  if (tray_) tray_->refresh();
}

}  // namespace glimmerton
