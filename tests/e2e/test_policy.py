"""Group Policy under Wine: a value in the policy keys wins over the local setting of the same
name, for the tray program (HKCU\\Software\\Policies\\MERVAN Software\\ZETO) and for the service
(HKLM\\Software\\Policies\\MERVAN Software\\ZETO\\Dienst).

The local settings name a dead port on 127.0.0.1 and the policy the time service: only a
synchronisation that follows the policy can succeed, and only the policy's server sees requests.
"""

from __future__ import annotations

import pytest

import zeto_program as zp
from test_service import service  # noqa: F401  (a fixture)
from zeto_program import INFO, LAST_SYNC, SERVICE_SETTINGS_KEY

PROGRAM_POLICY_KEY = r"HKCU\Software\Policies\MERVAN Software\ZETO"
SERVICE_POLICY_KEY = r"HKLM\Software\Policies\MERVAN Software\ZETO\Dienst"
DEAD = "127.0.0.1:9"  # nothing listens there: the connection is refused at once


@pytest.fixture
def policy_keys(wine_env):
    """The policy keys, empty before and after the test."""
    for key in (PROGRAM_POLICY_KEY, SERVICE_POLICY_KEY):
        wine_env.reg_delete_key(key)
    yield
    for key in (PROGRAM_POLICY_KEY, SERVICE_POLICY_KEY):
        wine_env.reg_delete_key(key)


def information_paragraphs(program: zp.ZetoProgram) -> list[str]:
    """The information dialog's paragraphs, read from a dialog opened for this and closed again."""
    program.click("&Info")
    program.env.drive("wait-window", *INFO, "--visible", "--timeout", "20")
    text = program.env.drive("text", *INFO, "#3100")
    program.env.drive("click", *INFO, "&Fenster schliessen")
    program.env.drive("wait-gone", *INFO, "--timeout", "20")
    return text.replace("\r\n", "\n").split("\n\n")


def test_the_users_policy_names_the_programs_time_service_at_each_synchronisation(zeto, servers, policy_keys):
    timed = servers.time_service()
    program = zeto()
    program.preset(TimeServer=DEAD)
    program.env.reg_add(PROGRAM_POLICY_KEY, "TimeServer", timed.address)
    program.start(clock_offset=-3600)

    status = program.synchronise()
    assert LAST_SYNC.fullmatch(status), program.status_texts()
    assert len(timed.wait_requests(2)) == 2
    assert abs(program.clock_offsets()[-1]) < 2000
    policy_line = f"Zeitdienst: {timed.address} (durch Gruppenrichtlinie festgelegt)"
    assert policy_line in information_paragraphs(program)
    # The user's own value stays as it was.
    assert program.setting("TimeServer") == DEAD

    # Read anew at the next synchronisation: without the policy the program asks its own
    # setting, the dead port, and the information dialog no longer names a policy.
    program.env.reg_delete_key(PROGRAM_POLICY_KEY)
    status = program.synchronise()
    assert not LAST_SYNC.fullmatch(status), program.status_texts()
    assert len(timed.requests()) == 2
    assert not any(paragraph.startswith("Zeitdienst: ") for paragraph in information_paragraphs(program))

    # An empty policy value (a box left empty) decides nothing either.
    program.env.reg_add(PROGRAM_POLICY_KEY, "TimeServer", "")
    assert not LAST_SYNC.fullmatch(program.synchronise()), program.status_texts()
    assert len(timed.requests()) == 2


def test_the_machines_policy_names_the_services_time_service(service, servers, policy_keys):
    timed = servers.time_service()
    service.env.reg_add(SERVICE_POLICY_KEY, "TimeServer", timed.address)
    service.env.reg_add(SERVICE_POLICY_KEY, "LAN", "1")
    # /einrichten stores the local value all the same and says which one counts.
    rc, out = service.command("/einrichten", f"TimeServer={DEAD}", "LAN=0", "LANDelay=0")
    assert rc == 0, out
    assert out.replace("\r", "").split("\n") == [
        "Einstellungen des ZETO-Dienstes gespeichert.",
        f"Hinweis: TimeServer wird durch eine Gruppenrichtlinie festgelegt ({timed.address}); "
        "der lokale Wert gilt erst ohne Richtlinie.",
        "Hinweis: LAN wird durch eine Gruppenrichtlinie festgelegt (1); der lokale Wert gilt erst ohne Richtlinie."]
    assert service.env.reg_query(SERVICE_SETTINGS_KEY, "TimeServer") == DEAD

    service.install(clock_offset=-3600)
    # "Synchronise now" through the pipe: it succeeds once a synchronisation has asked the
    # policy's server (a request within 10 s of the last one gets that one's outcome).
    answers: list[list[str]] = []

    def synchronised() -> bool:
        answers.append(service.pipe("sync"))
        return bool(answers[-1]) and LAST_SYNC.fullmatch(answers[-1][-1].removeprefix("O S ")) is not None

    zp.wait_for(synchronised, 90, lambda: f"a synchronisation by the service; its answers: {answers[-3:]}",
                interval=3)
    assert len(timed.wait_requests(2)) >= 2
    # Nor has it ever named the local server (as one it follows, or one that failed).
    assert not any(DEAD in line for line in service.log_lines()), service.log_lines()
    assert service.state() == "RUNNING"
