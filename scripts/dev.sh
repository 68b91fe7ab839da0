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

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build
}

# The runtime, storage and server tests again under AddressSanitizer (leaks
# included) and UndefinedBehaviorSanitizer; only what they need is built.
sanitize() {
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAMO_SANITIZE=ON -DZAMO_BENCH=OFF
  cmake --build build-san --target runtime_tests storage_tests server_tests
  ctest --test-dir build-san --output-on-failure -j"$(nproc)" -L 'runtime|storage|server'
}

# The same tests under ThreadSanitizer, built by clang with its lock
# analysis on and every warning an error (runtime/thread_annot.h).
threads() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DZAMO_TSAN=ON -DZAMO_THREAD_SAFETY=ON -DZAMO_BENCH=OFF
  cmake --build build-tsan --target runtime_tests storage_tests server_tests
  ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -L 'runtime|storage|server'
}

# A short libFuzzer run of the SQL lexer and parser (clang, AddressSanitizer),
# seeded with the parser's golden statements in a scratch corpus: every
# statement of every golden file on its own (statements there are separated
# by blank lines, not semicolons), and each file's statements as one request.
fuzz() {
  command -v clang++ >/dev/null || return 0
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DZAMO_FUZZ=ON -DZAMO_BENCH=OFF
  cmake --build build-fuzz --target parse_fuzz
  local corpus f base
  corpus=$(mktemp -d)
  for f in tests/sql/golden/*.sql; do
    base="$corpus/$(basename "$f" .sql)"
    awk -v base="$base" 'BEGIN { RS = "" } { out = base "-" NR ".sql"; print > out; close(out) }' "$f"
    awk 'BEGIN { RS = ""; ORS = ";\n" } { print }' "$f" > "$base.sql"
  done
  build-fuzz/tests/parse_fuzz -max_total_time="${ZAMO_FUZZ_SECONDS:-30}" -print_final_stats=1 "$corpus"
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
