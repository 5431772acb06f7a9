"""The program's life: automatic start, a second instance, hiding and ending, the tray icon,
and the stored window position."""

from __future__ import annotations

import re
import time

import pytest

import wine_env as we
import zeto_program as zp

CLOSE_QUESTION = "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?"
OUTCOME_LINE = re.compile(r"Korrektur von \S+( \S+)? auf \S+( \S+)?")
TWIPS_PER_PIXEL = 15  # 96 dots per inch, Wine's default


def wait_shown(env: we.WineEnv, timeout: float = 15) -> None:
    env.drive("wait-window", *zp.MAIN, "--visible", "--timeout", str(timeout))


def wait_hidden(env: we.WineEnv, timeout: float = 15) -> None:
    env.drive("wait-gone", *zp.MAIN, "--visible", "--timeout", str(timeout))


def main_rect(env: we.WineEnv) -> tuple[int, int, int, int]:
    left, top, right, bottom = (int(n) for n in env.drive("rect", *zp.MAIN).split())
    return left, top, right, bottom


def end_by_its_own_button(program: zp.ZetoProgram) -> None:
    """"&Ende" also while the main window is hidden, so that the program goes its own way out."""
    program.env.drive("click", *zp.MAIN, "&Ende", "--force")
    assert program.wait_end(30) is not None, "the program did not end after \"&Ende\""


def wait_for(condition, timeout: float, what: str):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.1)


def start_with_command_line(program: zp.ZetoProgram, arguments: str) -> None:
    """Starts the program with exactly `arguments` behind its quoted path (blanks and tabs as
    given), through a batch file: Wine's own start from a Unix command line would quote them.
    cmd waits for the program, so `program.proc` stands for it."""
    batch = program.folder / "start-zeto.bat"
    batch.write_bytes(f'@"{we.win_path(program.exe)}"{arguments}\r\n'.encode("cp1252"))
    extra = {"ZETO_CLOCK_OFFSET": "-3600", "ZETO_STATUS_TRACE": we.win_path(program.status_trace),
             "ZETO_SHELL_TRACE": we.win_path(program.shell_trace)}
    program.proc = program.env.start_program("cmd", ["/c", we.win_path(batch)], env_extra=extra,
                                             cwd=program.folder)
    program.env.drive("wait-window", *zp.MAIN, "--timeout", "30")


# ------------------------------------------------------------ automatic mode

@pytest.mark.parametrize("auto_unload", ["1", "0"])
def test_automatic_start_synchronises_without_showing_the_window(zeto, servers, wine_env, auto_unload):
    service = servers.time_service()
    program = zeto()
    program.preset(TimeServer=service.address, LAN="1", LANDelay="0", AutoUnload=auto_unload)
    icons_before = zp.tray_icons(wine_env)
    program.start("/AUTOSTART", clock_offset=-3600, wait_window=False)
    wine_env.drive("wait-window", *zp.MAIN, "--timeout", "30")
    assert zp.tray_icons(wine_env) == icons_before + 1

    # Until the outcome is logged (and, with AutoUnload, until the window is gone) the main
    # window is never shown.
    deadline = time.monotonic() + 40
    # The offset line follows the outcome line.
    while not any(line.startswith("Abweichung: ") for line in program.log_lines()):
        rc, shown = wine_env.driver("visible", *zp.MAIN)
        if rc != 0:
            break  # the window is gone: the program ends by itself
        assert shown == "0", "the main window was shown in automatic mode"
        assert time.monotonic() < deadline, f"no synchronisation; log: {program.log_lines()}"
        time.sleep(0.05)

    lines = program.log_lines()
    assert lines[:-2] and all(line == "Zugriff via LAN." for line in lines[:-2]), lines
    assert OUTCOME_LINE.fullmatch(lines[-2]) and lines[-1].startswith("Abweichung: "), lines
    assert service.requests()

    if auto_unload == "1":
        assert program.wait_end(30) == 0
        assert zp.tray_icons(wine_env) == icons_before
        top, left = program.setting("_Top"), program.setting("_Left")
        assert top is not None and re.fullmatch(r"\d+", top)
        assert left is not None and re.fullmatch(r"\d+", left)
    else:
        # Done: the program stays in the tray with its window hidden, and asks no more.
        requests = len(service.requests())
        time.sleep(3)
        assert program.running()
        assert not program.visible()
        assert zp.tray_icons(wine_env) == icons_before + 1
        assert len(service.requests()) == requests
        end_by_its_own_button(program)


