#!/usr/bin/env python3
"""Stand-in HTTP server for the tests of the internet helpers.

GET /lines          a text body with LF, CR LF and lone CR line ends
GET /bytes          256 * 64 bytes of every value, in order
GET /status/NNN     answers with status NNN and a short error page
GET /echo/TEXT/NAME  answers with TEXT, percent-decoded (a settable reply for any file name)
GET /stall          answers like /lines, but only after 10 seconds
GET /slow-headers   the headers of a 5-byte reply one byte a second, as the .behave word below
GET /flow/EOL/S     /bytes with its length, the header lines ended by EOL ("crlf" or "lf"), the
                    body in 20 even parts over S seconds
GET /burst-then-trickle  the headers and 4 KB at once, then one byte every 0.5 s for 60 s
GET /redirect/PATH  a redirect (302) to /PATH
POST /slow-read/S   reads the body in a steady flow over S seconds, then answers with its length
POST (any path)     200; the body echoes the request: request line, header lines, blank line, body

With --root DIR the server plays the game server from a folder instead (the routes above are off):
GET /a/b?query      the file DIR/a/b (the query ignored; .html, .htm and .asp files as text/html),
                    404 when missing; a file DIR/a/b.status
                    holding a number answers with that status and a short error page
POST /a/b           the file DIR/a/b as the answer when it exists, else "OK"
                    a file DIR/a/b.behave holding one word answers like a hostile server:
                      stall     accepts and never answers (for 120 s at most)
                      trickle   a body of one byte every 50 ms, without an end (120 s at most)
                      endless   a body without a length that never ends (2 GB at most)
                      huge      a body of 40 MB with its length
                      redirect  a redirect to the same address, for ever
                      redirect-file  a redirect to file:///etc/passwd
                      hold      waits until a file DIR/a/b.release exists (120 s at most), then
                                answers as without the .behave file
                      slow-headers  the status line and headers of a 5-byte reply, one byte a
                                second (about a minute and a half); then the body
                    a file DIR/a/b.redirect holding an address answers with a redirect (302) to it
                    a file DIR/a/b.delay holding a number of seconds waits that long before any
                    answer
                    a file DIR/a/b.slow holding a number of seconds sends the file DIR/a/b with its
                    length, spread evenly over that time
Every request is appended to DIR/requests.log as: method, one blank, the path with its query,
LF; a POST's body follows as "BODY <length> LF <bytes> LF".
"""
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

from common import announce_and_serve

LINES = b"one\ntwo\r\nthree\rfour\n\nend"
BYTES = bytes(range(256)) * 64


ROOT = sys.argv[sys.argv.index("--root") + 1] if "--root" in sys.argv[1:] else None
log_lock = threading.Lock()


