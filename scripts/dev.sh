#!/usr/bin/env bash
# Developer entry point: installs what is missing (Debian, as root), builds,
# then either starts a single-node server in the foreground or runs every
# test.
#
#   scripts/dev.sh run    # server on ./zamo-data (or $ZAMO_HOME)
#   scripts/dev.sh test   # the whole test suite through ctest
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(build-essential cmake ninja-build ccache pkg-config bison util-linux clang libclang-rt-dev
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

# Parallelism is also bounded by the memory free when a phase starts: a
# ThreadSanitizer server peaks at about 700 MB (a cluster test runs three),
# and past the machine's memory every process stalls on page reclaim for
# minutes, so servers time out at start. MB_PER_JOB holds one job's share:
# a unity batch under clang's instrumentation, or a test with its servers.
# mem_jobs <limit> <MB per job> leaves the smaller count in MEM_JOBS_N.
mem_jobs() {
  local avail
  avail=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo 2>/dev/null)
  MEM_JOBS_N=$1
  if [ -n "$avail" ] && ((avail / $2 < MEM_JOBS_N)); then
    MEM_JOBS_N=$((avail / $2))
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
phase_add() {
  cpu_now
  PHASE_TIMES+=("$(printf '%-16s %5d s  cpu %5d s%s' "$PHASE" $((SECONDS - PHASE_T0)) $((CPU_NOW - PHASE_CPU0)) "$1")")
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
  if [ -n "$PHASE" ]; then
    phase_add "  (failed)"
  fi
  if ((${#PHASE_TIMES[@]})); then
    cpu_now
    echo "=== phase times"
    printf '  %s\n' "${PHASE_TIMES[@]}"
    printf '  %-16s %5d s  cpu %5d s\n' total $((SECONDS - T_START)) "$CPU_NOW"
  fi
  rm -f "$CPU_FILE"
  exit $rc
}

# The tests that the AddressSanitizer build runs (every label), and those
# that the ThreadSanitizer build runs with the labels of their ctest (the
# code with threads and locks).
SAN_TARGETS=(base_tests text_tests runtime_tests types_tests storage_tests catalog_tests
             cluster_tests exec_tests sql_tests net_tests server_tests)
TSAN_TARGETS=(base_tests runtime_tests storage_tests catalog_tests cluster_tests net_tests server_tests)
TSAN_LABELS='base|runtime|storage|catalog|cluster|net|server'

# The plain build: everything, the server, benchmarks and tests. CI's
# clean clone keeps line tables only (-g1): a quarter less compile time and
# a quarter of the object size, and still file and line in every stack; a
# developer's tree keeps full debug info for the debugger.
PLAIN_FLAGS=()
if [ "${CI:-}" = true ]; then
  PLAIN_FLAGS=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
configure_plain() { cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${PLAIN_FLAGS[@]}" "${UNITY[@]}"; }
build_plain() { mem_jobs "$JOBS" 768; cmake --build build -j"$MEM_JOBS_N"; }
test_plain() { mem_jobs "$TEST_JOBS" 300; ctest --test-dir build --output-on-failure -j"$MEM_JOBS_N"; }

# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, built by
# clang; only the tests and the parser's fuzz target are built (the SQL
# library carries the fuzzer's coverage), and every test runs. The
# server-level soaks run in their short form here (tests/server/soak.h).
configure_san() {
  # A directory configured by another compiler cannot be switched over.
  if [ -f build-san/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build-san/CMakeCache.txt; then
    rm -rf build-san
  fi
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ "${SAN_FLAGS[@]}" "${UNITY[@]}" -DZAMO_SANITIZE=ON -DZAMO_FUZZ=ON -DZAMO_BENCH=OFF
}
build_san() { mem_jobs "$JOBS" 768; cmake --build build-san -j"$MEM_JOBS_N" --target "${SAN_TARGETS[@]}" parse_fuzz analyze_fuzz login_fuzz req_fuzz; }
test_san() { mem_jobs "$TEST_JOBS" 400; ctest --test-dir build-san --output-on-failure -j"$MEM_JOBS_N"; }

# The same tests under ThreadSanitizer, built by clang with its lock
# analysis on and every warning an error (base/thread_annot.h).
configure_tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ "${SAN_FLAGS[@]}" "${UNITY[@]}" -DZAMO_TSAN=ON -DZAMO_THREAD_SAFETY=ON -DZAMO_BENCH=OFF
}
build_tsan() { mem_jobs "$JOBS" 768; cmake --build build-tsan -j"$MEM_JOBS_N" --target "${TSAN_TARGETS[@]}"; }
# Two tests per core: ThreadSanitizer slows every step several times and
# keeps its tests busier than the other trees'.
test_tsan() { mem_jobs "$TSAN_TEST_JOBS" 1536; ctest --test-dir build-tsan --output-on-failure -j"$MEM_JOBS_N" -L "$TSAN_LABELS"; }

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
    exec "$data/bin/zamo" -console
    ;;
  test)
    trap phase_report EXIT
    UNITY=(-DZAMO_UNITY=ON)
    phase install; install_missing
    phase "configure plain"; configure_plain
    phase "build plain"; build_plain
    phase "test plain"; test_plain
    phase "configure san"; configure_san
    phase "build san"; build_san
    phase "test san"; test_san
    phase fuzz; fuzz
    phase "configure tsan"; configure_tsan
    phase "build tsan"; build_tsan
    phase "test tsan"; test_tsan
    phase_end
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
