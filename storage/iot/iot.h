// Index-organised tables on one node: the iotlet (one local store whose
// blocks form a B-tree holding the table's rows in primary-key order), its
// row versions and changes with their undo, its redo records and replay,
// the key checks and the insert that drives splits.
//
// Blocks (slotted, block/block.h) of three types:
//   5 leaf; also the root while the iotlet has one block. Rows are BRow
//     images (heap/row_image.h) in key order; block 0 is always the
//     leftmost leaf; its slot 0 holds the minimum row in a partition's
//     first iotlet, the lowest row in an iotlet a piece split cut off
//     (the row its descriptor is made from). Leaves are chained left to
//     right by next_blk, -1 ends the chain.
//   7 non-leaf whose children are leaves, 6 non-leaf above that; their rows
//     are separators in the BtNLRow form of btree/btlet.h.
// The store's root_blk_no names the root (-1: no block yet); hot_blk_no is
// the last block handed out.
//
// BRow head as the IOT code reads it:
//   0-5 record id (48 bits, big-endian), kept by updates
//   6-13 undo position (little-endian), -1 no older version
//   14-19 writer transaction id (48 bits, big-endian)
//   20-22 row-lock owner, low 24 bits of a transaction id (big-endian)
//   24 SRow flags: bit 0 delete mark, bit 1 minimum row
// The key of a row is its first k columns; key types are k type bytes.
// The minimum row is 27 bytes: 24 zero bytes, 0x43, 0, a zero bitmap byte.
//
// Iotlet descriptor: the Btlet form of btlet.h (8 bytes from the minimum
// row). ROWID: pos = global store << 32 | block << 16 | slot, rec_id the
// record id; the position is a hint, every access re-finds the row by its
// record id (iot_repos), rows moving only to the right.
//
// Locks, outermost first: the store lock (LOCK_KIND_STORE | store, IX kept
// to the transaction's end by changes, IS by checks until the root is
// held, X by get_iotlet_info); the store change lock (LOCK_KIND_STORE_INS |
// store, IX for in-place changes, row-lock stamps and each undo step, X
// for root formatting and splits, for the call only; X from the copy of a
// whole iotlet until its old copies are given up); block buffers, one at
// a time in a descent, top down; a split holds every block it changes
// until its redo group is registered.
//
// Status codes of the changing routines: 0 done, 47 full or too long, 802
// row not found, 1132 not the major copy. Errors: 329 (level 7) a block
// that cannot be had, 847 (level 7) no store, 15 separator over 1024
// bytes, 268 row over 1024 bytes, 20 empty slot read, 874 row-lock wait
// failed, 372 serialisation failure, 565 undo chain unreadable.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "storage/btree/bt_list.h"
#include "storage/btree/bt_search.h"
#include "storage/btree/btlet.h"
#include "storage/heap/heap.h"

struct Store;
struct Buffer;
struct Block;
struct Record;
struct ZMVar;
struct MemCtx;

enum IotBlkType : int { IOT_LEAF = 5, IOT_NLEAF = 6, IOT_NLEAF1 = 7 };

inline constexpr int IOT_MIN_ROW_LEN = 27;
inline constexpr int IOT_MIN_STORED = 42;     // shortest image an update writes
inline constexpr int IOT_MAX_ROW = 1024;
inline constexpr int IOT_MIN_FREE_BLKS = 10;  // inserts split only above this
inline constexpr int IOT_NO_UNDO = 2;         // operation flag: register no undo
inline constexpr int64_t IOT_NO_REC = 0xffffffffffffll;
inline constexpr int IOT_FULL = 47, IOT_NOT_FOUND = 802, IOT_NOT_MAJOR = 1132;

