#!/usr/bin/env python3
"""CPU time zeto-timed spends on TLS connections that never finish their handshake.

Starts the given zeto-timed binary with a throw-away certificate on
127.0.0.1, opens N connections to it that either send nothing ("silent") or
send a ClientHello and then stay quiet ("hello"), keeps that many open for a
few seconds (reopening any the server closes) and reads the server's CPU time
from /proc over that span. Reports figures; judges nothing.

    python3 scripts/bench_timed_handshake.py --binary build-timed/native/server/zeto-timed
    python3 scripts/bench_timed_handshake.py --binary ... --connections 300 700 --seconds 5 --mode hello
"""

import argparse
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"


def make_cert(directory):
    key = os.path.join(directory, "key.pem")
    cert = os.path.join(directory, "cert.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def client_hello():
    """The bytes of one ClientHello, produced without any socket."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        obj.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def still_open(sock):
    try:
        return sock.recv(65536, socket.MSG_DONTWAIT | socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


class Holder:
    """Keeps `count` stalled connections open, reopening those the server closes."""

    def __init__(self, port, count, hello):
        self.port, self.count, self.hello = port, count, hello
        self.socks = []
        self.reopened = 0

    def open_one(self):
        s = socket.create_connection((HOST, self.port), timeout=2)
        if self.hello:
            s.sendall(self.hello)
        return s

    def fill(self):
        alive = []
        for s in self.socks:
            if still_open(s):
                alive.append(s)
            else:
                s.close()
                self.reopened += 1
        while len(alive) < self.count:
            alive.append(self.open_one())
        self.socks = alive

    def close(self):
        for s in self.socks:
            s.close()
        self.socks = []


def measure(binary, cert, key, count, seconds, hello, threads):
    proc = subprocess.Popen(
        # --ignore-clock-state: bench machines have no synchronised clock.
        [binary, "--listen", HOST, "--port", "0", "--ignore-clock-state", "--tls-cert", cert, "--tls-key", key,
         "--threads", str(threads), "--max-connections", str(count + 100), "--max-per-address", str(count + 100),
         "--deadline", "3600"],
        stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    try:
        line = proc.stderr.readline()
        found = re.search(r":(\d+) \(", line)
        if not found:
            raise RuntimeError("no port in: " + line)
        port = int(found.group(1))
        # The log must be read, or the server's log writer fills the pipe.
        drain = subprocess.Popen(["cat"], stdin=proc.stderr, stdout=subprocess.DEVNULL)
        holder = Holder(port, count, hello)
        holder.fill()
        time.sleep(0.5)
        start_cpu, start = cpu_seconds(proc.pid), time.monotonic()
        while time.monotonic() - start < seconds:
            time.sleep(0.1)
            holder.fill()
        used, span = cpu_seconds(proc.pid) - start_cpu, time.monotonic() - start
        holder.close()
        return used / span * 100.0, holder.reopened
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True, help="zeto-timed to measure (several: compared side by side)",
                        nargs="+")
    parser.add_argument("--connections", type=int, nargs="+", default=[0, 300, 700])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--mode", choices=["hello", "silent", "both"], default="both")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()

    modes = ["hello", "silent"] if args.mode == "both" else [args.mode]
    with tempfile.TemporaryDirectory() as directory:
        cert, key = make_cert(directory)
        hello_bytes = client_hello()
        print(f"{'binary':<40} {'mode':<7} {'conns':>6} {'CPU % of a core':>16} {'reopened':>9}")
        for binary in args.binary:
            for mode in modes:
                for count in args.connections:
                    percent, reopened = measure(binary, cert, key, count, args.seconds,
                                                hello_bytes if mode == "hello" else None, args.threads)
                    print(f"{binary[-40:]:<40} {mode:<7} {count:>6} {percent:>16.1f} {reopened:>9}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
