// The index layer over B-tree pieces: the upkeep of a table's indexes when
// its rows are inserted, updated and deleted, and the unique and
// foreign-key checks through an index.
//
// `BtIdx` is what this layer reads of an index; the catalog fills one per
// index it opens and keeps it alive as long as any transaction may still
// run a deferred delete of it. Its pieces are found through its piece
// lists (bt_list.h, one per partition slot, in the index's memory); an
// index without lists is one local piece (`sto`), as tools and tests
// build it.
//
// Insert (`insert_btidx`): the index row goes at once into the piece the
// row's list chooses (`rec_list` / `row_list`); a full piece (47) is split through the door's `split` and
// the piece chosen again, at most 100 splits per row (then 47); a piece
// that is no longer the major copy (1132) is chosen again with its entry
// refreshed. A unique index then looks for other visible rows with the
// key and, on a clash, removes its own index row and raises 12. Delete
// (`delete_btidx`): the index row stays until the statement succeeds and
// the transaction commits (a rolled-back delete keeps its entry), and is
// deleted in the commit before its record with an undo item (bt_undo.h),
// so a commit that fails or is cut by a crash puts it back; an index of a
// temporary table deletes at once. A root transaction's entry that may lie
// in a piece on another node goes once its commit record is logged,
// without undo (on_trans_committed): before the prepare it would vanish
// for that node's readers while the participant waits in doubt; a crash
// after the record leaves it behind for the readers' row checks. A delete
// tries every piece that can hold the row.
//
// Global stores are reached through doors the cluster-side layers fill:
// `set_major_store_fn` (the local store of a heap row's major copy) and
// `set_bt_piece_if` (a piece's major copy and the split of a full piece).
// Until the first is set every row check raises 245; without the second
// an index with lists raises 245 and a full piece 47.
//
// Errors: 12, 15 (index row over 1024 bytes), 47 (the piece is full, or
// split 100 times for one row), 56 (unique check on an unusable index),
// 245 (a key search in a piece whose major copy is on another node, or
// an entry change there before the remote door is set), 847 (level 7, no local store), 1132 (the major
// copy kept moving: 1000 choices in a row), other piece answers at level 3.
//
// Concurrency: the piece lists are read under their shared lock, which is
// never held while a piece is changed or split; the pieces lock their
// blocks, the heap check waits for the writers of candidate rows through
// their transaction locks. The deferred record is built under the
// transaction's operation mutex.
#pragma once

#include <cstdint>

#include "storage/btree/bt_list.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/idx_row.h"

struct Store;
struct Record;
struct Row;
struct MemCtx;
struct TransCtl;
struct BtIdx;

struct BtKeyRefs {
  uint8_t num;
  int16_t cols[8];
};

// The upkeep of an index kind whose entries are not B-tree rows (a bitmap
// index): when an index's `ops` is set, the upkeep entry points below hand
// the row to it instead. Filled by: catalog/table/tab_row_ops.cpp
// `make_bt_idx` (bitmap indexes, storage/bmp/bmp_idx.h).
struct BtIdxOps {
  void (*insert_rec)(BtIdx *idx, Record *rec, int64_t row_pos);
  void (*insert_row)(BtIdx *idx, Row *row, int64_t row_pos);
  void (*delete_rec)(BtIdx *idx, Record *rec, int64_t row_pos);
  void (*delete_row)(BtIdx *idx, Row *row, int64_t row_pos);
  void (*delete_now)(BtIdx *idx, Record *rec, int64_t row_pos);
};

struct BtIdx {
  const char *name;
  IdxRowDef def;          // key columns, in key order
  const uint8_t *types;   // key type bytes (bit 7: descending), def.field_num of them
  Store *sto;             // the one local piece of an index without lists
  bool unique;            // primary key or unique
  bool usable;
  bool temp;              // an index of a temporary table
  BtParti *lists = nullptr;   // list_num piece lists, or null
  int32_t list_num = 0;
  MemCtx *mem = nullptr;      // the lists' descriptors and arrays
  int32_t db_id = 0, table_id = 0, index_id = 0;
  int32_t copy_num = 0;       // copies of a new piece
  // A partitioned index: the list that takes a row's index row, by the
  // index's scheme (its table's for a local index); raises 1142 / 1143
  // when no partition takes it. Null: every row goes to list 0.
  int32_t (*rec_list)(const BtIdx *idx, const Record *rec) = nullptr;
  int32_t (*row_list)(const BtIdx *idx, const Row *row) = nullptr;
  const void *owner = nullptr;  // what the two read the scheme from
  // An index whose lists grow while it is open (a table adding partitions
  // by itself): `hold_lists` keeps them as they are while a list is chosen
  // and read, true when it took the hold, which `unhold_lists` gives back.
  bool (*hold_lists)(const BtIdx *idx) = nullptr;
  void (*unhold_lists)(const BtIdx *idx) = nullptr;
  // Per key column, the table columns an expression column reads (unused
  // for a plain one); null: an update counts as changing every
  // expression column.
  const BtKeyRefs *refs = nullptr;
  // Another kind's upkeep (above); null for a B-tree index.
  const BtIdxOps *ops = nullptr;
};

