"""One synchronisation of the real program against the time service and odd replies."""

from __future__ import annotations

import datetime
import re
import time

import pytest

import wine_env as we
import zeto_program as zp
from zeto_program import ACCESS, CLOCK_WAS_RIGHT, LAST_SYNC

INVALID_OPTIONS = "Ungültige Daten erhalten (Optionen OK?)"
INVALID_FREENET = "Ungültige Daten erhalten (Freenet 2)"
INVALID_LOG = "Ungültige Daten erhalten ..."
NO_DATA = "Keine Daten erhalten"
OUTDATED_STATUS = "Software muss erneuert werden!"
OUTDATED_MESSAGE = ("Diese Programm-Version von ZETO ist veraltet und wird nicht\rlänger unterstützt.\r\r"
                    "Bitte klicken Sie jetzt auf [OK], um die neueste Fassung von \rZETO aus dem Internet "
                    "herunterzuladen.\r\rAnschließend können Sie wie gewohnt weiterarbeiten.")
DOWNLOAD_PAGE = "http://www.mervan-software.de/?go=zeto"
CORRECTION = re.compile(r"Korrektur von (\S+(?: \S+)?) auf (\S+(?: \S+)?)")
OFFSET = re.compile(r"Abweichung: ([+-]\d+),(\d{3}) s \(Laufzeit (\d+) ms\)")
COMMUNICATION_FAILED = "Fehler bei der Kommunikation mit dem Host. "
NO_CONNECTION = "Keine Verbindung ..."
REPLY_COMPLETE = "Anforderung beendet, alle Daten empfangen. [0:12]"
RECEIVING = "Rufe Antwort vom Host ab. [0:7]"
STILL_ACTIVE = "Die Anwendung ist noch aktiv! Wollen Sie wirklich jetzt abbrechen?"
REPLY_TOO_LATE = "Antwort kam zu spät - Uhr nicht gestellt"
REPLY_TOO_LATE_LOG = re.compile(r"Antwort kam zu spät \(Laufzeit (\d+) ms\), die Uhr wurde nicht gestellt\.")
SERVICE_UNSYNCHRONISED = "Zeitdienst kennt die Uhrzeit gerade nicht - später erneut"
SERVICE_UNSYNCHRONISED_LOG = "Zeitdienst kennt die Uhrzeit gerade nicht (HTTP-Status 503, erneut nach: 5 s)."
CLOCK_NOT_SET = "Uhr nicht gestellt - als Administrator starten!"
CLOCK_NOT_SET_LOG = ("Uhr konnte nicht gestellt werden (Fehler 1314): Das Recht zum Ändern der Systemzeit fehlt. "
                     "Bitte starten Sie ZETO als Administrator.")

# Differences between two readings of a clock that both follow the host clock: reading the
# display, the logs and the host is not instantaneous, so allow for some slack.
SLACK = datetime.timedelta(seconds=60)


def now_shifted(seconds: int) -> datetime.datetime:
    """The host's local time moved by `seconds`: what a simulated clock with that offset shows."""
    return datetime.datetime.now() + datetime.timedelta(seconds=seconds)


def assert_clock_shows(program: zp.ZetoProgram, offset_seconds: int, timeout: float = 5) -> None:
    """The display follows the clock at the latest with the next tick."""
    deadline = time.monotonic() + timeout
    while True:
        shown = zp.displayed_clock(program)
        expected = now_shifted(offset_seconds)
        if abs(shown - expected) < SLACK or time.monotonic() >= deadline:
            break
        time.sleep(0.2)
    assert abs(shown - expected) < SLACK, f"the clock shows {shown}, expected about {expected}"


def outcome_lines(lines: list[str]) -> list[str]:
    """The log lines about the clock itself: "Korrektur von ..." or "... waren korrekt."."""
    return [line for line in lines if line.startswith("Korrektur von ") or line == CLOCK_WAS_RIGHT]


def start_against(zeto, address: str, clock_offset: int = -3600, test_build: bool = True,
                  **settings: str) -> zp.ZetoProgram:
    """A freshly installed program that asks the time server at `address`, started."""
    program = zeto(test_build=test_build)
    program.preset(TimeServer=address, **settings)
    program.start(clock_offset=clock_offset)
    return program


