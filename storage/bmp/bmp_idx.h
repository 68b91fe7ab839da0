// The upkeep of bitmap indexes on table rows: every inserted, updated,
// deleted or imported row sets or clears the bit of its position in the
// leaf row of its key, in the piece its slot's list chooses (bmp_list.h).
//
// `BmpIdx` is what this layer reads of an index; the catalog fills one per
// bitmap index it opens (catalog/table/tab_row_ops.cpp make_bt_idx), its
// first member the table layer's B-tree view (bt_idx.h) with `ops` set to
// bmp_idx_ops, so the heap table operations reach this upkeep through the
// same entry points as a B-tree index's. The view's key columns, type ids
// (no descending flag), lists, routing and ids are read as a B-tree
// index's are.
//
// Insert: the index row (make_bmp_irow) goes at once into the piece the
// list chooses; a full piece (47) is split through the door's `split` and
// the piece chosen again, at most 100 splits per row (then 47); a piece no
// longer the major copy (1132) is chosen again with its entry re-read; any
// other answer prints "ERR_NO=%d\r\n" and is raised. Delete: kept until
// the statement ends and the transaction commits (on_cmd_idx_delay; a
// rolled-back delete keeps its bit), the slot found at once as for an
// insert and found again by its chain head when partitions were
// renumbered meanwhile; an index of a temporary table, or a change outside
// a transaction, deletes at once. The delete clears the bit in every
// candidate piece that has the key's row for the window (a key equal to a
// piece's low key may have rows on both sides of the boundary); a delete
// that finds no entry is traced ("BMPIDX", index id, row position). A bit
// is one per key and position: at commit a deferred delete whose row's
// current image carries the key again (the same key assigned, or changed
// and back) leaves the bit its own transaction's insert found set.
//
// Pieces whose major copy is on another node are reached through the
// remote door (`set_bmp_remote_if`); until it is set they raise 245. A
// candidate of a delete whose node is not up fails the delete with 1125.
//
// Errors: 15 (index row over 1024 bytes), 47, 245, 847 (level 7: no local
// store; level 3: no live major copy), 1125, 1142, 1143, other piece
// answers at level 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "storage/btree/bt_idx.h"

struct MemCtx;
struct Record;
struct Row;

struct BmpIdx {
  BtIdx base;  // first: the table layer hands &base to bmp_idx_ops
};
static_assert(offsetof(BmpIdx, base) == 0);
inline BmpIdx *bmp_idx_of(BtIdx *b) { return reinterpret_cast<BmpIdx *>(b); }

// The table layer's entry points for a bitmap index (BtIdx::ops).
extern const BtIdxOps bmp_idx_ops;

// The split of a full piece: piece `gsto` of list `slot`, seen at version
// `version`; the new piece is in the index's list when it returns, and
// nothing is done when another split came first.
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops`.
struct BmpPieceIf {
  void (*split)(BmpIdx *idx, int slot, uint32_t gsto, uint32_t version);
};
void set_bmp_piece_if(const BmpPieceIf &pif);

// Pieces whose major copy is on another node: is the node up, and the
// page operations there (the results of bmplet_insert / bmplet_delete).
// Not filled yet (the cluster's remote calls): such a piece raises 245.
struct BmpRemoteIf {
  bool (*node_up)(uint16_t node);
  int (*insert)(uint16_t node, uint32_t store_no, const uint8_t *row, const uint8_t *types, int n);
  int (*del)(uint16_t node, uint32_t store_no, const uint8_t *row, const uint8_t *types, int n);
};
void set_bmp_remote_if(const BmpRemoteIf &rif);

// The index row (BmpLRow) of a table row with the row's full position in
// bytes 0-7, in `ctx`; null when the first key column is a NULL column.
// Error 15 (level 3) above 1024 bytes.
uint8_t *make_bmp_irow(const BmpIdx *idx, Record *rec, int64_t row_pos, MemCtx *ctx);
uint8_t *make_bmp_irow(const BmpIdx *idx, Row *row, int64_t row_pos, MemCtx *ctx);

void insert_bmpidx(BmpIdx *idx, Record *rec, int64_t row_pos);
void insert_bmpidx(BmpIdx *idx, Row *row, int64_t row_pos);
void delete_bmpidx(BmpIdx *idx, Record *rec, int64_t row_pos);
void delete_bmpidx(BmpIdx *idx, Row *row, int64_t row_pos);
// The pieces of list `slot` by their major copies (node, local store),
// chosen and looked up under the list's shared lock (a split changes the
// list and the piece's entry under the exclusive one): the piece an index row
// goes into (its global store and version too, `refresh` re-reading the
// entry first), the candidates of a delete, and the pieces a key range
// [low, high] touches (bmp_list.h), in list order.
struct BmpTablet {
  uint16_t node;
  uint32_t store_no;
};
BmpTablet get_ins_bmplet(BmpIdx *idx, int slot, const uint8_t *irow, uint32_t *gsto, uint32_t *version,
                         bool refresh);
std::vector<BmpTablet> get_del_bmplets(BmpIdx *idx, int slot, const uint8_t *irow, bool refresh);
std::vector<BmpTablet> pick_bmplets(BmpIdx *idx, int slot, const Key *low, const Key *high);

// Clears the row's bit in every piece of list `slot` that can hold it: 0
// when one had the entry, else 802 (traced).
int bmpidx_del_irow(BmpIdx *idx, int slot, const uint8_t *irow);
// The commit callback of a deferred delete.
void delay_del_bmpidx(void *rec, bool ok);
