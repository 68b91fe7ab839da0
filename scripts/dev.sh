#!/usr/bin/env bash
# Developer entry point: installs what is missing (Debian, as root), builds,
# then either starts a single-node server in the foreground or runs every
# test.
#
#   scripts/dev.sh run    # server on ./zamo-data (or $ZAMO_HOME)
#   scripts/dev.sh test   # the whole test suite through ctest
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(build-essential cmake ninja-build ccache pkg-config bison util-linux clang libclang-rt-dev lld
      libssl-dev libpcre2-dev liblz4-dev libaio-dev
      libgtest-dev libgmock-dev libbenchmark-dev)

install_missing() {
  local missing=() p
  for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# The sanitizer builds: -O1 and line tables are what their reports need.
SAN_FLAGS=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG"
           -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG")
JOBS=$(nproc)
# Tests run four per core, and two per core under ThreadSanitizer: the
# server-level tests, most of the suite's time, spend most of it waiting (a
# stopping server's fixed pause, a start's waits, killed and restarted
# processes, the disk's syncs). On 2 cores, two tests per core kept them
# only about half busy; the soaks' progress checks wait for progress rather
# than measure speed, so a busier machine slows them without failing them.
# Builds run one job per core, as memory for the unity batches is what runs
# short first.
TEST_JOBS=${ZAMO_TEST_JOBS:-$((JOBS * 4))}
TSAN_TEST_JOBS=${ZAMO_TSAN_TEST_JOBS:-$((JOBS * 2))}
# On fewer than 8 cores the plain tests run eight per core: at four, a
# three-node test counting three (tests/CMakeLists.txt), 2 cores ran fewer
# than four tests at a time on average and left close to half the CPU
# idle. The ThreadSanitizer tests run alone there (see `test`), three per
# core: at two they left a third of the CPU to the build beside them.
PLAIN_TEST_JOBS=$TEST_JOBS
if ((JOBS < 8)); then
  [ -n "${ZAMO_TEST_JOBS:-}" ] || PLAIN_TEST_JOBS=$((JOBS * 8))
  [ -n "${ZAMO_TSAN_TEST_JOBS:-}" ] || TSAN_TEST_JOBS=$((JOBS * 3))
fi

# Parallelism is also bounded by the memory free when a phase starts: a
# ThreadSanitizer server peaks at about 400 MB (a cluster test runs three),
# and past the machine's memory every process stalls on page reclaim for
# minutes, so servers time out at start. MB_PER_JOB holds one job's share:
# a unity batch under clang's instrumentation, or a test with its servers.
# mem_jobs <limit> <MB per job> leaves the smaller count in MEM_JOBS_N.
# MEM_HELD (MB) is memory already promised to a phase running beside it.
MEM_HELD=0
# A build job's share: the heaviest unity batch peaks near 780 MB.
BUILD_MB=1024
mem_jobs() {
  local avail
  avail=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo 2>/dev/null)
  MEM_JOBS_N=$1
  if [ -n "$avail" ]; then
    avail=$((avail - MEM_HELD))
    if ((avail / $2 < MEM_JOBS_N)); then
      MEM_JOBS_N=$((avail / $2))
    fi
  fi
  ((MEM_JOBS_N >= 1)) || MEM_JOBS_N=1
}
# The test command compiles the test binaries in batches (ZAMO_UNITY in
# CMakeLists.txt); `run` keeps what the tree was configured with.
UNITY=()

