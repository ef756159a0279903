#!/usr/bin/env python3
"""A fake remote site for the tests: HTTPS on 127.0.0.1 with canned answers.

Usage: fake_https.py DIR CERT KEY
DIR/routes.json maps "METHOD /path" (or "* /path") to
{"status": N, "body_file": "...", "headers": {...}, "delay_ms": N} (or
{"status": N, "stream_file": "...", "declared_length": N} for a file served
as it is when asked, in chunks, announcing declared_length when larger); it is read
again for every request, so a test may change the answers while the server
runs. Each request is recorded as DIR/requests/N.json (method, path, headers)
and DIR/requests/N.body (the raw body). The chosen port is written to
DIR/port once the server listens. Unknown routes answer 404.

When DIR/google/config.json exists, paths without a route of their own are
served by a fake of Google's OAuth endpoints and Drive v3 (see the "Fake
Google" block below); its state lives in DIR/google/state.json and the file
contents in DIR/google/files/.
"""
import base64
import hashlib
import json
import os
import secrets
import urllib.parse
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR, CERT, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
REQ_DIR = os.path.join(DIR, "requests")
os.makedirs(REQ_DIR, exist_ok=True)
counter_lock = threading.Lock()
counter = [0]


# ---- The achievements service ---------------------------------------------------
# A route of kind "achievements" answers the achievements library's POSTs to
# its one endpoint by their "r" field, in the service's own JSON formats. Its
# body file describes the service: {"user", "password", "token", "score",
# "games": [{"id", "title", "console_id", "hash", "achievements": [{"id",
# "title", "mem", "points", "flags"}]}]}.
def achievements_answer(config_file, body):
    with open(config_file) as f:
        cfg = json.load(f)
    form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True).items()}
    r = form.get("r", "")
    user = cfg.get("user", "")

    def answer(status, obj):
        return status, json.dumps(obj).encode()

    def denied():
        return answer(401, {"Success": False, "Error": "Invalid user/token combination.", "Code": "invalid_credentials"})

    if r == "login2":
        password, token = form.get("p", ""), form.get("t", "")
        if form.get("u") == user and ((password and password == cfg.get("password")) or (token and token == cfg.get("token"))):
            return answer(200, {"Success": True, "User": user, "Token": cfg.get("token", ""), "Score": cfg.get("score", 0),
                                "SoftcoreScore": 0, "Messages": 0, "DisplayName": user})
        return answer(401, {"Success": False, "Error": "Invalid User/Password combination. Please try again",
                            "Code": "invalid_credentials"})
    if r == "gameid":
        game_id = 0
        for game in cfg.get("games", []):
            if game.get("hash") == form.get("m"):
                game_id = game["id"]
        return answer(200, {"Success": True, "GameID": game_id})
    if form.get("u") != user or form.get("t") != cfg.get("token"):
        return denied()
    if r == "patch":
        for game in cfg.get("games", []):
            if str(game["id"]) == form.get("g"):
                achievements = [{"ID": a["id"], "Title": a.get("title", ""), "Description": "", "Flags": a.get("flags", 3),
                                 "Points": a.get("points", 5), "MemAddr": a["mem"], "Author": "quindral",
                                 "BadgeName": "00000", "Created": 1700000000, "Modified": 1700000000}
                                for a in game.get("achievements", [])]
                return answer(200, {"Success": True, "PatchData": {
                    "ID": game["id"], "Title": game.get("title", ""), "ConsoleID": game.get("console_id", 0),
                    "ImageIcon": "/Images/000001.png", "RichPresencePatch": "", "Achievements": achievements,
                    "Leaderboards": []}})
        return answer(404, {"Success": False, "Error": "Unknown game"})
    if r == "startsession":
        return answer(200, {"Success": True, "Unlocks": [], "HardcoreUnlocks": [], "ServerNow": int(time.time())})
    if r == "awardachievement":
        return answer(200, {"Success": True, "Score": cfg.get("score", 0) + 5, "SoftcoreScore": 0,
                            "AchievementID": int(form.get("a", "0") or 0), "AchievementsRemaining": 0})
    if r == "ping":
        return answer(200, {"Success": True})
    return answer(200, {"Success": False, "Error": "Unknown request: " + r})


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
        chat_call = path_only.startswith("/v1/") and chat_config() is not None
        while route is not None and route.get("hold_while") and os.path.exists(route["hold_while"]):
            time.sleep(0.02)
        if route is None and google_enabled() and not chat_call:
            google_handle(self, body)
            return
        if route is not None and route.get("stream_file"):
            if route.get("delay_ms", 0):
                time.sleep(route["delay_ms"] / 1000.0)
            self.send_stream(route)
            return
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
            if route.get("kind") == "achievements":
                status, data = achievements_answer(route["body_file"], body)
                headers = {"Content-Type": "application/json"}
            elif route.get("body_file"):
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
        declared = route.get("declared_length", 0)
        self.send_response(route.get("status", 200))
        self.send_header("Content-Length", str(max(size, declared)))
        self.end_headers()
        if self.command == "HEAD":
            return
        with open(path, "rb") as f:
            while True:
                chunk = f.read(1 << 20)
                if not chunk:
                    break
                self.wfile.write(chunk)
        if declared > size:
            # Cut short: the client sees the connection end before the
            # announced length.
            self.close_connection = True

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
# ---- Fake Google: OAuth authorization and token endpoints, Drive v3 ----------
# config.json (written by the test, read at each request):
#   page_size      files per listing page (default 1000)
#   delay_ms       delay before every answer; never_answer: hang until killed
#   stall_download_after  a download sends its full Content-Length, then only
#                  this many bytes, then hangs
#   declared_length  a download claims this Content-Length
#   hold_transfers_while  a path: downloads and uploads wait while it exists
#   rotate_refresh a refresh answer carries a new refresh token (the old one dies)
#   auth_deny      the authorization answers the redirect with an error, no code
# state.json: codes (code -> challenge, client, redirect), refresh and access
# tokens, files (id -> name, appProperties, in creation order).
GOOGLE_DIR = os.path.join(DIR, "google")
google_lock = threading.Lock()


