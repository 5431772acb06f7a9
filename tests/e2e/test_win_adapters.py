"""The Windows adapters' own tests (tests/win, GoogleTest cross-built with the
program), run under Wine in the session's prefix: the handle owners and the
registry access, against the real Windows functions."""

from __future__ import annotations

import pytest

import wine_env as we


def test_windows_adapters(wine_env):
    exe = we.find_win_build() / "tests" / "win" / "zeto_win_tests.exe"
    if not exe.is_file():
        pytest.fail(f"{exe} is missing: build the Windows tree (target zeto_win_tests)")
    result = wine_env.wine(str(exe), "--gtest_brief=1", timeout=300)
    output = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8", "replace")
    assert result.returncode == 0, output
    assert "[  PASSED  ]" in output, output
