"""The service ZETO-Dienst.exe under Wine: registration, its pipe, its synchronisation and the
tray program's route through it.

How Wine runs services: `CreateService`/`StartService` work through Wine's services.exe, and
`sc query` shows the state (`sc qc` and `net start ZETO` do not work in Wine 8). Wine ends
service processes like its own system processes once no other Wine process runs, so each test
keeps one waiting process (`keeper`) while the service is to run. What Wine cannot show: the
service account (every process runs as the Linux user), the privilege list (Wine keeps no
token privileges per service), the service's own SID in its token (Wine never adds it) and
the DACLs (Wine does not enforce them); the tests read back the configuration that /install
wrote instead. Wine's control manager does not know the delayed start, the required
privileges, the failure actions or the SID type as configuration levels: the program then
writes them where Windows keeps them, the service's registry key. Wine also ignores
FILE_FLAG_FIRST_PIPE_INSTANCE: a program holding the pipe's name blocks the service there only
by allowing a single instance.
"""

from __future__ import annotations

import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

import wine_env as we
import zeto_program as zp
from zeto_program import CLOCK_WAS_RIGHT, LAST_SYNC, SERVICE_KEY, SERVICE_SETTINGS_KEY

LOG = Path("ProgramData/MERVAN Software/ZETO/Application.log")
# The service's own SID: S-1-5-80- and the SHA-1 of "ZETO" in UTF-16LE.
SERVICE_SID = "S-1-5-80-4086960457-750250823-4202786072-2426018294-3211187877"
PIPE_TAKEN = ("ZETO-Dienst: Die Verbindung für das Programm ZETO ist von einem anderen Programm belegt; "
              "neuer Versuch alle 5 Sekunden.")
PIPE_CLAIMED = "ZETO-Dienst: Die Verbindung für das Programm ZETO ist eingerichtet."
CORRECTION = re.compile(r"Korrektur von (\S+ \S+) auf (\S+ \S+)")


class Service:
    """ZETO-Dienst-test.exe installed in a folder of the prefix, and the pipe client beside it."""

    def __init__(self, env: we.WineEnv, folder: Path):
        self.env = env
        self.folder = folder
        build = we.find_win_build()
        folder.mkdir(parents=True, exist_ok=True)
        self.exe = folder / "ZETO-Dienst-test.exe"
        shutil.copy2(build / "src" / self.exe.name, self.exe)
        self.client = folder / "pipeclient.exe"
        shutil.copy2(build / "tests" / "e2e" / "pipeclient" / "pipeclient.exe", self.client)
        self.log = env.drive_c() / LOG

    def command(self, *args: str) -> tuple[int, str]:
        proc = self.env.wine(self.exe, *args, timeout=60)
        return proc.returncode, proc.stdout.decode("utf-8", "replace").strip()

    def install(self, clock_offset: float = 0, clock_rate_ppm: float = 0) -> str:
        rc, out = self.command("/install", f"--clock-offset={clock_offset}", f"--clock-rate-ppm={clock_rate_ppm}")
        assert rc == 0, out
        self.wait_state("RUNNING")
        return out

    def state(self) -> str:
        out = self.env.wine("sc", "query", "ZETO").stdout.decode("cp850", "replace")
        match = re.search(r"STATE\s+:\s+\d+\s+(\w+)", out)
        return match.group(1) if match else ""

    def wait_state(self, wanted: str, timeout: float = 20) -> None:
        zp.wait_for(lambda: self.state() == wanted, timeout,
                    lambda: f"the service to be {wanted}; it is {self.state()!r}", interval=0.2)

    def pipe(self, *args: str) -> list[str]:
        proc = self.env.wine(self.client, *args, timeout=120)
        return [line for line in proc.stdout.decode("utf-8", "replace").replace("\r", "").split("\n") if line]

    def start_pipe(self, *args: str) -> subprocess.Popen:
        """The pipe client started without waiting; its output goes to `proc.stdout_path`."""
        return self.env.start_program(self.client, args)

    def access_rules(self, kind: str, path: str = "") -> str:
        """The DACL (SDDL) that Windows holds for the pipe ("pipe") or a registry key ("key",
        "MACHINE\\..."): read back, since Wine does not enforce it."""
        lines = self.pipe("dacl", kind, *([path] if path else []))
        assert len(lines) == 1, lines
        return lines[0]

    def log_lines(self) -> list[str]:
        return zp.read_crlf_lines(self.log)

    def wait_log(self, predicate, timeout: float = 40) -> list[str]:
        zp.wait_for(lambda: predicate(self.log_lines()), timeout, lambda: f"the log; it is {self.log_lines()}",
                    interval=0.2)
        return self.log_lines()


