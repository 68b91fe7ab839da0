// B-tree index pieces ("btlets"): the layout of one piece inside its store,
// the key order of its rows, the descent path, the piece descriptor, the
// formatting of a new piece, page splits and the rebuild of the upper
// levels, and the insert that drives them.
//
// A btlet is one node-local Store (one chunk); block b of the store is
// block chunk_no * blks_per_chunk() + b of its tablespace. Blocks are
// slotted blocks (block/block.h) of three types:
//   2 leaf: leaf rows (BtLRow) in key order, chained left to right through
//     next_blk (-1 ends the chain); block 1 is the leftmost leaf.
//   4 non-leaf whose children are leaves: separator rows (BtNLRow).
//   3 non-leaf whose children are non-leaf blocks: separator rows.
// Block 0 is the root: a new btlet has a type-4 root holding the minimum
// separator (child 1) and a leaf 1 holding the minimum row. Rows go in only
// through blk_insert_nth_tup_i / blk_insert_tup and out through
// blk_delete_nth_tup_i, so a btlet block never holds a flagged slot entry.
//
// Leaf row BtLRow (all integers little-endian; k key columns):
//   off     width  field
//   0       8      i64 row position; -1 in the minimum row and dead rows
//   8       2      i16 total length L (read as its absolute value)
//   10+2i   2      i16 offset of key column i from the row's start;
//                  negated (the running offset) for a NULL column
//   10+2k   ...    key bytes, back to back
// The minimum row is 12 bytes: position -1, length 12, offset 0, whatever
// k is. A dead row keeps its key with position -1.
//
// Separator row BtNLRow:
//   0       2      i16 child block
//   2       2      i16 total length (absolute value)
//   4+2i    2      i16 offset of key column i (negated for NULL)
//   4+2k    ...    key bytes
// The minimum separator is 6 bytes: child, 6, 0.
//
// Piece descriptor Btlet (made in the current memory context):
//   0       4      u32 global store number
//   4       2      i16 total length
//   6+2i    2      i16 offset of key column i (negated for NULL)
//   6+2k    ...    key bytes of the piece's low bound
// The descriptor of a piece that starts at the lowest key is 8 bytes:
// store number, 8, 0.
//
// Key column i of a row runs from |off[i]| to |off[i+1]| (the total length
// for the last column); offset 0 or below hands the column on as NULL.
//
// ORDER RULE (the one order of every piece; the descent, the splits, the
// searches, the order check and the piece lists all order through
// bt_col_cmp / bt_key_cmp, never by hand):
//   1. Columns compare one after another; the first non-zero result decides;
//      k = 0 makes every keyed row equal.
//   2. A column compares by the sort-compare routine of its type id (bits
//      0-6 of its type byte, the type table's cmp_func); type id 0, or a
//      type without a routine, compares raw bytes (memcmp over the shorter
//      length, then the shorter first).
//   3. NULL is above every value and equal to NULL; both NULL rules are
//      applied here, before the type routine is called.
//   4. Bit 7 of the type byte (a descending column) negates that column's
//      result, NULL placement included. So rows of a descending column are
//      stored from the highest value down, and a search must walk them
//      with the same negated compare: a bound given as "low" is the one
//      that comes first in this order.
//   5. The minimum row and the minimum separator (offset 0 equal to 0) are
//      below every keyed row without a call.
//
// VStack: the path of a descent, up to 40 (block, slot) pairs; a descent
// pushes (-1, -1) first, then one pair per block passed.
//
// Locks (the caller's side is in each routine's comment):
//   - store change lock: LOCK_KIND_STORE_INS | store_no, IX kept by a
//     writer's transaction (bt_keep_writer_lock), taken first;
//   - store lock: local lock id LOCK_KIND_STORE | store_no, IX to insert,
//     X to split (a split never runs beside another writer of the store);
//   - op_mutex1[store_no % 128] (runtime/sys_state.h) orders the change
//     counter, replica message and redo registration of in-place changes;
//   - block buffers: shared to read, exclusive to change; a descent holds
//     one block at a time.
// Before changing a btlet, writers wait while the redo barrier
// (xlog_barriar) is up, 10 ms at a time, unless the thread was cancelled.
//
// Results of the changing routines: 0 done, 47 full (no room to split),
// 1132 not the major copy. Errors: 329 (level 7) block not readable, 847
// (level 7) no such local store.
//
// See also: btlet_row.cpp (compare, rows, descriptors), btlet_page.cpp
// (formatting, block hand-out, descriptor requests), btlet_split.cpp,
// btlet_rebuild.cpp, btlet_redo.h (redo kinds 40-45), btlet_insert.cpp,
// btlet_minmax.cpp, bt_sync_if.h (replica door).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "storage/block/buff.h"

