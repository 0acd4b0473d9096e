/*
 * Follows the active window through raw X events and turns what it finds into one yes-or-no
 * decision. An event filter and the monitors signal lead to evaluate, which takes a fresh snapshot
 * with look, asks should_step_aside and calls back only on a change. When the active window itself
 * changes, follow_active must run first, because the snapshot reads the window it stored. Windows
 * of other programs can vanish between two requests, so calls on them run inside GDK error traps.
 */
#include "platform/shell/full_screen_watch.hpp"

#include <algorithm>
#include <vector>

#include "platform/shell/gtk_companion_window.hpp"

// Last: Xlib defines macros (Status, None, Bool) that our own headers must not see.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace glimmerton {

namespace {

// The first mask brings PropertyNotify, the second ConfigureNotify and DestroyNotify, the three
// events on_event handles.
constexpr long WATCHED_EVENTS = PropertyChangeMask | StructureNotifyMask;

// A property of 32-bit items (XIDs or atoms), as Xlib hands them: in longs. Any type: not
// every writer labels _NET_ACTIVE_WINDOW as WINDOW.
std::vector<unsigned long> read_list(Display* display, ::Window window, Atom property, long max_items) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> items;
  // A property that does not exist also returns Success, but with format 0, so the format check
  // leaves the list empty.
  if (XGetWindowProperty(display, window, property, 0, max_items, False, AnyPropertyType, &actual_type, &format,
                         &count, &after, &data) == Success &&
      format == 32 && data != nullptr) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  // Xlib may return a buffer even when the format is not the one wanted, so it is freed outside
  // the check.
  if (data) XFree(data);
  return items;
}

}  // namespace

struct FullScreenWatch::X11 {
  GdkDisplay* gdk_display;
  Display* display;
  ::Window root;
  ::Window our_window;
  Atom active_window;
  Atom wm_state;
  Atom state_full_screen;
  Atom state_hidden;
  ::Window active = None;  // the window being followed
  // True only while our events are selected on the active window, so it tells whether there is a
  // selection to undo.
  bool selected_on_active = false;

  // Adds our events to a window's mask on this connection, keeping what GDK selected.
  bool select(::Window window) {
    gdk_x11_display_error_trap_push(gdk_display);
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(display, window, &attributes) != 0;
    // XSelectInput replaces this connection's whole mask for the window, so the present mask is
    // read first and added to.
    if (known) XSelectInput(display, window, attributes.your_event_mask | WATCHED_EVENTS);
    // The pop comes first so that the trap is closed even when the window was not found; it also
    // catches an error from XSelectInput.
    return gdk_x11_display_error_trap_pop(gdk_display) == 0 && known;
  }
  void unselect(::Window window) {
    gdk_x11_display_error_trap_push(gdk_display);
    XWindowAttributes attributes{};
    // Clears the watched bits whoever set them, so it is only for windows that select was used on,
    // never for GDK's own.
    if (XGetWindowAttributes(display, window, &attributes))
      XSelectInput(display, window, attributes.your_event_mask & ~WATCHED_EVENTS);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
  }
  // One of this program's own windows: GDK keeps its events, and it is never full screen
  // for someone else.
  bool ours(::Window window) const {
    return window == our_window || gdk_x11_window_lookup_for_display(gdk_display, window) != nullptr;
  }
};

std::unique_ptr<FullScreenWatch> FullScreenWatch::start(GtkWindow* ours, Changed changed) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(ours));
  GdkDisplay* gdk_display = gtk_widget_get_display(GTK_WIDGET(ours));
  // A window that is not realized has no GdkWindow yet, and so no XID to watch for.
  if (gdk_window == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return nullptr;
  auto x11 = std::make_unique<X11>();
  x11->gdk_display = gdk_display;
  x11->display = GDK_DISPLAY_XDISPLAY(gdk_display);
  x11->root = DefaultRootWindow(x11->display);
  x11->our_window = GDK_WINDOW_XID(gdk_window);
  x11->active_window = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_ACTIVE_WINDOW");
  x11->wm_state = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_STATE");
  x11->state_full_screen = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_STATE_FULLSCREEN");
  x11->state_hidden = gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_STATE_HIDDEN");
  // Nothing is registered with GDK yet, so leaving here needs no cleanup.
  if (!x11->select(x11->root)) return nullptr;
  auto watch = std::unique_ptr<FullScreenWatch>(new FullScreenWatch(std::move(changed), std::move(x11)));
  // A filter on no particular window is needed because the active window usually belongs to
  // another program and has no GdkWindow here.
  gdk_window_add_filter(nullptr, &FullScreenWatch::on_event, watch.get());
  g_signal_connect(gdk_display_get_default_screen(gdk_display), "monitors-changed",
                   G_CALLBACK(&FullScreenWatch::on_monitors_changed), watch.get());
  watch->follow_active();
  // May call changed before start has returned, so the callback cannot count on the caller holding
  // the watch yet.
  watch->evaluate();
  return watch;
}