@pytest.fixture
def service(wine_env: we.WineEnv, tmp_path: Path):
    """The test build of the service, not yet installed; a Wine process keeps Wine's service
    processes alive meanwhile. Removed again afterwards."""
    env = wine_env
    env.reg_delete_key(SERVICE_SETTINGS_KEY)
    log = env.drive_c() / LOG
    if log.exists():
        log.unlink()
    keeper = zp.start_keeper(env, 3600)
    installed = Service(env, tmp_path / "Programme ZETO")
    yield installed
    env.wine(installed.exe, "/uninstall")
    env.stop_program(keeper, grace=0)
    env.reg_delete_key(SERVICE_SETTINGS_KEY)


def test_install_registers_the_service_as_local_service_with_the_time_privilege_only(service):
    assert service.install() == "ZETO-Dienst eingerichtet."
    value = lambda name: service.env.reg_query_value(SERVICE_KEY, name)  # noqa: E731
    assert value("DisplayName").data == "ZETO-Dienst"
    assert value("ObjectName").data == r"NT AUTHORITY\LocalService"
    assert value("Start") == we.RegValue("REG_DWORD", "0x2")  # automatic ...
    assert value("DelayedAutostart") == we.RegValue("REG_DWORD", "0x1")  # ... delayed
    assert value("RequiredPrivileges") == we.RegValue("REG_MULTI_SZ", "SeSystemtimePrivilege")
    assert value("Type") == we.RegValue("REG_DWORD", "0x10")  # its own process
    assert value("ImagePath").data.startswith(f'"{we.win_path(service.exe)}"')
    assert value("Description").data.startswith("Stellt die Uhr dieses Computers")
    # Restart after a minute, three times; the count starts afresh after a day.
    failure = bytes.fromhex(value("FailureActions").data)
    assert int.from_bytes(failure[0:4], "little") == 86400
    assert [int.from_bytes(failure[i:i + 4], "little") for i in range(20, 44, 4)] == [1, 60000] * 3
    assert service.state() == "RUNNING"
    assert service.wait_log(lambda lines: "ZETO-Dienst gestartet." in lines)
    # Its own SID (unrestricted), which the rules below name instead of LocalService; Wine
    # does not put it into the service's token, and the service says so.
    assert value("ServiceSidType") == we.RegValue("REG_DWORD", "0x1")
    assert f"ZETO-Dienst: Der Dienst läuft ohne seine eigene Kennung {SERVICE_SID}; nur mit ihr darf er " \
           "seine Verbindung und seine Einstellungen nutzen." in service.log_lines()
    # The pipe: SYSTEM, Administrators and the service itself everything; interactive users
    # read, write and synchronise, but may not change its access rules or owner.
    assert service.access_rules("pipe") == f"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;{SERVICE_SID})(A;;0x12018b;;;IU)"

    # Installing again (an update) keeps one registration.
    assert service.install() == "ZETO-Dienst eingerichtet."


def test_einrichten_stores_the_machine_settings_and_refuses_bad_values(service):
    rc, out = service.command("/einrichten", "TimeServer=127.0.0.1:8080", "Intervall=12",
                              "ProxyName=127.0.0.1", "ProxyPort=3128", "LoginName=zeit", "Passwort=Geheim 42")
    assert (rc, out) == (0, "Einstellungen des ZETO-Dienstes gespeichert.")
    query = lambda name: service.env.reg_query(SERVICE_SETTINGS_KEY, name)  # noqa: E731
    assert (query("TimeServer"), query("Intervall"), query("ProxyPort")) == ("127.0.0.1:8080", "12", "3128")
    # The password only protected for the machine, never readable: not even by another program
    # that asks the system to unprotect it.
    assert query("LoginPW").startswith("DPAPI:") and "Geheim" not in query("LoginPW")
    unprotect = service.env.wine(service.client, "unprotect", query("LoginPW").removeprefix("DPAPI:"))
    assert unprotect.returncode == 1 and b"Geheim" not in unprotect.stdout
    # The key: Administrators and SYSTEM everything, the service reads, nobody else anything.
    assert service.access_rules("key", "MACHINE\\" + SERVICE_SETTINGS_KEY.removeprefix("HKLM\\")) == \
        f"D:P(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;OICI;KR;;;{SERVICE_SID})"

    for bad in ("Intervall=0", "Intervall=169", "ProxyPort=70000", "Zeitserver=x"):
        rc, out = service.command("/einrichten", bad)
        assert rc == 2 and out.startswith(("Ungültige Einstellung: ", "Unbekannte Einstellung: ")), out
    assert query("Intervall") == "12"

    rc, _ = service.command("/einrichten", "ProxyName=")
    assert rc == 0 and query("ProxyName") is None


