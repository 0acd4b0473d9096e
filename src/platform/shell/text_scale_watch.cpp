/*
 * Turns GTK's change notifications for the font resolution into one callback per new value, by
 * comparing each reading with the last one kept.
 */
#include "platform/shell/text_scale_watch.hpp"

#include <utility>

namespace glimmerton {

// last_ starts at the current value, so a repeat of it, say 98304 (96 dpi), is not reported as a
// change.
TextScaleWatch::TextScaleWatch(GtkSettings* settings, Changed changed)
    : settings_(settings), changed_(std::move(changed)), last_(xft_dpi(settings)) {
  if (settings_)
    handler_ = g_signal_connect(settings_, "notify::gtk-xft-dpi", G_CALLBACK(&TextScaleWatch::on_notify), this);
}

TextScaleWatch::~TextScaleWatch() {
  if (handler_) g_signal_handler_disconnect(settings_, handler_);
}

int TextScaleWatch::xft_dpi(GtkSettings* settings) {
  int dpi = -1;
  if (settings) g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  return dpi;
}

void TextScaleWatch::on_notify(GObject*, GParamSpec*, gpointer self) {
  auto* watch = static_cast<TextScaleWatch*>(self);
  // XSETTINGS sends every setting again when any one changes; only a new value counts.
  const int dpi = xft_dpi(watch->settings_);
  if (dpi == watch->last_) return;
  // Stored first, so changed_ runs with last_ already up to date.
  watch->last_ = dpi;
  watch->changed_(dpi);
}

}  // namespace glimmerton
