// Dropping stores, delayed drops and freeing dropped stores: the three
// record lists of batch 0 and the 120 one-minute slots. See store_drop.h.
#include "storage/store/store_drop.h"

#include <cstring>

#include "runtime/log.h"
#include "storage/store/row_num_watch.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/door_fn.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"

namespace {

// Overflow heads (ov_sto_no << 32 | ov_blk_no as 16 bits) of freed
// stores, in cata_mem; grown 256 entries at a time.
struct OvVec {
  int32_t n;
  int32_t cap;
  uint64_t v[1];
};

OvVec *ov_push(OvVec *vec, uint64_t head) {
  if (!vec || vec->n == vec->cap) {
    int32_t cap = vec ? vec->cap + 256 : 256;
    uint32_t size = (uint32_t)(sizeof(OvVec) + sizeof(uint64_t) * (size_t)(cap - 1));
    vec = (OvVec *)(vec ? mc_realloc(cata_mem, vec, size) : mc_alloc0(cata_mem, size));
    vec->cap = cap;
  }
  vec->v[vec->n++] = head;
  return vec;
}

void free_ov_vec(OvVec *vec, const char *text) {
  for (int32_t i = 0; i < vec->n; ++i) {
    uint32_t sto = (uint32_t)(vec->v[i] >> 32);
    int16_t blk = (int16_t)(vec->v[i] & 0xFFFF);
    if (g_trace_print & 4) reg_sys_trace("FreeDropStoOV", text, (int)i, (int)sto, (int)blk);
    free_ov_blks(sto, blk);
  }
  mc_free(cata_mem, vec);
}

// Each swapped on its own (door_fn.h).
DoorFn<int32_t (*)()> chkpt_no_fn;
DoorFn<void (*)(bool)> chkpt_force_fn;

// A store in use: not a list head, not free (a free record has no change
// number), not dropped and not waiting for a delayed drop.
bool in_use(Store *s) {
  if (!s || s->store_no <= 2 || s->space_id == 0) return false;
  MutexLock lk(store_latch(s->store_no));
  return s->lsn != 0 && store_state(s) != STO_DROPPED && !(s->store_flags & STO_F_DELAY);
}

// The copy state, read under the record's latch.
int state_of(Store *s) {
  MutexLock lk(store_latch(s->store_no));
  return store_state(s);
}

// The last entry of the list headed by h (h itself when empty), found by
// following next_no from the recorded last entry (see store_drop.h).
Store *list_last(Store *h) REQUIRES(sys_space->mutex) {
  Store *t = h->head_tail_no ? store_rec(h->head_tail_no) : h;
  if (!t) t = h;
  int64_t bound = (int64_t)store_batch_num.load(std::memory_order_relaxed) * STORE_BATCH;
  for (int64_t i = 0; t->next_no && i < bound; ++i) {
    Store *n = store_rec(t->next_no);
    if (!n || n == h) break;
    t = n;
  }
  return t;
}

// Clears every field of a record but its number, chunk and space, field
// by field rather than wiped and restored: those three are read without
// the latch (lookups by number, the choice of latch itself) and must
// never pass through zero. The caller holds the latch.
void clear_record(Store *s) {
  s->head_tail_no = s->prev_no = s->next_no = s->gsto_no = 0;
  memset(s->reserved1, 0, sizeof s->reserved1);
  s->hot_blk_no = s->root_blk_no = 0;
  s->ov_sto_no = 0;
  s->ov_blk_no = 0;
  s->encry_id = s->reserved2 = 0;
  s->store_flags = s->copy_flags = 0;
  memset(s->reserved3, 0, sizeof s->reserved3);
  s->mirror_nid1 = s->mirror_nid2 = 0;
  s->mirror_sto1 = s->mirror_sto2 = 0;
  s->row_num = s->del_num = 0;
  s->dup_mask = s->lsn = 0;
}

// Rewrites a record as dropped under checkpoint number chk: number, chunk,
// space, overflow head and media-error bit kept, the rest cleared.
void make_dropped(Store *s, int32_t chk) {
  row_num_watch_forget(s->store_no);
  MutexLock lk(store_latch(s->store_no));
  const uint32_t ov_sto_no = s->ov_sto_no;
  const int16_t ov_blk_no = s->ov_blk_no;
  const uint8_t media = s->copy_flags & STO_C_MEDIA_ERR;
  clear_record(s);
  s->ov_sto_no = ov_sto_no;
  s->ov_blk_no = ov_blk_no;
  s->copy_flags = media;
  s->store_flags = (uint8_t)(STO_DROPPED << 5);
  drop_chk_no(s) = chk;
}

void save3(Store *a, Store *b, Store *c, uint64_t pos) {
  save_store_ctl1(a, pos);
  if (b != a) save_store_ctl1(b, pos);
  if (c != a && c != b) save_store_ctl1(c, pos);
}

// One delayed entry (the first of record 0's list) dropped; its number.
uint32_t drop_first_delayed(int32_t chk, int slot) REQUIRES(sys_space->mutex) {
  Store *d0 = store_rec(0);
  uint32_t no = d0->next_no;
  Store *a = no ? store_rec(no) : nullptr;
  if (!a) return 0;
  d0->next_no = a->next_no;
  if (d0->head_tail_no == no || a->next_no == 0) d0->head_tail_no = 0;
  count_state_change(a, state_of(a), STO_DROPPED);
  --delay_drop_num;
  ++droped_store_num;
  if (g_trace_print & 4)
    reg_sys_trace("DropDlySto", "drop delay store(gsto:%d,sto:%d) time:%ld slot:%d", (int)a->gsto_no, (int)no,
                  (long)sys_time.load(), slot);
  make_dropped(a, chk);
  Store *d1 = store_rec(1);
  Store *t = list_last(d1);
  t->next_no = no;
  d1->head_tail_no = no;
  // The unlink and the append in one record: a crash between two records
  // would leave the store in neither list, its chunk lost. Record 1's new
  // last entry follows in its own record when the list was not empty; a
  // crash that loses it leaves a stale last entry, which list_last walks
  // past.
  uint64_t pos = xlog_reg_store_info3(d0, t, a);
  save3(d0, t, a, pos);
  if (t != d1) {
    uint64_t p1 = xlog_reg_store_info1(d1);
    save_store_ctl1(d1, p1);
  }
  return no;
}

// Frees the first dropped entry when its drop is old enough; false when
// there is none to free.
bool free_first_dropped(uint32_t k, bool now, OvVec **vec) REQUIRES(sys_space->mutex) {
  Store *d1 = store_rec(1);
  Store *q = d1->next_no ? store_rec(d1->next_no) : nullptr;
  if (!q || state_of(q) != STO_DROPPED) return false;
  if (!now && (uint32_t)drop_chk_no(q) >= k) return false;
  if (g_trace_print & 4)
    reg_sys_trace("FreeDropSto", "free drop store(sto:%d) time:%ld,chkpt_no:%d", (int)q->store_no,
                  (long)sys_time.load(), (int)drop_chk_no(q));
  const bool media = q->copy_flags & STO_C_MEDIA_ERR;
  if (q->ov_sto_no != 0 && !media) *vec = ov_push(*vec, (uint64_t)q->ov_sto_no << 32 | (uint16_t)q->ov_blk_no);
  d1->next_no = q->next_no;
  if (q->next_no == 0) d1->head_tail_no = 0;
  --droped_store_num;
  ++free_store_num;
  Store *d2 = store_rec(2);
  {
    MutexLock lk(store_latch(q->store_no));
    clear_record(q);
    // A chunk on failed media is never handed out again: forgotten.
    if (media) {
      q->chunk_no = 0;
      q->space_id = 0;
    }
    q->next_no = d2->next_no;
  }
  d2->next_no = q->store_no;
  // The unlink and the push in one record (see drop_first_delayed).
  uint64_t pos = xlog_reg_store_info3(d1, d2, q);
  save3(d1, d2, q, pos);
  return true;
}

}  // namespace

