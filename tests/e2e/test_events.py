"""The service's events in Windows' event log, under Wine: /install registers the event source,
ZETO-Dienst.exe holds each event's text, /uninstall removes the source, and a program holding
the pipe's name is reported.

Wine keeps no event log that could be read back (ReportEvent only traces). So the texts are read
from the registered program as the event viewer reads them (eventtext.exe: LoadLibraryEx as data,
FormatMessage in any language), and the test build of the service writes each event it reports
to the file named by --event-trace= beside reporting it.
"""

from __future__ import annotations

import html
import re
import shutil
from pathlib import Path

import pytest

import wine_env as we
import zeto_program as zp
# The service in a folder of the prefix, not yet installed, and removed afterwards (the
# fixture `service`).
from test_service import PIPE_CLAIMED, PIPE_TAKEN, Service, service  # noqa: F401

EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ZETO-Dienst"
MESSAGES = we.REPO / "src" / "service" / "service_events.mc"
SEVERITY_BITS = {"Informational": 0x40000000, "Warning": 0x80000000, "Error": 0xC0000000}
# How the event viewer names the levels, as the help does.
LEVEL_NAMES = {"Informational": "Informationen", "Warning": "Warnung", "Error": "Fehler"}


def message_table() -> dict[int, tuple[str, str]]:
    """The events of service_events.mc: number -> (severity, text)."""
    text = MESSAGES.read_text(encoding="utf-8")
    blocks = re.findall(r"MessageId=(\d+)\s+Severity=(\w+)\s+SymbolicName=\w+\s+Language=\w+\n(.*?)\n\.\n", text,
                        re.S)
    assert blocks
    return {int(number): (severity, body) for number, severity, body in blocks}


def source_exists(env: we.WineEnv) -> bool:
    return env.wine("reg", "query", EVENT_SOURCE_KEY).returncode == 0


@pytest.fixture
def eventtext(service: Service) -> Path:
    """eventtext.exe beside the service; the event source is gone again afterwards, also when
    a test ends before /uninstall."""
    helper = service.folder / "eventtext.exe"
    shutil.copy2(we.find_win_build() / "tests" / "e2e" / "eventtext" / "eventtext.exe", helper)
    yield helper
    service.env.reg_delete_key(EVENT_SOURCE_KEY)


def test_install_registers_the_event_source_whose_program_holds_every_events_text(service, eventtext):
    service.install()
    value = lambda name: service.env.reg_query_value(EVENT_SOURCE_KEY, name)  # noqa: E731
    assert value("EventMessageFile") == we.RegValue("REG_EXPAND_SZ", we.win_path(service.exe))
    assert value("TypesSupported") == we.RegValue("REG_DWORD", "0x7")  # error, warning, information

    # Each text as the event viewer shows it: found under its number with its level's
    # severity bits, the inserts in place, the umlauts intact.
    module = value("EventMessageFile").data
    for number, (severity, body) in message_table().items():
        inserts = sorted({int(n) for n in re.findall(r"%(\d+)", body)})
        assert inserts == list(range(1, len(inserts) + 1)), number
        proc = service.env.wine(eventtext, module, hex(SEVERITY_BITS[severity] | number),
                                *[f"<{n}>" for n in inserts])
        assert proc.returncode == 0, (number, proc.stderr)
        shown = proc.stdout.decode("utf-8")
        expected = re.sub(r"%(\d+)", r"<\1>", body).replace("%n", "\r\n")
        assert shown.rstrip() == expected, number
    # A number under another level's severity is another message: there is none.
    assert service.env.wine(eventtext, module, hex(SEVERITY_BITS["Error"] | 1100)).returncode == 2

    # Installing again (an update) keeps the source.
    service.install()
    assert value("EventMessageFile") == we.RegValue("REG_EXPAND_SZ", we.win_path(service.exe))

    rc, out = service.command("/uninstall")
    assert (rc, out) == (0, "ZETO-Dienst entfernt.")
    assert not source_exists(service.env)


def test_a_program_holding_the_pipes_name_is_reported_once_with_its_program_file(service, tmp_path):
    trace = tmp_path / "events.txt"
    impostor = service.start_pipe("impostor", "12")
    zp.wait_for(lambda: impostor.stdout_path.read_text().strip() == "created", 10, "the impostor's pipe")
    rc, out = service.command("/install", "--clock-offset=0", f"--event-trace={we.win_path(trace)}")
    assert rc == 0, out
    service.wait_state("RUNNING")
    service.wait_log(lambda lines: PIPE_TAKEN in lines, timeout=10)
    # The service tries again every 5 s while the impostor holds the name for 12 s.
    assert service.env.stop_program(impostor, grace=30) == 0
    service.wait_log(lambda lines: PIPE_CLAIMED in lines, timeout=15)

    events = [line.split("\t") for line in trace.read_text(encoding="utf-8").splitlines()]
    taken = [event for event in events if event[0] == "1300"]
    assert len(taken) == 1, events
    _, pipe, process_id, program, retry = taken[0]
    assert (pipe, retry) == (r"\\.\pipe\ZETO", "5")
    assert process_id.isdigit() and process_id != "0"
    assert program.lower() == we.win_path(service.client).lower()


def test_help_lists_every_event_with_its_level():
    page = (we.REPO / "help" / "dienst.htm").read_text(encoding="utf-8")
    rows = re.findall(r"<tr><td>(\d+)</td><td>([^<]+)</td>", page)
    listed = {int(number): html.unescape(level) for number, level in rows}
    assert listed == {number: LEVEL_NAMES[severity] for number, (severity, _) in message_table().items()}
