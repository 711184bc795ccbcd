#!/usr/bin/env bash
# Builds and runs every test: one pass with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer,
# then the fuzz harnesses (clang) replaying their corpora and regressions.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

# The node-opcua test server's packages.
tools/install-opcua-server.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZOMA_SANITIZE=address,undefined -DZOMA_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZOMA_SANITIZE=thread -DZOMA_WERROR=ON -DZOMA_THREADED_TESTS_ONLY=ON >/dev/null
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L threaded

# The libFuzzer harnesses, built with clang (tools/install-deps.sh installs
# it): each replays its seed corpus and every input that once crashed it.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZOMA_SANITIZE=address,undefined -DZOMA_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target zoma_fuzzers
ctest --test-dir build/fuzz -j "$jobs" --output-on-failure -L fuzz
