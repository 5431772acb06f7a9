"""Wine + Xvfb environment for the end-to-end tests of ZETO.exe.

One `WineEnv` serves a whole test run (under pytest-xdist: each worker has its
own): it starts Xvfb on a free display (Xvfb picks the number itself and
claims it with its lock file, ``-displayfd``), creates one 32-bit WINEPREFIX
in a temporary directory, boots it once and then keeps a persistent wineserver
(`wineserver -p`), so each later `wine` call starts in a few tens of
milliseconds. Tests share the prefix and reset what they touch (registry keys,
files); the servers they start listen on ports from their worker's own block
(`free_port`).

Environment of every Wine process started here (`WineEnv.env`):

- ``DISPLAY``: the session's Xvfb display.
- ``WINEPREFIX``: ``<tmp>/prefix``, created for this run.
- ``WINEARCH=win32``: a 32-bit prefix; Debian's wine32 loader runs it.
- ``WINEDEBUG=-all``: no Wine debug output.
- ``WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d``: no Mono/Gecko
  prompts during wineboot, and no desktop menu entries or file associations
  written to the home directory.
- ``LC_ALL=de_DE.UTF-8``: German regional formats (ANSI code page 1252, OEM
  code page 850) and UTF-8 for command lines, so umlauts pass through.

Settings written into the new prefix:

- ``HKCU\\Software\\Wine\\X11 Driver`` ``Managed=N``: without a window
  manager Wine otherwise waits 2 s for the X server each time it hides a
  window (closing a message box, hiding the main window); unmanaged windows
  also get their title bar drawn by Wine, which screenshots want.
- Shell capture: the ``open`` commands of ``http``, ``https``, ``mailto`` and
  of ``.htm``/``.html`` files (``htmlfile``) run ``uidriver.exe record``,
  which appends the target, exactly as the shell passed it, to a capture file
  (see `ShellCapture`). Whatever still reaches ``winebrowser`` (other URL
  schemes) lands in the same file through stand-in ``Browsers``/``Mailers``
  under ``HKCU\\Software\\Wine\\WineBrowser``, prefixed with ``winebrowser:``.
- Wine's Marlett font (Debian's fonts-wine) in ``C:\\windows\\Fonts``, so that
  Wine draws the caption buttons as symbols rather than the letters "0 1 r".

Finding the UI driver: ``$ZETO_UIDRIVER`` (the exe), else
``tests/e2e/uidriver/uidriver.exe`` under ``$ZETO_WIN_BUILD`` or one of the
usual build directories of the repository (`find_uidriver`).

The booted prefix is kept as a template in ``$XDG_CACHE_HOME/zeto-e2e``
(default ``~/.cache/zeto-e2e``) and copied for later runs, which saves most
of the start-up time; a lock file beside it lets one worker boot it while
the others wait. ``ZETO_E2E_NO_PREFIX_CACHE=1`` always boots afresh.
"""

from __future__ import annotations

import fcntl
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SCREEN = (1280, 1024, 24)
BUILD_DIR_CANDIDATES = ("build-mingw", "build-win", "build/mingw", "build/win", "build-windows")
UIDRIVER_IN_BUILD = Path("tests/e2e/uidriver/uidriver.exe")
# Wine's Marlett, from Debian's fonts-wine.
WINE_MARLETT = Path("/usr/share/wine/fonts/marlett.ttf")


# Ports for the test servers come from below Linux's ephemeral range (32768 and up), so that
# no outgoing connection holds one, and each pytest-xdist worker hands out ports from a block
# of its own: two workers never pick the same port between one's check and its server's bind,
# and a port that a test keeps free (nothing listens there) stays free.
PORT_BASE = 20000
PORT_BLOCK = 1000
PORT_BLOCKS = 12
_next_port: int | None = None


def _worker_index() -> int:
    """0 for the first pytest-xdist worker (gw0) or a run without workers, 1 for gw1, ..."""
    match = re.fullmatch(r"gw(\d+)", os.environ.get("PYTEST_XDIST_WORKER", ""))
    return int(match.group(1)) if match else 0


