#!/usr/bin/python3
# A client of tarn on the session bus, with Python's dbus (Debian's python3-dbus).
import dbus

tarn = dbus.Interface(dbus.SessionBus().get_object("org.tarn.Tarn1", "/org/tarn/Tarn1"),
                      "org.tarn.Tarn1")

def plain(value):
    """A reply as plain Python, missing value (the object path "/") as None."""
    if isinstance(value, dbus.Dictionary):
        return {str(key): plain(member) for key, member in value.items()}
    if isinstance(value, dbus.Array):
        return [plain(item) for item in value]
    if isinstance(value, dbus.ObjectPath):
        return None
    if isinstance(value, dbus.Boolean):
        return bool(value)
    for kind in (int, float, str):
        if isinstance(value, kind):
            return kind(value)

record = tarn.ReadJSONToRecord('{"b":[1,2.5,true,"x",4294967296,null],"a":{"c":"d"}}', {})
print([type(item).__name__ for item in record["b"]])
print(plain(record))
print(tarn.MakeJSONFromRecord(dbus.Dictionary({"name": "Ann", "tags": ["x", "y"]},
                                              signature="sv"), {}))
print(tarn.MakeJSONFromRecord(record, {"compactOutput": True}))   # a reply goes back as it came
try:
    tarn.MakeJSONFromRecord(dbus.Dictionary({1: "one"}), {})
except dbus.DBusException as error:
    print(error.get_dbus_name(), error.get_dbus_message(), sep="\n")
