#!/usr/bin/env python3
"""Abuse cases against zeto-timed on loopback, each with legitimate clients
measured meanwhile (one request per connection, as the program asks). Prints
figures; never fails on them.

    python3 scripts/bench_timed_abuse.py path/to/zeto-timed [case ...]

Cases: baseline slowloris trickle range chunked silent-networks sigterm
(default: all). All traffic stays on 127.0.0.0/8; attackers use their own
loopback addresses (127.1.x.y, 127.2.x.y), the legitimate clients 127.0.0.2,
so the per-address and per-network caps meet only the attackers. Every loop
is bounded in time.

silent-networks runs twice, without and with --max-per-network: an attacker
who holds four /24 networks (127.2.0.0/24 to 127.2.3.0/24) and uses 127
addresses in each, 508 in all, opens 32 connections from every address (the
per-address cap, so that it never refuses one) and sends nothing. That is
what a botnet's few hosting networks or a small provider's customer blocks
look like: many addresses, few networks. The first-byte time-out alone cuts
each connection after a second, but the attack refills every slot and the
listen queue at once: it opens up to 5,000 connections a second and opens
anew any whose handshake waits half a second at the full queue. The
legitimate clients' 127.0.0.0/24 is none of the attacker's networks.
"""
import fcntl
import multiprocessing
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import time

TOKEN = "BENCH-TOKEN"
REQUEST = f"GET /time/?{TOKEN} HTTP/1.1\r\nHost: zeit.example\r\n\r\n".encode()
ATTACK_SECONDS = 12
MEASURE_AFTER = 3  # seconds of attack before the legitimate clients start
LEGIT_RATE = 50  # requests per second
LEGIT_TIMEOUT = 5.0
FILE_LIMIT = 1024  # the usual soft limit the service runs under
NETWORK_CAP = 64  # --max-per-network in the capped silent-networks run


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_service(binary, port, stderr, extra=()):
    def limit_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (FILE_LIMIT, FILE_LIMIT))

    # Bench machines have no synchronised clock: without the flag every answer is a 503.
    proc = subprocess.Popen([binary, "--port", str(port), "--token", TOKEN, "--ignore-clock-state", *extra],
                            stderr=stderr, preexec_fn=limit_files)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    raise SystemExit("zeto-timed did not start")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_request(port):
    start = time.monotonic()
    try:
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.settimeout(LEGIT_TIMEOUT)
        s.connect(("127.0.0.1", port))
        s.sendall(REQUEST)
        data = b""
        while b"#ZETO-ZEIT#" not in data or len(data.split(b"\r\n\r\n", 1)[-1]) < 27:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        ok = data.startswith(b"HTTP/1.1 200") and b"#ZETO-ZEIT#" in data
    except OSError:
        ok = False
    return ok, (time.monotonic() - start) * 1000


def legit_clients(port, seconds, out):
    """Requests at LEGIT_RATE, each started on time in a thread of its own
    however long the earlier ones wait, as independent clients would; puts
    (ok, ms) pairs on out. (Threads that each waited for their last request
    would skip the requests due during a stall and send them in a burst
    afterwards: the stall would hide behind many quick answers.)"""
    import threading
    results = []
    lock = threading.Lock()

    def request():
        r = one_request(port)
        with lock:
            results.append(r)

    threads = []
    start = time.monotonic()
    for k in range(int(seconds * LEGIT_RATE)):
        time.sleep(max(0.0, start + k / LEGIT_RATE - time.monotonic()))
        threads.append(threading.Thread(target=request))
        threads[-1].start()
    for t in threads:
        t.join()
    out.put(results)


