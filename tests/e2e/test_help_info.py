"""The online help ("&Hilfe") and the information dialog ("&Info", a click on the main
window's free surface) of the real program under Wine."""

from __future__ import annotations

import datetime
import html
import os
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

import wine_env as we
import zeto_program as zp

HELP_NOT_FOUND = "Die Online-Hilfe konnte leider nicht gefunden werden ..."

INFO_CLASS = "ZetoInfoDialog"
LABEL = "#3100"
MAIL_BUTTON = "#3000"
VERSION_SEARCH_BUTTON = "#3001"
CLOSE_BUTTON = "#3003"

PRODUCT_LINE = "ZETO (V3.7a) – Windows-Uhr per HTTP übers Web korrigieren"
SITE_LINE = ("Verbesserungsvorschläge sind mir immer gern willkommen. Weitere interessante Tools und Infos "
             "finden Sie auf meiner Web-Site unter WWW.MERVAN-SOFTWARE.DE")
BUTTON_CAPTIONS = {
    VERSION_SEARCH_BUTTON: "Auf MERVAN nach neuer &Version dieser Software suchen",
    MAIL_BUTTON: "&E-Mail an MERVAN schreiben",
    CLOSE_BUTTON: "&Fenster schliessen",
}

# Where the clock display lies in the main window's client area, in twips: its left
# edge and its width. Everything left of it is the globe picture, free surface.
DISPLAY_LEFT_TWIPS = 1500
DISPLAY_WIDTH_TWIPS = 4305


# ---------------------------------------------------------------- helpers


def windows_version(env: we.WineEnv) -> str:
    """Wine's Windows version as "major.minor.build", read from the prefix's registry."""
    key = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion"
    return f"{env.reg_query(key, 'CurrentVersion')}.{env.reg_query(key, 'CurrentBuildNumber')}"


def attrib(env: we.WineEnv, flag: str, path: Path) -> None:
    """Sets a DOS attribute (e.g. "+h") through Wine's attrib, as a user of Windows would."""
    env.wine("attrib", flag, we.win_path(path), check=True)
    listing = env.wine("attrib", we.win_path(path), check=True).stdout.decode("cp850", "replace")
    columns = listing.split(we.win_path(path))[0]
    assert flag[1].upper() in columns, f"attrib {flag} did not stick: {listing!r}"


def info_windows(env: we.WineEnv) -> list[str]:
    """Handles of all top-level windows of the dialog's class, shown or not."""
    out = env.drive("list", "--all")
    return [line.split("\t")[0] for line in out.split("\n") if line.split("\t")[1:2] == [INFO_CLASS]]


def wait_info(env: we.WineEnv) -> str:
    """Waits for the shown information dialog; its handle."""
    return env.drive("wait-window", *zp.INFO, "--visible", "--timeout", "20")


def info_text(env: we.WineEnv, control: str) -> str:
    return env.drive("text", *zp.INFO, control)


def info_click(env: we.WineEnv, control: str) -> None:
    env.drive("click", *zp.INFO, control)


def paragraphs(label: str) -> list[str]:
    """The label's text split at empty lines; the static shows each CR as CR LF."""
    return label.replace("\r\n", "\n").split("\n\n")


def rect(env: we.WineEnv, *window_and_control: str) -> tuple[int, int, int, int]:
    left, top, right, bottom = map(int, env.drive("rect", *window_and_control).split())
    return left, top, right, bottom


def click_screen(env: we.WineEnv, x: int, y: int) -> None:
    """A real click of the left mouse button at a screen point (through the X server)."""
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], env=env.env, check=True,
                   timeout=30, stdin=subprocess.DEVNULL, capture_output=True)


def main_surface_point(env: we.WineEnv, client_x: int, client_y: int) -> tuple[int, int]:
    """The screen point of a point of the main window's client area (in pixels), found from
    the clock display, whose top is the client area's top."""
    left, top, right, _ = rect(env, *zp.MAIN, zp.DISPLAY)
    pixels_per_twip = (right - left) / DISPLAY_WIDTH_TWIPS
    client_left = left - round(DISPLAY_LEFT_TWIPS * pixels_per_twip)
    return client_left + client_x, top + client_y


def both_records(program: zp.ZetoProgram, capture: we.ShellCapture, count: int = 1) -> tuple[list, list]:
    """What the shell was asked to open: the test build's own trace and what reached the
    shell's handler."""
    captured = capture.targets(count=count, wait=10)
    return program.shell_targets(), captured


