"""Time requests through a proxy that demands a login (tinyproxy with BasicAuth)."""

from __future__ import annotations

import re

import pytest

import zeto_program as zp
from zeto_program import LAST_SYNC

INVALID_OPTIONS = "Ungültige Daten erhalten (Optionen OK?)"
INVALID_LOG = "Ungültige Daten erhalten ..."
WRONG_PASSWORD = "Falsch-Kennwort-17"


def registry_text(program: zp.ZetoProgram) -> str:
    """Every stored setting as `reg query` lists them."""
    return program.env.wine("reg", "query", zp.SETTINGS_KEY).stdout.decode("cp850", "replace")


# How the password gets to the program, and the outcome.
CASES = [
    # Typed in an earlier run: the program reads its stored form back at start-up.
    pytest.param("right", True, "synchronised", id="right-password-stored-earlier"),
    # In the box right now: the request uses what the box holds.
    pytest.param("right", False, "synchronised", id="right-password-in-the-box"),
    pytest.param("wrong", False, "refused", id="wrong-password"),
    pytest.param(None, False, "refused", id="no-login"),
]


@pytest.mark.parametrize("password_kind, restart, result", CASES)
def test_time_request_through_a_proxy_with_login(zeto, servers, tinyproxy, password_kind, restart, result):
    service = servers.time_service()
    program = zeto()
    program.preset(TimeServer=service.address, LAN="1", UseProxy="1", ProxyName="127.0.0.1",
                   ProxyPort=str(tinyproxy.port), UseLogin="0" if password_kind is None else "1",
                   LoginName=tinyproxy.user)
    program.start(clock_offset=-3600)
    password = {"right": tinyproxy.password, "wrong": WRONG_PASSWORD}.get(password_kind)
    if password is not None:
        program.enter_password(password)
        # Stored, but never readable.
        stored = program.setting("LoginPW")
        assert stored is not None and re.fullmatch(r"DPAPI:[0-9A-Fa-f]+", stored), stored
        program.close_options()
    if restart:
        program.end()
        assert not program.running()
        program.start(clock_offset=-3600)

    outcome = program.synchronise()

    statuses = program.status_texts()
    lines = program.log_lines()
    proxy_log = tinyproxy.log()
    # Every request went to the proxy (Wine asks once without and once with the login).
    assert f"GET http://{service.address}/time/?{zp.QUERY_TOKEN} " in proxy_log
    forwarded = proxy_log.count(f"opening connection to {service.address}")
    if result == "synchronised":
        assert LAST_SYNC.fullmatch(outcome)
        assert len(service.wait_requests(2)) == 2 and forwarded == 2
        assert len(lines) == 4 and lines[2].startswith("Korrektur von ") and lines[3].startswith("Abweichung: ")
    else:
        assert outcome == INVALID_OPTIONS
        assert service.requests() == [] and forwarded == 0  # the proxy let nothing through
        # The proxy's own error page is a reply like any other: both requests were answered.
        assert statuses.count("Starte Anfrage") == 2
        assert lines[2:] == [INVALID_LOG]
    assert all(line.startswith("Zugriff via ") for line in lines[:2])

    # The password shows up nowhere: status line, log, settings, shell, message boxes.
    assert program.env.driver("no-msgbox", "--for", "1")[0] == 0, program.env.last_stderr
    for secret in filter(None, [tinyproxy.password, WRONG_PASSWORD if password_kind == "wrong" else None]):
        assert not any(secret in text for text in statuses)
        assert not any(secret in line for line in lines)
        assert secret not in registry_text(program)
        assert not any(secret in target for target in program.shell_targets())


@pytest.mark.parametrize("login, password", [("http", "//a@b:c"), ("ich@firma", "ge:h@im")],
                         ids=["login-http-password-slashes", "at-and-colon"])
def test_proxy_login_is_used_as_it_stands(zeto, servers, login, password):
    # A login and password that read like the start of an address: "http" and "//a@b:c"
    # once came back from a composed address as a scheme, and the login was lost.
    # tinyproxy's configuration takes no such password, so the fixture's own proxy
    # checks the login.
    service = servers.time_service()
    proxy = servers.fixture("proxy", 0, "--proxy-user", login, "--proxy-password", password)
    program = zeto()
    program.preset(TimeServer=service.address, LAN="1", UseProxy="1", ProxyName="127.0.0.1",
                   ProxyPort=str(proxy.port), UseLogin="1", LoginName=login)
    program.start(clock_offset=-3600)
    program.enter_password(password)
    program.close_options()

    assert LAST_SYNC.fullmatch(program.synchronise())
    assert len(service.wait_requests(2)) == 2
    forwarded = [line for line in proxy.requests_path.read_text().splitlines() if line.startswith("FORWARD ")]
    assert forwarded == [f"FORWARD http://{service.address}/time/?{zp.QUERY_TOKEN}"] * 2
    assert not any(password in text for text in program.status_texts())
    assert not any(password in line for line in program.log_lines())
