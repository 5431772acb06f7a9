#!/usr/bin/env python3
"""HTTP fixture server for the end-to-end tests: answers every request in one
chosen way, good or broken, so the program's handling of odd replies can be
checked against a real socket.

  fixture_server.py --mode valid --port 0 --log requests.log --offset-seconds -3600
  fixture_server.py --mode proxy --proxy-user http --proxy-password //a@b:c

Mode proxy is an HTTP proxy that demands a Basic login, for logins that
tinyproxy's configuration cannot hold (it takes letters, digits, "-._" only);
it also tunnels CONNECT to any port. With --tls-cert and --tls-key every mode
answers over TLS.

The first line on stdout is "PORT <n>" (the port actually bound). Every request
is appended to the --log file as "METHOD TARGET" as soon as it has been read,
before any answer, so tests can count requests even in the silent modes.
Ends cleanly on SIGTERM or SIGINT, dropping any connections still open.
"""

import argparse
import base64
import datetime
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading

MARKER = "#ZETO-ZEIT#"
MAX_HEADER_BYTES = 64 * 1024
HUGE_BODY_BYTES = 1024 * 1024
TRICKLE_INTERVAL = 0.1

FREENET_PAGE = """<!DOCTYPE html>
<html lang="de">
<head><meta charset="utf-8"><title>Freenet - Seite nicht erreichbar</title></head>
<body>
<h1>Freenet Internet</h1>
<p>Die angeforderte Seite konnte leider nicht gefunden werden.</p>
<p>Vielleicht hilft Ihnen die Freenet Suche weiter:</p>
<form action="/suche"><input name="q"><button>Suchen</button></form>
</body>
</html>
"""

MODES = ("valid", "err", "nomarker", "freenet", "empty", "badfields", "huge",
         "close", "slow", "endless", "redirect", "flood", "beforebuild", "signedyear", "latebody", "proxy",
         "unsynced")
# Pieces of the body in mode flood: one byte each, as fast as the client reads,
# for longer than the client's watchdog, but short of its 64 KiB cap.
FLOOD_PIECE_INTERVAL = 0.002
# Mode latebody: the headers at once, the valid time (taken when the request came)
# this much later, past the client's 4-second limit on a reply's way.
LATE_BODY_DELAY = 6.0
# Mode unsynced: a time service whose own clock is unsynchronised answers 503,
# no marker, and when to ask again.
UNSYNCED_RETRY_AFTER = 5


def time_fields(offset_seconds):
    """YYMMDDhhmmss of the shifted current UTC time; YY is the year in the century."""
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return "%02d%s" % (t.year % 100, t.strftime("%m%d%H%M%S"))