def end_without_question(program: zp.ZetoProgram) -> None:
    """"&Ende" ends a program that has no transfer under way at once, without asking."""
    program.click("&Ende")
    assert program.wait_end(20) is not None, "the program did not end after \"&Ende\" (a question pending?)"


@pytest.mark.parametrize("clock_offset", [-3600, 90061], ids=["clock-behind", "clock-a-day-ahead"])
def test_normal_synchronisation_corrects_the_simulated_clock(zeto, servers, clock_offset):
    service = servers.time_service()
    program = start_against(zeto, service.address, clock_offset=clock_offset)
    outcome = program.synchronise()

    assert LAST_SYNC.fullmatch(outcome)
    requests = service.requests()
    assert len(requests) == 2 and all(f"GET /time/?{zp.QUERY_TOKEN}" in line for line in requests)
    lines = program.log_lines()
    assert len(lines) == 4
    assert all(ACCESS.fullmatch(line) for line in lines[:2])
    assert OFFSET.fullmatch(lines[3]), lines[3]
    correction = CORRECTION.fullmatch(lines[2])
    assert correction
    before, after = (zp.local_datetime(text) for text in correction.groups())
    # The correction undoes the offset, to the second (a second may pass between the readings).
    assert abs((after - before).total_seconds() + clock_offset) <= 2, lines[2]
    assert abs(after - now_shifted(0)) < SLACK
    assert abs(zp.local_datetime(outcome.removeprefix("Letzter Abgleich am ").replace(" um ", " ")) - after) < SLACK
    assert_clock_shows(program, 0)
    statuses = program.status_texts()
    assert statuses.count("Starte Anfrage") == 2
    assert "Anforderung beendet, alle Daten empfangen. [0:12]" in statuses
    assert statuses[-2:] == ["Verbindung beendet", outcome]


def test_synchronisation_of_a_clock_that_is_already_right(zeto, servers):
    service = servers.time_service()
    program = start_against(zeto, service.address, clock_offset=0)
    outcome = program.synchronise()

    assert LAST_SYNC.fullmatch(outcome)
    assert len(service.wait_requests(2)) == 2
    lines = program.log_lines()
    assert [ACCESS.fullmatch(line) is not None for line in lines] == [True, True, False, False]
    assert outcome_lines(lines) == lines[2:3]
    assert OFFSET.fullmatch(lines[3]), lines[3]
    correction = CORRECTION.fullmatch(lines[2])
    if correction:  # a second boundary passed between reading the clock and setting it
        before, after = (zp.local_datetime(text) for text in correction.groups())
        assert abs((after - before).total_seconds()) <= 2, lines[2]
    else:
        assert lines[2] == CLOCK_WAS_RIGHT
    assert_clock_shows(program, 0)


def offset_milliseconds(line: str) -> tuple[int, int]:
    """(offset, round trip) in ms from the log line "Abweichung: +0,734 s (Laufzeit 12 ms)"."""
    match = OFFSET.fullmatch(line)
    assert match, line
    seconds, thousandths, round_trip = match.groups()
    sign = -1 if seconds.startswith("-") else 1
    return sign * (abs(int(seconds)) * 1000 + int(thousandths)), int(round_trip)


def test_clock_is_set_to_the_millisecond_over_a_slow_path(zeto, servers):
    """100 ms each way: the round trip is taken into account, and the log says how far off
    the clock was. Loose bounds: the machine running the tests may be busy."""
    relay = servers.delay_relay(servers.time_service().address, 100, 100)
    program = start_against(zeto, relay.address, clock_offset=-3600)
    assert LAST_SYNC.fullmatch(program.synchronise())

    residual = program.clock_offsets()[-1]
    assert abs(residual) <= 50, f"the clock was left {residual} ms off"
    offset, round_trip = offset_milliseconds(program.log_lines()[-1])
    assert abs(offset - 3_600_000) <= 50
    assert 200 <= round_trip <= 400


