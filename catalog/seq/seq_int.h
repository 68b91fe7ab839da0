// Shared by the sequence files: building and freeing `Sequence` records,
// the node-local catalog-name lock, the position of SYS_SEQUENCES.
#pragma once

#include <cstdint>

#include "catalog/seq/seq.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/tab_open.h"
#include "storage/txn/lock.h"

class CScan;

// The database's node-local catalog-name lock (X) for a scope; released
// at its end when this scope took it.
class SeqNameLock {
 public:
  explicit SeqNameLock(int db) : id_(tab_build_lock_id(db)) {
    int r = lock(id_, LOCK_X, -1);
    fresh_ = r == 1 || r == 5;
  }
  ~SeqNameLock() {
    if (fresh_) unlock(id_, LOCK_X);
  }
  SeqNameLock(const SeqNameLock &) = delete;
  SeqNameLock &operator=(const SeqNameLock &) = delete;

 private:
  uint64_t id_;
  bool fresh_;
};

// A zeroed record in `mem` with its mutex made.
Sequence *new_sequence(MemCtx *mem);
// From the cursor's current SYS_SEQUENCES row, in cata_mem; holds no block.
Sequence *seq_from_row(CScan *cs, int db);
void free_sequence(Sequence *s);

inline constexpr int SYSTAB_SEQUENCES = 16;
