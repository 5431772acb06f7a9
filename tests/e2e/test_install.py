"""The setup file under Wine: silent install in both modes, the installed program, where its
log goes, an upgrade over a running program, and an uninstall that leaves only what the user
keeps; the settings it refuses, its folder, the service component, and the wizard's finish
page. Needs build/ZETO-Setup-<version>.exe (scripts/package.sh) or $ZETO_SETUP."""

from __future__ import annotations

import os
import re
import shutil
import struct
import subprocess
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass
from pathlib import Path

import pytest

import wine_env as we
import zeto_program as zp
from zeto_program import ACCESS, RUN_KEY, SERVICE_KEY, SERVICE_SETTINGS_KEY

UNINSTALL_KEY = r"Software\Microsoft\Windows\CurrentVersion\Uninstall\ZETO"
SHELL_FOLDERS = r"Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
HELP_PAGES = sorted(p.name for p in (we.REPO / "help").iterdir())
WIZARD = "Installation von ZETO"
# Outside the programs folder, as an administrator may choose with /D=.
OWN_FOLDER = r"C:\Werkzeuge\ZETO"


def project_version() -> tuple[int, int, int]:
    header = (we.REPO / "src" / "res" / "resource.h").read_text()
    major, minor, revision = (int(re.search(rf"#define ZETO_VERSION_{name} (\d+)", header).group(1))
                              for name in ("MAJOR", "MINOR", "REVISION"))
    return major, minor, revision


MAJOR, MINOR, REVISION = project_version()
VERSION = f"{MAJOR}.{MINOR}.0"
FULL_VERSION = f"{VERSION}.{REVISION}"


def setup_file() -> Path:
    path = Path(os.environ.get("ZETO_SETUP") or we.REPO / "build" / f"ZETO-Setup-{VERSION}.exe")
    if not path.is_file():
        pytest.fail(f"{path} is missing: build it with scripts/package.sh", pytrace=False)
    return path


def release_exe() -> Path:
    return we.find_win_build() / "src" / "ZETO.exe"


def built_help() -> Path:
    """The help pages as the build filled them in (the version in their footers)."""
    return we.find_win_build() / "src" / "help-pages"


@dataclass
class Mode:
    """One install mode and where it puts things, as Windows paths and as files in the prefix."""
    switch: str  # the setup's command-line switch
    root: str  # registry root of the uninstall entry
    folder: str  # the installation folder
    start_menu: str
    desktop: str

    @property
    def entry_key(self) -> str:
        return rf"{self.root}\{UNINSTALL_KEY}"


