// Opening tables: `open_table` by id or by name finds the session's
// temporary table, the cached record, or builds one from SYS_TABLES and
// SYS_COLUMNS (`disk_open_table`, `open_heap_table`), taking the table's
// global lock on the way; `close_table` unloads a record.
//
// Locks:
//   0x2000000000000000 | db << 32 | id   global, caller's mode: the table
//       lock, kept by the transaction (also when the open answers null)
//   0x1200000000000000 | db              local X: one thread of the node
//       builds a table of the database; released on every path
//   0xC000000000000000 | db << 32 | id   global S while a table with
//       interval partitions is read
//   0xD000000000000000 | db << 32 | id   global S on a session's instance
//       of a global temporary table
// The opening marker, the final caching and the split-notice merge run
// under op_mutex2[table id & 0x7f].
//
// A null result: no table can be opened under that id or name; callers
// usually raise 191 with the name.
#pragma once

#include <cstdint>

#include "storage/txn/lock.h"

struct Table;
class CScan;
struct MemCtx;

inline uint64_t tab_lock_id(int32_t db, int32_t id) {
  return 0x2000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
}
inline uint64_t tab_build_lock_id(int32_t db) { return 0x1200000000000000ull | (uint32_t)db; }
inline uint64_t tab_parti_lock_id(int32_t db, int32_t id) {
  return 0xC000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
}
inline uint64_t tab_gtemp_lock_id(int32_t db, int32_t id) {
  return 0xD000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)id;
}

// Holds a table's interval-partition lock in S mode for a scope (nothing
// when `on` is false): the partition list stays as read until release.
class PartiReadLock {
 public:
  PartiReadLock(int32_t db, int32_t id, bool on);
  ~PartiReadLock() { release(); }
  PartiReadLock(const PartiReadLock &) = delete;
  PartiReadLock &operator=(const PartiReadLock &) = delete;
  void release();

 private:
  uint64_t id_ = 0;
};

// Mode LOCK_NONE takes no lock.
Table *open_table(int32_t db, int32_t table_id, LockT mode);
// timeout in ms, -1 without limit; a name of 400 bytes or more, or of
// three parts, raises 279; an unknown schema part 280; a lock time-out 900.
Table *open_table(int32_t db, const char *name, LockT mode, int timeout);
Table *disk_open_table(int32_t db, int32_t schema_id, int32_t table_id, const char *name);
// Builds a heap table from the cursor's current SYS_TABLES row.
Table *open_heap_table(CScan *cs);
// keep: detach the record from the node but leave it allocated.
void close_table(Table *tab, bool keep);
// Splits a column list ("A","B" or A,B) into column numbers in the
// table's memory; an unknown column raises 220 with its name.
void split_col_list(Table *tab, const char *text, int32_t *num, int32_t **cols);
void split_col_list(Table *tab, MemCtx *mem, const char *text, int32_t *num, int32_t **cols);
