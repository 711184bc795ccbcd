#!/usr/bin/env bash
# Our variable store against Redis, both started here on 127.0.0.1 and measured
# in the same run: SET and GET of 16-byte values with 1 and 50 clients on a warm
# key space of 10,000 names, a mixed load of 90 % GET and 10 % SET with 200
# clients, and one get-all of 10,000 variables against HGETALL of a
# 10,000-field hash. Prints our figures beside Redis's with the ratio and p99.
# redis-benchmark loads Redis, except in the mixed case, which it cannot
# make: there store_load --redis sends Redis the same load in its protocol.
# Every load run is bounded in requests and time; both servers are stopped on
# exit. Not part of the test run. Usage: bench/store_vs_redis.sh
#   BENCH_SECONDS  rough length of each measured run (default 2)
#   BENCH_ROUNDS   runs per side and case, the median is shown (default 3)
#   BENCH_KEEP=1   keep the temporary folder with the servers' logs
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

KEYS=10000
DATA=16
SECONDS_PER_CASE=${BENCH_SECONDS:-2}
LOAD_LIMIT=40      # hard time limit of one store_load run, in seconds
REDIS_LIMIT=40     # the same for one redis-benchmark run

say() { printf '%s\n' "$*" >&2; }
die() { say "store_vs_redis: $*"; exit 1; }

# ---- What the run needs ------------------------------------------------------

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if ! command -v redis-server >/dev/null || ! command -v redis-benchmark >/dev/null ||
   ! command -v redis-cli >/dev/null; then
  say "Installing redis-server and redis-tools ..."
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq redis-server redis-tools >/dev/null
fi
for tool in cmake timeout awk; do command -v "$tool" >/dev/null || die "$tool is missing"; done

build=$src/build/bench
generator=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
say "Building the release tree in build/bench ..."
cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DZOMA_TESTS=OFF \
  -DZOMA_BENCH=ON >/dev/null
cmake --build "$build" --target ZOMA_StoreConsole store_load -j "$(nproc)" >/dev/null ||
  die "build failed (cmake --build build/bench --target ZOMA_StoreConsole store_load)"
load=$build/bin/store_load

# ---- Servers -----------------------------------------------------------------

work=$(mktemp -d /tmp/zoma-bench.XXXXXX)
store_pid=
redis_pid=
stop_pid() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
measure_pid=
cleanup() {
  if [ -n "$measure_pid" ]; then
    kill -TERM -- "-$measure_pid" 2>/dev/null || true
    wait "$measure_pid" 2>/dev/null || true
  fi
  stop_pid "$store_pid"
  stop_pid "$redis_pid"
  if [ "${BENCH_KEEP:-0}" = 1 ]; then say "Logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A port on which nothing on 127.0.0.1 answers.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  die "no free port found"
}

# The store reads ZOMA_Store.INI from its own program folder, so the program
# is copied into a folder of its own beside the file.
store_port=$(free_port)
mkdir -p "$work/store"
cp "$build/bin/ZOMA_StoreConsole" "$work/store/"
printf '[TCP]\r\nIP=127.0.0.1\r\nPort=%s\r\n[Variables]\r\nSave=0\r\n' "$store_port" \
  >"$work/store/ZOMA_Store.INI"
(cd "$work/store" && exec ./ZOMA_StoreConsole) >"$work/store.log" 2>&1 &
store_pid=$!

redis_port=$(free_port)
[ "$redis_port" != "$store_port" ] || redis_port=$(free_port)
mkdir -p "$work/redis"
redis-server --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no \
  --daemonize no --dir "$work/redis" >"$work/redis.log" 2>&1 &
redis_pid=$!

for _ in $(seq 100); do
  grep -q "TMain.Create: Init TCP Server done!" "$work/store.log" 2>/dev/null && break
  kill -0 "$store_pid" 2>/dev/null || { cat "$work/store.log" >&2; die "the store did not start"; }
  sleep 0.1
done
grep -q "TMain.Create: Init TCP Server done!" "$work/store.log" ||
  { tail -20 "$work/store.log" >&2; die "the store did not start listening within 10 s"; }
for _ in $(seq 100); do
  [ "$(timeout 2 redis-cli -p "$redis_port" ping 2>/dev/null)" = PONG ] && break
  kill -0 "$redis_pid" 2>/dev/null || { cat "$work/redis.log" >&2; die "redis did not start"; }
  sleep 0.1
done
say "Store on 127.0.0.1:$store_port (pid $store_pid), Redis on 127.0.0.1:$redis_port (pid $redis_pid)"

# ---- Helpers -----------------------------------------------------------------

# Runs happen in command substitutions (subshells), so a failure is noted in a file.
note_failure() { : >"$work/failed"; }
# A field of store_load's RESULT line.
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
# Requests for about SECONDS_PER_CASE at `rps`, within [lo, hi].
size_for() {
  awk -v r="$1" -v s="$SECONDS_PER_CASE" -v lo="$2" -v hi="$3" \
    'BEGIN { n = int(r * s); if (n < lo) n = lo; if (n > hi) n = hi; print n }'
}