class Fixture(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def __init__(self, address, mode, log_path, offset_seconds, proxy_login=None, tls=None):
        super().__init__(address, Handler)
        self.mode = mode
        self.proxy_login = proxy_login
        self.tls = tls
        self.offset_seconds = offset_seconds
        self.stopping = threading.Event()
        self.log_lock = threading.Lock()
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.open_sockets = set()
        self.sockets_lock = threading.Lock()

    def log_request(self, method, target):
        if self.log_file is None:
            return
        with self.log_lock:
            self.log_file.write("%s %s\n" % (method, target))
            self.log_file.flush()

    def drop_connections(self):
        # Wakes threads blocked in recv/send so they end with the server.
        with self.sockets_lock:
            for s in list(self.open_sockets):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class Handler(socketserver.BaseRequestHandler):
    def setup(self):
        self.request.settimeout(30)
        self.raw = self.request
        with self.server.sockets_lock:
            self.server.open_sockets.add(self.raw)
        self.tls_refused = False
        if self.server.tls is not None:
            try:
                self.request = self.server.tls.wrap_socket(self.raw, server_side=True)
            except (ssl.SSLError, OSError):
                self.tls_refused = True  # the client did not accept the certificate

    def finish(self):
        with self.server.sockets_lock:
            self.server.open_sockets.discard(self.raw)

    def read_request(self):
        """Returns (method, target) once the header is in, or None."""
        data = b""
        while b"\r\n\r\n" not in data and b"\n\n" not in data:
            if len(data) > MAX_HEADER_BYTES:
                return None
            try:
                chunk = self.request.recv(4096)
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        head, _, body = data.replace(b"\r\n", b"\n").partition(b"\n\n")
        lines = head.decode("latin-1").split("\n")
        parts = lines[0].split()
        if len(parts) < 2:
            return None
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
        # Read a body if one was announced, so closing does not reset the connection.
        length = self.headers.get("content-length", "")
        if length.isdigit():
            left = int(length) - len(body)
            while left > 0:
                chunk = self.request.recv(min(left, 65536))
                if not chunk:
                    break
                left -= len(chunk)
        return parts[0], parts[1]

    def send(self, data):
        try:
            self.request.sendall(data)
            return True
        except OSError:
            return False

    def stream(self, piece, interval):
        """A body without Content-Length, which would only end with the connection:
        `piece` every `interval` seconds until the client leaves or the server stops."""
        if not self.send(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"):
            return
        while not self.server.stopping.wait(interval):
            if not self.send(piece):
                return

    def reply(self, body, content_type="text/plain", head_only=False):
        header = ("HTTP/1.1 200 OK\r\n"
                  "Content-Type: %s\r\n"
                  "Content-Length: %d\r\n"
                  "Connection: close\r\n\r\n" % (content_type, len(body))).encode("ascii")
        self.send(header if head_only else header + body)

    def tunnel(self, target):
        """CONNECT: bytes both ways between the client and `target` until either side ends."""
        host, _, port = target.rpartition(":")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=30)
        except (OSError, ValueError):
            self.send(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            if not self.send(b"HTTP/1.1 200 Connection established\r\n\r\n"):
                return
            ends = [self.request, upstream]
            while not self.server.stopping.is_set():
                readable, _, _ = select.select(ends, [], [], 0.2)
                for end in readable:
                    try:
                        data = end.recv(65536)
                        if data:
                            (upstream if end is self.request else self.request).sendall(data)
                    except OSError:
                        data = b""
                    if not data:
                        return

    def forward(self, method, target):
        """As a proxy: the login checked, then the request passed on and the reply passed back."""
        user, password = self.server.proxy_login
        expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode("utf-8")).decode("ascii")
        if self.headers.get("proxy-authorization") != expected:
            self.send(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                      b"Proxy-Authenticate: Basic realm=\"fixture\"\r\n"
                      b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            return
        self.server.log_request("FORWARD", target)
        if method == "CONNECT":
            self.tunnel(target)
            return
        address, _, path = target.removeprefix("http://").partition("/")
        host, _, port = address.partition(":")
        try:
            with socket.create_connection((host, int(port or 80)), timeout=30) as upstream:
                upstream.sendall(("GET /%s HTTP/1.0\r\nHost: %s\r\nConnection: close\r\n\r\n"
                                  % (path, address)).encode("latin-1"))
                while True:
                    data = upstream.recv(65536)
                    if not data or not self.send(data):
                        return
        except OSError:
            self.send(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    def handle(self):
        if self.tls_refused:
            return
        request = self.read_request()
        if request is None:
            return
        method, target = request
        server = self.server
        server.log_request(method, target)
        mode = server.mode
        head_only = method == "HEAD"

        if mode == "valid":
            self.reply((MARKER + time_fields(server.offset_seconds)).encode(), head_only=head_only)
        elif mode == "err":
            self.reply((MARKER + "ERR").encode(), head_only=head_only)
        elif mode == "nomarker":
            self.reply(b"Hallo Welt", head_only=head_only)
        elif mode == "freenet":
            self.reply(FREENET_PAGE.encode("utf-8"), "text/html; charset=utf-8", head_only)
        elif mode == "empty":
            self.reply(b"", head_only=head_only)
        elif mode == "badfields":
            self.reply((MARKER + "261399250000").encode(), head_only=head_only)
        elif mode == "huge":
            start = (MARKER + time_fields(server.offset_seconds)).encode()
            self.reply(start + b"X" * (HUGE_BODY_BYTES - len(start)), head_only=head_only)
        elif mode == "beforebuild":
            # A valid date, but one before any version of the program was built.
            self.reply((MARKER + "200101120000").encode(), head_only=head_only)
        elif mode == "signedyear":
            self.reply((MARKER + "+61213143059").encode(), head_only=head_only)
        elif mode == "latebody":
            body = (MARKER + time_fields(server.offset_seconds)).encode()
            self.reply(body, head_only=True)
            if not head_only and not server.stopping.wait(LATE_BODY_DELAY):
                self.send(body)
        elif mode == "redirect":
            # To itself, again and again, for a client that follows.
            self.send(("HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n"
                       "Connection: close\r\n\r\n" % target).encode("latin-1"))
        elif mode == "flood":
            # One byte per TCP segment, each a separate read and separate progress
            # states for the client.
            self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.stream(b".", FLOOD_PIECE_INTERVAL)
        elif mode == "proxy":
            self.forward(method, target)
        elif mode == "unsynced":
            body = b"Uhrzeit unbekannt"
            header = ("HTTP/1.1 503 Service Unavailable\r\nRetry-After: %d\r\nContent-Type: text/plain\r\n"
                      "Content-Length: %d\r\nConnection: close\r\n\r\n"
                      % (UNSYNCED_RETRY_AFTER, len(body))).encode("ascii")
            self.send(header if head_only else header + body)
        elif mode == "close":
            pass  # finish() and the server close the socket without a word
        elif mode == "slow":
            server.stopping.wait()
        elif mode == "endless":
            self.stream(b"................", TRICKLE_INTERVAL)


def main():
    parser = argparse.ArgumentParser(description="HTTP fixture server for end-to-end tests")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--mode", choices=MODES, default="valid")
    parser.add_argument("--log", help="append one line per request: METHOD TARGET")
    parser.add_argument("--offset-seconds", type=float, default=0.0,
                        help="shift of the served time (modes valid, huge and latebody)")
    parser.add_argument("--proxy-user", default="", help="mode proxy: the login it demands")
    parser.add_argument("--proxy-password", default="")
    parser.add_argument("--tls-cert", help="answer over TLS with this certificate (PEM) ...")
    parser.add_argument("--tls-key", help="... and its key")
    args = parser.parse_args()

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    server = Fixture((args.host, args.port), args.mode, args.log, args.offset_seconds,
                     (args.proxy_user, args.proxy_password), tls)
    print("PORT %d" % server.server_address[1], flush=True)

    stop = threading.Event()

    def on_signal(_signum, _frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)

    serving = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                               daemon=True)
    serving.start()
    while not stop.wait(0.2):
        pass
    server.stopping.set()
    server.shutdown()
    server.drop_connections()
    server.server_close()
    if server.log_file:
        server.log_file.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
