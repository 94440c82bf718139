#!/usr/bin/env python3
"""A small web API on 127.0.0.1 for trying tarn fetch's request options (the README's tour).

    examples/api_server.py PORT

GET /items needs "Authorization: Bearer t0k3n" and answers a list; without it, 401 and a JSON
message. POST /items answers what it was sent: the item, its Content-Type and the method.
GET /events answers three events as JSON Lines (NDJSON). GET /slow answers after 3 seconds.
Anything else is 404 with a JSON message. Each answer has only the header fields it needs
(no Date or Server), so that what a client shows of them stays the same.
"""

import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


EVENTS = [{"time": "09:00", "level": "info", "message": "started"},
          {"time": "09:01", "level": "error", "message": "disk full"},
          {"time": "09:02", "level": "info", "message": "retried"}]


class Api(BaseHTTPRequestHandler):
    def send(self, status, content_type, body):
        self.send_response_only(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer(self, status, value):
        self.send(status, "application/json", json.dumps(value, separators=(",", ":")).encode())

    def do_GET(self):
        if self.path == "/items":
            if self.headers.get("Authorization") != "Bearer t0k3n":
                return self.answer(401, {"message": "a token is required"})
            return self.answer(200, [{"id": 1, "name": "first"}, {"id": 2, "name": "second"}])
        if self.path == "/events":
            lines = "".join(json.dumps(event, separators=(",", ":")) + "\n" for event in EVENTS)
            return self.send(200, "application/x-ndjson", lines.encode())
        if self.path == "/slow":
            time.sleep(3)
            return self.answer(200, {"late": True})
        self.answer(404, {"message": "no such resource"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        sent = self.rfile.read(length).decode()
        if self.path != "/items":
            return self.answer(404, {"message": "no such resource"})
        self.answer(201, {"created": json.loads(sent), "type": self.headers.get("Content-Type"),
                          "method": self.command})

    def log_message(self, *arguments):
        pass


if __name__ == "__main__":
    ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Api).serve_forever()
