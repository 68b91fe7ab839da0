// Creating a store (create_store), adding a batch of 65,536 records when
// the free list is empty, and extending a chain (append_store). See
// store.h. create_store runs under the system space's mutex until its
// records are written, then formats the chunk's first block outside it.
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/space/chunk_bmp.h"
#include "storage/space/space.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"

namespace {

// Adds the next batch of free records and returns its first record.
Store *add_batch() REQUIRES(sys_space->mutex) {
  int32_t n = store_batch_num;
  if ((uint32_t)n << 16 >= TMP_STORE_BASE) zm_raise(ERROR, 1144);
  int64_t need_blks = (int64_t)(n + 1) * STORE_BATCH / store_recs_per_blk();
  int64_t bpc = blks_per_chunk();
  int64_t need_chunks = (need_blks + bpc - 1) / bpc;
  while (sys_space->total_chunks < need_chunks)
    if (!append_sys_space(sys_space)) zm_raise(ERROR, 1144);
  Store *batch = (Store *)mc_alloc0(cata_mem, (uint32_t)(sizeof(Store) * STORE_BATCH));
  uint32_t base = (uint32_t)n << 16;
  for (uint32_t i = 0; i < STORE_BATCH; ++i) {
    batch[i].store_no = base + i;
    batch[i].next_no = i + 1 < STORE_BATCH ? base + i + 1 : 0;
  }
  for (uint32_t i = 0; i < STORE_BATCH; ++i) save_store_ctl(&batch[i], true, false);
  {
    MutexLock lk(store_tab_spin);
    free_store_num += STORE_BATCH;
    store_batch_tab[n].store(batch, std::memory_order_release);
    store_batch_num = n + 1;
  }
  Store *head = store_rec(2);
  head->next_no = base;
  save_store_ctl(head, true, false);
  flush_space_buffs(sys_space);
  return &batch[0];
}

// Decides on the chunk a free record kept from an earlier life: true when
// it is reused. A chunk in another space than the one asked for goes back
// to its space (*ret_space, *ret_chunk), but only once the record's new
// image is logged: until then the record on disk still names it, and a
// failed creation (no chunk in the space asked for) must leave record and
// bitmap agreeing, or the chunk could later be handed out twice.
bool keep_chunk(const Store *s, int space, int *ret_space, int *ret_chunk) {
  *ret_space = 0;
  *ret_chunk = 0;
  if (s->space_id == 0) return false;
  int old_space = s->space_id, old_chunk = s->chunk_no;
  if (space > 0 && old_space != space) {
    *ret_space = old_space;
    *ret_chunk = old_chunk;
    return false;
  }
  if (old_space >= MAX_SPACES || !all_spaces[old_space]) {
    reg_sys_trace("STO_CREATE", "store %d space %d  not exist", (int)s->store_no, old_space);
    return false;
  }
  if (s->copy_flags & STO_C_MEDIA_ERR) {
    reg_sys_trace("STO_CREATE", "store %d space %d chunk %d media err", (int)s->store_no, old_space, old_chunk);
    return false;
  }
  return true;
}

}  // namespace

Store *create_store(uint32_t gsto_no, int type, int copy_state, int encry_id, uint32_t head, uint32_t prev,
                    int space) {
  if (type & STO_F_TEMP) return create_tmp_store(gsto_no, type, encry_id, head, prev, space);
  if (!sys_space) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, 0, 0);
  MutexLock lk(sys_space->mutex);
  Store *list = store_rec(2);
  if (!list) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, 0);
  Store *s = list && list->next_no ? store_rec(list->next_no) : nullptr;
  if (!s) s = add_batch();
  list = store_rec(2);
  int ret_space, ret_chunk;
  int sp = s->space_id, chunk = s->chunk_no;
  bool fresh_chunk = false;
  if (!keep_chunk(s, space, &ret_space, &ret_chunk)) {
    sp = 0;
    chunk = 0;
    if (space != 0) {
      sp = space;
      chunk = alloc_chunk(type, &sp);
      if (chunk < 1) zm_raise(ERROR, ERR_DISK_SPACE);
      fresh_chunk = true;
    }
  }
  list->next_no = s->next_no;
  --free_store_num;
  {
    // Written under the latch as well as the mutex: lookups copy the
    // record under its latch alone, and must not see it half made. The
    // record is saved whole below: no change mark is left for the
    // checkpoint to act on meanwhile.
    MutexLock ll(store_latch(s->store_no));
    s->space_id = (uint16_t)sp;
    s->chunk_no = chunk;
    if (fresh_chunk) s->copy_flags &= (uint8_t)~STO_C_MEDIA_ERR;
    s->hot_blk_no = -1;
    s->root_blk_no = -1;
    s->head_tail_no = head;
    s->next_no = 0;
    s->prev_no = prev;
    s->gsto_no = gsto_no;
    s->copy_flags = (uint8_t)(head == 0 ? s->copy_flags | STO_C_HEAD : s->copy_flags & ~STO_C_HEAD);
    s->encry_id = (uint8_t)encry_id;
    s->lsn = 1;
    s->store_flags = (uint8_t)((type & 7) | (copy_state & 3) << 5 | (s->store_flags & 0x08));
  }
  // Replaying the creation record installs both records and zeroes the
  // store's first block, and the write-ahead rule holds their block back
  // until that record is durable: the records go with the write-back, not
  // written through on the creating thread (the creator's commit makes the
  // record durable).
  uint64_t pos = xlog_reg_cre_store(list, s);
  save_store_ctl1(list, pos, false);
  save_store_ctl1(s, pos, false);
  if (ret_space) {
    free_chunk(ret_space, ret_chunk);
    reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", ret_space, ret_chunk, space);
  }
  if (g_trace_print & 4)
    reg_sys_trace("LSTO_CRE", "create store(gno:%d,sto:%d,type:%d)", (int)gsto_no, (int)s->store_no, type);
  lk.unlock();
  if (space != 0) {
    if (type != 5) {
      Buffer *b = lock_store_data_blk(s, 0, BUFF_NEW);
      memset(b->data, 0, (size_t)g_blk_size);
      unlock_buff(b, 1, true);
      if (type == 2 || type == 3) loblet_init_bmp(s);
    }
    if (gsto_no > 1) add_store_counts(1, copy_state == STO_MAJOR ? 1 : 0);
  }
  return s;
}

Store *append_store(Store *sto, int space) {
  if (store_is_temp(sto)) return append_tmp_store(sto, space);
  Store *head = (sto->copy_flags & STO_C_HEAD) ? sto : get_store(sto->head_tail_no);
  if (!head) head = sto;
  Store *last = head->head_tail_no ? get_store(head->head_tail_no) : head;
  if (!last) last = head;
  // The head may be live.
  const int type = latched_store_type(head);
  Store *ns = create_store(0, type, STO_MAJOR, sto->encry_id, head->store_no, last->store_no, space);
  // Links change under each record's latch, as at creation and drops.
  {
    MutexLock lk(store_latch(last->store_no));
    last->next_no = ns->store_no;
  }
  {
    MutexLock lk(store_latch(head->store_no));
    head->head_tail_no = ns->store_no;
  }
  uint64_t pos = xlog_reg_store_info3(head, last, ns);
  save_store_ctl1(head, pos);
  if (last != head) save_store_ctl1(last, pos);
  return ns;
}
