// Reading undo items back: from an undo address (reassembling split items
// from their pieces), framed for the index-organised readers, from the
// redo log when undo is kept there, and the last item of a block. An item
// whose block was reused (another owner, or no longer that far filled)
// reads as none. Items come back in the current memory context.
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "storage/log/xlog.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/undo/undo_int.h"

namespace {

// An undo block held shared for reading, or the calling thread's own
// current block (read without a lock: only this thread changes it).
class ReadBlk {
 public:
  ReadBlk(uint32_t space, uint32_t blk) {
    if (curr_thd && curr_thd->sto) {
      TransCtl *t = curr_thd->sto->curr_trans;
      UndoLog *log = t ? t->undo_log : nullptr;
      if (log && log->buf && log->space == space && log->blk_no == blk) {
        p_ = log->blk;
        return;
      }
    }
    buf_ = BuffHandle::off_stack(lock_space_buff(space, blk, 1, BUFF_NO_CHECK | BUFF_NO_STACK), 1);
    if (buf_) p_ = blk_bytes(buf_->data);
  }
  ReadBlk(const ReadBlk &) = delete;
  ReadBlk &operator=(const ReadBlk &) = delete;
  const uint8_t *bytes() const { return p_; }
  void release() {
    buf_.reset();
    p_ = nullptr;
  }

 private:
  BuffHandle buf_;  // off the held-latch stack, released as unlock_undo_blk does
  const uint8_t *p_ = nullptr;
};

// The item bytes at `off` of a held block: their length, 0 when the
// length word is 0 or runs past the block's fill.
uint16_t item_len_at(const uint8_t *b, uint32_t off) {
  uint32_t used = ublk_used(b);
  if (off + 2 > used || UB_ITEMS + used > (uint32_t)g_blk_size) return 0;
  uint16_t l = xrd16(b, UB_ITEMS + (int)off);
  if (off + 2 + l > used) return 0;
  return l;
}

}  // namespace

bool read_undo_pices(uint32_t space, uint32_t blk, uint8_t *dst, uint16_t wanted, uint64_t tid) {
  while (wanted > 0 && space >= 1) {
    ReadBlk rb(space, blk);
    const uint8_t *b = rb.bytes();
    if (!b || ublk_used(b) == 0 || ublk_owner(b) != tid) return false;
    uint16_t l = item_len_at(b, 0);
    if (l < UP_HEAD_LEN) return false;
    const uint8_t *pc = b + UB_ITEMS + 2;
    uint16_t n = xrd16(pc, UP_N);
    if (xrd16(pc, 0) != UK_PIECE || l != n + UP_HEAD_LEN || n > wanted) return false;
    memcpy(dst, pc + UP_HEAD_LEN, n);
    dst += n;
    wanted = (uint16_t)(wanted - n);
    space = (uint32_t)rd_i32(b, UB_NEXT_SPACE);
    blk = (uint32_t)rd_i32(b, UB_NEXT_BLK);
  }
  return wanted == 0;
}

uint8_t *read_undo_item(int64_t &pos, uint64_t tid, uint32_t *len) {
  if (pos < 0) return nullptr;
  uint32_t space = undo_addr_space(pos), blk = undo_addr_blk(pos), off = undo_addr_off(pos);
  ReadBlk rb(space, blk);
  const uint8_t *b = rb.bytes();
  uint16_t l = b && ublk_owner(b) == tid ? item_len_at(b, off) : 0;
  if (l == 0) {
    pos = UNDO_NONE;       // gone: the block was reused
    return nullptr;
  }
  const uint8_t *src = b + UB_ITEMS + off + 2;
  if (xrd16(src, 0) != UK_PIECE) {
    uint8_t *it = (uint8_t *)mc_alloc(curr_mem(), l);
    memcpy(it, src, l);
    if (len) *len = l;
    return it;
  }
  uint16_t n = xrd16(src, UP_N), full = xrd16(src, UP_LEFT);
  if (l < UP_HEAD_LEN || n + UP_HEAD_LEN != l || n > full) {
    pos = UNDO_NONE;
    return nullptr;
  }
  uint32_t nsp = (uint32_t)rd_i32(b, UB_NEXT_SPACE), nblk = (uint32_t)rd_i32(b, UB_NEXT_BLK);
  uint8_t *it = (uint8_t *)mc_alloc(curr_mem(), full);
  memcpy(it, src + UP_HEAD_LEN, n);
  rb.release();
  if (!read_undo_pices(nsp, nblk, it + n, (uint16_t)(full - n), tid)) {
    // A later piece is gone: go on at the item's previous position.
    pos = n >= UI_PREV + 8 ? undo_prev(it) : UNDO_NONE;
    mc_free(curr_mem(), it);
    return nullptr;
  }
  if (len) *len = full;
  return it;
}