def content_type_of(name):
    """Pages as HTML, so a browser shows them; everything else as plain bytes."""
    return "text/html" if name.lower().endswith((".html", ".htm", ".asp")) else "application/octet-stream"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, body=None):
        with log_lock, open(os.path.join(ROOT, "requests.log"), "ab") as f:
            f.write(f"{self.command} {self.path}\n".encode("latin-1"))
            if body is not None:
                f.write(f"BODY {len(body)}\n".encode() + body + b"\n")

    def behave(self, how):
        try:
            if how == "slow-headers":
                head = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n"
                head += b"X-Filler: " + b"." * 20 + b"\r\n\r\n"
                for i in range(len(head)):
                    self.wfile.write(head[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
                self.wfile.write(b"slow\n")
                self.close_connection = True
                return
            if how == "stall":
                time.sleep(120)
                return
            if how in ("redirect", "redirect-file"):
                self.send_response(302)
                self.send_header("Location", self.path if how == "redirect" else "file:///etc/passwd")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if how == "huge":
                size = 40 * 1024 * 1024
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"A" * 65536
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            if how == "trickle":
                for _ in range(2400):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.05)
            elif how == "endless":
                chunk = b"SEITE=1\r\n" * 6554
                for _ in range(2 * 1024 * 1024 * 1024 // len(chunk)):
                    self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    def from_root(self, default=None):
        rel = self.path.split("?", 1)[0].lstrip("/")
        name = os.path.abspath(os.path.join(ROOT, rel))
        if not name.startswith(os.path.abspath(ROOT) + os.sep):
            self.reply(403, b"no\n")
            return
        if os.path.isfile(name + ".delay"):
            with open(name + ".delay") as f:
                time.sleep(float(f.read().strip()))
        if os.path.isfile(name + ".slow") and os.path.isfile(name):
            with open(name + ".slow") as f:
                seconds = float(f.read().strip())
            with open(name, "rb") as f:
                self.send_slowly(f.read(), seconds)
        elif os.path.isfile(name + ".redirect"):
            with open(name + ".redirect") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif os.path.isfile(name + ".behave"):
            with open(name + ".behave") as f:
                how = f.read().strip()
            if how == "hold":
                for _ in range(6000):
                    if os.path.exists(name + ".release"):
                        break
                    time.sleep(0.02)
                if os.path.isfile(name):
                    with open(name, "rb") as f:
                        self.reply(200, f.read(), content_type_of(name))
                else:
                    self.reply(404, b"not here\n")
            else:
                self.behave(how)
        elif os.path.isfile(name + ".status"):
            with open(name + ".status") as f:
                self.reply(int(f.read().strip()), b"error page\n", "text/html")
        elif os.path.isfile(name):
            with open(name, "rb") as f:
                self.reply(200, f.read(), content_type_of(name))
        elif default is not None:
            self.reply(200, default)
        else:
            self.reply(404, b"not here\n")

    def send_slowly(self, body, seconds):
        self.send_response(200)
        self.send_header("Content-Type", content_type_of(self.path.split("?", 1)[0]))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        parts = 20
        step = max(1, (len(body) + parts - 1) // parts)
        try:
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(seconds / parts)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def reply(self, status, body, content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def flow(self, eol, seconds):
        """The reply written by hand, so its line ends are ours."""
        end = b"\r\n" if eol == "crlf" else b"\n"
        head = [b"HTTP/1.0 200 OK", b"Content-Type: application/octet-stream",
                b"Content-Length: %d" % len(BYTES)]
        self.wfile.write(end.join(head) + end + end)
        self.wfile.flush()
        self.close_connection = True
        parts = 20
        try:
            for i in range(parts):
                time.sleep(seconds / parts)
                self.wfile.write(BYTES[i * len(BYTES) // parts:(i + 1) * len(BYTES) // parts])
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def burst_then_trickle(self):
        self.send_response(200)
        self.send_header("Content-Length", str(4096 + 120))
        self.end_headers()
        self.close_connection = True
        try:
            self.wfile.write(b"b" * 4096)
            self.wfile.flush()
            for _ in range(120):
                time.sleep(0.5)
                self.wfile.write(b"t")
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def slow_read(self, seconds):
        """Takes the body at a steady rate (by the clock, so a late wake-up catches up), so the
        client's upload goes on for about that long (less what the sockets' buffers hold)."""
        length = int(self.headers.get("Content-Length", "0"))
        start, got = time.monotonic(), 0
        while got < length:
            due = min(length, int(length * (time.monotonic() - start) / seconds) + 4096)
            if due > got:
                data = self.rfile.read(due - got)
                if not data:
                    break
                got += len(data)
            time.sleep(0.01)
        self.reply(200, str(got).encode())

    def do_GET(self):
        if ROOT:
            self.record()
            self.from_root()
        elif self.path == "/stall":
            time.sleep(10)
            self.reply(200, LINES)
        elif self.path == "/slow-headers":
            self.behave("slow-headers")
        elif self.path.startswith("/flow/"):
            _, _, eol, seconds = self.path.split("/")
            self.flow(eol, float(seconds))
        elif self.path == "/burst-then-trickle":
            self.burst_then_trickle()
        elif self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/echo/"):
            text = self.path[6:].rsplit("/", 1)[0]
            self.reply(200, urllib.parse.unquote_to_bytes(text))
        elif self.path == "/lines":
            self.reply(200, LINES)
        elif self.path == "/bytes":
            self.reply(200, BYTES, "application/octet-stream")
        elif self.path.startswith("/status/"):
            self.reply(int(self.path[8:]), b"error page\n", "text/html")
        else:
            self.reply(404, b"not here\n")

    def do_POST(self):
        if not ROOT and self.path.startswith("/slow-read/"):
            self.slow_read(float(self.path[len("/slow-read/"):]))
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(min(length, 64 * 1024 * 1024))
        if ROOT:
            self.record(body)
            self.from_root(b"OK")
            return
        if self.path.startswith("/status/"):
            self.reply(int(self.path[8:]), b"error page\n", "text/html")
            return
        head = self.requestline + "\r\n"
        head += "".join(f"{k}: {v}\r\n" for k, v in self.headers.items())
        self.reply(200, head.encode("latin-1") + b"\r\n" + body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


if __name__ == "__main__":
    announce_and_serve(Server(("127.0.0.1", 0), Handler))