def test_reply_whose_body_comes_late_leaves_the_clock_alone(zeto, servers):
    """The headers at once, the body with the time 6 s later: the exchange ends with the body,
    so the reply was more than 4 s on its way (not the 2 ms the headers took) and is not used."""
    server = servers.fixture("latebody")
    program = start_against(zeto, server.address)

    assert program.synchronise(timeout=60) == REPLY_TOO_LATE
    lines = program.log_lines()
    assert len(lines) == 3 and all(ACCESS.fullmatch(line) for line in lines[:2]), lines
    late = REPLY_TOO_LATE_LOG.fullmatch(lines[2])
    assert late, lines[2]
    assert 5_500 <= int(late.group(1)) <= 30_000, lines[2]
    assert program.clock_offsets() == []
    statuses = program.status_texts()
    assert statuses[-2:] == ["Verbindung beendet", REPLY_TOO_LATE]
    assert not any(text.startswith("Letzter Abgleich am ") for text in statuses)
    assert len(server.wait_requests(2)) == 2
    assert_clock_shows(program, -3600)
    end_without_question(program)


def test_release_build_sets_the_real_clock_with_its_milliseconds(zeto, servers):
    """Wine lets a change under half a second pass and refuses any larger one: the real clock,
    already right, is set to within milliseconds every time. Setting it without the milliseconds
    would be refused about every second time."""
    program = start_against(zeto, servers.time_service().address, test_build=False)
    for _ in range(4):
        assert LAST_SYNC.fullmatch(program.synchronise())
    offsets = [offset_milliseconds(line)[0] for line in program.log_lines() if line.startswith("Abweichung: ")]
    assert len(offsets) == 4 and all(abs(offset) < 100 for offset in offsets), offsets


@pytest.mark.parametrize("answer", ["OK", "Cancel"])
def test_outdated_program_offers_the_download(zeto, servers, shell_capture, answer):
    server = servers.fixture("err")
    program = start_against(zeto, server.address)
    program.click("&Abgleich")
    box = program.env.msgbox("ZETO", timeout=40)

    assert box["icon"] == "information"
    assert box["buttons"] == ["OK", "Cancel"]
    assert box["text"].replace("\r\n", "\r") == OUTDATED_MESSAGE
    assert program.status() == OUTDATED_STATUS
    program.env.msgbox("ZETO", press=answer)

    if answer == "OK":
        assert shell_capture.targets(count=1, wait=10) == [DOWNLOAD_PAGE]
        assert program.shell_targets() == [DOWNLOAD_PAGE]
    else:
        assert shell_capture.targets(wait=2) == []
        assert program.shell_targets() == []
    assert program.status() == OUTDATED_STATUS
    assert program.env.drive("enabled", *zp.MAIN, "&Abgleich") == "1"
    assert len(server.wait_requests(2)) == 2
    lines = program.log_lines()
    assert len(lines) == 2 and all(ACCESS.fullmatch(line) for line in lines)
    assert_clock_shows(program, -3600)
    end_without_question(program)


# mode of the fixture server ("refused": a port where nothing listens), the outcome on the
# status line, the requests made, what is logged after the access lines, a status text
# that must have been shown on the way (a regular expression).
UNUSABLE_REPLIES = [
    pytest.param("nomarker", INVALID_OPTIONS, 2, [INVALID_LOG], None, id="no-marker"),
    pytest.param("badfields", INVALID_OPTIONS, 2, [INVALID_LOG], None, id="fields-out-of-range"),
    pytest.param("beforebuild", INVALID_OPTIONS, 2, [INVALID_LOG], None, id="time-before-the-build"),
    pytest.param("signedyear", INVALID_OPTIONS, 2, [INVALID_LOG], None, id="year-with-a-sign"),
    # Not followed: one request each, the redirection handed on as a reply without marker.
    pytest.param("redirect", INVALID_OPTIONS, 2, [INVALID_LOG], re.escape(REPLY_COMPLETE), id="redirect-to-itself"),
    pytest.param("empty", NO_DATA, 2, [], None, id="empty-body"),
    pytest.param("huge", INVALID_OPTIONS, None, [INVALID_LOG], None, id="huge-body"),
    pytest.param("close", INVALID_OPTIONS, 1, [INVALID_LOG], re.escape(COMMUNICATION_FAILED) + r"\[\d+:11\]",
                 id="closed-without-answer"),
    pytest.param("refused", INVALID_OPTIONS, 1, [INVALID_LOG], re.escape(COMMUNICATION_FAILED + "[12029:11]"),
                 id="connection-refused"),
]


