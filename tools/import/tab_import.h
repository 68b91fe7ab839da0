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
// Errors: 1142 / 1143 a record no partition takes (nothing queued); 64 no
// memory; 47 a store that cannot be appended or copies that disagree.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/import/imp_defs.h"

struct Table;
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
  // Importer objects live in the current memory context.
  static void *operator new(size_t n);
  static void operator delete(void *p);
};

class PartiImport1 {
 public:
  PartiImport1(uint32_t first, int32_t pctfree, bool lock_held);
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
  explicit TableImport1(Table *tab);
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