@pytest.mark.parametrize("arguments, automatic", [
    ("   /autostart  ", True),
    ("\t/AutoStart", True),
    (" /AUTOSTART x", False),
    (" -AUTOSTART", False),
    (' "/AUTOSTART"', False),
], ids=["lower-case-with-blanks", "tab-mixed-case", "extra-word", "minus", "quoted"])
def test_command_line_selects_the_mode(zeto, servers, wine_env, arguments, automatic):
    service = servers.time_service()
    program = zeto()
    program.preset(TimeServer=service.address, LAN="1", LANDelay="0")
    start_with_command_line(program, arguments)
    if automatic:
        # The request starts at the first tick, with the window hidden.
        wait_for(service.requests, 30, "the automatic request")
        assert not program.visible()
        end_by_its_own_button(program)
    else:
        wait_shown(wine_env)
        assert program.status() == "Bereit für Zeitabgleich"
        program.end()
        assert not program.running()
        assert service.requests() == []


# ------------------------------------------------------------ a second instance

@pytest.mark.parametrize("automatic", [False, True], ids=["normal", "automatic"])
def test_second_instance_ends_and_leaves_the_first_running(zeto, wine_env, automatic):
    first = zeto()
    first.start()
    assert not zp.stored_settings(wine_env)
    icons = zp.tray_icons(wine_env)
    second = wine_env.start_program(first.exe, ["/AUTOSTART"] if automatic else [], cwd=first.folder)
    try:
        if automatic:
            # A message box would keep it waiting: ending alone shows that none came up.
            assert second.wait(timeout=30) is not None
        else:
            box = wine_env.msgbox("ZETO", timeout=30)
            assert box == {"icon": "warning", "buttons": ["OK"], "default": "OK",
                           "text": "ZETO wird bereits ausgeführt."}
            time.sleep(0.5)
            assert second.poll() is None, "the second instance ended before the message was confirmed"
            assert zp.tray_icons(wine_env) == icons
            wine_env.drive("msgbox", "--caption", "ZETO", "--press", "OK")
            assert second.wait(timeout=30) is not None
    finally:
        wine_env.stop_program(second, grace=0)
    # The second instance read and wrote nothing and installed no icon.
    assert not zp.stored_settings(wine_env)
    assert zp.tray_icons(wine_env) == icons
    assert first.running() and first.visible()
    assert first.status() == "Bereit für Zeitabgleich"
    first.click("&Ende")
    assert first.wait_end(30) == 0


# ------------------------------------------------------------ hiding and ending

@pytest.mark.parametrize("how", ["close box", "&OK"])
def test_close_box_and_ok_only_hide_the_window(zeto, wine_env, how):
    program = zeto()
    icons_before = zp.tray_icons(wine_env)
    program.start()
    if how == "close box":
        wine_env.drive("close", *zp.MAIN)
    else:
        program.click("&OK")
    wait_hidden(wine_env)
    wine_env.drive("no-msgbox", "--for", "1")
    assert program.running()
    assert zp.tray_icons(wine_env) == icons_before + 1
    assert program.setting("_Top") is None
    # The ticker goes on while the window is hidden.
    shown = wine_env.drive("text", *zp.MAIN, zp.DISPLAY)
    wait_for(lambda: wine_env.drive("text", *zp.MAIN, zp.DISPLAY) != shown, 15, "the next tick")
    zp.press_tray_icon(wine_env)
    wait_shown(wine_env)
    program.click("&Ende")
    assert program.wait_end(30) == 0


def test_end_when_idle_ends_at_once_and_stores_the_position(zeto, wine_env):
    program = zeto()
    icons_before = zp.tray_icons(wine_env)
    program.start()
    left, top, _, _ = main_rect(wine_env)
    program.click("&Ende")
    # A question would keep the program waiting.
    assert program.wait_end(30) == 0
    assert zp.tray_icons(wine_env) == icons_before
    assert program.setting("_Top") == str(top * TWIPS_PER_PIXEL)
    assert program.setting("_Left") == str(left * TWIPS_PER_PIXEL)