@pytest.mark.parametrize("mode, outcome, request_count, logged, on_the_way", UNUSABLE_REPLIES)
def test_unusable_reply_leaves_the_clock_alone(zeto, servers, mode, outcome, request_count, logged, on_the_way):
    server = None if mode == "refused" else servers.fixture(mode, offset_seconds=0)
    address = f"127.0.0.1:{we.free_port()}" if server is None else server.address
    program = start_against(zeto, address)

    assert program.synchronise() == outcome
    statuses = program.status_texts()
    lines = program.log_lines()
    attempts = statuses.count("Starte Anfrage")
    if request_count is not None:
        assert attempts == request_count
    if server is not None:
        assert len(server.requests()) == attempts
    assert all(ACCESS.fullmatch(line) for line in lines[:attempts])
    assert lines[attempts:] == logged
    if on_the_way:
        assert any(re.fullmatch(on_the_way, text) for text in statuses), statuses
    assert statuses[-2:] == ["Verbindung beendet", outcome]
    assert not any(text.startswith("Letzter Abgleich am ") for text in statuses)
    assert_clock_shows(program, -3600)
    # Still answering, with nothing left under way.
    assert program.env.drive("enabled", *zp.MAIN, "&Abgleich") == "1"
    end_without_question(program)


def test_service_that_does_not_know_the_time_is_asked_again_only_in_automatic_mode(zeto, servers):
    server = servers.fixture("unsynced")  # 503, Retry-After: 5, no marker
    program = start_against(zeto, server.address)

    # By hand: one request, its own outcome, the clock untouched, and no repeat.
    assert program.synchronise() == SERVICE_UNSYNCHRONISED
    statuses = program.status_texts()
    assert statuses[-2:] == ["Verbindung beendet", SERVICE_UNSYNCHRONISED]
    lines = program.log_lines()
    assert len(lines) == 2 and ACCESS.fullmatch(lines[0]) and lines[1] == SERVICE_UNSYNCHRONISED_LOG, lines
    assert program.clock_offsets() == []
    assert_clock_shows(program, -3600)
    time.sleep(7)
    assert len(server.requests()) == 1
    end_without_question(program)

    # Automatic: asked again once the named 5 s have passed.
    program = zeto()
    program.preset(TimeServer=server.address, LAN="1", LANDelay="0")
    before = len(server.requests())
    program.start("/AUTOSTART", clock_offset=-3600)
    assert len(server.wait_requests(before + 1, timeout=20)) == before + 1
    first = time.monotonic()
    assert len(server.wait_requests(before + 2, timeout=20)) == before + 2
    waited = time.monotonic() - first
    assert 3.5 <= waited <= 9, f"asked again after {waited:.1f} s"
    assert len(server.wait_requests(before + 3, timeout=10)) == before + 3  # and again, each time told 5 s
    lines = program.log_lines()
    assert lines.count(SERVICE_UNSYNCHRONISED_LOG) >= 2, lines
    assert program.clock_offsets() == []
    assert not program.visible()
    program.end()


def test_provider_page_is_asked_for_again_once_per_run(zeto, servers):
    server = servers.fixture("freenet")
    program = start_against(zeto, server.address)

    assert program.synchronise() == INVALID_FREENET
    assert len(server.wait_requests(4)) == 4
    assert program.status_texts().count("Starte Anfrage") == 4
    lines = program.log_lines()
    assert len(lines) == 5 and all(ACCESS.fullmatch(line) for line in lines[:4]) and lines[4] == INVALID_LOG

    # The repeat is used up for this run.
    assert program.synchronise() == INVALID_FREENET
    assert len(server.wait_requests(6)) == 6
    lines = program.log_lines()
    assert len(lines) == 8 and all(ACCESS.fullmatch(line) for line in lines[5:7]) and lines[7] == INVALID_LOG
    assert_clock_shows(program, -3600)