def save_screenshot(env: we.WineEnv, window: tuple[str, ...], target: Path) -> None:
    left, top, right, bottom = rect(env, *window)
    shot = env.tmp / "screen.png"
    env.screenshot(shot)
    subprocess.run(["convert", str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                    str(target)], check=True, timeout=60, stdin=subprocess.DEVNULL, capture_output=True)
    shot.unlink()


@pytest.fixture
def program(zeto, wine_env) -> zp.ZetoProgram:
    """The test build in a folder of its own; an information dialog still open at the end
    is closed first, so that the program's own "&Ende" ends it."""
    installed = zeto()
    yield installed
    if installed.running() and info_windows(wine_env):
        wine_env.driver("close", *zp.INFO)


# ---------------------------------------------------------------- online help


def _ordinary_file(env, path):
    path.write_text("<html><body>Hilfe neben dem Programm</body></html>")


def _hidden_file(env, path):
    _ordinary_file(env, path)
    attrib(env, "+h", path)


def _system_file(env, path):
    _ordinary_file(env, path)
    attrib(env, "+s", path)


def _read_only_file(env, path):
    _ordinary_file(env, path)
    attrib(env, "+r", path)


def _folder(env, path):
    path.mkdir()
    (path / "index.htm").write_text("<html></html>")


def _nothing(env, path):
    pass


@pytest.mark.parametrize("beside_program, opens_beside", [
    (_nothing, False),
    (_ordinary_file, True),
    (_read_only_file, True),
    (_hidden_file, False),
    (_system_file, False),
    (_folder, False),
], ids=lambda value: value.__name__.strip("_") if callable(value) else None)
def test_help_opens_the_first_ordinary_help_page(program, wine_env, shell_capture, beside_program, opens_beside):
    beside = program.folder / "index.htm"
    in_help_folder = program.folder / "hilfe" / "index.htm"
    assert in_help_folder.is_file(), "the build installs the help pages into the program's hilfe folder"
    beside_program(wine_env, beside)
    program.start()

    program.click("&Hilfe")

    expected = we.win_path(beside if opens_beside else in_help_folder)
    trace, captured = both_records(program, shell_capture)
    assert trace == [expected]
    assert captured == [expected]
    assert wine_env.driver("no-msgbox", "--for", "1")[0] == 0
    assert program.visible()


def test_help_without_any_page_only_says_so(program, wine_env, shell_capture):
    shutil.rmtree(program.folder / "hilfe")
    program.start()

    program.click("&Hilfe")

    box = wine_env.msgbox("ZETO", press="OK")
    assert box == {"icon": "information", "buttons": ["OK"], "default": "OK", "text": HELP_NOT_FOUND}
    assert shell_capture.targets(wait=2) == []
    assert program.shell_targets() == []
    assert program.running() and program.visible()


# ---------------------------------------------------------------- help contents

# Messages and log lines of the program that the help must explain: (subsystem whose
# texts.h holds it, constant). "%1" stands for any one word of the help's wording.
EXPLAINED_TEXTS = [
    ("support", "kHelpNotFound"),
    ("settings", "kAttributesNotCleared"),
    ("settings", "kFileNotDeleted"),
    ("sync", "kDebugPrefix"),
    ("sync", "kDebugError"),
    ("sync", "kDebugMailPlea"),
    ("sync", "kDebugProgramEnds"),
    ("sync", "kClockNotSetNoRight"),
    ("sync", "kClockNotSetError"),
    ("sync", "kClockNotSetNoRightLog"),
    ("sync", "kClockNotSetErrorLog"),
]


def program_text(subsystem: str, name: str) -> str:
    """A text constant as the program spells it (adjacent literals joined)."""
    header = (we.REPO / "src" / subsystem / "texts.h").read_text(encoding="utf-8")
    match = re.search(name + r'\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);', header)
    assert match, f"{name} not found in {subsystem}/texts.h"
    return "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(1)))


def readable_text(page: Path) -> str:
    """What a browser shows of a page: tags dropped, entities resolved, blanks collapsed."""
    without_tags = re.sub(r"<[^>]*>", "", page.read_text(encoding="utf-8"))
    return re.sub(r"\s+", " ", html.unescape(without_tags))


def test_help_explains_every_message_and_log_line():
    help_text = " ".join(readable_text(page) for page in sorted((we.REPO / "help").glob("*.htm")))
    missing = []
    for subsystem, name in EXPLAINED_TEXTS:
        text = program_text(subsystem, name)
        pattern = r"\S+".join(re.escape(part) for part in re.split(r"%\d", text))
        if not re.search(pattern, help_text):
            missing.append(f"{name}: {text!r}")
    assert missing == []


