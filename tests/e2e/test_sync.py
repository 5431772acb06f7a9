"""One synchronisation of the real program against the time service and odd replies."""

from __future__ import annotations

import re

import zeto_program as zp


def test_normal_synchronisation_corrects_the_simulated_clock(zeto, servers):
    service = servers.time_service()
    program = zeto()
    program.preset(TimeServer=service.address)
    program.start(clock_offset=-3600)
    outcome = program.synchronise()

    assert re.fullmatch(r"Letzter Abgleich am \d{1,2}\.\d{1,2}\.\d{4} um \d{2}:\d{2}:\d{2}", outcome)
    requests = service.requests()
    assert len(requests) == 2 and all(f"GET /time/?{zp.QUERY_TOKEN}" in line for line in requests)
    lines = program.log_lines()
    assert len(lines) == 3
    assert all(re.fullmatch(r"Zugriff via (LAN|\d+\.\d+\.\d+\.\d+)\.", line) for line in lines[:2])
    assert re.fullmatch(r"Korrektur von \S+( \S+)? auf \S+( \S+)?", lines[2])
    statuses = program.status_texts()
    assert statuses.count("Starte Anfrage") == 2
    assert "Anforderung beendet, alle Daten empfangen. [0:12]" in statuses
    assert statuses[-2:] == ["Verbindung beendet", outcome]