@pytest.mark.parametrize("test_build", [False, True], ids=["release-real-clock", "test-build-simulated-clock"])
def test_auto_unload_ends_the_program_only_after_a_correction(zeto, servers, test_build):
    # Two hours off: Wine refuses to set the real clock (it never changes the host's clock).
    server = servers.fixture("valid", offset_seconds=-7200)
    program = start_against(zeto, server.address, test_build=test_build, AutoUnload="1")

    if test_build:
        program.click("&Abgleich")
        assert program.wait_end(60) == 0, "the program should end by itself after a correction"
        lines = program.log_lines()
        assert len(lines) == 4 and CORRECTION.fullmatch(lines[2]) and OFFSET.fullmatch(lines[3])
        return

    assert program.synchronise() == CLOCK_NOT_SET
    lines = program.log_lines()
    assert len(lines) == 4 and all(ACCESS.fullmatch(line) for line in lines[:2])
    assert lines[2] == CLOCK_NOT_SET_LOG
    # How far off the clock is, although it could not be set.
    assert abs(offset_milliseconds(lines[3])[0] + 7_200_000) < 60_000  # the service is 2 h behind
    assert len(server.wait_requests(2)) == 2
    # The refusal is no synchronisation: the program stays.
    assert program.wait_end(3) is None
    assert program.visible()
    assert program.status() == CLOCK_NOT_SET
    end_without_question(program)


def test_hanging_server_is_given_up_and_ending_asks_first(zeto, servers):
    server = servers.fixture("slow")
    program = start_against(zeto, server.address)
    program.click("&Abgleich")

    # The ticker gives up after 30 ticks; the transfer itself goes on, so no new one can start.
    program.wait_status(NO_CONNECTION, timeout=90)
    assert program.env.drive("enabled", *zp.MAIN, "&Abgleich") == "0"
    assert len(server.wait_requests(1)) == 1

    program.click("&Ende")
    box = program.env.msgbox("ZETO", press="No")
    assert box["text"] == STILL_ACTIVE
    assert box["icon"] == "question" and box["buttons"] == ["Yes", "No"] and box["default"] == "No"
    assert program.running()

    # The program's own watchdog ends the transfer in the end.
    program.env.drive("wait-text", *zp.MAIN, zp.STATUS, INVALID_OPTIONS, "--timeout", "90")
    assert program.env.drive("enabled", *zp.MAIN, "&Abgleich") == "1"
    statuses = program.status_texts()
    assert statuses.index(NO_CONNECTION) < statuses.index(COMMUNICATION_FAILED + "[12002:11]")
    assert outcome_lines(program.log_lines()) == []

    # A new transfer to the same server: ending now asks again, and "Yes" ends at once.
    program.click("&Abgleich")
    assert len(server.wait_requests(2, timeout=30)) >= 2
    program.click("&Ende")
    box = program.env.msgbox("ZETO", press="Yes")
    assert box["text"] == STILL_ACTIVE
    assert program.wait_end(20) is not None, "\"Yes\" should end the program without waiting for the server"
    assert program.status_texts()[-1] == "Anwendung wird beendet - bitte warten ..."
    assert outcome_lines(program.log_lines()) == []


def test_give_up_and_watchdog_hold_under_a_flood_of_transfer_events(zeto, servers):
    # A body that comes one byte at a time keeps the transfer's states coming, which
    # holds timer messages back; the give-up and the watchdog still end the request in time.
    server = servers.fixture("flood")
    program = start_against(zeto, server.address)
    program.click("&Abgleich")
    started = time.monotonic()

    # The status line moves on at once under the flood: watch the trace of its texts.
    given_up = ended = None
    while ended is None and time.monotonic() - started < 90:
        statuses = program.status_texts()
        if given_up is None and NO_CONNECTION in statuses:
            given_up = time.monotonic() - started
        if statuses[-1:] == [INVALID_OPTIONS]:
            ended = time.monotonic() - started
        time.sleep(0.2)

    assert given_up is not None and ended is not None, program.status_texts()[-5:]
    assert 28 <= given_up <= 40, given_up
    assert 43 <= ended <= 55, ended
    statuses = program.status_texts()
    assert statuses.count(RECEIVING) > 1000, statuses.count(RECEIVING)
    assert statuses.index(NO_CONNECTION) < statuses.index(COMMUNICATION_FAILED + "[12002:11]")
    assert len(server.wait_requests(1)) == 1
    assert program.env.drive("enabled", *zp.MAIN, "&Abgleich") == "1"
    assert outcome_lines(program.log_lines()) == []
    end_without_question(program)
