#!/usr/bin/python3
"""tarn bus on a bus of its own, called by clients that are not ours (Python's dbus, gdbus,
busctl), each reply checked against what the command line gives for the same input.

    dbus-run-session -- bus_test.py TARN_BINARY SOURCE_DIR [TestCase ...]

Calls: XDG_DATA_DIRS names the build folder's share/, so that the first call starts tarn by
activation, as an install's does. Lifecycle: no activation file; the tests start tarn bus by
hand. Runs on Debian's python3, which python3-dbus is for.
"""

import http.server
import json
import multiprocessing
import os
import re
import signal
import socketserver
import subprocess
import sys
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

import dbus

TARN, SOURCE = sys.argv[1], sys.argv[2]
# The sanitizers hold freed memory back and add their own: resident figures mean nothing there.
SANITIZED = os.environ.get("TARN_SANITIZED") == "1"
NAME, PATH, INTERFACE = "org.tarn.Tarn1", "/org/tarn/Tarn1", "org.tarn.Tarn1"
NULL = dbus.ObjectPath("/")


def tarn(*arguments, text=None):
    """What tarn's command line prints for the arguments."""
    return subprocess.run([TARN, "-q", *arguments], input=text, capture_output=True, text=True,
                          check=True).stdout


def cli_json(json_text):
    """tarn read | tarn make: the command line's JSON for the JSON text."""
    return tarn("make", "-", text=tarn("read", "-", text=json_text))


def proxy():
    return dbus.Interface(dbus.SessionBus().get_object(NAME, PATH), INTERFACE)


def service_pid():
    bus = dbus.SessionBus()
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    return int(daemon.GetConnectionUnixProcessID(NAME))


def name_has_owner():
    bus = dbus.SessionBus()
    daemon = dbus.Interface(bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus"),
                            "org.freedesktop.DBus")
    return bool(daemon.NameHasOwner(NAME))


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("waited in vain for " + what)
        time.sleep(0.02)


def typed(value):
    """A reply with its D-Bus types spelled out, so that Int32(1) and Int64(1) differ."""
    if isinstance(value, dbus.Dictionary):
        return ("a{sv}", [(str(k), typed(v)) for k, v in value.items()])
    if isinstance(value, dbus.Array):
        return ("a" + (value.signature or "v"), [typed(v) for v in value])
    return (type(value).__name__, value)


def busctl(*arguments):
    return subprocess.run(["busctl", "--user", "call", "--", NAME, PATH, INTERFACE, *arguments],
                          capture_output=True, text=True)


def busctl_text(text):
    """How busctl prints a string reply: s "..." with C's escapes, octal beyond ASCII."""
    escaped = "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else
                      {ord('"'): '\\"', ord("\\"): "\\\\", 10: "\\n"}.get(b, "\\%03o" % b)
                      for b in text.encode())
    return 's "' + escaped + '"\n'


def gdbus(method, *arguments):
    return subprocess.run(["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
                           "--method", INTERFACE + "." + method, *arguments],
                          capture_output=True, text=True)


def gdbus_text(text):
    """How gdbus prints a string reply: ('...',) with \\n escaped."""
    return "('" + text.replace("\\", "\\\\").replace("\n", "\\n").replace("'", "\\'") + "',)\n"


class Feeds(http.server.BaseHTTPRequestHandler):
    """The loopback server of the fetch tests; /slow answers after three seconds."""
    started = threading.Event()
    bodies = {
        "/items.json": '{"name":"Ann","tags":["x","y"],"manager":null}',
        "/feed.js": 'handleFeed({"title":"it\\\'s here","items":[1,2]})',
        "/slow": "[1,2,3]",
    }

    def do_GET(self):
        if self.path == "/auth":
            body = json.dumps({"authorization": self.headers.get("Authorization")})
        elif self.path == "/echo":
            length = int(self.headers.get("Content-Length") or 0)
            body = json.dumps({"method": self.command, "x-tarn": self.headers.get("X-Tarn"),
                               "type": self.headers.get("Content-Type"),
                               "body": self.rfile.read(length).decode()})
        else:
            body = self.bodies.get(self.path, "")
        if self.path == "/slow":
            Feeds.started.set()
            time.sleep(3)
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_POST = do_PUT = do_GET

    def log_message(self, *arguments):
        pass


def start_server():
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Feeds)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def client_calls(client, calls, replies):
    """One of many clients at once, on a connection of its own: each call's reply must be its
    own."""
    connection = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    tarn_bus = dbus.Interface(connection.get_object(NAME, PATH), INTERFACE)
    wrong = 0
    for call in range(calls):
        if call % 2:
            reply = tarn_bus.MakeJSONFromRecord(dbus.Array([call, "c%d" % client], signature="v"),
                                                {})
            wrong += reply != '[\n  %d,\n  "c%d"\n]' % (call, client)
        else:
            reply = tarn_bus.ReadJSONToRecord('[%d,"c%d"]' % (call, client), {})
            wrong += list(reply) != [call, "c%d" % client]
    replies.put(wrong)


