// Bitmap index pieces ("bmplets"): the page store inside one bmplet store.
// A tree of slotted blocks (ipg.h) whose leaves hold, for each key and each
// window of 64 row positions that carries it, one leaf row with a 64-bit
// array; the upper levels hold separator rows.
//
// Block types: 8 leaf (BmpLRow); 10 non-leaf whose children are leaves,
// also the root of a fresh tree; 9 non-leaf whose children are non-leaf
// blocks. Block 0 is always the root, block 1 always the leftmost leaf (a
// split keeps the left half in place); each level chains left to right by
// next links, a link of 0 or less ending the chain. During a descent the
// children of a type-10 block are locked X, those of a type-9 block S.
//
// Leaf row BmpLRow (little-endian; n key fields):
//   off     width  field
//   0       8      i64 base row position, a multiple of 64
//   8       8      bit array: bit k of byte j marks position base + 8j + k
//   16      2      i16 total length
//   18+2i   2      i16 offset of key field i from the row start; 0 or less
//                  marks a NULL field, whose magnitude is still its place
//   18+2n   ...    key bytes
// The sentinel (first row of block 1 in a fresh tree) is 20 bytes:
// position -1, zero bits, length 20, one key offset 0. A row whose first
// key offset is 0 is below every key.
//
// Separator row BmpNLRow:
//   0       8      i64 position of the child's first row
//   8       2      i16 child block
//   10      2      i16 total length
//   12+2i   2      i16 key offsets as above
//   12+2n   ...    key bytes
// From a keyed leaf row: its bytes from 16 on move to 10, offsets and
// length 6 smaller (a NULL offset keeps its sign); from the sentinel the
// 14-byte {position, child, 14, 0}; from a separator a copy with the
// child set. A fresh root holds {0, 1, 14, 0}.
//
// Piece descriptor Bmplet:
//   0       4      u32 global store number
//   4       2      i16 total length
//   6+2i    2      i16 key offsets (negative running offset for NULL)
//   6+2n    ...    key bytes
// The key-less form (the first piece of a partition) is 8 bytes: store
// number, 8, one offset 0.
//
// Order: rows ascend by key, then by position. Key fields compare by the
// sort compare of their type id (the type table, ids 0 to 47; btlet.h's
// bt_col_cmp: NULL above every value); an id above 47 is refused with 329
// (level 3).
//
// Store fields used: hot_blk_no is the block count (highest block in use),
// root_blk_no the build marker (0 usable, -1 while a bulk build fills the
// leaves), copy_flags bit 6 the full flag, lsn the change number.
//
// Locks, outermost first: the store lock (IX to change, X to split); the
// store's operation mutex op_mutex1[store & 127], held from a change's
// replica message to its redo record; block buffers top-down, each parent
// released before its child is locked (a split holds every block it
// changes until its redo group is registered). Writers first wait for the
// redo barrier.
//
// Results: 0 done, 47 full (split the piece and retry), 1132 not the major
// copy, 802 (delete) no leaf row for the key and window. Errors: 847
// (level 7) no such store; 329 (level 7) a block that cannot be locked;
// 329 (level 3) a tree deeper than 39 non-leaf levels, an empty leaf at the
// end of a descent, a damaged chain, an unusable store.
//
// See also: bmp_row.cpp (keys, separators, descriptors), bmp_page.cpp
// (formatting, counting), bmp_insert.cpp, bmp_delete.cpp, bmp_split.cpp,
// bmp_read.cpp (range reads, rebuild), bmp_redo.h (kinds 70-76),
// bmp_sync.h (sync kinds 26-32).
#pragma once

#include <cstdint>
#include <cstring>

#include "storage/bmp/ipg.h"

class BtSplitCtx;
struct Key;
class XVector1K;

enum BmpBlkType : int { BMP_LEAF = 8, BMP_NLEAF = 9, BMP_NLEAF1 = 10 };

inline constexpr int BMP_LROW_HEAD = 18;     // offsets start here in a BmpLRow
inline constexpr int BMP_NLROW_HEAD = 12;    // in a BmpNLRow
inline constexpr int BMP_DESC_HEAD = 6;      // in a Bmplet
inline constexpr int BMP_SENTINEL_LEN = 20;
inline constexpr int BMP_MIN_NLROW_LEN = 14;
inline constexpr int BMP_MIN_DESC_LEN = 8;
inline constexpr int BMP_MAX_ROW = 1024;
inline constexpr int BMP_MAX_TYPE_ID = 47;

inline int16_t bmp_rd16(const uint8_t *p, int off) {
  int16_t v;
  memcpy(&v, p + off, 2);
  return v;
}
inline void bmp_wr16(uint8_t *p, int off, int v) {
  int16_t x = (int16_t)v;
  memcpy(p + off, &x, 2);
}
inline int64_t bmp_row_pos(const uint8_t *r) {
  int64_t v;
  memcpy(&v, r, 8);
  return v;
}
inline void bmp_set_row_pos(uint8_t *r, int64_t v) { memcpy(r, &v, 8); }
inline int bmp_abs(int v) { return v < 0 ? -v : v; }
inline int bmp_lrow_len(const uint8_t *r) { return bmp_abs(bmp_rd16(r, 16)); }
inline int bmp_nlrow_len(const uint8_t *r) { return bmp_abs(bmp_rd16(r, 10)); }
inline int16_t bmp_nlrow_child(const uint8_t *r) { return bmp_rd16(r, 8); }
inline int bmp_desc_len(const uint8_t *d) { return bmp_abs(bmp_rd16(d, 4)); }
inline uint32_t bmp_desc_gsto(const uint8_t *d) {
  uint32_t v;
  memcpy(&v, d, 4);
  return v;
}
// Bit b (0-63) of a leaf row.
inline bool bmp_lrow_bit(const uint8_t *r, int b) { return (r[8 + (b >> 3)] >> (b & 7)) & 1; }

