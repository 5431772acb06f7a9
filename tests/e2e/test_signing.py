"""Signed setup files: scripts/package.sh, given a throwaway code-signing certificate made here
(as PEM files, and as a PFX with a password), signs the setup file, the MSI package and what
they install (the programs and the uninstaller); without one it signs nothing. Builds its own
setup files from the mingw build (ZETO_WIN_BUILD)."""

from __future__ import annotations

import os
import re
import struct
import subprocess
from pathlib import Path

import pytest

import wine_env as we
from test_install import clean_machine, machine  # noqa: F401 (fixtures)
from zeto_program import SERVICE_KEY, SERVICE_SETTINGS_KEY

CERTIFICATE_SUBJECT = "ZETO Test Code Signing"
# Blanks and shell characters, which must reach osslsigncode as they are.
PFX_PASSWORD = "geh eim $1 'x\" ;*"
SIGNED = ("ZETO.exe", "ZETO-Dienst.exe", "uninstall.exe")


class Certificate:
    """A self-signed code-signing certificate in `folder`: cert.pem and key.pem, and both in
    cert.pfx under PFX_PASSWORD. Valid for two days: no timestamp keeps the signatures."""

    def __init__(self, folder: Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.cert, self.key, self.pfx = folder / "cert.pem", folder / "key.pem", folder / "cert.pfx"
        config = folder / "openssl.cnf"
        config.write_text(
            "[req]\ndistinguished_name = dn\nprompt = no\nx509_extensions = ext\n"
            f"[dn]\nCN = {CERTIFICATE_SUBJECT}\n"
            "[ext]\nbasicConstraints = critical,CA:FALSE\nkeyUsage = critical,digitalSignature\n"
            "extendedKeyUsage = codeSigning\nsubjectKeyIdentifier = hash\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-config", str(config), "-keyout", str(self.key), "-out", str(self.cert)],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(self.key), "-in", str(self.cert),
                        "-out", str(self.pfx), "-passout", "env:PFX_PASSWORD"],
                       check=True, capture_output=True, env={**os.environ, "PFX_PASSWORD": PFX_PASSWORD})


@pytest.fixture(scope="module")
def certificate(tmp_path_factory) -> Certificate:
    return Certificate(tmp_path_factory.mktemp("certificate"))


def package(out: Path, **signing: str) -> subprocess.CompletedProcess:
    """scripts/package.sh into `out` (the MSI beside it, as msi_beside(out)) with only the
    ZETO_SIGN_* variables given here."""
    env = {name: value for name, value in os.environ.items() if not name.startswith("ZETO_SIGN_")}
    env.update(ZETO_WIN_BUILD=str(we.find_win_build()), ZETO_SETUP=str(out), ZETO_MSI=str(msi_beside(out)),
               **signing)
    proc = subprocess.run(["bash", str(we.REPO / "scripts" / "package.sh")], env=env,
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert out.is_file() and msi_beside(out).is_file()
    return proc


def msi_beside(setup: Path) -> Path:
    return setup.with_name("ZETO.msi")


def msi_signed(path: Path) -> bool:
    """Whether the MSI holds an Authenticode signature (its DigitalSignature stream)."""
    proc = subprocess.run(["msiinfo", "streams", str(path)], capture_output=True, text=True, timeout=60, check=True)
    return "\x05DigitalSignature" in proc.stdout.split("\n")


def signature_size(path: Path) -> int:
    """The size of the PE file's certificate table (its Authenticode signature); 0 when unsigned."""
    data = path.read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", path
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112)
    _, size = struct.unpack_from("<II", data, directories + 4 * 8)  # IMAGE_DIRECTORY_ENTRY_SECURITY
    return size


def assert_signed_by(path: Path, certificate: Certificate) -> None:
    """A valid SHA-256 signature by the test certificate, trusted as the only CA."""
    proc = subprocess.run(["osslsigncode", "verify", "-CAfile", str(certificate.cert), "-in", str(path)],
                          capture_output=True, text=True, timeout=60)
    report = proc.stdout + proc.stderr
    assert proc.returncode == 0 and "Signature verification: ok" in report, f"{path.name}:\n{report}"
    assert f"Subject: /CN={CERTIFICATE_SUBJECT}" in report, report
    assert re.search(r"Message digest algorithm\s*:\s*SHA256", report), report


def test_pfx_signed_setup_installs_signed_programs_and_uninstaller(clean_machine, certificate, tmp_path):
    """The setup signed from the PFX verifies; installed for all users under Wine, so are the
    programs and the uninstaller, which still works; the password shows in no output."""
    machine = clean_machine
    setup = tmp_path / "ZETO-Setup.exe"
    proc = package(setup, ZETO_SIGN_PFX=str(certificate.pfx), ZETO_SIGN_PASSWORD=PFX_PASSWORD)
    assert PFX_PASSWORD not in proc.stdout + proc.stderr
    assert_signed_by(setup, certificate)
    assert_signed_by(msi_beside(setup), certificate)

    mode = machine.modes["AllUsers"]
    machine.env.reg_delete_key(SERVICE_SETTINGS_KEY)
    # The service asks at its start: nobody answers there, and no name is looked up.
    time_server = f"127.0.0.1:{we.free_port()}"
    try:
        installed = machine.env.wine(we.win_path(setup), "/S", mode.switch, f"/TimeServer={time_server}",
                                     timeout=180)
        assert installed.returncode == 0, f"setup ended with {installed.returncode}"
        folder = machine.path(mode.folder)
        for name in SIGNED:
            assert_signed_by(folder / name, certificate)
        # Signed copies: the build's own programs stay as they were built.
        for name in SIGNED[:2]:
            assert signature_size(we.find_win_build() / "src" / name) == 0, name

        # The signed uninstaller passes its own integrity check and removes everything.
        machine.uninstall(mode, "/RemoveSettings")
        assert machine.leftovers(mode) == []

        # The signed package installs the signed programs as well.
        package_path = we.win_path(msi_beside(setup))
        assert machine.env.wine("msiexec", "/i", package_path, "/qn", "NOSERVICE=1", timeout=240).returncode == 0
        assert_signed_by(folder / "ZETO.exe", certificate)
        assert machine.env.wine("msiexec", "/x", package_path, "/qn", timeout=240).returncode == 0
        assert not folder.exists()
    finally:
        machine.env.wine("sc", "delete", "ZETO")
        machine.env.reg_delete_key(SERVICE_SETTINGS_KEY)
    assert machine.env.reg_query_value(SERVICE_KEY, "ImagePath") is None


def test_pem_pair_signs_the_setup_and_no_certificate_signs_nothing(certificate, tmp_path):
    signed = tmp_path / "signed" / "ZETO-Setup.exe"
    package(signed, ZETO_SIGN_CERT=str(certificate.cert), ZETO_SIGN_KEY=str(certificate.key))
    assert_signed_by(signed, certificate)
    assert_signed_by(msi_beside(signed), certificate)

    unsigned = tmp_path / "unsigned" / "ZETO-Setup.exe"
    package(unsigned)
    assert signature_size(unsigned) == 0
    assert not msi_signed(msi_beside(unsigned))
    # It packs the build's own programs, which carry none either.
    for name in SIGNED[:2]:
        assert signature_size(we.find_win_build() / "src" / name) == 0, name
