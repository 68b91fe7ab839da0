// Replay of the undo records, kinds 86-95: the head and unit tables (86-93)
// and the undo blocks (94 link, 95 item bytes). Each replay writes the
// values its record carries, never reading the tables' lists, so replaying
// a record twice gives the same tables. Records for a database without an
// undo system space count as done. init_undo_redo registers the routines
// with the redo dispatcher.
#include "storage/log/xdispatch.h"
#include "storage/undo/undo_int.h"

namespace {

bool have_usys() { return undo_sys_space != nullptr && undo_space_num.load() > 0; }

// Zeroes the first 40 bytes of an undo block (a chain cut or released).
void clear_undo_blk(int32_t space, int32_t blk) {
  if (space <= 0) return;
  Buffer *b = lock_space_buff((uint32_t)space, (uint32_t)blk, 2, BUFF_NO_CHECK);
  if (!b) return;          // beyond the file: nothing was ever written there
  memset(blk_bytes(b->data), 0, UB_CLEAR);
  unlock_buff(b, 1, true);
}

bool redo_alloc_undo_head(const uint8_t *r) {
  if (!have_usys()) return true;
  UsysBlks bs;
  int32_t h = rd_i32(r, 36), old_use = rd_i32(r, 44);
  uint8_t *h0 = undo_head_rec(bs, 0);
  wr_i32(undo_head_rec(bs, 1), UH_NEXT, rd_i32(r, 40));
  uint8_t *hr = undo_head_rec(bs, h);
  memset(hr, 0, UH_LEN);
  xwr64(hr, UH_TID, xrd64(r, 16));
  xwr64(hr, UH_ROOT_TID, xrd64(r, 24));
  xwr16(hr, UH_ROOT_NODE, xrd16(r, 32));
  wr_i32(hr, UH_NEXT, old_use);
  wr_i32(hr, UH_UNIT, rd_i32(r, 48));
  wr_i32(h0, UH_NEXT, h);
  if (old_use && old_use != h) wr_i32(undo_head_rec(bs, old_use), UH_PREV, h);
  return true;
}

bool redo_free_undo_head(const uint8_t *r) {
  if (!have_usys()) return true;
  UsysBlks bs;
  int32_t h = rd_i32(r, 16), prev = rd_i32(r, 20), next = rd_i32(r, 24);
  uint8_t *h0 = undo_head_rec(bs, 0);
  wr_i32(prev ? undo_head_rec(bs, prev) : h0, UH_NEXT, next);
  if (next) wr_i32(undo_head_rec(bs, next), UH_PREV, prev);
  uint8_t *hr = undo_head_rec(bs, h);
  memset(hr, 0, UH_LEN);
  wr_i32(hr, UH_NEXT, rd_i32(r, 28));
  wr_i32(undo_head_rec(bs, 1), UH_NEXT, h);
  return true;
}

bool redo_set_undo_head(const uint8_t *r) {
  if (!have_usys()) return true;
  UsysBlks bs;
  undo_head_rec(bs, 0);
  memcpy(undo_head_rec(bs, rd_i32(r, 16)), r + 20, UH_LEN);
  return true;
}

bool redo_reset_undo_head(const uint8_t *r) {
  if (!have_usys()) return true;
  int32_t unit;
  {
    UsysBlks bs;
    undo_head_rec(bs, 0);
    uint8_t *hr = undo_head_rec(bs, rd_i32(r, 16));
    xwr64(hr, UH_TID, 0);
    xwr64(hr, UH_ROOT_TID, 0);
    xwr16(hr, UH_ROOT_NODE, 0);
    unit = rd_i32(hr, UH_UNIT);
  }
  // Replay runs before the tables are sized (undo_unit_num is not known
  // yet): the unit's own record says where its block is.
  if (unit > 0) {
    UndoUnit uu = load_undo_unit(unit);
    clear_undo_blk(uu.space, uu.blk);
  }
  return true;
}

bool redo_append_unit(const uint8_t *r) {
  if (!have_usys()) return true;
  int32_t old_k = rd_i32(r, 16), k = rd_i32(r, 20);
  int32_t n = undo_space_num.load();
  for (int32_t u = old_k; u < k; ++u) {
    UsysBlks bs;
    put_unit_rec(undo_unit_rec(bs, u), u, k, n);
  }
  UsysBlks bs;
  wr_i32(undo_unit_rec(bs, 0), UU_NEXT, old_k);
  if (k > undo_unit_num.load(std::memory_order_relaxed)) undo_unit_num.store(k, std::memory_order_relaxed);
  return true;
}

bool redo_alloc_undo_unit(const uint8_t *r) {
  if (!have_usys()) return true;
  UsysBlks bs;
  wr_i32(undo_unit_rec(bs, 0), UU_NEXT, rd_i32(r, 20));
  wr_i32(undo_unit_rec(bs, rd_i32(r, 16)), UU_NEXT, rd_i32(r, 24));
  return true;
}

bool redo_free_undo_unit(const uint8_t *r) {
  if (!have_usys()) return true;
  UsysBlks bs;
  int32_t u = rd_i32(r, 16);
  uint8_t *u0 = undo_unit_rec(bs, 0);
  wr_i32(undo_unit_rec(bs, u), UU_NEXT, rd_i32(r, 20));
  wr_i32(u0, UU_NEXT, u);
  return true;
}

bool redo_trunc_undo_unit(const uint8_t *r) {
  if (!have_usys()) return true;
  {
    UsysBlks bs;
    undo_unit_rec(bs, 0);
    wr_i32(undo_unit_rec(bs, rd_i32(r, 16)), UU_NEXT, 0);
  }
  clear_undo_blk(rd_i32(r, 20), rd_i32(r, 24));
  return true;
}

bool redo_undo_blk_link(const uint8_t *r) {
  int32_t sp = rd_i32(r, 16);
  if (sp <= 0) return true;
  Buffer *b = lock_space_buff((uint32_t)sp, (uint32_t)rd_i32(r, 20), 2, BUFF_NO_CHECK);
  if (!b) return true;     // a space that is gone: nothing to link
  uint8_t *p = blk_bytes(b->data);
  wr_i32(p, UB_NEXT_SPACE, rd_i32(r, 24));
  wr_i32(p, UB_NEXT_BLK, rd_i32(r, 28));
  unlock_buff(b, 1, true);
  return true;
}

bool redo_undo_data(const uint8_t *r) {
  int32_t sp = rd_i32(r, 16);
  if (sp <= 0) return true;
  uint16_t off = xrd16(r, 32), n = xrd16(r, 34);
  if (UB_ITEMS + (int)off + n > g_blk_size) return false;   // not a record this log writes
  Buffer *b = lock_space_buff((uint32_t)sp, (uint32_t)rd_i32(r, 20), 2, BUFF_NO_CHECK);
  if (!b) return true;
  uint8_t *p = blk_bytes(b->data);
  xwr64(p, UB_OWNER, xrd64(r, 24));
  memcpy(p + UB_ITEMS + off, r + 36, n);
  wr_i32(p, UB_NEXT_SPACE, 0);
  wr_i32(p, UB_NEXT_BLK, 0);
  xwr16(p, UB_USED, (uint16_t)(off + n));
  unlock_buff(b, 1, true);
  return true;
}

}  // namespace

void init_undo_redo() {
  set_redo_handler(86, redo_alloc_undo_head);
  set_redo_handler(87, redo_free_undo_head);
  set_redo_handler(88, redo_set_undo_head);
  set_redo_handler(89, redo_reset_undo_head);
  set_redo_handler(90, redo_append_unit);
  set_redo_handler(91, redo_alloc_undo_unit);
  set_redo_handler(92, redo_free_undo_unit);
  set_redo_handler(93, redo_trunc_undo_unit);
  set_redo_handler(94, redo_undo_blk_link);
  set_redo_handler(95, redo_undo_data);
}
