#!/usr/bin/python3
"""A small HTTP(S) server for the update tests.

Routes are read from a JSON file on every request, so a test can change them
between requests:

    {"/latest.json": {"status": 200, "body": "...", "headers": {"X": "y"}},
     "/installer":   {"status": 200, "body_file": "/tmp/x/installer.bin"},
     "/slow":        {"status": 200, "body": "abcdef", "drip": 0.1},
     "/moved":       {"status": 302, "headers": {"Location": "http://..."}},
     "/unsized":     {"status": 200, "body": "...", "length": false}}

"drip" sends the body one byte per that many seconds; "length": false leaves
out Content-Length (the body then ends with the connection). Every request
is appended to the log file as one JSON line with its path and headers.
Prints "port N" once it listens.
"""

import argparse
import http.server
import json
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def do_GET(self):
            with open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
            with open(args.routes, encoding="utf-8") as f:
                routes = json.load(f)
            route = routes.get(self.path)
            if route is None:
                route = {"status": 404, "body": "not found"}
            body = route.get("body", "").encode("utf-8")
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if route.get("length", True) and route.get("status", 200) != 204:
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                drip = route.get("drip")
                if drip:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(drip)
                elif route.get("status", 200) != 204:
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    server = http.server.ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
