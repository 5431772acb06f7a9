"""The program's life: automatic start, a second instance, hiding and ending, the tray icon,
and the stored window position."""

from __future__ import annotations

import http.server
import os
import re
import threading
import time
from pathlib import Path

import pytest

import wine_env as we
import zeto_program as zp
from zeto_program import wait_for

CLOSE_QUESTION = "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?"
OUTCOME_LINE = re.compile(r"Korrektur von \S+( \S+)? auf \S+( \S+)?")
TWIPS_PER_PIXEL = 15  # 96 dots per inch, Wine's default
PLEASE_WAIT = "Anwendung wird beendet - bitte warten ..."

# Window messages as other programs and Windows send them.
WM_CLOSE = 0x0010
WM_QUERYENDSESSION = 0x0011
WM_ENDSESSION = 0x0016
WM_SYSCOMMAND = 0x0112
SC_MINIMIZE = 0xF020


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
        requests = len(service.wait_requests(2))
        time.sleep(3)  # time for a further request or for the window to show, were either to come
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
            time.sleep(0.5)  # time to end, were it to end without the confirmation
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


def test_the_clock_shows_the_time_from_the_first_paint(zeto):
    program = zeto()
    program.start()  # returns as soon as the window is shown
    clock, date = program.env.drive("text", *zp.MAIN, zp.DISPLAY).split()
    assert not date.endswith(".2001"), (clock, date)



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


def start_hanging_transfer(zeto, servers, wine_env) -> tuple[zp.ZetoProgram, int]:
    """The program with a transfer to a server that never answers; and the number of tray icons
    before it started."""
    slow = servers.fixture("slow")
    program = zeto()
    program.preset(TimeServer=slow.address)
    icons_before = zp.tray_icons(wine_env)
    program.start()
    program.click("&Abgleich")
    wait_for(slow.requests, 20, "the request at the hanging server")
    return program, icons_before


def test_end_during_a_hanging_transfer_asks_first(zeto, servers, wine_env):
    program, icons_before = start_hanging_transfer(zeto, servers, wine_env)

    program.click("&Ende")
    box = wine_env.msgbox("ZETO", press="No")
    assert box == {"icon": "question", "buttons": ["Yes", "No"], "default": "No", "text": CLOSE_QUESTION}
    # No: everything goes on, the transfer included (a second for the program to end, were it to).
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


@pytest.mark.parametrize("transfer", [False, True], ids=["idle", "during-transfer"])
def test_close_from_another_program_ends_in_order(zeto, servers, wine_env, transfer):
    """taskkill without /f posts WM_CLOSE: unlike the close box it ends the program, in its
    own order (the question while a transfer runs, tray icon removed, position stored)."""
    if transfer:
        program, icons_before = start_hanging_transfer(zeto, servers, wine_env)
    else:
        program, icons_before = zeto(), zp.tray_icons(wine_env)
        program.start()
    left, top, _, _ = main_rect(wine_env)
    if transfer:
        wine_env.drive("post", *zp.MAIN, str(WM_CLOSE))
        assert wine_env.msgbox("ZETO", press="No")["text"] == CLOSE_QUESTION
        time.sleep(1)  # time to end, were the "No" ignored
        assert program.running() and program.visible()
        wine_env.drive("post", *zp.MAIN, str(WM_CLOSE))
        assert wine_env.msgbox("ZETO", press="Yes")["text"] == CLOSE_QUESTION
    else:
        wine_env.drive("post", *zp.MAIN, str(WM_CLOSE))
    assert program.wait_end(30) == 0, "a close from another program did not end the program"
    assert zp.tray_icons(wine_env) == icons_before
    assert program.setting("_Top") == str(top * TWIPS_PER_PIXEL)
    assert program.setting("_Left") == str(left * TWIPS_PER_PIXEL)
    if transfer:
        assert program.status_texts()[-1] == PLEASE_WAIT


def test_aborted_windows_shutdown_returns_to_idle(zeto, servers, wine_env):
    """Windows asks to end the session while a transfer runs; the user lets it, the transfer is
    cancelled, and then the session does not end (another program refused)."""
    program, icons_before = start_hanging_transfer(zeto, servers, wine_env)
    assert wine_env.drive("enabled", *zp.MAIN, "&Abgleich") == "0"
    wine_env.drive("post", *zp.MAIN, str(WM_QUERYENDSESSION))
    assert wine_env.msgbox("ZETO", press="Yes")["text"] == CLOSE_QUESTION
    program.wait_status(PLEASE_WAIT)
    wine_env.drive("post", *zp.MAIN, str(WM_ENDSESSION), "0")
    program.wait_status("Bereit für Zeitabgleich")
    assert wine_env.drive("enabled", *zp.MAIN, "&Abgleich") == "1"
    assert program.running() and program.visible()
    assert zp.tray_icons(wine_env) == icons_before + 1
    # Idle: no time-out follows (a second for one to show, were it to), and "&Ende" asks nothing.
    time.sleep(1)
    assert "Keine Verbindung ..." not in program.status_texts()
    program.click("&Ende")
    assert program.wait_end(30) == 0


