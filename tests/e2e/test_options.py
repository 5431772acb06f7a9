"""The options dialog of the real program: defaults, the LAN/proxy/login cascade, the number
boxes, the stored password and the autostart registration."""

from __future__ import annotations

import os
import re

import pytest

import wine_env as we
import zeto_program as zp

# Control ids of the options dialog.
FRAME_AUTOMATIC, AUTOSTART, AUTO_UNLOAD, FRAME_LAN, LAN = "#2001", "#2002", "#2003", "#2004", "#2005"
DELAY_LABEL, DELAY, MINUTES, PROXY, PROXY_FRAME = "#2006", "#2007", "#2008", "#2009", "#2010"
PROXY_NAME_LABEL, PROXY_NAME, PROXY_PORT_LABEL, PROXY_PORT = "#2011", "#2012", "#2013", "#2014"
LOGIN_FRAME, LOGIN, LOGIN_NAME_LABEL, LOGIN_NAME = "#2015", "#2016", "#2017", "#2018"
PASSWORD_LABEL, PASSWORD, OK_BUTTON, BANNER = "#2019", "#2020", "#2021", "#2022"

# What each check box shows when it is ticked (besides what the boxes outside show).
SHOWN_BY_LAN = (DELAY_LABEL, DELAY, MINUTES, PROXY, PROXY_FRAME)
SHOWN_BY_PROXY = (PROXY_NAME_LABEL, PROXY_NAME, PROXY_PORT_LABEL, PROXY_PORT, LOGIN_FRAME, LOGIN)
SHOWN_BY_LOGIN = (LOGIN_NAME_LABEL, LOGIN_NAME, PASSWORD_LABEL, PASSWORD)
ALWAYS_SHOWN = (FRAME_AUTOMATIC, AUTOSTART, AUTO_UNLOAD, FRAME_LAN, LAN, OK_BUTTON, BANNER)

SHELL_FOLDERS_KEY = r"HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"


class Options:
    """The options dialog of a running program, driven through the UI driver."""

    def __init__(self, program: zp.ZetoProgram):
        self.env = program.env
        program.click("O&ptionen")
        self.env.drive("wait-window", *zp.OPTIONS, "--visible", "--timeout", "15")

    def click(self, control: str) -> None:
        self.env.drive("click", *zp.OPTIONS, control)

    def checked(self, control: str) -> str:
        return self.env.drive("checked", *zp.OPTIONS, control)

    def text(self, control: str) -> str:
        return self.env.drive("text", *zp.OPTIONS, control)

    def shown(self, control: str) -> bool:
        return self.env.drive("control-visible", *zp.OPTIONS, control) == "1"

    def focus(self, control: str) -> None:
        self.env.drive("focus", *zp.OPTIONS, control)

    def type(self, control: str, characters: str) -> None:
        self.env.drive("type", *zp.OPTIONS, control, characters)

    def set_text(self, control: str, text: str) -> None:
        self.env.drive("set-text", *zp.OPTIONS, control, text)

    def enter(self, control: str, characters: str, leave_to: str) -> None:
        """Moves the focus into the box, empties it, types the characters, and leaves it."""
        self.focus(control)
        self.set_text(control, "")
        self.type(control, characters)
        self.focus(leave_to)

    def shown_controls(self, controls) -> dict[str, bool]:
        """Whether each control is shown (its own visibility), read in one go."""
        shown = {}
        for line in self.env.drive("controls", *zp.OPTIONS).split("\n"):
            fields = line.split("\t")
            shown[fields[1]] = "visible=1" in fields[4:]
        return {control: shown[control] for control in controls}


def all_shown(controls, shown: bool = True) -> dict[str, bool]:
    return {control: shown for control in controls}


def end(program: zp.ZetoProgram) -> None:
    program.click("&Ende")
    assert program.wait_end(30) == 0


# ------------------------------------------------------------ first run

