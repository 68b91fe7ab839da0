// Heap row update: the changed fields overwritten in place (partial
// update), or a whole new image put into the same slot (replace), with an
// overflow tail when it no longer fits the block. A row never changes its
// slot; each change leaves the previous version behind its undo address.
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "storage/heap/heap_int.h"
#include "storage/heap/heap_sync_if.h"
#include "storage/heap/ov_store.h"
#include "storage/heap/row_compress.h"
#include "storage/trans_ctl.h"
#include "storage/txn/lock.h"
#include "storage/undo/undo.h"

namespace {

constexpr int NEXT_LEN = 8;

// A scratch cell released at scope end.
struct ScratchVar {
  ZMVar v{};
  ~ScratchVar() { var_release(&v); }
};

// Completes rec from the old (uncompressed) image: fields neither set nor
// marked changed take the old values; NULLs keep the old stored length.
void fill_new_rec(Record *rec, uint8_t *old) {
  const uint8_t *s = old + ROW_HEAD_LEN;
  int n = srow_col_num(s);
  for (int i = 0; i < rec->col_num && i < n; ++i) {
    ZMVar *c = &rec->vals[i];
    if (!var_is_null(c)) continue;
    uint8_t *at;
    int len;
    if (!heap_field_place(old, i, &at, &len)) continue;
    if (c->cap & CF_CHANGED) {
      c->len = (c->len & ~VAR_LEN_MASK) | (uint32_t)len;
      continue;
    }
    if (srow_is_null(s, i)) {
      var_set_null(c);
      c->len = (c->len & ~VAR_LEN_MASK) | (uint32_t)len;
    } else if (len <= 8) {
      var_release(c);
      c->data.u64 = 0;
      memcpy(c->data.b, at, (size_t)len);
      c->len = VF_NOT_NULL | (uint32_t)len;
    } else {
      var_release(c);
      c->data.ptr = at;
      c->len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
    }
  }
}

// The image padded with zeros to S bytes plus the 8 bytes replace_ov and
// the next position need.
std::vector<uint8_t> padded(const Row *row, int len, int S) {
  std::vector<uint8_t> v((size_t)S + NEXT_LEN, 0);
  memcpy(v.data(), row, (size_t)len);
  return v;
}

}  // namespace

// Puts `image` (S stored bytes) into the slot; buf is the locked block,
// handed back (possibly re-taken) to the caller.
int replace_heap_row(Store *s, int16_t blk, BuffHandle &buf, int16_t slot, Row *image, int flags, bool sync) {
  int len = row_len(image);
  int S = heap_stored_len(image);
  std::vector<uint8_t> img = padded(image, len, S);
  int L;
  uint8_t *old = heap_slot_row(buf.blk(), slot, &L);
  if (!old) return 0;
  bool old_cont = heap_row_flags(old) & ROW_CONTINUED;
  int F = blk_free_size(buf.blk());
  if ((!old_cont && S <= L + F - 4) || (old_cont && S <= L - NEXT_LEN)) {
    if (old_cont)
      heap_row_flags(img.data()) |= ROW_CONTINUED;
    else
      heap_row_flags(img.data()) &= (uint8_t)~ROW_CONTINUED;
    {
      MutexLock g(heap_op_mutex(s->store_no));
      if (sync) sync_heap_replace(s, blk, slot, img.data(), S, flags);
      uint64_t v = heap_next_lsn(s);
      if (!heap_is_temp(s)) {
        uint64_t x = xlog_reg_replace_tup(v, s->store_no, blk, slot, img.data(), S);
        if (x > buf.get()->redo_pos) buf.get()->redo_pos = x;
      }
      set_blk_version(buf.blk(), v);
    }
    blk_replace_nth_tup(buf.blk(), slot, img.data(), (int16_t)S);
    return 0;
  }
  // An overflow tail: inserters and other tails are kept out while the
  // chain is allocated; the block is re-taken, its rows may have moved.
  buf.reset(nullptr);
  HeapLock ins_lock(LOCK_KIND_STORE_INS | s->store_no, LOCK_X, false);
  if (sync) sync_heap_replace(s, blk, slot, img.data(), S, flags);
  buf.reset(lock_store_buff(s, blk, 2));
  heap_row_flags(img.data()) |= ROW_CONTINUED;
  old = heap_slot_row(buf.blk(), slot, &L);
  if (!old) zm_raise(SYSEX, ERR_EMP_TUP);
  int P = L - NEXT_LEN;
  int64_t pos;
  Buffer *chain;
  if (!old_cont) {
    chain = alloc_ov(s, nullptr, pos);
  } else {
    memcpy(&pos, old + L - NEXT_LEN, NEXT_LEN);
    Store *cs = ov_pos_store(pos) ? get_store(ov_pos_store(pos)) : s;
    if (!cs) zm_raise(SYSEX, 23);
    chain = lock_store_buff(cs, ov_pos_blk(pos), 2);
  }
  replace_ov(s, buf.get(), chain, pos, (char *)img.data() + P, S - P, !old_cont);
  memcpy(img.data() + P, &pos, NEXT_LEN);
  {
    MutexLock g(heap_op_mutex(s->store_no));
    uint64_t v = heap_next_lsn(s);
    if (!heap_is_temp(s)) {
      uint64_t x = xlog_reg_replace_tup(v, s->store_no, blk, slot, img.data(), L);
      if (x > buf.get()->redo_pos) buf.get()->redo_pos = x;
    }
    set_blk_version(buf.blk(), v);
  }
  blk_replace_nth_tup(buf.blk(), slot, img.data(), (int16_t)L);
  return 0;
}

