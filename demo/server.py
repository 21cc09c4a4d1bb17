#!/usr/bin/python3
"""Stand-in messenger server for development builds of the desktop shell.

Serves the pages in demo/www/, a few JSON endpoints under /api/v1/, the call
page at /call and, when given a release folder, the update manifest and its
files. Standard library only, so `make demo` needs nothing beyond Python.
"""

import argparse
import json
import mimetypes
import os
import shutil
import sys
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

WWW_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "www"))

# Request bodies larger than this are refused before reading them.
MAX_BODY = 64 * 1024
MAX_MESSAGE_TEXT = 4000
# Old messages are dropped so a long-running demo does not grow without bound.
MAX_MESSAGES_PER_ROOM = 200

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".txt": "text/plain; charset=utf-8",
    ".minisig": "text/plain; charset=utf-8",
    ".zip": "application/zip",
    ".exe": "application/octet-stream",
    ".msi": "application/octet-stream",
    ".deb": "application/vnd.debian.binary-package",
}

CONVERSATIONS = [
    {"id": "room:1", "name": "Anna Petrova", "kind": "direct", "unread": 0,
     "members": ["Anna Petrova"], "status": "online"},
    {"id": "room:2", "name": "Design team", "kind": "group", "unread": 2,
     "members": ["Maria Sokolova", "Ilya Orlov", "Anna Petrova"], "status": "5 members"},
    {"id": "room:3", "name": "Boris Ivanov", "kind": "direct", "unread": 0,
     "members": ["Boris Ivanov"], "status": "last seen recently"},
    {"id": "room:4", "name": "Support", "kind": "group", "unread": 1,
     "members": ["Support bot", "Elena Kuznetsova"], "status": "helpdesk"},
]

SEED_MESSAGES = {
    "room:1": [
        ("Anna Petrova", "Hi! Did you get a chance to look at the release notes?"),
        ("You", "Yes, I left a few comments in the document."),
        ("Anna Petrova", "Great, thanks. Can we have a quick call after lunch?"),
        ("You", "Sure, ping me when you are free."),
    ],
    "room:2": [
        ("Maria Sokolova", "New icon set is up for review."),
        ("Ilya Orlov", "The tray icon looks blurry at 125% scaling."),
        ("Maria Sokolova", "I will export a 24 px version as well."),
    ],
    "room:3": [
        ("Boris Ivanov", "The build server is back online."),
        ("You", "Thanks for the quick fix!"),
    ],
    "room:4": [
        ("Support bot", "Welcome to Velmorin support. How can we help?"),
        ("Elena Kuznetsova", "Your ticket #4512 has been resolved."),
    ],
}