# store_load with a hard bound; prints its RESULT line, notes failures.
run_store() { run_load_on "$store_port" "$@"; }
run_load_on() {
  local port=$1 out rc=0
  shift
  out=$(timeout $((LOAD_LIMIT + 10)) "$load" -h 127.0.0.1 -p "$port" -q \
          --max-seconds "$LOAD_LIMIT" "$@" 2>"$work/load.err") || rc=$?
  if [ "$rc" -ne 0 ]; then
    note_failure
    say "store_load $* FAILED (exit $rc):"
    sed 's/^/    /' "$work/load.err" >&2
  fi
  grep '^RESULT ' <<<"$out" || echo "RESULT rps=0 p50_ms=0 p99_ms=0 avg_ms=0 errors=? client_cpu=0"
}

# One store run as "rps p50 p99 avg gen".
store_figures() {
  local r
  r=$(run_store "$@")
  echo "$(field "$r" rps) $(field "$r" p50_ms) $(field "$r" p99_ms) $(field "$r" avg_ms)" \
       "$(field "$r" client_cpu)"
}

# redis-benchmark with a hard bound, as "rps p50 p99 avg" from its CSV row.
redis_figures() {
  local out row
  out=$(timeout "$REDIS_LIMIT" redis-benchmark -h 127.0.0.1 -p "$redis_port" -P 1 --csv "$@" \
          2>"$work/redis-bench.err") || { note_failure; say "redis-benchmark $* FAILED"; echo "0 0 0 0"; return; }
  if grep -qi error "$work/redis-bench.err" || grep -qi '^error' <<<"$out"; then
    note_failure
    say "redis-benchmark $* reported errors:"
    head -5 "$work/redis-bench.err" >&2
  fi
  # "test","rps","avg_latency_ms","min_latency_ms","p50_latency_ms","p95_latency_ms","p99_latency_ms",...
  row=$(awk -F, 'NR == 2 { gsub(/"/, ""); print $2, $5, $7, $3 }' <<<"$out")
  if [ -z "$row" ]; then
    note_failure
    say "redis-benchmark $* printed no result row"
    row="0 0 0 0"
  fi
  echo "$row"
}

# store_load --redis against Redis, as "rps p50 p99 avg".
redis_load_figures() {
  local r
  r=$(run_load_on "$redis_port" --redis "$@")
  echo "$(field "$r" rps) $(field "$r" p50_ms) $(field "$r" p99_ms) $(field "$r" avg_ms)"
}

# The run of median throughput among the lines on standard input.
median() { sort -g -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }'; }

# Each case: a short probe of each side sizes -n for about SECONDS_PER_CASE,
# then ROUNDS runs of ours and Redis's in turn; of each side the run of median
# throughput is reported, so a burst of other work on the machine moves the
# figures less. Arguments: label, store_load options, "--", redis-benchmark
# options and an optional command (after which it takes no more options).
# With REDIS_VIA_LOAD=1 the Redis side runs store_load --redis with the
# options after "--" instead. Prints "ours: rps p50 p99 avg gen | Redis: rps
# p50 p99 avg".
ROUNDS=${BENCH_ROUNDS:-3}
compare() {
  local label=$1; shift
  local ours_args=() redis_args=()
  while [ "$1" != -- ]; do ours_args+=("$1"); shift; done
  shift
  redis_args=("$@")
  say "Case $label ..."
  local probe n rn ours=() theirs=()
  probe=$(store_figures -n "$PROBE_N" "${ours_args[@]}")
  n=$(size_for "${probe%% *}" "$MIN_N" 2000000)
  local redis=redis_figures
  [ "${REDIS_VIA_LOAD:-0}" = 1 ] && redis=redis_load_figures
  probe=$($redis -n "$((PROBE_N * 4))" "${redis_args[@]}")
  rn=$(size_for "${probe%% *}" "$MIN_N" 2000000)
  for _ in $(seq "$ROUNDS"); do
    ours+=("$(store_figures -n "$n" "${ours_args[@]}")")
    theirs+=("$($redis -n "$rn" "${redis_args[@]}")")
  done
  echo "$(printf '%s\n' "${ours[@]}" | median) | $(printf '%s\n' "${theirs[@]}" | median)"
}

warm_up() {
  say "Warming $KEYS names in each server ..."
  local warm
  warm=$(run_store -c 50 -t get -w -r "$KEYS" -d "$DATA" -n "$KEYS")
  [ "$(field "$warm" errors)" = 0 ] || die "warming the store failed: $warm"
  awk -v n="$KEYS" -v d="$DATA" 'BEGIN {
    v = sprintf("%*s", d, ""); gsub(/ /, "x", v)
    for (i = 0; i < n; i++) {
      printf "SET key:%012d %s\r\n", i, v
      printf "HSET h key_%012d %s\r\n", i, v
    }
  }' | timeout 60 redis-cli -p "$redis_port" --pipe >"$work/redis-fill.log" 2>&1 ||
    die "filling redis failed: $(tail -3 "$work/redis-fill.log")"
  [ "$(redis-cli -p "$redis_port" hlen h)" = "$KEYS" ] || die "the redis hash is not filled"
}

