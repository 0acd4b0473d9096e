// Follows the desktop's text scale: GTK's `gtk-xft-dpi`, which an XSETTINGS daemon (GNOME's
// "Large text") may change while the app runs. Main thread only; the watch must not
// outlive the settings object, which GTK keeps for the display's life.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace glimmerton {

class TextScaleWatch {
 public:
  // Called with the new resolution, in 1024ths of a dot per inch (non-positive: unset).
  using Changed = std::function<void(int xft_dpi)>;

  TextScaleWatch(GtkSettings* settings, Changed changed);
  ~TextScaleWatch();
  TextScaleWatch(const TextScaleWatch&) = delete;
  TextScaleWatch& operator=(const TextScaleWatch&) = delete;

  static int xft_dpi(GtkSettings* settings);

 private:
  static void on_notify(GObject* settings, GParamSpec*, gpointer self);

  GtkSettings* settings_;
  Changed changed_;
  gulong handler_ = 0;
  int last_ = 0;
};

}  // namespace glimmerton
