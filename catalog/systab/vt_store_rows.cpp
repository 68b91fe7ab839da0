// SYS_STORES and the free, dropped and delayed-drop lists of stores
// (vt_storage.h).
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "catalog/systab/vt_row.h"
#include "catalog/systab/vt_storage.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"

namespace {

constexpr int FREE_LIST_MAX = 100000;
// Records 0, 1 and 2 of batch 0 head the lists.
constexpr uint32_t DELAY_HEAD = 0, DROPPED_HEAD = 1, FREE_HEAD = 2;

void store_row(VtRow &r, const Store &s) {
  r.i4("NODEID", my_node_id);
  r.i4("STORE_NO", (int32_t)s.store_no);
  r.i4("PREV_NO", (int32_t)s.prev_no);
  r.i4("NEXT_NO", (int32_t)s.next_no);
  r.i4("GSTO_NO", (int32_t)s.gsto_no);
  r.i4("CHUNK_NO", s.chunk_no);
  r.i4("BLK_SIZE", g_blk_size);
  r.i4("BLK_NUM", blks_per_chunk());
  r.i4("SPACE_ID", s.space_id);
  r.i4("HOT_BLK_NO", s.hot_blk_no);
  r.i4("ROOT_BLK_NO", s.root_blk_no);
  r.i4("STORE_TYPE", s.store_flags & 7);
  r.i4("STORE_STA", (s.store_flags >> 5) & 3);
  r.i4("MIRROR_STA", s.copy_flags & 0x0F);
  r.i4("MIRROR_NID1", s.mirror_nid1);
  r.i4("MIRROR_NID2", s.mirror_nid2);
  r.i4("MIRROR_STO1", (int32_t)s.mirror_sto1);
  r.i4("MIRROR_STO2", (int32_t)s.mirror_sto2);
  r.i4("ROW_NUM", s.row_num);
  r.i4("DEL_NUM", s.del_num);
  r.i8("LSN", (int64_t)s.lsn);
  r.boolean("DELAY_DROP", (s.store_flags & STO_F_DELAY) != 0);
  r.boolean("MEDIA_ERROR", (s.copy_flags & STO_C_MEDIA_ERR) != 0);
  r.i4("OV_STO_NO", (int32_t)s.ov_sto_no);
  r.i4("OV_BLK_NO", s.ov_blk_no);
  r.emit();
}

// The record of store `no` as its system-space block holds it, read under
// a shared latch; 328 when the block cannot be had.
void read_store_rec(uint32_t no, Store &out) {
  uint32_t per = (uint32_t)store_recs_per_blk();
  uint32_t blk = no / per;
  Buffer *b = lock_space_buff((uint32_t)sys_space_id, blk, 1, 0);
  if (b == nullptr) zm_raise(SYSEX, 328, my_node_id, sys_space_id, (int)blk);
  BuffHandle h(b, 1, false);
  memcpy(&out, blk_bytes(h.blk()) + BLK_HEAD_SIZE + (no % per) * STORE_REC, STORE_REC);
}

// The list behind head record `head`, walked through next_no under the
// system space's mutex (list changes wait for it).
int64_t list_rows(MemCtx *mem, const SysRowSink &out, const char *table, uint32_t head, int max) {
  VtRow r(mem, out, table);
  if (sys_space == nullptr) return 0;
  MutexLock g(sys_space->mutex);
  Store s{};
  read_store_rec(head, s);
  for (uint32_t no = s.next_no; no != 0 && r.rows() < max;) {
    read_store_rec(no, s);
    store_row(r, s);
    no = s.next_no;
  }
  return r.rows();
}

}  // namespace

int64_t sys_stores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  VtRow r(mem, out, "SYS_STORES");
  int batches = store_batch_num.load(std::memory_order_acquire);
  for (int b = 0; b < batches; ++b) {
    if (store_batch_tab[b].load(std::memory_order_acquire) == nullptr) continue;
    for (int i = 0; i < STORE_BATCH; ++i) {
      // A copy under the record's latch: the counters change under it.
      Store s;
      get_store((uint32_t)b * STORE_BATCH + (uint32_t)i, s);
      if (s.gsto_no != 0) store_row(r, s);
    }
  }
  return r.rows();
}

int64_t sys_free_stores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  return list_rows(mem, out, "SYS_FREE_STORES", FREE_HEAD, FREE_LIST_MAX);
}
int64_t sys_droped_stores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  return list_rows(mem, out, "SYS_DROPED_STORES", DROPPED_HEAD, INT32_MAX);
}
int64_t sys_delay_stores_rows_maker(MemCtx *mem, const SysRowSink &out) {
  return list_rows(mem, out, "SYS_DELAY_STORES", DELAY_HEAD, INT32_MAX);
}
