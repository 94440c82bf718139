#!/usr/bin/python3
# Failures as D-Bus errors: calls of tarn on the session bus that ask for them with the fail
# option, with Python's dbus (Debian's python3-dbus).    bus_errors.py API_URL
import sys

import dbus

tarn = dbus.Interface(dbus.SessionBus().get_object("org.tarn.Tarn1", "/org/tarn/Tarn1"),
                      "org.tarn.Tarn1")
api = sys.argv[1]


def fetch(url, **options):
    """The reply, or None after printing the error of a failure."""
    try:
        return tarn.FetchJSONFromURL(url, dict(options, fail=True))
    except dbus.DBusException as error:
        print(error.get_dbus_name() + ":", error.get_dbus_message())


fetch(api + "/items")       # without the token
fetch("127.0.0.1/items")    # without a scheme
events = fetch(api + "/events", lines=True)
print(len(events), "events,", sum(event["level"] == "error" for event in events), "of them errors")
# Without fail a failure is the empty text, as ever; with response a 404 is data.
print(repr(str(tarn.ReadJSONToRecord("[1,", {}))))
missing = tarn.FetchJSONFromURL(api + "/nosuch", {"response": True})
print(int(missing["status"]), missing["value"]["message"])