FullScreenWatch::FullScreenWatch(Changed changed, std::unique_ptr<X11> x11)
    : changed_(std::move(changed)), x11_(std::move(x11)) {}

FullScreenWatch::~FullScreenWatch() {
  // The filter and the signal hold a bare pointer to this object, so both go before its members
  // do.
  gdk_window_remove_filter(nullptr, &FullScreenWatch::on_event, this);
  g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(x11_->gdk_display), this);
  if (x11_->selected_on_active) x11_->unselect(x11_->active);
}

GdkFilterReturn FullScreenWatch::on_event(GdkXEvent* event, GdkEvent*, gpointer self) {
  auto* watch = static_cast<FullScreenWatch*>(self);
  const X11& x11 = *watch->x11_;
  const auto& x = *static_cast<const XEvent*>(event);
  switch (x.type) {
    case PropertyNotify:
      if (x.xproperty.window == x11.root && x.xproperty.atom == x11.active_window) {
        watch->follow_active();
        watch->evaluate();
      } else if (x.xproperty.window == x11.active && x11.active != None && x.xproperty.atom == x11.wm_state) {
        watch->evaluate();
      }
      break;
    case ConfigureNotify:
      // A move or resize can take the active window onto our monitor or off it without any change
      // of its state.
      if (x.xconfigure.window == x11.active && x11.active != None) watch->evaluate();
      break;
    case DestroyNotify:
      if (x.xdestroywindow.window == x11.active && x11.active != None) {
        // The window is gone, so its selection is forgotten rather than undone; a later unselect
        // would act on a dead XID.
        watch->x11_->active = None;
        watch->x11_->selected_on_active = false;
        watch->evaluate();
      }
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;  // GDK handles every event as before
}

// Moves the watch to the window _NET_ACTIVE_WINDOW now names.
void FullScreenWatch::follow_active() {
  X11& x11 = *x11_;
  const auto named = read_list(x11.display, x11.root, x11.active_window, 1);
  const ::Window active = named.empty() ? None : static_cast<::Window>(named.front());
  // The same window named again keeps its selection.
  if (active == x11.active) return;
  if (x11.selected_on_active) x11.unselect(x11.active);
  x11.active = active;
  // If select fails, the window is still the active one but leaves nothing to undo.
  x11.selected_on_active = active != None && !x11.ours(active) && x11.select(active);
}

DesktopView FullScreenWatch::look() const {
  const X11& x11 = *x11_;
  DesktopView view;
  GdkDisplay* display = x11.gdk_display;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
      view.monitors.push_back(GtkCompanionWindow::physical_rect(monitor));

  // Where a window is on the root, in physical pixels; nothing when it has gone.
  const auto frame_of = [&](::Window window) -> std::optional<MonitorRect> {
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window child = None;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's corner 0,0 is translated to the root instead.
    const bool found = XGetWindowAttributes(x11.display, window, &attributes) != 0 &&
                       XTranslateCoordinates(x11.display, window, x11.root, 0, 0, &x, &y, &child) != 0;
    if (gdk_x11_display_error_trap_pop(display) != 0 || !found) return std::nullopt;
    return MonitorRect{x, y, static_cast<std::uint32_t>(std::max(0, attributes.width)),
                       static_cast<std::uint32_t>(std::max(0, attributes.height))};
  };
  if (auto ours = frame_of(x11.our_window)) view.our_window = *ours;

  if (x11.active == None) return view;
  ActiveWindow active;
  active.ours = x11.ours(x11.active);
  if (!active.ours) {
    const auto frame = frame_of(x11.active);
    // The active window vanished meanwhile: the view is returned without one.
    if (!frame) return view;
    active.frame = *frame;
    gdk_x11_display_error_trap_push(display);
    for (unsigned long state : read_list(x11.display, x11.active, x11.wm_state, 64)) {
      if (state == x11.state_full_screen) active.full_screen = true;
      if (state == x11.state_hidden) active.minimised = true;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  view.active = active;
  return view;
}

void FullScreenWatch::evaluate() {
  // With nothing reported yet, a first false is stored silently and a first true is reported.
  // After that, true then true is silent, and true then false calls back once.
  const bool aside = should_step_aside(look());
  // The first report only when it changes something: the window starts mapped.
  if (reported_ ? *reported_ == aside : !aside) {
    reported_ = aside;
    return;
  }
  // Stored before the call, so an evaluate reached from inside the callback compares with the new
  // decision and does not report it twice.
  reported_ = aside;
  changed_(aside);
}

}  // namespace glimmerton
