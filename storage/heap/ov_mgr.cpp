// The overflow head stores and block lists: start-up and binding of head
// stores to tablespaces, taking a block for a data store (from the head's
// free list, formatting a new chunk when it is empty), choosing where a
// piece goes, and giving a data store's blocks back to the free lists.
#include <atomic>
#include <cstring>

#include "base/err.h"
#include "runtime/log.h"
#include "base/setup.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_int.h"
#include "storage/heap/ov_store.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"

Mutex ov_mutex[32];

namespace {

constexpr int ERR_DISK_SPACE_NO = 47;
constexpr int ERR_BLK_ERROR_NO = 329;

Store *head_at(int i) { return get_store(OV_FIRST_HEAD + (uint32_t)i); }

// The temporary head stores, made anew at every start (0: none). Written
// by the boot thread before any overflow work, read by every writer
// (release / acquire).
std::atomic<uint32_t> tmp_heads[OV_HEAD_NUM];

Store *tmp_head_at(int i) {
  uint32_t no = tmp_heads[i].load(std::memory_order_acquire);
  return no ? get_store(no) : nullptr;
}

// The 32 temporary head stores, head i bound to temporary tablespace i.
// Without the temporary-store manager there are none, and temporary data
// stores get no overflow blocks (error 47).
void make_tmp_heads() {
  int nt = temp_space_num.load(std::memory_order_acquire);
  for (int i = 0; i < OV_HEAD_NUM; ++i) {
    Store *h;
    try {
      h = create_store(0, STO_F_TEMP, STO_MAJOR, 0, 0, 0, 0);
    } catch (ZMEx &e) {
      reg_sys_trace("OV", "no temporary ov_head: error %d", (int)e.no);
      return;
    }
    h->space_id = i < nt && temp_spaces[i] ? temp_spaces[i]->number : OV_UNBOUND;
    tmp_heads[i].store(h->store_no, std::memory_order_release);
  }
}

bool space_exists(uint16_t no) {
  return no < MAX_SPACES && all_spaces[no].load(std::memory_order_acquire) != nullptr;
}

// Binds head store `h` to tablespace `space` and saves its record with
// redo.
// The binding is read without a lock by every head lookup (acquire) and
// copied by the checkpoint under the record latch.
void bind_head(Store *h, uint16_t space) {
  {
    MutexLock lk(store_latch(h->store_no));
    std::atomic_ref<uint16_t>(h->space_id).store(space, std::memory_order_release);
  }
  save_store_ctl(h, true, false);
}

uint16_t head_space(Store *h) {
  return std::atomic_ref<uint16_t>(h->space_id).load(std::memory_order_acquire);
}

// A new block for the data store, locked exclusive and linked in front of
// its list, with its position; null when none can be had.
Buffer *append_ov(Store *data, int64_t &pos_out) {
  Store *head = ov_head_store(data->space_id);
  if (!head) return nullptr;
  MutexLock g(ov_mutex[head->store_no % 32]);
  if (head->ov_sto_no == 0) {
    Store *ns;
    try {
      ns = append_store(head, data->space_id);
    } catch (ZMEx &) {
      return nullptr;
    }
    uint64_t pos = ov_is_temp(ns) ? 0 : xlog_reg_init_ov(ns->store_no);
    format_ov_store(ns, pos);
    set_ov_pair(head, ns->store_no, 0);
    save_store_ctl(head, true, false);
  }
  Store *fs = get_store(head->ov_sto_no);
  if (!fs) zm_raise(SYSEX, 847);
  int16_t blk = head->ov_blk_no;
  BuffHandle b(lock_ov_blk(fs, blk, 2), 1, true);
  set_ov_pair(head, ov_next_store(b.blk()), blk_next(b.blk()));
  save_store_ctl(head, true, false);

  format_ov_blk(b.blk(), fs->encry_id, data->ov_sto_no, data->ov_blk_no, blk_version(b.blk()));
  uint32_t next_sto = data->ov_sto_no;
  int16_t next_blk = data->ov_blk_no;
  set_ov_pair(data, fs->store_no, blk);
  save_store_ctl(data, false, false);
  if (!ov_is_temp(data)) {
    uint64_t pos = xlog_reg_append_ov(data->store_no, fs->store_no, next_sto, blk, next_blk);
    if (pos > b.get()->redo_pos) b.get()->redo_pos = pos;
  }
  pos_out = ov_pos(fs->store_no, blk, 0);
  return b.give();
}

// The data store's current overflow block, read under its head's ov_mutex
// (append_ov changes the pair there; without a head nothing changes it).
void current_ov_blk(Store *data, uint32_t &sno, int16_t &blk) {
  Store *head = ov_head_store(data->space_id);
  if (!head) {
    sno = data->ov_sto_no;
    blk = data->ov_blk_no;
    return;
  }
  MutexLock g(ov_mutex[head->store_no % 32]);
  sno = data->ov_sto_no;
  blk = data->ov_blk_no;
}

}  // namespace

