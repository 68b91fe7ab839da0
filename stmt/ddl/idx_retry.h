// The build step of CREATE INDEX and REINDEX, run again after a node
// failure. A failure with error 1125 (a cluster node failed during the
// task) at level 3 or below, while the cluster has more than one node,
// prints "Retry build index %s.%s\r\n" (table, index) or, for one index
// partition, "Retry build index partition %s.%s.%s\r\n" (table, index,
// partition) on standard output and builds again; at most IDX_BUILD_TRIES
// such failures in all, IDX_BUILD_PAUSE_MS apart and, while node deaths are
// being handled, until they are (for at most `IdxSwitchWait::total_ms`), so
// that a node that keeps failing ends the statement with its 1125 instead
// of spinning.
//
// A failure with error 847 at level 3 or below in such a cluster (a store
// with no live major copy: its node died and the failover has not chosen a
// new one yet) is retried the same way, `IdxSwitchWait::pause_ms` apart,
// until `IdxSwitchWait::total_ms` have passed since the build's first 847;
// then the 847 stands. An 847 of a looping chain (raise_gstore_chain_loop)
// stands at once. Any other failure, and the last attempt's, stands at once.
//
// `failed` runs after every failed attempt, before the retry line or the
// error going on: it empties what the attempt built and reports as the
// caller does, and answers whether the build may run again (never when it
// could not empty the index: a build over old entries would double them).
// It must not raise. The thread's error record it finds is the attempt's,
// and the one the caller sees afterwards is the attempt's too, whatever
// `failed` did to it.
#pragma once

#include <functional>

#include "base/err.h"

// A cluster node failed during the task.
inline constexpr int ERR_NODE_FAILED = 1125;

inline constexpr int IDX_BUILD_TRIES = 5;
inline constexpr int IDX_BUILD_PAUSE_MS = 200;

// A store switching: no live major copy yet.
inline constexpr int ERR_STORE_SWITCHING = 847;

// A node death is declared, its majors moved and the masters' entries
// renewed within seconds of the declaration; a minute (the wait of the
// system indexes at start) covers a slow failover, and a store with no
// major after that (every copy lost) gets none without an operator, while
// the statement keeps its locks meanwhile.
struct IdxSwitchWait {
  int total_ms = 60000;
  int pause_ms = 500;
};

// `err_no` is the thread's last error number (what "ErrNo=%d " prints);
// `may_retry` whether the failure is one that is retried and tries are
// left. The build runs again when both it and the answer are true.
using IdxBuildFailed = std::function<bool(const ZMEx &e, int err_no, bool may_retry)>;

// `parti` null: the whole index.
void idx_build_with_retry(const char *table, const char *index, const char *parti,
                          const std::function<void()> &build, const IdxBuildFailed &failed,
                          const IdxSwitchWait &wait = IdxSwitchWait{});