def test_a_garbage_flood_writes_one_line_per_kind_and_minute_and_the_service_keeps_running(service):
    service.install()
    garbage = ["474554202f20485454502f312e300d0a0d0a",  # an HTTP request
               "5a01530500" + "3230323630",  # "synchronise now" with a parameter
               "5a01510000",  # an unknown request
               "5a" * 3000]  # longer than any message
    for message in garbage:
        assert service.pipe("raw", message) == []
    assert service.pipe("flood", garbage[0], "400") == ["sent 400"]
    refusals = lambda lines: [line for line in lines if "abgewiesen" in line]  # noqa: E731
    # The first of each kind at once; the rest of the minute in one line at its end.
    lines = service.wait_log(lambda lines: any("weitere" in line for line in lines), timeout=90)
    assert refusals(lines) == [
        "ZETO-Dienst: Nachricht abgewiesen (ungültiges Format).",
        "ZETO-Dienst: Nachricht abgewiesen (unbekannte Anforderung).",
        "ZETO-Dienst: Nachricht abgewiesen (zu lang).",
        "ZETO-Dienst: Nachricht abgewiesen (ungültiges Format, 401 weitere)."]
    assert service.log.stat().st_size < 1000
    assert service.state() == "RUNNING"
    assert service.pipe("last")[-1].startswith("O ")


def test_idle_connections_of_one_program_deny_nobody_else_and_clients_at_once_are_all_served(service):
    service.install()
    # A program that keeps 16 connections open, opening a new one whenever the service
    # drops one (it is given 4 at a time, each for 2 s).
    hog = service.start_pipe("hold", "16", "15")
    zp.wait_for(lambda: any("zu viele Verbindungen eines Programms" in line for line in service.log_lines()), 10,
                "the service to turn away the idle program's fifth connection")
    # Meanwhile six other clients at once: each gets its answer.
    clients = [service.start_pipe("last") for _ in range(6)]
    for client in clients:
        assert service.env.stop_program(client, grace=30) == 0
        answer = client.stdout_path.read_text("utf-8", "replace").splitlines()
        assert answer and answer[-1].startswith("O "), answer
    assert service.env.stop_program(hog, grace=30) == 0
    opened = int(hog.stdout_path.read_text().split()[-1])
    assert opened > 16  # the service dropped idle connections
    lines = service.wait_log(lambda lines: any("keine Anforderung" in line for line in lines))
    assert "ZETO-Dienst: Verbindung abgewiesen (keine Anforderung innerhalb von 2 Sekunden)." in lines
    assert service.state() == "RUNNING"


def test_the_service_takes_its_pipe_once_a_program_holding_the_name_is_gone(service):
    impostor = service.start_pipe("impostor", "12")
    zp.wait_for(lambda: impostor.stdout_path.read_text().strip() == "created", 10, "the impostor's pipe")
    service.install()
    service.wait_log(lambda lines: PIPE_TAKEN in lines, timeout=10)
    assert service.env.stop_program(impostor, grace=30) == 0
    lines = service.wait_log(lambda lines: PIPE_CLAIMED in lines, timeout=15)
    assert lines.count(PIPE_TAKEN) == 1  # tried every 5 s, said once
    assert service.pipe("last")[-1].startswith("O ")


def test_the_services_log_starts_anew_before_it_passes_a_megabyte(service):
    """Only one older generation is kept: the line that would take the log past 1 MB starts a
    new one, and the full one replaces an older Application.1.log."""
    folder = service.log.parent
    older = folder / "Application.1.log"
    folder.mkdir(parents=True, exist_ok=True)
    older.write_bytes(b"alt\r\n")
    full = b"x" * (1024 * 1024 - 12) + b"\r\n"  # 10 bytes short of the cap
    service.log.write_bytes(full)
    try:
        service.install()
        assert service.wait_log(lambda lines: "ZETO-Dienst gestartet." in lines)[0] == "ZETO-Dienst gestartet."
        assert older.read_bytes() == full
    finally:
        older.unlink(missing_ok=True)