def first_calls(url, replies):
    """One of many clients whose calls are a fresh service's first: a fetch (the fetch module
    loads) and a make (the writer starts)."""
    connection = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    tarn_bus = dbus.Interface(connection.get_object(NAME, PATH), INTERFACE)
    fetched = tarn_bus.FetchJSONFromURL(url, dbus.Dictionary({}, signature="sv"))
    made = tarn_bus.MakeJSONFromRecord(dbus.Array([NULL], signature="v"), {})
    replies.put((str(fetched.get("name")), str(made)))


class Calls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, cls.base = start_server()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def test_typed_replies(self):
        reply = proxy().ReadJSONToRecord('{"b":[1,2.5,true,"x",4294967296],"a":{"c":"d"}}', {})
        self.assertEqual(typed(reply), ("a{sv}", [
            ("b", ("av", [("Int32", 1), ("Double", 2.5), ("Boolean", True), ("String", "x"),
                          ("Int64", 4294967296)])),
            ("a", ("a{sv}", [("c", ("String", "d"))]))]))

    def test_read_table(self):
        inf = float("inf")
        cases = [
            ("null alone", "[null]", ("av", [("ObjectPath", NULL)])),
            ("nested nulls", '{"a":{"b":[null]}}',
             ("a{sv}", [("a", ("a{sv}", [("b", ("av", [("ObjectPath", NULL)]))]))])),
            ("integers by size", "[2147483647,2147483648,-2147483649,123456789012345678]",
             ("av", [("Int32", 2147483647), ("Int64", 2147483648), ("Int64", -2147483649),
                     ("Int64", 123456789012345678)])),
            ("past 64 bits a real", "[1234567890123456789,12345678901234567890]",
             ("av", [("Int64", 1234567890123456789), ("Double", 12345678901234567890.0)])),
            ("infinities", "[1e400,-1e400]", ("av", [("Double", inf), ("Double", -inf)])),
            ("member order kept", '{"z":1,"a":2,"m":3}',
             ("a{sv}", [("z", ("Int32", 1)), ("a", ("Int32", 2)), ("m", ("Int32", 3))])),
            ("empty containers", '[{},[]]', ("av", [("a{sv}", []), ("av", [])])),
            ("text with U+0000 as bytes", '["a\\u0000b"]',
             ("av", [("ay", [("Byte", 97), ("Byte", 0), ("Byte", 98)])])),
            ("not JSON: the empty text", "[1,", ("String", "")),
            ("a bare scalar: the empty text", "42 ", ("String", "")),
        ]
        tarn_bus = proxy()
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(typed(tarn_bus.ReadJSONToRecord(text, {})), expected)

    def test_number_forms(self):
        """A plain integer within 64 bits is an integer; a point or an exponent makes a real,
        whose sign a zero keeps; an integer past 64 bits is the nearest real."""
        cases = [
            ("12", "Int32", "12"), ("-9223372036854775808", "Int64", "-9223372036854775808"),
            ("9223372036854775808", "Double", "9.223372036854776e+18"),
            ("1e0", "Double", "1.0"), ("1.5e1", "Double", "15.0"), ("2.50e2", "Double", "250.0"),
            ("1E+2", "Double", "100.0"), ("1.0", "Double", "1.0"), ("-0e0", "Double", "-0.0"),
            ("-0.0", "Double", "-0.0"), ("-0.0e1", "Double", "-0.0"), ("-0", "Int32", "0"),
        ]
        reply = proxy().ReadJSONToRecord("[" + ",".join(json for json, _, _ in cases) + "]",
                                         {})
        self.assertEqual(len(reply), len(cases))
        for (json, kind, value), item in zip(cases, reply):
            with self.subTest(json):
                shown = repr(float(item)) if isinstance(item, float) else str(int(item))
                self.assertEqual((type(item).__name__, shown), (kind, value))

    def test_make_matches_the_command_line(self):
        cases = [
            ("record in order",
             dbus.Dictionary({"name": "Ann", "tags": ["x", "y"]}, signature="sv"),
             '{name:"Ann", tags:{"x", "y"}}'),
            ("nulls and nested nulls",
             dbus.Dictionary({"a": NULL, "b": dbus.Array([NULL, {"c": NULL}], signature="v")},
                             signature="sv"),
             "{a:missing value, b:{missing value, {c:missing value}}}"),
            ("integers, reals, booleans", dbus.Array(
                [dbus.Int64(-5), dbus.Double(2.5), True, dbus.Double(1e20)], signature="v"),
             "{-5, 2.5, true, 1.0E+20}"),
            ("not a record or list", dbus.String("just text"), '"just text"'),
            ("an infinity", dbus.Array([dbus.Double(float("inf"))], signature="v"),
             "{«data doub7FF0000000000000»}"),
        ]
        tarn_bus = proxy()
        for name, value, source in cases:
            with self.subTest(name):
                self.assertEqual(tarn_bus.MakeJSONFromRecord(value, {}) + "\n", tarn("make", source))

    def test_make_options_match_the_command_line(self):
        value = dbus.Dictionary({"b": 1, "a": dbus.Array(["x", NULL], signature="v")},
                                signature="sv")
        cases = [
            ("none", {}, []),
            ("compact", {"compactOutput": True}, ["--compact"]),
            ("sorted keys", {"sortedKeys": True}, ["--sort-keys"]),
            ("both", {"compactOutput": True, "sortedKeys": True}, ["--compact", "--sort-keys"]),
            ("compact false", {"compactOutput": False}, []),
        ]
        tarn_bus = proxy()
        for name, options, flags in cases:
            with self.subTest(name):
                self.assertEqual(tarn_bus.MakeJSONFromRecord(value, options) + "\n",
                                 tarn("make", *flags, '{b:1, a:{"x", missing value}}'))
        self.assertEqual(busctl("MakeJSONFromRecord", "v", "as", "1", "x").stdout,
                         busctl_text('[\n  "x"\n]'), "the options left out")

    def test_mapped_types_through_busctl(self):
        cases = [
            ("byte, int16, uint16, uint32", ["av", "4", "y", "7", "n", "-3", "q", "9", "u",
                                             "4000000000"], "{7, -3, 9, 4000000000}"),
            ("uint64 past int64 as the nearest real", ["av", "1", "t", "18446744073709551615"],
             "{1.8446744073709552E+19}"),
            ("a struct as a list", ["(sib)", "x", "1", "true"], '{"x", 1, true}'),
            ("a{ss} as a record", ["a{ss}", "2", "b", "x", "a", "y"], '{b:"x", a:"y"}'),
            ("as as a list", ["as", "2", "x", "y"], '{"x", "y"}'),
            ("a variant in a variant", ["av", "1", "v", "i", "5"], "{5}"),
            ("ay as UTF-8 text", ["av", "1", "ay", "2", "195", "169"], '{"é"}'),
        ]
        for name, arguments, source in cases:
            with self.subTest(name):
                result = busctl("MakeJSONFromRecord", "v", *arguments)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, busctl_text(tarn("make", source).rstrip("\n")))

    def test_gdbus_and_busctl_replies(self):
        cases = [
            ("gdbus read", gdbus("ReadJSONToRecord", '[1,true,null,"x",{"a":2.5}]'),
             "(<[<1>, <true>, <objectpath '/'>, <'x'>, <{'a': <2.5>}>]>,)\n"),
            ("busctl read", busctl("ReadJSONToRecord", "s", '{"a":[1,2.5],"b":null}'),
             'v a{sv} 2 "a" av 2 i 1 d 2.5 "b" o "/"\n'),
            ("gdbus make", gdbus("MakeJSONFromRecord", "<{'a': <[<1>, <objectpath '/'>]>}>", "{}"),
             gdbus_text(tarn("make", "{a:{1, missing value}}").rstrip("\n"))),
            ("busctl failed read", busctl("ReadJSONToRecord", "s", "[1,"), 'v s ""\n'),
        ]
        for name, result, expected in cases:
            with self.subTest(name):
                self.assertEqual(result.stdout, expected, result.stderr)

    def test_wrongly_typed_calls_are_refused(self):
        url = self.base + "/items.json"
        cases = [
            ("read given an int32", ["ReadJSONToRecord", "i", "5"],
             "ReadJSONToRecord: takes (s json, a{sv} options), not (i)"),
            ("make given a bare string", ["MakeJSONFromRecord", "s", "x"],
             "MakeJSONFromRecord: takes (v value, a{sv} options), not (s)"),
            ("fetch given a number for its options", ["FetchJSONFromURL", "si", url, "1"],
             "FetchJSONFromURL: takes (s url, a{sv} options), not (si)"),
            ("an object path other than /", ["MakeJSONFromRecord", "v", "o", "/x"],
             'value: the object path /x has no value (only "/" has: missing value)'),
            ("a dictionary keyed by integers", ["MakeJSONFromRecord", "v", "a{is}", "1", "1", "a"],
             "value: a dictionary keyed by an int32 (i) has no value"),
            ("a signature deep inside", ["MakeJSONFromRecord", "v", "a{sv}", "1", "tags", "av",
                                         "2", "i", "1", "g", "s"],
             'value["tags"][1]: a type signature (g) has no value'),
            ("bytes that are not UTF-8", ["MakeJSONFromRecord", "v", "ay", "2", "65", "255"],
             "value: bytes (ay) are read as UTF-8 text, and these are not (byte 0xFF at offset 1)"),
            ("an unknown option", ["FetchJSONFromURL", "sa{sv}", url, "1", "user", "s", "ann"],
             'options["user"]: no such option; the options are userName, userPassword, CleanFeed'),
            ("a user name that is not text",
             ["FetchJSONFromURL", "sa{sv}", url, "1", "userName", "i", "3"],
             'options["userName"]: takes text (s), not 3'),
            ("a boolean option given text",
             ["MakeJSONFromRecord", "va{sv}", "as", "1", "x", "1", "compactOutput", "s", "no"],
             'options["compactOutput"]: takes a boolean (b), not "no"'),
            ("a boolean option given an integer",
             ["MakeJSONFromRecord", "va{sv}", "as", "1", "x", "1", "sortedKeys", "i", "1"],
             'options["sortedKeys"]: takes a boolean (b), not 1'),
            ("a time limit that is not a number",
             ["FetchJSONFromURL", "sa{sv}", url, "1", "timeLimit", "s", "soon"],
             'options["timeLimit"]: takes a number, not "soon"'),
            ("a method fetch does not know",
             ["FetchJSONFromURL", "sa{sv}", url, "1", "method", "s", "FROB"],
             'options["method"]: expected GET, POST, PUT, PATCH, DELETE or HEAD for method'),
            ("a header name that is no token",
             ["FetchJSONFromURL", "sa{sv}", url, "1", "headers", "a{ss}", "1", "Bad Name", "x"],
             'options["headers"]: expected header names that are tokens'),

            ("a label holding ESC, escaped in the message",
             ["MakeJSONFromRecord", "v", "a{sv}", "1", "\x1b[31m", "o", "/x"],
             'value["\\x1B[31m"]: the object path /x has no value'),
            ("an option twice", ["FetchJSONFromURL", "sa{sv}", url, "2", "userName", "s", "a",
                                 "userName", "s", "b"], 'options["userName"]: given twice'),
            ("a header value that holds a line break",
             ["FetchJSONFromURL", "sa{sv}", url, "1", "headers", "a{sv}", "1", "X-A", "s",
              "1\r\nHost: elsewhere"],
             'options["headers"]: expected a header value without CR, LF or NUL, found one in the '
             'header X-A'),
        ]
        for name, arguments, message in cases:
            with self.subTest(name):
                result = busctl(*arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertEqual(busctl("ReadJSONToRecord", "s", "[7]").stdout, "v av 1 i 7\n")
        with self.assertRaises(dbus.DBusException) as refused:
            proxy().MakeJSONFromRecord(dbus.ObjectPath("/x"), {})
        self.assertEqual(refused.exception.get_dbus_name(),
                         "org.freedesktop.DBus.Error.InvalidArgs")
        with self.assertRaises(dbus.DBusException) as unknown:
            dbus.SessionBus().get_object(NAME, PATH).Frobnicate(dbus_interface=INTERFACE)
        self.assertEqual(unknown.exception.get_dbus_name(),
                         "org.freedesktop.DBus.Error.UnknownMethod")

    def test_replies_past_what_the_bus_carries_are_the_empty_text(self):
        def nested(depth):
            return '{"a":' * depth + "1" + "}" * depth

        cases = [
            # each level a variant, an array and a dictionary entry: 64 containers at most
            ("a record 21 deep", nested(21), "a{sv}"),
            ("a record 22 deep", nested(22), "String"),
            ("a list 31 deep", "[" * 31 + "1" + "]" * 31, "av"),
            ("a list 32 deep", "[" * 32 + "1" + "]" * 32, "String"),
            # eight bytes an item: one more than 64 MiB holds
            ("an array past 64 MiB", "[" + "1," * 8388608 + "1]", "String"),
        ]
        tarn_bus = proxy()
        for name, text, kind in cases:
            with self.subTest(name):
                reply = tarn_bus.ReadJSONToRecord(text, {}, timeout=120)
                self.assertEqual(typed(reply)[0], kind)
                if kind == "String":
                    self.assertEqual(reply, "")
                self.assertEqual(list(tarn_bus.ReadJSONToRecord("[1]", {})), [1])

    def test_corpus_round_trip(self):
        tarn_bus = proxy()
        corpus = os.path.join(SOURCE, "bench", "corpus")
        for document in sorted(f for f in os.listdir(corpus) if f.endswith(".json")):
            with self.subTest(document):
                with open(os.path.join(corpus, document), encoding="utf-8") as file:
                    text = file.read()
                made = tarn_bus.MakeJSONFromRecord(tarn_bus.ReadJSONToRecord(text, {}), {})
                # The document itself, members in order; an empty object stays one on the bus,
                # where the command line's text form, {}, reads back as an empty list.
                self.assertTrue(json.loads(made, object_pairs_hook=list) ==
                                json.loads(text, object_pairs_hook=list), document + " differs")
                printed = re.sub(r"\{\n( *)\}", r"[\n\1]", made)
                self.assertTrue(printed == cli_json(text).rstrip("\n"),
                                document + " is not as the command line writes it")

    def test_fetch_matches_the_command_line(self):
        cases = [
            ("plain", "/items.json", {}, []),
            ("a feed, cleaned", "/feed.js", {"CleanFeed": dbus.Boolean(False)}, ["--clean-feed"]),
            # its presence counts, whatever it holds
            ("a feed, cleaned by text", "/feed.js", {"CleanFeed": "no"}, ["--clean-feed"]),
            ("a feed, not cleaned", "/feed.js", {}, []),
            ("credentials", "/auth", {"userName": "ann", "userPassword": "pw"},
             ["--user-name", "ann", "--user-password", "pw"]),
            ("a name alone sends none", "/auth", {"userName": "ann"}, ["--user-name", "ann"]),
            ("headers as a{ss}", "/echo",
             {"headers": dbus.Dictionary({"X-Tarn": "yes"}, signature="ss")},
             ["--header", "X-Tarn: yes"]),
            ("a method", "/echo", {"method": "PUT"}, ["--method", "PUT"]),
            ("a record as the body", "/echo",
             {"body": dbus.Dictionary({"a": dbus.Array([1, NULL], signature="v")},
                                      signature="sv")}, ["--body", "{a:{1, missing value}}"]),
            ("a text as the body", "/echo", {"body": "plain"}, ["--body", '"plain"']),
            ("a time limit", "/items.json", {"timeLimit": dbus.UInt32(5)}, ["--time-limit", "5"]),
            ("no server", "-no-such-host.invalid/x", {}, []),
        ]
        tarn_bus = proxy()
        for name, path, options, flags in cases:
            with self.subTest(name):
                url = self.base + path
                reply = tarn_bus.FetchJSONFromURL(url, dbus.Dictionary(options, signature="sv"))
                printed = tarn("fetch", url, *flags)
                self.assertEqual(printed == "\n", path in ("/feed.js", "-no-such-host.invalid/x")
                                 and not options)
                if printed == "\n":
                    self.assertEqual(typed(reply), ("String", ""))
                else:
                    self.assertEqual(tarn_bus.MakeJSONFromRecord(reply, {}) + "\n",
                                     tarn("make", "-", text=printed))

    def test_a_read_during_a_slow_fetch_returns_at_once(self):
        Feeds.started.clear()
        fetch = subprocess.Popen(
            ["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
             INTERFACE + ".FetchJSONFromURL", self.base + "/slow", "{}"],
            stdout=subprocess.PIPE, text=True)
        self.assertTrue(Feeds.started.wait(30))
        self.assertEqual(list(proxy().ReadJSONToRecord("[1]", {})), [1])
        self.assertIsNone(fetch.poll(), "the read waited for the fetch")
        self.assertEqual(fetch.communicate()[0], "(<[<1>, <2>, <3>]>,)\n")

    def test_many_clients_at_once(self):
        replies = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=client_calls, args=(client, 200, replies))
                   for client in range(8)]
        for client in clients:
            client.start()
        wrong = sum(replies.get(timeout=120) for _ in clients)
        for client in clients:
            client.join()
            self.assertEqual(client.exitcode, 0)
        self.assertEqual(wrong, 0)

    @unittest.skipIf(SANITIZED, "the sanitizers' own memory")
    def test_memory_stays_flat(self):
        tarn_bus = proxy()
        status = "/proc/%d/status" % service_pid()

        def resident_kib():
            with open(status) as file:
                return int(re.search(r"VmRSS:\s+(\d+)", file.read()).group(1))

        def calls(count):
            for call in range(count):
                tarn_bus.MakeJSONFromRecord(
                    tarn_bus.ReadJSONToRecord('{"a":[%d,null]}' % call, {}), {})

        calls(2000)
        before = resident_kib()
        calls(10000)
        self.assertLess(resident_kib(), before * 1.25 + 1024)

    def test_introspection_is_the_interface_file(self):
        xml = dbus.Interface(dbus.SessionBus().get_object(NAME, PATH),
                             "org.freedesktop.DBus.Introspectable").Introspect()
        build = os.path.dirname(os.path.dirname(TARN))
        with open(os.path.join(build, "share", "dbus-1", "interfaces", NAME + ".xml")) as file:
            installed = ElementTree.fromstring(file.read()).find("interface")
        served = [i for i in ElementTree.fromstring(xml).findall("interface")
                  if i.get("name") == INTERFACE]
        self.assertEqual(len(served), 1)
        served[0].tail = installed.tail = None
        self.assertEqual(ElementTree.tostring(served[0]), ElementTree.tostring(installed))
        signatures = {m.get("name"): [(a.get("name"), a.get("type"), a.get("direction"))
                                      for a in m.findall("arg")]
                      for m in installed.findall("method")}
        self.assertEqual(signatures, {
            "MakeJSONFromRecord": [("value", "v", "in"), ("options", "a{sv}", "in"),
                                   ("json", "s", "out")],
            "ReadJSONToRecord": [("json", "s", "in"), ("options", "a{sv}", "in"),
                                 ("value", "v", "out")],
            "FetchJSONFromURL": [("url", "s", "in"), ("options", "a{sv}", "in"),
                                 ("value", "v", "out")]})
        for element in installed.iter():
            if element.tag in ("method", "arg"):
                docs = [a.get("value") for a in element.findall("annotation")
                        if a.get("name") == "org.gtk.GDBus.DocString"]
                self.assertEqual(len(docs), 1, element.get("name"))
        options = installed.find("method[@name='FetchJSONFromURL']/arg[@name='options']")
        for key in ("userName (s)", "userPassword (s)", "CleanFeed (b)"):
            self.assertIn(key, options.find("annotation").get("value"))
        options = installed.find("method[@name='MakeJSONFromRecord']/arg[@name='options']")
        for key in ("compactOutput (b)", "sortedKeys (b)"):
            self.assertIn(key, options.find("annotation").get("value"))