struct Store;
struct Buffer;
struct ZMVar;

enum BtBlkType : int { BT_LEAF = 2, BT_NLEAF = 3, BT_NLEAF1 = 4 };

inline constexpr int BT_LROW_HEAD = 10;       // fixed part of a BtLRow
inline constexpr int BT_NLROW_HEAD = 4;       // of a BtNLRow
inline constexpr int BT_DESC_HEAD = 6;        // of a Btlet
inline constexpr int BT_MIN_LROW_LEN = 12;
inline constexpr int BT_MIN_NLROW_LEN = 6;
inline constexpr int BT_MIN_DESC_LEN = 8;
inline constexpr int BT_DESC_FLAG = 0x80;     // type byte: descending column
inline constexpr int BT_MIN_FREE_BLKS = 10;   // inserts split only above this
inline constexpr int BT_MAX_DESCENT = 1000;   // blocks a descent may pass

inline int16_t bt_rd16(const uint8_t *p, int off) {
  int16_t v;
  memcpy(&v, p + off, 2);
  return v;
}
inline void bt_wr16(uint8_t *p, int off, int16_t v) { memcpy(p + off, &v, 2); }
inline int bt_abs(int v) { return v < 0 ? -v : v; }

// Leaf rows.
inline int64_t bt_lrow_pos(const uint8_t *r) {
  int64_t v;
  memcpy(&v, r, 8);
  return v;
}
inline void bt_set_lrow_pos(uint8_t *r, int64_t v) { memcpy(r, &v, 8); }
inline int bt_lrow_len(const uint8_t *r) { return bt_abs(bt_rd16(r, 8)); }
inline bool bt_lrow_is_min(const uint8_t *r) { return bt_rd16(r, BT_LROW_HEAD) == 0; }
// Separator rows.
inline int16_t bt_nlrow_child(const uint8_t *r) { return bt_rd16(r, 0); }
inline void bt_set_nlrow_child(uint8_t *r, int16_t c) { bt_wr16(r, 0, c); }
inline int bt_nlrow_len(const uint8_t *r) { return bt_abs(bt_rd16(r, 2)); }
inline bool bt_nlrow_is_min(const uint8_t *r) { return bt_rd16(r, BT_NLROW_HEAD) == 0; }
// Descriptors.
inline uint32_t bt_desc_gsto(const uint8_t *d) {
  uint32_t v;
  memcpy(&v, d, 4);
  return v;
}
inline int bt_desc_len(const uint8_t *d) { return bt_abs(bt_rd16(d, 4)); }

// A keyed row of any of the three forms, seen through its fixed part:
// `head` is BT_LROW_HEAD, BT_NLROW_HEAD or BT_DESC_HEAD.
struct BtKeyRow {
  const uint8_t *row;
  int head;
  int len;                 // total length (absolute)
};
inline BtKeyRow bt_leaf_key(const uint8_t *r) { return {r, BT_LROW_HEAD, bt_lrow_len(r)}; }
inline BtKeyRow bt_sep_key(const uint8_t *r) { return {r, BT_NLROW_HEAD, bt_nlrow_len(r)}; }
inline BtKeyRow bt_desc_key(const uint8_t *d) { return {d, BT_DESC_HEAD, bt_desc_len(d)}; }
inline bool bt_is_min(const BtKeyRow &r) { return bt_rd16(r.row, r.head) == 0; }

