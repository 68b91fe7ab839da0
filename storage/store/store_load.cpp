// Start-up of the local stores: init_stores for a new database,
// load_stores from the local system space, reload_stores after a restore
// and statistics_store_num after roll-forward. See store.h.
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "base/xmsg.h"
#include "storage/block/buff.h"
#include "storage/block/buff_maint.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "storage/store/store_int.h"

// Fills the batch tables with store records, either by building a fresh first batch or by copying
// record images out of the system space. In a fresh batch record 2 heads the free list, which runs
// from 3 to the last slot and ends with 0. Loading installs records only; statistics_store_num
// derives the counters from them afterwards. It zeroes three of these itself, while the live-copy
// figures are only added to and rely on free_store_batches having zeroed them.
void init_stores() {
  free_store_batches();
  Store *batch = ensure_batch(0);
  for (uint32_t i = 0; i < STORE_BATCH; ++i) {
    Store *s = &batch[i];
    s->store_no = i;
    if (i >= 3) s->next_no = i + 1 < STORE_BATCH ? i + 1 : 0;
  }
  batch[2].next_no = 3;
  for (uint32_t i = 0; i < STORE_BATCH; ++i) save_store_ctl(&batch[i], true, false);
  free_store_num = STORE_BATCH - 3;
  flush_space_buffs(sys_space);
}

void load_stores() {
  xmsg_printf("Load all local stores...");
  fflush(stdout);
  int R = store_recs_per_blk();
  // The blocks the space's counted files hold (its chunks, when the files
  // are whole chunks).
  int64_t blocks = 0;
  for (DataFile *f = sys_space ? sys_space->files : nullptr; f; f = f->next) {
    blocks += f->block_count;
    // A file counts the ones after it only when it is full, and a max_size of -1 is never full.
    // With sizes 100 of 100 and 50 of 100, both are counted and the walk ends there.
    if (!(f->size >= f->max_size && f->max_size != -1)) break;
  }
  uint32_t expect = 0;
  for (int64_t blk = 0; blk < blocks && expect < TMP_STORE_BASE; ++blk) {
    Buffer *b = lock_space_buff((uint32_t)sys_space_id, (uint32_t)blk, 1, 0);
    if (!b) zm_raise(SYSEX, ERR_SBLK_ERROR, my_node_id, sys_space_id, (int)blk);
    for (int k = 0; k < R; ++k) {
      const uint8_t *p = blk_bytes(b->data) + BLK_HEAD_SIZE + k * STORE_REC;
      uint32_t no;
      memcpy(&no, p, 4);
      // Records are taken strictly in number order, so a slot holding another number, such as a
      // zeroed one after store 0, is skipped.
      if (no != expect) continue;
      // Number 65537 goes to batch 1, slot 1.
      Store *batch = ensure_batch(no >> 16);
      memcpy(&batch[no & 0xFFFF], p, STORE_REC);
      batch[no & 0xFFFF].dup_mask = 0;
      ++expect;
    }
    unlock_buff(b, 1, false);
  }
  xmsg_printf("ok.\r\n");
}

void reload_stores() {
  free_store_batches();
  load_stores();
}

void statistics_store_num() {
  free_store_num = droped_store_num = delay_drop_num = 0;
  for (int i = 0; i < STORE_BATCH; ++i) {
    Store *batch = store_batch_tab[i];
    if (!batch) continue;
    for (int k = 0; k < STORE_BATCH; ++k) {
      Store *s = &batch[k];
      s->dup_mask = 0;
      if (s->gsto_no != 0) s->copy_flags |= STO_C_UNCONFIRMED;
      int st = store_state(s);
      if (st == STO_MAJOR && s->gsto_no > 1) add_store_counts(1, 1);
      if (st == STO_MIRROR && s->gsto_no > 1) add_store_counts(1, 0);
      if (st == STO_MIRROR && (s->store_flags & STO_F_DELAY)) ++delay_drop_num;
      if (st == STO_DROPPED) ++droped_store_num;
      // Stores 0 to 2 stay out of the figure, as in init_stores. Slots that were never loaded keep
      // number 0 and are left out too.
      if (st == STO_FREE && s->store_no > 2) ++free_store_num;
    }
  }
}
