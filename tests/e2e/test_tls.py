"""Time requests over TLS ("https://" in TimeServer) against a test certificate authority
that is installed into the Wine prefix's trusted roots for these tests only."""

from __future__ import annotations

import hashlib
import re
import struct
import subprocess
from pathlib import Path

import pytest

import wine_env as we
from zeto_program import LAST_SYNC

REFUSED = "Zertifikat des Servers nicht anerkannt!"
REFUSED_LOG = re.compile(r"Zertifikat des Servers nicht anerkannt \(Fehler (\d+)\)\.")
COMMUNICATION_FAILED = re.compile(r"Fehler bei der Kommunikation mit dem Host\. \[(\d+):11\]")
ROOTS = r"HKLM\Software\Microsoft\SystemCertificates\Root\Certificates"


def openssl(*args: str, cwd: Path) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_authority(folder: Path, name: str) -> None:
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.pem",
            "-days", "3650", "-subj", f"/CN=ZETO {name}", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def issue(folder: Path, authority: str, name: str, *validity: str) -> None:
    """A server certificate for "localhost" signed by `authority`; `validity` as `openssl ca`
    takes it (-startdate, -enddate), or a year from now."""
    (folder / "server.ext").write_text("subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                       "extendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", "/CN=localhost", cwd=folder)
    if not validity:
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{authority}.pem", "-CAkey", f"{authority}.key",
                "-CAcreateserial", "-out", f"{name}.pem", "-days", "365", "-extfile", "server.ext", cwd=folder)
        return
    # openssl x509 cannot date a certificate in the past; openssl ca can.
    (folder / "db").mkdir(exist_ok=True)
    (folder / "db" / "index.txt").write_text("")
    (folder / "db" / "serial").write_text("1000\n")
    (folder / "ca.cnf").write_text(
        "[ca]\ndefault_ca = test\n[test]\ndatabase = db/index.txt\nserial = db/serial\nnew_certs_dir = db\n"
        "default_md = sha256\npolicy = any\nunique_subject = no\n[any]\ncommonName = supplied\n"
        "[server]\nsubjectAltName = DNS:localhost\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n")
    openssl("ca", "-batch", "-config", "ca.cnf", "-cert", f"{authority}.pem", "-keyfile", f"{authority}.key",
            "-in", f"{name}.csr", "-out", f"{name}.pem", "-extensions", "server", "-notext", *validity, cwd=folder)


def root_store_entry(pem: Path) -> tuple[str, str]:
    """The key name (SHA-1 of the certificate) and the Blob value under which Windows keeps a
    trusted root in the registry: one property record, the certificate itself (id 32)."""
    der = subprocess.run(["openssl", "x509", "-in", str(pem), "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return hashlib.sha1(der).hexdigest().upper(), (struct.pack("<III", 32, 1, len(der)) + der).hex()


@pytest.fixture(scope="module")
def certificates(wine_env: we.WineEnv, tmp_path_factory) -> Path:
    """trusted.pem (for localhost, by the installed test authority), expired.pem (the same
    authority, valid only in 2020), untrusted.pem (by an authority the prefix does not know)."""
    folder = tmp_path_factory.mktemp("tls")
    make_authority(folder, "authority")
    make_authority(folder, "stranger")
    issue(folder, "authority", "trusted")
    issue(folder, "authority", "expired", "-startdate", "20200101000000Z", "-enddate", "20210101000000Z")
    issue(folder, "stranger", "untrusted")
    thumbprint, blob = root_store_entry(folder / "authority.pem")
    key = f"{ROOTS}\\{thumbprint}"
    wine_env.reg_add(key, "Blob", blob, "REG_BINARY")
    yield folder
    wine_env.reg_delete_key(key)


def tls_options(folder: Path, certificate: str) -> tuple[str, ...]:
    """The fixture server's options to answer over TLS with `certificate` (and its key)."""
    return "--tls-cert", str(folder / f"{certificate}.pem"), "--tls-key", str(folder / f"{certificate}.key")


# certificate of the server, the name the program asks for, accepted
CASES = [
    pytest.param("trusted", "localhost", True, id="trusted-authority-right-name"),
    # A clock that is far off must still correct itself: validity dates do not count.
    pytest.param("expired", "localhost", True, id="expired-certificate"),
    pytest.param("trusted", "127.0.0.1", False, id="wrong-name"),
    pytest.param("untrusted", "localhost", False, id="unknown-authority"),
]


@pytest.mark.parametrize("certificate, name, accepted", CASES)
def test_https_time_server_is_checked(zeto, servers, certificates, certificate, name, accepted):
    server = servers.fixture("valid", 0, *tls_options(certificates, certificate))
    program = zeto()
    program.preset(TimeServer=f"https://{name}:{server.port}")
    program.start(clock_offset=-3600)
    status = program.synchronise()
    lines = program.log_lines()
    if accepted:
        assert LAST_SYNC.fullmatch(status)
        assert len(server.wait_requests(2)) == 2
        assert lines[2].startswith("Korrektur von ")
        return
    assert status == REFUSED
    assert server.requests() == []
    statuses = program.status_texts()
    failures = [match for match in map(COMMUNICATION_FAILED.fullmatch, statuses) if match]
    assert len(failures) == 1 and statuses[-2:] == ["Verbindung beendet", REFUSED], statuses
    assert len(lines) == 2 and REFUSED_LOG.fullmatch(lines[1])
    assert REFUSED_LOG.fullmatch(lines[1]).group(1) == failures[0].group(1)
    assert not any(line.startswith("Korrektur von ") for line in lines)


def test_https_through_a_proxy_with_login(zeto, servers, certificates):
    server = servers.fixture("valid", 0, *tls_options(certificates, "trusted"))
    proxy = servers.fixture("proxy", 0, "--proxy-user", "zeto", "--proxy-password", "Geheim:42")
    program = zeto()
    program.preset(TimeServer=f"https://localhost:{server.port}", LAN="1", UseProxy="1",
                   ProxyName="127.0.0.1", ProxyPort=str(proxy.port), UseLogin="1", LoginName="zeto")
    program.start(clock_offset=-3600)
    program.enter_password("Geheim:42")
    program.close_options()

    assert LAST_SYNC.fullmatch(program.synchronise())
    assert len(server.wait_requests(2)) == 2
    # The proxy only saw the tunnel, never the request inside it.
    forwarded = [line for line in proxy.requests_path.read_text().splitlines() if line.startswith("FORWARD ")]
    assert forwarded == [f"FORWARD localhost:{server.port}"] * 2
