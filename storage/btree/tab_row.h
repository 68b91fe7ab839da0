// Row operations of one heap table on this node: insert with the upkeep of
// the table's indexes, update and delete, row reads by ROWID and row
// counts with or without the transaction's own changes.
//
// `TabRows` is what these operations read of a table; the catalog fills it
// from its open table. Constraints, triggers, value checks and the change
// capture are the catalog's, run around these calls; here the row is
// stored and its index entries kept in step.
//
// Answers of the heap (heap.h) become errors: a full store 47, any other
// number at level 3. A copy that is not the major one (1132: a node death
// or a repair moved the role) is retried by `wait_new_major`: an update
// or a delete raises 1132 on the 100th answer; an insert raises it at
// once, its caller retrying. `try_insert_heap_table` answers 47 and 1132
// instead, for its caller to move on or to look the major up again. A
// delete of a row already gone (answer 802) changes nothing.
//
// Rows whose store has its major copy on another node go through the
// remote forms of the heap routines (`TabRowRemoteIf`), which give the same
// answers; with the door unset every copy is taken as local.
//
// Concurrency: the heap's and the pieces' locks; no lock of this layer.
#pragma once

#include <cstdint>

#include "storage/btree/bt_idx.h"
#include "storage/heap/heap.h"

struct Row;
struct ZMVar;

// Table kinds.
inline constexpr int ROWS_HEAP = 0;
inline constexpr int ROWS_IOT = 1;
inline constexpr int ROWS_FILE = 2;

struct TabRows {
  const char *name;
  int kind;           // ROWS_HEAP, ...
  Store *heap;        // the store new rows go to, when it is on this node
  int pctfree;
  BtIdx **idxs;       // the table's B-tree indexes
  int idx_num;
  // Rows stored and deleted through these calls are counted in
  // `mem_row_num` (the caller's copy of the table's row count).
  bool count_rows;
  int64_t mem_row_num;
  // With no `heap`: the node and local store number of the major copy of
  // the store new rows go to.
  uint16_t heap_node;
  uint32_t heap_sto_no;
};

// Stores the row and adds its index entries; its ROWID. A kind that
// stores nothing here raises 410.
ROWID insert_heap_table(TabRows *tab, Record *rec, int flags);
// The same, but a full store (47) or a copy no longer the major (1132)
// is answered, nothing stored and no index entry made, so that the caller
// can move to another store or find the new major; 0 when stored.
int try_insert_heap_table(TabRows *tab, Record *rec, int flags, ROWID &rowid);
// Insert flags: rows clashing on a unique key are replaced; a row that
// breaks a constraint is skipped (the skipped-row ROWID is returned).
inline constexpr int ROWS_REPLACE_DUP = 0x100;
inline constexpr int ROWS_SKIP_BAD = 0x200;
inline constexpr ROWID ROWS_SKIPPED{-1, 0};

// The constraint walk of an insert under those flags; `walk(arg)` checks
// the table's immediate constraints and raises on a violation.
//   - 12 with ROWS_REPLACE_DUP: the clashing rows are replaced (deleted,
//     each leaving every index by its own stored keys) and the walk runs
//     again, so the constraints after the unique one are still checked;
//     with the flag the unique indexes that no constraint names are
//     cleared of clashing rows as well before the row is stored;
//   - any other violation (level 3 or below) with ROWS_SKIP_BAD: false,
//     the row is to be skipped. Once rows were replaced a violation is
//     raised instead, so that the statement's rollback brings them back
//     rather than a skipped row taking them away.
// True when the row is to be stored.
bool insert_cons_walk(TabRows *tab, Record *rec, int flags, void (*walk)(void *arg), void *arg);
// Deletes the visible rows that clash with `rec` on a unique index; each
// leaves every index by its own stored key values. The number deleted.
int replace_uk_conflicts(TabRows *tab, Record *rec, int flags);

// Changes the row in place; the entries of indexes whose key changed are
// replaced (old removed at commit, new at once, unique ones checked).
void update_heap_table_row(TabRows *tab, const ROWID &rowid, Record *old_rec, Record *rec, int flags);
// Deletes the row; its index entries go at commit.
void delete_heap_table_row(TabRows *tab, const ROWID &rowid, Record *old_rec, int flags);

// The row's version visible to the current transaction / its current
// image into `out` (NULL when none). 540 for a position of -1; 541 for a
// kind other than heap.
void load_table_vi_row(TabRows *tab, const ROWID &rowid, ZMVar *out);
void load_table_ai_row(TabRows *tab, const ROWID &rowid, ZMVar *out);

// A store's committed row count, with `own` plus the current
// transaction's inserts less its deletes at every savepoint level.
int get_store_rownum(Store *sto, bool own);

// The heap routines run on the node that holds a store's major copy.
struct TabRowRemoteIf {
  // True, with the node and its local store number, when the major copy of
  // gstore `gsto_no` is on another node; false, with the local store
  // number, when it is here (847 at level 3 when none is live).
  bool (*elsewhere)(uint32_t gsto_no, uint16_t *node, uint32_t *sto_no);
  int (*insert)(uint16_t node, uint32_t sto_no, Row *row, int pctfree, ROWID &rowid, int flags);
  int (*update)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, Record *rec, int flags);
  int (*del)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, int flags);
  void (*copy_vi)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
  void (*copy_ai)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, ZMVar *cell);
  // The key checks of a run of candidate positions [from, to) of one heap
  // store there (heap_key_check.h: heap_check_ukey, heap_check_fkey),
  // key field i compared with row column cols[i].
  int (*chk_uk)(uint16_t node, uint32_t sto_no, const XVector1K &poss, int from, int to, const Key *key,
                const int32_t *cols);
  int (*chk_fk)(uint16_t node, uint32_t sto_no, const XVector1K &poss, int from, int to, const Key *key,
                const int32_t *cols);
  // Re-reads the entry of gstore `gsto_no` from its group's master: the
  // cached one may still name a major that has lost its role.
  void (*refresh)(uint32_t gsto_no);
};
// Filled by: cluster/remote/rfc_tab_row.cpp `init_rfc_tab_row`.
void set_tab_row_remote_if(const TabRowRemoteIf &rif);
const TabRowRemoteIf &tab_row_remote_if();

// The retry after the `tries`-th answer 1132 for a row of gstore
// `gsto_no`: on the `limit`-th it raises 1132 (level 3); otherwise it
// waits 10 ms and re-reads the entry, so that the caller's next look
// finds the new major.
inline constexpr int MAJOR_RETRY_LIMIT = 100;
void wait_new_major(uint32_t gsto_no, int &tries, int limit = MAJOR_RETRY_LIMIT);
