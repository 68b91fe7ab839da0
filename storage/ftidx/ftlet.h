// Full-text index pieces ("ftlets"): the page store inside one ftlet
// store, its descriptor, inserts, deletes, prefix reads and the rebuild of
// the upper levels after a bulk load.
//
// An ftlet is one node-local Store (one chunk), in slotted blocks of three
// types: 11 leaf (FtLRow rows in word order, chained by next links from
// block 1); 13 non-leaf whose children are leaves (also the root of a
// fresh tree); 12 non-leaf above. Block 0 is the root, block 1 the
// leftmost leaf. Rows are never removed.
//
// FtLRow (little-endian): u8 item count n (bits 0-5) | low 2 bits of the
// word length << 6; u8 word length >> 2; the word; n items of i64 row
// position and u16 count, ascending by decoded position. A deleted item
// keeps its place with -p - 2 (decoded: v >= 0 ? v : -v - 2). At most 32
// items; a word with more has several rows. The sentinel is 4 zero bytes
// in slot 0 of block 1.
//
// FtNLRow: i64 stored position of the child's first item, i16 child, i16
// word length, the word (12 + len bytes).
//
// Ftlet descriptor: u32 global store number, u16 word length, the word of
// block 1's first row (6 + len bytes).
//
// Word order: unsigned bytes over the shorter length, then the shorter.
// Leaf rows ascend by (word, decoded first position), non-leaf rows by
// (word, stored position).
//
// Locks, outermost first: the store lock (IX for writers, X to split), the
// store operation mutex op_mutex1[store_no % 128] (from a change's replica
// message to its redo record), block buffers top-down with each parent let
// go before its child, a split holding its blocks root first until its
// redo group is registered. Reads take no store lock.
//
// Results of the changing routines: 0 done, 47 full, 1132 not the major
// copy, 802 (delete) nothing to mark. Errors: 847 (level 7) no store, 329
// block error (level 7; level 3 for read and delete descents and unusable
// stores), 15 (level 3) an empty word or one longer than 1,023 bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/block/buff.h"
#include "storage/btree/btlet.h"

struct Store;
struct Buffer;
struct Word;
class BtSplitCtx;

enum FtBlkType : int { FT_LEAF = 11, FT_NLEAF = 12, FT_NLEAF1 = 13 };

inline constexpr int FT_MAX_ITEMS = 32;
inline constexpr int FT_MAX_WORD = 1023;
inline constexpr int FT_ITEM = 10;
inline constexpr int FT_NLROW_HEAD = 12;
inline constexpr int FT_DESC_HEAD = 6;
inline constexpr int FT_MIN_FREE_BLKS = 10;
inline constexpr int FT_MAX_DESCENT = 1000;

// Leaf rows.
inline int ft_lrow_items(const uint8_t *r) { return r[0] & 0x3F; }
inline int ft_lrow_wlen(const uint8_t *r) { return r[1] * 4 | r[0] >> 6; }
inline const uint8_t *ft_lrow_word(const uint8_t *r) { return r + 2; }
inline int ft_lrow_len(const uint8_t *r) { return 2 + ft_lrow_wlen(r) + FT_ITEM * ft_lrow_items(r); }
inline void ft_set_lrow_head(uint8_t *r, int n, int wlen) {
  r[0] = (uint8_t)(n | (wlen & 3) << 6);
  r[1] = (uint8_t)(wlen >> 2);
}
inline int64_t ft_item_pos(const uint8_t *r, int i) {
  int64_t v;
  memcpy(&v, r + 2 + ft_lrow_wlen(r) + FT_ITEM * i, 8);
  return v;
}
inline void ft_set_item_pos(uint8_t *r, int i, int64_t v) { memcpy(r + 2 + ft_lrow_wlen(r) + FT_ITEM * i, &v, 8); }
inline uint16_t ft_item_cnt(const uint8_t *r, int i) {
  uint16_t v;
  memcpy(&v, r + 10 + ft_lrow_wlen(r) + FT_ITEM * i, 2);
  return v;
}
inline int64_t ft_decode(int64_t v) { return v >= 0 ? v : -v - 2; }

// Separator rows.
inline int64_t ft_nlrow_pos(const uint8_t *r) {
  int64_t v;
  memcpy(&v, r, 8);
  return v;
}
inline int16_t ft_nlrow_child(const uint8_t *r) {
  int16_t v;
  memcpy(&v, r + 8, 2);
  return v;
}
inline int ft_nlrow_wlen(const uint8_t *r) {
  int16_t v;
  memcpy(&v, r + 10, 2);
  return v;
}
inline int ft_nlrow_len(const uint8_t *r) { return FT_NLROW_HEAD + ft_nlrow_wlen(r); }

