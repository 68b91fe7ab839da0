#!/usr/bin/env bash
# Soak run of the crash torture (tests/server/torture_test.cpp): each kill
# configuration and each power-cut configuration with many rounds (default
# 500), and the B-tree crash load (tests/server/btree_crash_test.cpp) with
# as many, the six side by side, from a build directory (default build,
# built first).
#
#   scripts/soak_torture.sh [rounds] [build directory]
#
# Each soak's output goes to torture-<name>.log in the build
# directory; the script ends with a failure when any of them failed. A
# failed round's data home, the node's output and the seeds are kept under
# tests/torture-kept/ in the build directory (or ZAMO_TORTURE_KEEP), as
# the logs' "[ kept ]" lines say.
# ZAMO_TORTURE_SEED replays a run, ZAMO_TORTURE_FIRST_REDO_MB gives the
# first start other redo files (see the test's header).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-500}
dir=${2:-build}
cmake --build "$dir" --target server_tests
export ZAMO_TORTURE_ROUNDS=$rounds ZAMO_TORTURE_BT_ROUNDS=$rounds

pids=()
names=(ServerTorture.Kill_NormalRedoWithCheckpoints ServerTorture.Kill_SmallRedoWrapsBetweenCheckpoints
       ServerTorture.Kill_AfterRedoFileSwitch ServerBtreeCrash.KilledLoad_RecoversExactlyTheLoggedChanges
       ServerTorture.PowerCut_NormalRedoWithCheckpoints ServerTorture.PowerCut_SmallRedoWrapsBetweenCheckpoints)
for name in "${names[@]}"; do
  "$dir/tests/server_tests" --gtest_filter="$name" >"$dir/torture-${name#*.}.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then result=passed; else result=FAILED; status=1; fi
  echo "${names[$i]}: $result ($(grep -h -E '^\[ (torture|btree|power) +\]' "$dir/torture-${names[$i]#*.}.log" | tail -2 | tr '\n' ' ' || true))"
done
exit $status