def test_first_run_shows_the_defaults_and_stores_nothing_until_the_end(zeto, wine_env):
    program = zeto()
    program.start()
    assert not zp.stored_settings(wine_env)
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") is None

    options = Options(program)
    assert wine_env.drive("text", *zp.OPTIONS, ".") == "ZETO - Optionen"
    assert [options.text(box) for box in (PROXY_NAME, PROXY_PORT, DELAY, LOGIN_NAME)] == [
        "MeinProxy", "8080", "0", "IhrLoginName"]
    assert {box: options.checked(box) for box in (AUTOSTART, AUTO_UNLOAD, LAN, PROXY, LOGIN)} == {
        AUTOSTART: "0", AUTO_UNLOAD: "0", LAN: "0", PROXY: "0", LOGIN: "0"}
    assert options.text(LAN) == "Zugriff über &LAN "
    # Only the LAN check box is seen in its frame.
    assert options.shown_controls(ALWAYS_SHOWN) == all_shown(ALWAYS_SHOWN)
    hidden = SHOWN_BY_LAN + SHOWN_BY_PROXY + SHOWN_BY_LOGIN
    assert options.shown_controls(hidden) == all_shown(hidden, False)
    assert not zp.stored_settings(wine_env)

    left, top, _, _ = (int(n) for n in wine_env.drive("rect", *zp.MAIN).split())
    end(program)
    twips_per_pixel = 15  # 96 dots per inch
    assert zp.stored_settings(wine_env) == {"_Top": str(top * twips_per_pixel), "_Left": str(left * twips_per_pixel)}
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") is None


# ------------------------------------------------------------ LAN, proxy, login

def test_lan_proxy_login_cascade(zeto, wine_env):
    program = zeto()
    program.start()
    options = Options(program)

    options.click(LAN)
    assert options.checked(LAN) == "1" and program.setting("LAN") == "1"
    assert options.shown_controls(SHOWN_BY_LAN) == all_shown(SHOWN_BY_LAN)
    assert options.shown_controls(SHOWN_BY_PROXY + SHOWN_BY_LOGIN) == all_shown(SHOWN_BY_PROXY + SHOWN_BY_LOGIN,
                                                                                  False)
    options.click(PROXY)
    assert options.checked(PROXY) == "1" and program.setting("UseProxy") == "1"
    assert options.shown_controls(SHOWN_BY_PROXY) == all_shown(SHOWN_BY_PROXY)
    assert options.shown_controls(SHOWN_BY_LOGIN) == all_shown(SHOWN_BY_LOGIN, False)
    options.click(LOGIN)
    assert options.checked(LOGIN) == "1" and program.setting("UseLogin") == "1"
    assert options.shown_controls(SHOWN_BY_LOGIN) == all_shown(SHOWN_BY_LOGIN)

    # Clearing LAN clears and stores the boxes that depend on it, and hides them.
    options.click(LAN)
    assert [program.setting(key) for key in ("LAN", "UseProxy", "UseLogin")] == ["0", "0", "0"]
    assert [options.checked(box) for box in (LAN, PROXY, LOGIN)] == ["0", "0", "0"]
    dependent = SHOWN_BY_LAN + SHOWN_BY_PROXY + SHOWN_BY_LOGIN
    assert options.shown_controls(dependent) == all_shown(dependent, False)
    assert options.shown(LAN)

    options.click(LAN)
    assert program.setting("LAN") == "1"
    assert options.shown(PROXY) and options.checked(PROXY) == "0"
    assert program.setting("UseProxy") == "0"
    assert options.shown_controls(SHOWN_BY_PROXY) == all_shown(SHOWN_BY_PROXY, False)

    # Closing the dialog with its close box keeps every value.
    wine_env.drive("close", *zp.OPTIONS)
    wine_env.drive("wait-gone", *zp.OPTIONS, "--visible", "--timeout", "15")
    options = Options(program)
    assert [options.checked(box) for box in (LAN, PROXY, LOGIN)] == ["1", "0", "0"]
    end(program)


def test_stored_proxy_without_lan_is_shown_cleared_but_kept(zeto, wine_env):
    program = zeto()
    program.preset(LAN="0", UseProxy="1", UseLogin="1")
    program.start()
    options = Options(program)
    assert [options.checked(box) for box in (LAN, PROXY, LOGIN)] == ["0", "0", "0"]
    assert not options.shown(PROXY)
    assert (program.setting("UseProxy"), program.setting("UseLogin")) == ("1", "1")

    options.click(LAN)
    assert program.setting("LAN") == "1"
    assert options.shown(PROXY) and options.checked(PROXY) == "0"
    assert (program.setting("UseProxy"), program.setting("UseLogin")) == ("1", "1")
    end(program)

    # The stored choice comes back once LAN is on.
    program.start()
    options = Options(program)
    assert [options.checked(box) for box in (LAN, PROXY, LOGIN)] == ["1", "1", "1"]
    assert options.shown_controls(SHOWN_BY_PROXY + SHOWN_BY_LOGIN) == all_shown(SHOWN_BY_PROXY + SHOWN_BY_LOGIN)
    end(program)