// ---- row head ----
inline uint64_t iot_rd48(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 6; ++i) v = v << 8 | p[i];
  return v;
}
inline void iot_wr48(uint8_t *p, uint64_t v) {
  for (int i = 5; i >= 0; --i, v >>= 8) p[i] = (uint8_t)v;
}
inline uint64_t iot_rec_id(const uint8_t *r) { return iot_rd48(r); }
inline int64_t iot_row_undo(const uint8_t *r) {
  int64_t v;
  memcpy(&v, r + 6, 8);
  return v;
}
inline void iot_set_row_undo(uint8_t *r, int64_t v) { memcpy(r + 6, &v, 8); }
inline uint64_t iot_row_writer(const uint8_t *r) { return iot_rd48(r + 14); }
inline uint32_t iot_row_lid(const uint8_t *r) { return (uint32_t)(r[20] << 16 | r[21] << 8 | r[22]); }
inline void iot_set_row_lid(uint8_t *r, uint32_t lid) {
  r[20] = (uint8_t)(lid >> 16);
  r[21] = (uint8_t)(lid >> 8);
  r[22] = (uint8_t)lid;
}
// Writer (bytes 14-19) and lock owner (20-22) set to the transaction.
inline void iot_stamp_writer(uint8_t *r, uint64_t tid) {
  iot_wr48(r + 14, tid);
  iot_set_row_lid(r, (uint32_t)(tid & 0xFFFFFF));
}
inline bool iot_row_deleted(const uint8_t *r) { return r[24] & 0x01; }
inline bool iot_row_is_min(const uint8_t *r) { return r[24] & 0x02; }

// The 27-byte minimum row.
void iot_min_row(uint8_t out[IOT_MIN_ROW_LEN]);
// GetRowLen: the stored length of a leaf row.
int GetRowLen(const uint8_t *brow);
// Column i of a leaf row: its bytes (null for NULL or a missing column).
const uint8_t *iot_row_col(const uint8_t *brow, int i, int *len);

inline int64_t iot_rowid_pos(uint32_t gsto, int blk, int slot) {
  return (int64_t)((uint64_t)gsto << 32 | (uint64_t)(uint16_t)blk << 16 | (uint16_t)slot);
}
inline int16_t iot_rowid_blk(int64_t pos) { return (int16_t)((uint64_t)pos >> 16); }
inline int16_t iot_rowid_slot(int64_t pos) { return (int16_t)pos; }

// ---- record ids ----
// The allocator of record ids (the catalog's, set at start-up). Until it is
// set an insert raises 245.
using IotRecIdFn = uint64_t (*)();
// Filled by: server/boot_system.cpp `boot_system`.
void set_iot_rec_id_fn(IotRecIdFn fn);
// The installed function (the start-up check of the doors).
IotRecIdFn iot_rec_id_fn_now();

// ---- pages and descent (iot_page.cpp) ----
Buffer *iot_lock_blk(const Store *sto, int blk, int mode, int flags = 0);
// key_cmp_brow: a search key against a row's leading columns (the minimum
// row gives 1; an entry with a bound kind decides alone).
int key_cmp_brow(const Key *key, const uint8_t *brow);
// make_prow: the separator of a leaf row (the minimum separator for the
// minimum row), child `blk`; null when column 0 is NULL. Error 15 over 1024
// bytes. Current memory context.
uint8_t *make_prow(const uint8_t *brow, int16_t blk, int k);
uint8_t *make_prow1(const uint8_t *sep, int16_t blk);
// make_iotlet: the descriptor from the first k columns of a leaf row.
uint8_t *make_iotlet(const uint8_t *brow, uint32_t gsto_no, int k);
// REQUIRES the store change lock X (or no other user of the store).
void iotlet_init_root_page(Store *sto);
uint8_t *get_iotlet_info(uint16_t node, uint32_t store_no, int k);
// The leaf where the row belongs, held exclusively, the path on `path`
// (the leaf's pair: the slot after which the row goes).
Buffer *find_insert_page(Store *sto, const uint8_t *brow, const uint8_t *types, int k, VStack *path, bool xpath);
// Re-finds record `rec_id` from the held block `*blk` onward, then once
// from block 0 (a piece split may have moved it left); the buffer that
// holds it (still held, *blk and *slot updated), or null with nothing
// held.
Buffer *iot_repos(Store *sto, Buffer *buf, int16_t *blk, int16_t *slot, uint64_t rec_id);
// Builds the non-leaf levels over the leaf chain from block 0.
void iotlet_rebuild_nlblks(Store *sto, const uint8_t *types, int k);
int64_t iotlet_get_irow_num(Store *sto);

