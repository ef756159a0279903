#!/usr/bin/env python3
"""A fake remote site for the tests: HTTPS on 127.0.0.1 with canned answers.

Usage: fake_https.py DIR CERT KEY
DIR/routes.json maps "METHOD /path" (or "* /path") to
{"status": N, "body_file": "...", "headers": {...}, "delay_ms": N} (or
{"status": N, "stream_file": "..."} for a file served as it is when asked,
in chunks); it is read
again for every request, so a test may change the answers while the server
runs. Each request is recorded as DIR/requests/N.json (method, path, headers)
and DIR/requests/N.body (the raw body). The chosen port is written to
DIR/port once the server listens. Unknown routes answer 404.
"""
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
REQ_DIR = os.path.join(DIR, "requests")
os.makedirs(REQ_DIR, exist_ok=True)
counter_lock = threading.Lock()
counter = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        with counter_lock:
            counter[0] += 1
            n = counter[0]
        path_only = self.path.split("?", 1)[0]
        with open(os.path.join(REQ_DIR, "%06d.body" % n), "wb") as f:
            f.write(body)
        meta = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}
        tmp = os.path.join(REQ_DIR, "%06d.tmp" % n)
        with open(tmp, "w") as f:
            json.dump(meta, f)
        os.rename(tmp, os.path.join(REQ_DIR, "%06d.json" % n))
        try:
            with open(os.path.join(DIR, "routes.json")) as f:
                routes = json.load(f)
        except (OSError, ValueError):
            routes = {}
        route = routes.get(self.command + " " + path_only) or routes.get("* " + path_only)
        if route is not None and route.get("stream_file"):
            if route.get("delay_ms", 0):
                time.sleep(route["delay_ms"] / 1000.0)
            self.send_stream(route)
            return
        if route is None:
            status, data, headers, delay = 404, b"not found", {}, 0
        else:
            status = route.get("status", 200)
            headers = route.get("headers", {})
            delay = route.get("delay_ms", 0)
            data = b""
            if route.get("body_file"):
                with open(route["body_file"], "rb") as f:
                    data = f.read()
        if delay:
            time.sleep(delay / 1000.0)
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def send_stream(self, route):
        """Serves a file as it is when asked, in chunks (large packages)."""
        path = route["stream_file"]
        try:
            size = os.path.getsize(path)
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(route.get("status", 200))
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if self.command == "HEAD":
            return
        with open(path, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
# A client that hangs up early (a body over its limit) is not an error here.
server.handle_error = lambda request, address: None
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(CERT, KEY)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
tmp = os.path.join(DIR, "port.tmp")
with open(tmp, "w") as f:
    f.write(str(server.server_address[1]))
os.rename(tmp, os.path.join(DIR, "port"))
server.serve_forever()
