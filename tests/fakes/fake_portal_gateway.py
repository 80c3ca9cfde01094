#!/usr/bin/env python3
"""Loopback stand-in for the maker's OAuth portal and gateway, used by the tests.

It listens on 127.0.0.1 (a free port unless --port is given), writes the port number to
--port-file once it is listening, and appends one JSON line per request to --log (method, path,
query, headers, body, parsed multipart form, and how many requests were in flight when it came:
received and not yet answered, itself included). The log line is written before the reply is
sent.

Replies come from the JSON file --routes, read again on every request:
  {"POST /api/x": [{"status": 500, "body": "boom"}, {"status": 200, "json": {"ok": true}}],
   "/raw": [{"body_b64": "<base64 of any bytes>"}],
   "/v1/userinfo": [{"json": {...}, "delay_ms": 200, "headers": {"X": "y"}}]}
A reply with "hold_until_in_flight": N waits (after the log line) until N requests have been in
flight at once while it waited, so that requests a client keeps going together meet here whatever
the timing. With "hold_of": M as well, the wait also ends once M requests of its key have come:
no partner can come any more, as for the last of a list whose earlier requests were answered
before it came. A wait that never ends so is given up after two minutes.
A key is "METHOD path" or a bare path; the replies of a key are used in order and the last one
repeats. A reply with "if_body_contains": TEXT is used (every time) for the requests whose body
holds TEXT, and is skipped for the others. A path without a route answers 404 "no route".
"""

import argparse
import base64
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

LOCK = threading.Lock()
IN_FLIGHT_CHANGED = threading.Condition(LOCK)
# "arrivals": the in-flight count each request saw when it came, in order of arrival.
STATE = {"routes_text": None, "counters": {}, "in_flight": 0, "arrivals": []}
HOLD_LIMIT_SECONDS = 120


def parse_multipart(content_type, body):
    if not content_type.startswith("multipart/form-data"):
        return None
    boundary = None
    for piece in content_type.split(";")[1:]:
        k, _, v = piece.strip().partition("=")
        if k == "boundary":
            boundary = v.strip('"')
    if not boundary:
        return None
    delim = b"--" + boundary.encode()
    parts = []
    for chunk in body.split(delim)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, value = chunk.partition(b"\r\n\r\n")
        if value.endswith(b"\r\n"):
            value = value[:-2]
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, val = line.partition(":")
            headers[name.strip().lower()] = val.strip()
        parts.append({
            "headers": headers,
            "value": value.decode("utf-8", "replace"),
            "value_b64": base64.b64encode(value).decode(),
        })
    return {"boundary": boundary, "parts": parts}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        split = urlsplit(self.path)
        with LOCK:
            STATE["in_flight"] += 1
            in_flight = STATE["in_flight"]
            serial = len(STATE["arrivals"])
            STATE["arrivals"].append(in_flight)
            IN_FLIGHT_CHANGED.notify_all()
        answered = False
        try:
            entry = {
                "method": self.command,
                "target": self.path,
                "path": split.path,
                "raw_query": split.query,
                "query": parse_qs(split.query, keep_blank_values=True),
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode(),
                "form": parse_multipart(self.headers.get("Content-Type") or "", body),
                "in_flight": in_flight,
                "time": time.time(),
            }
            reply, key = self.pick_reply(self.command, split.path, entry["body"])
            with LOCK:
                with open(self.server.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")
            hold = reply.get("hold_until_in_flight", 0)
            if hold:
                # This request is in flight at every arrival after its own.
                of = reply.get("hold_of", 0)

                def partnered_or_last():
                    if max(STATE["arrivals"][serial:]) >= hold:
                        return True
                    return of > 0 and STATE["counters"].get(key, 0) >= of

                with LOCK:
                    IN_FLIGHT_CHANGED.wait_for(partnered_or_last, HOLD_LIMIT_SECONDS)
            delay = reply.get("delay_ms", 0)
            if delay:
                time.sleep(delay / 1000.0)
            # No longer in flight once answering: the client can send its next request only
            # after it has this reply, and must never find this one still counted.
            with LOCK:
                STATE["in_flight"] -= 1
                answered = True
            self.send_reply(reply)
        finally:
            if not answered:
                with LOCK:
                    STATE["in_flight"] -= 1

    def pick_reply(self, method, path, body):
        with LOCK:
            try:
                with open(self.server.routes_path, encoding="utf-8") as f:
                    text = f.read()
            except OSError:
                text = "{}"
            if text != STATE["routes_text"]:
                STATE["routes_text"] = text
                STATE["counters"] = {}
            routes = json.loads(text or "{}")
            for key in (method + " " + path, path):
                replies = routes.get(key)
                if replies:
                    for r in replies:
                        cond = r.get("if_body_contains")
                        if cond is not None and cond in body:
                            return r, None
                    replies = [r for r in replies if r.get("if_body_contains") is None]
                if replies:
                    n = STATE["counters"].get(key, 0)
                    STATE["counters"][key] = n + 1
                    IN_FLIGHT_CHANGED.notify_all()
                    return replies[min(n, len(replies) - 1)], key
        return {"status": 404, "body": "no route for " + method + " " + path}, None

    def send_reply(self, reply):
        status = reply.get("status", 200)
        headers = dict(reply.get("headers") or {})
        if "json" in reply:
            data = json.dumps(reply["json"], ensure_ascii=False).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "body_b64" in reply:  # bytes that need not be UTF-8
            data = base64.b64decode(reply["body_b64"])
            headers.setdefault("Content-Type", "application/json")
        else:
            data = reply.get("body", "").encode()
            headers.setdefault("Content-Type", "text/plain; charset=utf-8")
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


def start_watchdog(parent_pid, max_seconds):
    """Ends the process when the test that started it is gone, or after max_seconds at most."""
    deadline = time.monotonic() + max_seconds

    def watch():
        while time.monotonic() < deadline:
            if parent_pid:
                try:
                    os.kill(parent_pid, 0)
                except OSError:
                    break
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--parent-pid", type=int, default=0)
    ap.add_argument("--max-seconds", type=float, default=900)
    args = ap.parse_args()
    start_watchdog(args.parent_pid, args.max_seconds)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.routes_path = args.routes
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
