# A small freedesktop notification service for the tests: owns org.freedesktop.Notifications on
# the bus at ADDRESS, answers GetCapabilities with CAPS (comma-separated), writes each Notify call's
# application name, summary and body as one JSON line into OUT, and creates READY once it owns
# the name.
#   /usr/bin/python3 notification_service.py ADDRESS CAPS OUT READY
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
<arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
</interface></node>"""

address, caps, out, ready = sys.argv[1:5]
caps = [c for c in caps.split(",") if c]
flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
count = 0


def call(connection, sender, path, interface, method, params, invocation):
    global count
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (caps,)))
        return
    app, _, _, summary, body = params.unpack()[:5]
    with open(out, "a") as f:
        f.write(json.dumps({"app": app, "summary": summary, "body": body}) + "\n")
    count += 1
    invocation.return_value(GLib.Variant("(u)", (count,)))


bus.register_object("/org/freedesktop/Notifications", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                      GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)), None, 0, -1, None)
if reply.unpack()[0] != 1:
    sys.exit("could not own org.freedesktop.Notifications")
open(ready, "w").close()
GLib.MainLoop().run()
