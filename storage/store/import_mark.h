// Stores being imported into. Imported rows carry no row redo: a logged
// insert placed behind them in one block would replay at another slot
// than its position names once a crash lost the block. So while an import
// writes a store, ordinary inserts keep out of it: insert_heap_row answers
// HEAP_FULL and the insert moves on to another store of the chain, as for
// a full one. The marks live in memory only, by global store number, on
// the importing node; they end once the import's checkpoint put its rows
// on disk, or with the import's failure.
//
//   ImportMarks marks;              // before the importer
//   marks.add(gsto_no) ...          // by the writers as they take stores
//   sys_checkpoint(); marks.clear(); // or its destructor on any way out
//
// Concurrency: the table is guarded by its own mutex; an insert tests it
// under the store's lock IX, an import marks a store before it takes the
// store's lock X for its first row, so an insert that missed the mark ends
// before the imported rows are placed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/mutex.h"

void mark_importing(uint32_t gsto_no);
void unmark_importing(uint32_t gsto_no);
bool store_importing(uint32_t gsto_no);

// The marks one import set; cleared on destruction. Shared by the
// writers of one import (threads of a load): add and clear lock.
class ImportMarks {
 public:
  ImportMarks() = default;
  ~ImportMarks() { clear(); }
  ImportMarks(const ImportMarks &) = delete;
  ImportMarks &operator=(const ImportMarks &) = delete;
  void add(uint32_t gsto_no);
  void clear();

 private:
  Mutex mu_ = {PTHREAD_MUTEX_INITIALIZER};
  std::vector<uint32_t> marked_ GUARDED_BY(mu_);
};