def proxy_options(program: zp.ZetoProgram) -> Options:
    """The dialog with LAN and proxy ticked, so that the proxy boxes can be used."""
    options = Options(program)
    options.click(LAN)
    options.click(PROXY)
    return options


# ------------------------------------------------------------ number boxes

@pytest.mark.parametrize("typed, shown", [
    ("0", "8080"),
    ("99999", "8080"),
    ("32768", "8080"),
    ("99999999999", "8080"),
    ("08080", "8080"),
    ("80", "80"),
    ("32767", "32767"),
    ("", "8080"),
])
def test_proxy_port_is_made_valid_when_leaving_the_box(zeto, typed, shown):
    program = zeto()
    program.start()
    options = proxy_options(program)
    options.enter(PROXY_PORT, typed, leave_to=PROXY_NAME)
    assert options.text(PROXY_PORT) == shown
    assert program.setting("ProxyPort") == shown
    end(program)


def test_number_boxes_take_digits_only(zeto):
    program = zeto()
    program.start()
    options = proxy_options(program)

    options.focus(PROXY_PORT)
    options.set_text(PROXY_PORT, "")
    options.type(PROXY_PORT, "1a-2 B.3,x\b4")  # Backspace takes the 3 back
    assert options.text(PROXY_PORT) == "124"
    options.focus(PROXY_NAME)
    assert program.setting("ProxyPort") == "124"

    # Entering the delay box selects its digit, so the next key replaces it.
    options.focus(DELAY)
    options.type(DELAY, "5")
    assert options.text(DELAY) == "5"
    options.type(DELAY, "7a-")  # one character only; letters and the minus are refused
    assert options.text(DELAY) == "5"
    options.focus(PROXY_NAME)
    assert program.setting("LANDelay") == "5"
    options.focus(DELAY)
    options.type(DELAY, "-x3")
    assert options.text(DELAY) == "3"
    options.focus(PROXY_PORT)
    assert program.setting("LANDelay") == "3"

    # An empty delay becomes 0.
    options.focus(DELAY)
    options.type(DELAY, "\b")
    assert options.text(DELAY) == ""
    options.focus(PROXY_NAME)
    assert options.text(DELAY) == "0"
    assert program.setting("LANDelay") == "0"
    end(program)


@pytest.mark.parametrize("box, key, needs_login", [
    (PROXY_NAME, "ProxyName", False),
    (LOGIN_NAME, "LoginName", True),
])
def test_names_are_stored_without_surrounding_blanks(zeto, box, key, needs_login):
    program = zeto()
    program.start()
    options = proxy_options(program)
    if needs_login:
        options.click(LOGIN)
    typed = "  127.0.0.1  " if key == "ProxyName" else "  Jürgen Groß  "
    options.enter(box, typed, leave_to=PROXY_PORT)
    assert program.setting(key) == typed.strip()
    assert options.text(box) == typed  # the box keeps what was typed
    end(program)
    program.start()
    assert Options(program).text(box) == typed.strip()
    end(program)


# ------------------------------------------------------------ password

def test_password_is_stored_protected_and_comes_back(zeto, wine_env):
    password = "Geheim-42 äß"
    program = zeto()
    program.start()
    options = proxy_options(program)
    options.click(LOGIN)
    options.enter(PASSWORD, password, leave_to=LOGIN_NAME)
    assert options.text(PASSWORD) == password
    stored = program.setting("LoginPW")
    assert stored is not None and stored.startswith("DPAPI:")
    assert re.fullmatch(r"DPAPI:[0-9A-F]+", stored)
    readable = [password] + [password.encode(code).hex() for code in ("cp1252", "utf-8", "utf-16-le")]
    assert not [form for form in readable if form.lower() in stored.lower()]
    end(program)

    program.start()
    options = Options(program)
    assert options.checked(LOGIN) == "1"
    assert options.text(PASSWORD) == password
    end(program)