class Lifecycle(unittest.TestCase):
    """tarn bus started by hand: nothing activates it here."""

    def start(self, *options):
        service = subprocess.Popen([TARN, "-q", "bus", *options], stderr=subprocess.PIPE,
                                   text=True)
        wait_until(lambda: name_has_owner() or service.poll() is not None, "the name")
        if service.poll() is not None:
            self.fail("tarn bus did not start: " + service.stderr.read())
        self.addCleanup(service.stderr.close)
        return service

    def test_a_second_service_says_so_and_exits(self):
        first = self.start()
        second = subprocess.run([TARN, "-q", "bus"], capture_output=True, text=True, timeout=60)
        self.assertEqual(second.returncode, 69)
        self.assertEqual(second.stderr, "tarn: org.tarn.Tarn1 is owned already on the session "
                                        "bus (another service answers it)\n")
        self.assertEqual(list(proxy().ReadJSONToRecord("[1]", {})), [1])
        first.send_signal(signal.SIGTERM)
        self.assertEqual(first.wait(60), 0)

    def test_sigterm_stops_the_fetches_in_flight_and_answers_them(self):
        server, base = start_server()
        service = self.start()
        Feeds.started.clear()
        fetch = subprocess.Popen(
            ["gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
             INTERFACE + ".FetchJSONFromURL", base + "/slow", "{}"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertTrue(Feeds.started.wait(30))
        service.send_signal(signal.SIGTERM)
        wait_until(lambda: not name_has_owner(), "the name to go")
        # the fetch is stopped, and its caller answered with the empty reply, not left waiting
        self.assertEqual(fetch.communicate(), ("(<''>,)\n", ""))
        self.assertEqual(service.wait(60), 0)
        server.shutdown()
        server.server_close()

    def test_first_calls_at_once_share_one_start(self):
        server, base = start_server()
        service = subprocess.Popen([TARN, "bus"], stderr=subprocess.PIPE, text=True)
        wait_until(name_has_owner, "the name")
        replies = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=first_calls, args=(base + "/items.json", replies))
                   for _ in range(8)]
        for client in clients:
            client.start()
        answers = [replies.get(timeout=120) for _ in clients]
        for client in clients:
            client.join()
        self.assertEqual(answers, [("Ann", "[\n  null\n]")] * 8)
        service.send_signal(signal.SIGTERM)
        log = service.communicate(timeout=60)[1]
        self.assertEqual(service.returncode, 0)
        # the writer's first use, told once for the process however many calls start it at once
        self.assertEqual(log.count("+[TarnJsonStreamWriter initialize] NSCache supported"), 1, log)
        self.assertEqual(log.count("Type value passed, written as null"), 8, log)
        self.assertNotIn("fetch module", log)
        server.shutdown()
        server.server_close()

    def test_quiet_period(self):
        service = self.start("--quiet-period", "1")
        self.assertEqual(list(proxy().ReadJSONToRecord("[1]", {})), [1])
        self.assertEqual(service.wait(60), 0)
        self.assertFalse(name_has_owner())

    def test_refusals_before_serving(self):
        no_bus = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        cases = [
            ("no session bus", [TARN, "-q", "bus"], no_bus, 69,
             "tarn: cannot connect to the session bus at unix:path=/nonexistent/bus "
             "(DBUS_SESSION_BUS_ADDRESS): "),
            ("workers out of range", [TARN, "bus", "--workers", "0"], None, 64,
             "tarn: --workers: 0 is not a number from 1 to 256 (see tarn bus --help)\n"),
            ("a quiet period that is not a number", [TARN, "bus", "--quiet-period", "soon"], None,
             64, "tarn: --quiet-period: soon is not a number from 0 to 604800 (see tarn bus "
                 "--help)\n"),
        ]
        for name, command, environment, status, line in cases:
            with self.subTest(name):
                result = subprocess.run(command, env=environment, capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual(result.returncode, status)
                self.assertTrue(result.stderr.startswith(line), result.stderr)


class Trickle(http.server.BaseHTTPRequestHandler):
    """A server whose body never ends: a byte every 50 ms, until the client goes; it notes when
    each request came and when its connection was found closed."""
    arrived = []   # monotonic times of the requests
    closed = []    # monotonic times a write found the connection gone

    def do_GET(self):
        Trickle.arrived.append(time.monotonic())
        self.send_response(200)
        self.send_header("Content-Length", "100000000")
        self.end_headers()
        try:
            self.wfile.write(b"[")
            while True:
                self.wfile.write(b"1,")
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            Trickle.closed.append(time.monotonic())

    def log_message(self, *arguments):
        pass


def start_trickle():
    Trickle.arrived, Trickle.closed = [], []
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Trickle)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/trickle" % server.server_address[1]


