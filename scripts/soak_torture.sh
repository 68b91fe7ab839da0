#!/usr/bin/env bash
# Soak run of the crash torture (tests/server/torture_test.cpp): each kill
# configuration and each power-cut configuration with many rounds (default
# 500), the B-tree crash load (tests/server/btree_crash_test.cpp) and the
# SQL-level torture (tests/server/sql_torture_test.cpp, its two kill and
# two power-cut configurations) with as many, from a build directory
# (default build, built first): at most four soaks side by side, at the
# lowest CPU priority.
#
#   scripts/soak_torture.sh [rounds] [build directory]
#
# Each soak's output goes to torture-<name>.log in the build
# directory; the script ends with a failure when any of them failed. A
# failed round's data home, the node's output and the seeds are kept under
# tests/torture-kept/ in the build directory (or ZAMO_TORTURE_KEEP), as
# the logs' "[ kept ]" lines say; the SQL torture's under
# tests/sql-torture-kept/ (or ZAMO_SQL_TORTURE_KEEP).
# ZAMO_TORTURE_SEED replays a run, ZAMO_TORTURE_FIRST_REDO_MB gives the
# first start other redo files (see the test's header);
# ZAMO_SQL_TORTURE_SEED replays an SQL torture run.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-500}
dir=${2:-build}
cmake --build "$dir" --target server_tests
export ZAMO_TORTURE_ROUNDS=$rounds ZAMO_TORTURE_BT_ROUNDS=$rounds ZAMO_SQL_TORTURE_ROUNDS=${ZAMO_SQL_TORTURE_ROUNDS:-$rounds}

names=(ServerTorture.Kill_NormalRedoWithCheckpoints ServerTorture.Kill_SmallRedoWrapsBetweenCheckpoints
       ServerTorture.Kill_AfterRedoFileSwitch ServerBtreeCrash.KilledLoad_RecoversExactlyTheLoggedChanges
       ServerTorture.PowerCut_NormalRedoWithCheckpoints ServerTorture.PowerCut_SmallRedoWrapsBetweenCheckpoints
       ServerSqlTorture.Kill_NormalRedoWithCheckpoints ServerSqlTorture.Kill_SmallRedoWrapsBetweenCheckpoints
       ServerSqlTorture.PowerCut_NormalRedoWithCheckpoints ServerSqlTorture.PowerCut_SmallRedoWrapsBetweenCheckpoints)
log_of() { echo "$dir/torture-${1%%.*}-${1#*.}.log"; }
status=0
report() {
  local name=$1 result=$2
  echo "$name: $result ($(grep -h -E '^\[ (torture|btree|power|sqltort) +\]' "$(log_of "$name")" | tail -3 | tr '\n' ' ' || true))"
}
# Four at a time: the machine is shared.
running=()
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || true; done
  nice -n 19 "$dir/tests/server_tests" --gtest_filter="$name" >"$(log_of "$name")" 2>&1 &
  running+=("$!:$name")
done
for entry in "${running[@]}"; do
  pid=${entry%%:*} name=${entry#*:}
  if wait "$pid"; then report "$name" passed; else report "$name" FAILED; status=1; fi
done
exit $status
