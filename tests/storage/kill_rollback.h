// The start-up rollback of a transaction whose session was killed, run in
// place: no record owns its undo log any more, the rollback finds it by
// its undo head alone, and the log goes back to its record afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "storage/recover/xrollback.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo_int.h"

// `tid`, when given, is the one transaction the rollback must find.
inline void roll_back_as_killed(TransCtl *t, uint64_t tid = 0) {
  UndoLog *log = t->undo_log;
  undo_log_drop_buf(log);
  t->undo_log = nullptr;
  std::vector<Trans> heads;
  load_uncommited_trans(heads);
  std::vector<uint64_t> failed;
  const bool found = heads.size() == 1 && (tid == 0 || heads[0].tid == tid);
  if (found) undo_log_rollback(heads, failed);
  t->undo_log = log;
  ASSERT_EQ(heads.size(), 1u);
  if (tid) {
    ASSERT_EQ(heads[0].tid, tid);
  }
  EXPECT_TRUE(failed.empty());
}