uint8_t *read_undo_data(int64_t pos, uint64_t tid) {
  uint32_t l = 0;
  uint8_t *it = read_undo_item(pos, tid, &l);
  if (!it) return nullptr;
  uint8_t *framed = (uint8_t *)mc_alloc(curr_mem(), l + 4);
  xwr16(framed, 0, (uint16_t)l);
  xwr16(framed, 2, 0);
  memcpy(framed + 4, it, l);
  mc_free(curr_mem(), it);
  return framed;
}

uint8_t *load_undo_item(int64_t pos, uint64_t tid, uint32_t *len) {
  if (pos < 0) return nullptr;
  uint8_t *it;
  uint32_t l = 0;
  if (use_undo_space) {
    it = read_undo_item(pos, tid, &l);
  } else {
    uint64_t p = (uint64_t)pos;
    uint16_t l16 = 0;
    it = read_x(1, p, &l16);
    l = l16;
  }
  if (!it) return nullptr;
  if (l < UNDO_HEAD_LEN || undo_kind(it) <= 98) {
    mc_free(curr_mem(), it);
    return nullptr;
  }
  if (len) *len = l;
  return it;
}

bool read_undo_cmd(int64_t pos, uint64_t tid, int32_t &cmd) {
  if (pos < 0) return false;
  if (use_undo_space) {
    ReadBlk rb(undo_addr_space(pos), undo_addr_blk(pos));
    const uint8_t *b = rb.bytes();
    uint16_t l = b && ublk_owner(b) == tid ? item_len_at(b, undo_addr_off(pos)) : 0;
    if (l == 0) return false;
    const uint8_t *src = b + UB_ITEMS + undo_addr_off(pos) + 2;
    if (xrd16(src, 0) != UK_PIECE) {
      if (l < UNDO_HEAD_LEN || undo_kind(src) <= 98) return false;
      cmd = undo_cmd_no(src);
      return true;
    }
    if (l >= UP_HEAD_LEN + UNDO_HEAD_LEN && xrd16(src, UP_N) >= UNDO_HEAD_LEN) {
      cmd = undo_cmd_no(src + UP_HEAD_LEN);
      return true;
    }
  }
  uint8_t *it = load_undo_item(pos, tid);
  if (!it) return false;
  cmd = undo_cmd_no(it);
  mc_free(curr_mem(), it);
  return true;
}

int64_t get_last_undo_pos(uint32_t space, uint32_t blk) {
  if ((int32_t)space <= 0) return UNDO_NONE;
  ReadBlk rb(space, blk);
  const uint8_t *b = rb.bytes();
  if (!b) return UNDO_NONE;
  uint32_t used = ublk_used(b);
  if (used == 0) return UNDO_NONE;
  uint32_t off = 0, last = 0;
  while (off < used) {
    uint16_t l = item_len_at(b, off);
    if (l == 0) return UNDO_NONE;
    last = off;
    off += 2u + l;
  }
  const uint8_t *it = b + UB_ITEMS + last + 2;
  uint16_t kind = xrd16(it, 0);
  if (kind == UK_PIECE) return item_len_at(b, last) >= UP_HEAD_LEN ? (int64_t)xrd64(it, UP_FIRST) : UNDO_NONE;
  // Every undo kind, the LOB section list (114) included: a log whose
  // newest item is of a kind left out here would be skipped whole.
  if (kind >= UK_CMD_BEGIN && kind < UK_KIND_NUM) return make_undo_addr(space, blk, (uint16_t)last);
  return UNDO_NONE;
}
