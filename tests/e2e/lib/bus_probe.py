# Probes of the tray's menu as any other process on the session bus could send them, with a
# JSON summary on stdout. GLib's own GDBus (Debian's python3-gi), so that many calls can be
# in flight at once; run with /usr/bin/python3.
#
#   bus_probe.py DEST group-properties COUNT      GetGroupProperties with COUNT ids
#   bus_probe.py DEST event-group ID COUNT        EventGroup of COUNT "clicked" events on ID
#   bus_probe.py DEST get-property COUNT          COUNT GetProperty calls, many in flight
#   bus_probe.py DEST quit-twice QUIT_ID          two Quits in one group, then two more back to back
#   bus_probe.py DEST ping                        one small call, and how long its answer took
import json
import struct
import sys
import time

from gi.repository import Gio, GLib

MENU_PATH = '/MenuBar'
MENU_IFACE = 'com.canonical.dbusmenu'
TIMEOUT_MS = 60000
IN_FLIGHT = 64  # under dbus-daemon's default bound on one connection's pending replies


def call(bus, dest, method, params, timeout=TIMEOUT_MS):
    return bus.call_sync(dest, MENU_PATH, MENU_IFACE, method, params, None, Gio.DBusCallFlags.NONE, timeout, None)


def layout_updates(bus, dest, action, settle_s=0.5):
    '''Runs action() and counts the LayoutUpdated signals it caused.'''
    seen = []
    sub = bus.signal_subscribe(dest, MENU_IFACE, 'LayoutUpdated', MENU_PATH, None, Gio.DBusSignalFlags.NONE,
                               lambda *args: seen.append(1))
    result = action()
    context = GLib.MainContext.default()
    deadline = time.monotonic() + settle_s
    while time.monotonic() < deadline:
        context.iteration(False)
        time.sleep(0.01)
    bus.signal_unsubscribe(sub)
    return result, len(seen)


def group_properties(bus, dest, count):
    # -1 and 5 are unknown; 0 to 4 the root and items. Packed at once: a Python list of
    # 750,000 numbers would take longer to convert than the call.
    pattern = struct.pack('=7i', -1, 0, 1, 2, 3, 4, 5)
    packed = (pattern * (count // 7 + 1))[:count * 4]
    ids = GLib.Variant.new_from_bytes(GLib.VariantType('ai'), GLib.Bytes.new(packed), True)
    start = time.monotonic()
    reply = call(bus, dest, 'GetGroupProperties', GLib.Variant.new_tuple(ids, GLib.Variant('as', [])))
    return {'entries': len(reply.unpack()[0]), 'replyBytes': reply.get_size(),
            'ms': round((time.monotonic() - start) * 1000, 1)}


def event_group(bus, dest, item, count):
    event = GLib.Variant('(isvu)', (item, 'clicked', GLib.Variant('i', 0), 0))
    events = GLib.Variant.new_array(GLib.VariantType('(isvu)'), [event] * count)

    def send():
        start = time.monotonic()
        reply = call(bus, dest, 'EventGroup', GLib.Variant.new_tuple(events))
        return {'idErrors': len(reply.unpack()[0]), 'ms': round((time.monotonic() - start) * 1000, 1)}

    result, updates = layout_updates(bus, dest, send)
    result['layoutUpdates'] = updates
    return result


def get_property(bus, dest, count):
    loop = GLib.MainLoop()
    state = {'sent': 0, 'done': 0, 'failed': 0, 'error': None}

    def answered(source, result):
        try:
            source.call_finish(result)
        except GLib.Error as error:
            state['failed'] += 1
            state['error'] = state['error'] or error.message
        state['done'] += 1
        if state['done'] == count:
            loop.quit()
        else:
            send_more()

    def send_more():
        while state['sent'] < count and state['sent'] - state['done'] < IN_FLIGHT:
            state['sent'] += 1
            bus.call(dest, MENU_PATH, MENU_IFACE, 'GetProperty', GLib.Variant('(is)', (1, 'label')), None,
                     Gio.DBusCallFlags.NONE, TIMEOUT_MS, None, answered)

    start = time.monotonic()
    send_more()
    loop.run()
    return {'calls': count, 'failed': state['failed'], 'firstError': state['error'],
            'ms': round((time.monotonic() - start) * 1000, 1)}


def quit_twice(bus, dest, item):
    quit_event = (item, 'clicked', GLib.Variant('i', 0), 0)
    call(bus, dest, 'EventGroup', GLib.Variant('(a(isvu))', ([quit_event, quit_event],)))
    for _ in range(2):
        bus.call(dest, MENU_PATH, MENU_IFACE, 'Event', GLib.Variant('(isvu)', quit_event), None,
                 Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS, None, None)
    bus.flush_sync(None)
    return {}


def ping(bus, dest, timeout_ms):
    start = time.monotonic()
    bus.call_sync(dest, MENU_PATH, 'org.freedesktop.DBus.Properties', 'Get', GLib.Variant('(ss)', (MENU_IFACE, 'Version')),
                  None, Gio.DBusCallFlags.NONE, timeout_ms, None)
    return {'ms': round((time.monotonic() - start) * 1000, 1)}


def main():
    dest, probe, *args = sys.argv[1:]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    numbers = [int(a) for a in args]
    probes = {
        'group-properties': lambda: group_properties(bus, dest, *numbers),
        'event-group': lambda: event_group(bus, dest, *numbers),
        'get-property': lambda: get_property(bus, dest, *numbers),
        'quit-twice': lambda: quit_twice(bus, dest, *numbers),
        'ping': lambda: ping(bus, dest, *numbers),
    }
    print(json.dumps(probes[probe]()))


main()