def free_port() -> int:
    """A TCP port on 127.0.0.1 that is free right now, from this worker's block; the block is
    walked from a random place (so that other test runs on the machine rarely meet it), and a
    port is handed out again only after the rest of the block."""
    global _next_port
    base = PORT_BASE + (_worker_index() % PORT_BLOCKS) * PORT_BLOCK
    if _next_port is None:
        _next_port = random.randrange(PORT_BLOCK)
    for _ in range(PORT_BLOCK):
        port = base + _next_port
        _next_port = (_next_port + 1) % PORT_BLOCK
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
            try:
                sock.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise OSError(f"no free port in {base}-{base + PORT_BLOCK - 1}")


def win_path(path: os.PathLike | str) -> str:
    """The Windows path of a Linux path inside Wine (drive Z: is the root)."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def find_uidriver() -> Path:
    explicit = os.environ.get("ZETO_UIDRIVER")
    if explicit:
        path = Path(explicit)
        if not path.is_file():
            raise FileNotFoundError(f"ZETO_UIDRIVER={explicit} does not exist")
        return path
    build = os.environ.get("ZETO_WIN_BUILD")
    dirs = [Path(build)] if build else [REPO / d for d in BUILD_DIR_CANDIDATES]
    for d in dirs:
        if (d / UIDRIVER_IN_BUILD).is_file():
            return d / UIDRIVER_IN_BUILD
    raise FileNotFoundError(
        "uidriver.exe not found; build the Windows targets first or set ZETO_WIN_BUILD "
        f"(looked in {', '.join(str(d) for d in dirs)})")


def find_win_build() -> Path:
    """The mingw build directory: the one that holds the UI driver (ZETO.exe is built
    beside it)."""
    uidriver = find_uidriver().resolve()
    if uidriver.parts[-len(UIDRIVER_IN_BUILD.parts):] == UIDRIVER_IN_BUILD.parts:
        return uidriver.parents[len(UIDRIVER_IN_BUILD.parts) - 1]
    build = os.environ.get("ZETO_WIN_BUILD")
    if build:
        return Path(build)
    raise FileNotFoundError("set ZETO_WIN_BUILD to the mingw build directory")


def _kill_group(proc: subprocess.Popen) -> None:
    """Kills the process group that `proc` leads (started with start_new_session)."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _wine_version() -> str:
    try:
        out = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=30,
                             stdin=subprocess.DEVNULL).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        out = "unknown"
    return re.sub(r"[^A-Za-z0-9.~+-]", "_", out) or "unknown"


class WineError(RuntimeError):
    pass


@dataclass
class RegValue:
    type: str
    data: str


def _reg_query_values(stdout: bytes) -> list[tuple[str, RegValue]]:
    """The values that `reg query` printed, as (name, RegValue) in their order."""
    values = []
    for line in stdout.decode("cp850", "replace").replace("\r", "").split("\n"):
        match = re.match(r"^    (.*?)    (REG_[A-Z_]+)(?:    (.*))?$", line)
        if match:
            values.append((match.group(1), RegValue(match.group(2), match.group(3) or "")))
    return values