class Machine:
    """The session's prefix seen as a Windows machine with ZETO to install."""

    def __init__(self, env: we.WineEnv):
        self.env = env
        self.programs: list[InstalledProgram] = []

        def folder(root: str, name: str) -> str:
            value = env.reg_query(rf"{root}\{SHELL_FOLDERS}", name)
            assert value, f"no shell folder {name} under {root}"
            return value

        self.local_app_data = folder("HKCU", "Local AppData")
        self.user_log = self.local_app_data + r"\MERVAN Software\ZETO\Application.log"
        self.modes = {
            "AllUsers": Mode("/AllUsers", "HKLM", r"C:\Program Files\ZETO", folder("HKLM", "Common Programs"),
                             folder("HKLM", "Common Desktop")),
            "CurrentUser": Mode("/CurrentUser", "HKCU", self.local_app_data + r"\Programs\ZETO",
                                folder("HKCU", "Programs"), folder("HKCU", "Desktop")),
        }
        # Wine links the user's desktop to the Linux home folder; shortcuts stay in the prefix.
        desktop = self.path(self.modes["CurrentUser"].desktop)
        if desktop.is_symlink():
            desktop.unlink()
            desktop.mkdir()

    def path(self, windows_path: str) -> Path:
        drive, _, rest = windows_path.partition(":\\")
        assert drive.upper() == "C", windows_path
        return self.env.drive_c().joinpath(*rest.split("\\"))

    # ------------------------------------------------------------ the setup and the uninstaller

    def install(self, mode: Mode, *options: str, expect_rc: int = 0,
                wine_debug: str | None = None) -> subprocess.CompletedProcess:
        """The silent setup; `wine_debug` (WINEDEBUG) traces the calls it makes on stderr."""
        proc = self.env.wine(we.win_path(setup_file()), "/S", mode.switch, *options, timeout=180,
                             env_extra={"WINEDEBUG": wine_debug} if wine_debug else None)
        assert proc.returncode == expect_rc, f"setup ended with {proc.returncode}"
        return proc

    def uninstall(self, mode: Mode, *options: str) -> None:
        """Runs the uninstall command as the list of programs does, silently, and waits for the
        copy of itself that the uninstaller runs from the temporary folder."""
        command = self.env.reg_query(mode.entry_key, "QuietUninstallString")
        match = re.fullmatch(r'"([^"]+)" (.*)', command or "")
        assert match, f"QuietUninstallString {command!r}"
        proc = self.env.wine(match.group(1), *match.group(2).split(), *options, timeout=120)
        assert proc.returncode == 0
        self.wait_for_no_process("Un.exe")

    def wait_for_no_process(self, name: str, timeout: float = 60) -> None:
        zp.wait_for(lambda: not self.processes(name), timeout, f"{name} to end (it still runs)")

    def processes(self, name: str) -> list[int]:
        """Wine processes of this session whose program file is `name`."""
        found = []
        prefix = f"WINEPREFIX={self.env.prefix}".encode()
        for proc in Path("/proc").iterdir():
            if not proc.name.isdigit():
                continue
            try:
                if prefix not in (proc / "environ").read_bytes().split(b"\0"):
                    continue
                command = (proc / "cmdline").read_bytes().split(b"\0")[0].decode("utf-8", "replace")
            except OSError:
                continue
            if command.rsplit("\\", 1)[-1].lower() == name.lower():
                found.append(int(proc.name))
        return found

    # ------------------------------------------------------------ what is there

    def entry(self, mode: Mode) -> dict[str, we.RegValue]:
        return self.env.reg_query_key(mode.entry_key) or {}

    def leftovers(self, mode: Mode) -> list[str]:
        """Everything of ZETO that is still there, as readable names."""
        found = [name for name, path in (
            ("installation folder", mode.folder),
            ("start menu shortcut", mode.start_menu + r"\ZETO.lnk"),
            ("desktop shortcut", mode.desktop + r"\ZETO.lnk"),
            ("log in the user's folder", self.user_log),
        ) if self.path(path).exists()]
        if self.entry(mode):
            found.append("uninstall entry")
        if self.env.reg_query(RUN_KEY, "ZETO") is not None:
            found.append("autostart entry")
        if zp.stored_settings(self.env) is not None:
            found.append("settings")
        return found

    def clean(self) -> None:
        """No ZETO running or installed in either mode, no settings, no log: a clean machine."""
        while self.programs:
            self.programs.pop().end()
        for mode in self.modes.values():
            folder = self.path(mode.folder)
            if folder.exists():
                subprocess.run(["chattr", "-R", "-i", str(folder)], capture_output=True)
                shutil.rmtree(folder)
            for link in (mode.start_menu, mode.desktop):
                self.path(link + r"\ZETO.lnk").unlink(missing_ok=True)
            self.env.reg_delete_key(mode.entry_key)
        shutil.rmtree(self.path(OWN_FOLDER).parent, ignore_errors=True)
        shutil.rmtree(self.path(self.local_app_data + r"\MERVAN Software"), ignore_errors=True)
        self.env.reg_delete_key(zp.SETTINGS_KEY)
        self.env.reg_delete_value(RUN_KEY, "ZETO")


class InstalledProgram(zp.ZetoProgram):
    """The program where the setup put it, started by its Windows path as the Start menu does."""

    def __init__(self, machine: Machine, mode: Mode):
        # The page object's own set-up (trace files, a copy of the program) goes to a scratch
        # folder; what runs is the installed program.
        super().__init__(machine.env, machine.env.tmp / "installed" / str(len(machine.programs)), test_build=False)
        machine.programs.append(self)
        self.folder = machine.path(mode.folder)
        self.exe = mode.folder + r"\ZETO.exe"


@pytest.fixture(scope="module")
def machine(wine_env: we.WineEnv) -> Machine:
    return Machine(wine_env)


@pytest.fixture
def clean_machine(machine: Machine) -> Machine:
    machine.clean()
    yield machine
    machine.clean()


