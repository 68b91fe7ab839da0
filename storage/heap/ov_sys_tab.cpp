// The rows of the virtual table SYS_OV_STORES: one per store of the
// persistent overflow chains (each head store, then the stores appended to
// it), read under the head's ov_mutex.
#include <cstring>
#include <vector>

#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/file/space_tab.h"
#include "storage/heap/ov_int.h"
#include "storage/heap/ov_store.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"

namespace {

// Turns the overflow chains into table rows: sys_ov_stores_rows_maker visits the head stores in
// number order and, holding the head's mutex, follows the next links, while store_row packs one
// store record into an SRow. The enumerators serve as cell indexes and so as column positions in
// the finished row, which makes their order part of the table's layout. The rows are allocated in
// the caller's context and collected in the caller's vector.
enum : int {
  COL_NODEID, COL_STORE_NO, COL_HEAD_NO, COL_TAIL_NO, COL_PREV_NO, COL_NEXT_NO, COL_GSTO_NO,
  COL_CHUNK_NO, COL_BLK_SIZE, COL_BLK_NUM, COL_SPACE_ID, COL_HOT_BLK_NO, COL_ROOT_BLK_NO,
  COL_STORE_TYPE, COL_STORE_STA, COL_ROW_NUM, COL_DEL_NUM, COL_LSN, COL_DELAY_DROP,
  COL_MEDIA_ERROR, COL_OV_STO_NO, COL_OV_BLK_NO, COL_NUM
};

SRow *store_row(MemCtx *ctx, const Store &s) {
  ZMVar v[COL_NUM] = {};
  bool head = s.copy_flags & STO_C_HEAD;
  auto i4 = [&](int c, int64_t x) { var_set_scalar(&v[c], (int32_t)x); };
  i4(COL_NODEID, my_node_id);
  i4(COL_STORE_NO, s.store_no);
  // head_tail_no works in both directions: a head store keeps the tail's number there, another
  // store the head's, so one of these two columns is always 0.
  i4(COL_HEAD_NO, head ? 0 : s.head_tail_no);
  i4(COL_TAIL_NO, head ? s.head_tail_no : 0);
  i4(COL_PREV_NO, s.prev_no);
  i4(COL_NEXT_NO, s.next_no);
  i4(COL_GSTO_NO, s.gsto_no);
  i4(COL_CHUNK_NO, s.chunk_no);
  i4(COL_BLK_SIZE, g_blk_size);
  i4(COL_BLK_NUM, blks_per_chunk());
  var_set_scalar(&v[COL_SPACE_ID], (int16_t)s.space_id);
  i4(COL_HOT_BLK_NO, s.hot_blk_no);
  i4(COL_ROOT_BLK_NO, s.root_blk_no);
  i4(COL_STORE_TYPE, store_type(&s));
  i4(COL_STORE_STA, store_state(&s));
  i4(COL_ROW_NUM, s.row_num);
  i4(COL_DEL_NUM, s.del_num);
  var_set_scalar(&v[COL_LSN], (int64_t)s.lsn);
  var_set_bool(&v[COL_DELAY_DROP], (s.store_flags & STO_F_DELAY) != 0);
  var_set_bool(&v[COL_MEDIA_ERROR], (s.copy_flags & STO_C_MEDIA_ERR) != 0);
  i4(COL_OV_STO_NO, s.ov_sto_no);
  i4(COL_OV_BLK_NO, s.ov_blk_no);
  Record rec{COL_NUM, v};
  return make_srow(ctx, &rec);
}

}  // namespace

void sys_ov_stores_rows_maker(MemCtx *ctx, std::vector<SRow *> &rows) {
  for (uint32_t i = 0; i < (uint32_t)OV_HEAD_NUM; ++i) {
    Store *h = get_store(OV_FIRST_HEAD + i);
    // The first missing head ends the whole scan, so heads after a gap would not be listed.
    if (!h) break;
    MutexLock g(ov_mutex[h->store_no % 32]);
    // The chain is walked on copies of the records; a broken link ends it.
    Store s;
    get_store(h->store_no, s);
    rows.push_back(store_row(ctx, s));
    // The STORE_BATCH bound ends the walk even when the links form a loop.
    for (uint32_t n = s.next_no, k = 0; n && k < (uint32_t)STORE_BATCH; ++k) {
      Store c;
      get_store(n, c);
      if (c.store_no != n) break;
      rows.push_back(store_row(ctx, c));
      n = c.next_no;
    }
  }
}
