// The split of a full rtlet into two new stores (split_rtlet, rtree.h).
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/block/buff.h"
#include "storage/bmp/ipg.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"

namespace {

// The non-empty leaves of `from` as blocks 0, 1, ... of `to`, then the
// levels above them.
void rt_fill(Store *from, Store *to, const std::vector<int16_t> &leaves) {
  // Counts only the leaves kept: if the second of three leaves is empty, the other two become
  // blocks 0 and 1, the gapless numbering that rtlet_rebuild_nlblks expects.
  int16_t next = 0;
  for (int16_t b : leaves) {
    std::vector<uint8_t> img((size_t)g_blk_size);
    {
      BuffHandle h(ipg_lock_blk(from, b, 1), 1, false);
      if (!rt_blk_ok(h->data) || blk_type(h->data) != RT_LEAF) ipg_blk_error(from, b, ERROR);
      memcpy(img.data(), h->data, (size_t)g_blk_size);
    }
    const Block *src = (const Block *)img.data();
    if (blk_slot_num(src) == 0) continue;
    // Stops one block short of the chunk, which leaves a number for at least one parent.
    if (next >= blks_per_chunk() - 1) zm_raise(ERROR, ERR_DISK_SPACE);
    BuffHandle t(ipg_lock_blk(to, next, 2, BUFF_NEW), 1, true);
    rt_format_blk(to, t->data, RT_LEAF);
    // The rows are appended to a freshly formatted block because a plain copy would bring the
    // source's header, with its encryptor id, along.
    for (int i = 0, n = blk_slot_num(src); i < n; ++i) rt_append(t->data, rt_entry(src, i, RT_LROW));
    if (ipg_keeps_redo(to)) {
      sync_block_data(to, next, t->data, true);
      if (uint64_t pos = xlog_reg_copy_blk(to->store_no, next, t->data)) t->redo_pos = pos;
    }
    ipg_raise_blk_count(to, next);
    ++next;
  }
  rtlet_rebuild_nlblks(to, next, true);
}

}  // namespace

uint8_t *split_rtlet(Store *from, Store *first, Store *second) {
  std::vector<int16_t> a, b;
  rt_divide_leaves(from, a, b);
  // An rtlet with a single leaf fills only the first list and ends here, before either target is
  // written.
  if (a.empty() || b.empty()) zm_raise(ERROR, ERR_DISK_SPACE);
  rt_fill(from, first, a);
  rt_fill(from, second, b);
  auto *d = (uint8_t *)mc_alloc0(curr_mem(), RTLET_DESC_LEN);
  uint32_t g = second->gsto_no;
  memcpy(d, &g, 4);
  return d;
}
