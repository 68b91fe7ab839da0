// The build step of CREATE INDEX and REINDEX, run again after a node
// failure. A failure with error 1125 (a cluster node failed during the
// task) at level 3 or below, while the cluster has more than one node,
// prints "Retry build index %s.%s\r\n" (table, index) or, for one index
// partition, "Retry build index partition %s.%s.%s\r\n" (table, index,
// partition) on standard output and builds again; at most IDX_BUILD_TRIES
// attempts in all, IDX_BUILD_PAUSE_MS apart, so that a node that keeps
// failing ends the statement with its 1125 instead of spinning. Any other
// failure, and the last attempt's, stands at once.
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

// `err_no` is the thread's last error number (what "ErrNo=%d " prints);
// `may_retry` whether the failure is one that is retried and tries are
// left. The build runs again when both it and the answer are true.
using IdxBuildFailed = std::function<bool(const ZMEx &e, int err_no, bool may_retry)>;

// `parti` null: the whole index.
void idx_build_with_retry(const char *table, const char *index, const char *parti,
                          const std::function<void()> &build, const IdxBuildFailed &failed);
