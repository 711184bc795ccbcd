#!/usr/bin/env bash
# Our Modbus TCP client against libmodbus's client on the same libmodbus
# device on loopback, measured in one run (bench/modbus_bench.cpp): reads per
# second of 1 and of 125 holding registers, with a kept connection and with a
# connection per read, and the ratios. Builds a release tree in
# build/modbus-bench first. Not part of the test run.
# Usage: bench/modbus_bench.sh [seconds per round (default 1)] [rounds (default 9)]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$PWD/build/modbus-bench
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
echo "Building modbus_bench in build/modbus-bench ..." >&2
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZOMA_TESTS=OFF -DZOMA_BENCH=ON >/dev/null
cmake --build "$build" --target modbus_bench -j "$(nproc)" >/dev/null
exec "$build/bin/modbus_bench" "$@"