void drop_store(uint32_t store_no) {
  if (store_no >= TMP_STORE_BASE) {
    drop_tmp_store(store_no);
    return;
  }
  if (!sys_space) return;
  const int32_t chk = sto_chkpt_no();
  MutexLock lk(sys_space->mutex);
  Store *s = store_rec(store_no);
  // Callers pass live stores; anything else (absent, free, dropped or
  // delayed) is left alone rather than linked into a second list.
  if (!in_use(s)) return;
  Store *d = store_rec(1);
  Store *t = list_last(d);
  count_state_change(s, state_of(s), STO_DROPPED);
  ++droped_store_num;
  make_dropped(s, chk);
  d->head_tail_no = store_no;
  t->next_no = store_no;
  uint64_t pos = xlog_reg_store_info3(d, t, s);
  save3(d, t, s, pos);
}

void drop_stores(uint32_t store_no) {
  while (store_no != 0 && get_store(store_no)) {
    uint32_t next = get_store(store_no)->next_no;
    drop_store(store_no);
    store_no = next;
  }
}

int on_rbc_drop_store(int, const uint8_t *arg, uint8_t *) {
  uint32_t store_no;
  memcpy(&store_no, arg + 16, 4);
  drop_store(store_no);
  return 16;
}

void delay_drop_store(uint32_t store_no) {
  if (!sys_space) return;
  const int slot = (int)((my_sys_tick.load() / 60000 + store_drop_delay) % 120);
  MutexLock lk(sys_space->mutex);
  Store *s = store_rec(store_no);
  if (!in_use(s)) return;
  delay_drop_slots[slot].store((int32_t)store_no);
  Store *d0 = store_rec(0);
  Store *t = list_last(d0);
  d0->head_tail_no = store_no;
  t->next_no = store_no;
  count_state_change(s, state_of(s), STO_MIRROR);
  {
    MutexLock ll(store_latch(store_no));
    s->head_tail_no = 0;
    s->next_no = 0;
    s->prev_no = 0;
    s->store_flags = (uint8_t)((s->store_flags & 0x1F) | STO_MIRROR << 5 | STO_F_DELAY);
  }
  if (g_trace_print & 4)
    reg_sys_trace("DlyDropSto", "delay drop store(gsto:%d,sto:%d) time:%ld slot:%d", (int)s->gsto_no,
                  (int)store_no, (long)sys_time.load(), slot);
  uint64_t pos = xlog_reg_store_info3(d0, t, s);
  save3(d0, t, s, pos);
  ++delay_drop_num;
}

