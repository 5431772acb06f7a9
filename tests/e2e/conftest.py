"""Fixtures of the end-to-end tests under Wine; the environment itself is in wine_env.py.

Settings (environment variables):
  ZETO_WIN_BUILD   the mingw build directory (default: build-mingw, build-win, ... in the repository)
  ZETO_UIDRIVER    the UI driver exe, if it is not in that build directory
  ZETO_E2E_KEEP=1  keep the session directory (prefix, program output, logs) after the run;
                   it is also kept when a test failed
  ZETO_E2E_NO_PREFIX_CACHE=1  boot a new prefix instead of copying the cached one
"""

from __future__ import annotations

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import wine_env as we  # noqa: E402

_session_env: we.WineEnv | None = None


@pytest.fixture(scope="session")
def wine_env(request) -> we.WineEnv:
    """Xvfb + one WINEPREFIX + `wineserver -p` for the whole run (see wine_env.WineEnv)."""
    global _session_env
    try:
        env = we.WineEnv().start()
    except FileNotFoundError as error:
        pytest.fail(str(error), pytrace=False)
    _session_env = env
    yield env
    env.stop()
    if not os.environ.get("ZETO_E2E_KEEP") and request.session.testsfailed == 0:
        env.remove()


@pytest.fixture
def shell_capture(wine_env: we.WineEnv) -> we.ShellCapture:
    """What the program asked the shell to open during this test; `targets(wait=2.0)`."""
    capture = we.ShellCapture(wine_env.capture_file)
    capture.clear()
    yield capture
    capture.clear()


@pytest.fixture
def tinyproxy(tmp_path: Path) -> we.Tinyproxy:
    """tinyproxy with BasicAuth on 127.0.0.1; `.port`, `.user`, `.password`, `.logfile`."""
    proxy = we.start_tinyproxy(tmp_path / "tinyproxy")
    yield proxy
    we.stop_tinyproxy_process(proxy.proc)


def pytest_terminal_summary(terminalreporter) -> None:
    env = _session_env
    if env is None:
        return
    timings = ", ".join(f"{name} {seconds:.1f} s" for name, seconds in env.timings.items())
    terminalreporter.write_line(f"wine session: {env.tmp} (display {env.display}; prefix {env.prefix_source}; "
                                f"{timings})")


import zeto_program as zp  # noqa: E402


@pytest.fixture
def zeto(wine_env: we.WineEnv, tmp_path: Path):
    """Factory of installed programs: `zeto()` the test build, `zeto(test_build=False)` the
    release program, each in its own folder (with a blank in its path). Settings and the
    autostart entry are reset first; every program still running is ended afterwards."""
    programs: list[zp.ZetoProgram] = []

    def install(test_build: bool = True, folder_name: str = "Programme ZETO") -> zp.ZetoProgram:
        program = zp.ZetoProgram(wine_env, tmp_path / f"{len(programs)}" / folder_name, test_build)
        if not programs:
            program.reset_settings()
        programs.append(program)
        return program

    yield install
    for program in programs:
        program.end()


@pytest.fixture
def servers(tmp_path: Path):
    """Starts servers for one test and ends them afterwards, the last started first:
    `servers.time_service()`, `servers.fixture(mode, offset_seconds=0, *extra_options)`,
    `servers.delay_relay(target, up_ms, down_ms)`."""
    started: list[zp.Server] = []

    class Servers:
        def time_service(self) -> zp.Server:
            started.append(zp.start_time_service(tmp_path))
            return started[-1]

        def fixture(self, mode: str, offset_seconds: int = 0, *extra: str) -> zp.Server:
            started.append(zp.start_fixture_server(tmp_path, mode, offset_seconds, *extra))
            return started[-1]

        def delay_relay(self, target: str, up_ms: float, down_ms: float) -> zp.Server:
            started.append(zp.start_delay_relay(tmp_path, target, up_ms, down_ms))
            return started[-1]

    yield Servers()
    for server in reversed(started):
        server.stop()
