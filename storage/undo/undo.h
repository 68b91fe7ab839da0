// The undo log: undo items, the per-transaction `UndoLog`, undo positions,
// the undo kind dispatcher and the walks that take a transaction, a
// savepoint or a command back; the undo spaces' head and unit tables
// (undo system space 257 and the undo tablespaces); the delayed release
// of ended logs by the undo maintenance thread (kind 0x1b).
//
// Undo position (int64): with `use_undo_space` on an undo address
//   bits 63-48 space number, 47-16 block number, 15-0 the offset of the
//   item's length word counted from offset 34 of the block;
// with it off a redo position (the item is a redo record of kind 100-115).
// UNDO_NONE (-1): no item; UNDO_NO_OLDER (-2): row versions only, no older
// version is known.
//
// Undo item head, shared by every kind (little-endian, 36 bytes):
//   off  width  field
//   0    u16    kind (UndoKind)
//   2    2      reserved
//   4    u32    redo stamp, set only when the item is kept in the redo log
//   8    8      kind-specific
//   16   i64    previous undo position of the transaction (-1 none)
//   24   u64    transaction id
//   32   i32    command number; savepoint level for kind 102
//   36   ...    kind-specific
// Owners fill kind, transaction id and command number; reg_undo_item fills
// the previous position.
//
// Undo block (a block of an undo space):
//   0    12     common block header, zero
//   12   4      zero
//   16   u64    id of the transaction owning the block
//   24   i32    space of the next block of the log (0 none)
//   28   i32    block number of that next block
//   32   u16    item bytes in use, counted from offset 34
//   34   ...    items, each [u16 length][item bytes]
// An item that does not fit is split into pieces; a piece is stored as an
// item of kind 100 (length word n + 16):
//   0    u16    100
//   2    u16    n, item bytes in this piece
//   4    u16    item bytes still to store, this piece included (piece 1:
//               the item's full length)
//   6    2      reserved
//   8    i64    undo address of the item's first piece
//   16   n      item bytes
// Later pieces always start at offset 34 of the next block of the log.
//
// Undo head record (32 bytes; head h in block h / H of space 257 at
// 12 + (h % H) * 32, H = (block size - 12) / 32, blocks 0..513):
//   0 u64 transaction id; 8 u64 root transaction id; 16 u16 root node;
//   18 2 zero; 20 i32 previous in-use head; 24 i32 next head (in-use or
//   free list); 28 i32 first unit (newest block of the chain).
// Heads 0 and 1 anchor the in-use and free lists (their next fields).
// Undo unit record (16 bytes; unit u in block 514 + u / U at
// 12 + (u % U) * 16, U = (block size - 12) / 16):
//   0 i32 own number; 4 i32 next unit (older unit of the chain, or next
//   free; 0 none); 8 i32 undo space number; 12 i32 block number.
// Unit 0 anchors the free list. Unit u is block u / N of undo_spaces[u % N].
//
// Every change of an undo block or table is redo-logged, whatever
// cache_undo_wrt says (1 and 2 stage the records until the thread's next
// one): recovery rebuilds from them the undo it rolls back with.
//
// Locks, outermost first: a transaction's trans_op_lock (reg_undo_item);
// undo_append_mutex (growth); the exclusive buffer of head block 0 before
// any other head block, of unit block 514 before any other unit block;
// delay_undo_spin is a leaf (never held while freeing).
//
// Failed undo: a routine that raises in do_undo_item has the latches it
// took since the item began released, then the error passes on. The walks
// (undo_trans, undo_trans_to, undo_cmd) leave `last_undo_pos` at the failed
// item, so the item does not count as done and the transaction, still
// unended, is rolled back again by recovery.
//
// See also: undo_log.cpp (writing), undo_read.cpp (reading), undo_do.cpp
// (dispatcher and walks), undo_space.cpp (heads and units), undo_space_redo.cpp
// (their replay), undo_maint.cpp (release and the maintenance thread).
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/log/xrec.h"
#include "storage/trans_ctl.h"

struct Buffer;

// ---- positions ----
inline constexpr int64_t UNDO_NONE = -1;
inline constexpr int64_t UNDO_NO_OLDER = -2;

inline int64_t make_undo_addr(uint32_t space, uint32_t blk, uint16_t off) {
  return (int64_t)(((uint64_t)space << 48) | ((uint64_t)blk << 16) | off);
}
inline uint32_t undo_addr_space(int64_t a) { return (uint32_t)((uint64_t)a >> 48); }
inline uint32_t undo_addr_blk(int64_t a) { return (uint32_t)(((uint64_t)a >> 16) & 0xFFFFFFFFu); }
inline uint16_t undo_addr_off(int64_t a) { return (uint16_t)((uint64_t)a & 0xFFFF); }