measure() {
  warm_up
  local rows=() clients threads redis_threads test result
  local o_rps o_p50 o_p99 o_gen r_rps r_p50 r_p99
  for clients in 1 50; do
    # With 50 clients one generator thread would itself be the limit of
    # either side, so both generators then get the same four threads.
    threads=1
    [ "$clients" -eq 1 ] || threads=4
    redis_threads=()
    [ "$threads" -eq 1 ] || redis_threads=(--threads "$threads")
    for test in set get; do
      PROBE_N=$((clients * 40)) MIN_N=500
      result=$(compare "${test^^} with $clients client(s)" \
        -c "$clients" --threads "$threads" -t "$test" -r "$KEYS" -d "$DATA" -- \
        -c "$clients" "${redis_threads[@]}" -r "$KEYS" -d "$DATA" -t "$test")
      read -r o_rps o_p50 o_p99 _ o_gen _ r_rps r_p50 r_p99 _ <<<"$result"
      rows+=("$(printf '%-6s %3d   %11.1f %8.3f %8.3f   %11.1f %8.3f %8.3f   %7s   %5s' \
        "${test^^}" "$clients" "$o_rps" "$o_p50" "$o_p99" "$r_rps" "$r_p50" "$r_p99" \
        "$(ratio "$o_rps" "$r_rps")" "$o_gen")")
    done
  done

  # Mixed: 90 % GET and 10 % SET from 200 clients, the same generator on both
  # sides (redis-benchmark has no mixed test). Each run first sets every name
  # to the value its GETs check (unmeasured): redis-benchmark's SETs wrote
  # other values.
  PROBE_N=8000 MIN_N=2000
  result=$(REDIS_VIA_LOAD=1 compare "MIXED (90 % GET, 10 % SET) with 200 clients" \
    -c 200 --threads 4 -t mixed --set-percent 10 -w -r "$KEYS" -d "$DATA" -- \
    -c 200 --threads 4 -t mixed --set-percent 10 -w -r "$KEYS" -d "$DATA")
  read -r o_rps o_p50 o_p99 _ o_gen _ r_rps r_p50 r_p99 _ <<<"$result"
  rows+=("$(printf '%-6s %3d   %11.1f %8.3f %8.3f   %11.1f %8.3f %8.3f   %7s   %5s' \
    MIXED 200 "$o_rps" "$o_p50" "$o_p99" "$r_rps" "$r_p50" "$r_p99" \
    "$(ratio "$o_rps" "$r_rps")" "$o_gen")")

  local g_p50 g_p99 g_avg h_p50 h_p99 h_avg
  PROBE_N=3 MIN_N=5
  result=$(compare "GETALL of $KEYS variables against HGETALL of a $KEYS-field hash" \
    -c 1 -t getall --expect "$KEYS" -- -c 1 HGETALL h)
  read -r _ g_p50 g_p99 g_avg _ _ _ h_p50 h_p99 h_avg <<<"$result"

  echo
  echo "Store vs Redis on 127.0.0.1: $DATA-byte values, key space $KEYS, one request in flight per"
  echo "client, median of $ROUNDS runs per side. ratio = our req/s / Redis's; gen = store_load's CPU"
  echo "in cores; with 50 clients both generators run 4 threads. MIXED: 90 % GET, 10 % SET, 200"
  echo "clients, store_load on both sides (store_load --redis for Redis), 4 threads each."
  echo
  printf '%-6s %3s   %11s %8s %8s   %11s %8s %8s   %7s   %5s\n' \
    case cli "ours req/s" "p50 ms" "p99 ms" "redis req/s" "p50 ms" "p99 ms" ratio gen
  printf '%s\n' "${rows[@]}"
  echo
  printf 'GETALL  %d variables, 1 client: ours  %8.3f ms/call (p50 %.3f, p99 %.3f)\n' \
    "$KEYS" "$g_avg" "$g_p50" "$g_p99"
  printf 'HGETALL %d fields,    1 client: Redis %8.3f ms/call (p50 %.3f, p99 %.3f)\n' \
    "$KEYS" "$h_avg" "$h_p50" "$h_p99"
  echo "GETALL ratio (Redis ms / our ms per call = our calls/s / Redis's): $(ratio "$h_avg" "$g_avg")"
}

# ---- Run -------------------------------------------------------------------------

# The measuring runs as a background job in a process group of its own: the
# shell runs a trap only between commands, and `wait` is the one command that a
# signal ends at once, so a stop request reaches the clean-up without waiting
# for the current case, and the clean-up ends the job's whole group.
set -m
measure &
measure_pid=$!
set +m
wait "$measure_pid"
measure_pid=

if [ -e "$work/failed" ]; then
  say "store_vs_redis: some runs FAILED (see above); their figures are not valid"
  exit 1
fi
