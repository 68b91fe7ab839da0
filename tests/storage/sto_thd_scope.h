// A thread record with storage's per-thread state attached, for the test's
// own thread and the threads a test starts itself (every buffer wait, lock
// and redo registration reaches the calling thread's StoThd). Released at
// scope end; the storage state lives as long as the record.
#pragma once

#include "common/test_dir.h"
#include "storage/sto_thd.h"

class StoThdScope {
 public:
  StoThdScope() { thd_->sto = &sto_; }
  Thd *operator->() { return thd_.get(); }
  Thd *get() { return thd_.get(); }
  StoThd *sto() { return &sto_; }

 private:
  ThdScope thd_;
  StoThd sto_{};
};
