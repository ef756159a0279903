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
        if route is None:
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
