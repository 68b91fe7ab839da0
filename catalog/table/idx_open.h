// Opening a table's indexes from SYS_INDEXES: the Index records, their
// partitions and the piece list of every partition slot (slot = partition
// x subparti_num + sub-partition), read by the index kind's opener.
//
// Locks: each slot is opened under the global S lock
// 0x5000000000000000 | head store and then the table's global IX lock
// 0x3000000000000000 | db << 32 | table id, released in reverse order.
// A slot that cannot be opened leaves the index loaded but not usable;
// its error does not reach the caller.
#pragma once

#include <cstdint>

struct Table;
struct Index;
struct IdxDefStmt;

inline uint64_t idx_chain_lock_id(uint32_t head) { return 0x5000000000000000ull | head; }
inline uint64_t idx_table_lock_id(int32_t db, int32_t table_id) {
  return 0x3000000000000000ull | (uint64_t)(uint32_t)db << 32 | (uint32_t)table_id;
}

// unusable x 65536 + usable, over every SYS_INDEXES row of the table.
int open_table_indexes(Table *tab, int32_t table_id);
// One valid index; an invalid row loads nothing ("OpenIdxErr" trace).
void open_table_index(Table *tab, int32_t index_id);
// An index of a session temporary table, which has no SYS_INDEXES row: the
// definition formed, one temporary store, its list opened and the index
// appended to the table (not usable when the list did not open). The
// form's errors are raised before anything is made.
Index *open_temp_index(Table *tab, const char *name, const IdxDefStmt &def, bool unique, bool primary);
bool load_index_partis(Index *idx);
// False when the slot's list did not open; `why` then holds the failure.
bool open_index_parti(Index *idx, int slot, uint32_t head, ZMEx *why = nullptr);
// Opens again the lists of every slot of partition `parti` (-1: of every
// partition), as an emptying that could not (truncate_index) left them;
// raises the first failed open's error.
void reopen_index_partis(Index *idx, int parti = -1);
void reopen_table_indexes(Table *tab);
void reopen_table_index(Table *tab, int32_t index_id, bool unusable);
void close_table_index(Table *tab, int32_t index_id);