// Column i of k: its bytes (null for NULL) and length.
const uint8_t *bt_key_col(const BtKeyRow &r, int i, int k, int *len);
// The order rule above for one column: negative, 0 or positive.
int bt_col_cmp(uint8_t type_byte, const void *a, int la, const void *b, int lb);
// The order rule over k columns; a minimum row is below any keyed row.
int bt_key_cmp(const BtKeyRow &a, const BtKeyRow &b, const uint8_t *types, int k);
// Bytes of a row's key part (total length minus the fixed part and offsets).
inline int bt_key_bytes(const BtKeyRow &r, int k) { return r.len - r.head - 2 * k; }

// The separator of a block from its first row: from a leaf row (`leaf`)
// child = blk with the key recounted from 4 + 2k (the minimum separator
// from the minimum row), from a separator a copy with the child set. Made
// in `out` (room for the row's length); returns its length.
int bt_make_sep(const uint8_t *first, bool leaf, int16_t blk, int k, uint8_t *out);
// make_btlet: the descriptor of a piece whose leaf 1 starts with `lrow`.
uint8_t *make_btlet(const uint8_t *lrow, uint32_t gsto_no, int k);

// The store lock (LOCK_KIND_STORE | store_no) held in one mode for the
// scope or until release(). With the lock manager it is the current
// transaction's lock; without it a process-wide striped read-write lock
// stands in (IS and IX shared, the other modes exclusive).
class BtStoreLock {
 public:
  BtStoreLock(uint32_t store_no, int mode);
  ~BtStoreLock();
  void release();
  BtStoreLock(const BtStoreLock &) = delete;
  BtStoreLock &operator=(const BtStoreLock &) = delete;

 private:
  uint32_t store_no_;
  int mode_;
  bool held_ = false;
  bool local_ = false;
  int back_ = 0;   // what release gives back of a transaction lock (sto_scoped_lock)
};

// A writer of a kept store's entries holds its store change lock
// (LOCK_KIND_STORE_INS | store_no) in IX until its transaction ends, taken
// before the store lock: a copy image or a major hand-over (X on it) then
// never carries, or moves away from, entries whose transaction may still
// be rolled back or is in doubt. Nothing without the lock manager.
void bt_keep_writer_lock(const Store *sto);

// The path of a descent.
struct VStack {
  int32_t v[80];
  int32_t depth;           // ints in use, two per pair
};
inline void vstack_clear(VStack *s) { memset(s, 0, sizeof *s); }
// Raises 329 for block `blk` of the store when the path is full.
void vstack_push(VStack *s, const Store *sto, int blk, int slot);
inline bool vstack_pop(VStack *s, int *blk, int *slot) {
  if (s->depth < 2) return false;
  s->depth -= 2;
  *blk = s->v[s->depth];
  *slot = s->v[s->depth + 1];
  return true;
}

// Formatting and descriptors (btlet_page.cpp).
// Formats blocks 0 and 1 as a new btlet; with `redo` (and a store that
// keeps redo) registers kind 40; with `send` sends sync kind 19 first.
// REQUIRES: no other thread uses the store's blocks (store lock X, the
// store operation mutex, or recovery).
void btlet_init_root_page(Store *sto, bool redo, bool send);
// The descriptor of the btlet kept in local store `store_no`, formatting
// a new one first. Errors 847 and 329 (level 7).
uint8_t *get_btlet_info(uint16_t node, uint32_t store_no, int k);
// Blocks of the chunk not yet handed out.
int btlet_free_blks(const Store *sto);

// Upper descent (equal keys lead right): the leaf where `lrow` belongs,
// held exclusively, with the path on `path` (zeroed by the caller); the
// row goes to slot (last pair's slot) + 1; that slot is -1 when the row is
// below the keyed first row of the leftmost leaf. A btlet still in the layout
// without non-leaf blocks (its leaf is block 0) has block 0 taken
// exclusively. Errors 329 (level 7).
Buffer *find_insert_page(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, VStack *path);

// Insert of one leaf row into the major copy: 0, 47 or 1132. Takes the
// store lock IX (X to split) itself; the row's length must be at most
// 1024 (error 15, level 3). With `reserve` (an entry put back by undo,
// bt_undo.h) the full flag is passed over, a split may take the blocks
// kept back from other inserts, and the redo barrier is not waited for,
// as no undo applier does: a rollback in recovery runs before any
// checkpoint could lower it.
int btlet_insert(Store *sto, const uint8_t *lrow, const uint8_t *types, int k, bool reserve = false);