// A piece's global store: its major copy and the split of a full piece.
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops` (every
//  slot).
struct BtPieceIf {
  // Node and local store of gstore n's major copy and the split generation
  // of its entry; `refresh` re-reads the entry from its master first.
  // Raises 847 (level 3) when it has no live major copy.
  void (*major)(uint32_t n, bool refresh, uint16_t *node, uint32_t *store_no, uint32_t *split);
  // Splits piece n of list `list_no`, seen with generation `split`; the
  // new piece is in the index's list when it returns. Does nothing when
  // the piece was split meanwhile (the generation moved on).
  void (*split)(BtIdx *idx, int list_no, uint32_t n, uint32_t split);
};
void set_bt_piece_if(const BtPieceIf &pif);
const BtPieceIf &bt_piece_if();

// Pieces whose major copy is on another node: the entry changes there, by
// the piece's node and local store; the same results as btlet_insert and
// btlet_delete. A delete `in_trans` (a deferred one, run by the commit) is
// made inside the caller's transaction there, registered for undo, so a
// commit that fails or is cut by a crash after it brings the entry back.
// Until set, such a piece raises 245.
// Filled by: cluster/remote/rfc_btlet.cpp `init_rfc_btlet` (every slot).
struct BtRemoteIf {
  int (*insert)(uint16_t node, uint32_t store_no, const uint8_t *lrow, const uint8_t *types, int k);
  int (*del)(uint16_t node, uint32_t store_no, const uint8_t *lrow, const uint8_t *types, int k, bool in_trans);
};
void set_bt_remote_if(const BtRemoteIf &rif);
BtRemoteIf bt_remote_if();

// The key search of a piece on another node for the unique and
// foreign-key checks: the positions of rows carrying the key's leading
// columns appended to `out`, stopping at `own_pos` (1 when met). Until
// set, such a piece raises 245.
// Filled by: exec/scan/bt_rpc.cpp `init_scan_rpc_calls`.
using BtRowpossFn = int (*)(uint16_t node, uint32_t store_no, const Key *key, int k, int64_t own_pos,
                            XVector1K &out);
void set_bt_rowposs_fn(BtRowpossFn fn);
BtRowpossFn bt_rowposs_fn_now();

// The local store of the major copy of a global store, or null when that
// copy is not on this node.
using MajorStoreFn = Store *(*)(uint32_t gsto_no);
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops`.
void set_major_store_fn(MajorStoreFn fn);
// The installed function (the start-up check of the doors).
MajorStoreFn major_store_fn_now();
// Raises 245 while unset and 847 (level 7) when the copy is not here.
Store *major_store(uint32_t gsto_no);

void insert_btidx(BtIdx *idx, Record *rec, int64_t row_pos);
// Bulk import of a stored row: no uniqueness test.
void insert_btidx(BtIdx *idx, Row *row, int64_t row_pos);
void delete_btidx(BtIdx *idx, Record *rec, int64_t row_pos);
// The same for a stored row (a row removed without its record at hand).
void delete_btidx(BtIdx *idx, Row *row, int64_t row_pos);
void delete_btidx_immediate(BtIdx *idx, Record *rec, int64_t row_pos);
// Deletes one index row from whichever piece of list `list_no` holds it:
// 0, or 802 when none does (no error). With `undo` the delete is
// registered for undo in that transaction (btlet_delete).
int btidx_del_irow(BtIdx *idx, int list_no, const uint8_t *irow, TransCtl *undo = nullptr);
// The commit callback of a deferred delete.
void delay_del_btidx(void *rec, bool ok);

// The key checks. Candidate rows whose major copy is on another node are
// checked there (tab_row.h, `chk_uk` / `chk_fk`); a store no longer in use
// there (847 at level 7: a copy switch) has its entry re-read and the run
// checked again every 10 ms, at most MAJOR_RETRY_LIMIT times, after which
// the 847 stands.
// Visible rows other than `own_pos` carrying the key's leading columns.
uint32_t btidx_check_unique(BtIdx *idx, const Key *key, int64_t own_pos);
// The same for the key of `rec` under the index (expression columns
// computed), own row `own_pos` (-1 none).
uint32_t btidx_check_unique(BtIdx *idx, Record *rec, int64_t own_pos);
// Whether a stored row's key is another visible row's too. A row read on
// another node comes without its position (`own_pos` -1): it counts itself.
bool btidx_stored_key_taken(BtIdx *idx, Record *rec, int64_t own_pos);
// 1 when a visible row carries the key, else 0.
uint32_t btidx_check_fkey(BtIdx *idx, const Key *key);
// Visible rows carrying the record's key; `out` gets every candidate
// position, sorted and distinct, visible or not.
uint32_t get_uk_conflict_rowid(BtIdx *idx, Record *rec, XVector1K &out);