def test_end_during_a_hanging_transfer_asks_first(zeto, servers, wine_env):
    slow = servers.fixture("slow")
    program = zeto()
    program.preset(TimeServer=slow.address)
    icons_before = zp.tray_icons(wine_env)
    program.start()
    program.click("&Abgleich", "--wait", "0")
    wait_for(slow.requests, 20, "the request at the hanging server")

    program.click("&Ende")
    box = wine_env.msgbox("ZETO", press="No")
    assert box == {"icon": "question", "buttons": ["Yes", "No"], "default": "No", "text": CLOSE_QUESTION}
    # No: everything goes on, the transfer included.
    time.sleep(1)
    assert program.running() and program.visible()
    assert wine_env.drive("enabled", *zp.MAIN, "&Abgleich") == "0"
    assert "Anwendung wird beendet - bitte warten ..." not in program.status_texts()
    assert zp.tray_icons(wine_env) == icons_before + 1
    assert program.setting("_Top") is None

    program.click("&Ende")
    box = wine_env.msgbox("ZETO", press="Yes")
    assert box["text"] == CLOSE_QUESTION
    # The hanging server never answers: the program ends only because it gives the transfer up.
    assert program.wait_end(20) == 0
    assert program.status_texts()[-1] == "Anwendung wird beendet - bitte warten ..."
    assert zp.tray_icons(wine_env) == icons_before
    assert program.setting("_Top") is not None and program.setting("_Left") is not None


# ------------------------------------------------------------ tray icon

@pytest.mark.parametrize("button", ["left", "right"])
def test_tray_press_shows_and_hides_the_main_window(zeto, wine_env, button):
    program = zeto()
    program.start()
    program.click("&OK")
    wait_hidden(wine_env)
    zp.press_tray_icon(wine_env, button)
    wait_shown(wine_env)
    time.sleep(1.2)  # so that the next press is no double click
    zp.press_tray_icon(wine_env, button)
    wait_hidden(wine_env)
    assert program.running()
    time.sleep(1.2)
    zp.press_tray_icon(wine_env, button)
    wait_shown(wine_env)
    program.click("&Ende")
    assert program.wait_end(30) == 0


def test_tray_double_click_toggles_once(zeto, wine_env):
    program = zeto()
    program.start()
    program.click("&OK")
    wait_hidden(wine_env)
    zp.press_tray_icon(wine_env, double=True)
    wait_shown(wine_env)
    time.sleep(1.5)  # a second toggle would have hidden it again by now
    assert program.visible()
    time.sleep(1.2)
    zp.press_tray_icon(wine_env, double=True)
    wait_hidden(wine_env)
    time.sleep(1.5)
    assert not program.visible()
    end_by_its_own_button(program)


def test_tray_press_in_automatic_mode_ends_the_automatic_mode(zeto, servers, wine_env):
    # With LAN and a wait of one minute the automatic request would start at the 60th tick.
    service = servers.time_service()
    program = zeto()
    program.preset(TimeServer=service.address, LAN="1", LANDelay="1")
    program.start("/AUTOSTART", clock_offset=-3600, wait_window=False)
    wine_env.drive("wait-window", *zp.MAIN, "--timeout", "30")
    started = time.monotonic()
    assert not program.visible()
    zp.press_tray_icon(wine_env)
    wait_shown(wine_env)
    assert time.monotonic() - started < 50, "too slow to press the tray icon within the first minute"
    time.sleep(max(0.0, started + 66 - time.monotonic()))
    assert service.requests() == []
    assert not [line for line in program.log_lines() if line.startswith("Zugriff via")]
    assert program.status() == "Bereit für Zeitabgleich"
    program.click("&Ende")
    assert program.wait_end(30) == 0


# ------------------------------------------------------------ stored position

SCREEN_WIDTH, SCREEN_HEIGHT = we.SCREEN[0], we.SCREEN[1]


@pytest.mark.parametrize("top, left, corner", [
    ("0", "0", True),
    (str(SCREEN_HEIGHT * TWIPS_PER_PIXEL), "0", False),
    ("99999", "0", False),
    ("0", "-1", False),
], ids=["top-left", "top-at-screen-height", "top-beyond-screen", "left-negative"])
def test_stored_position_is_used_or_the_window_is_centred(zeto, wine_env, top, left, corner):
    program = zeto()
    program.preset(_Top=top, _Left=left)
    program.start()
    x, y, right, bottom = main_rect(wine_env)
    if corner:
        assert (x, y) == (0, 0)
    else:
        assert abs(x - (SCREEN_WIDTH - (right - x)) // 2) <= 1
        assert abs(y - (SCREEN_HEIGHT - (bottom - y)) // 2) <= 1
    program.click("&Ende")
    assert program.wait_end(30) == 0
    assert program.setting("_Top") == str(y * TWIPS_PER_PIXEL)
    assert program.setting("_Left") == str(x * TWIPS_PER_PIXEL)
