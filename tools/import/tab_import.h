// Table importers: rows into a table's stores without the per-row data
// change path (no undo, no triggers).
//
//   TableImport *imp = new TableImport1(tab);   // from curr_mem()
//   imp->insert(rec) ...                          // any number
//   imp->flush();                                 // exactly once, same thread
//   delete imp;
//
// TableImport1 keeps one writer (PartiImport1) per partition ordinal
// (partition x sub-partitions + sub-partition, partition-major). A writer
// queues heap row images in a ring of 8192 and sends them as one batch
// over pipe 44 (cluster/gstore/gimport.h) to every live copy of its current
// global store; the copies answer how many they took, the taken rows leave
// the ring, and a full store makes the writer append a fresh import store
// to the chain. It maintains no index: the callers detach the table's
// indexes and rebuild them afterwards.
//
// Table import lock: the cluster-wide lock 0xA... | db << 32 | table, tried
// X for 100 ms. Its holder appends to the tail store of each chain; an
// importer without it starts a new import store per chain, so concurrent
// importers never write one store.
//
// Batches: every copy of a store is sent the same rows. Copies that took
// different prefixes would diverge: the batch then fails with 47 rather
// than report rows as stored that a copy lacks. A failed pipe exchange
// fails the import too (its pipes aborted): a copy may hold part of the
// batch already, and sending the batch again would double those rows.
//
// Stores taken: every store a writer takes is marked (import_mark.h) in
// `marks` when given, which the caller ends after the checkpoint that puts
// the rows on disk; without it the writer's own marks end with it.
//
// Errors: 1142 / 1143 a record no partition takes (nothing queued); 64 no
// memory; 47 a store that cannot be appended or copies that disagree.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "base/mem_ctx.h"
#include "base/mutex.h"

#include "storage/heap/stream_sync.h"
#include "storage/store/import_mark.h"
#include "tools/import/imp_defs.h"

struct Table;
struct TransCtl;
struct Record;
struct Row;

inline constexpr int IMPORT_RING = 8192;
inline constexpr uint64_t LOCK_KIND_TAB_IMPORT = 0xA000000000000000ull;
inline constexpr uint64_t LOCK_KIND_TAB_STORAGE = 0x3000000000000000ull;
inline constexpr int ERR_NO_PARTI = 1142;
inline constexpr int ERR_NO_SUBPARTI = 1143;

inline uint64_t tab_import_lock_id(int32_t db, int32_t table) {
  return LOCK_KIND_TAB_IMPORT | (uint64_t)(uint32_t)db << 32 | (uint32_t)table;
}
inline uint64_t tab_storage_lock_id(int32_t db, int32_t table) {
  return LOCK_KIND_TAB_STORAGE | (uint64_t)(uint32_t)db << 32 | (uint32_t)table;
}

class TableImport {
 public:
  virtual ~TableImport() = default;
  virtual void insert(Record *rec) = 0;
  virtual void flush() = 0;
  // The record's large objects into the stores of the partition it goes
  // to, before insert(rec); 1142 / 1143 as insert.
  virtual void store_lobs(Table *tab, Record *rec);
  // Importer objects live in the current memory context.
  static void *operator new(size_t n);
  static void operator delete(void *p);
};

class PartiImport1 {
 public:
  PartiImport1(uint32_t first, int32_t pctfree, bool lock_held, ImportMarks *marks = nullptr);
  ~PartiImport1();
  PartiImport1(const PartiImport1 &) = delete;
  PartiImport1 &operator=(const PartiImport1 &) = delete;
  // Takes the image (from the caller's context: freed when stored).
  void insert(Row *row);
  void batch_insert();
  void flush();
  uint32_t queued() const { return queued_; }
  uint32_t current_store() const { return curr_; }

 private:
  void take(uint32_t gsto_no);

  ImportMarks own_;
  ImportMarks *marks_;
  uint32_t first_;
  uint32_t curr_;
  Row **ring_;
  uint32_t start_ = 0;
  uint32_t queued_ = 0;
  int32_t pctfree_;
};

// The partition ordinal of a record or row image; 1142 / 1143.
int import_ordinal(Table *tab, const Record *rec);
int import_ordinal(Table *tab, const Row *row);
// Partition ordinals of the table (partitions x sub-partitions, at least 1).
int import_slots(const Table *tab);
// The first global store of ordinal `slot`'s chain.
uint32_t import_chain(const Table *tab, int slot);

class TableImport1 final : public TableImport {
 public:
  explicit TableImport1(Table *tab, ImportMarks *marks = nullptr);
  ~TableImport1() override;
  void insert(Record *rec) override;
  void insert(Row *row);
  void flush() override;
  bool lock_held() const { return locked_; }
  int writers() const { return (int)parts_.size(); }
  PartiImport1 *writer(int ordinal) { return parts_[(size_t)ordinal]; }

