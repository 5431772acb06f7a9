"""The MSI package under Wine's msiexec: a silent installation with the service's settings and
its removal, an upgrade from an older package, the settings it refuses, and how it and the setup
file refuse to install over each other. Needs build/ZETO-<version>.msi (scripts/package.sh) or
$ZETO_MSI, and the setup file as test_install.py does.

Wine's msiexec runs the package's custom actions (ZETO-Dienst.exe /einrichten, /install,
/uninstall) as Windows does. What differs: it puts a per-machine package's Start-menu
shortcut into the user's Start menu (Windows: the all-users one), and a process's exit code
reaches Linux as its lowest byte (1603 as 67)."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import pytest

import wine_env as we
import zeto_program as zp
from test_install import (MAJOR, MINOR, REVISION, VERSION, WIZARD, Machine, built_help, clean_machine,  # noqa: F401
                          machine, release_exe, setup_file)  # (clean_machine and machine: fixtures)
from zeto_program import SERVICE_KEY, SERVICE_SETTINGS_KEY

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
MARKER_KEY = r"HKLM\Software\MERVAN Software\ZETO"
MSI_VERSION = f"{MAJOR}.{MINOR}.{REVISION}"
PROGRAM_FOLDER = r"C:\Program Files\ZETO"
POLICY_FOLDER = r"C:\windows\PolicyDefinitions"
POLICY_FILES = ("ZETO.admx", r"de-DE\ZETO.adml", r"en-US\ZETO.adml")
# Windows Installer's "fatal error during installation", as Linux sees the exit code.
FAILED = 1603 % 256
REFUSED_OVER_SETUP = ("ZETO ist bereits mit dem Setup-Programm installiert. Bitte entfernen Sie es zuerst über "
                      "„Apps“ bzw. „Programme und Features“ und starten Sie dann diese Installation erneut.")
REFUSED_OVER_MSI = ("ZETO ist bereits als Windows-Installer-Paket (MSI) installiert, etwa durch eine Softwareverteilung.\n"
                    "Bitte aktualisieren Sie es ebenfalls mit dem MSI-Paket, oder entfernen Sie es zuerst über "
                    "„Apps“ bzw. „Programme und Features“.")


def msi_file() -> Path:
    path = Path(os.environ.get("ZETO_MSI") or we.REPO / "build" / f"ZETO-{VERSION}.msi")
    if not path.is_file():
        pytest.fail(f"{path} is missing: build it with scripts/package.sh", pytrace=False)
    return path


class MsiMachine:
    """The prefix as a machine for msiexec, beside the setup file's Machine."""

    def __init__(self, machine: Machine):
        self.machine = machine
        self.env = machine.env
        self.folder = machine.path(PROGRAM_FOLDER)
        # Wine resolves ProgramMenuFolder to the user's Start menu even for a per-machine package.
        self.shortcut = machine.path(machine.modes["CurrentUser"].start_menu + r"\ZETO.lnk")

    def msiexec(self, *args: str | Path) -> int:
        proc = self.env.wine("msiexec", *(we.win_path(a) if isinstance(a, Path) else a for a in args), timeout=240)
        return proc.returncode

    def install(self, package: Path, *properties: str, expect_rc: int = 0) -> None:
        rc = self.msiexec("/i", package, "/qn", *properties)
        assert rc == expect_rc, f"msiexec /i ended with {rc}"

    def remove(self, package: Path) -> None:
        assert self.msiexec("/x", package, "/qn") == 0

    def products(self) -> dict[str, str]:
        """The installed ZETO packages: {product code: version}."""
        keys = self.env.wine("reg", "query", UNINSTALL_KEY).stdout.decode("cp850", "replace").split()
        found = {}
        for code in (key.rsplit("\\", 1)[1] for key in keys if key.endswith("}")):
            entry = self.env.reg_query_key(rf"{UNINSTALL_KEY}\{code}") or {}
            if "DisplayName" in entry and entry["DisplayName"].data == "ZETO":
                found[code] = entry["DisplayVersion"].data
        return found

    def service_program(self) -> str | None:
        return self.env.reg_query(SERVICE_KEY, "ImagePath")

    def policy_files(self) -> list[str]:
        """The templates in the Windows folder; those there must be the package's."""
        found = []
        for name in POLICY_FILES:
            path = self.machine.path(rf"{POLICY_FOLDER}\{name}")
            if path.exists():
                assert path.read_bytes() == (we.REPO / "policy" / name.replace("\\", "/")).read_bytes(), name
                found.append(name)
        return found

    def leftovers(self) -> list[str]:
        """Everything of ZETO that is still there but the service's settings and log."""
        return [name for name, there in (
            ("installation folder", self.folder.exists()),
            ("start menu shortcut", self.shortcut.exists()),
            ("product", bool(self.products())),
            ("service", self.service_program() is not None),
            ("policy templates", bool(self.policy_files())),
            ("values beside the service's settings", bool(self.env.reg_query_key(MARKER_KEY))),
        ) if there]

    def clean(self) -> None:
        for code in self.products():
            self.msiexec("/x", code, "/qn")
        self.env.wine("sc", "delete", "ZETO")
        self.env.reg_delete_key(MARKER_KEY)
        for name in POLICY_FILES:
            self.machine.path(rf"{POLICY_FOLDER}\{name}").unlink(missing_ok=True)
        self.machine.clean()


