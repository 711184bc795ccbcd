#!/usr/bin/env bash
# Runs one libFuzzer harness for real: tools/fuzz.sh TARGET [seconds] [extra
# libFuzzer flags]. New inputs go to build/fuzz/work/TARGET (the seed corpus
# and the seeds the build makes from the engine tests' scripts are only
# read); a crash is written to build/fuzz/crashes/TARGET/. Copy one that was
# fixed into tests/fuzz/regressions/TARGET/ so ./test.sh replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: tools/fuzz.sh TARGET [seconds] [libFuzzer flags]}
seconds=${2:-60}
shift $(( $# < 2 ? $# : 2 ))

tools/install-deps.sh
# Several harnesses may run at once: one configure and build at a time.
mkdir -p build
(
  flock 9
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DZOMA_SANITIZE=address,undefined -DZOMA_FUZZ=ON >/dev/null
  cmake --build build/fuzz --target "$target" -- -l "$(nproc)"
) 9>build/.fuzz-build.lock

work=build/fuzz/work/$target
crashes=build/fuzz/crashes/$target
mkdir -p "$work" "$crashes"
inputs=()
for d in tests/fuzz/corpus/$target tests/fuzz/regressions/$target build/fuzz/tests/fuzz/seeds/$target; do
  [ -d "$d" ] && inputs+=("$d")
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
TZ=UTC LANG=C "build/fuzz/bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$crashes/" "$@" "$work" "${inputs[@]}"