 private:
  Table *tab_;
  std::vector<PartiImport1 *> parts_;
  ImportDefs defs_;
  bool locked_ = false;
};

// TableImport2: row images on a queue of at most 1000 that 10 tasks
// (type 10) store through the table's own insert road (import_iot_table,
// import_heap_table: catalog/table/tab_row_ops.h), which keeps every index,
// in the importing thread's transaction: its commit shows the rows, its
// rollback takes them back. Locks belong to the transaction, so two of its
// tasks would pass each other's store locks (a split under way): the tasks
// store one row at a time. A heap row no existing partition takes fails
// its insert (1142 / 1143). The first error of a task is kept; a failed
// task drains the queue without storing, so the producer never waits for
// ever, and flush raises the error once every task has ended. 245 for a
// file table. The inserting thread stores a row's large objects while no
// task stores (store_lobs): its routing may add an interval partition,
// which waits for the partition lock that a storing task of the same
// transaction holds.
inline constexpr int IMPORT2_TASKS = 10;
inline constexpr int IMPORT2_SLOTS = 1000;

class TableImport2 final : public TableImport {
 public:
  explicit TableImport2(Table *tab);
  ~TableImport2() override;
  void insert(Record *rec) override;
  void flush() override;
  void store_lobs(Table *tab, Record *rec) override;

  // For the tasks.
  void do_import();
  void task_failed(int level, int no) EXCLUDES(mu_);
  void task_finished() { sem_post(&finished_); }

 private:
  bool failed() EXCLUDES(mu_);

  Table *tab_;
  bool iot_;
  TransCtl *trans_;
  BinMem pool_;
  Mutex mu_ = {PTHREAD_MUTEX_INITIALIZER};
  // One row stored at a time (see above).
  Mutex store_mu_ = {PTHREAD_MUTEX_INITIALIZER};
  std::deque<uint8_t *> queue_ GUARDED_BY(mu_);
  int32_t err_level_ GUARDED_BY(mu_) = 0;
  int32_t err_no_ GUARDED_BY(mu_) = 0;
  sem_t free_;
  sem_t queued_;
  sem_t finished_;
  bool flushed_ = false;
};

// The task body of type 10 (data: the TableImport2); it posts its end
// whatever happens.
void run_import_task(void *data);
// Registers it.
void install_import_tasks();

// TableImport3: whole chunks built in memory per partition ordinal
// (insert_mem_heap), three buffers each; a full chunk goes to one
// store-sync task (type 13) per live copy of the store it was built for
// while the next buffer fills. Every chunk is written into a store of its
// own appended to the chain for it (append_imp_gstore), never into a store
// that holds blocks or that another writer may fill: the chunk write
// replaces the store's blocks whole.
//
// Waits: a buffer taken again, and flush, poll its writes every 20 ms, at
// most 1000 times; 47 when a copy's write failed (a copy would lack the
// chunk's rows), when the store has no live copy, or when the writes did
// not end in time. On any way out the writers wait for the writes still
// out before the buffers are freed.
inline constexpr int CHUNK_BUFS = 3;

class PartiImport3 {
 public:
  PartiImport3(uint32_t first, int32_t ordinal, int32_t pctfree, ImportMarks *marks = nullptr);
  ~PartiImport3();
  PartiImport3(const PartiImport3 &) = delete;
  PartiImport3 &operator=(const PartiImport3 &) = delete;
  void insert(Row *row);
  void flush_stream_data();
  void flush();
  uint32_t current_store() const { return curr_; }
  int32_t ordinal() const { return ordinal_; }
  uint32_t switches() const { return switches_; }

 private:
  SyncBuf &filling() { return bufs_[switches_ % CHUNK_BUFS]; }
  void reset(SyncBuf &b);
  // Polls b's writes within *polls of a budget; 47 as above.
  void await(SyncBuf &b, int *polls);
  void release();
  void take(uint32_t gsto_no);

  ImportMarks own_;
  ImportMarks *marks_;
  uint32_t first_;
  uint32_t curr_;
  int32_t ordinal_;
  SyncBuf bufs_[CHUNK_BUFS];
  uint32_t switches_ = 0;
  int32_t pctfree_;
  bool released_ = false;
};

class TableImport3 final : public TableImport {
 public:
  explicit TableImport3(Table *tab, ImportMarks *marks = nullptr);
  ~TableImport3() override;
  void insert(Record *rec) override;
  void insert(Row *row);
  void flush() override;
  int writers() const { return (int)parts_.size(); }
  PartiImport3 *writer(int ordinal) { return parts_[(size_t)ordinal]; }

 private:
  Table *tab_;
  std::vector<PartiImport3 *> parts_;
  ImportDefs defs_;
};
