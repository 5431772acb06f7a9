#!/usr/bin/env python3
"""Driver of scripts/bench-accuracy.sh: residual offset of the simulated clock after one
synchronisation, for several network delays, beside what setting the clock to the named whole
second on arrival (no milliseconds, no round trip) leaves in the same run."""

from __future__ import annotations

import os
import random
import statistics
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))

import wine_env as we  # noqa: E402
import zeto_program as zp  # noqa: E402

# (label, service, delay to the service in ms, delay back in ms)
CASES = [
    ("symmetric 0/0 ms", "timed", 0, 0),
    ("symmetric 50/50 ms", "timed", 50, 50),
    ("symmetric 200/200 ms", "timed", 200, 200),
    ("asymmetric 20/180 ms", "timed", 20, 180),
    ("whole seconds, 50/50 ms", "whole", 50, 50),
]


def one_run(program: zp.ZetoProgram, relay: zp.DelayRelay) -> tuple[int, int]:
    """(residual of the program, residual of the whole-second method), in ms."""
    program.clock_trace.unlink(missing_ok=True)
    program.start(clock_offset=random.randint(-3600, 3600))
    try:
        status = program.synchronise()
        offsets = program.clock_offsets()
        if not status.startswith("Letzter Abgleich am ") or not offsets:
            raise RuntimeError(f"synchronisation failed: {status!r}")
        named, delivered = relay.replies()[-1]
        return offsets[-1], named - delivered
    finally:
        program.end()


def spread(values: list[int]) -> str:
    magnitudes = [abs(v) for v in values]
    return f"{statistics.median(magnitudes):7.1f} {max(magnitudes):7d}"


def main() -> int:
    runs = int(os.environ.get("ZETO_BENCH_RUNS", "7"))
    work = Path(tempfile.mkdtemp(prefix="zeto-bench-accuracy-"))
    env = we.WineEnv().start()
    services = {"timed": zp.start_time_service(work), "whole": zp.start_fixture_server(work, "valid")}
    try:
        program = zp.ZetoProgram(env, work / "Program Files" / "ZETO")
        print(f"residual |offset| of the clock after one synchronisation, ms ({runs} runs per case,"
              " start offsets within +-1 h)")
        print(f"{'case':26} {'ZETO median':>11} {'worst':>7}   {'whole-second median':>19} {'worst':>7}")
        for label, service, up, down in CASES:
            relay = zp.start_delay_relay(work, services[service].address, up, down)
            try:
                program.reset_settings()
                program.preset(TimeServer=relay.address)
                results = [one_run(program, relay) for _ in range(runs)]
            finally:
                relay.stop()
            ours = [r[0] for r in results]
            whole = [r[1] for r in results]
            print(f"{label:26} {spread(ours)}   {'':12}{spread(whole)}", flush=True)
    finally:
        for server in services.values():
            server.stop()
        env.stop()
        env.remove()
    return 0


if __name__ == "__main__":
    sys.exit(main())