class Attack:
    """Keeps `count` connections from `sources` open, each sending `opening`
    once and then `step` every `interval` seconds (or as fast as the socket
    takes it when interval is 0); reopens those the service closes. With
    `give_up`, a connection whose handshake has not completed after that many
    seconds (its SYN dropped at a full listen queue) is opened anew at once
    instead of waiting for the kernel's retries, which back off to seconds."""

    def __init__(self, port, sources, count, opening, step, interval, read=True, rate=1000, give_up=None):
        self.port, self.sources, self.count = port, sources, count
        self.opening, self.step, self.interval, self.read = opening, step, interval, read
        self.rate = rate  # new connections a second at most
        self.give_up = give_up
        self.next_sweep = 0.0
        self.sel = selectors.DefaultSelector()
        self.conns = {}
        self.opened = 0
        self.closed_by_service = 0
        self.free = list(range(count))
        self.budget, self.last = 100.0, time.monotonic()

    def open_one(self, i):
        s = socket.socket()
        s.setblocking(False)
        try:
            s.bind((self.sources[i % len(self.sources)], 0))
            s.connect_ex(("127.0.0.1", self.port))
        except OSError:
            s.close()
            self.free.append(i)
            return
        self.conns[s] = [i, False, time.monotonic()]  # index, opening sent, next send
        self.sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
        self.opened += 1

    def drop(self, s):
        self.sel.unregister(s)
        del self.conns[s]
        s.close()

    def send(self, s, data):
        try:
            s.send(data)
            return True
        except (BlockingIOError, InterruptedError):
            return True
        except OSError:
            return False

    def run(self, seconds):
        end = time.monotonic() + seconds
        free = self.free
        while time.monotonic() < end:
            now = time.monotonic()
            self.budget = min(self.rate / 10, self.budget + (now - self.last) * self.rate)
            self.last = now
            while free and self.budget >= 1:
                self.open_one(free.pop())
                self.budget -= 1
            for key, events in self.sel.select(0.1):
                s = key.fileobj
                if s not in self.conns:
                    continue
                state = self.conns[s]
                alive = True
                if events & selectors.EVENT_READ:
                    try:
                        data = s.recv(65536)
                        if not data:
                            alive = False
                    except (BlockingIOError, InterruptedError):
                        pass
                    except OSError:
                        alive = False
                if alive and events & selectors.EVENT_WRITE and not state[1]:
                    alive = self.send(s, self.opening)
                    state[1] = True
                    self.sel.modify(s, selectors.EVENT_READ if self.read else selectors.EVENT_WRITE)
                if alive and state[1] and self.interval == 0 and events & selectors.EVENT_WRITE:
                    alive = self.send(s, self.step)
                if not alive:
                    free.append(self.lost(s))
            if self.give_up and time.monotonic() >= self.next_sweep:  # a look at every socket costs: 10 a second
                self.next_sweep = time.monotonic() + 0.1
                stale = self.next_sweep - 0.1 - self.give_up
                for s, state in list(self.conns.items()):
                    if not state[1] and state[2] < stale:
                        free.append(state[0])
                        self.drop(s)
            if self.interval:
                now = time.monotonic()
                for s, state in list(self.conns.items()):
                    if state[1] and now >= state[2]:
                        state[2] = now + self.interval
                        if not self.send(s, self.step):
                            free.append(self.lost(s))

    def lost(self, s):
        """Counts a connection the service ended and drops it; gives back its source address."""
        self.closed_by_service += 1
        source = self.conns[s][0]
        self.drop(s)
        return source

    def close(self):
        for s in list(self.conns):
            self.drop(s)


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def run_case(binary, name, attack_args, note, service_args=()):
    port = free_port()
    log = open(f"/tmp/bench-abuse-{os.getpid()}-{name.replace(' ', '-')}.log", "w")
    proc = start_service(binary, port, log, service_args)
    time.sleep(0.3)
    idle = rss_kib(proc.pid)
    # A fresh interpreter, not a fork: a forked child would hold copies of the
    # attack's sockets, and a socket the attack closes would stay open in it.
    context = multiprocessing.get_context("spawn")
    queue = context.Queue()
    legit = context.Process(target=legit_clients, args=(port, ATTACK_SECONDS - MEASURE_AFTER - 1, queue))
    attack = Attack(port, **attack_args) if attack_args else None
    peak = idle
    start = time.monotonic()
    started_legit = False
    while time.monotonic() - start < ATTACK_SECONDS:
        if not started_legit and time.monotonic() - start >= MEASURE_AFTER:
            legit.start()
            started_legit = True
        if attack:
            attack.run(0.5)
        else:
            time.sleep(0.5)
        peak = max(peak, rss_kib(proc.pid))
    results = queue.get(timeout=30)
    legit.join()
    if attack:
        attack.close()
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)
    log.close()
    ok = [ms for good, ms in results if good]
    rate = 100.0 * len(ok) / len(results) if results else 0.0
    extra = f"attack conns opened {attack.opened}, closed by service {attack.closed_by_service}" if attack else ""
    print(f"{name:<22} {len(results):>6} {rate:>8.1f} % {percentile(ok, 50):>9.1f} {percentile(ok, 95):>9.1f} "
          f"{percentile(ok, 99):>9.1f} {idle / 1024:>8.1f} {peak / 1024:>8.1f}   {note}; {extra}", flush=True)
    os.unlink(log.name)


