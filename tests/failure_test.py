#!/usr/bin/python3
"""Every kind of failure through every door: the command line, a statement of a script, tarn
serve, and tarn bus called by Python's dbus and by gdbus. Asked for (--fail, `with failure
reported`, the bus's fail option), a failure is an error with its status or D-Bus name and the
reason the command line prints, and the log has the reason after the command's own lines; not
asked for, the reply and the log lines are what they have always been.

    dbus-run-session -- failure_test.py TARN_BINARY

tarn bus is started by hand on the test's own session bus, its log kept in a file. Runs on
Debian's python3, which python3-dbus is for.
"""

import http.server
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import dbus

TARN = sys.argv[1]
NAME, PATH, INTERFACE = "org.tarn.Tarn1", "/org/tarn/Tarn1", "org.tarn.Tarn1"
WRITER_LINE = "+[TarnJsonStreamWriter initialize] NSCache supported"
STAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} tarn\[\d+:\d+\] (.*)$")


class Api(http.server.BaseHTTPRequestHandler):
    """/items wants a token, /page is HTML, /slow waits, /huge declares more than a fetch takes,
    anything else is 404."""

    def do_GET(self):
        if self.path == "/huge":
            self.send_response_only(200)
            self.send_header("Content-Length", str((256 << 20) + 1))
            self.end_headers()
            return
        if self.path == "/slow":
            time.sleep(3)
        status, body = {"/items": (401, b'{"message":"a token is required"}'),
                        "/page": (200, b"<html>no</html>")}.get(
                            self.path, (404, b'{"message":"no such resource"}'))
        try:
            self.send_response_only(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except BrokenPipeError:  # a client whose time limit passed has gone
            pass

    def log_message(self, *arguments):
        pass


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Kind:
    """One kind of failure: the command, its parameter and options, what it fails with when
    asked (status, the bus error's last name part, reason), and what it replies and logs when
    not."""

    def __init__(self, name, command, parameter, status, kind, reason, log, reply="",
                 options=None):
        self.name, self.command, self.parameter = name, command, parameter
        self.status, self.kind, self.reason, self.log = status, kind, reason, log
        self.reply, self.options = reply, options or {}

    def statement(self, reported):
        term = {"make": "make JSON from", "read": "read JSON from",
                "fetch": "fetch JSON from"}[self.command]
        parameter = self.parameter if self.command == "make" else quoted(self.parameter)
        words = [term, parameter]
        if "timeLimit" in self.options:
            words += ["time limit", str(self.options["timeLimit"])]
        if reported:
            words.append("with failure reported")
        return " ".join(words)

    def arguments(self):
        words = [self.command, self.parameter]
        if "timeLimit" in self.options:
            words += ["--time-limit", str(self.options["timeLimit"])]
        return words

    def class_name(self):
        return {"make": "makeJSONFromRecord", "read": "readJSONToRecord",
                "fetch": "fetchJSONFromURL"}[self.command]


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def source_form(reply):
    """A reply of these kinds in source form: the empty text, or a record of one text."""
    if reply == "":
        return '""'
    return "{" + ", ".join("%s:%s" % (key, quoted(value)) for key, value in reply.items()) + "}"


def plain_form(reply):
    """The same as tarn prints it without --source: the empty text as nothing."""
    return "" if reply == "" else source_form(reply)


def gdbus_form(reply, text_result):
    """How gdbus prints the reply: make's is an s, the others' a v."""
    if reply == "":
        return "('',)\n" if text_result else "(<''>,)\n"
    members = ", ".join("'%s': <'%s'>" % (key, value) for key, value in reply.items())
    return "(<{%s}>,)\n" % members


def log_messages(text):
    """The messages of the log lines in the text, without the writer's first-use line."""
    messages = []
    for line in text.splitlines():
        match = STAMP.match(line)
        if match and match.group(1) != WRITER_LINE:
            messages.append(match.group(1))
    return messages


def plain(value):
    if isinstance(value, dbus.Dictionary):
        return {str(key): plain(member) for key, member in value.items()}
    return str(value)


class EveryKindThroughEveryDoor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Api)
        cls.server.daemon_threads = True
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        api = "http://127.0.0.1:%d" % cls.server.server_address[1]
        nowhere = closed_port()
        no_text = ["Data retrieved from URL is: (null)",
                   "Failed to parse the JSON from the url supplied by AppleScript"]
        cls.kinds = [
            Kind("no server", "fetch", "http://127.0.0.1:%d/items" % nowhere, 69,
                 "RequestFailed", "the request failed: Failed to connect to 127.0.0.1 port %d: "
                 "Couldn't connect to server" % nowhere, no_text),
            Kind("bad URL", "fetch", "127.0.0.1/items", 69, "RequestFailed",
                 "the request was not sent: not a well-formed URL: it has no scheme (such as "
                 "https://)", no_text),
            Kind("time limit", "fetch", api + "/slow", 69, "RequestFailed",
                 "the request failed: no data came within the time limit of 0.5 seconds",
                 no_text, options={"timeLimit": 0.5}),
            Kind("bound", "fetch", api + "/huge", 69, "RequestFailed",
                 "the request failed: the response passed the limit of 268435456 bytes",
                 ["Request stopped: the response passed the limit of 268435456 bytes"] +
                 no_text),
            Kind("401", "fetch", api + "/items", 69, "HTTPStatus",
                 "the server answered 401 Unauthorized",
                 ['Data retrieved from URL is: {"message":"a token is required"}'],
                 reply={"message": "a token is required"}),
            Kind("404", "fetch", api + "/nosuch", 69, "HTTPStatus",
                 "the server answered 404 Not Found",
                 ['Data retrieved from URL is: {"message":"no such resource"}'],
                 reply={"message": "no such resource"}),
            Kind("a fetched text that is not JSON", "fetch", api + "/page", 65, "NotJSON",
                 "at line 1, column 1 (byte 0): Illegal start of token [<]",
                 ["Data retrieved from URL is: <html>no</html>",
                  "-JSONValue failed. Error is: Illegal start of token [<]",
                  "Failed to parse the JSON from the url supplied by AppleScript"]),
            Kind("a text that is not JSON", "read", "[1,", 65, "NotJSON",
                 "at line 1, column 4 (byte 3): Unexpected end of input",
                 ["-JSONValue failed. Error is: Unexpected end of input",
                  "Failed to parse the JSON supplied by AppleScript"]),
            Kind("a value the writer refuses", "make", '"just text"', 65, "NotJSON",
                 "no JSON made: Not valid type for JSON",
                 ["-JSONRepresentation failed. Error is: Not valid type for JSON",
                  "Failed to make JSON from: just text"]),
        ]
        cls.log = tempfile.NamedTemporaryFile("w+", prefix="tarn-bus-log-")
        cls.bus = subprocess.Popen([TARN, "bus", "--quiet-period", "0"], stderr=cls.log)
        subprocess.run(["gdbus", "wait", "--session", "--timeout", "60", NAME], check=True)
        cls.proxy = dbus.Interface(dbus.SessionBus().get_object(NAME, PATH), INTERFACE)

    @classmethod
    def tearDownClass(cls):
        cls.bus.terminate()
        cls.bus.wait(60)
        cls.log.close()
        cls.server.shutdown()

    def bus_log_of(self, call):
        """What the bus logs while it answers the call, and the call's own outcome."""
        start = os.path.getsize(self.log.name)
        outcome = call()
        with open(self.log.name) as log:
            log.seek(start)
            return outcome, log_messages(log.read())

    def bus_call(self, kind, options):
        method = {"make": self.proxy.MakeJSONFromRecord, "read": self.proxy.ReadJSONToRecord,
                  "fetch": self.proxy.FetchJSONFromURL}[kind.command]
        parameter = kind.parameter
        if kind.command == "make":
            parameter = dbus.String(kind.parameter.strip('"'), variant_level=1)
        try:
            return plain(method(parameter, dict(kind.options, **options), timeout=120))
        except dbus.DBusException as error:
            return (error.get_dbus_name(), error.get_dbus_message())

    def gdbus_call(self, kind, options):
        method = {"make": "MakeJSONFromRecord", "read": "ReadJSONToRecord",
                  "fetch": "FetchJSONFromURL"}[kind.command]
        parameter = "<%s>" % kind.parameter if kind.command == "make" else kind.parameter
        given = dict(kind.options, **options)
        text = "{%s}" % ", ".join("'%s': <%s>" % (key, str(value).lower())
                                  for key, value in given.items())
        run = subprocess.run(["gdbus", "call", "--session", "--dest", NAME, "--object-path",
                              PATH, "--method", INTERFACE + "." + method, parameter, text],
                             capture_output=True, text=True, timeout=120)
        return run.returncode, run.stdout, run.stderr

    def test_without_fail_each_door_replies_and_logs_as_ever(self):
        for kind in self.kinds:
            with self.subTest(kind=kind.name, door="command line"):
                run = subprocess.run([TARN, *kind.arguments()], capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (0, plain_form(kind.reply) + "\n"))
                self.assertEqual(log_messages(run.stderr), kind.log)
            with self.subTest(kind=kind.name, door="statement"):
                run = subprocess.run([TARN, "--source", "-e", kind.statement(False)],
                                     capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout),
                                 (0, source_form(kind.reply) + "\n"))
                self.assertEqual(log_messages(run.stderr), kind.log)
            with self.subTest(kind=kind.name, door="serve"):
                run = subprocess.run([TARN, "serve"], input=kind.statement(False) + "\n",
                                     capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout),
                                 (0, source_form(kind.reply) + "\n"))
                self.assertEqual(log_messages(run.stderr), kind.log)
            with self.subTest(kind=kind.name, door="python3-dbus"):
                reply, log = self.bus_log_of(lambda: self.bus_call(kind, {}))
                self.assertEqual(reply, kind.reply)
                self.assertEqual(log, kind.log)
            with self.subTest(kind=kind.name, door="gdbus"):
                (status, out, _), log = self.bus_log_of(lambda: self.gdbus_call(kind, {}))
                self.assertEqual((status, out), (0, gdbus_form(kind.reply, kind.command == "make")))
                self.assertEqual(log, kind.log)

    def test_with_fail_each_door_gets_the_failure_with_its_reason(self):
        for kind in self.kinds:
            reported = kind.log + ["%s failed: %s" % (kind.class_name(), kind.reason)]
            error = INTERFACE + ".Error." + kind.kind
            with self.subTest(kind=kind.name, door="command line"):
                # --fail as it has always been: the status, an empty reply, the reason last.
                run = subprocess.run([TARN, "-q", "--fail", *kind.arguments()],
                                     capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (kind.status, "\n"))
                self.assertEqual(run.stderr.splitlines()[-1], kind.reason)
            with self.subTest(kind=kind.name, door="statement"):
                run = subprocess.run([TARN, "-e", kind.statement(True), "-e",
                                      'read JSON from "[1]"'], capture_output=True, text=True)
                self.assertEqual((run.returncode, run.stdout), (kind.status, ""))
                self.assertEqual(run.stderr.splitlines()[-1], "tarn: line 1: " + kind.reason)
                self.assertEqual(log_messages(run.stderr), reported)
            with self.subTest(kind=kind.name, door="serve"):
                run = subprocess.run([TARN, "serve"],
                                     input=kind.statement(True) + '\nread JSON from "[1]"\n',
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(run.stdout, "error %s number %d\n{1}\n"
                                 % (quoted(kind.reason), kind.status))
                self.assertEqual(log_messages(run.stderr), reported)
            with self.subTest(kind=kind.name, door="python3-dbus"):
                outcome, log = self.bus_log_of(lambda: self.bus_call(kind, {"fail": True}))
                self.assertEqual(outcome, (error, kind.reason))
                self.assertEqual(log, reported)
            with self.subTest(kind=kind.name, door="gdbus"):
                (status, out, err), log = self.bus_log_of(
                    lambda: self.gdbus_call(kind, {"fail": True}))
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "Error: GDBus.Error:%s: %s\n" % (error, kind.reason))
                self.assertEqual(log, reported)

    def test_a_call_without_options_is_answered_as_ever(self):
        run = subprocess.run(["busctl", "--user", "call", NAME, PATH, INTERFACE,
                              "ReadJSONToRecord", "s", "[1,"], capture_output=True, text=True)
        self.assertEqual(run.stdout, 'v s ""\n')
        run = subprocess.run(["busctl", "--user", "call", NAME, PATH, INTERFACE,
                              "ReadJSONToRecord", "sa{sv}", "[1] [2]", "1", "lines", "b", "true"],
                             capture_output=True, text=True)
        self.assertEqual(run.stdout, "v av 2 av 1 i 1 av 1 i 2\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