def assert_synchronisation_logged(lines: list[str]) -> None:
    """Two access lines (one per request), then what became of the clock."""
    assert len(lines) >= 3 and all(ACCESS.fullmatch(line) for line in lines[:2]), lines
    assert not ACCESS.fullmatch(lines[-1]), lines


def synchronise(machine: Machine, mode: Mode, service: zp.Server) -> str:
    """Starts the installed release program against the time service, runs one
    synchronisation, ends it and returns its status line. Under Wine the real clock refuses
    the change, so the outcome is "Uhr nicht gestellt ..." unless the clock was already right."""
    program = InstalledProgram(machine, mode)
    program.preset(TimeServer=service.address)
    program.start()
    status = program.synchronise()
    program.end()
    assert not program.running()
    return status


# Without the service, which would set the clock instead of the program (test_service_component).
@pytest.mark.parametrize("mode_name, options", [
    ("AllUsers", ("/Desktop", "/NoService")),
    ("CurrentUser", ("/Autostart",)),
])
def test_silent_install_run_and_uninstall(clean_machine, servers, mode_name, options):
    machine = clean_machine
    mode = machine.modes[mode_name]
    machine.install(mode, *options)

    folder = machine.path(mode.folder)
    assert (folder / "ZETO.exe").read_bytes() == release_exe().read_bytes()
    assert sorted(p.name for p in (folder / "hilfe").iterdir()) == HELP_PAGES
    # The pages as built, with the version the information dialog shows.
    for page in (folder / "hilfe").iterdir():
        assert page.read_bytes() == (built_help() / page.name).read_bytes(), page.name
        assert b"@ZETO_HELP_VERSION@" not in page.read_bytes(), page.name
    assert f"ZETO (V{MAJOR}.{MINOR}" in (folder / "hilfe" / "index.htm").read_text(encoding="utf-8")
    assert (folder / "uninstall.exe").is_file()
    assert machine.path(mode.start_menu + r"\ZETO.lnk").is_file()
    assert machine.path(mode.desktop + r"\ZETO.lnk").is_file() == ("/Desktop" in options)
    other = machine.modes["CurrentUser" if mode_name == "AllUsers" else "AllUsers"]
    assert not machine.entry(other) and not machine.path(other.folder).exists(), "installed in the other mode too"

    entry = machine.entry(mode)
    uninstaller = f'"{mode.folder}\\uninstall.exe" {mode.switch}'
    assert {name: value.data for name, value in entry.items() if value.type == "REG_SZ"} == {
        "DisplayName": "ZETO", "DisplayVersion": FULL_VERSION, "Publisher": "MERVAN Software",
        "DisplayIcon": mode.folder + r"\ZETO.exe,0", "InstallLocation": mode.folder,
        "UninstallString": uninstaller, "QuietUninstallString": uninstaller + " /S",
        "Comments": "Windows-Uhr per HTTP übers Web korrigieren",
        "URLInfoAbout": "http://www.mervan-software.de/", "URLUpdateInfo": "http://www.mervan-software.de/?go=zeto",
        "HelpLink": "mailto:support@mervan-software.de", "Contact": "support@mervan-software.de",
        "Readme": mode.folder + r"\hilfe\index.htm"}
    assert (int(entry["VersionMajor"].data, 16), int(entry["VersionMinor"].data, 16)) == (MAJOR, MINOR)
    installed_kb = sum(p.stat().st_size for p in folder.rglob("*") if p.is_file()) / 1024
    assert entry["EstimatedSize"].type == "REG_DWORD"
    assert abs(int(entry["EstimatedSize"].data, 16) - installed_kb) < 16, "size in KB of the installed files"

    expected_run = f'"{mode.folder}\\ZETO.exe" /AUTOSTART' if "/Autostart" in options else None
    assert machine.env.reg_query(RUN_KEY, "ZETO") == expected_run

    # The installed program runs from its folder and asks the time service.
    service = servers.time_service()
    status = synchronise(machine, mode, service)
    assert status.startswith(("Uhr nicht gestellt", "Letzter Abgleich am ")), status
    assert len(service.wait_requests(2)) == 2, "a synchronisation sends two requests"
    # Wine lets anyone write anywhere: the log stays beside the program.
    assert_synchronisation_logged(zp.read_crlf_lines(folder / "Application.log"))
    assert not machine.path(machine.user_log).exists()

    if mode_name == "AllUsers":
        # Asked to remove the settings too: nothing of ZETO is left.
        machine.uninstall(mode, "/RemoveSettings")
        assert machine.leftovers(mode) == []
    else:
        # By default the user's settings and log stay, and only they.
        machine.uninstall(mode)
        assert machine.leftovers(mode) == ["installation folder", "settings"]
        assert [p.name for p in folder.iterdir()] == ["Application.log"]
        assert zp.stored_settings(machine.env).get("TimeServer") == service.address


