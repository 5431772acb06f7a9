#!/usr/bin/env bash
# Fuzzes each parser target of tests/fuzz for a while (default 60 s each) and
# keeps what it finds:
# - inputs that reach new code are merged into tests/fuzz/corpus/<target>/
#   (only those that add coverage to what is there already);
# - inputs that break a property or crash go to tests/fuzz/crashes/, and the
#   script then ends with 1.
# Prints executions, new corpus entries and crashes per target.
#
#   bash scripts/fuzz.sh [seconds]      ZETO_FUZZ_BUILD=dir to build elsewhere (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${ZETO_FUZZ_BUILD:-build/fuzz}
jobs=$(nproc)

[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DZETO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"

crashes=tests/fuzz/crashes
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$crashes" "$work"

fuzz_one() {
  local name=$1 corpus=tests/fuzz/corpus/$1
  local binary="$build/tests/fuzz/$name" found="$work/$name"
  mkdir -p "$found" "$corpus"
  # New inputs land in $found; the seeds are only read. A single input that
  # runs 10 s counts as a hang.
  local status=0
  "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/$name-" "$found" "$corpus" >"$work/$name.log" 2>&1 || status=$?
  local before after
  before=$(find "$corpus" -type f | wc -l)
  "$binary" -merge=1 "$corpus" "$found" >"$work/$name.merge.log" 2>&1 || status=$?
  after=$(find "$corpus" -type f | wc -l)
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log" | tail -1)
  echo "$name ${runs:-?} $((after - before)) $status" >"$work/$name.result"
}

# As many targets at a time as there are cores.
names=()
for source in tests/fuzz/fuzz_*.cpp; do
  names+=("$(basename "$source" .cpp)")
done
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$name" &
done
wait

failed=0
printf '%-24s %12s %12s %s\n' target executions new-entries result
for name in "${names[@]}"; do
  read -r _ runs added status <"$work/$name.result"
  result=ok
  if [ "$status" != 0 ]; then
    result="FOUND A FAULT (see $work/$name.log; input in $crashes/)"
    failed=1
  fi
  printf '%-24s %12s %12s %s\n' "$name" "$runs" "$added" "$result"
done
rmdir --ignore-fail-on-non-empty "$crashes"
exit "$failed"
