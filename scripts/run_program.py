#!/usr/bin/env python3
"""Runs the release ZETO.exe under Wine against zeto-timed on loopback.

Without --interactive (no display): an Xvfb session of its own, one
synchronisation by "&Abgleich", the status line and the log lines printed, a
screenshot of the main window saved to build/run/zeto.png, then "&Ende".
With --interactive: the program opens on the current display in a prefix kept
in build/run/prefix; the script waits until the program ends.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

import wine_env as we  # noqa: E402
import zeto_program as zp  # noqa: E402

RUN_DIR = REPO / "build" / "run"


def headless() -> int:
    RUN_DIR.mkdir(parents=True, exist_ok=True)
    service = zp.start_time_service(RUN_DIR)
    env = we.WineEnv().start()
    try:
        program = zp.ZetoProgram(env, RUN_DIR / "ZETO", test_build=False)
        (program.folder / "Application.log").unlink(missing_ok=True)
        program.preset(TimeServer=service.address)
        program.start()
        outcome = program.synchronise()
        print(f"Status line: {outcome}")
        print("Application.log:")
        for line in program.log_lines():
            print(f"  {line}")
        # The clock shows its first reading a second after the start.
        deadline = time.monotonic() + 5
        while env.drive("text", *zp.MAIN, zp.DISPLAY).startswith("00:00:00") and time.monotonic() < deadline:
            time.sleep(0.2)
        left, top, right, bottom = (int(v) for v in env.drive("rect", *zp.MAIN).split())
        shot = RUN_DIR / "screen.png"
        env.screenshot(shot)
        subprocess.run(["convert", str(shot), "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                        str(RUN_DIR / "zeto.png")], check=True)
        print(f"Screenshot of the main window: {RUN_DIR / 'zeto.png'}")
        program.end()
        print(f"Requests the time service answered: {len(service.requests())}")
    finally:
        env.stop()
        env.remove()
        service.stop()
    return 0


def interactive() -> int:
    prefix = RUN_DIR / "prefix"
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    if not (prefix / "system.reg").exists():
        prefix.mkdir(parents=True, exist_ok=True)
        subprocess.run(["wineboot", "-i"], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = zp.start_time_service(RUN_DIR)
    folder = RUN_DIR / "ZETO"
    folder.mkdir(parents=True, exist_ok=True)
    build = we.find_win_build() / "src"
    shutil.copy2(build / "ZETO.exe", folder)
    shutil.copytree(build / "hilfe", folder / "hilfe", dirs_exist_ok=True)
    try:
        subprocess.run(["wine", "reg", "add", zp.SETTINGS_KEY, "/v", "TimeServer", "/t", "REG_SZ", "/d",
                        service.address, "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
        print(f"zeto-timed on {service.address}; ZETO.exe starts now. End it with \"&Ende\".")
        subprocess.run(["wine", str(folder / "ZETO.exe")], env=env, cwd=folder)
        log = folder / "Application.log"
        if log.exists():
            print("Application.log:")
            print(log.read_bytes().decode("cp1252").rstrip())
    finally:
        service.stop()
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--interactive", action="store_true", help="open the program on the current display")
    args = parser.parse_args()
    return interactive() if args.interactive else headless()


if __name__ == "__main__":
    sys.exit(main())