class HeldReplyServer:
    """Answers the first request of a synchronisation at once and holds the second until
    `release()`, so that the reply arrives at a moment the test chooses."""

    def __init__(self):
        self.requests = 0
        self.held = threading.Event()
        self.released = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802 - the http.server name
                server.requests += 1
                if server.requests >= 2:
                    server.held.set()
                    server.released.wait(60)
                body = (zp.REPLY_MARKER + time.strftime("%y%m%d%H%M%S", time.gmtime())).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    @property
    def address(self) -> str:
        return f"127.0.0.1:{self.httpd.server_address[1]}"

    def release(self) -> None:
        self.released.set()

    def stop(self) -> None:
        self.released.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def test_reply_with_auto_unload_while_the_end_question_is_open(zeto, wine_env):
    """"&Ende" during a transfer asks; meanwhile the reply arrives and "AutoUnload" ends the
    program. The window is unloaded once, and the stored position is the window's own."""
    server = HeldReplyServer()
    try:
        program = zeto()
        program.preset(TimeServer=server.address, AutoUnload="1", _Top="1500", _Left="3000")
        program.start(clock_offset=-3600)
        assert main_rect(wine_env)[:2] == (200, 100)
        program.click("&Abgleich")
        assert server.held.wait(20), "no second request"
        program.click("&Ende")
        assert wine_env.msgbox("ZETO")["text"] == CLOSE_QUESTION
        server.release()
        # The program ends by the reply; a box still open afterwards is answered with Yes.
        if program.wait_end(15) is None:
            wine_env.driver("msgbox", "--caption", "ZETO", "--press", "Yes")
            assert program.wait_end(30) == 0
        assert any(line.startswith("Korrektur von ") for line in program.log_lines()), program.log_lines()
        assert (program.setting("_Top"), program.setting("_Left")) == ("1500", "3000")
    finally:
        server.stop()


def test_minimised_window_stores_its_normal_position(zeto, wine_env):
    program = zeto()
    program.preset(_Top="1500", _Left="3000")
    program.start()
    assert main_rect(wine_env)[:2] == (200, 100)
    wine_env.drive("post", *zp.MAIN, str(WM_SYSCOMMAND), str(SC_MINIMIZE))
    wait_for(lambda: main_rect(wine_env)[:2] != (200, 100), 10, "the window to be minimised")
    end_by_its_own_button(program)
    assert (program.setting("_Top"), program.setting("_Left")) == ("1500", "3000")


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
    time.sleep(1.2)  # so that the next press is no double click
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
    time.sleep(1.2)  # so that the next double click is not taken for part of the first
    zp.press_tray_icon(wine_env, double=True)
    wait_hidden(wine_env)
    time.sleep(1.5)  # a second toggle would have shown it again by now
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
    # Past the 60th tick, with time to spare, to show that no request starts.
    time.sleep(max(0.0, started + 66 - time.monotonic()))
    assert service.requests() == []
    assert not [line for line in program.log_lines() if line.startswith("Zugriff via")]
    assert program.status() == "Bereit für Zeitabgleich"
    program.click("&Ende")
    assert program.wait_end(30) == 0


# ------------------------------------------------------------ stored position

SCREEN_WIDTH, SCREEN_HEIGHT = we.SCREEN[0], we.SCREEN[1]


@pytest.mark.parametrize("top, left, placed", [
    ("0", "0", (0, 0)),
    (str(SCREEN_HEIGHT * TWIPS_PER_PIXEL), "0", None),
    ("99999", "0", None),
    ("0", "-1", None),
    # The corner lies on the screen, but the window would lie wholly beyond its right edge
    # (its last twip rounds to the pixel at the edge); a pixel further left one column shows.
    ("0", str(SCREEN_WIDTH * TWIPS_PER_PIXEL - 1), None),
    ("0", str((SCREEN_WIDTH - 1) * TWIPS_PER_PIXEL), (SCREEN_WIDTH - 1, 0)),
], ids=["top-left", "top-at-screen-height", "top-beyond-screen", "left-negative", "wholly-off-screen",
        "one-column-on-screen"])