// ---- item head ----
enum UndoKind : uint16_t {
  UK_ROW_NUM = 77,         // XRowNum: row count change (only from redo-based rollback)
  UK_FIRST = 99,           // kinds below are not undo items
  UK_PIECE = 100,
  UK_CMD_BEGIN = 101,
  UK_SAVEPOINT = 102,
  UK_NEW_GSTOS = 103,
  UK_HEAP_INSERT = 104,
  UK_HEAP_REPLACE = 105,
  UK_PART_UPDATE = 106,
  UK_HEAP_DEL = 107,
  UK_LOB_CTL = 108,
  UK_LOB_DATA = 109,
  UK_IOT_INSERT = 110,
  UK_IOT_UPDATE = 111,
  UK_IOT_DEL = 112,
  UK_OPEN_OBJ = 113,
  UK_LOB_ALLOC = 114,      // sections a LOB write took, or a control record's tail
  UK_BT_DEL = 115,         // an index entry a commit removed (storage/btree/bt_undo.h)
  UK_KIND_NUM = 116,
};
// Undo items travel as redo records of their own kind when undo spaces
// are off, and the redo-based rollback reads them back.
static_assert(UK_KIND_NUM - 1 == XK_UNDO_LAST);

inline constexpr int UI_KIND = 0;
inline constexpr int UI_STAMP = 4;
inline constexpr int UI_SPEC = 8;
inline constexpr int UI_PREV = 16;
inline constexpr int UI_TID = 24;
inline constexpr int UI_CMD = 32;
inline constexpr uint16_t UNDO_HEAD_LEN = 36;

// The 36-byte head as a value, for building items on the stack; stored
// bytes are read with the accessors below (items may sit unaligned).
#pragma pack(push, 4)
struct UndoItem {
  uint16_t kind;
  uint8_t rsv[2];
  uint32_t stamp;
  uint8_t spec[8];
  int64_t prev_pos;
  uint64_t tid;
  int32_t cmd_no;
};
#pragma pack(pop)
static_assert(sizeof(UndoItem) == UNDO_HEAD_LEN);

inline uint16_t undo_kind(const uint8_t *it) { return xrd16(it, UI_KIND); }
inline int64_t undo_prev(const uint8_t *it) { return (int64_t)xrd64(it, UI_PREV); }
inline uint64_t undo_tid(const uint8_t *it) { return xrd64(it, UI_TID); }
inline int32_t undo_cmd_no(const uint8_t *it) { return (int32_t)xrd32(it, UI_CMD); }
// Zeroes the head and fills kind, transaction id and command number.
void init_undo_head(uint8_t *it, uint16_t kind, uint64_t tid, int32_t cmd_no);

// ---- undo block layout ----
inline constexpr int UB_OWNER = 16;
inline constexpr int UB_NEXT_SPACE = 24;
inline constexpr int UB_NEXT_BLK = 28;
inline constexpr int UB_USED = 32;
inline constexpr int UB_ITEMS = 34;
inline constexpr int UB_CLEAR = 40;        // bytes zeroed when a block is taken
inline constexpr int UP_HEAD_LEN = 16;     // piece header
inline constexpr int UP_N = 2, UP_LEFT = 4, UP_FIRST = 8;

// ---- the per-transaction log (TransCtl::undo_log) ----
struct UndoLog {
  int32_t head_no;         // 0 none; negative while reset and kept
  int32_t curr_unit;       // unit of the block being filled
  int32_t prev_unit;       // unit before the last append
  int32_t used;            // item bytes in use in the current block
  Buffer *buf;             // current block, pinned shared between writes
  uint8_t *blk;            // its memory
  uint32_t space, blk_no;  // the current block's address (from its unit)
};
inline bool undo_log_empty(const UndoLog *log) { return !log || log->head_no == 0; }

// ---- undo kind dispatcher ----
// An undo routine takes one item back; its result is the owner's (the
// dispatcher ignores it). Owners register at start-up, before recovery.
using UndoFn = int64_t (*)(const uint8_t *item, uint32_t len);
// Kinds 77 and 99-115; a null routine makes the kind a no-op again.
void set_undo_handler(uint16_t kind, UndoFn fn);

// ---- writing ----
// Registers an item of the thread's current transaction (or of `trans`):
// under its trans_op_lock sets offset 16 to its last_undo_pos, writes the
// item (undo spaces, or the redo log with use_undo_space off) and makes
// the result its last_undo_pos, which it returns. Raises the allocation
// errors (24, 826, 328) with the lock released.
int64_t reg_undo_item(void *item, uint16_t len);
int64_t reg_undo_item(TransCtl *trans, void *item, uint16_t len);
// Appends an item to the log's blocks; its undo address. The log gets a
// head and a block with its first item.
int64_t write_undo_item(TransCtl *trans, UndoLog *log, uint8_t *item, uint16_t len)
    REQUIRES(trans_op_lock[trans->pool_no & 0xFF]);
// Moves the log to a fresh block linked after the current one.
void append_undo_log(TransCtl *trans, UndoLog *log) REQUIRES(trans_op_lock[trans->pool_no & 0xFF]);