def test_the_service_writes_no_log_line_through_a_linked_folder(service, tmp_path):
    """Wine reports a Unix symbolic link to a folder as a reparse point (not one to a file:
    the unit tests cover that). Refusals on the pipe are logged at once, one line per kind."""
    service.install()
    service.wait_log(lambda lines: "ZETO-Dienst gestartet." in lines)
    folder = service.log.parent
    real = folder.with_name("ZETO.echt")
    elsewhere = tmp_path / "anderswo"
    elsewhere.mkdir()
    folder.rename(real)
    folder.symlink_to(elsewhere, target_is_directory=True)
    try:
        assert service.pipe("raw", "5a01510000") == []  # an unknown request
        time.sleep(2)  # time to write its refusal through the link, were it to
    finally:
        folder.unlink()
        real.rename(folder)
    assert list(elsewhere.iterdir()) == []
    assert service.pipe("raw", "474554202f20485454502f312e300d0a0d0a") == []  # malformed
    lines = service.wait_log(lambda lines: any("ungültiges Format" in line for line in lines))
    assert not any("unbekannte Anforderung" in line for line in lines), lines
    assert service.state() == "RUNNING"


def test_uninstall_removes_the_service_and_keeps_its_settings(service):
    service.install()
    service.command("/einrichten", "Intervall=6")
    # Another program holds the service open: removed, it is only marked for deletion, and
    # removing it again is no failure.
    holder = service.start_pipe("keep-service", "20")
    zp.wait_for(lambda: holder.stdout_path.read_text().strip() == "opened", 10, "the service handle")
    rc, out = service.command("/uninstall")
    assert (rc, out) == (0, "ZETO-Dienst entfernt.")
    assert service.command("/uninstall") == (0, "ZETO-Dienst entfernt.")
    service.env.stop_program(holder, grace=0)
    zp.wait_for(lambda: service.env.reg_query_value(SERVICE_KEY, "ImagePath") is None, 10,
                "the service's key to go (it is still there)", interval=0.2)
    assert service.state() == ""
    assert service.env.reg_query(SERVICE_SETTINGS_KEY, "Intervall") == "6"
    assert "ZETO-Dienst beendet." in service.log_lines()


def corrected_seconds(line: str) -> float:
    """By how much a "Korrektur von X auf Y" line moved the clock (German formats)."""
    before, after = (zp.local_datetime(moment) for moment in CORRECTION.fullmatch(line).groups())
    return (after - before).total_seconds()


def outcomes(lines: list[str]) -> list[str]:
    """The log lines about the clock itself: "Korrektur von ..." or "... waren korrekt."."""
    return [line for line in lines if CORRECTION.fullmatch(line) or line == CLOCK_WAS_RIGHT]


def start_service_against(service: Service, address: str, clock_offset: int) -> None:
    """The service pointed at the time service at `address`, installed and started; returns
    once its synchronisation at start has ended."""
    rc, out = service.command("/einrichten", f"TimeServer={address}", "LAN=1", "LANDelay=0")
    assert rc == 0, out
    service.install(clock_offset=clock_offset)
    service.wait_log(lambda lines: outcomes(lines) != [])