def test_stored_position_is_used_or_the_window_is_centred(zeto, wine_env, top, left, placed):
    program = zeto()
    program.preset(_Top=top, _Left=left)
    program.start()
    x, y, right, bottom = main_rect(wine_env)
    if placed:
        assert (x, y) == placed
    else:
        assert abs(x - (SCREEN_WIDTH - (right - x)) // 2) <= 1
        assert abs(y - (SCREEN_HEIGHT - (bottom - y)) // 2) <= 1
    program.click("&Ende")
    assert program.wait_end(30) == 0
    assert program.setting("_Top") == str(y * TWIPS_PER_PIXEL)
    assert program.setting("_Left") == str(x * TWIPS_PER_PIXEL)


# ------------------------------------------------------------ resolution and fonts

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
METRICS_KEY = r"HKCU\Control Panel\Desktop\WindowMetrics"
SCREENSHOTS = os.environ.get("ZETO_E2E_SCREENSHOTS") == "1"


@pytest.fixture
def desktop_setting(wine_env):
    """Sets values that every later Wine process of the session reads (resolution, fonts) and
    puts the old ones back after the test."""
    changed = []

    def set_value(key: str, name: str, value: str | int, type: str) -> None:  # noqa: A002
        changed.append((key, name, wine_env.reg_query_value(key, name)))
        wine_env.reg_add(key, name, value, type)

    yield set_value
    for key, name, before in reversed(changed):
        if before is None:
            wine_env.reg_delete_value(key, name)
        else:
            wine_env.reg_add(key, name, before.data, before.type)


def client_image(env: we.WineEnv, tmp: Path, dpi: int):
    """The main window's client area as a Pillow image, found from the status line's place
    (left 1275, top 2400 twips)."""
    from PIL import Image

    left, top, _, _ = (int(n) for n in env.drive("rect", *zp.MAIN, zp.STATUS).split())
    x0, y0 = left - round(1275 * dpi / 1440), top - round(2400 * dpi / 1440)
    width, height = round(6885 * dpi / 1440), round(3135 * dpi / 1440)
    shot = env.screenshot(tmp / "screen.png")
    return Image.open(shot).convert("RGB").crop((x0, y0, x0 + width, y0 + height))


def is_lit(pixel) -> bool:
    return sum(pixel) > 60


def is_earth(pixel) -> bool:
    """The Earth's blue and green, as opposed to the yellow texts, white stars and black."""
    r, g, b = pixel
    return max(g, b) > 70 and max(g, b) > r + 25


@pytest.mark.parametrize("dpi", [120, 144])
def test_background_scales_with_the_layout(zeto, wine_env, desktop_setting, tmp_path, dpi):
    """At a higher resolution the picture grows with the layout: the Earth reaches down the
    left edge, and no second Earth shows in the labels (their brush is the same picture)."""
    desktop_setting(DESKTOP_KEY, "LogPixels", dpi, "REG_DWORD")
    program = zeto()
    program.start()
    x, y, right, bottom = main_rect(wine_env)
    assert right - x > 459 * dpi // 96, "the layout did not grow"
    zp.wait_next_tick(program)  # the window is painted
    image = client_image(wine_env, tmp_path, dpi)
    scale = dpi / 96
    # In the picture, column 5 is lit down to row 192.
    lit_rows = [row for row in range(image.height) if is_lit(image.getpixel((5, row)))]
    assert lit_rows and lit_rows[-1] >= 0.9 * 192 * scale, lit_rows[-1:]
    # Right of the Earth, up to the buttons, there is only the starry ground and the texts.
    earth_right = round(110 * scale)
    buttons_left = round(5700 * dpi / 1440)
    second_earth = sum(1 for col in range(earth_right, buttons_left - 4) for row in range(image.height)
                       if is_earth(image.getpixel((col, row))))
    assert second_earth < 20, f"{second_earth} pixels of a second Earth"
    if SCREENSHOTS and dpi == 144:
        image.save(we.REPO / "docs" / "main-window-144dpi.png")
    program.click("&Ende")
    assert program.wait_end(30) == 0


def logfont(height: int, face: str) -> str:
    """A LOGFONTW as `reg add` takes REG_BINARY data: hex digits."""
    import struct

    return struct.pack("<5l8B64s", height, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 0, 0,
                       face.encode("utf-16-le").ljust(64, b"\0")).hex()


def test_status_line_font_fits_its_height(zeto, wine_env, desktop_setting, tmp_path):
    """Windows 10 and 11 give the message font a cell taller than the status line. The line
    shows its text whole: with a font cut off at the bottom, the line's last rows would cross
    every letter; whole, only the descender of the "g" reaches them."""
    desktop_setting(METRICS_KEY, "MessageFont", logfont(-16, "Tahoma"), "REG_BINARY")
    program = zeto()
    program.start()
    assert program.status() == "Bereit für Zeitabgleich"
    zp.wait_next_tick(program)  # the window is painted
    left, top, right, bottom = (int(n) for n in wine_env.drive("rect", *zp.MAIN, zp.STATUS).split())
    shot = wine_env.screenshot(tmp_path / "screen.png")
    from PIL import Image

    line = Image.open(shot).convert("RGB").crop((left, top, right, bottom))

    def text_pixels(rows) -> int:
        return sum(1 for row in rows for col in range(line.width)
                   if (lambda p: p[0] > 90 and p[0] - p[2] > 50)(line.getpixel((col, row))))

    assert text_pixels(range(line.height)) > 50, "no text in the status line"
    bottom_rows = text_pixels(range(line.height - 2, line.height))
    assert bottom_rows < 15, f"{bottom_rows} text pixels in the line's last two rows: the font is cut off"
    program.click("&Ende")
    assert program.wait_end(30) == 0
