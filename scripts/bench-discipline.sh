#!/usr/bin/env bash
# The clock discipline's benchmark: builds the clock simulator (release),
# runs the goal scenarios with the discipline and with today's stepping,
# prints the figures side by side and draws the clock's error over the
# simulated week into docs/discipline-week.png.
#   ZETO_BENCH_BUILD  build folder (default build/clocksim-release)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${ZETO_BENCH_BUILD:-build/clocksim-release}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target zeto-clocksim >/dev/null
sim="$build/tools/clocksim/zeto-clocksim"
traces="$build/clocksim-traces"
mkdir -p "$traces" docs

scenarios=(office-one-server office-three-servers office-whole-seconds five-years-behind)
results="$traces/results.tsv"
: >"$results"
for s in "${scenarios[@]}"; do
  for mode in discipline step; do
    json=$("$sim" "tools/clocksim/scenarios/$s.ini" --mode "$mode" --quiet --trace "$traces/$s-$mode.csv" | tail -n 1)
    printf '%s\t%s\t%s\n' "$s" "$mode" "$json" >>"$results"
  done
done

# Debian's python3 carries matplotlib; a python3 of its own earlier on PATH may not.
/usr/bin/python3 - "$results" "$traces" docs/discipline-week.png <<'PY'
import json, sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

results, traces, picture = sys.argv[1:4]
rows = [line.rstrip("\n").split("\t") for line in open(results)]
head = ("scenario", "mode", "p50 ms", "p99 ms", "max ms", "steps", "back", "back>1st", "req/day", "false", "s to 1 s")
print("%-22s %-10s %9s %9s %9s %5s %5s %8s %7s %5s %8s" % head)
for scenario, mode, text in rows:
    r = json.loads(text)
    within = "-" if r["seconds_to_within_1s"] is None else "%d" % r["seconds_to_within_1s"]
    print("%-22s %-10s %9.1f %9.1f %9.1f %5d %5d %8d %7.1f %5d %8s" % (
        scenario, mode, r["p50_ms"], r["p99_ms"], r["max_ms"], r["steps"], r["backward_steps"],
        r["backward_steps_after_first"], r["requests_per_day"], r["followed_false"], within))

def trace(name):
    hours, errors = [], []
    for line in open("%s/%s.csv" % (traces, name)):
        h, e = line.split(",")
        hours.append(float(h)); errors.append(float(e))
    return hours, errors

fig, (top, bottom) = plt.subplots(2, 1, figsize=(11, 7), sharex=True)
h, e = trace("office-one-server-step")
top.plot(h, [x / 1000 for x in e], color="tab:red", lw=1, label="heute: ein Abgleich am Tag, gestellt")
h, e = trace("office-one-server-discipline")
top.plot(h, [x / 1000 for x in e], color="tab:blue", lw=1, label="Regelung")
top.set_ylabel("Uhr − wahre Zeit (s)")
top.set_title("Büro-PC (35 ppm, Heizung ±2 ppm), ein Zeitdienst, Intervall 24 h")
top.legend(loc="upper right")
top.grid(alpha=0.3)
for name, label in (("office-one-server", "ein Zeitdienst (ms)"), ("office-whole-seconds", "ein Zeitdienst (ganze Sekunden)"),
                    ("office-three-servers", "drei Zeitdienste (einer 1 h daneben, einer springt an Tag 3)")):
    h, e = trace(name + "-discipline")
    bottom.plot(h, e, lw=0.8, label=label)
bottom.set_ylim(-60, 60)
bottom.set_ylabel("Uhr − wahre Zeit (ms)")
bottom.set_xlabel("Stunden")
bottom.set_xticks(range(0, 169, 24))
bottom.set_title("Regelung")
bottom.legend(loc="lower left", fontsize=8)
bottom.grid(alpha=0.3)
fig.tight_layout()
fig.savefig(picture, dpi=90)
print("picture: " + picture)
PY
