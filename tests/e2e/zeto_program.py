"""Running ZETO.exe (or its test build) in the Wine session of the end-to-end tests.

A `ZetoProgram` installs the program into a folder of its own (with a blank in
its path, as under "C:\\Program Files"), so each test has its own
Application.log and help folder, presets the settings, starts it, drives the
main window through the UI driver and ends it.

The test build ZETO-test.exe reads four environment variables:
  ZETO_CLOCK_OFFSET   seconds by which its simulated clock starts off
  ZETO_CLOCK_TRACE    a file that receives, per setting of the clock, the offset it
                      left from the host clock in milliseconds
  ZETO_STATUS_TRACE   a file (Windows path) that receives every status text
  ZETO_SHELL_TRACE    a file that receives every target handed to the shell
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import wine_env as we

SETTINGS_KEY = r"HKCU\Software\MERVAN Software\ZETO"
RUN_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
SERVICE_KEY = r"HKLM\System\CurrentControlSet\Services\ZETO"
SERVICE_SETTINGS_KEY = r"HKLM\Software\MERVAN Software\ZETO\Dienst"
MAIN = ("ZETO", "--class", "ZetoMainWindow")
OPTIONS = ("ZETO - Optionen", "--class", "ZetoOptionsWindow")
INFO = ("Info über ZETO", "--class", "ZetoInfoDialog")
STATUS = "#101"
DISPLAY = "#100"
LOGIN_NAME_BOX = "#2018"
PASSWORD_BOX = "#2020"
REPLY_MARKER = "#ZETO-ZEIT#"
QUERY_TOKEN = "ZETO-3.7-HT"

# Status lines with which a synchronisation ends.
FINAL_STATUS_PREFIXES = ("Letzter Abgleich am ", "Ungültige Daten erhalten ", "Keine Daten erhalten",
                         "Software muss erneuert werden!", "Uhr nicht gestellt", "Keine Verbindung ...",
                         "Zertifikat des Servers nicht anerkannt!", "Antwort kam zu spät",
                         "ZETO-Dienst nicht erreichbar", "ZETO-Dienst darf die Uhr nicht stellen",
                         "Zeitdienst kennt die Uhrzeit gerade nicht")
LAST_SYNC = re.compile(r"Letzter Abgleich am \d{1,2}\.\d{1,2}\.\d{4} um \d{2}:\d{2}:\d{2}")
# Log lines: one per request, and the outcome when the clock needed no correction.
ACCESS = re.compile(r"Zugriff via (LAN|\d+\.\d+\.\d+\.\d+)\.")
CLOCK_WAS_RIGHT = "Datum- und Zeiteinstellung waren korrekt."


def native_build() -> Path:
    return Path(os.environ.get("ZETO_NATIVE_BUILD", we.REPO / "build" / "native"))


class ZetoProgram:
    def __init__(self, env: we.WineEnv, folder: Path, test_build: bool = True):
        self.env = env
        self.folder = folder
        self.exe = folder / ("ZETO-test.exe" if test_build else "ZETO.exe")
        self.status_trace = folder / "status-trace.txt"
        self.shell_trace = folder / "shell-trace.txt"
        self.clock_trace = folder / "clock-trace.txt"
        self.proc: subprocess.Popen | None = None
        build = we.find_win_build() / "src"
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy2(build / self.exe.name, self.exe)
        if (build / "hilfe").is_dir():
            shutil.copytree(build / "hilfe", folder / "hilfe", dirs_exist_ok=True)

    # ------------------------------------------------------------ settings

    def reset_settings(self) -> None:
        """No stored settings and no autostart entry: a first run."""
        self.env.reg_delete_key(SETTINGS_KEY)
        self.env.reg_delete_value(RUN_KEY, "ZETO")

    def preset(self, **values: str) -> None:
        if values:
            self.env.reg_import({SETTINGS_KEY.replace("HKCU", "HKEY_CURRENT_USER"): dict(values)})

    def setting(self, name: str) -> str | None:
        return self.env.reg_query(SETTINGS_KEY, name)

    # ------------------------------------------------------------ life

    def start(self, *args: str, clock_offset: int = 0, wait_window: bool = True,
              clock_right: bool = False) -> subprocess.Popen:
        """`clock_right`: the program holds the right to set the clock (an elevated
        administrator's program); without it, a standard user's."""
        extra = {"ZETO_CLOCK_OFFSET": str(clock_offset), "ZETO_STATUS_TRACE": we.win_path(self.status_trace),
                 "ZETO_CLOCK_RIGHT": "1" if clock_right else "0",
                 "ZETO_SHELL_TRACE": we.win_path(self.shell_trace),
                 "ZETO_CLOCK_TRACE": we.win_path(self.clock_trace)}
        self.proc = self.env.start_program(self.exe, list(args), env_extra=extra, cwd=self.folder)
        if wait_window:
            # The window exists a moment before it is shown; only /AUTOSTART leaves it hidden.
            shown = [] if any("/AUTOSTART" in arg.upper() for arg in args) else ["--visible"]
            self.env.drive("wait-window", *MAIN, *shown, "--timeout", "30")
        return self.proc

    def running(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def wait_end(self, timeout: float = 30) -> int | None:
        assert self.proc is not None
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def end(self) -> None:
        """Ends the program by its own "&Ende", or else by its process id. An open
        information dialog is closed first: it would keep the program running."""
        if self.running() and self.env.driver("wait-window", *INFO, "--timeout", "0")[0] == 0:
            self.env.driver("click", *INFO, "&Fenster schliessen")
        if self.running() and self.env.driver("wait-window", *MAIN, "--timeout", "1")[0] == 0:
            self.env.driver("click", *MAIN, "&Ende")
            self.wait_end(15)
        if self.proc is not None:
            self.env.stop_program(self.proc, grace=0)

    # ------------------------------------------------------------ main window

    def click(self, caption: str, *extra: str) -> None:
        self.env.drive("click", *MAIN, caption, *extra)

    def status(self) -> str:
        return self.env.drive("text", *MAIN, STATUS)

    def wait_status(self, text: str, timeout: float = 30) -> str:
        return self.env.drive("wait-text", *MAIN, STATUS, text, "--timeout", str(timeout))

    def synchronise(self, timeout: float = 40) -> str:
        """Presses "&Abgleich" and waits until the synchronisation has an outcome."""
        self.click("&Abgleich")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            status = self.status()
            if status.startswith(FINAL_STATUS_PREFIXES) and self.env.drive("enabled", *MAIN, "&Abgleich") == "1":
                return status
            time.sleep(0.2)
        raise AssertionError(f"no outcome within {timeout} s; status line: {self.status()!r}")

    def visible(self) -> bool:
        return self.env.drive("visible", *MAIN) == "1"

    # ------------------------------------------------------------ options dialog

    def enter_password(self, password: str) -> None:
        """Types the password into the options dialog and moves the focus on, as a user would;
        the dialog stays open."""
        self.click("O&ptionen")
        self.env.drive("wait-window", *OPTIONS, "--visible", "--timeout", "15")
        self.env.drive("focus", *OPTIONS, PASSWORD_BOX)
        self.env.drive("set-text", *OPTIONS, PASSWORD_BOX, password)
        self.env.drive("focus", *OPTIONS, LOGIN_NAME_BOX)  # the password box loses the focus

    def close_options(self) -> None:
        self.env.drive("click", *OPTIONS, "OK")
        self.env.drive("wait-gone", *OPTIONS, "--visible", "--timeout", "15")

    # ------------------------------------------------------------ records

    def log_lines(self) -> list[str]:
        return read_crlf_lines(self.folder / "Application.log", complete=True)

    def status_texts(self) -> list[str]:
        return read_crlf_lines(self.status_trace)

    def clock_offsets(self) -> list[int]:
        """Milliseconds by which the simulated clock was off the host clock after each setting."""
        if not self.clock_trace.exists():
            return []
        return [int(line) for line in self.clock_trace.read_text("ascii").split()]

    def shell_targets(self) -> list[str]:
        return read_crlf_lines(self.shell_trace)


def read_crlf_lines(path: Path, complete: bool = False) -> list[str]:
    """The lines of a CP1252 text file whose lines end in CR LF, [] when there is no file. A
    last line without its CR LF is left out; `complete` asserts that there is none."""
    if not path.exists():
        return []
    data = path.read_bytes()
    if complete:
        assert data == b"" or data.endswith(b"\r\n"), "every log line ends in CR LF"
    return data.decode("cp1252").split("\r\n")[:-1]


def wait_for(condition, timeout: float, what, interval: float = 0.1):
    """Calls `condition` until it returns something true and returns that; fails after `timeout`
    seconds, naming `what` (a text, or a function that gives it at that moment)."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what() if callable(what) else what}")
        time.sleep(interval)