void set_ov_pair(Store *s, uint32_t sno, int16_t blk) {
  MutexLock lk(store_latch(s->store_no));
  s->ov_sto_no = sno;
  s->ov_blk_no = blk;
}

bool ov_same_blk(const Buffer *b, const Store *s, int blk) {
  return b && b->space_id == s->space_id &&
         b->blk_sn == (uint32_t)((int64_t)s->chunk_no * blks_per_chunk() + blk);
}

Buffer *lock_ov_blk(const Store *sto, int blk, int mode, int flags) {
  Buffer *b = nullptr;
  if (blk >= 0 && blk < blks_per_chunk() && sto->space_id != 0 && sto->space_id != OV_UNBOUND) {
    uint32_t sn = (uint32_t)((int64_t)sto->chunk_no * blks_per_chunk() + blk);
    b = lock_space_buff(sto->space_id, sn, mode, flags);
  }
  if (!b) {
    report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)blk);
    zm_raise(SYSEX, ERR_BLK_ERROR_NO, my_node_id, (int)sto->store_no, blk);
  }
  return b;
}

Store *ov_pos_store_of(Store *data, uint32_t sno) {
  if (sno == 0 || sno == data->store_no) return data;
  Store *s = get_store(sno);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}

void format_ov_blk(Block *b, int encry_id, uint32_t next_sto, int16_t next_blk, uint64_t version) {
  init_slotted_blk(b, BLK_T_HEAP, encry_id, next_blk, version);
  set_ov_next_store(b, next_sto);
}

void format_ov_store(Store *sto, uint64_t redo_pos) {
  int n = blks_per_chunk();
  for (int i = 0; i < n; ++i) {
    BuffHandle b(lock_ov_blk(sto, i, 2, BUFF_NEW), 1, true);
    memset(b.blk(), 0, (size_t)g_blk_size);
    bool last = i + 1 == n;
    format_ov_blk(b.blk(), sto->encry_id, last ? 0 : sto->store_no, last ? 0 : (int16_t)(i + 1), 0);
    if (redo_pos > b.get()->redo_pos) b.get()->redo_pos = redo_pos;
  }
}

Store *ov_head_store(uint16_t space) {
  if (space == 0 || space == OV_UNBOUND) return nullptr;
  for (int i = 0; i < OV_HEAD_NUM; ++i) {
    Store *h = head_at(i);
    if (h && head_space(h) == space) return h;
  }
  for (int i = 0; i < OV_HEAD_NUM; ++i) {
    Store *h = tmp_head_at(i);
    if (h && head_space(h) == space) return h;
  }
  return nullptr;
}

