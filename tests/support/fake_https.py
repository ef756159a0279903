#!/usr/bin/env python3
"""A fake remote site for the tests: HTTPS on 127.0.0.1 with canned answers.

Usage: fake_https.py DIR CERT KEY
DIR/routes.json maps "METHOD /path" (or "* /path") to
{"status": N, "body_file": "...", "headers": {...}, "delay_ms": N}; it is read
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
        chat = chat_service_answer(self, path_only, body) if route is None else None
        if chat is not None:
            status, data, headers, delay = chat[0], chat[1], {"Content-Type": "application/json"}, 0
        elif route is None:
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

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any



# ---- Fake internet chat service ("/v1/"), on when DIR/chat.json exists -------
# chat.json: {"client_id": "...", "client_secret": "...", "relay_port": N,
# "banned": [tokens], "refused": [tokens]}. A static route of the same path
# wins over the service, so a test can make one call answer 401, 429 or 503.
# Sessions, tags, rooms, presence and match codes live in this process.
CHAT_LOCK = threading.Lock()
CHAT = {"sessions": {}, "rooms": [[], [], [], []], "seq": 0, "presence": {}, "matches": {}}


def chat_config():
    try:
        with open(os.path.join(DIR, "chat.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def chat_tag(nick, token):
    suffix = "%06X" % (sum((i + 1) * ord(c) for i, c in enumerate(token)) % 0xFFFFFF)
    return (nick or "Player") + "#" + suffix


def chat_new_session(tag):
    session = os.urandom(12).hex()
    CHAT["sessions"][session] = tag
    return session


def chat_service_answer(handler, path, raw):
    cfg = chat_config()
    if cfg is None or not path.startswith("/v1/"):
        return None
    try:
        req = json.loads(raw.decode("utf-8") or "{}")
    except ValueError:
        return 400, b'{"error":"bad json"}'
    if not isinstance(req, dict):
        return 400, b'{"error":"bad json"}'

    def reply(status, obj):
        return status, json.dumps(obj).encode("utf-8")

    with CHAT_LOCK:
        if path == "/v1/login-config":
            return reply(200, {"client_id": cfg.get("client_id", ""), "client_secret": cfg.get("client_secret", "")})
        if path == "/v1/login":
            token = req.get("id_token", "")
            if token in cfg.get("banned", []):
                return reply(403, {"error": "banned"})
            if not token or token in cfg.get("refused", []):
                return reply(401, {"error": "refused"})
            tag = chat_tag(req.get("nick", ""), token)
            return reply(200, {"session": chat_new_session(tag), "tag": tag})
        auth = handler.headers.get("Authorization", "")
        session = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        tag = CHAT["sessions"].get(session)
        if tag is None:
            return reply(401, {"error": "session"})
        room = req.get("room", 0) if isinstance(req.get("room", 0), int) else 0
        room = room if 0 <= room < 4 else 0
        now = int(time.time())
        if path == "/v1/poll":
            CHAT["presence"][tag] = {"tag": tag, "game": req.get("game", ""), "status": req.get("status", 1),
                                     "seen": now}
            since = req.get("since", 0) if isinstance(req.get("since", 0), int) else 0
            msgs = [{"sender": m["sender"], "text": m["text"], "at": m["at"]}
                    for m in CHAT["rooms"][room] if m["seq"] > since]
            online = [{"tag": p["tag"], "game": p["game"], "status": p["status"]}
                      for p in CHAT["presence"].values() if now - p["seen"] <= 30]
            seq = CHAT["rooms"][room][-1]["seq"] if CHAT["rooms"][room] else 0
            return reply(200, {"tag": tag, "seq": seq, "messages": msgs[-50:], "online": online})
        if path == "/v1/send":
            text = str(req.get("text", ""))
            if "forbidden" in text:
                return reply(422, {"error": "moderation"})
            text = text.replace("darn", "d**n")
            CHAT["seq"] += 1
            CHAT["rooms"][room].append({"seq": CHAT["seq"], "sender": tag, "text": text, "at": now})
            return reply(200, {"text": text})
        if path == "/v1/match":
            code = "QDI-" + os.urandom(3).hex().upper()
            ticket = os.urandom(8).hex()
            CHAT["matches"][code] = {"ticket": ticket, "owner": tag, "used": False, "made": now}
            return reply(200, {"code": code, "ticket": ticket, "relay_port": cfg.get("relay_port", 0)})
        if path == "/v1/match/join":
            code = str(req.get("code", "")).strip().upper()
            match = CHAT["matches"].get(code)
            if match is None or match["used"] or now - match["made"] > 600:
                return reply(404, {"error": "gone"})
            if match["owner"] == tag:
                return reply(400, {"error": "own"})
            match["used"] = True
            return reply(200, {"ticket": match["ticket"], "relay_port": cfg.get("relay_port", 0)})
        if path == "/v1/report":
            reported = req.get("tag", "")
            if any(m["sender"] == reported for m in CHAT["rooms"][room]):
                return reply(200, {})
            return reply(404, {"error": "no messages"})
        if path == "/v1/nick":
            del CHAT["sessions"][session]
            CHAT["presence"].pop(tag, None)
            new_tag = req.get("nick", "") + "#" + tag.split("#", 1)[-1]
            return reply(200, {"session": chat_new_session(new_tag), "tag": new_tag})
        if path == "/v1/logout":
            del CHAT["sessions"][session]
            CHAT["presence"].pop(tag, None)
            return reply(200, {})
    return reply(404, {"error": "unknown call"})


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