@pytest.fixture
def msi_machine(clean_machine: Machine) -> MsiMachine:
    machine = MsiMachine(clean_machine)
    machine.clean()
    # Wine ends service processes once no other Wine process runs: keep one.
    keeper = zp.start_keeper(machine.env, 600)
    yield machine
    machine.clean()
    machine.env.stop_program(keeper, grace=0)


@pytest.fixture(scope="module")
def older_msi(tmp_path_factory) -> Path:
    """The package once more as the build before this one (the revision one lower), with the
    setup file and the templates beside it as scripts/package.sh leaves them."""
    assert REVISION > 0
    folder = tmp_path_factory.mktemp("older")
    package = folder / "ZETO-older.msi"
    env = {name: value for name, value in os.environ.items() if not name.startswith("ZETO_SIGN_")}
    env.update(ZETO_WIN_BUILD=str(we.find_win_build()), ZETO_SETUP=str(folder / "ZETO-Setup.exe"),
               ZETO_MSI=str(package), ZETO_MSI_VERSION=f"{MAJOR}.{MINOR}.{REVISION - 1}")
    proc = subprocess.run(["bash", str(we.REPO / "scripts" / "package.sh")], env=env, capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    for name in POLICY_FILES:
        copy = folder / "ZETO-Richtlinien" / name.replace("\\", "/")
        assert copy.read_bytes() == (we.REPO / "policy" / name.replace("\\", "/")).read_bytes(), name
    return package


def test_silent_install_sets_up_the_service_and_removal_keeps_only_its_settings(msi_machine):
    machine = msi_machine
    env = machine.env
    env.reg_delete_key(SERVICE_SETTINGS_KEY)
    # The service asks at its start: nobody answers there, and no name is looked up.
    time_server = f"127.0.0.1:{we.free_port()}"
    machine.install(msi_file(), f"TIMESERVER={time_server}", "INTERVALL=012")

    folder = machine.folder
    assert sorted(p.name for p in folder.iterdir()) == ["ZETO-Dienst.exe", "ZETO.exe", "hilfe"]
    for name in ("ZETO.exe", "ZETO-Dienst.exe"):
        assert (folder / name).read_bytes() == release_exe().with_name(name).read_bytes(), name
    assert sorted(p.name for p in (folder / "hilfe").iterdir()) == sorted(p.name for p in built_help().iterdir())
    for page in (folder / "hilfe").iterdir():
        assert page.read_bytes() == (built_help() / page.name).read_bytes(), page.name
    assert machine.shortcut.is_file()
    assert list(machine.products().values()) == [MSI_VERSION]
    assert env.reg_query(MARKER_KEY, "InstalledBy") == "MSI"
    assert machine.policy_files() == [], "the templates only on request"

    # The service as the setup program sets it up, with the settings given (the number as the
    # service stores it).
    assert machine.service_program() == f'"{PROGRAM_FOLDER}\\ZETO-Dienst.exe"'
    assert env.reg_query(SERVICE_KEY, "ObjectName") == r"NT AUTHORITY\LocalService"
    assert env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == time_server
    assert env.reg_query(SERVICE_SETTINGS_KEY, "Intervall") == "12"

    machine.remove(msi_file())
    assert machine.leftovers() == []
    assert env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == time_server



def test_upgrade_replaces_the_older_package_and_without_the_service_removes_it(msi_machine, older_msi):
    machine = msi_machine
    env = machine.env
    time_server = f"127.0.0.1:{we.free_port()}"
    machine.install(older_msi, f"TIMESERVER={time_server}", "POLICYDEFINITIONS=1")
    assert list(machine.products().values()) == [f"{MAJOR}.{MINOR}.{REVISION - 1}"]
    assert machine.service_program() is not None
    assert machine.policy_files() == list(POLICY_FILES)

    # The newer package without the service: the older one goes with its service, whose
    # settings stay; the templates it installed are renewed without being asked for again.
    machine.install(msi_file(), "NOSERVICE=1")
    assert list(machine.products().values()) == [MSI_VERSION]
    assert machine.service_program() is None
    assert sorted(p.name for p in machine.folder.iterdir()) == ["ZETO.exe", "hilfe"]
    assert env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == time_server
    assert machine.policy_files() == list(POLICY_FILES)

    # The older package does not replace the newer one.
    machine.install(older_msi, expect_rc=FAILED)
    assert list(machine.products().values()) == [MSI_VERSION]

    machine.remove(msi_file())
    assert machine.leftovers() == []


@pytest.mark.parametrize("setting", [
    # A backslash at the end would escape the quote around the value on the service's command line.
    "TIMESERVER=127.0.0.1\\",
    "INTERVALL=0", "INTERVALL=169", "INTERVALL=abc",
    # Refused by ZETO-Dienst.exe /einrichten itself: the installation is undone.
    "TIMESERVER=" + "z" * 600,
], ids=["server-backslash", "interval-0", "interval-169", "interval-abc", "server-too-long"])
def test_bad_service_setting_fails_the_installation_before_it_changes_anything(msi_machine, setting):
    machine = msi_machine
    machine.env.reg_delete_key(SERVICE_SETTINGS_KEY)
    assert machine.msiexec("/i", msi_file(), "/qn", setting) != 0
    assert machine.leftovers() == []
    assert machine.env.reg_query_key(SERVICE_SETTINGS_KEY) is None


def test_package_and_setup_file_refuse_to_install_over_each_other(msi_machine):
    machine = msi_machine
    env = machine.env
    setup = machine.machine
    all_users = setup.modes["AllUsers"]

    # Over the setup program's installation for all users the package changes nothing.
    setup.install(all_users, "/NoService")
    machine.install(msi_file(), expect_rc=FAILED)
    assert machine.products() == {} and env.reg_query_key(MARKER_KEY) is None
    # With msiexec's dialogs it says why.
    proc = env.start_program("msiexec", ["/i", we.win_path(msi_file())])
    try:
        assert env.msgbox("Install Failed", press="OK", timeout=60)["text"] == REFUSED_OVER_SETUP
        assert env.stop_program(proc, grace=30) == FAILED
    finally:
        env.stop_program(proc, grace=0)
    setup.uninstall(all_users)

    # Over the package the setup program changes nothing, in either mode, silent or not.
    machine.install(msi_file(), "NOSERVICE=1")
    for mode in setup.modes.values():
        setup.install(mode, expect_rc=4)
        assert not setup.entry(mode) and not setup.path(mode.folder + r"\uninstall.exe").exists()
    proc = env.start_program(setup_file(), [all_users.switch])
    try:
        box = env.msgbox(WIZARD, press="OK", timeout=60)
        assert (box["icon"], box["text"].replace("\r\n", "\n")) == ("error", REFUSED_OVER_MSI)
    finally:
        env.stop_program(proc, grace=10)
    assert list(machine.products().values()) == [MSI_VERSION]