CAMERA_TEST_PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Camera test (API path)</title>
<style>
  body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial,
         sans-serif; margin: 0; padding: 32px; background: #f4f6fa; color: #1d2433; }
  main { max-width: 640px; margin: 0 auto; background: #fff; border-radius: 12px;
         padding: 24px 28px; box-shadow: 0 2px 12px rgba(20, 30, 60, .08); }
  h1 { font-size: 20px; margin: 0 0 8px; }
  p { line-height: 1.5; color: #4a5468; }
  video { width: 100%; max-height: 360px; background: #0f1522; border-radius: 8px;
          display: none; margin-top: 12px; }
  #result { padding: 10px 14px; border-radius: 8px; background: #eef1f6; font-weight: 600; }
  #result.ok { background: #e3f6ea; color: #1d6b3a; }
  #result.error { background: #fdecec; color: #9b1c1c; }
  button { font: inherit; padding: 8px 16px; border-radius: 8px; border: 1px solid #c9d1e0;
           background: #fff; cursor: pointer; margin-top: 12px; }
  a { color: #2f6fed; }
</style>
</head>
<body>
<main>
  <h1>Camera test under /api/</h1>
  <p>This page is served under <code>/api/</code>. The desktop shell grants the camera and
     microphone to the application's own pages only, so here the request below is expected
     to be refused.</p>
  <div id="result">Requesting the camera&hellip;</div>
  <video id="preview" autoplay muted playsinline></video>
  <button id="retry" type="button">Try again</button>
  <p><a href="/">Back to Velmorin</a></p>
</main>
<script>
(function () {
  var result = document.getElementById("result");
  var video = document.getElementById("preview");
  function show(text, kind) {
    result.textContent = text;
    result.className = kind || "";
  }
  function attempt() {
    show("Requesting the camera\\u2026");
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      show("Error: getUserMedia is not available on this page", "error");
      return;
    }
    navigator.mediaDevices.getUserMedia({ video: true }).then(function (stream) {
      video.srcObject = stream;
      video.style.display = "block";
      show("Camera granted: " + stream.getVideoTracks().map(function (t) {
        return t.label || "camera";
      }).join(", "), "ok");
    }, function (err) {
      video.style.display = "none";
      show("Camera refused: " + (err && err.name ? err.name + ": " + err.message : String(err)),
           "error");
    });
  }
  document.getElementById("retry").addEventListener("click", attempt);
  attempt();
})();
</script>
</body>
</html>
"""


class MessageStore:
    """In-memory conversations and messages, shared by the request threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._next_id = 1
        self._messages = {}
        base = int(time.time()) - 3600
        for room, items in SEED_MESSAGES.items():
            self._messages[room] = []
            for index, (sender, text) in enumerate(items):
                self._append(room, sender, text, base + index * 240)

    def _append(self, room, sender, text, when):
        message = {
            "id": str(self._next_id),
            "room": room,
            "sender": sender,
            "text": text,
            "time": int(when),
            "own": sender == "You",
        }
        self._next_id += 1
        box = self._messages.setdefault(room, [])
        box.append(message)
        del box[:-MAX_MESSAGES_PER_ROOM]
        return message

    def has_room(self, room):
        return any(c["id"] == room for c in CONVERSATIONS)

    def list(self, room):
        with self._lock:
            return list(self._messages.get(room, []))

    def post(self, room, text):
        with self._lock:
            return self._append(room, "You", text, time.time())


class DemoServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, release_dir):
        super().__init__(address, DemoHandler)
        self.release_dir = os.path.realpath(release_dir) if release_dir else None
        self.store = MessageStore()

    def handle_error(self, request, client_address):
        # A client that goes away mid-answer is routine, not worth a traceback.
        err = sys.exc_info()[1]
        if isinstance(err, (BrokenPipeError, ConnectionResetError, TimeoutError)):
            return
        sys.stderr.write("demo server: error while serving %s: %r\n" % (client_address[0], err))


def resolve_under(root, relative):
    """The real path of `relative` inside `root`, or None when it would leave `root`."""
    if "\x00" in relative or "\\" in relative:
        return None
    candidate = os.path.realpath(os.path.join(root, relative.lstrip("/")))
    if candidate != root and not candidate.startswith(root + os.sep):
        return None
    return candidate


def content_type_for(path):
    ext = os.path.splitext(path)[1].lower()
    if ext in CONTENT_TYPES:
        return CONTENT_TYPES[ext]
    guessed, _ = mimetypes.guess_type(path)
    return guessed or "application/octet-stream"


class DemoHandler(BaseHTTPRequestHandler):
    server_version = "VelmorinDemo/1.0"
    protocol_version = "HTTP/1.1"
    # A stalled client must not pin a thread forever.
    timeout = 30

    # --- plumbing -------------------------------------------------------------------------

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        sys.stderr.write("demo %s %s\n" % (time.strftime("%H:%M:%S"), fmt % args))

    def log_request(self, code="-", size="-"):
        if isinstance(code, HTTPStatus):
            code = code.value
        line = self.requestline if len(self.requestline) <= 200 else self.requestline[:200] + "…"
        # Request lines come from the network; keep control characters off the terminal.
        line = "".join(c if c.isprintable() else "\\x%02x" % ord(c) for c in line)
        self.log_message("%s %s", code, line)

    def send_error(self, code, message=None, explain=None):
        # Plain short errors; the stock HTML error page adds nothing here.
        try:
            text = message or HTTPStatus(code).phrase
        except ValueError:
            text = message or "error"
        if self.command and self.path.startswith("/api/"):
            self._send_json(code, {"error": text.lower()})
        else:
            self._send_bytes(code, (text + "\n").encode("utf-8"), "text/plain; charset=utf-8")

    def _send_bytes(self, code, body, content_type, extra_headers=None):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        for name, value in (extra_headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_json(self, code, value):
        body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self._send_bytes(code, body, "application/json")

    def _send_no_content(self):
        self.send_response(HTTPStatus.NO_CONTENT)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def _send_file(self, path):
        try:
            handle = open(path, "rb")
        except OSError:
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        with handle:
            size = os.fstat(handle.fileno()).st_size
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-Type", content_type_for(path))
            self.send_header("Content-Length", str(size))
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.end_headers()
            if self.command != "HEAD":
                shutil.copyfileobj(handle, self.wfile)

    def _serve_from(self, root, relative):
        path = resolve_under(root, relative)
        if path is None:
            self.send_error(HTTPStatus.FORBIDDEN)
            return
        if os.path.isdir(path):
            if not self.path.split("?", 1)[0].endswith("/"):
                # Relative links inside a folder's index need the trailing slash.
                target = self.path.split("?", 1)[0] + "/"
                self._send_bytes(HTTPStatus.MOVED_PERMANENTLY, b"", "text/plain",
                                 {"Location": target})
                return
            path = os.path.join(path, "index.html")
        if not os.path.isfile(path):
            self.send_error(HTTPStatus.NOT_FOUND)
            return
        self._send_file(path)

    def _guarded(self, action):
        try:
            action()
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            self.close_connection = True
        except Exception as err:  # any fault answers 500 and leaves the server running
            sys.stderr.write("demo server: %s %r failed: %r\n" % (self.command, self.path, err))
            self.close_connection = True
            try:
                self.send_error(HTTPStatus.INTERNAL_SERVER_ERROR)
            except Exception:
                pass

    # --- methods --------------------------------------------------------------------------

    def do_GET(self):
        self._guarded(self._route_get)

    def do_HEAD(self):
        self._guarded(self._route_get)

    def do_POST(self):
        self._guarded(self._route_post)

    def _method_not_allowed(self, allow):
        self._send_bytes(HTTPStatus.METHOD_NOT_ALLOWED, b"method not allowed\n",
                         "text/plain; charset=utf-8", {"Allow": allow})

    def do_PUT(self):
        self._guarded(lambda: self._method_not_allowed("GET, HEAD, POST"))

    do_DELETE = do_PUT
    do_PATCH = do_PUT
    do_OPTIONS = do_PUT

    # --- routes ---------------------------------------------------------------------------

    def _split(self):
        # Split by hand: urlsplit would read "//host/x" as a host name.
        raw = self.path.split("#", 1)[0]
        raw_path, _, raw_query = raw.partition("?")
        path = urllib.parse.unquote(raw_path, errors="strict")
        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True)
        return path, query

    def _route_get(self):
        try:
            path, query = self._split()
        except (UnicodeDecodeError, ValueError):
            self.send_error(HTTPStatus.BAD_REQUEST)
            return
        if not path.startswith("/"):
            self.send_error(HTTPStatus.BAD_REQUEST)
            return

        if path == "/health":
            self._send_bytes(HTTPStatus.OK, b"ok", "text/plain; charset=utf-8")
        elif path in ("/call", "/call/"):
            self._serve_from(WWW_DIR, "call.html")
        elif path == "/api/v1/conversations":
            self._send_json(HTTPStatus.OK, {"conversations": CONVERSATIONS})
        elif path == "/api/v1/messages":
            room = (query.get("room") or [""])[0]
            if not self.server.store.has_room(room):
                self._send_json(HTTPStatus.NOT_FOUND, {"error": "unknown room"})
                return
            self._send_json(HTTPStatus.OK,
                            {"room": room, "messages": self.server.store.list(room)})
        elif path == "/api/v1/camera-test":
            self._send_bytes(HTTPStatus.OK, CAMERA_TEST_PAGE.encode("utf-8"),
                             "text/html; charset=utf-8")
        elif path.startswith("/api/"):
            self._send_json(HTTPStatus.NOT_FOUND, {"error": "not found"})
        elif path == "/desktop/windows/latest.json":
            self._serve_manifest()
        elif path.startswith("/desktop/releases/"):
            if self.server.release_dir is None:
                self.send_error(HTTPStatus.NOT_FOUND)
                return
            name = path[len("/desktop/releases/"):]
            if not name or name.endswith("/"):
                self.send_error(HTTPStatus.NOT_FOUND)
                return
            self._serve_from(self.server.release_dir, name)
        else:
            self._serve_from(WWW_DIR, path)

    def _serve_manifest(self):
        # Looked up on every request so a test can publish a release while we run.
        if self.server.release_dir is None:
            self._send_no_content()
            return
        manifest = os.path.join(self.server.release_dir, "latest.json")
        if not os.path.isfile(manifest):
            self._send_no_content()
            return
        self._send_file(manifest)

    def _read_body(self):
        """The request body, or None after an error answer has been sent."""
        if self.headers.get("Transfer-Encoding"):
            self.send_error(HTTPStatus.LENGTH_REQUIRED)
            return None
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            self.send_error(HTTPStatus.BAD_REQUEST)
            return None
        if length < 0:
            self.send_error(HTTPStatus.BAD_REQUEST)
            return None
        if length > MAX_BODY:
            self.close_connection = True
            self.send_error(HTTPStatus.REQUEST_ENTITY_TOO_LARGE)
            return None
        return self.rfile.read(length)

    def _route_post(self):
        try:
            path, _ = self._split()
        except (UnicodeDecodeError, ValueError):
            self.send_error(HTTPStatus.BAD_REQUEST)
            return
        if path != "/api/v1/messages":
            if path.startswith("/api/"):
                self._send_json(HTTPStatus.NOT_FOUND, {"error": "not found"})
            else:
                self._method_not_allowed("GET, HEAD")
            return
        body = self._read_body()
        if body is None:
            return
        try:
            value = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self._send_json(HTTPStatus.BAD_REQUEST, {"error": "body is not json"})
            return
        if not isinstance(value, dict):
            self._send_json(HTTPStatus.BAD_REQUEST, {"error": "body is not an object"})
            return
        room = value.get("room")
        text = value.get("text")
        if not isinstance(room, str) or not self.server.store.has_room(room):
            self._send_json(HTTPStatus.BAD_REQUEST, {"error": "unknown room"})
            return
        if not isinstance(text, str) or not text.strip():
            self._send_json(HTTPStatus.BAD_REQUEST, {"error": "text is empty"})
            return
        message = self.server.store.post(room, text.strip()[:MAX_MESSAGE_TEXT])
        self._send_json(HTTPStatus.CREATED, {"message": message})


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Stand-in messenger server for the demo.")
    parser.add_argument("--port", type=int, default=5173)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--release-dir", default=None,
                        help="folder holding latest.json and the release files")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    if not 0 <= args.port <= 65535:
        sys.stderr.write("demo server: port out of range: %d\n" % args.port)
        return 2
    if args.release_dir is not None and not os.path.isdir(args.release_dir):
        sys.stderr.write("demo server: release folder not found: %s\n" % args.release_dir)
        return 2
    try:
        server = DemoServer((args.host, args.port), args.release_dir)
    except OSError as err:
        sys.stderr.write("demo server: cannot listen on %s:%d: %s\n"
                         % (args.host, args.port, err.strerror or err))
        return 1
    host, port = server.server_address[:2]
    sys.stderr.write("demo server: listening on http://%s:%d/\n" % (host, port))
    sys.stderr.flush()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