// Word order: -1, 0 or 1.
int ft_word_cmp(const uint8_t *a, int la, const uint8_t *b, int lb);
// The sort engine's compare of two word values (u16 length at 2, bytes
// from 4; a null value sorts above); the ints are not used.
int wi_cmp(const uint8_t *left, int, const uint8_t *right, int);

// The separator for block `child` from its first row (`leaf`: a leaf row);
// written to out (room for 12 + word length); its length.
int ft_make_sep(const uint8_t *first, bool leaf, int16_t child, uint8_t *out);
// The descriptor of an ftlet whose block 1 starts with `lrow`, in the
// current memory context.
uint8_t *make_ftlet(const uint8_t *lrow, uint32_t gsto_no);

// Formats a fresh tree (sync 33 first when `send`; record 62 unless the
// store keeps no redo). REQUIRES nobody else uses the store's blocks.
void ftlet_format(Store *sto, bool send);
// The descriptor of the ftlet in local store `store_no`, formatting it
// when it never was. Errors 847 (level 7), 329 (level 3).
uint8_t *get_ftlet_info(uint16_t node, uint32_t store_no);

// The leaf where (word, pos) belongs, held exclusively, with the path on
// `stack` (cleared by the caller); the leaf pair is the last on it.
Buffer *find_insert_page(Store *sto, const Word *w, int64_t pos, VStack *stack);
// Adds (word, pos) with the word's count; may rewrite w->count (capped at
// 127 in a new row, or the count of an item pushed out of a full row).
int ftlet_insert_item(Store *sto, Word *w, int64_t pos);
// Puts item (pos, cnt) into the row at `slot` of the held leaf; the index
// it took.
int append_ft_row(Buffer *leaf, const uint8_t *row, int slot, int64_t pos, uint16_t cnt);
// Marks the item of the row's word whose stored value is the row's first
// item's position.
int ftlet_delete(Store *sto, const uint8_t *row);

// Splits (ftlet_split.cpp). REQUIRES the store lock X (or a copy's
// applier); `leaf_buf` is block `blk`, held by the caller and released
// here, also on a raise, which leaves every block as it was.
int ft_split_insert(Store *sto, VStack *stack, int16_t blk, int16_t slot, Buffer *leaf_buf, const uint8_t *row);
void ftlet_split_root_page(Store *sto, Buffer *root, const uint8_t *row, int slot, BtSplitCtx &ctx);

// Reads (ftlet_read.cpp).
void ftlet_get_rowposs(Store *sto, const uint8_t *text, int len, std::vector<int64_t> &out);
uint32_t ftlet_get_irow_num(Store *sto);
int ftlet_rebuild_nlblks(Store *sto, int size, bool log_blks);

// A new ftlet filled from leaf rows in word order (the build pipe's
// receiver): the store reset (root -1, block count 1, record sent and
// saved), leaves from block 1 each filled until its free room drops below
// a quarter of a block, every closed leaf sent to the copies and, with
// `redo`, logged whole; finish() rebuilds the upper levels. A row that is
// no ftlet row raises 570; a load the chunk cannot hold 47 (level 3).
// REQUIRES nobody else uses the store; one thread.
class FtLoader {
 public:
  FtLoader(Store *s, bool redo);
  void add(const uint8_t *row, int len);
  void finish();

 private:
  void open(int16_t blk);
  void close_cur();
  Store *s_;
  bool redo_;
  BuffHandle cur_;
  int16_t blk_ = 0;
  int total_ = 0;
};

// The split of a full ftlet: its leaf chain halved by whole blocks (the
// block in which half the rows are reached still goes to the first part)
// into two new local stores, each filled by an FtLoader with redo. Returns
// the descriptor of `second` (its first row) in the current memory context;
// `from` is not changed. 47 when the chain has a single leaf block.
// The caller holds `from`'s store lock X until the old store is given up
// (a temporary table's needs none): a store lock taken here would be the
// caller's own, and its release would let writers into `from` after its
// rows were read.
uint8_t *split_ftlet(Store *from, Store *first, Store *second);

// The new row {w, one item (pos, cnt)}: 2 + len + 10 bytes in out.
int ft_make_lrow(const uint8_t *word, int wlen, int64_t pos, uint16_t cnt, uint8_t *out);

// Replay of kinds 62-69 registered (start-up, before any roll-forward).
void init_ftlet();