void drop_delay_stores(bool all) {
  if (!sys_space) return;
  const int slot = (int)((my_sys_tick.load() / 60000) % 120);
  const int32_t chk = sto_chkpt_no();
  MutexLock lk(sys_space->mutex);
  const uint32_t last = (uint32_t)delay_drop_slots[slot].exchange(0);
  if (last == 0 && !all) return;
  for (;;) {
    uint32_t no = drop_first_delayed(chk, slot);
    if (no == 0 || (!all && no == last)) break;
  }
}

void free_droped_stores(uint32_t chk_no, bool now) {
  if (!sys_space) return;
  Mutex &mu = sys_space->mutex;
  // From a checkpoint only tried (see store_drop.h).
  if (now)
    mu.lock();
  else if (!mu.try_lock())
    return;
  OvVec *vec = nullptr;
  try {
    sys_space->mutex.assert_held();
    while (free_first_dropped(chk_no, now, &vec)) {
    }
  } catch (...) {
    mu.unlock();
    if (vec) free_ov_vec(vec, "free drop store ov blks(idx:%d,sto:%d,blk:%d)");
    throw;
  }
  mu.unlock();
  if (!vec) return;
  if (now)
    free_ov_vec(vec, "free drop store ov blks(idx:%d,sto:%d,blk:%d)");
  else
    add_task(TASK_FREE_OV, vec, 0, 0);
}

void free_store_ov(void *vec) {
  free_ov_vec((OvVec *)vec, "async free drop store ov blks(idx:%d,sto:%d,blk:%d)");
}

void init_store_drop() { set_task_handler(TASK_FREE_OV, free_store_ov); }

void set_store_chkpt_if(const StoreChkptIf &cif) {
  chkpt_no_fn = cif.sample_no;
  chkpt_force_fn = cif.force;
}

StoreChkptIf store_chkpt_if_now() { return {chkpt_no_fn.get(), chkpt_force_fn.get()}; }

int32_t sto_chkpt_no() {
  auto fn = chkpt_no_fn.get();
  return fn ? fn() : 0;
}

void sto_force_chkpt(bool all) {
  if (auto fn = chkpt_force_fn.get()) fn(all);
}