void init_ov_mgr() {
  if (head_at(0)) {
    // Heads bound to a tablespace that is gone become free for a new one.
    for (int i = 0; i < OV_HEAD_NUM; ++i) {
      Store *h = head_at(i);
      if (h && h->space_id != OV_UNBOUND && !space_exists(h->space_id)) {
        reg_sys_trace("OV", "unbind ov_head(%d) from missing space %d", (int)h->store_no, (int)h->space_id);
        bind_head(h, OV_UNBOUND);
      }
    }
  } else {
    int nd = data_space_num.load(std::memory_order_acquire);
    for (int i = 0; i < OV_HEAD_NUM; ++i) {
      Store *h = create_store(0, 0, STO_MAJOR, 0, 0, 0, 0);
      if (h->store_no != OV_FIRST_HEAD + (uint32_t)i)
        reg_sys_trace("OV", "ov_head(%d) made as store %d", i, (int)h->store_no);
      bind_head(h, i < nd && data_spaces[i] ? data_spaces[i]->number : OV_UNBOUND);
    }
  }
  for (auto &t : tmp_heads) t.store(0, std::memory_order_release);
  make_tmp_heads();
  set_free_ov_blks_fn(free_ov_blks_impl);
}

void init_ov_mgr4new_space(Tablespace *ts) {
  if (!ts || (ts->kind != SPACE_DATA && ts->kind != SPACE_TEMP) || ov_head_store(ts->number)) return;
  bool temp = ts->kind == SPACE_TEMP;
  for (int i = 0; i < OV_HEAD_NUM; ++i) {
    Store *h = temp ? tmp_head_at(i) : head_at(i);
    if (!h) continue;
    MutexLock g(ov_mutex[h->store_no % 32]);
    if (head_space(h) != OV_UNBOUND) continue;
    if (temp)  // temporary records are never saved
      std::atomic_ref<uint16_t>(h->space_id).store(ts->number, std::memory_order_release);
    else
      bind_head(h, ts->number);
    return;
  }
}

Buffer *alloc_ov(Store *data, Buffer *held, int64_t &pos) {
  uint32_t sno;
  int16_t blk;
  current_ov_blk(data, sno, blk);
  if (sno != 0) {
    Store *bs = ov_pos_store_of(data, sno);
    Buffer *b = ov_same_blk(held, bs, blk) ? held : lock_ov_blk(bs, blk, 2);
    if (blk_free_size(b->data) >= OV_MIN_FREE) {
      pos = ov_pos(bs->store_no, blk, blk_slot_num(b->data));
      return b;
    }
    if (b != held) unlock_buff(b, 1, false);
  }
  Buffer *b = append_ov(data, pos);
  if (!b) zm_raise(ERROR, ERR_DISK_SPACE_NO);
  return b;
}

void free_ov_blks_impl(uint32_t sno, int16_t blk) {
  while (sno && ov_reuse.load(std::memory_order_relaxed)) {
    Store *s = get_store(sno);
    if (!s || (s->copy_flags & STO_C_MEDIA_ERR) || !space_exists(s->space_id)) return;
    Store *head = s;
    if (!(s->copy_flags & STO_C_HEAD) && s->head_tail_no) {
      if (Store *h = get_store(s->head_tail_no)) head = h;
    }
    MutexLock g(ov_mutex[head->store_no % 32]);
    BuffHandle b(lock_ov_blk(s, blk, 2), 1, true);
    uint32_t next_sto = ov_next_store(b.blk());
    int16_t next_blk = blk_next(b.blk());
    if (!ov_is_temp(s)) {
      uint64_t pos = xlog_reg_free_ov_blk(s->store_no, head->ov_sto_no, blk, head->ov_blk_no);
      if (pos > b.get()->redo_pos) b.get()->redo_pos = pos;
    }
    set_ov_next_store(b.blk(), head->ov_sto_no);
    set_blk_next(b.blk(), head->ov_blk_no);
    set_ov_pair(head, s->store_no, blk);
    save_store_ctl(head, false, false);
    sno = next_sto;
    blk = next_blk;
  }
}