def test_log_goes_to_the_users_folder_when_the_program_folder_is_read_only(clean_machine, servers):
    machine = clean_machine
    mode = machine.modes["AllUsers"]
    machine.install(mode, "/NoService")
    folder = machine.path(mode.folder)
    # As under "C:\Program Files" for an ordinary user. The tests may run as root, whom
    # permissions do not stop: the folder is made immutable then.
    if os.geteuid() == 0:
        if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
            pytest.skip("this file system cannot make a folder read-only for root (chattr +i)")
    else:
        folder.chmod(0o555)
    try:
        service = servers.time_service()
        synchronise(machine, mode, service)
        assert sorted(p.name for p in folder.iterdir()) == ["ZETO.exe", "hilfe", "uninstall.exe"], \
            "neither a log nor a trial file in the program folder"
    finally:
        if os.geteuid() == 0:
            subprocess.run(["chattr", "-i", str(folder)], check=True)
        else:
            folder.chmod(0o755)
    lines = zp.read_crlf_lines(machine.path(machine.user_log))
    assert_synchronisation_logged(lines)

    machine.uninstall(mode, "/RemoveSettings")
    assert machine.leftovers(mode) == []
    assert not machine.path(machine.local_app_data + r"\MERVAN Software").exists()


@pytest.mark.parametrize("arguments, info_open", [((), False), (("/AUTOSTART",), False), ((), True)],
                         ids=["window-shown", "in-the-tray", "information-dialog-open"])
def test_upgrade_over_a_running_program_keeps_the_settings(clean_machine, arguments, info_open):
    machine = clean_machine
    mode = machine.modes["CurrentUser"]
    machine.install(mode)
    folder = machine.path(mode.folder)
    # An "older" program: the test build in ZETO.exe's place, running, with settings of its own.
    shutil.copy2(release_exe().with_name("ZETO-test.exe"), folder / "ZETO.exe")
    (folder / "hilfe" / "index.htm").write_text("alt")
    old = InstalledProgram(machine, mode)
    # In the tray it waits for the local network's delay and asks nobody meanwhile.
    old.preset(ProxyName="127.0.0.1", UseProxy="1", LAN="1", LANDelay="60",
               TimeServer=f"127.0.0.1:{we.free_port()}")
    machine.env.reg_add(RUN_KEY, "ZETO", f'"{mode.folder}\\ZETO.exe" /AUTOSTART')
    old.start(*arguments)
    if info_open:  # it would keep the program running after its main window
        old.click("&Info")
        machine.env.drive("wait-window", *zp.INFO, "--visible", "--timeout", "15")

    machine.install(mode)

    assert old.wait_end(10) == 0, "the running program ended by itself"
    assert (folder / "ZETO.exe").read_bytes() == release_exe().read_bytes()
    assert (folder / "hilfe" / "index.htm").read_bytes() == (built_help() / "index.htm").read_bytes()
    settings = zp.stored_settings(machine.env)
    assert settings["ProxyName"] == "127.0.0.1" and settings["UseProxy"] == "1"
    assert "_Top" in settings, "the old program stored its position on the way out"
    assert machine.env.reg_query(RUN_KEY, "ZETO") == f'"{mode.folder}\\ZETO.exe" /AUTOSTART'
    assert machine.entry(mode)["DisplayVersion"].data == FULL_VERSION


