"""Fixtures of the end-to-end tests under Wine; the environment itself is in wine_env.py.

Settings (environment variables):
  ZETO_WIN_BUILD   the mingw build directory (default: build-mingw, build-win, ... in the repository)
  ZETO_UIDRIVER    the UI driver exe, if it is not in that build directory
  ZETO_E2E_KEEP=1  keep the session directory (prefix, program output, logs) after the run;
                   it is also kept when a test failed
  ZETO_E2E_NO_PREFIX_CACHE=1  boot a new prefix instead of copying the cached one

With pytest-xdist (`-n 6 --dist loadgroup`, as scripts/test.sh runs them) each worker has a
Wine session of its own: its own Xvfb display, prefix, wineserver and port block.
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


# The tests that wait longest (half a minute and more), longest first: a minute of ticks, a
# minute of pipe garbage, the give-up and the watchdog, the service's waits. xdist hands out
# the tests in collection order: these go first, one to a worker, so that the short ones
# fill the workers afterwards and none of these ends the run alone. (The shorter ones stay
# where they are: started together with these, the pipe tests would only crowd the floods.)
LONG_RUNNING = (
    "test_tray_press_in_automatic_mode_ends_the_automatic_mode",
    "test_a_garbage_flood_writes_one_line_per_kind_and_minute_and_the_service_keeps_running",
    "test_give_up_and_watchdog_hold_under_a_flood_of_transfer_events",
    "test_hanging_server_is_given_up_and_ending_asks_first",
    "test_a_busy_pipe_does_not_drop_the_program_into_setting_the_clock_itself",
    "test_abgleich_waits_ten_seconds_for_a_stopped_service_unless_the_program_may_set_the_clock",
)


def pytest_collection_modifyitems(items) -> None:
    def rank(item) -> int:
        name = getattr(item, "originalname", item.name)
        return LONG_RUNNING.index(name) if name in LONG_RUNNING else len(LONG_RUNNING)

    items.sort(key=rank)


def _session_line() -> str | None:
    env = _session_env
    if env is None:
        return None
    timings = ", ".join(f"{name} {seconds:.1f} s" for name, seconds in env.timings.items())
    return f"wine session: {env.tmp} (display {env.display}; prefix {env.prefix_source}; {timings})"


_worker_lines: list[str] = []


def pytest_sessionfinish(session) -> None:
    workeroutput = getattr(session.config, "workeroutput", None)
    if workeroutput is not None and (line := _session_line()):
        workeroutput["zeto_wine_session"] = line  # for the summary of the xdist controller


@pytest.hookimpl(optionalhook=True)
def pytest_testnodedown(node, error) -> None:
    line = getattr(node, "workeroutput", {}).get("zeto_wine_session")
    if line:
        _worker_lines.append(f"{node.gateway.id} {line}")


def pytest_terminal_summary(terminalreporter) -> None:
    line = _session_line()
    for text in sorted(_worker_lines) + ([line] if line else []):
        terminalreporter.write_line(text)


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
