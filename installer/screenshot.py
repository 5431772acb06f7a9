#!/usr/bin/python3
"""Takes docs/installer.png: the setup file's first page under Wine, in a Wine
session of its own (tests/e2e/wine_env.py).

    python3 installer/screenshot.py [build/ZETO-Setup-<version>.exe]

Needs the setup file (scripts/package.sh) and the mingw build with the UI
driver (scripts/test.sh), as the end-to-end tests do.
"""

import glob
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import wine_env as we  # noqa: E402


def main() -> None:
    setup = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(sorted(glob.glob(str(REPO / "build" / "ZETO-Setup-*.exe")))[-1])
    env = we.WineEnv().start()
    try:
        proc = env.start_program(setup)
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^Installation von ZETO$"],
                                env=env.env, capture_output=True, text=True, timeout=60, check=True).stdout.split()[0]
        # The page draws its picture a moment after the window appears.
        subprocess.run(["sleep", "1"], check=True)
        out = env.screenshot(REPO / "docs" / "installer.png", window)
        env.stop_program(proc, grace=0)
        print(out)
    finally:
        env.stop()
        env.remove()


if __name__ == "__main__":
    main()