def test_help_pages_name_the_version_of_the_build():
    # The pages carry no version of their own: the build fills in the one the
    # information dialog shows.
    shown = PRODUCT_LINE.split(" – ")[0]
    for page in sorted((we.REPO / "help").glob("*.htm")):
        assert not re.search(r"V\d", page.read_text(encoding="utf-8")), page.name
    installed = sorted((we.find_win_build() / "src" / "hilfe").glob("*.htm"))
    assert installed
    for page in installed:
        text = readable_text(page)
        assert f"{shown} · MERVAN Software" in text, page.name
        assert "@" not in text, page.name


# ---------------------------------------------------------------- information dialog


def test_info_shows_program_copyright_and_site_and_the_three_buttons(program, wine_env):
    program.start()
    year = datetime.date.today().year

    program.click("&Info")
    wait_info(wine_env)

    assert info_text(wine_env, ".") == "Info über ZETO"
    label = info_text(wine_env, LABEL)
    product, notice, site = paragraphs(label)
    assert product == PRODUCT_LINE
    assert str(year) in notice
    assert site == SITE_LINE
    for button, caption in BUTTON_CAPTIONS.items():
        assert info_text(wine_env, button) == caption
        assert wine_env.drive("control-visible", *zp.INFO, button) == "1"
        assert wine_env.drive("enabled", *zp.INFO, button) == "1"

    if os.environ.get("ZETO_E2E_SCREENSHOTS") == "1":
        time.sleep(1)  # let the dialog paint itself completely
        save_screenshot(wine_env, zp.INFO, we.REPO / "docs" / "info-dialog.png")


# The shell completes an address without a scheme that begins with "www." to http.
@pytest.mark.parametrize("button, expected, scheme_added", [
    (VERSION_SEARCH_BUTTON, "www.mervan-software.de/?find_update&app=zeto&ver=3.7.102&win={windows}", "http://"),
    (MAIL_BUTTON, "mailto:support@mervan-software.de?subject=Ihre Software ZETO (V3.7a) unter Windows {windows}", ""),
], ids=["version-search", "mail"])
def test_info_buttons_open_version_search_and_support_mail(program, wine_env, shell_capture, button, expected,
                                                           scheme_added):
    target = expected.format(windows=windows_version(wine_env))
    program.start()
    program.click("&Info")
    wait_info(wine_env)

    info_click(wine_env, button)

    trace, captured = both_records(program, shell_capture)
    assert trace == [target]
    assert captured == [scheme_added + target]
    # The dialog stays open for more.
    assert wine_env.drive("visible", *zp.INFO) == "1"


@pytest.mark.parametrize("again", ["info-button", "surface-click"])
def test_info_shown_again_brings_the_same_dialog(program, wine_env, again):
    program.start()
    program.click("&Info")
    first = wait_info(wine_env)
    # A state that a rebuilt dialog would not have: the focus on the last button.
    wine_env.drive("focus", *zp.INFO, CLOSE_BUTTON)

    if again == "info-button":
        program.click("&Info")  # returns when the program has handled it
    else:
        wine_env.drive("mouse", *zp.MAIN, ".")  # posted: handled some time later
        time.sleep(1)  # time for a second dialog to come up, were one made

    assert info_windows(wine_env) == [first]
    assert wait_info(wine_env) == first
    assert wine_env.drive("focused", *zp.INFO).startswith(CLOSE_BUTTON + "\t")


def test_close_button_ends_the_dialog_and_a_surface_click_opens_it_anew(program, wine_env):
    program.start()
    program.click("&Info")
    wait_info(wine_env)

    info_click(wine_env, CLOSE_BUTTON)
    wine_env.drive("wait-gone", *zp.INFO, "--timeout", "20")
    assert info_windows(wine_env) == []
    assert program.running() and program.visible()

    # A real click on the globe picture, which is no control.
    click_screen(wine_env, *main_surface_point(wine_env, 20, 20))
    second = wait_info(wine_env)
    assert info_windows(wine_env) == [second]
    assert paragraphs(info_text(wine_env, LABEL))[0] == PRODUCT_LINE


def test_info_dialog_outlives_the_main_window(program, wine_env):
    program.start()
    program.click("&Info")
    wait_info(wine_env)

    program.click("&Ende")
    wine_env.drive("wait-gone", *zp.MAIN, "--timeout", "20")
    time.sleep(1)  # a process about to end would be gone by now

    assert program.running()
    assert wine_env.drive("visible", *zp.INFO) == "1"
    assert paragraphs(info_text(wine_env, LABEL))[0] == PRODUCT_LINE

    info_click(wine_env, CLOSE_BUTTON)
    assert program.wait_end(30) == 0