// ---- blocks taken since the latest command began ----
// (TransCtl::cmd_blks, for the command's snapshot, txn/trans_visible.h.)
// The log's writer notes each block before it takes it.
void note_undo_blk(TransCtl *t, uint32_t space, uint32_t blk) REQUIRES(trans_op_lock[t->pool_no & 0xFF]);
bool undo_blk_taken(TransCtl *t, uint32_t space, uint32_t blk);
void clear_undo_blks(TransCtl *t);
// Where the log's next item goes: an undo address (UNDO_NONE before the
// log has a block); with undo in the redo log, the last undo position.
int64_t undo_fill_point(TransCtl *t);
// The redo record of item bytes written into an undo block (kind 95).
uint64_t xlog_reg_undo_data(uint32_t space, uint32_t blk, uint64_t tid, uint16_t off, const uint8_t *bytes,
                            uint16_t len);

// ---- reading (items come back in the current memory context) ----
// The item at an undo address of transaction tid; null when it is gone
// (block reused or freed), with pos set to -1, or, for a split item whose
// later piece is gone, to the item's previous position. `len` (optional)
// gets the item's length.
uint8_t *read_undo_item(int64_t &pos, uint64_t tid, uint32_t *len = nullptr);
// The same, framed: [u16 length][2 reserved][item].
uint8_t *read_undo_data(int64_t pos, uint64_t tid);
// Reads `wanted` bytes of later pieces starting at block (space, blk).
bool read_undo_pices(uint32_t space, uint32_t blk, uint8_t *dst, uint16_t wanted, uint64_t tid);
// As the setting says: undo spaces or the redo log; kinds 98 and below
// give null.
uint8_t *load_undo_item(int64_t pos, uint64_t tid, uint32_t *len = nullptr);
// The command number in the head of the item at an undo address of
// transaction tid, read in place (nothing allocated unless the head is
// split over pieces or undo is kept in the redo log); false when the
// item is gone.
bool read_undo_cmd(int64_t pos, uint64_t tid, int32_t &cmd);
// Position of the last item of a block (a piece gives its item's first
// piece); -1 when none.
int64_t get_last_undo_pos(uint32_t space, uint32_t blk);

// ---- undoing ----
// Undoes one item by its kind; kinds without a routine do nothing. A
// routine's error passes on after the latches it left are released.
void do_undo_item(const uint8_t *item, uint32_t len);
// Every item of the transaction; last_undo_pos -1, modify_count 0.
void undo_trans(TransCtl *trans);
// Back to savepoint sp (kind-102 marker with that number stays).
void undo_trans_to(TransCtl *trans, int32_t sp);
// The items of command cmd newer than trans->cmd_undo_pos (where the
// current command began), with its own begin marker; a savepoint marker
// ends the walk and stays.
void undo_cmd(TransCtl *trans, int32_t cmd);

// ---- undo spaces ----
// (The undo tablespaces themselves are made by create_undo_tablespaces,
// storage/space/space_init.h.)
inline constexpr int32_t UNDO_UNIT_OFF = 514;   // head table blocks 0..513
extern std::atomic<int32_t> undo_unit_num;       // relaxed: a count
extern std::atomic<bool> undo_log_ok;            // release/acquire: tables built

struct UndoHead {
  uint64_t tid;
  uint64_t root_tid;
  uint16_t root_node;
  int32_t prev;
  int32_t next;
  int32_t first_unit;
};
struct UndoUnit {
  int32_t no;
  int32_t next;
  int32_t space;
  int32_t blk;
};

// Builds the head and unit tables afresh (every start, after recovery).
// `keep_equal`: a block whose stored image already holds what it is built
// to is left as it is, not written again (an opened database: after a
// clean stop most of them are); else every block is written.
void init_undo_spaces(bool keep_equal = false);
void append_undo_spaces();
int32_t alloc_undo_head(uint64_t tid, uint16_t root_node, uint64_t root_tid, int32_t unit);
void free_undo_head(int32_t head);
void set_undo_head(int32_t head, uint64_t tid, uint16_t root_node, uint64_t root_tid, int32_t unit);
void reset_undo_head(int32_t head);
UndoHead load_undo_head(int32_t head);
int32_t alloc_undo_unit(int32_t next, UndoUnit *out);
int32_t free_undo_unit(int32_t unit, bool drop);
int32_t trunc_undo_unit(int32_t unit);
UndoUnit load_undo_unit(int32_t unit);
// Replay of kinds 86-95 is registered by init_undo_redo (start-up, before
// the roll-forward).
void init_undo_redo();

// ---- release ----
void start_undo_maint();
void stop_undo_maint();
void delay_free_undo(UndoLog *log);
void delay_drop_undo(UndoLog *log);
void destroy_undo_log(UndoLog *log);
void reset_undo_log(UndoLog *log);
// One pass of the maintenance thread at time `now` (ms tick): frees the
// queued chains whose delay has passed; the number freed.
int undo_maint_pass(int64_t now);
int32_t delay_undo_count();
