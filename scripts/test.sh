#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds everything and runs every test:
# the portable core's unit tests (under ASan and UBSan, the threaded parts
# also under TSan), the replay of the parsers' fuzz corpora, the time
# service's tests, and the end-to-end tests of the real program under Wine
# and Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
# Each build folder is configured once, and again only when its options change; a build
# then compiles only what changed (cmake --build configures anew by itself when a
# CMakeLists.txt did).
configure() {
  local dir=$1; shift
  local wanted="$*"
  if [ ! -f "$dir/CMakeCache.txt" ] || [ "$(cat "$dir/.zeto-configured" 2>/dev/null)" != "$wanted" ]; then
    cmake -S . -B "$dir" "$@"
    echo "$wanted" > "$dir/.zeto-configured"
  fi
}
configure build/native -DZETO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/native -j"$jobs"
ctest --test-dir build/native --output-on-failure -j"$jobs"

# The code that runs on several threads (the transfer core, the service's
# broker and event queue) once more under ThreadSanitizer. GCC 12's TSan runs
# on these machines as is; should a kernel's address randomisation make it
# stop with "unexpected memory mapping", run ctest under `setarch "$(uname -m)" -R`.
configure build/tsan -DZETO_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug
cmake --build build/tsan -j"$jobs"
ctest --test-dir build/tsan --output-on-failure -j"$jobs"

# The fuzz targets of the parsers (clang, libFuzzer) replay their corpora;
# scripts/fuzz.sh fuzzes them for longer.
configure build/fuzz -DZETO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/fuzz -j"$jobs"
ctest --test-dir build/fuzz --output-on-failure -j"$jobs"

configure build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release
cmake --build build/win -j"$jobs"
# Finds the release programs up to date and only packs them.
ZETO_WIN_BUILD="$PWD/build/win" bash scripts/package.sh

# Debian's python3 carries pytest; a python3 of its own earlier on PATH may not.
# The end-to-end tests mostly wait for Wine and the programs, so they run in 6 workers
# (pytest-xdist; each with its own Xvfb, Wine prefix and ports) even on two cores.
ZETO_WIN_BUILD="$PWD/build/win" ZETO_NATIVE_BUILD="$PWD/build/native" \
  /usr/bin/python3 -m pytest tests/e2e -v -p no:cacheprovider -n "${ZETO_E2E_WORKERS:-6}" --dist loadgroup
