#!/usr/bin/env python3
"""Local HTTPS stand-in for the maker's server, for tests and benchmarks.

Serves /health, list trees (/list_<name>?path=...), file downloads, the two notification feeds
and POST /firmware-updates over TLS on one or more ports, with scripted answers and faults. A
plain-HTTP control port on 127.0.0.1 takes the script and hands out what was received:

  POST /script    JSON script (replaces the previous one, resets the POST sequence)
  POST /reset     forget the recorded requests
  POST /release   let stalled and silent answers go on
  GET  /records   JSON list of {port, method, path, headers, body}
  GET  /sha256?path=<request path>   SHA-256 of a scripted file
  GET  /expected?list=<name>&maxFolders=<n>&maxDepth=<d>[&suffix=<s>]   expected walk result

Script keys (all optional):
  health:  {"default": answer, "<port>": answer}
  lists:   {"<name>": {"tree": {"<folder>": [items]}} | {"random": {seed, folders, files, depth}}}
  listFaults: {"<name>": {"<folder>": answer}}
  files:   {"<request path>": answer}   (answer "data": {"size": n, "seed": s} for the body)
  posts:   [answer, ...] for POST /firmware-updates in turn; then "postDefault" (201)
  feeds:   {"public": answer, "licensed": answer} for both feeds of a variant, or per feed
           {"notifications[/licensed][/critical]": answer} (before the variant's answer)
  routes:  {"<request path with query>": answer}
  handshakeDelay: seconds every new connection waits before its TLS handshake
An answer is a status number or an object: status, body (text), json, data, headers,
contentLength (sent instead of the true length), omitLength, delay (seconds before answering),
fault: "cut" (half the body, then the connection drops), "stall" (half the body, then nothing
until released), "silent" (no answer until released), "redirect" (302 to "location").

Prints {"https": [ports], "control": port} on one line once it listens.
"""
import argparse
import base64
import collections
import hashlib
import http.server
import json
import random
import socket
import ssl
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
script = {}
records = []
post_count = 0
release = threading.Event()
trees = {}
data_cache = {}


def make_random_tree(plan):
    rnd = random.Random(plan.get("seed", 1))
    folders_wanted = plan.get("folders", 20)
    files_wanted = plan.get("files", 40)
    max_depth = plan.get("depth", 6)
    alphabet = "abcxyz09 -_.%+~" + "\u00e4\u00fc\u00df\u6587"
    tree = {"/": []}
    depth = {"/": 0}
    order = ["/"]

    def fresh_name(folder, suffix=""):
        taken = {item["name"] for item in tree[folder]}
        while True:
            name = "".join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 8))).strip()
            name = name.strip(".") + suffix
            if name and name not in taken:
                return name

    while len(order) < folders_wanted:
        parent = rnd.choice([f for f in order if depth[f] < max_depth])
        name = fresh_name(parent)
        path = parent + name if parent.endswith("/") else parent + "/" + name
        item = {"name": name, "type": "directory"}
        if rnd.random() < 0.3:
            item["path"] = path
        tree[parent].append(item)
        tree[path] = []
        depth[path] = depth[parent] + 1
        order.append(path)
    for _ in range(files_wanted):
        folder = rnd.choice(order)
        name = fresh_name(folder, rnd.choice([".hex", ".vlm", ".txt"]))
        item = {"name": name, "type": "file"}
        if rnd.random() < 0.8:
            item["size"] = rnd.randint(0, 1 << 20)
        if rnd.random() < 0.3:
            item["path"] = (folder.rstrip("/") + "/" + name).lstrip("/")
        tree[folder].append(item)
    for items in tree.values():
        rnd.shuffle(items)
    return tree


def expected_walk(tree, max_folders, max_depth, suffix):
    """The walk's result, written apart from the program's code."""
    entries, truncated = [], False
    queue = collections.deque([("/", 0)])
    seen = set()
    while queue:
        folder, level = queue.popleft()
        if folder in seen:
            continue
        if len(seen) >= max_folders:
            return {"entries": entries, "truncated": True}
        seen.add(folder)
        if folder not in tree:
            continue  # answered 404
        for item in tree[folder]:
            name = item.get("name")
            if not isinstance(name, str) or not name:
                continue
            path = item.get("path") if isinstance(item.get("path"), str) else ""
            if item.get("type") == "directory":
                if not path:
                    path = folder + name if folder.endswith("/") else folder + "/" + name
                if level < max_depth:
                    queue.append((path, level + 1))
                else:
                    truncated = True
                continue
            if not name.endswith(suffix):
                continue
            if not path:
                path = name if folder == "/" else folder + "/" + name
            size = item.get("size")
            if not isinstance(size, int) or isinstance(size, bool):
                size = -1
            entries.append({"name": name, "path": path, "size": size})
    return {"entries": entries, "truncated": truncated}


def body_data(plan):
    key = (plan.get("size", 0), plan.get("seed", 0))
    with lock:
        if key not in data_cache:
            data_cache[key] = random.Random(key[1]).randbytes(key[0])
        return data_cache[key]


def normalise(answer, default_status=200):
    if answer is None:
        return {"status": default_status}
    if isinstance(answer, int):
        return {"status": answer}
    return answer


class GatewayHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        with lock:
            handshake_delay = script.get("handshakeDelay")
        if handshake_delay:
            time.sleep(handshake_delay)  # the TLS handshake waits: it runs on the first read
        super().setup()
        # Headers and body go out as separate writes: without this, delayed acknowledgements
        # hold every answer back by tens of milliseconds.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def finish(self):
        try:
            super().finish()
        except (OSError, ValueError):
            pass

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def handle_request(self, method):
        global post_count
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        port = self.server.server_address[1]
        with lock:
            records.append({
                "port": port, "method": method, "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"),
            })
            current = script
        raw_path, _, query = self.path.partition("?")
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        if raw_path == "/health":
            health = current.get("health", {})
            self.answer(normalise(health.get(str(port), health.get("default")), 200), b"ok")
        elif raw_path.startswith("/list_") and method == "GET":
            self.answer_list(current, urllib.parse.unquote(raw_path[len("/list_"):]),
                             params.get("path", ["/"])[0])
        elif raw_path == "/firmware-updates" and method == "POST":
            with lock:
                index = post_count
                post_count += 1
            posts = current.get("posts", [])
            answer = posts[index] if index < len(posts) else current.get("postDefault", 201)
            self.answer(normalise(answer), b'{"ok":true}')
        elif raw_path in ("/notifications", "/notifications/licensed"):
            feeds = current.get("feeds", {})
            variant = "licensed" if raw_path.endswith("licensed") else "public"
            critical = params.get("critical", [""])[0] == "true"
            feed = feeds.get(raw_path[1:] + ("/critical" if critical else ""), feeds.get(variant))
            empty = json.dumps({"last_id": 0, "items": [], "removed": []}).encode()
            self.answer(normalise(feed), empty)
        elif raw_path in current.get("files", {}):
            self.answer(normalise(current["files"][raw_path]), b"")
        elif self.path in current.get("routes", {}):
            self.answer(normalise(current["routes"][self.path]), b"")
        else:
            self.answer({"status": 404}, b"not found")

    def answer_list(self, current, name, folder):
        fault = current.get("listFaults", {}).get(name, {}).get(folder)
        if fault is not None:
            self.answer(normalise(fault), b"")
            return
        with lock:
            tree = trees.get(name)
        if tree is None:
            self.answer({"status": 404}, b"no such list")
        elif folder not in tree:
            self.answer({"status": 404}, b"no such folder")
        else:
            self.answer({"status": 200, "json": {"entries": tree[folder]}}, b"")

    def answer(self, plan, default_body):
        if plan.get("delay"):
            time.sleep(plan["delay"])
        fault = plan.get("fault")
        if fault == "silent":
            release.wait(plan.get("seconds", 60))
            self.close_connection = True
            return
        if "json" in plan:
            body = json.dumps(plan["json"]).encode()
        elif "data" in plan:
            body = body_data(plan["data"])
        elif "body" in plan:
            body = plan["body"].encode()
        else:
            body = default_body
        status = plan.get("status", 302 if fault == "redirect" else 200)
        self.send_response(status)
        for key, value in plan.get("headers", {}).items():
            self.send_header(key, value)
        if fault == "redirect":
            self.send_header("Location", plan.get("location", "https://elsewhere.invalid/x"))
        if not plan.get("omitLength"):
            self.send_header("Content-Length", str(plan.get("contentLength", len(body))))
        closes = plan.get("omitLength") or "contentLength" in plan or fault in ("cut", "stall")
        if closes:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if fault in ("cut", "stall"):
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            if fault == "stall":
                release.wait(plan.get("seconds", 60))
            # Dropped without a TLS goodbye: the peer sees a broken transfer.
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.wfile.write(body)
        self.wfile.flush()
        if closes:
            try:
                self.connection.unwrap()  # a clean end, so only the length tells
            except (OSError, ValueError):
                pass


class QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped peers are part of the tests


class ControlHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, obj):
        data = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        global script, post_count
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/script":
            new_script = json.loads(body or b"{}")
            new_trees = {}
            for name, plan in new_script.get("lists", {}).items():
                new_trees[name] = plan["tree"] if "tree" in plan else make_random_tree(plan["random"])
            with lock:
                script = new_script
                trees.clear()
                trees.update(new_trees)
                post_count = 0
                release.clear()
        elif self.path == "/reset":
            with lock:
                records.clear()
        elif self.path == "/release":
            release.set()
        self.reply({"ok": True})

    def do_GET(self):
        path, _, query = self.path.partition("?")
        params = {k: v[0] for k, v in urllib.parse.parse_qs(query).items()}
        if path == "/records":
            with lock:
                self.reply(list(records))
        elif path == "/sha256":
            plan = normalise(script.get("files", {}).get(params["path"]))
            self.reply({"sha256": hashlib.sha256(body_data(plan["data"])).hexdigest()})
        elif path == "/expected":
            with lock:
                tree = trees.get(params["list"], {})
            self.reply(expected_walk(tree, int(params["maxFolders"]), int(params["maxDepth"]),
                                     params.get("suffix", "")))
        elif path == "/tree":
            with lock:
                self.reply(trees.get(params["list"], {}))
        else:
            self.send_error(404)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--listeners", type=int, default=1)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    ports = []
    for _ in range(args.listeners):
        server = QuietServer(("127.0.0.1", 0), GatewayHandler)
        # The handshake runs on the handler thread, so a silent client holds up no one else.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        ports.append(server.server_address[1])
        threading.Thread(target=server.serve_forever, daemon=True).start()
    control = QuietServer(("127.0.0.1", 0), ControlHandler)
    print(json.dumps({"https": ports, "control": control.server_address[1]}), flush=True)
    control.serve_forever()


if __name__ == "__main__":
    main()
