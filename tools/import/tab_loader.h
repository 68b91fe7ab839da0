// The bulk loader of a heap table: the loading thread receives pieces of
// many records each and queues them; parse tasks (task type 19) turn the
// records into heap row images; insert tasks (type 20, LoadInsert) route
// the images to per-partition writers (PartiImport1, tab_import.h).
//
//   loading thread --pieces (<= 100 queued)--> parse tasks (1-32)
//   parse task --lists of 100 rows, round robin--> LoadInsert (1-16),
//                                                  each <= 10,000 lists
//   LoadInsert --PartiImport1 per partition ordinal--> stores
//
// flush() stops the parse tasks first, then the inserters, so that every
// parsed row reaches an inserter before it stops. A record that fails its
// conversion, check or large-object storage (level 3 or below) is dropped
// and counted (skipped()). A task that meets a severe error, or an
// inserter whose writer fails, keeps draining its queue without doing the
// work (so no producer waits forever) and keeps the first error, which
// flush() raises once every task has ended.
//
// Concurrency: the piece queue, the task counters and the first error are
// guarded by the loader's mutex; each inserter's list queue by its own.
// Semaphores bound the queues. Row images come from the parse task's row
// pool (locking BinMem) and are freed by the writers on other threads;
// pieces come from the piece pool (locking) and are freed by the parse
// tasks.
#pragma once

#include <cstddef>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/mem_ctx.h"
#include "base/mutex.h"

class ImportMarks;
struct Table;
struct CharSet;
struct Row;
class PartiImport1;
class TableLoader;

inline constexpr int LOAD_PIECE_SLOTS = 100;
inline constexpr int LOAD_LIST_SLOTS = 10000;
inline constexpr int LOAD_LIST_ROWS = 100;
inline constexpr int LOAD_FMT_LEN = 32;

// One piece as received: the record count, the byte length, the bytes,
// then 8 zero bytes (room for the NUL after the last record).
struct LPice {
  int32_t count;
  int32_t len;
  char bytes[8];
  // The bytes run past the declared array: reach them through the object's
  // address, not by indexing the array out of its bounds.
  char *body() { return reinterpret_cast<char *>(this) + offsetof(LPice, bytes); }
};

using RowList = std::vector<Row *>;

class LoadInsert {
 public:
  LoadInsert(Table *tab, bool lock_held, TableLoader *loader, ImportMarks *marks);
  ~LoadInsert();
  LoadInsert(const LoadInsert &) = delete;
  LoadInsert &operator=(const LoadInsert &) = delete;
  // Waits for a free list slot; takes the list.
  void insert_list(RowList *list);
  void do_insert();
  // The stop entry, without waiting for a slot.
  void flush();

 private:
  TableLoader *loader_;
  Table *tab_;
  std::vector<PartiImport1 *> writers_;
  Mutex mu_ = {PTHREAD_MUTEX_INITIALIZER};
  std::deque<RowList *> lists_ GUARDED_BY(mu_);
  sem_t free_;
  sem_t queued_;
};

class TableLoader {
 public:
  TableLoader(Table *tab, char delim, int32_t word, ImportMarks *marks = nullptr);
  ~TableLoader();
  TableLoader(const TableLoader &) = delete;
  TableLoader &operator=(const TableLoader &) = delete;
  // A piece of `len` bytes from the piece pool, zero-filled, count set.
  LPice *new_pice(int32_t count, int32_t len);
  void insert_pice(LPice *p);
  void do_parse();
  void do_insert();
  // Ends the tasks (parse first), then raises the first severe error.
  void flush();
  int64_t skipped() const { return skipped_.load(std::memory_order_relaxed); }
  int parse_tasks() const { return parse_num_; }
  int insert_tasks() const { return insert_num_; }

  // For the tasks.
  void task_failed(int level, int no);
  bool failed() EXCLUDES(mu_);
  void task_finished() { sem_post(&finished_); }
  void count_skipped(int64_t n) { skipped_.fetch_add(n, std::memory_order_relaxed); }

 private:
  const CharSet *db_cs_;
  const CharSet *client_cs_;
  char dt_fmt_[LOAD_FMT_LEN];
  bool locked_ = false;
  char delim_;
  Table *tab_;
  Mutex mu_ = {PTHREAD_MUTEX_INITIALIZER};
  int32_t parse_started_ GUARDED_BY(mu_) = 0;
  int32_t insert_started_ GUARDED_BY(mu_) = 0;
  std::deque<LPice *> pieces_ GUARDED_BY(mu_);
  int32_t err_level_ GUARDED_BY(mu_) = 0;
  int32_t err_no_ GUARDED_BY(mu_) = 0;
  sem_t free_;
  sem_t queued_;
  sem_t finished_;
  int parse_num_;
  int insert_num_;
  BinMem piece_pool_;
  BinMem row_pools_[32];
  std::vector<LoadInsert *> inserters_;
  bool flushed_ = false;
  // Records dropped by the parse tasks (relaxed: a count read after the
  // tasks have ended).
  std::atomic<int64_t> skipped_{0};
};

// Registers the task bodies of types 19 and 20.
void install_loader_tasks();
