#!/usr/bin/env bash
# Builds and runs every test: one pass with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

# The node-opcua test server's packages, exactly as locked; again when the
# lock file changed.
opcua=tests/support/opcua-server
lock_sum=$(sha256sum "$opcua/package-lock.json" | cut -d' ' -f1)
if [ ! -d "$opcua/node_modules" ] || [ "$(cat "$opcua/node_modules/.zoma-lock-sum" 2>/dev/null)" != "$lock_sum" ]; then
  (cd "$opcua" && npm ci --no-audit --no-fund)
  echo "$lock_sum" > "$opcua/node_modules/.zoma-lock-sum"
fi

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