class WineEnv:
    """Xvfb, one prefix and a persistent wineserver for a test run."""

    def __init__(self, uidriver: Path | None = None, base_dir: Path | None = None):
        self.tmp = Path(base_dir) if base_dir else Path(tempfile.mkdtemp(prefix="zeto-e2e-"))
        self.tmp.mkdir(parents=True, exist_ok=True)
        self.prefix = self.tmp / "prefix"
        self.logs = self.tmp / "logs"
        self.logs.mkdir(exist_ok=True)
        self.tools = self.tmp / "tools"
        self.tools.mkdir(exist_ok=True)
        self.capture_file = self.tmp / "shell-capture.txt"
        self._uidriver_source = Path(uidriver) if uidriver else find_uidriver()
        self.uidriver = self.tools / "uidriver.exe"
        self.display: str | None = None
        self._xvfb: subprocess.Popen | None = None
        self._programs: list[subprocess.Popen] = []
        self._program_count = 0
        self.last_stderr = ""
        self.timings: dict[str, float] = {}
        self.prefix_source = ""  # "booted" or "copied from <template>"
        self.env: dict[str, str] = {}

    # ------------------------------------------------------------ life cycle

    def start(self) -> "WineEnv":
        try:
            t0 = time.monotonic()
            self._start_xvfb()
            self.timings["xvfb"] = time.monotonic() - t0
            self.env = self._make_env()
            shutil.copy2(self._uidriver_source, self.uidriver)
            t1 = time.monotonic()
            self._make_prefix()
            self._install_caption_font()
            self.timings["prefix"] = time.monotonic() - t1
            # From here on one server serves all Wine processes of the run.
            self.run(["wineserver", "-p"], check=True)
            self._install_shell_capture()
            self.timings["total"] = time.monotonic() - t0
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        for proc in list(self._programs):
            self.stop_program(proc, grace=0)
        if self.env:
            try:
                self.run(["wineserver", "-k"])
            except (OSError, subprocess.TimeoutExpired):
                pass
        if self._xvfb and self._xvfb.poll() is None:
            self._xvfb.terminate()
            try:
                self._xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._xvfb.kill()
                self._xvfb.wait()
        self._xvfb = None

    def remove(self) -> None:
        """Deletes the session directory (after `stop`)."""
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self) -> "WineEnv":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def _start_xvfb(self) -> None:
        read_fd, write_fd = os.pipe()
        width, height, depth = SCREEN
        with open(self.logs / "xvfb.log", "wb") as log:
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x{depth}",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        os.close(write_fd)
        data = b""
        deadline = time.monotonic() + 60
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not data.endswith(b"\n") and time.monotonic() < deadline:
                if not select.select([pipe], [], [], 1.0)[0]:
                    continue
                chunk = pipe.read(16)
                if not chunk:
                    break
                data += chunk
        if not data.strip().isdigit():
            raise WineError(f"Xvfb did not report a display (see {self.logs / 'xvfb.log'})")
        self.display = ":" + data.strip().decode()

    def _make_env(self) -> dict[str, str]:
        env = dict(os.environ)
        for name in list(env):
            if name.startswith("WINE") or name.startswith("LC_") or name in ("LANG", "LANGUAGE"):
                del env[name]
        env.update({
            "DISPLAY": self.display or "",
            "WINEPREFIX": str(self.prefix),
            "WINEARCH": "win32",
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "LC_ALL": "de_DE.UTF-8",
        })
        return env

    def _template_dir(self) -> Path | None:
        if os.environ.get("ZETO_E2E_NO_PREFIX_CACHE"):
            return None
        cache = Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache")
        return cache / "zeto-e2e" / f"prefix-win32-{_wine_version()}-v1"

    def _make_prefix(self) -> None:
        template = self._template_dir()
        if template is None:
            self._boot_prefix()
            return
        template.parent.mkdir(parents=True, exist_ok=True)
        # Workers of one run (and other runs) start at the same moment: one boots the template
        # while the others wait for it, then each copies it.
        with open(template.with_name(template.name + ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not (template / "system.reg").is_file():
                self._boot_prefix()
                staging = template.with_name(template.name + f".tmp{os.getpid()}")
                shutil.rmtree(staging, ignore_errors=True)
                subprocess.run(["cp", "-a", str(self.prefix), str(staging)], check=True, timeout=300)
                shutil.rmtree(template, ignore_errors=True)  # a half one, left by an older version
                staging.rename(template)
                return
        subprocess.run(["cp", "-a", str(template), str(self.prefix)], check=True, timeout=300)
        self.prefix_source = "copied from " + str(template)

    def _boot_prefix(self) -> None:
        self.wine("wineboot", "-i", timeout=600, check=True)
        self.reg_add(r"HKCU\Software\Wine\X11 Driver", "Managed", "N")
        self.run(["wineserver", "-w"], timeout=600, check=True)
        self.prefix_source = "booted"

    def _install_caption_font(self) -> None:
        """Wine draws the caption buttons (minimise, maximise, close) as letters of the
        Marlett symbol font. Debian's fonts-wine ships Wine's own Marlett, but Wine 8 does
        not load it from there and wineboot does not copy it into the prefix, so without
        it the buttons read "0 1 r". Only Marlett is copied: Wine's other fonts would change
        the text metrics of every window."""
        fonts = self.prefix / "drive_c" / "windows" / "Fonts"
        fonts.mkdir(parents=True, exist_ok=True)
        shutil.copy2(WINE_MARLETT, fonts / WINE_MARLETT.name)

    def _install_shell_capture(self) -> None:
        command = f'"{win_path(self.uidriver)}" record "{win_path(self.capture_file)}" "%1"'
        entries: dict[str, dict[str | None, str | int]] = {
            rf"HKEY_CLASSES_ROOT\{scheme}\shell\open\command": {None: command}
            for scheme in ("http", "https", "mailto", "htmlfile")}
        for extension in (".htm", ".html"):
            entries[rf"HKEY_CLASSES_ROOT\{extension}"] = {None: "htmlfile"}
        stand_in = self.tools / "winebrowser-stand-in"
        stand_in.write_text(
            f"#!{sys.executable}\n"
            "import sys\n"
            f"with open({str(self.capture_file)!r}, 'a', encoding='utf-8') as f:\n"
            "    for arg in sys.argv[1:]:\n"
            "        f.write('winebrowser:' + arg + '\\n')\n")
        stand_in.chmod(0o755)
        entries[r"HKEY_CURRENT_USER\Software\Wine\WineBrowser"] = {
            "Browsers": str(stand_in), "Mailers": str(stand_in)}
        self.reg_import(entries)
        self.capture_file.write_bytes(b"")

    # ------------------------------------------------------------ processes

    def run(self, args: list[str], timeout: float = 60, check: bool = False,
            env_extra: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        env = dict(self.env, **(env_extra or {}))
        # Output goes to files, not pipes: Wine's service processes (services.exe,
        # explorer.exe, ...) started by a call inherit its handles and live on, so a
        # pipe would never see its end.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            child = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)
            try:
                returncode = child.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                raise
            out.seek(0)
            err.seek(0)
            proc = subprocess.CompletedProcess(args, returncode, out.read(), err.read())
        if check and proc.returncode != 0:
            raise WineError(f"{args} failed ({proc.returncode}): "
                            f"{proc.stderr.decode('utf-8', 'replace').strip()}")
        return proc

    def wine(self, *args: str, timeout: float = 60, check: bool = False,
             env_extra: dict[str, str] | None = None) -> subprocess.CompletedProcess:
        """Runs `wine <args>` to its end; stdout/stderr are bytes."""
        return self.run(["wine", *map(str, args)], timeout=timeout, check=check, env_extra=env_extra)

    def start_program(self, exe_path: os.PathLike | str, args: list[str] | tuple[str, ...] = (),
                      env_extra: dict[str, str] | None = None,
                      cwd: os.PathLike | str | None = None) -> subprocess.Popen:
        """Starts a Windows program without waiting. Its output goes to files named in
        `proc.stdout_path` / `proc.stderr_path`; `proc.pid` is the Wine process itself."""
        self._program_count += 1
        stem = f"{self._program_count:03d}-{Path(exe_path).stem}"
        stdout_path = self.logs / f"{stem}.out"
        stderr_path = self.logs / f"{stem}.err"
        env = dict(self.env, **(env_extra or {}))
        with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
            proc = subprocess.Popen(["wine", str(exe_path), *map(str, args)], env=env, cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    start_new_session=True)
        proc.stdout_path = stdout_path  # type: ignore[attr-defined]
        proc.stderr_path = stderr_path  # type: ignore[attr-defined]
        self._programs.append(proc)
        return proc

    def stop_program(self, proc: subprocess.Popen, grace: float = 5.0) -> int | None:
        """Waits up to `grace` seconds for the program to end by itself, then kills it
        (and whatever it started) by its process group. Returns its exit status."""
        try:
            proc.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        if proc.poll() is None:
            _kill_group(proc)  # the program and whatever it started
            proc.wait(timeout=30)
        if proc in self._programs:
            self._programs.remove(proc)
        return proc.returncode

    # ------------------------------------------------------------ UI driver

    def driver(self, *args: str, timeout: float = 120) -> tuple[int, str]:
        """Runs `uidriver.exe <args>`; returns (exit code, stdout without the final newline).
        The driver's own --timeout options bound the waiting; `timeout` only guards against
        a hang. stderr is kept in `last_stderr`."""
        proc = self.wine(self.uidriver, *args, timeout=timeout)
        self.last_stderr = proc.stderr.decode("utf-8", "replace")
        out = proc.stdout.decode("utf-8", "replace")
        if out.endswith("\n"):
            out = out[:-1]
        return proc.returncode, out

    def drive(self, *args: str, timeout: float = 120) -> str:
        """Like `driver` but requires success; returns stdout."""
        rc, out = self.driver(*args, timeout=timeout)
        if rc != 0:
            raise WineError(f"uidriver {' '.join(args)} failed ({rc}): {self.last_stderr.strip()}")
        return out

    def msgbox(self, caption: str = "ZETO", press: str | None = None, timeout: float = 15) -> dict:
        """Waits for a message box and reads it: {'icon', 'buttons', 'default', 'text'};
        icon is error/warning/information/question/none/unknown, buttons a list such as
        ['Yes', 'No']. Presses `press` afterwards if given."""
        args = ["msgbox", "--details", "--caption", caption, "--timeout", str(timeout)]
        if press:
            args += ["--press", press]
        out = self.drive(*args, timeout=timeout + 120)
        head, _, text = out.partition("\ntext=")
        fields = dict(line.split("=", 1) for line in head.split("\n"))
        return {"icon": fields["icon"], "buttons": [b for b in fields["buttons"].split(",") if b],
                "default": fields["default"], "text": text}

    # ------------------------------------------------------------ registry

    def reg_add(self, key: str, name: str | None, value: str | int,
                type: str = "REG_SZ") -> None:  # noqa: A002 - the reg.exe word
        """`reg add`; `name` None sets the key's default value."""
        args = ["reg", "add", key]
        args += ["/ve"] if name is None else ["/v", name]
        args += ["/t", type, "/d", str(value), "/f"]
        self.wine(*args, check=True)

    def reg_import(self, entries: dict[str, dict[str | None, str | int]]) -> None:
        """Writes many values in one Wine call (regedit /S): {key: {name: value}}, keys with
        full root names (HKEY_CURRENT_USER\\...), name None for the default value, str values
        as REG_SZ and int values as REG_DWORD."""
        def quote(text: str) -> str:
            return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

        lines = ["Windows Registry Editor Version 5.00", ""]
        for key, values in entries.items():
            lines.append(f"[{key}]")
            for name, value in values.items():
                target = "@" if name is None else quote(name)
                data = f"dword:{value & 0xFFFFFFFF:08x}" if isinstance(value, int) else quote(value)
                lines.append(f"{target}={data}")
            lines.append("")
        with tempfile.NamedTemporaryFile("wb", suffix=".reg", dir=self.tmp, delete=False) as file:
            file.write("\r\n".join(lines).encode("utf-16"))
        try:
            self.wine("regedit", "/S", win_path(file.name), check=True)
        finally:
            os.unlink(file.name)

    def reg_query_value(self, key: str, name: str | None) -> RegValue | None:
        """The value's type and data as `reg query` prints them, or None if it is missing.
        reg prints in the OEM code page (850 under the German locale): characters outside
        it (e.g. "€") come back as "?"."""
        args = ["reg", "query", key] + (["/ve"] if name is None else ["/v", name])
        proc = self.wine(*args)
        if proc.returncode != 0:
            return None
        for value_name, value in _reg_query_values(proc.stdout):
            if name is None or value_name.lower() == name.lower():
                return value
        return None

    def reg_query_key(self, key: str) -> dict[str, RegValue] | None:
        """Every value of the key as {name: RegValue}, decoded as in `reg_query_value`, or None
        if the key is missing."""
        proc = self.wine("reg", "query", key)
        if proc.returncode != 0:
            return None
        return dict(_reg_query_values(proc.stdout))

    def reg_query(self, key: str, name: str | None) -> str | None:
        value = self.reg_query_value(key, name)
        return None if value is None else value.data

    def reg_delete_value(self, key: str, name: str) -> None:
        self.wine("reg", "delete", key, "/v", name, "/f")

    def reg_delete_key(self, key: str) -> None:
        """Deletes the key with everything below it; a missing key is fine."""
        self.wine("reg", "delete", key, "/f")

    # ------------------------------------------------------------ other helpers

    def screenshot(self, path: os.PathLike | str, window_id: str = "root") -> Path:
        """Saves the Xvfb screen (or one X window) as an image file."""
        subprocess.run(["import", "-display", self.display or "", "-window", window_id, str(path)],
                       check=True, timeout=60, stdin=subprocess.DEVNULL, capture_output=True)
        return Path(path)

    def drive_c(self) -> Path:
        return self.prefix / "drive_c"


class ShellCapture:
    """What the programs asked the shell to open, in order. Each target is recorded
    exactly as the shell passed it on: an http/https/mailto address unchanged
    (blanks, parentheses and umlauts as given), a .htm/.html file as its Windows
    path (e.g. "C:\\zeto\\hilfe\\index.htm"). Targets that only reached winebrowser
    come as "winebrowser:<argument>"."""

    def __init__(self, path: Path):
        self.path = path

    def clear(self) -> None:
        self.path.write_bytes(b"")

    def _read(self) -> list[str]:
        try:
            text = self.path.read_bytes().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        return [line for line in text.split("\n") if line]

    def targets(self, wait: float = 2.0, count: int = 1) -> list[str]:
        """All targets recorded so far. The shell starts the handler asynchronously, so
        this polls until at least `count` targets are there or `wait` seconds have passed
        (to check that nothing was opened, it waits the whole time)."""
        deadline = time.monotonic() + wait
        while True:
            found = self._read()
            if len(found) >= count or time.monotonic() >= deadline:
                return found
            time.sleep(0.05)


@dataclass
class Tinyproxy:
    port: int
    user: str
    password: str
    logfile: Path
    proc: subprocess.Popen

    def __iter__(self):
        """Unpacks as (port, user, password, logfile)."""
        return iter((self.port, self.user, self.password, self.logfile))

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.port}"

    def log(self) -> str:
        try:
            return self.logfile.read_text(errors="replace")
        except FileNotFoundError:
            return ""


def start_tinyproxy(directory: Path, user: str = "zeto", password: str = "Geheim-42",
                    timeout: float = 30) -> Tinyproxy:
    """Debian's tinyproxy on 127.0.0.1 and a free port with BasicAuth. Without credentials
    it answers 407; with a wrong password it answers 401."""
    directory.mkdir(parents=True, exist_ok=True)
    if any(c.isspace() or c == '"' for c in user + password):
        raise ValueError("tinyproxy's BasicAuth takes no blanks or quotes")
    logfile = directory / "tinyproxy.log"
    conf = directory / "tinyproxy.conf"
    last_error = ""
    for _ in range(5):
        port = free_port()
        conf.write_text(
            f"Port {port}\n"
            "Listen 127.0.0.1\n"
            "Timeout 60\n"
            f'LogFile "{logfile}"\n'
            "LogLevel Info\n"
            "MaxClients 50\n"
            "Allow 127.0.0.1\n"
            f"BasicAuth {user} {password}\n"
            "ConnectPort 443\n"
            "ConnectPort 563\n")
        out = directory / "tinyproxy.out"
        with open(out, "wb") as log:
            proc = subprocess.Popen(["/usr/bin/tinyproxy", "-d", "-c", str(conf)], stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return Tinyproxy(port, user, password, logfile, proc)
            except OSError:
                time.sleep(0.05)
        last_error = out.read_text(errors="replace")
        stop_tinyproxy_process(proc)
    raise WineError(f"tinyproxy did not start: {last_error}")


def stop_tinyproxy_process(proc: subprocess.Popen) -> None:
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main() -> None:
    """Starts an environment by hand and prints shell exports for it; Ctrl-C or SIGTERM
    ends it and removes its directory: python3 tests/e2e/wine_env.py"""

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    env = WineEnv().start()
    print(json.dumps({"timings": env.timings, "prefix": env.prefix_source}), file=sys.stderr)
    for name in ("DISPLAY", "WINEPREFIX", "WINEARCH", "WINEDEBUG", "WINEDLLOVERRIDES", "LC_ALL"):
        print(f"export {name}='{env.env[name]}'")
    print(f"# uidriver: wine {env.uidriver}", flush=True)
    try:
        signal.pause()
    except KeyboardInterrupt:
        pass
    finally:
        env.stop()
        env.remove()


if __name__ == "__main__":
    main()