Row *heap_whole_row(Store *s, const Buffer *buf, int slot, int *out_len) {
  int L;
  uint8_t *row = heap_slot_row(buf->data, slot, &L);
  if (!row) return nullptr;
  int total = row_len((Row *)row);
  auto *dst = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)(total + NEXT_LEN));
  if (!(heap_row_flags(row) & ROW_CONTINUED)) {
    if (total > L) zm_raise(SYSEX, 23);
    memcpy(dst, row, (size_t)total);
  } else {
    int first = L - NEXT_LEN;
    if (first > total) first = total;
    memcpy(dst, row, (size_t)first);
    int64_t next;
    memcpy(&next, row + L - NEXT_LEN, NEXT_LEN);
    int want = total - first;
    if (want > 0 && copy_ov_data(s, next, (char *)dst + first, want) != want) zm_raise(SYSEX, 23);
  }
  *out_len = total;
  return (Row *)dst;
}

int update_heap_row(Store *s, int16_t blk, int16_t slot, Record *rec, int flags) {
  heap_wait_barrier();
  TransCtl *t = heap_trans();
  HeapLock store_lock(LOCK_KIND_STORE | s->store_no, LOCK_IX, true);
  if (heap_store_state(s) != STO_MAJOR) return HEAP_NOT_MAJOR;
  BuffHandle b(lock_store_buff(s, blk, 2), 1, true);
  int L;
  uint8_t *row = heap_slot_row(b.blk(), slot, &L);
  // The table level guarantees a row; a missing one is reported as such.
  if (!row) return HEAP_NO_ROW;
  int64_t pos = heap_row_pos(s->store_no, blk, slot);
  uint8_t fl = heap_row_flags(row);
  int n = srow_col_num(row + ROW_HEAD_LEN);
  if (n == rec->col_num && (flags & HF_PARTIAL) && !(fl & (ROW_CONTINUED | SR_COMPRESSED))) {
    int64_t A = UNDO_NONE;
    uint64_t v;
    {
      MutexLock g(heap_op_mutex(s->store_no));
      sync_heap_update(s, blk, slot, rec, flags);
      if (!(flags & HF_NO_UNDO)) A = undo_reg_part_update(pos, (Row *)row, rec, (uint32_t)t->cmd_no);
      v = heap_next_lsn(s);
      if (!heap_is_temp(s)) {
        uint64_t x = xlog_reg_part_update(v, t->tid, (uint32_t)t->cmd_no, s->store_no, blk, slot, (uint64_t)A, rec);
        if (x > b.get()->redo_pos) b.get()->redo_pos = x;
      }
      set_blk_version(b.blk(), v);
    }
    heap_set_row_undo(row, A);
    for (int i = 0; i < rec->col_num; ++i) {
      ZMVar *c = &rec->vals[i];
      if (!(c->cap & CF_CHANGED)) continue;
      ZMVar *val = var_deref(c);
      if (var_is_null(val))
        heap_set_field_null(row, i, true);
      else
        heap_put_field(row, i, (const uint8_t *)var_ptr(val), (int)var_len(val));
    }
    heap_stamp_writer(row, t->tid);
    return 0;
  }
  // Whole new image. The old one, joined from its pieces when continued.
  int old_len = 0;
  Row *old = heap_whole_row(s, b.get(), slot, &old_len);
  MemCtx *mem = curr_mem();
  ScratchVar scratch;
  uint8_t *plain = (uint8_t *)old;
  if (heap_row_flags((uint8_t *)old) & SR_COMPRESSED) {
    if (row_decompress(old, &scratch.v) < 0) zm_raise(SYSEX, 23);
    plain = (uint8_t *)var_ptr(&scratch.v);
  }
  fill_new_rec(rec, plain);
  Row *nimg = make_heap_row(mem, rec, false);
  if (n != rec->col_num) {
    int S = heap_stored_len(nimg);
    int F = blk_free_size(b.blk());
    bool cont = fl & ROW_CONTINUED;
    bool fits = cont ? S <= L - NEXT_LEN : S <= L + F - 4;
    if (!fits && L - NEXT_LEN < srow_null_len(rec->col_num) + 22) {
      mc_free(mem, nimg);
      mc_free(mem, old);
      zm_raise(ERROR, ERR_STO_BLK_3115);
    }
  }
  heap_stamp_writer((uint8_t *)nimg, t->tid);
  int64_t A = UNDO_NONE;
  if (!(flags & HF_NO_UNDO)) A = undo_reg_heap_replace(pos, old, (uint32_t)t->cmd_no);
  heap_set_row_undo((uint8_t *)nimg, A);
  int r = replace_heap_row(s, blk, b, slot, nimg, flags, true);
  b.reset(nullptr);
  mc_free(mem, nimg);
  mc_free(mem, old);
  return r;
}
