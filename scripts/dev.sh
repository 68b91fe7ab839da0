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

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build
}

# The runtime, storage, catalog, cluster and server tests again under
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer, built
# by clang; only what they need is built, with line tables only and -O1,
# which the sanitizers need and which compiles faster than the plain
# build. The parser's fuzz target comes from the same build (libraries
# carry the fuzzer's coverage).
sanitize() {
  # A directory configured by another compiler cannot be switched over.
  if [ -f build-san/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' build-san/CMakeCache.txt; then
    rm -rf build-san
  fi
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ "${SAN_FLAGS[@]}" -DZAMO_SANITIZE=ON -DZAMO_FUZZ=ON -DZAMO_BENCH=OFF
  cmake --build build-san --target base_tests runtime_tests storage_tests catalog_tests cluster_tests server_tests parse_fuzz
  ctest --test-dir build-san --output-on-failure -j"$(nproc)" -L 'base|runtime|storage|catalog|cluster|server'
}

# The same tests under ThreadSanitizer, built by clang with its lock
# analysis on and every warning an error (base/thread_annot.h).
threads() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ "${SAN_FLAGS[@]}" -DZAMO_TSAN=ON -DZAMO_THREAD_SAFETY=ON -DZAMO_BENCH=OFF
  cmake --build build-tsan --target base_tests runtime_tests storage_tests catalog_tests cluster_tests server_tests
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -L 'base|runtime|storage|catalog|cluster|server'
}

# A short libFuzzer run of the SQL lexer and parser (built by sanitize()),
# seeded with the parser's golden statements in a scratch corpus: every
# statement of every golden file on its own (statements there are separated
# by blank lines, not semicolons), and each file's statements as one request.
fuzz() {
  local corpus f base
  corpus=$(mktemp -d)
  for f in tests/sql/golden/*.sql; do
    base="$corpus/$(basename "$f" .sql)"
    awk -v base="$base" 'BEGIN { RS = "" } { out = base "-" NR ".sql"; print > out; close(out) }' "$f"
    awk 'BEGIN { RS = ""; ORS = ";\n" } { print }' "$f" > "$base.sql"
  done
  build-san/tests/parse_fuzz -max_total_time="${ZAMO_FUZZ_SECONDS:-30}" -print_final_stats=1 "$corpus"
  rm -rf "$corpus"
}

case "${1:-}" in
  run)
    install_missing
    build
    # The program finds SETUP/ beside its own directory, so it runs from a
    # copy in <data>/bin; data, settings and logs all stay under <data>.
    data=$(realpath -m "${ZAMO_HOME:-zamo-data}")
    mkdir -p "$data/bin"
    cp build/zamo "$data/bin/zamo"
    exec "$data/bin/zamo" -console
    ;;
  test)
    install_missing
    build
    ctest --test-dir build --output-on-failure -j"$(nproc)"
    sanitize
    threads
    fuzz
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
