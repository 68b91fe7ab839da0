// Writing store control records to the local system space (with their
// redo records), the counters' flush, copy states and copy lists. Every
// record change is registered in the redo log before its block can reach
// disk: the buffer's redo position covers the record. See store.h.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/setup.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/redo_if.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"
#include "storage/svc_if.h"

Buffer *lock_store_blk(uint32_t store_no) {
  int blk = (int)(store_no / (uint32_t)store_recs_per_blk());
  Buffer *b = lock_space_buff((uint32_t)sys_space_id, (uint32_t)blk, 2, 0);
  if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, blk);
  return b;
}

void put_store_rec(Buffer *b, const Store *sto) {
  int off = BLK_HEAD_SIZE + (int)(sto->store_no % (uint32_t)store_recs_per_blk()) * STORE_REC;
  uint8_t *p = blk_bytes(b->data) + off;
  memcpy(p, sto, STORE_REC);
  memset(p + 64, 0, 8);
}

namespace {

// The record as it stands, taken under its latch while the caller holds
// its block: whoever writes the record into the block (saves and the
// checkpoint's counters) takes what it writes inside that hold, so a
// write never puts back values older than the block already has. The
// change mark stays: only the checkpoint's flush, which writes the block
// through, may clear it. A save's image reaches disk with the block,
// which a checkpoint passes over when the save came after its clock,
// though the counters may hold versions of changes whose redo the
// checkpoint moves past.
Store take_image(Store *sto) {
  MutexLock lk(store_latch(sto->store_no));
  return *sto;
}

}  // namespace

void save_store_ctl(Store *sto, bool log, bool write_through) {
  if (store_is_temp(sto)) return;
  // Room in the log before the buffer is held: runs of records (a new
  // batch is 65,536 of them) would otherwise all go into the reserve of
  // threads inside a block change.
  if (log) sto_redo_room(STORE_REC + 24);
  Buffer *b = lock_store_blk(sto->store_no);
  const Store img = take_image(sto);
  put_store_rec(b, &img);
  if (log) {
    uint64_t pos = xlog_reg_store_info1(&img);
    if (pos) b->redo_pos = pos;
  }
  if (write_through && catalog_write_through != 0)
    unlock_buff_wt(b, 1);
  else
    unlock_buff(b, 1, true);
}

void save_store_ctl1(Store *sto, uint64_t redo_pos, bool write_through) {
  if (store_is_temp(sto)) return;
  Buffer *b = lock_store_blk(sto->store_no);
  const Store img = take_image(sto);
  put_store_rec(b, &img);
  if (redo_pos > b->redo_pos) b->redo_pos = redo_pos;
  if (write_through && catalog_write_through != 0)
    unlock_buff_wt(b, 1);
  else
    unlock_buff(b, 1, true);
}

void flush_store_ctls(bool log) {
  int R = store_recs_per_blk();
  // Without redo the counters count on their blocks alone: each block
  // changed is written through below, before the caller (a checkpoint,
  // recovery) moves the position past the records whose versions the
  // counters hold. A checkpoint's flush would pass it over, changed after
  // the checkpoint's clock.
  std::vector<int> blks;
  for (int i = 0; i < STORE_BATCH; ++i) {
    Store *batch = store_batch_tab[i].load(std::memory_order_acquire);
    if (!batch) continue;
    for (int k = 0; k < STORE_BATCH; ++k) {
      Store *s = &batch[k];
      // The checkpoint holds no store lock: it reads nothing of the record
      // but what the latch guards (its number is the slot's), and copies
      // only the counters it writes; links and copy fields change under
      // the store locks meanwhile.
      Store img{};
      img.store_no = (uint32_t)i << 16 | (uint32_t)k;
      {
        MutexLock lk(store_latch(img.store_no));
        if (!(s->store_flags & STO_F_CHANGED)) continue;
      }
      if (log) sto_redo_room(64);
      Buffer *b = lock_store_blk(img.store_no);
      {
        // Taken inside the block's hold, as the saves take theirs.
        MutexLock lk(store_latch(img.store_no));
        s->store_flags &= (uint8_t)~STO_F_CHANGED;
        img.row_num = s->row_num;
        img.del_num = s->del_num;
        img.lsn = s->lsn;
      }
      uint8_t *p = blk_bytes(b->data) + BLK_HEAD_SIZE + (int)(img.store_no % (uint32_t)R) * STORE_REC;
      memcpy(p + 56, &img.row_num, 4);
      memcpy(p + 60, &img.del_num, 4);
      memcpy(p + 72, &img.lsn, 8);
      if (log) {
        uint64_t pos = xlog_reg_store_lsn(&img);
        if (pos) b->redo_pos = pos;
      }
      unlock_buff(b, 1, true);
      int blk = (int)(img.store_no / (uint32_t)R);
      if (!log && (blks.empty() || blks.back() != blk)) blks.push_back(blk);
    }
  }
  for (int blk : blks) unlock_buff_wt(lock_store_blk((uint32_t)blk * (uint32_t)R), 1);
}

void set_store_state(uint32_t store_no, int state) {
  Store *s = get_store(store_no);
  if (!s) return;
  // Read and changed in one hold: a media error may give the copy up
  // meanwhile, and the counts must follow the state actually replaced.
  int from;
  {
    MutexLock lk(store_latch(store_no));
    from = store_state(s);
    if (from == state) return;
    set_state_bits(s, state);
  }
  count_state_change(s, from, state);
  save_store_ctl(s, true, true);
}

void set_store_mirror(uint32_t store_no, int states, const uint16_t nodes[3], const uint32_t stores[3],
                      uint64_t mask) {
  Store *s = get_store(store_no);
  if (!s) return;
  int slot = 1, own = -1, last = 0;
  uint16_t nid[2] = {s->mirror_nid1, s->mirror_nid2};
  uint32_t sto[2] = {s->mirror_sto1, s->mirror_sto2};
  uint8_t slots = 0;
  for (int i = 0; i < 3; ++i) {
    int st = (states >> (2 * i)) & 3;
    last = st;
    if (nodes[i] == (uint16_t)my_node_id) {
      own = st;
      continue;
    }
    int rec = st == STO_MAJOR ? STO_MIRROR : st;
    if (slot <= 2) {
      nid[slot - 1] = nodes[i];
      sto[slot - 1] = stores[i];
      slots = (uint8_t)(slots | rec << (2 * (slot - 1)));
    }
    ++slot;
  }
  if (own < 0) own = last;
  int from;
  {
    // The copy flags in the same hold: a media error sets its bit there
    // under the latch, and a change made outside it could undo the bit.
    MutexLock lk(store_latch(store_no));
    from = store_state(s);
    set_state_bits(s, own);
    s->mirror_nid1 = nid[0];
    s->mirror_sto1 = sto[0];
    s->mirror_nid2 = nid[1];
    s->mirror_sto2 = sto[1];
    s->copy_flags = (uint8_t)((s->copy_flags & 0xF0) | slots);
    s->dup_mask = own == STO_MAJOR ? mask : 0;
  }
  count_state_change(s, from, own);
  save_store_ctl(s, true, true);
}

bool remove_dup_mask(uint32_t store_no, uint16_t node) {
  Store *s = get_store(store_no);
  if (!s) return false;
  StoLock lk(0x6000000000000000ull | store_no);
  MutexLock g(store_latch(store_no));
  if (node == 0)
    s->dup_mask = 0;
  else
    s->dup_mask &= ~(1ull << ((node - 1) % 64));
  return true;
}
