"""Checks of the test environment itself: Wine session, UI driver, registry helpers,
shell capture and the authenticating proxy. If these fail, the program tests cannot
be trusted."""

from __future__ import annotations

import base64
import http.server
import threading
import urllib.error
import urllib.request

import pytest

import wine_env as we

TEST_KEY = r"HKCU\Software\MERVAN Software\ZETO-Selbsttest"


def test_driver_lists_windows_of_the_session(wine_env):
    rc, out = wine_env.driver("list", "--all")
    assert rc == 0
    # Wine's own desktop process owns a few windows from the start.
    assert any(line.count("\t") == 4 for line in out.split("\n"))


def test_driver_reports_usage_errors_and_missing_windows(wine_env):
    assert wine_env.driver("kein-befehl")[0] == 2
    rc, _ = wine_env.driver("wait-window", "Gibt es nicht", "--timeout", "0.3")
    assert rc == 1
    assert "Gibt es nicht" in wine_env.last_stderr
    assert wine_env.driver("no-msgbox", "--for", "0.3") == (0, "")


def test_registry_round_trip_with_umlauts(wine_env):
    wine_env.reg_delete_key(TEST_KEY)
    try:
        assert wine_env.reg_query(TEST_KEY, "TimeServer") is None
        wine_env.reg_add(TEST_KEY, "TimeServer", "http://127.0.0.1:8123/zeit?a=1 b")
        wine_env.reg_add(TEST_KEY, "Benutzer", "Jürgen Groß")
        wine_env.reg_add(TEST_KEY, "Leer", "")
        wine_env.reg_add(TEST_KEY, "Zahl", 30, type="REG_DWORD")
        assert wine_env.reg_query(TEST_KEY, "TimeServer") == "http://127.0.0.1:8123/zeit?a=1 b"
        assert wine_env.reg_query(TEST_KEY, "Benutzer") == "Jürgen Groß"
        assert wine_env.reg_query(TEST_KEY, "Leer") == ""
        assert wine_env.reg_query_value(TEST_KEY, "Zahl") == we.RegValue("REG_DWORD", "0x1e")
        wine_env.reg_import({TEST_KEY.replace("HKCU", "HKEY_CURRENT_USER"): {
            "Pfad": 'C:\\Programme\\ZETO "neu"', None: "Vorgabe"}})
        assert wine_env.reg_query(TEST_KEY, "Pfad") == 'C:\\Programme\\ZETO "neu"'
        assert wine_env.reg_query(TEST_KEY, None) == "Vorgabe"
    finally:
        wine_env.reg_delete_key(TEST_KEY)
    assert wine_env.reg_query(TEST_KEY, "TimeServer") is None


def test_shell_capture_records_targets_unchanged(wine_env, shell_capture):
    # Wine's "start" opens its argument through ShellExecuteEx like any program would.
    mail = "mailto:support@example.invalid?subject=Ihre Software ZETO (V3.7a) unter Windows 6.1.7601"
    page = wine_env.drive_c() / "zeto-selbsttest" / "hilfe" / "index.htm"
    page.parent.mkdir(parents=True, exist_ok=True)
    page.write_text("<html></html>")
    try:
        wine_env.wine("start", "http://127.0.0.1:9/download?v=3.7", check=True)
        assert shell_capture.targets(count=1) == ["http://127.0.0.1:9/download?v=3.7"]
        wine_env.wine("start", mail, check=True)
        assert shell_capture.targets(count=2)[1:] == [mail]
        wine_env.wine("start", r"C:\zeto-selbsttest\hilfe\index.htm", check=True)
        assert shell_capture.targets(count=3)[2:] == [r"C:\zeto-selbsttest\hilfe\index.htm"]
    finally:
        page.unlink()


def test_shell_capture_waits_and_reports_nothing(shell_capture):
    assert shell_capture.targets(wait=0.5) == []


class _Hello(http.server.BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 - the library's name
        body = b"hallo"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture
def hello_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", we.free_port()), _Hello)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    server.server_close()


def _through_proxy(proxy: we.Tinyproxy, url: str, credentials: str | None) -> tuple[int, bytes]:
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": f"http://{proxy.address}"}))
    request = urllib.request.Request(url)
    if credentials:
        request.add_header("Proxy-Authorization", "Basic " + base64.b64encode(credentials.encode()).decode())
    try:
        with opener.open(request, timeout=30) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, b""


def test_tinyproxy_demands_login_and_forwards_with_it(tinyproxy, hello_server):
    assert _through_proxy(tinyproxy, hello_server, None)[0] == 407
    assert _through_proxy(tinyproxy, hello_server, f"{tinyproxy.user}:{tinyproxy.password}") == (200, b"hallo")
    assert _through_proxy(tinyproxy, hello_server, f"{tinyproxy.user}:falsch")[0] == 401
    assert f"GET {hello_server}" in tinyproxy.log()