def test_service_component(clean_machine):
    """All users: the service is part of the installation, set up with the settings given,
    and the uninstaller removes it; for the current user only it is not offered."""
    machine = clean_machine
    mode = machine.modes["AllUsers"]
    machine.env.reg_delete_key(SERVICE_SETTINGS_KEY)
    # Wine ends service processes once no other Wine process runs: keep one.
    keeper = zp.start_keeper(machine.env, 600)
    # The service asks at its start: nobody answers there, and no name is looked up.
    time_server = f"127.0.0.1:{we.free_port()}"
    try:
        machine.install(mode, f"/TimeServer={time_server}", "/Intervall=12")
        folder = machine.path(mode.folder)
        assert (folder / "ZETO-Dienst.exe").read_bytes() == release_exe().with_name("ZETO-Dienst.exe").read_bytes()
        assert machine.env.reg_query(SERVICE_KEY, "ImagePath") == f'"{mode.folder}\\ZETO-Dienst.exe"'
        assert machine.env.reg_query(SERVICE_KEY, "ObjectName") == r"NT AUTHORITY\LocalService"
        assert machine.env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == time_server
        assert machine.env.reg_query(SERVICE_SETTINGS_KEY, "Intervall") == "12"

        # An upgrade without settings keeps those the service has.
        machine.install(mode)
        assert machine.env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == time_server

        # An upgrade without the service removes it, so its older program stops setting the
        # clock; its settings stay for a later installation.
        machine.install(mode, "/NoService")
        assert machine.env.reg_query_value(SERVICE_KEY, "ImagePath") is None
        assert not (folder / "ZETO-Dienst.exe").exists()
        assert machine.env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == time_server
        machine.install(mode)

        machine.uninstall(mode, "/RemoveSettings")
        assert machine.env.reg_query_value(SERVICE_KEY, "ImagePath") is None
        assert machine.env.reg_query_value(SERVICE_SETTINGS_KEY, "Intervall") is None
        assert machine.leftovers(mode) == []

        current = machine.modes["CurrentUser"]
        machine.install(current)
        assert not machine.path(current.folder + r"\ZETO-Dienst.exe").exists()
        assert machine.env.reg_query_value(SERVICE_KEY, "ImagePath") is None
    finally:
        machine.env.wine("sc", "delete", "ZETO")
        machine.env.stop_program(keeper, grace=0)


def test_policy_templates_only_on_request_and_removed_only_when_installed(clean_machine):
    machine = clean_machine
    mode = machine.modes["AllUsers"]
    folder = machine.path(r"C:\windows\PolicyDefinitions")
    names = ("ZETO.admx", "de-DE/ZETO.adml", "en-US/ZETO.adml")
    try:
        # An administrator's own copy: not asked for, the setup neither replaces nor removes it.
        own = folder / "ZETO.admx"
        own.parent.mkdir(parents=True, exist_ok=True)
        own.write_text("eigene")
        machine.install(mode, "/NoService")
        machine.uninstall(mode)
        assert own.read_text() == "eigene"

        machine.install(mode, "/NoService", "/PolicyDefinitions")
        for name in names:
            assert (folder / name).read_bytes() == (we.REPO / "policy" / name).read_bytes(), name
        # An upgrade renews them without being asked again.
        own.write_text("alt")
        machine.install(mode, "/NoService")
        assert own.read_bytes() == (we.REPO / "policy" / "ZETO.admx").read_bytes()
        machine.uninstall(mode)
        assert [name for name in names if (folder / name).exists()] == []

        # For the current user only they are not offered.
        machine.install(machine.modes["CurrentUser"], "/PolicyDefinitions")
        assert [name for name in names if (folder / name).exists()] == []
    finally:
        for name in names:
            (folder / name).unlink(missing_ok=True)