def test_unreadable_stored_password_is_kept_until_one_is_typed(zeto, wine_env):
    unreadable = "DPAPI:0102"  # not protected data at all, so the system cannot read it
    program = zeto()
    program.preset(LAN="1", UseProxy="1", UseLogin="1", LoginPW=unreadable)
    program.start()
    options = Options(program)
    assert options.text(PASSWORD) == ""
    options.focus(PASSWORD)
    options.focus(LOGIN_NAME)
    assert program.setting("LoginPW") == unreadable
    options.enter(PASSWORD, "neu", leave_to=LOGIN_NAME)
    assert program.setting("LoginPW").startswith("DPAPI:") and program.setting("LoginPW") != unreadable
    end(program)


# ------------------------------------------------------------ autostart

@pytest.fixture
def startup_folder(wine_env, tmp_path):
    """The user's Startup folder pointed at a folder of the test, and put back afterwards."""
    before = wine_env.reg_query(SHELL_FOLDERS_KEY, "Startup")
    folder = tmp_path / "Start Menu" / "Autostart"
    folder.mkdir(parents=True)
    wine_env.reg_add(SHELL_FOLDERS_KEY, "Startup", we.win_path(folder))
    yield folder
    if before is None:
        wine_env.reg_delete_value(SHELL_FOLDERS_KEY, "Startup")
    else:
        wine_env.reg_add(SHELL_FOLDERS_KEY, "Startup", before)


def autostart_command(program: zp.ZetoProgram) -> str:
    return f'"{we.win_path(program.exe)}" /AUTOSTART'


def test_autostart_box_writes_and_deletes_the_run_entry(zeto, wine_env):
    program = zeto()
    assert " " in str(program.folder)
    program.start()
    options = Options(program)
    assert options.checked(AUTOSTART) == "0"

    options.click(AUTOSTART)
    assert options.checked(AUTOSTART) == "1"
    assert wine_env.reg_query_value(zp.RUN_KEY, "ZETO") == we.RegValue("REG_SZ", autostart_command(program))
    options.click(AUTOSTART)
    assert options.checked(AUTOSTART) == "0"
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") is None
    # Ticked at the end: the next start finds the entry.
    options.click(AUTOSTART)
    end(program)
    program.start()
    assert Options(program).checked(AUTOSTART) == "1"
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") == autostart_command(program)
    end(program)


def test_existing_run_entry_ticks_the_box_and_is_left_as_it_is(zeto, wine_env):
    old = r'"C:\Alter Ort\ZETO.exe" /AUTOSTART'
    program = zeto()
    wine_env.reg_add(zp.RUN_KEY, "ZETO", old)
    program.start()
    assert Options(program).checked(AUTOSTART) == "1"
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") == old
    end(program)
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") == old


@pytest.mark.parametrize("old_entry", [None, r'"C:\Alter Ort\ZETO.exe" /AUTOSTART'], ids=["no-entry", "old-entry"])
def test_startup_shortcut_is_replaced_by_the_run_entry(zeto, wine_env, startup_folder, old_entry):
    shortcut = startup_folder / "ZETO.lnk"
    shortcut.write_bytes(b"L\0\0\0 any shortcut")
    program = zeto()
    if old_entry:
        wine_env.reg_add(zp.RUN_KEY, "ZETO", old_entry)
    program.start()
    wine_env.drive("no-msgbox", "--for", "1")
    assert not shortcut.exists()
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") == autostart_command(program)
    assert Options(program).checked(AUTOSTART) == "1"
    end(program)


def test_hidden_startup_shortcut_is_left_alone(zeto, wine_env, startup_folder):
    shortcut = startup_folder / "ZETO.lnk"
    shortcut.write_bytes(b"L\0\0\0 a hidden shortcut")
    wine_env.wine("attrib", "+h", we.win_path(shortcut), check=True)
    assert "user.DOSATTRIB" in os.listxattr(shortcut), "Wine could not mark the file hidden"
    program = zeto()
    program.start()
    wine_env.drive("no-msgbox", "--for", "1")
    assert shortcut.exists()
    assert wine_env.reg_query(zp.RUN_KEY, "ZETO") is None
    assert Options(program).checked(AUTOSTART) == "0"
    end(program)