def sigterm_case(binary):
    """SIGTERM while nobody reads the log: how long until the process is gone."""
    port = free_port()
    read_end, write_end = os.pipe()
    fcntl.fcntl(read_end, 1031, 4096)  # F_SETPIPE_SZ: a small pipe fills at once
    proc = start_service(binary, port, write_end)
    os.close(write_end)
    for _ in range(500):  # fills the log pipe: the log stalls, the service must not
        one_request(port)
    answered = sum(one_request(port)[0] for _ in range(50))
    start = time.monotonic()
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
        took = f"{(time.monotonic() - start) * 1000:.0f} ms, exit code {proc.returncode}"
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        took = "did not end within 10 s"
    os.close(read_end)
    print(f"{'sigterm':<22} log stalled (4 KiB pipe, never read): {answered}/50 requests answered after the stall; "
          f"SIGTERM to exit: {took}", flush=True)


def main():
    binary = sys.argv[1]
    cases = sys.argv[2:] or ["baseline", "slowloris", "trickle", "range", "chunked", "silent-networks", "sigterm"]
    # The attacks' sockets are this process's open files: as many as the hard limit allows.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    files = 20000 if hard == resource.RLIM_INFINITY else min(20000, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (files, hard))
    networks = [f"127.2.{n}.{host}" for n in range(4) for host in range(1, 128)]
    # 32 from each address if the file limit allows, else as many as it does (said in the note).
    silent = min(len(networks) * 32, files - 1000)
    ranges = "Range: bytes=" + ",".join(f"{i}-{i}" for i in range(1000)) + "\r\n"
    one = ["127.1.0.1"]
    many = [f"127.1.{i // 250}.{i % 250 + 1}" for i in range(250)]
    table = {
        "baseline": (None, "no attack"),
        "slowloris": (dict(sources=one, count=1100, opening=b"\r\n", step=b"\r\n", interval=3),
                      "1,100 conns from one address, a blank line every 3 s, file limit 1,024"),
        "trickle": (dict(sources=many, count=2000, opening=b"G", step=b"E", interval=1),
                    "2,000 conns from 250 addresses, one request byte a second"),
        "range": (dict(sources=many[:10], count=300, opening=(f"GET /time/?{TOKEN} HTTP/1.1\r\nHost: a\r\n{ranges}\r\n"
                                                               ).encode() * 20,
                       step=b"", interval=0, read=False),
                  "300 conns that never read, 20 requests with 1,000 ranges each"),
        "chunked": (dict(sources=many[:10], count=300,
                         opening=f"GET /time/?{TOKEN} HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n1;".encode(),
                         step=b"x" * 65536, interval=0, read=False),
                    "300 conns sending one endless chunk extension"),
        "silent-networks": (dict(sources=networks, count=silent, opening=b"", step=b"", interval=0, rate=5000,
                                 give_up=0.5),
                            f"{silent:,} silent conns from 508 addresses in 4 /24s, up to 5,000 new a second"),
    }
    print(f"attack {ATTACK_SECONDS} s; legitimate clients from 127.0.0.2 at {LEGIT_RATE}/s, each on time, "
          f"new connection each, {LEGIT_TIMEOUT:.0f} s time-out, measured from second {MEASURE_AFTER}; "
          f"service file limit {FILE_LIMIT}")
    print(f"{'case':<22} {'legit':>6} {'answered':>10} {'p50 ms':>9} {'p95 ms':>9} {'p99 ms':>9} {'idle MB':>8} "
          f"{'peak MB':>8}")
    for case in cases:
        if case == "sigterm":
            sigterm_case(binary)
        elif case == "silent-networks":
            args, note = table[case]
            run_case(binary, case, args, note + ", no network cap")
            run_case(binary, f"{case} cap {NETWORK_CAP}", args, note + f", --max-per-network {NETWORK_CAP}",
                     ["--max-per-network", str(NETWORK_CAP)])
        else:
            args, note = table[case]
            run_case(binary, case, args, note)


if __name__ == "__main__":
    main()
