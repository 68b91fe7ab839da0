// Helpers shared by the chain changes and the gstore calls.
#pragma once

#include <cstdint>

#include "storage/txn/lock.h"

// A transaction lock of the calling thread's transaction, waited for
// without limit and released at scope end (errors too). Id 0: none.
class TxLock {
 public:
  TxLock(uint64_t id, LockT mode);
  ~TxLock();
  void release();
  TxLock(const TxLock &) = delete;
  TxLock &operator=(const TxLock &) = delete;

 private:
  uint64_t id_;
  LockT mode_;
};
