# One D-Bus method call on the session bus, its reply printed as JSON (for the tests'
# Node.js side, which has no D-Bus client of its own). Debian's python3-dbus, which
# python3-dbusmock brings along; run with /usr/bin/python3.
#
#   dbus_call.py DEST PATH INTERFACE METHOD SIGNATURE JSON_ARGS
import json
import sys

import dbus


def plain(value):
    if isinstance(value, (dbus.Struct, dbus.Array, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return value


def main():
    dest, path, interface, method, signature, args = sys.argv[1:7]
    bus = dbus.SessionBus()
    proxy = bus.get_object(dest, path, introspect=False)
    reply = proxy.get_dbus_method(method, interface)(*json.loads(args), signature=signature)
    print(json.dumps(plain(reply)))


main()