# Phase timing: each phase of the test command is timed and the times are
# printed when the command ends, whether it passed or not, so a slow phase
# shows in every run. Beside the wall time, the CPU time (user + system) of
# the processes the phase ran and waited for: a test phase far below its
# cores' worth mostly waits, one near it is bound by the CPU.
PHASE=""
PHASE_T0=0
PHASE_CPU0=0
PHASE_TIMES=()
T_START=$SECONDS
# CPU_NOW: whole seconds of CPU used by the finished children of this
# shell, from the second line of `times` ("0m12.345s 0m1.234s"). Called in
# this shell, never in a $(...) subshell, which would count only its own.
CPU_FILE=$(mktemp)
CPU_NOW=0
cpu_now() {
  times >"$CPU_FILE"
  CPU_NOW=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] }
                           printf "%d", s }' "$CPU_FILE")
}
# CPU_BESIDE: CPU time of a build that ran beside the phase, reported on
# its own line and so left out of the phase's.
CPU_BESIDE=0
phase_add() {
  cpu_now
  PHASE_TIMES+=("$(printf '%-22s %5d s  cpu %5d s%s' "$PHASE" $((SECONDS - PHASE_T0)) $((CPU_NOW - PHASE_CPU0 - CPU_BESIDE)) "$1")")
  CPU_BESIDE=0
}
phase() {
  phase_end
  PHASE=$1
  PHASE_T0=$SECONDS
  cpu_now
  PHASE_CPU0=$CPU_NOW
  echo "=== $PHASE"
}
phase_end() {
  if [ -n "$PHASE" ]; then
    phase_add ""
    PHASE=""
  fi
}
phase_report() {
  local rc=$?
  if [ -n "$BG_PID" ]; then
    # A failed phase ends the build beside it too.
    kill -TERM -- "-$BG_PID" 2>/dev/null || true
    wait "$BG_PID" 2>/dev/null || true
    cat "$BG_FILE.log"
    PHASE_TIMES+=("$(printf '%-22s %5d s  (stopped)' "$BG_NAME" $((SECONDS - BG_T0)))")
    rm -f "$BG_FILE" "$BG_FILE.log"
  fi
  if [ -n "$PHASE" ]; then
    phase_add "  (failed)"
  fi
  if ((${#PHASE_TIMES[@]})); then
    cpu_now
    echo "=== phase times"
    printf '  %s\n' "${PHASE_TIMES[@]}"
    printf '  %-22s %5d s  cpu %5d s\n' total $((SECONDS - T_START)) "$CPU_NOW"
  fi
  rm -f "$CPU_FILE"
  exit $rc
}

# A build beside a test phase. The test phases mostly wait (a server's
# start and stop, killed and restarted processes, the disk's syncs) and
# leave about a third of two cores idle; the next tree's build, run at the
# lowest CPU priority, takes what they leave, and the tests get a core
# whenever they want one. Its output is kept and printed when it ends; a
# failed phase stops it. Its own process group (set -m), so that it can be
# stopped whole.
BG_PID=""
BG_NAME=""
BG_FILE=""
BG_T0=0
bg_start() {
  BG_NAME=$1
  shift
  BG_FILE=$(mktemp)
  BG_T0=$SECONDS
  echo "=== $BG_NAME (beside the tests, at low priority)"
  set -m
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    rc=0
    "$@" >"$BG_FILE.log" 2>&1 || rc=$?
    # Its end, and its children's CPU time (the second line of `times`).
    echo "$rc $SECONDS" >"$BG_FILE"
    times >>"$BG_FILE"
    exit "$rc"
  ) &
  BG_PID=$!
  set +m
}
# BG_CPU: the build's CPU time from its file, once it has ended.
bg_cpu() {
  BG_CPU=$(awk 'NR == 3 { s = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); s += a[1] * 60 + a[2] }
                          printf "%d", s }' "$BG_FILE")
  BG_CPU=${BG_CPU:-0}
}
# The shell counts a child's CPU time when it reaps it, which is at its
# end: a build that ended before the tests did is counted in the test
# phase and left out there (bg_ended, called when the tests end).
BG_COUNTED=""
bg_ended() {
  BG_COUNTED=""
  if [ "$(wc -l <"$BG_FILE")" -ge 3 ]; then
    bg_cpu
    CPU_BESIDE=$((CPU_BESIDE + BG_CPU))
    BG_COUNTED=1
  fi
}
# Waits for the build beside and adds its line to the phase times.
bg_wait() {
  local rc=0 end
  wait "$BG_PID" || rc=$?
  BG_PID=""
  echo "=== $BG_NAME (output)"
  cat "$BG_FILE.log"
  end=$(awk 'NR == 1 { print $2 }' "$BG_FILE")
  bg_cpu
  [ -n "$BG_COUNTED" ] || CPU_BESIDE=$((CPU_BESIDE + BG_CPU))
  local cpu=$BG_CPU
  PHASE_TIMES+=("$(printf '%-22s %5d s  cpu %5d s  (beside the tests)%s' "$BG_NAME" $(( ${end:-$SECONDS} - BG_T0)) "${cpu:-0}" \
                  "$( ((rc == 0)) || echo '  (failed)')")")
  rm -f "$BG_FILE" "$BG_FILE.log"
  return "$rc"
}

# beside <build name> <build function> <test function> <tests' limit> <MB per test>:
# the test phase with the build beside it; the tests' memory is held for
# them before the build takes its share, and the build's for it before the
# tests take theirs. bg_wait then waits for the build.
beside() {
  local name=$1 build=$2 tests=$3
  mem_jobs "$4" "$5"
  MEM_HELD=$((MEM_JOBS_N * $5))
  bg_start "$name" "$build"
  mem_jobs "$JOBS" $BUILD_MB
  MEM_HELD=$((MEM_JOBS_N * $BUILD_MB))
  "$tests"
  MEM_HELD=0
  bg_ended
}

# The tests that the AddressSanitizer build runs (every label), and those
# that the ThreadSanitizer build runs with the labels of their ctest (the
# code with threads and locks).
SAN_TARGETS=(base_tests text_tests runtime_tests types_tests storage_tests catalog_tests
             cluster_tests exec_tests sql_tests net_tests stmt_tests pl_tests tools_tests server_tests)
TSAN_TARGETS=(base_tests runtime_tests storage_tests catalog_tests cluster_tests net_tests stmt_tests
              server_tests)
TSAN_LABELS='base|runtime|storage|catalog|cluster|net|stmt|server|conc|soak|nodes3'
# On fewer than 8 cores the sanitizer trees run the unit tests and the
# one-node concurrency tests (label "conc", tests/CMakeLists.txt) and leave
# the other server-level tests (labels "server", "big" among them, "soak"
# and "nodes3") to the plain tree, which runs every test; the 8-core runs
# take every test through every tree. On 2 cores the plain build, the
# plain tests and both sanitizer builds beside them keep both cores busy
# for about 45 minutes; the sanitizer trees' other server tests, four to
# twelve instrumented servers to a core starting, waiting, killed and
# restarted, took three fifths of the AddressSanitizer and three quarters
# of the ThreadSanitizer test phases' CPU on top, some 20 minutes of both
# cores.
# ZAMO_SAN_ALL=1 runs every test there too.
SAN_SKIP=()
if ((JOBS < 8)) && [ "${ZAMO_SAN_ALL:-0}" != 1 ]; then
  SAN_SKIP=(-LE 'soak|nodes3|server')
fi

# The plain build: everything, the server, benchmarks and tests. CI's
# clean clone keeps line tables only (-g1): a quarter less compile time and
# a quarter of the object size, and still file and line in every stack; a
# developer's tree keeps full debug info for the debugger.
# g++ there also collects its garbage only once its heap passes 1 GB
# instead of 128 MB: about 8 % less compile time for some 100 MB more per
# job (the heaviest test batch of 16 files peaks near 780 MB).
PLAIN_FLAGS=()
if [ "${CI:-}" = true ]; then
  gc="--param ggc-min-expand=100 --param ggc-min-heapsize=1048576"
  PLAIN_FLAGS=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG $gc" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG $gc")
fi
configure_plain() { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${PLAIN_FLAGS[@]}" "${UNITY[@]}"; }
build_plain() { mem_jobs "$JOBS" $BUILD_MB; cmake --build build -j"$MEM_JOBS_N"; }
# The test command builds what the plain tests need first (every test
# binary, the list the AddressSanitizer build builds, and the server) and
# the rest (the benchmarks, the libraries' link checks) beside the last
# test phase.
build_plain_tests() { mem_jobs "$JOBS" $BUILD_MB; cmake --build build -j"$MEM_JOBS_N" --target "${SAN_TARGETS[@]}"; }
test_plain() { mem_jobs "$PLAIN_TEST_JOBS" 300; ctest --test-dir build --output-on-failure -j"$MEM_JOBS_N"; }

# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, built by
# clang; only the tests and the parser's fuzz target are built (the SQL
# library carries the fuzzer's coverage), and every test runs (on fewer
# than 8 cores the unit tests and the one-node concurrency tests only:
# SAN_SKIP). The server-level soaks run in their short form here
# (tests/server/soak.h).
configure_san() {
  # A directory configured by another compiler cannot be switched over.
  if [ -f build-san/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build-san/CMakeCache.txt; then
    rm -rf build-san
  fi
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ "${SAN_FLAGS[@]}" "${UNITY[@]}" -DZAMO_SANITIZE=ON -DZAMO_FUZZ=ON -DZAMO_BENCH=OFF
}
build_san() { mem_jobs "$JOBS" $BUILD_MB; cmake --build build-san -j"$MEM_JOBS_N" --target "${SAN_TARGETS[@]}" parse_fuzz analyze_fuzz login_fuzz req_fuzz; }
build_tsan_san() { build_tsan && build_san; }
test_san() { mem_jobs "$TEST_JOBS" 400; ctest --test-dir build-san --output-on-failure -j"$MEM_JOBS_N" "${SAN_SKIP[@]}"; }

# The same tests under ThreadSanitizer, built by clang with its lock
# analysis on and every warning an error (base/thread_annot.h).
configure_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ "${SAN_FLAGS[@]}" "${UNITY[@]}" -DZAMO_TSAN=ON -DZAMO_THREAD_SAFETY=ON -DZAMO_BENCH=OFF
}
build_tsan() { mem_jobs "$JOBS" $BUILD_MB; cmake --build build-tsan -j"$MEM_JOBS_N" --target "${TSAN_TARGETS[@]}"; }
# Two tests per core: ThreadSanitizer slows every step several times and
# keeps its tests busier than the other trees'.
test_tsan() { mem_jobs "$TSAN_TEST_JOBS" 1536; ctest --test-dir build-tsan --output-on-failure -j"$MEM_JOBS_N" -L "$TSAN_LABELS" "${SAN_SKIP[@]}"; }

# A small run of the operator benchmarks over SQL (built by the rest of
# the plain build): sorting, the hash join, grouping, DISTINCT and UNION at
# a few thousand rows, one iteration each, against both work-memory sizes
# and beside PostgreSQL when it is installed (else that side skips itself);
# then the PL loop benchmarks at 1000 passes. A reply with an error or a
# wrong row count fails the command.
bench_small() {
  ZAMO_OPS_ROWS=3000 build/bench/sql_ops_bench --benchmark_filter='OrderBy|HashJoin|GroupBy|Distinct|Union' \
    --benchmark_min_time=0.001
  ZAMO_PL_LOOP_ITERS=1000 build/bench/pl_bench --benchmark_filter='Loop|Append' --benchmark_min_time=0.001
}

# Short libFuzzer runs (built in build-san). The SQL lexer and parser are
# seeded with the parser's golden statements in a scratch corpus: every
# statement of every golden file on its own (statements there are separated
# by blank lines, not semicolons), and each file's statements as one request.
# The login and request-framing targets run one after the other beside it,
# so two cores fuzz at once; their output follows the parser's.
fuzz() {
  local corpus f base scratch rc=0 net
  scratch=$(mktemp -d)
  corpus="$scratch/sql"
  mkdir "$corpus"
  for f in tests/sql/golden/*.sql; do
    base="$corpus/$(basename "$f" .sql)"
    awk -v base="$base" 'BEGIN { RS = "" } { out = base "-" NR ".sql"; print > out; close(out) }' "$f"
    awk 'BEGIN { RS = ""; ORS = ";\n" } { print }' "$f" > "$base.sql"
  done
  mkdir "$scratch/login" "$scratch/req"
  cp tests/net/fuzz/seeds/* "$scratch/login"
  cp tests/net/fuzz/req_seeds/* "$scratch/req"
  (
    # The login parsers, then request framing over a socketpair session.
    build-san/tests/login_fuzz -max_total_time="${ZAMO_LOGIN_FUZZ_SECONDS:-10}" -max_len=1100 \
      -print_final_stats=1 "$scratch/login"
    build-san/tests/req_fuzz -max_total_time="${ZAMO_REQ_FUZZ_SECONDS:-10}" -max_len=8192 \
      -print_final_stats=1 "$scratch/req"
  ) >"$scratch/net.log" 2>&1 &
  net=$!
  build-san/tests/parse_fuzz -max_total_time="${ZAMO_FUZZ_SECONDS:-30}" -print_final_stats=1 "$corpus" || rc=$?
  wait "$net" || rc=$?
  cat "$scratch/net.log"
  rm -rf "$scratch"
  return "$rc"
}

case "${1:-}" in
  run)
    install_missing
    configure_plain
    build_plain
    # The program finds SETUP/ beside its own directory, so it runs from a
    # copy in <data>/bin; data, settings and logs all stay under <data>.
    data=$(realpath -m "${ZAMO_HOME:-zamo-data}")
    mkdir -p "$data/bin"
    cp build/zamo "$data/bin/zamo"
    # The start-up script that makes the system packages of a new system
    # database is read from the program's directory.
    cp pl/zamo_init.sql "$data/bin/zamo_init.sql"
    exec "$data/bin/zamo" -console
    ;;
  test)
    trap phase_report EXIT
    UNITY=(-DZAMO_UNITY=ON)
    phase install; install_missing
    phase "configure plain"; configure_plain
    phase "build plain"; build_plain_tests
    phase "configure tsan"; configure_tsan
    phase "configure san"; configure_san
    # Each tree's tests run beside the next build: the plain tests beside
    # the ThreadSanitizer build, the ThreadSanitizer tests, which wait the
    # most, beside the larger AddressSanitizer build, and the
    # AddressSanitizer tests beside the rest of the plain build. The small
    # benchmark run and the fuzz runs, bound by time, run alone.
    if ((JOBS < 8)); then
      # On few cores the sanitizer tests are bound by the CPU and the plain
      # tests by their waits: both sanitizer builds run beside the plain
      # tests, and the ThreadSanitizer tests alone.
      phase "test plain"; beside "build tsan, san" build_tsan_san test_plain "$PLAIN_TEST_JOBS" 300
      phase "wait build tsan, san"; bg_wait
      phase "test tsan"; test_tsan
    else
      phase "test plain"; beside "build tsan" build_tsan test_plain "$PLAIN_TEST_JOBS" 300
      phase "wait build tsan"; bg_wait
      phase "test tsan"; beside "build san" build_san test_tsan "$TSAN_TEST_JOBS" 1536
      phase "wait build san"; bg_wait
    fi
    phase "test san"; beside "build plain rest" build_plain test_san "$TEST_JOBS" 400
    phase "wait build plain rest"; bg_wait
    phase "bench small"; bench_small
    phase fuzz; fuzz
    phase_end
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