// Splits (btlet_split.cpp). REQUIRES the store lock X. `path` is the
// descent's with the leaf's pair taken off; `buf` is block `blk`, held
// exclusively by the caller. Releases every buffer it held, the caller's
// included, also when it raises; a raise leaves every block as it was.
// Raises 47 (level 3) before changing anything when the chunk has too few
// free blocks for the levels the split may climb.
void btlet_split_insert(Store *sto, VStack *path, int16_t blk, int16_t slot, Buffer *buf,
                        const uint8_t *lrow, int k);

// Rebuild of the non-leaf levels from the leaf chain at block 1, and the
// conversion of a btlet whose leaf chain starts at block 0
// (btlet_rebuild.cpp). REQUIRES the btlet is not in use and the caller
// holds no block: the rebuild waits at the redo barrier, and the
// checkpoint that lowers it may have to write any block held. Error 47
// (level 3) when the chunk runs out of blocks.
void btlet_rebuild_nlblks(Store *sto, int k, int est_size, bool redo);
void convert_btlet_format(Store *sto, int k, bool send);

// Split of a whole piece into two new ones (btlet_psplit.cpp): the live
// leaf rows of `from` in leaf order, its first row kept whatever it is
// (the minimum row of a first piece, or the row its low key came from),
// the first half streamed into `lo` and the rest into `hi`, two new empty
// local stores that then hold a rooted btlet each: leaves filled to 90%,
// every block logged whole (redo kind 18) and sent to the copies, then the
// upper levels rebuilt. `from` is left as it was. Returns `hi`'s
// descriptor (low key = its first row) in the current memory context.
// REQUIRES: the caller holds `from`'s store lock X (no insert or delete
// runs on it) and nobody uses `lo` or `hi` yet. Errors: 47 (level 3) when
// `from` holds fewer than two rows or a half does not fit, 329 (level 7).
uint8_t *split_btlet(Store *from, Store *lo, Store *hi, int k);

// A new btlet filled from its leaf rows in order (a split's half, a
// build): leaves from block 1 on, each closed block sent to the copies
// and, with `redo`, logged whole; `finish` closes the last leaf and
// builds the upper levels. A leaf is closed before a row when its free
// size is below `min_free` (or the row does not fit); 0: leaves filled to
// 90%. A full chunk raises 47 (level 3): nothing is written beyond it.
// REQUIRES: nobody else uses the store; one thread.
class BtLoader {
 public:
  BtLoader(Store *s, int k, bool redo = true, int min_free = 0);
  void add(const uint8_t *row, int len);
  // Closes and lets go of the current leaf (the first, empty, when no row
  // came): before another loader's finish, which waits at the redo barrier.
  void end_leaves();
  // end_leaves, then the upper levels (btlet_rebuild_nlblks).
  void finish();

 private:
  void next_leaf();
  void close_cur();
  Store *s_;
  int k_;
  bool redo_;
  int min_free_;
  BuffHandle cur_;
  int16_t blk_ = 0;
  int est_ = 0;
  bool ended_ = false;
};

// Waits while the redo barrier is up (10 ms naps), unless the thread was
// cancelled; before a load takes its first latch.
void bt_wait_barrier();
// Raises 329 (level 7) for block `blk` of the store, after reporting it.
[[noreturn]] void bt_blk_error(const Store *sto, int blk);

// Every leaf block of s in chain order, each latched shared while fn
// reads it. Errors 329 (level 7) on a damaged chain.
void btlet_walk_blocks(Store *s, const std::function<void(int blk, const Block *b)> &fn);

// Smallest and largest key (btlet_minmax.cpp): cells 0..k-1 get the
// columns of the lowest (highest) live keyed row; a NULL column stays
// NULL; all cells stay NULL when the store is not local or the btlet has
// no live keyed row.
void btlet_get_min_val(uint32_t store_no, ZMVar *cells, int k);
void btlet_get_max_val(uint32_t store_no, ZMVar *cells, int k);