def start_keeper(env: we.WineEnv, seconds: int = 3600) -> subprocess.Popen:
    """A Wine process that only waits (about `seconds`): Wine ends service processes once no
    other Wine process runs. End it with `env.stop_program(keeper, grace=0)`."""
    return env.start_program("cmd", ["/c", f"ping -n {seconds} 127.0.0.1 >nul"])


class Server:
    """A server process on 127.0.0.1 that the program is pointed at; ended by its PID.
    `requests()` lists the GET requests it has seen so far."""

    def __init__(self, args: list[str], port: int, stderr_path: Path, requests_path: Path):
        self.port = port
        self.requests_path = requests_path
        self._stderr = open(stderr_path, "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self._stderr)
        wait_for_port(port)

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"

    def requests(self) -> list[str]:
        if not self.requests_path.exists():
            return []
        return [line for line in self.requests_path.read_text("utf-8", "replace").splitlines() if "GET " in line]

    def wait_requests(self, count: int, timeout: float = 10) -> list[str]:
        """The GET requests seen, once there are at least `count` (or when `timeout` has passed):
        zeto-timed writes its log through a queue of its own, so the line of a request may
        follow its reply by a moment."""
        deadline = time.monotonic() + timeout
        while len(seen := self.requests()) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        return seen

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._stderr.close()


def wait_for_port(port: int, timeout: float = 15) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as sock:
            if sock.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on 127.0.0.1:{port}")


def start_time_service(directory: Path) -> Server:
    """zeto-timed, which logs one line per request to its stderr."""
    port = we.free_port()
    exe = native_build() / "server" / "zeto-timed"
    stderr = directory / f"zeto-timed-{port}.log"
    # The machines the tests run on have no synchronised clock: without this it answers 503.
    return Server([str(exe), "--listen", "127.0.0.1", "--port", str(port), "--ignore-clock-state"], port, stderr,
                  stderr)


def start_fixture_server(directory: Path, mode: str, offset_seconds: int = 0, *extra: str) -> Server:
    """tests/e2e/fixture_server.py answering in `mode`; `extra` are further options of it
    (--tls-cert/--tls-key, --proxy-user/--proxy-password). Its log (`requests_path`) has
    every request as "METHOD TARGET", and in mode proxy "FORWARD TARGET" per passed-on one."""
    port = we.free_port()
    log = directory / f"fixture-{mode}-{port}.log"
    script = Path(__file__).resolve().parent / "fixture_server.py"
    return Server([sys.executable, str(script), "--port", str(port), "--mode", mode, "--log", str(log),
                   "--offset-seconds", str(offset_seconds), *extra], port, log.with_suffix(".stderr"), log)


class DelayRelay(Server):
    """tests/e2e/delay_relay.py in front of a time service."""

    def replies(self) -> list[tuple[int, int]]:
        """Each time reply it passed back: (named whole second, moment handed over), in ms since 1970."""
        if not self.requests_path.exists():
            return []
        return [tuple(int(part) for part in line.split()) for line in self.requests_path.read_text("ascii").splitlines()]


def start_delay_relay(directory: Path, target: str, up_ms: float, down_ms: float) -> DelayRelay:
    port = we.free_port()
    log = directory / f"relay-{port}.log"
    script = Path(__file__).resolve().parent / "delay_relay.py"
    return DelayRelay([sys.executable, str(script), "--port", str(port), "--target", target, "--up-ms", str(up_ms),
                       "--down-ms", str(down_ms), "--log", str(log)], port, log.with_suffix(".stderr"), log)


# ------------------------------------------------------------ dates and times as the program shows them

def local_datetime(text: str):
    """A date, optionally followed by a blank and a time, as the program writes them under the
    German locale: "5.3.2024 14:03:59", or "5.3.2024" alone (the program leaves out midnight)."""
    import datetime

    date, _, clock = text.partition(" ")
    day, month, year = (int(part) for part in date.split("."))
    hour, minute, second = (int(part) for part in clock.split(":")) if clock else (0, 0, 0)
    return datetime.datetime(year, month, day, hour, minute, second)


def displayed_clock(program: ZetoProgram, timeout: float = 15):
    """The local date and time that the main window's clock display shows ("14:03:59", line
    break, "5.3.2024"), once it shows one (never the placeholder of an empty display)."""
    deadline = time.monotonic() + timeout
    while True:
        clock, date = program.env.drive("text", *MAIN, DISPLAY).split()
        if not date.endswith(".2001") or time.monotonic() >= deadline:
            return local_datetime(f"{date} {clock}")
        time.sleep(0.2)


def wait_next_tick(program: ZetoProgram, timeout: float = 5) -> None:
    """Returns once the clock display has moved on by a tick. The window has then painted
    what it had to paint before: Windows hands a program WM_PAINT before WM_TIMER."""
    shown = program.env.drive("text", *MAIN, DISPLAY)
    wait_for(lambda: program.env.drive("text", *MAIN, DISPLAY) != shown, timeout, "the next tick of the clock",
             interval=0.05)


# ------------------------------------------------------------ stored settings, tray icon

def stored_settings(env: we.WineEnv) -> dict[str, str] | None:
    """Every value in the settings key as {name: data}, or None when the key does not exist."""
    values = env.reg_query_key(SETTINGS_KEY)
    return None if values is None else {name: value.data for name, value in values.items()}


TRAY = "Wine System Tray"
TRAY_ICON_CLASS = "__winex11_tray_icon"


def tray_icons(env: we.WineEnv) -> int:
    """How many icons Wine's stand-alone tray window holds (0 when it has none or is gone)."""
    rc, out = env.driver("controls", TRAY)
    if rc != 0:
        return 0
    return sum(1 for line in out.split("\n") if f"\t{TRAY_ICON_CLASS}\t" in line)


def press_tray_icon(env: we.WineEnv, button: str = "left", double: bool = False) -> None:
    """A press (button down and up) on the first tray icon, or a double click. Two single
    presses need about a second between them, or Wine reports them as a double click."""
    env.drive("mouse", TRAY, "#0", "--button", button, *(["--double"] if double else []))
