#!/usr/bin/env bash
# The script interpreter against Lua 5.4 on the same algorithms in one run
# (bench/script_bench.cpp): a summing loop, integer arithmetic with mod,
# string building, single-character appends, function calls, recursion,
# library calls and array filling, best of three per side, each side checking
# the same checksum; then the compile time of a generated 2,000-line script.
# Prints both times and the ratio per case. Installs lua5.4 when missing and
# builds a release tree in build/script-bench first. Not part of the test run.
# Usage: bench/script_bench.sh [rounds (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v lua5.4 >/dev/null; then
  echo "Installing lua5.4 ..." >&2
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq lua5.4 >/dev/null
fi
build=$PWD/build/script-bench
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
echo "Building script_bench in build/script-bench ..." >&2
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZOMA_TESTS=OFF -DZOMA_BENCH=ON >/dev/null
cmake --build "$build" --target script_bench -j 4 >/dev/null
exec "$build/bin/script_bench" lua5.4 "${1:-3}"
