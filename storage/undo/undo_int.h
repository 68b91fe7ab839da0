// Helpers shared by the undo files: table geometry of the undo system
// space, held table blocks, and the undo-block field accessors. Not for
// other subsystems (undo.h is the interface).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/data_file.h"
#include "storage/file/space_tab.h"
#include "storage/log/xrec.h"
#include "storage/undo/undo.h"

inline int32_t undo_heads_per_blk() { return (g_blk_size - 12) / 32; }
inline int32_t undo_units_per_blk() { return (g_blk_size - 12) / 16; }
inline int32_t undo_blks_per_mb() { return (int32_t)(MB / g_blk_size); }

// Head record fields (undo.h gives the layout).
inline constexpr int UH_TID = 0, UH_ROOT_TID = 8, UH_ROOT_NODE = 16, UH_PREV = 20, UH_NEXT = 24, UH_UNIT = 28;
inline constexpr int UH_LEN = 32;
// Unit record fields.
inline constexpr int UU_NO = 0, UU_NEXT = 4, UU_SPACE = 8, UU_BLK = 12;
inline constexpr int UU_LEN = 16;

inline int32_t rd_i32(const uint8_t *p, int off) { return (int32_t)xrd32(p, off); }
inline void wr_i32(uint8_t *p, int off, int32_t v) { xwr32(p, off, (uint32_t)v); }

// The table blocks one change of the head or unit table holds exclusively;
// released (changed) at scope end, also when an error passes.
class UsysBlks {
 public:
  UsysBlks() = default;
  UsysBlks(const UsysBlks &) = delete;
  UsysBlks &operator=(const UsysBlks &) = delete;
  ~UsysBlks() { release(); }
  // The block's bytes, locked exclusively on first use; 328 when it cannot
  // be had. `fresh`: a new block (not read, zeroed).
  uint8_t *get(int32_t blk, bool fresh = false);
  // Stamps every held block with the redo position of the change.
  void set_redo(uint64_t pos);
  void release();

 private:
  BuffHandle bufs_[6];     // each released as unlock_buff(b, 1, true)
  int32_t blks_[6] = {};
  int n_ = 0;
};

// Address of head h's record / unit u's record within held blocks.
uint8_t *undo_head_rec(UsysBlks &bs, int32_t h);
uint8_t *undo_unit_rec(UsysBlks &bs, int32_t u);

// Where unit u's block lies (units stripe over the undo spaces).
inline void undo_unit_place(int32_t u, int32_t n, int32_t &space, int32_t &blk) {
  space = undo_spaces[u % n]->number;
  blk = u / n;
}

// Unit u's fresh record at r in a table of `to` units over n spaces: its
// number, the next unit (0 after the last) and its place.
inline void put_unit_rec(uint8_t *r, int32_t u, int32_t to, int32_t n) {
  int32_t sp, bk;
  undo_unit_place(u, n, sp, bk);
  wr_i32(r, UU_NO, u);
  wr_i32(r, UU_NEXT, u + 1 < to ? u + 1 : 0);
  wr_i32(r, UU_SPACE, sp);
  wr_i32(r, UU_BLK, bk);
}

// Undo block fields.
inline uint64_t ublk_owner(const uint8_t *b) { return xrd64(b, UB_OWNER); }
inline uint16_t ublk_used(const uint8_t *b) { return xrd16(b, UB_USED); }

// Locks an undo block shared for reading (no checksum check, not on the
// held-latch stack); null when it cannot be read.
Buffer *lock_undo_blk_read(uint32_t space, uint32_t blk);
// Locks an undo block as a new block for a log (exclusive, not read, not
// on the held-latch stack) and zeroes its first 40 bytes; 328 when it
// cannot be had.
Buffer *lock_undo_blk_new(uint32_t space, uint32_t blk);
// Releases a log block locked off the held-latch stack.
void unlock_undo_blk(Buffer *buf);

// Releases the log's pinned block and forgets it.
void undo_log_drop_buf(UndoLog *log);
// The operation-level lock of growth.
extern Mutex undo_append_mutex;