def test_service_synchronises_at_start_and_on_request(service, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    lines = service.log_lines()
    # Started an hour behind: stepped once by about an hour, after the two requests of its first poll.
    assert [line for line in lines if re.fullmatch(r"Uhr um \+(3599|3600),\d{3} s gestellt\.", line)], lines
    assert corrected_seconds(outcomes(lines)[-1]) == pytest.approx(3600, abs=2), lines
    assert len(timed.wait_requests(2)) == 2

    # A request through the pipe: the status texts of the synchronisation, then its outcome.
    # At most one synchronisation per 10 s: a request sooner gets the last outcome.
    answer = service.pipe("sync")
    assert len(answer) == 1 and answer[0].startswith("O S Letzter Abgleich am ")
    assert len(timed.wait_requests(2)) == 2
    time.sleep(10)  # the 10 s must pass for the next request to start a synchronisation
    answer = service.pipe("sync")
    assert answer[0] == "T Starte Anfrage"
    assert "T Verbindung beendet" in answer
    assert LAST_SYNC.fullmatch(answer[-1][len("O S "):]), answer
    # Right already, but a second may pass between the readings before and after.
    last = outcomes(service.wait_log(lambda lines: len(outcomes(lines)) == 2))[-1]
    assert last == CLOCK_WAS_RIGHT or corrected_seconds(last) <= 1, last
    assert len(timed.wait_requests(4)) == 4
    assert service.pipe("last")[0] == answer[-1]
    assert service.state() == "RUNNING"


def test_where_no_rate_may_be_changed_the_service_steps_once_per_interval(service, servers):
    timed = servers.time_service()
    rc, out = service.command("/einrichten", f"TimeServer={timed.address}", "LAN=1", "LANDelay=0")
    assert rc == 0, out
    rc, out = service.command("/install", "--clock-offset=-3600", "--no-clock-rate")
    assert rc == 0, out
    service.wait_state("RUNNING")
    lines = service.wait_log(lambda lines: outcomes(lines) != [])
    assert ("ZETO-Dienst: Windows lässt den Gang der Uhr nicht ändern; der Dienst stellt die Uhr wie das "
            "Programm einmal je Abstand.") in lines
    # The program's synchronisation: the request sent twice, the second reply sets the clock.
    assert [line for line in lines if line.startswith("Zugriff via ")] == ["Zugriff via LAN."] * 2
    assert corrected_seconds(outcomes(lines)[-1]) == pytest.approx(3600, abs=2), lines
    time.sleep(10)  # the 10 s must pass for the next request to start a synchronisation
    answer = service.pipe("sync")
    assert LAST_SYNC.fullmatch(answer[-1][len("O S "):]), answer


OFFSET = re.compile(r"Abweichung: ([+-]\d+,\d{3}) s \(Laufzeit \d+ ms\)")


def offsets(lines: list[str]) -> list[float]:
    return [float(m.group(1).replace(",", ".")) for line in lines if (m := OFFSET.fullmatch(line))]


def test_the_service_slews_a_small_offset_away_without_a_step(service, servers):
    timed = servers.time_service()
    rc, out = service.command("/einrichten", f"TimeServer={timed.address}", "LAN=1", "LANDelay=0")
    assert rc == 0, out
    # 0.4 s behind, and running 20 ppm fast: under a second, so the clock's rate is changed, not its time.
    service.install(clock_offset=-0.4, clock_rate_ppm=20)
    first = offsets(service.wait_log(lambda lines: offsets(lines) != []))[0]
    assert first == pytest.approx(0.4, abs=0.05)
    time.sleep(40)
    answer = service.pipe("sync")
    assert answer and answer[-1].startswith("O R Letzter Abgleich am "), (answer, service.log_lines())
    lines = service.wait_log(lambda lines: len(offsets(lines)) == 2)
    # At the most the discipline allows (500 ppm) the 40 s bring 20 ms; at least a few must show.
    assert 0.3 < offsets(lines)[1] < first - 0.008, lines
    assert not any("gestellt" in line or line.startswith("Korrektur von ") for line in lines), lines
    assert lines.count("Die Abweichung wird allmählich ausgeglichen (ohne Sprung).") == 2, lines


def test_the_service_follows_the_time_services_that_agree_and_drops_the_one_that_does_not(service, servers, tmp_path):
    right = [servers.time_service(), servers.time_service()]
    hour_off = servers.fixture("valid", 3600)
    addresses = [right[0].address, hour_off.address, right[1].address]
    rc, out = service.command("/einrichten", "TimeServer=" + "; ".join(addresses), "LAN=1", "LANDelay=0")
    assert rc == 0, out
    trace = tmp_path / "events.txt"
    rc, out = service.command("/install", "--clock-offset=-2", f"--event-trace={we.win_path(trace)}")
    assert rc == 0, out
    service.wait_state("RUNNING")
    lines = service.wait_log(lambda lines: outcomes(lines) != [])
    # Two seconds behind: stepped by what the two that agree say, not by the hour.
    assert corrected_seconds(outcomes(lines)[-1]) == pytest.approx(2, abs=0.5), lines
    assert f"ZETO-Dienst hält die Uhr nach: {'; '.join(addresses)}." in lines
    dropped = [line for line in lines if line.startswith(f"Zeitdienst {hour_off.address} verworfen: weicht ab (+")]
    assert len(dropped) == 1, lines
    # Each of them was asked.
    assert right[0].wait_requests(1) and right[1].wait_requests(1) and hour_off.wait_requests(1)
    events = [line.split("\t") for line in trace.read_text(encoding="utf-8").splitlines()]
    assert [event[:2] for event in events if event[0] == "1202"] == [["1202", hour_off.address]], events
    stepped = [event for event in events if event[0] == "1100"]
    assert len(stepped) == 1 and stepped[0][2] == f"{right[0].address}, {right[1].address}", events


FOREIGN_STATE = "Gespeicherte Frequenz nicht übernommen: sie stammt von einem anderen Computer."


def test_what_the_service_learned_survives_its_restart_on_this_machine_but_not_on_a_clone(service, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=0)
    state = service.log.parent / "Uhrgang.txt"
    zp.wait_for(state.exists, 10, "the learned state")
    guid = service.env.reg_query(r"HKLM\SOFTWARE\Microsoft\Cryptography", "MachineGuid")
    assert guid and f"machine={guid}" in state.read_text().splitlines()

    def restart() -> None:
        service.env.wine("sc", "stop", "ZETO")
        service.wait_state("STOPPED")
        before = len(service.log_lines())
        service.env.wine("sc", "start", "ZETO")
        service.wait_state("RUNNING")
        # Its first poll says how it found the clock; what it thought of the state comes before.
        service.wait_log(lambda lines: any(OFFSET.fullmatch(line) for line in lines[before:]))

    restart()
    assert FOREIGN_STATE not in service.log_lines()
    # The same data folder on a disk image cloned to another machine: its state is not trusted.
    state.write_text(state.read_text().replace(guid, "00000000-0000-0000-0000-000000000000"))
    restart()
    assert service.log_lines().count(FOREIGN_STATE) == 1


def test_the_tray_program_routes_abgleich_through_the_service(service, zeto, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    program = zeto()
    # The program itself would ask nobody: whatever it shows comes from the service.
    program.preset(TimeServer="127.0.0.1:9")
    program.start(clock_offset=-7200)
    time.sleep(10)  # the service's start synchronisation was moments ago
    status = program.synchronise()
    assert LAST_SYNC.fullmatch(status), status
    texts = program.status_texts()
    assert texts[0] == "Starte Anfrage" and "Verbindung beendet" in texts, texts
    # The program sent no request of its own and set no clock; it notes who did.
    assert program.log_lines()[0] == "Abgleich durch ZETO-Dienst.", program.log_lines()
    assert not any(line.startswith("Zugriff via ") for line in program.log_lines())
    assert program.clock_offsets() == []
    assert service.wait_log(lambda lines: len(outcomes(lines)) == 2)
    assert len(timed.wait_requests(4)) == 4
    assert program.env.drive("enabled", *zp.MAIN, "&Abgleich") == "1"


@pytest.mark.parametrize("stored_by", ["this version", "an older version"])
def test_service_asks_through_the_machines_proxy_with_its_login(service, servers, tinyproxy, stored_by):
    timed = servers.time_service()
    # "localhost", not 127.0.0.1 like the time service: Wine's WinHTTP compares the proxy's
    # host name with the server's, not the port, and would send the request line without
    # the server in it (which tinyproxy refuses).
    rc, out = service.command("/einrichten", "ProxyName=localhost", f"ProxyPort={tinyproxy.port}",
                              f"LoginName={tinyproxy.user}", f"Passwort={tinyproxy.password}")
    assert rc == 0, out
    if stored_by == "an older version":
        # Protected for the machine without the service's own entropy.
        [older] = service.pipe("protect", tinyproxy.password)
        service.env.reg_add(SERVICE_SETTINGS_KEY, "LoginPW", "DPAPI:" + older)
    start_service_against(service, timed.address, clock_offset=-3600)
    assert CORRECTION.fullmatch(outcomes(service.log_lines())[-1]), service.log_lines()
    assert len(timed.wait_requests(2)) == 2
    proxy_log = tinyproxy.log()
    assert f"GET http://{timed.address}/time/?{zp.QUERY_TOKEN} " in proxy_log
    assert proxy_log.count(f"opening connection to {timed.address}") == 2
    assert not any(tinyproxy.password in line for line in service.log_lines())


def test_the_automatic_synchronisation_goes_through_the_service_and_ends_the_program(service, zeto, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    program = zeto()
    program.preset(TimeServer="127.0.0.1:9", LAN="1", LANDelay="0", AutoUnload="1")
    program.start("/AUTOSTART", clock_offset=-7200, wait_window=False)
    # Within 10 s of the service's own synchronisation the request gets its outcome at once:
    # a success, so "AutoUnload" ends the program.
    assert program.wait_end(30) is not None, "the program did not end after the service's success"
    assert LAST_SYNC.fullmatch(program.status_texts()[-1]), program.status_texts()
    assert program.log_lines()[0] == "Abgleich durch ZETO-Dienst." and program.clock_offsets() == []