def call_in_process(method, arguments, replies, timeout=120):
    """One call on a connection of its own, in a process of its own, so that many wait at once:
    puts ("ok", seconds) or (the error's name, seconds)."""
    connection = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    tarn_bus = dbus.Interface(connection.get_object(NAME, PATH), INTERFACE)
    started = time.monotonic()
    try:
        getattr(tarn_bus, method)(*arguments, timeout=timeout)
        replies.put(("ok", time.monotonic() - started))
    except dbus.DBusException as error:
        replies.put((error.get_dbus_name(), time.monotonic() - started))


def big_list_call(count, replies, timeout=120):
    """A make of a list of `count` integers (ai): its message is 4 bytes an item, and a worker
    reads it item by item."""
    call_in_process("MakeJSONFromRecord", [dbus.Array(range(count), signature="i"),
                                           dbus.Dictionary({}, signature="sv")], replies, timeout)


def vm_kib(pid, field):
    with open("/proc/%d/status" % pid) as file:
        return int(re.search(field + r":\s+(\d+)", file.read()).group(1))


class Siege(unittest.TestCase):
    """tarn bus under a hostile or careless load, started by hand: nothing activates it here.
    The figures the tests measure go to standard error."""

    def start(self, *options, environment=None):
        service = subprocess.Popen([TARN, "-q", "bus", *options], stderr=subprocess.PIPE,
                                   text=True, env=environment)
        wait_until(lambda: name_has_owner() or service.poll() is not None, "the name")
        if service.poll() is not None:
            self.fail("tarn bus did not start: " + service.stderr.read())
        self.addCleanup(self.stop, service)
        return service

    @staticmethod
    def stop(service):
        if service.poll() is None:
            service.kill()
            service.wait(60)
        service.stderr.close()

    @staticmethod
    def report(text):
        print("  figure:", text, file=sys.stderr)

    def test_calls_that_carry_unix_fds_are_refused(self):
        service = self.start()
        tarn_bus = proxy()
        read, write = os.pipe()
        self.addCleanup(os.close, read)
        self.addCleanup(os.close, write)
        for _ in range(70):
            with self.assertRaises(dbus.DBusException) as refused:
                tarn_bus.MakeJSONFromRecord(dbus.types.UnixFd(read), {})
            # refused by the bus itself: the call and its fds never reach tarn
            self.assertEqual(refused.exception.get_dbus_name(),
                             "org.freedesktop.DBus.Error.NotSupported")
        self.assertEqual(list(tarn_bus.ReadJSONToRecord("[1]", {})), [1])
        descriptors = len(os.listdir("/proc/%d/fd" % service.pid))
        self.report("%d fds open in tarn bus after 70 fd-carrying calls" % descriptors)
        self.assertLess(descriptors, 32)
        self.assertIsNone(service.poll())

    def test_reads_are_answered_at_once_while_fetches_and_large_calls_run(self):
        server, url = start_trickle()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.start()
        replies = multiprocessing.Queue()
        waiting = [multiprocessing.Process(target=call_in_process,
                                           args=("FetchJSONFromURL", [url, {}], replies, 30))
                   for _ in range(12)]
        waiting += [multiprocessing.Process(target=big_list_call, args=(2000000, replies))
                    for _ in range(2)]
        for client in waiting:
            client.start()
        # the fetches' own eight workers all busy, and four more fetches waiting for them
        wait_until(lambda: len(Trickle.arrived) >= 8, "eight fetches")
        tarn_bus = proxy()
        latencies = []
        for call in range(50):
            started = time.monotonic()
            self.assertEqual(list(tarn_bus.ReadJSONToRecord("[%d]" % call, {})), [call])
            latencies.append(time.monotonic() - started)
        latencies.sort()
        self.report("50 reads beside 12 endless fetches and 2 makes of 2M items: median %.4f s, "
                    "slowest %.4f s" % (latencies[25], latencies[-1]))
        # well within 0.1 s on an idle machine; a shared or small one, busy with the clients'
        # own work, gets more room
        self.assertLess(latencies[25], 0.25)
        self.assertLess(latencies[-1], 5)
        for client in waiting:
            client.terminate()
            client.join()

    def test_a_queue_past_its_bound_is_answered_with_limits_exceeded(self):
        service = self.start("--workers", "1", "--queue-limit", "3")
        replies = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=big_list_call, args=(1000000, replies))
                   for _ in range(16)]
        for client in clients:
            client.start()
        answers = [replies.get(timeout=120)[0] for _ in clients]
        for client in clients:
            client.join()
        self.report("16 calls at once, one worker, 3 may wait: %d answered, %d LimitsExceeded"
                    % (answers.count("ok"),
                       answers.count("org.freedesktop.DBus.Error.LimitsExceeded")))
        self.assertEqual(set(answers), {"ok", "org.freedesktop.DBus.Error.LimitsExceeded"})
        self.assertGreaterEqual(answers.count("ok"), 4)
        self.assertEqual(list(proxy().ReadJSONToRecord("[1]", {})), [1])
        self.assertIsNone(service.poll())

    @unittest.skipIf(SANITIZED, "the sanitizers' own memory")
    def test_resident_memory_stays_bounded_and_is_given_back(self):
        service = self.start("--workers", "1", "--memory-limit", "128")
        replies = multiprocessing.Queue()
        big_list_call(1000000, replies)
        alone = vm_kib(service.pid, "VmHWM") / 1024
        # 60 calls of 4 MB at once, each of which takes the worker a while: had they all been
        # held, with what reading each makes, far past the limit
        clients = [multiprocessing.Process(target=big_list_call, args=(1000000, replies))
                   for _ in range(60)]
        for client in clients:
            client.start()
        answers = [replies.get(timeout=300)[0] for _ in range(61)]
        for client in clients:
            client.join()
        peak = vm_kib(service.pid, "VmHWM") / 1024
        self.report("resident right after the burst: %.0f MiB" % (vm_kib(service.pid, "VmRSS") / 1024))
        self.report("60 calls of 4 MB at once, one worker, 128 MiB limit: %d answered, %d "
                    "LimitsExceeded, peak resident %.0f MiB (one call alone: %.0f MiB)"
                    % (answers.count("ok"),
                       answers.count("org.freedesktop.DBus.Error.LimitsExceeded"), peak, alone))
        self.assertIn("org.freedesktop.DBus.Error.LimitsExceeded", answers)
        # the limit, the call being performed, and the messages taken before the limit was seen
        self.assertLess(peak, 128 + 2 * alone)
        time.sleep(2.5)
        resident = vm_kib(service.pid, "VmRSS") / 1024
        self.report("resident once idle: %.0f MiB" % resident)
        self.assertLess(resident, alone)

    def test_the_fetch_of_a_caller_that_left_is_stopped(self):
        server, url = start_trickle()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        self.start()
        caller = subprocess.Popen(["gdbus", "call", "--session", "--dest", NAME, "--object-path",
                                   PATH, "--method", INTERFACE + ".FetchJSONFromURL", url, "{}"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: Trickle.arrived, "the fetch")
        time.sleep(0.3)
        caller.kill()
        caller.wait()
        left = time.monotonic()
        wait_until(lambda: Trickle.closed, "the fetch to stop", seconds=30)
        self.report("the fetch of a caller that left stopped after %.2f s"
                    % (Trickle.closed[0] - left))
        self.assertLess(Trickle.closed[0] - left, 3)

    def test_sigterm_under_load_leaves_within_five_seconds(self):
        server, url = start_trickle()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        service = self.start()
        replies = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=call_in_process,
                                           args=("FetchJSONFromURL", [url, {}], replies, 60))
                   for _ in range(24)]
        clients += [multiprocessing.Process(target=big_list_call, args=(1000000, replies, 60))
                    for _ in range(24)]
        for client in clients:
            client.start()
        wait_until(lambda: len(Trickle.arrived) >= 8, "the fetches")
        time.sleep(0.5)
        service.send_signal(signal.SIGTERM)
        signalled = time.monotonic()
        self.assertEqual(service.wait(60), 0)
        self.report("SIGTERM with 24 fetches and 24 large makes: left after %.2f s"
                    % (time.monotonic() - signalled))
        self.assertLess(time.monotonic() - signalled, 5)
        answers = [replies.get(timeout=120)[0] for _ in clients]
        for client in clients:
            client.join()
        self.report("answers: %s" % {answer: answers.count(answer) for answer in set(answers)})
        # each caller is answered; a sanitized build may still be reading a call's arguments when
        # the service leaves, and that caller gets NoReply
        if not SANITIZED:
            self.assertNotIn("org.freedesktop.DBus.Error.NoReply", answers)

    def test_a_second_signal_leaves_at_once(self):
        server, url = start_trickle()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        service = self.start()
        replies = multiprocessing.Queue()
        clients = [multiprocessing.Process(target=big_list_call, args=(4000000, replies, 60))
                   for _ in range(8)]
        for client in clients:
            client.start()
        time.sleep(1)
        service.send_signal(signal.SIGTERM)
        service.send_signal(signal.SIGINT)
        signalled = time.monotonic()
        service.wait(60)
        self.report("SIGTERM then SIGINT: left after %.2f s" % (time.monotonic() - signalled))
        # at once, with room for a loaded machine: without the second signal, 3 s of answering
        self.assertLess(time.monotonic() - signalled, 2.5 if not SANITIZED else 10)
        for client in clients:
            client.terminate()
            client.join()

    def test_a_lost_bus_is_a_log_line_and_status_69(self):
        daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(daemon.stdout.close)
        self.addCleanup(lambda: daemon.poll() is None and (daemon.kill(), daemon.wait()))
        address = daemon.stdout.readline().strip()
        server, url = start_trickle()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        service = subprocess.Popen([TARN, "bus"], stderr=subprocess.PIPE, text=True,
                                   env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address))
        self.addCleanup(self.stop, service)
        subprocess.run(["gdbus", "wait", "--address", address, "--timeout", "60", NAME],
                       check=True)
        fetch = subprocess.Popen(["gdbus", "call", "--address", address, "--dest", NAME,
                                  "--object-path", PATH, "--method",
                                  INTERFACE + ".FetchJSONFromURL", url, "{}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(fetch.wait)
        wait_until(lambda: Trickle.arrived, "the fetch")
        daemon.kill()
        daemon.wait()
        gone = time.monotonic()
        service.wait(60)
        self.report("bus daemon killed: tarn bus left after %.2f s" % (time.monotonic() - gone))
        self.assertEqual(service.returncode, 69)
        self.assertLess(time.monotonic() - gone, 5)
        self.assertIn("The session bus connection was lost: the service leaves with 1 calls "
                      "unanswered", service.stderr.read())

    @unittest.skipIf(SANITIZED, "the sanitizers need threads of their own")
    def test_no_thread_for_the_workers_is_one_line_and_status_71(self):
        # root is not held to RLIMIT_NPROC: the service runs as nobody
        result = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                 "prlimit", "--nproc=1", TARN, "-q", "bus"],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr),
                         (71, "tarn: cannot start its workers: Resource temporarily "
                              "unavailable\n"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
