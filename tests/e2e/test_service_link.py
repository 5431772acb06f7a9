"""The tray program and the service as one: who sets the clock is decided at every
synchronisation from the service's registration, the program waits for a service that is
not there yet (at logon it starts after the program), refuses a pipe that another program
serves, and says who did the work.

The program here is a standard user's unless a test gives it the right to set the clock
(`clock_right`): the test build takes that from its environment.
"""

from __future__ import annotations

import time

import zeto_program as zp
from test_service import outcomes, service, start_service_against  # noqa: F401  (a fixture)
from zeto_program import LAST_SYNC, SERVICE_SETTINGS_KEY

WAITING = "Warte auf ZETO-Dienst ..."
UNREACHABLE = "ZETO-Dienst nicht erreichbar - Uhr nicht gestellt"
BY_SERVICE = "Abgleich durch ZETO-Dienst."


def stop_service(service) -> None:
    service.env.wine("sc", "stop", "ZETO")
    service.wait_state("STOPPED")


def test_a_program_started_before_the_service_waits_for_it_and_lets_it_set_the_clock(service, zeto, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    stop_service(service)  # as at logon: the delayed service is not there yet
    program = zeto()
    # The program itself would ask nobody.
    program.preset(TimeServer="127.0.0.1:9", LAN="1", LANDelay="0", AutoUnload="1")
    program.start("/AUTOSTART", clock_offset=-7200, wait_window=False)
    zp.wait_for(lambda: WAITING in program.status_texts(), 20, "the program to wait for the service")
    time.sleep(3)  # time to set the clock or end on its own, were it to
    assert program.running() and program.log_lines() == [] and program.clock_offsets() == []

    service.env.wine("sc", "start", "ZETO")
    assert program.wait_end(90) is not None, f"the program did not end: {program.status_texts()}"
    assert LAST_SYNC.fullmatch(program.status_texts()[-1]), program.status_texts()
    lines = program.log_lines()
    assert lines[0] == BY_SERVICE and not any(line.startswith("Zugriff via ") for line in lines), lines
    assert program.clock_offsets() == []


def test_abgleich_waits_ten_seconds_for_a_stopped_service_unless_the_program_may_set_the_clock(
        service, zeto, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    stop_service(service)

    program = zeto()
    program.preset(TimeServer=timed.address)
    program.start(clock_offset=-3600)
    started = time.monotonic()
    assert program.synchronise(timeout=40) == UNREACHABLE
    assert 9 <= time.monotonic() - started <= 30
    assert WAITING in program.status_texts()
    assert program.log_lines() == ["ZETO-Dienst nicht erreichbar, die Uhr wurde nicht gestellt."]
    assert program.clock_offsets() == []
    program.end()

    # An elevated program sets the clock itself at once.
    elevated = zeto()
    elevated.preset(TimeServer=timed.address)
    elevated.start(clock_offset=-3600, clock_right=True)
    assert LAST_SYNC.fullmatch(elevated.synchronise()), elevated.status_texts()
    assert WAITING not in elevated.status_texts()
    assert [line for line in elevated.log_lines() if line.startswith("Zugriff via ")] == ["Zugriff via LAN."] * 2
    assert abs(elevated.clock_offsets()[-1]) < 2000


def test_without_an_enabled_service_the_program_sets_the_clock_itself(service, zeto, servers):
    timed = servers.time_service()
    service.install()
    program = zeto()
    program.preset(TimeServer=timed.address)
    program.start(clock_offset=-3600)
    service.command("/uninstall")  # gone after the program started: the next synchronisation knows
    status = program.synchronise()
    assert LAST_SYNC.fullmatch(status), status
    assert program.status_texts()[0] == "Starte Anfrage", program.status_texts()
    assert [line for line in program.log_lines() if line.startswith("Zugriff via ")] == ["Zugriff via LAN."] * 2
    assert abs(program.clock_offsets()[-1]) < 2000


def test_a_service_stopped_during_the_synchronisation_is_named_at_once(service, zeto, servers):
    slow = servers.fixture("slow")
    rc, out = service.command("/einrichten", f"TimeServer={slow.address}", "LAN=1", "LANDelay=0")
    assert rc == 0, out
    service.install()  # its synchronisation at start waits for the silent server
    program = zeto()
    program.preset(TimeServer=slow.address)
    program.start()
    program.click("&Abgleich")
    zp.wait_for(lambda: any("[0:" in text for text in program.status_texts()), 20,
                "the service's status texts in the program")
    service.env.wine("sc", "stop", "ZETO")
    # The line says so until the next tick only: read the record of every status text, which a
    # slow `sc stop` on a busy machine cannot make us miss.
    zp.wait_for(lambda: "ZETO-Dienst wurde beendet - warte auf ZETO-Dienst ..." in program.status_texts(), 15,
                lambda: f"the program to name the stopped service; status texts: {program.status_texts()[-5:]}")
    # Still enabled: the program does not set the clock itself, and gives up after its wait.
    program.wait_status(UNREACHABLE, timeout=30)
    assert "ZETO-Dienst wurde während des Abgleichs beendet." in program.log_lines()
    assert program.clock_offsets() == []


def test_the_information_dialog_names_the_service_and_its_last_outcome(service, zeto, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    program = zeto()
    program.start()
    program.click("&Info")
    program.env.drive("wait-window", *zp.INFO, "--visible", "--timeout", "20")
    last = program.env.drive("text", *zp.INFO, "#3100").replace("\r\n", "\n").split("\n\n")[-1]
    assert last.startswith("ZETO-Dienst: läuft. Sein letzter Abgleich: Letzter Abgleich am "), last
    program.env.driver("click", *zp.INFO, "&Fenster schliessen")


def test_a_busy_pipe_does_not_drop_the_program_into_setting_the_clock_itself(service, zeto, servers):
    timed = servers.time_service()
    start_service_against(service, timed.address, clock_offset=-3600)
    time.sleep(10)  # past the service's start synchronisation: the program's request starts one
    hogs = [service.start_pipe("hold", "16", "20") for _ in range(2)]
    clients = [service.start_pipe("last") for _ in range(4)]
    program = zeto()
    program.preset(TimeServer="127.0.0.1:9")
    program.start(clock_offset=-7200)
    status = program.synchronise()
    assert LAST_SYNC.fullmatch(status), program.status_texts()
    assert program.log_lines()[0] == BY_SERVICE, program.log_lines()
    assert program.clock_offsets() == []
    for proc in hogs + clients:
        service.env.stop_program(proc, grace=30)


def test_an_impostor_on_the_pipe_gets_nothing_and_the_service_takes_over_once_it_is_gone(service, zeto, servers):
    timed = servers.time_service()
    impostor = service.start_pipe("impostor", "15")
    zp.wait_for(lambda: impostor.stdout_path.read_text().strip() == "created", 10, "the impostor's pipe")
    rc, out = service.command("/einrichten", f"TimeServer={timed.address}", "LAN=1", "LANDelay=0")
    assert rc == 0, out
    service.install()
    program = zeto()
    program.preset(TimeServer="127.0.0.1:9", LAN="1", LANDelay="0", AutoUnload="1")
    program.start("/AUTOSTART", clock_offset=-7200, wait_window=False)
    zp.wait_for(lambda: "Verbindung abgewiesen - nicht der ZETO-Dienst!" in program.status_texts(), 20,
                "the program to refuse the impostor")
    assert program.running()
    assert program.wait_end(90) is not None, f"the program did not end: {program.status_texts()}"
    service.env.stop_program(impostor, grace=30)
    assert LAST_SYNC.fullmatch(program.status_texts()[-1]), program.status_texts()
    lines = program.log_lines()
    assert lines.count("Verbindung abgewiesen: Die Verbindung zum ZETO-Dienst wird von einem anderen Programm "
                       "angeboten.") == 1, lines
    assert BY_SERVICE in lines and program.clock_offsets() == []


def test_windows_time_service_rests_while_the_service_is_installed_and_gets_its_setting_back(service):
    env = service.env
    windows_time = r"HKLM\SYSTEM\CurrentControlSet\Services\W32Time\Parameters"
    before = env.reg_query(windows_time, "Type")
    try:
        env.reg_add(windows_time, "Type", "NTP")
        service.install()
        assert env.reg_query(windows_time, "Type") == "NoSync"
        assert env.reg_query(SERVICE_SETTINGS_KEY, "W32TimeTypeVorher") == "NTP"
        service.install()  # an update records nothing anew
        assert env.reg_query(SERVICE_SETTINGS_KEY, "W32TimeTypeVorher") == "NTP"
        assert service.command("/uninstall")[0] == 0
        assert env.reg_query(windows_time, "Type") == "NTP"
        assert env.reg_query(SERVICE_SETTINGS_KEY, "W32TimeTypeVorher") is None
    finally:
        if before is None:
            env.reg_delete_value(windows_time, "Type")
        else:
            env.reg_add(windows_time, "Type", before)