// ---- insert and split (iot_insert.cpp) ----
int insert_iot_row(Store *sto, uint8_t *brow, const uint8_t *types, int k, ROWID &rowid, int flags);
int import_iot_row(Store *sto, uint8_t *brow, const uint8_t *types, int k, ROWID &rowid);
// REQUIRE the store change lock X and the leaf held exclusively (taken
// over: released on every way out).
int iot_split_insert(Store *sto, VStack *path, int16_t blk, int16_t pos, Buffer *buf, const uint8_t *brow, int k,
                     ROWID &rowid, int flags);
int iot_split_import(Store *sto, VStack *path, int16_t blk, int16_t pos, Buffer *buf, const uint8_t *brow, int k,
                     ROWID &rowid);

// The store change lock (LOCK_KIND_STORE_INS | store_no) in one mode for
// the scope, as the iotlet's changers take it: with the lock manager the
// calling transaction's lock, without it the same stand-in as theirs.
class IotChangeLock {
 public:
  IotChangeLock(uint32_t store_no, int mode);
  ~IotChangeLock();
  IotChangeLock(const IotChangeLock &) = delete;
  IotChangeLock &operator=(const IotChangeLock &) = delete;

 private:
  struct Held;
  Held *held_;
};

// ---- split of a whole iotlet (iot_psplit.cpp) ----
// Every keyed row of `from` in leaf order, delete-marked and uncommitted
// ones too with their transaction bytes and undo positions, the first half
// into `lo` and the rest into `hi`: two new empty local stores that then
// each hold an iotlet (block 0 the leftmost leaf; its slot 0 holds `from`'s
// first row in `lo`, the lowest moved row in `hi`), leaves filled to 90%, every block logged whole (kind 18) and
// sent to the copies, the upper levels rebuilt. `from` is left as it was.
// Returns `hi`'s descriptor (low key = its first row) in the current
// memory context. REQUIRES: no change runs on `from` (its change lock X)
// and nobody uses `lo` or `hi` yet. Errors: 47 (level 3) when `from`
// holds fewer than two rows or a half does not fit, 329 (level 7).
uint8_t *split_iotlet(Store *from, Store *lo, Store *hi, int k, const uint8_t *types);

// The pieces of a split streamed to other nodes. iot_walk_leaves calls
// f(block number, block) for each leaf of the chain from block 0, the block
// held shared during the call; f returns false to stop. 329 (level 7) for a
// block that is no leaf.
void iot_walk_leaves(Store *s, const std::function<bool(int, const Block *)> &f);
// Fills an empty store's leaves from block 0 in arrival order: a block is
// closed once its free room is below `reserve` or the next row would leave
// less than `tail`, then logged whole (kind 18) where the store keeps redo and, with
// `to_copies`, sent to the copies. finish() closes the last leaf and
// rebuilds the upper levels. 47 (level 3) when the chunk has no block left.
class IotLeafLoad {
 public:
  IotLeafLoad(Store *s, int reserve, int tail, bool to_copies);
  ~IotLeafLoad();
  IotLeafLoad(const IotLeafLoad &) = delete;
  IotLeafLoad &operator=(const IotLeafLoad &) = delete;
  void add(const uint8_t *r, int len);
  void finish(const uint8_t *types, int k);

 private:
  struct Impl;
  Impl *p_;
};

