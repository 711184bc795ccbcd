#!/usr/bin/env bash
# The grammar-driven parser against CPython's compile() on generated
# programs of 10,000, 20,000 and 100,000 lines per script language, measured
# in one run (bench/parser_bench.cpp): lines per second, the ratio to
# CPython and the 100,000-to-10,000 time ratio. Builds a release tree in
# build/parser-bench first. Not part of the test run.
# Usage: bench/parser_bench.sh [rounds, best counts (default 3)]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/parser-bench
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
echo "Building parser_bench in build/parser-bench ..." >&2
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZOMA_TESTS=OFF -DZOMA_BENCH=ON >/dev/null
cmake --build "$build" --target parser_bench -j "$(nproc)" >/dev/null
exec "$build/bin/parser_bench" "$@"