def google_enabled():
    return os.path.exists(os.path.join(GOOGLE_DIR, "config.json"))


def google_config():
    try:
        with open(os.path.join(GOOGLE_DIR, "config.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def google_load_state():
    try:
        with open(os.path.join(GOOGLE_DIR, "state.json")) as f:
            st = json.load(f)
    except (OSError, ValueError):
        st = {}
    for key, empty in (("codes", {}), ("refresh", []), ("access", []), ("files", [])):
        st.setdefault(key, empty)
    return st


def google_save_state(st):
    tmp = os.path.join(GOOGLE_DIR, "state.py.tmp")
    with open(tmp, "w") as f:
        json.dump(st, f)
    os.rename(tmp, os.path.join(GOOGLE_DIR, "state.json"))


def google_file_path(file_id):
    return os.path.join(GOOGLE_DIR, "files", file_id + ".bin")


def google_send(handler, status, data, content_type="application/json", extra=None, length=None):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    for k, v in (extra or {}).items():
        handler.send_header(k, v)
    handler.send_header("Content-Length", str(len(data) if length is None else length))
    handler.end_headers()
    handler.wfile.write(data)


def google_json(handler, status, obj):
    google_send(handler, status, json.dumps(obj).encode())


def google_authorized(handler, st):
    auth = handler.headers.get("Authorization") or ""
    return auth.startswith("Bearer ") and auth[7:] in st["access"]


def google_multipart(handler, body):
    ctype = handler.headers.get("Content-Type") or ""
    if not ctype.startswith("multipart/related; boundary="):
        return None
    delim = b"--" + ctype.split("boundary=", 1)[1].encode()
    parts = []
    for piece in body.split(delim)[1:]:
        if piece.startswith(b"--"):
            break
        if piece.startswith(b"\r\n"):
            piece = piece[2:]
        head, _, content = piece.partition(b"\r\n\r\n")
        if content.endswith(b"\r\n"):
            content = content[:-2]
        parts.append((head.decode("latin-1"), content))
    if len(parts) != 2 or "application/json" not in parts[0][0]:
        return None
    try:
        meta = json.loads(parts[0][1].decode())
    except ValueError:
        return None
    return meta, parts[1][1]


def google_handle(handler, body):
    cfg = google_config()
    if cfg.get("never_answer"):
        while True:
            time.sleep(3600)
    if cfg.get("delay_ms"):
        time.sleep(cfg["delay_ms"] / 1000.0)
    url = urllib.parse.urlsplit(handler.path)
    query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
    q = lambda k: (query.get(k) or [""])[0]
    cmd, path = handler.command, url.path
    transfer = q("alt") == "media" or path.startswith("/upload/")
    while transfer and cfg.get("hold_transfers_while") and os.path.exists(cfg["hold_transfers_while"]):
        time.sleep(0.02)
    with google_lock:
        st = google_load_state()
        if cmd == "GET" and path == "/o/oauth2/v2/auth":
            redirect = q("redirect_uri")
            if cfg.get("auth_deny"):
                target = redirect + "?error=access_denied&state=" + urllib.parse.quote(q("state"))
            else:
                code = "4/fake-" + secrets.token_hex(8)
                st["codes"][code] = {"challenge": q("code_challenge"), "method": q("code_challenge_method"),
                                     "client": q("client_id"), "redirect": redirect, "scope": q("scope")}
                google_save_state(st)
                target = (redirect + "?state=" + urllib.parse.quote(q("state")) + "&code=" +
                          urllib.parse.quote(code, safe="") + "&scope=" + urllib.parse.quote(q("scope")))
            google_send(handler, 302, b"", "text/html", {"Location": target})
            return
        if cmd == "POST" and path == "/token":
            form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True)
            f = lambda k: (form.get(k) or [""])[0]
            if f("grant_type") == "authorization_code":
                rec = st["codes"].pop(f("code"), None)
                challenge = base64.urlsafe_b64encode(hashlib.sha256(f("code_verifier").encode()).digest())
                if (rec is None or rec["method"] != "S256" or challenge.decode().rstrip("=") != rec["challenge"] or
                        rec["redirect"] != f("redirect_uri") or rec["client"] != f("client_id")):
                    google_save_state(st)
                    google_json(handler, 400, {"error": "invalid_grant"})
                    return
                access, refresh = "at-" + secrets.token_hex(8), "rt-" + secrets.token_hex(8)
                st["access"].append(access)
                st["refresh"].append(refresh)
                google_save_state(st)
                google_json(handler, 200, {"access_token": access, "refresh_token": refresh,
                                           "id_token": "idt-" + secrets.token_hex(8), "expires_in": 3599,
                                           "token_type": "Bearer"})
                return
            if f("grant_type") == "refresh_token" and f("refresh_token") in st["refresh"]:
                access = "at-" + secrets.token_hex(8)
                st["access"].append(access)
                answer = {"access_token": access, "expires_in": 3599, "token_type": "Bearer"}
                if cfg.get("rotate_refresh"):
                    st["refresh"].remove(f("refresh_token"))
                    answer["refresh_token"] = "rt-" + secrets.token_hex(8)
                    st["refresh"].append(answer["refresh_token"])
                google_save_state(st)
                google_json(handler, 200, answer)
                return
            google_json(handler, 400, {"error": "invalid_grant"})
            return
        if not google_authorized(handler, st):
            google_json(handler, 401, {"error": {"code": 401}})
            return
        files = st["files"]
        by_id = {f["id"]: f for f in files}
        if cmd == "GET" and path == "/drive/v3/files":
            size = min(int(q("pageSize") or 100), int(cfg.get("page_size", 1000)))
            start = int(q("pageToken")[len("tok/+"):] or 0) if q("pageToken").startswith("tok/+") else 0
            page = files[start:start + size]
            answer = {"files": [{"id": f["id"], "name": f["name"], "appProperties": f["appProperties"]}
                                for f in page]}
            if start + size < len(files):
                answer["nextPageToken"] = "tok/+" + str(start + size)
            google_json(handler, 200, answer)
            return
        if cmd == "GET" and path.startswith("/drive/v3/files/") and q("alt") == "media":
            rec = by_id.get(path[len("/drive/v3/files/"):])
            if rec is None:
                google_json(handler, 404, {"error": {"code": 404}})
                return
            with open(google_file_path(rec["id"]), "rb") as fh:
                data = fh.read()
        elif cmd in ("POST", "PATCH") and path.startswith("/upload/drive/v3/files") and q("uploadType") == "multipart":
            parsed = google_multipart(handler, body)
            file_id = path[len("/upload/drive/v3/files/"):] if cmd == "PATCH" else ""
            if parsed is None or (cmd == "PATCH" and file_id not in by_id):
                google_json(handler, 400 if parsed is None else 404, {"error": {"code": 400}})
                return
            meta, content = parsed
            if cmd == "POST":
                file_id = "f" + secrets.token_hex(6)
                rec = {"id": file_id, "name": meta.get("name", ""), "appProperties": {},
                       "parents": meta.get("parents", [])}
                files.append(rec)
            else:
                rec = by_id[file_id]
                if "parents" in meta:
                    google_json(handler, 400, {"error": {"message": "parents not allowed on update"}})
                    return
                if "name" in meta:
                    rec["name"] = meta["name"]
            rec["appProperties"].update(meta.get("appProperties", {}))
            os.makedirs(os.path.join(GOOGLE_DIR, "files"), exist_ok=True)
            with open(google_file_path(file_id), "wb") as fh:
                fh.write(content)
            google_save_state(st)
            google_json(handler, 200, {"id": file_id, "name": rec["name"]})
            return
        else:
            google_json(handler, 404, {"error": {"code": 404}})
            return
    # A download, sent outside the lock so that a stalled one blocks nothing else.
    if cfg.get("declared_length"):
        google_send(handler, 200, data, "application/octet-stream", length=int(cfg["declared_length"]))
        return
    stall = cfg.get("stall_download_after", -1)
    if stall >= 0:
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data[:stall])
        handler.wfile.flush()
        while True:
            time.sleep(3600)
    google_send(handler, 200, data, "application/octet-stream")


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