def test_setup_file_carries_the_version():
    data = setup_file().read_bytes()
    fixed = data.index(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO
    _, _, ms, ls = struct.unpack_from("<4I", data, fixed)
    assert (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == (MAJOR, MINOR, 0, REVISION)
    for text in ("MERVAN Software", f"Installation von ZETO {VERSION}", f"ZETO-Setup-{VERSION}.exe"):
        assert text.encode("utf-16-le") in data


def test_program_manifest_declares_what_the_program_does():
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1",
          "ws": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
    root = ET.parse(we.REPO / "src" / "res" / "zeto.manifest").getroot()
    assert root.find(".//v3:requestedExecutionLevel", ns).get("level") == "asInvoker"
    assert root.find(".//v1:dependentAssembly/v1:assemblyIdentity", ns).get("version") == "6.0.0.0"
    assert {e.get("Id") for e in root.findall(".//c:supportedOS", ns)} == {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
    # System DPI only: the windows scale with the system DPI, not per monitor.
    assert root.find(".//ws:dpiAware", ns).text == "true"
    assert not [e for e in root.iter() if e.tag.endswith("}dpiAwareness")]


# ---------------------------------------------------------------- what the setup refuses

@pytest.mark.parametrize("option", [
    "/Intervall=0", "/Intervall=169", "/Intervall=abc", "/ProxyPort=65536",
    '/TimeServer=127.0.0"1',
    # A backslash at the end would escape the quote around the value on the service's command
    # line, and the rest of that line would become part of the value.
    "/TimeServer=127.0.0.1\\",
    "/TimeServer=127.0.0\x011",
    "/TimeServer=" + "z" * 10240,
], ids=["interval-0", "interval-169", "interval-abc", "proxy-port", "server-quote", "server-backslash",
        "server-control", "server-10kb"])
def test_bad_service_setting_ends_a_silent_setup_before_it_changes_anything(clean_machine, option):
    machine = clean_machine
    mode = machine.modes["AllUsers"]
    machine.env.reg_delete_key(SERVICE_SETTINGS_KEY)
    machine.install(mode, option, expect_rc=2)
    assert machine.leftovers(mode) == []
    assert machine.env.reg_query_key(SERVICE_SETTINGS_KEY) is None
    assert machine.env.reg_query_value(SERVICE_KEY, "ImagePath") is None


# ---------------------------------------------------------------- the installation folder

SET_RULES = re.compile(r'SetNamedSecurityInfoW L"(.*?)" 1 (-?\d+) ')
RULES_TEXT = re.compile(r'ConvertStringSecurityDescriptorToSecurityDescriptorW L"(.*?)"')


@pytest.mark.parametrize("mode_name, folder, protected", [
    ("AllUsers", OWN_FOLDER, True),
    ("AllUsers", None, False),  # the programs folder has its rules
    ("CurrentUser", OWN_FOLDER, False),  # the user's own folder
], ids=["all-users-own-folder", "all-users-programs-folder", "current-user-own-folder"])
def test_install_folder_from_the_command_line_and_its_rules(clean_machine, mode_name, folder, protected):
    """/D= names the folder. Wine keeps no access rules of files (it maps them onto the Unix
    mode bits and reads back its own), so the rules are read from the call the setup made."""
    machine = clean_machine
    mode = machine.modes[mode_name]
    options = ("/NoService", f"/D={folder}") if folder else ("/NoService",)
    trace = machine.install(mode, *options, wine_debug="trace+advapi,trace+security").stderr.decode("utf-8", "replace")
    where = folder or mode.folder
    assert (machine.path(where) / "ZETO.exe").is_file()
    assert machine.entry(mode)["InstallLocation"].data == where

    calls = [(path.replace("\\\\", "\\"), int(info) & 0xFFFFFFFF) for path, info in SET_RULES.findall(trace)]
    if not protected:
        assert calls == []
        return
    # DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION: nothing inherited.
    assert calls == [(where, 0x80000004)]
    rules = RULES_TEXT.findall(trace)
    assert len(rules) == 1 and rules[0].startswith("D:P"), rules
    # Administrators and the system change everything, users only read and run.
    assert set(re.findall(r"\(([^)]*)\)", rules[0])) == {
        "A;OICI;FA;;;BA", "A;OICI;FA;;;SY", "A;OICI;0x1200a9;;;BU"}
    machine.uninstall(mode, "/RemoveSettings")
    assert not machine.path(where).exists()


# ---------------------------------------------------------------- the wizard

class Wizard:
    """The setup's wizard, page by page through its "Weiter"/"Installieren" button (#1)."""

    def __init__(self, machine: Machine, *options: str):
        self.env = machine.env
        self.proc = self.env.start_program(setup_file(), list(options))
        self.window = "@" + self.env.drive("wait-window", WIZARD, "--timeout", "30")

    def button(self) -> str:
        return self.env.drive("text", self.window, "#1")

    def page(self) -> str:
        """The handle of the page inside the wizard: the setup makes a new dialog for each page."""
        pages = re.findall(r"^(0x[0-9A-Fa-f]+)\t#-?\d+\t#32770\t", self.env.drive("controls", self.window), re.M)
        return pages[0] if pages else ""

    def next_until(self, caption: str) -> None:
        """Clicks #1 until it reads `caption` (the page is left open)."""
        for _ in range(8):
            # The installation page keeps the button disabled until it is done.
            zp.wait_for(lambda: self.env.drive("enabled", self.window, "#1") == "1", 120,
                        "the wizard's button to be enabled")
            if self.button() == caption:
                return
            before = self.page()
            rc, _ = self.env.driver("click", self.window, "#1")
            if rc == 3:
                continue  # disabled meanwhile: the installation page has just begun
            assert rc == 0, self.env.last_stderr
            # The next page is built after the click returns.
            zp.wait_for(lambda: self.page() != before, 30, "the wizard's next page", interval=0.05)
        raise AssertionError(f"no page with {caption!r}; the button reads {self.button()!r}")

    def pid(self) -> int:
        for line in self.env.drive("list").split("\n"):
            fields = line.split("\t")
            if fields[0].lower() == self.window[1:].lower():
                return int(fields[-1])
        raise AssertionError("the wizard's window is gone")

    def close(self) -> None:
        self.env.stop_program(self.proc, grace=0)


def test_finish_page_starts_the_program_through_the_shell(clean_machine):
    """"ZETO jetzt starten" must not hand the setup's administrator rights to the program: the
    shell starts it as the logged-on user. Under Wine every process holds a full token, so the
    test sees who started the program, not the token's elevation."""
    machine = clean_machine
    mode = machine.modes["CurrentUser"]
    # Pointed at loopback, should it ask anything.
    machine.env.reg_add(zp.SETTINGS_KEY, "TimeServer", f"127.0.0.1:{we.free_port()}")
    wizard = Wizard(machine, mode.switch)
    try:
        wizard.next_until("&Fertigstellen")
        assert machine.env.drive("checked", wizard.window, "ZETO jetzt starten") == "1"
        setup_pid = wizard.pid()
        machine.env.drive("click", wizard.window, "#1")
        machine.env.drive("wait-window", *zp.MAIN, "--timeout", "30")
        started = dict(line.split(" ", 1) for line in machine.env.drive("process", *zp.MAIN).split("\n"))
        parent, _, program = started["parent"].partition(" ")
        assert int(parent) != setup_pid, "the setup started the program itself"
        # Wine's explorer.exe ends once it has started the program.
        assert program.lower() in ("explorer.exe", ""), program
        machine.env.drive("post", *zp.MAIN, "16")  # WM_CLOSE, as the setup ends a running program
        machine.wait_for_no_process("ZETO.exe")
    finally:
        wizard.close()


def test_failed_service_setup_stops_with_a_message(clean_machine):
    """Another service already named "ZETO-Dienst" makes ZETO-Dienst.exe /install fail (1078).
    The setup stops and says so; ZETO stays installed without the service and can be removed."""
    machine = clean_machine
    mode = machine.modes["AllUsers"]
    env = machine.env
    env.wine("sc", "create", "ZetoSperre", "binpath=", r"C:\sperre.exe", "displayname=", "ZETO-Dienst", check=True)
    try:
        machine.install(mode, expect_rc=3)
        folder = machine.path(mode.folder)
        assert sorted(p.name for p in folder.iterdir()) == ["ZETO.exe", "hilfe", "uninstall.exe"]
        assert env.reg_query_value(SERVICE_KEY, "ImagePath") is None
        assert machine.entry(mode)["InstallLocation"].data == mode.folder

        wizard = Wizard(machine, mode.switch)
        try:
            wizard.next_until("&Installieren")
            env.drive("click", wizard.window, "#1")
            box = env.msgbox(WIZARD, press="OK", timeout=60)
            assert box["icon"] == "error"
            assert box["text"].replace("\r\n", "\n") == (
                "Der ZETO-Dienst konnte nicht eingerichtet werden (Fehler 1078).\n"
                "ZETO ist ohne den Dienst installiert: Die Uhr stellt es dann nur mit Administratorrechten.")
            # The wizard stays on the page that says the installation was not completed
            # (a second to move on, were it to).
            time.sleep(1.0)
            assert env.drive("enabled", wizard.window, "#1") == "0"
            assert env.drive("text", wizard.window, "#1037") == "Abbruch der Installation"
        finally:
            wizard.close()
    finally:
        env.wine("sc", "delete", "ZetoSperre")