// Where the rows of a split iotlet went, for the roll-back of changes made
// before the split (their undo items name the old store, which waits for
// its delayed drop): the next global store of a chain (0 at its end or for
// an unknown one) and the local store of a global store's major copy
// (null when none is on this node). Set by the table layer at start-up;
// while unset such items are passed over.
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops` (every
//  slot).
struct IotChainIf {
  uint32_t (*next)(uint32_t gsto_no);
  Store *(*major)(uint32_t gsto_no);
};
void set_iot_chain_if(const IotChainIf &cif);
// The installed table (the start-up check of the doors).
IotChainIf iot_chain_if_now();
// Where the row of a ROWID (record `rec_id` of global store `gsto`, hint
// *blk and *slot) went when its iotlet no longer holds it: a piece split
// moves the upper half of an iotlet into a new piece chained after it,
// which may split again, so the row is sought in the current stores of
// the pieces chained after `gsto`, each from its first leaf. The store
// that holds it, *blk and *slot set, nothing held; null when the iotlet
// still holds it (a delete-marked row too), when no store of the chain
// does, or while the chain's door is unset.
Store *iot_moved_row(uint32_t gsto, int16_t *blk, int16_t *slot, uint64_t rec_id);

// ---- row versions and changes (iot_row.cpp) ----
// The current image of the row in the held buffer's slot (the buffer is
// released and 20 raised for an empty slot).
void copy_ai_brow(Buffer *buf, int slot, ZMVar *out);
// Re-found by record id; NULL cell when gone.
void copy_ai_brow(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *out);
int copy_bi_brow(Buffer *buf, int slot, ZMVar *out);
int copy_bi_brow(Buffer *buf, int slot, ZMVar *out, uint64_t low, uint64_t high);
// The version the current transaction sees, or NULL; 565 when the undo
// chain it needs is gone.
void copy_vi_brow(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *out);
// The same for a current image already copied into `img`, in place.
void iot_vi_image(ZMVar *img);
// The version the scans of the reader's statement see, in place: as
// iot_vi_image, and the reader's own versions of its command snapshot's
// command and later rolled back too (storage/txn/trans_visible.h).
void iot_snap_image(ZMVar *img);
// The rows of the iotlet's leaf chain that the current transaction sees
// (its own changes included).
int64_t iotlet_visible_rows(Store *sto);
int update_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, Record *rec, int flags);
int delete_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, int flags);
int replace_iot_row(Store *sto, int16_t blk, Buffer *buf, int16_t slot, const uint8_t *brow);
// Stamps the row with the current transaction, first waiting for another
// owner's end: `wait` ms, 0 not at all, below 0 without limit; a wait that
// ends with the owner still there raises 874.
void lock_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id, int wait);
void unlock_iot_row(Store *sto, int16_t blk, int16_t slot, uint64_t rec_id);
int64_t undo_reg_iot_update(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *old_row, uint8_t *new_row);
int undo_iot_insert(const uint8_t *item);
int undo_iot_update(const uint8_t *item);
int undo_iot_mkdel(const uint8_t *item);

// ---- key checks (iot_check.cpp): 0 none, 1 one live row, 2 two or more ----
int iot_check_ukey(Store *sto, const Key *key, int k);
// The leaf from which the rows not below `key` lie in the leaf chain (a
// walk to the right from it meets them all), -1 for a store without a
// root; nothing held on return.
int16_t iot_find_leaf(Store *sto, const Key *key, int k);
int iot_check_fkey(Store *sto, const Key *key, int k);

// ---- redo (iot_redo.cpp) ----
enum IotRedoKind : uint16_t {
  XK_IOT_INIT = 46,
  XK_IOT_ROOT = 47,
  XK_IOT_INSERT = 48,
  XK_IOT_CUT = 49,
  XK_IOT_NEWBLK = 50,
  XK_IOT_MKDEL = 51,
  XK_IOT_DEL = 52,
  XK_IOT_UNDEL = 53,
  XK_IOT_UPDATE = 54,
};
uint64_t xlog_reg_iot_init(uint64_t ver, uint32_t store_no, int16_t blk, const uint8_t *row, int len);
uint64_t xlog_reg_iot_insert(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
uint64_t xlog_reg_iot_update(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
uint64_t xlog_reg_iot_mkdel(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, uint64_t tid);
uint64_t xlog_reg_iot_undel(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot);
// Records of a split, zeroed in the current memory context.
uint8_t *make_xiot_insert(uint64_t ver, uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
uint8_t *make_xiot_cut(uint64_t ver, uint32_t store_no, int16_t blk, int16_t new_blk, int n);
uint8_t *make_xiot_newblk(uint64_t ver, uint32_t store_no, int16_t blk, const Block *b);
uint8_t *make_xiot_root(uint64_t ver, uint32_t store_no, int16_t blk, int type, const uint8_t *sep1,
                        const uint8_t *sep2, int n);
// Replay: 1 applied or not needed, 0 cannot be applied.
int redo_iot_init(const uint8_t *rec);
int redo_iot_root(const uint8_t *rec);
int redo_iot_insert(const uint8_t *rec);
int redo_iot_cut(const uint8_t *rec);
int redo_iot_newblk(const uint8_t *rec);
int redo_iot_mark_del(const uint8_t *rec);
int redo_iot_del(const uint8_t *rec);
int redo_iot_undel(const uint8_t *rec);
int redo_iot_update(const uint8_t *rec);

// ---- table operations (iot_table.cpp) ----
// What the table layer reads of an index-organised table: its primary key
// (the first k columns of its rows, k type bytes) and one piece list of
// iotlet descriptors per partition slot (btree/bt_list.h), sorted by low
// key; a row goes to the last iotlet whose low key lies strictly below its
// key, so neighbours may share a low key. The major copy of an iotlet is
// found through the pieces' door (btree/bt_idx.h, bt_piece_if: 245 while
// unset), one on another node reached through `IotRemoteIf`; the split of a full iotlet
// through `set_iot_split_fn` (until set a full iotlet raises 47).
struct IotTab {
  const char *name;
  int k;
  const uint8_t *types;
  BtParti *lists;
  int32_t list_num;
  // The key index's identity, its copy count and the context of its
  // lists' descriptors, for the split.
  int32_t db_id, tab_id, idx_id, copy_num;
  MemCtx *mem;
  // The list of a row image (a BRow) of a partitioned table, for a row
  // whose key an update changes; unset: the caller's list.
  int32_t (*list_of_row)(const IotTab *tab, const uint8_t *brow);
  const void *route_ctx;
};
// Splits iotlet `gsto` of list `list_no` seen with generation `split`; its
// two new pieces are in the list when it returns (nothing when the iotlet
// was split meanwhile).
using IotSplitFn = void (*)(IotTab *tab, int list_no, uint32_t gsto, uint32_t split, const uint8_t *types, int k);
// Filled by: catalog/table/tab_row_ops.cpp `install_tab_row_ops`.
void set_iot_split_fn(IotSplitFn fn);
// The installed function (the start-up check of the doors).
IotSplitFn iot_split_fn_now();

// The iotlet row routines and key checks run on the node of an iotlet's
// major copy when it is not this one (the pieces' door names it); with
// the door unset such a copy raises 245.
// Filled by: cluster/remote/rfc_iot.cpp `init_rfc_iot`.
struct IotRemoteIf {
  void (*copy_vi)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell);
  void (*copy_ai)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell);
  int (*import)(uint16_t node, uint32_t sto_no, const uint8_t *brow, const uint8_t *types, uint8_t k, ROWID &rowid);
  int (*insert)(uint16_t node, uint32_t sto_no, const uint8_t *brow, const uint8_t *types, uint8_t k, ROWID &rowid,
                int flags);
  int (*update)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, Record *rec, int flags);
  int (*copy_del)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, ZMVar *cell,
                  int flags);
  int (*del)(uint16_t node, uint32_t sto_no, int16_t blk, int16_t slot, uint64_t rec_id, int flags);
  // The key checks of one iotlet there; 847 at level 7 while the store is
  // not in use there.
  int (*chk_uk)(uint16_t node, uint32_t sto_no, const Key *key, int k);
  int (*chk_fk)(uint16_t node, uint32_t sto_no, const Key *key, int k);
};
void set_iot_remote_if(const IotRemoteIf &rif);
// The installed table (the start-up check of the doors).
IotRemoteIf iot_remote_if_now();

// The iotlet of list `list_no` that takes the row (a BRow): its global store
// number (0 for an empty list), and its split generation.
uint32_t get_iotlet(IotTab *tab, int list_no, const uint8_t *brow, uint32_t *split);
// Stores the row (a new record id); its ROWID. The primary key is checked
// after the insert, so that two inserts of one key never both stand: a
// second live row raises 12 with the own row taken back. 47 after 100
// splits for the row; 847 (level 3) when the list has no iotlet.
ROWID insert_iot_table(IotTab *tab, int list_no, Record *rec, int flags);
// The same for a row image already made (make_iot_row); its record id is
// written into it.
ROWID insert_iot_brow(IotTab *tab, int list_no, uint8_t *brow, int flags);
// The three by ROWID reach a row that piece splits moved into another
// piece of the chain (iot_moved_row), the ROWID unchanged.
// The row's ROWID after the update: the same unless a key column carries
// the changed mark, when the row is deleted and the completed record
// inserted anew (a new record id), into the list `list_of_row` names when
// set. 802, 47, 1132 (after 99 waits of 10 ms).
ROWID update_iot_table_row(IotTab *tab, int list_no, const ROWID &rowid, Record *rec, int flags);
// Delete-marks the row; 802 when it is gone.
void delete_iot_table_row(IotTab *tab, const ROWID &rowid, int flags);
// The version of the row the current transaction sees (NULL when none).
void load_iot_vi_row(IotTab *tab, const ROWID &rowid, ZMVar *out);
// Stores an imported row (no undo, no redo of its own, its transaction
// bytes as made): routed and split as an insert; 47 after 100 splits.
void import_iot_table(IotTab *tab, int list_no, uint8_t *brow);
// Live rows carrying the key, over every iotlet that may hold it (equal
// keys may span pieces): 0, 1 or 2 for two or more.
int iot_check_unique(IotTab *tab, int list_no, const Key *key);
int iot_check_fkey(IotTab *tab, int list_no, const Key *key);

// ---- copies (iot_sync.cpp) ----
// The door to the cluster's replica sync: the cluster fills it in when it
// starts. A sender sends nothing while the store has no copy to serve
// (btree/bt_sync_if.h: bt_has_copies) or the door is unset (this node is
// alone). Senders run before the major applies its change.
// Filled by: cluster/dsync/dsync_iot.cpp `dsync_init_iot` (from init_dsync).
struct IotSyncIf {
  void (*init)(Store *sto, uint64_t ver, int16_t blk);
  void (*insert)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
  void (*import)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len);
  void (*update)(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
  void (*del)(Store *sto, int16_t blk, int16_t slot, int flags);
  void (*split_insert)(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len, int k,
                       int flags);
  void (*split_import)(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len, int k);
};
void set_iot_sync_if(const IotSyncIf &sif);
void sync_iot_init(Store *sto, uint64_t ver, int16_t blk);
void sync_iot_insert(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
void sync_iot_import(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len);
void sync_iot_update(Store *sto, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
void sync_iot_delete(Store *sto, int16_t blk, int16_t slot, int flags);
void sync_iot_split_insert(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                           int k, int flags);
void sync_iot_split_import(Store *sto, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row, int len,
                           int k);
// Appliers on a copy's node (the changes of a transaction inside its proxy
// transaction, the current one): by position, the copy's blocks being the
// major's. Each holds the store lock X for its call and applies only to a
// copy (847 at level 7 without the store).
void on_sync_iot_init(uint32_t store_no, uint64_t ver, int16_t blk);
void on_sync_iot_insert(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
void on_sync_iot_import(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len);
void on_sync_iot_update(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t *row, int len, int flags);
void on_sync_iot_delete(uint32_t store_no, int16_t blk, int16_t slot, int flags);
void on_sync_iot_split_insert(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                              int len, int k, int flags);
void on_sync_iot_split_import(uint32_t store_no, const VStack *path, int16_t blk, int16_t slot, const uint8_t *row,
                              int len, int k);

// Registers the replay routines of kinds 46-54 and the undo routines of
// kinds 110-112; at start-up, before any recovery.
void init_iotlet();
