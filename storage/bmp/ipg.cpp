// Page-store helpers of the secondary index kinds; see ipg.h.
#include "storage/bmp/ipg.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/file/space_tab.h"
#include "storage/log/xlog.h"

// Locks, numbers, hands out and splits the blocks of one store's chunk for the index kinds above
// it. Counters and flags of the store record change under its latch, while block contents are
// reached through buffers from ipg_lock_blk. Failures end in a raise, except that ipg_new_blk
// answers -1 when the chunk is used up.
void ipg_blk_error(const Store *sto, int blk, int level) {
  report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)blk);
  zm_raise(level, ERR_BLK_ERROR, my_node_id, (int)sto->store_no, blk);
  __builtin_unreachable();
}

Buffer *ipg_lock_blk(const Store *sto, int blk, int mode, int flags) {
  int32_t bpc = blks_per_chunk();
  if (blk < 0 || blk >= bpc) ipg_blk_error(sto, blk);
  // Multiplied in 64 bits so a high chunk number cannot overflow int; with 1000 blocks per chunk,
  // block 5 of chunk 3 is 3005.
  uint32_t sn = (uint32_t)((int64_t)sto->chunk_no * bpc + blk);
  Buffer *b = lock_space_buff(sto->space_id, sn, mode, flags);
  if (!b) ipg_blk_error(sto, blk);
  return b;
}

// Increment and read share one latch hold, so two threads cannot get the same number.
uint64_t ipg_next_lsn(Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  sto->store_flags |= STO_F_CHANGED;
  return ++sto->lsn;
}

void ipg_set_lsn(Store *sto, uint64_t lsn) {
  MutexLock lk(store_latch(sto->store_no));
  sto->store_flags |= STO_F_CHANGED;
  sto->lsn = lsn;
}

int ipg_store_state(const Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  return store_state(sto);
}

bool ipg_is_full(const Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  return (sto->copy_flags & STO_C_FULL) != 0;
}

void ipg_set_full(Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  sto->copy_flags |= STO_C_FULL;
}

// hot_blk_no is the highest block handed out: with 1000 blocks and hot_blk_no 989, 10 remain.
int ipg_free_blks(const Store *sto) { return blks_per_chunk() - 1 - sto->hot_blk_no; }

int16_t ipg_new_blk(Store *sto) {
  int16_t blk;
  {
    MutexLock lk(store_latch(sto->store_no));
    if (sto->hot_blk_no >= blks_per_chunk() - 1) return -1;
    blk = ++sto->hot_blk_no;
  }
  // The block is already claimed in memory here, and the latch has been released.
  save_store_ctl(sto, true, false);
  return blk;
}

int16_t ipg_take_blk(Store *sto) {
  int16_t b = ipg_new_blk(sto);
  if (b < 0) zm_raise(ERROR, ERR_DISK_SPACE);
  return b;
}

// Never lowers the count, so repeating a call changes nothing; the store record is not saved here.
bool ipg_raise_blk_count(Store *sto, int blk) {
  MutexLock lk(store_latch(sto->store_no));
  if (sto->hot_blk_no >= blk) return false;
  sto->hot_blk_no = (int16_t)blk;
  return true;
}

void ipg_format_blk(const Store *sto, Block *b, int type, int16_t next, uint64_t version) {
  init_slotted_blk(b, type, sto->encry_id, next, version);
}

void ipg_append_rows(const Block *src, int from, int to, Block *dst) {
  for (int i = from; i < to; ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(src, i, &len);
    if (r) blk_insert_tup(dst, r, (int16_t)len);
  }
}

// The row that reaches half moves out: with half 4000 and rows counting 1500 each, the sums are
// 1500, 3000, 4500, so 2 rows stay.
int ipg_split_keep(const Block *b) {
  int half = (g_blk_size - SLOT_HEAD_SIZE) / 2, n = blk_slot_num(b);
  if (n == 0 || ipg_slot_len(b, 0) + 4 >= half) return 0;
  int sum = ipg_slot_len(b, 0) + 4;
  for (int k = 1; k < n; ++k) {
    sum += ipg_slot_len(b, k) + 4;
    if (sum >= half) return k;
  }
  return n;
}

void ipg_wait_barrier() { bt_wait_barrier(); }

// depth counts ints, not pairs: at 78 the last pair still fits, at 80 it raises before writing.
void ipg_push(VStack *s, const Store *sto, int blk, int slot) {
  if (s->depth + 2 > 80) ipg_blk_error(sto, blk, ERROR);
  s->v[s->depth] = blk;
  s->v[s->depth + 1] = slot;
  s->depth += 2;
}