// A keyed row of any of the three forms, seen through its offsets.
struct BmpKey {
  const uint8_t *row;
  int head;   // BMP_LROW_HEAD, BMP_NLROW_HEAD or BMP_DESC_HEAD
  int len;    // total length
};
inline BmpKey bmp_leaf_key(const uint8_t *r) { return {r, BMP_LROW_HEAD, bmp_lrow_len(r)}; }
inline BmpKey bmp_sep_key(const uint8_t *r) { return {r, BMP_NLROW_HEAD, bmp_nlrow_len(r)}; }
inline BmpKey bmp_desc_key(const uint8_t *d) { return {d, BMP_DESC_HEAD, bmp_desc_len(d)}; }
inline bool bmp_is_min(const BmpKey &k) { return bmp_rd16(k.row, k.head) == 0; }

// Field i of n: its bytes (null for NULL) and length.
const uint8_t *bmp_key_field(const BmpKey &r, int i, int n, int *len);
// Key order of a against b over n fields; a row with first offset 0 is
// below every keyed row.
int bmp_key_cmp(const BmpKey &a, const BmpKey &b, const uint8_t *types, int n);
// Refuses (329, level 3) a type id above 47.
void bmp_check_types(const Store *sto, const uint8_t *types, int n);

// The separator for child `blk` from its first row (`leaf`: a BmpLRow,
// else a BmpNLRow), made in `out`; returns its length.
int bmp_make_sep(const uint8_t *first, bool leaf, int16_t blk, int n, uint8_t *out);
// make_bmplet: the descriptor of a piece whose first leaf row is `row`, in
// the current memory context.
uint8_t *make_bmplet(const uint8_t *row, uint32_t gsto_no, int n);

// Formatting and describing (bmp_page.cpp).
// Formats blocks 0 and 1 as a fresh tree with change number `lsn`.
// REQUIRES the caller is alone on the store (op_mutex1, recovery, a copy's
// applier); `redo_pos` goes to both buffers.
void bmp_format_fresh(Store *sto, uint64_t lsn, uint64_t redo_pos);
// The descriptor of the piece in local store `store_no`, formatting a never
// formatted store first. Errors 847 (level 7), 329 (level 3).
uint8_t *get_bmplet_info(uint16_t node, uint32_t store_no, int n);
// Leaf rows of the store (0 when never formatted). Error 329 (level 3).
uint32_t bmplet_get_irow_num(Store *sto);

// Descent of an insert: the leaf where `row` belongs, locked X, with the
// path on `stack` (cleared by the caller); its last pair is (leaf, h), h
// the last row not above `row` (or 0).
Buffer *bmp_find_insert_page(Store *sto, const uint8_t *row, const uint8_t *types, int n, VStack *stack);

// Sets the bit of the row position carried in `row`'s first 8 bytes (its
// bits zero); rewrites row to the base position with that bit. 0, 47 or
// 1132; row length at most 1024 (error 15).
int bmplet_insert(Store *sto, uint8_t *row, const uint8_t *types, int n);
// Clears that bit (logged whatever it was): 0, 802 or 1132. Rewrites the
// first 8 bytes of row to the base position.
int bmplet_delete(Store *sto, uint8_t *row, const uint8_t *types, int n);

// Splits block `blk` (held X in `buf`, given over) and inserts `row` at
// `slot`, carrying separators up `stack` (the insert's path without the
// leaf's pair). REQUIRES the store lock X, or a copy's applier. One redo
// group; every buffer released, an error leaving the blocks as they were.
// 47 (level 3) before any change when the chunk lacks the blocks the split
// may take. Returns 0.
int bmp_split_insert(Store *sto, VStack *stack, int16_t blk, int16_t slot, Buffer *buf, const uint8_t *row,
                     int n);
// Splits the full root (held in `grp`) with `row` bound for `slot`.
void bmplet_split_root_page(Store *sto, Buffer *root, const uint8_t *row, int slot, BtSplitCtx &grp);

// Range reads and rebuild (bmp_read.cpp).
// Appends the positions of every set bit of the leaf rows between `low`
// and `high` (bound flags: 0 a value, 1 above every value, -1 below every
// value), in key order. Shared block locks only. Error 329 (level 3).
void bmplet_get_rowposs(Store *sto, const Key *low, const Key *high, int n, XVector1K *out);
// Builds the non-leaf levels above a leaf chain from block 1 that a bulk
// build wrote (build marker -1); `size` is what the leaf level's
// separators need (length + 4 each); `log` asks for a whole-block redo
// record of every block written. Leaves a tenth of each block free; the
// build marker ends at 0. 47 (level 3) when the chunk runs out.
void bmplet_rebuild_nlblks(Store *sto, int n, int size, bool log);
