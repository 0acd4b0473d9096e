#!/usr/bin/python3
# An ordinary GTK window to put under the program's window: it covers the screen with a
# pattern of stripes (so a screenshot shows where it is seen) and prints "ready <xid>" once
# mapped, then "press <button> <x_root> <y_root>" for every button press it receives.

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402,F401  (GdkX11 gives windows their xid)

# Stripes 16 px wide in two colours whose mixes stay recognisable: blue 40, red + green 240-260.
CSS = b"""
window {
  background-color: rgb(220, 40, 40);
  background-image: repeating-linear-gradient(90deg, rgb(220, 40, 40) 0px, rgb(220, 40, 40) 16px,
                                              rgb(40, 200, 40) 16px, rgb(40, 200, 40) 32px);
}
"""

def pressed(_widget, event):
    print(f"press {event.button} {round(event.x_root)} {round(event.y_root)}", flush=True)
    return True

def mapped(widget, _event):
    print(f"ready {widget.get_window().get_xid()}", flush=True)
    return False

window = Gtk.Window(title="Beneath")
window.set_decorated(False)
window.move(0, 0)
geometry = window.get_display().get_primary_monitor().get_geometry()
window.set_default_size(geometry.width, geometry.height)
style = Gtk.CssProvider()
style.load_from_data(CSS)
Gtk.StyleContext.add_provider_for_screen(window.get_screen(), style, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
window.connect("button-press-event", pressed)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
