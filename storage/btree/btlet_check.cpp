// Walks of a btlet's leaf chain: the row counts (btlet_get_irow_num, the
// one-argument btlet_check_irows) and the order and length check of the
// live rows (btlet_check_irows with key types), which prints each fault on
// standard output for the index check. See btlet_rowop.h.
#include <cstdio>
#include <vector>

#include "storage/block/buff.h"
#include "storage/btree/bt_int.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/file/space_tab.h"

namespace {

bool live(const uint8_t *r) { return !bt_lrow_is_min(r) && bt_lrow_pos(r) != -1; }

// Calls fn(block, slot, row, slot length) for every row of the chain from
// block 1, one leaf latched shared at a time, at most a chunk's blocks.
template <class Fn>
void walk_chain(Store *sto, Fn fn) {
  int bpc = blks_per_chunk(), blk = 1;
  for (int n = 0; n < bpc; ++n) {
    BuffHandle h(bt_lock_blk(sto, blk, 1), 1, false);
    const Block *b = h->data;
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (r) fn(blk, i, r, len);
    }
    int16_t next = blk_next(b);
    if (next < 1 || next >= bpc) return;
    blk = next;
  }
}

}  // namespace

int btlet_get_irow_num(Store *sto) {
  int n = 0;
  walk_chain(sto, [&](int, int, const uint8_t *, int) { ++n; });
  return n;
}

int btlet_check_irows(Store *sto) {
  int n = 0;
  walk_chain(sto, [&](int, int, const uint8_t *r, int) { n += live(r); });
  return n;
}

int btlet_check_irows(Store *sto, const uint8_t *types, int k) {
  int n = 0;
  std::vector<uint8_t> prev;
  walk_chain(sto, [&](int blk, int slot, const uint8_t *r, int slot_len) {
    if (!live(r)) return;
    int row_len = bt_lrow_len(r);
    bool sane = row_len > 0 && row_len <= slot_len;
    // The order rule of btlet.h already negates descending columns, so a
    // negative result is an order fault whatever the column's direction.
    if (sane && !prev.empty() && k > 0 && bt_key_cmp(bt_leaf_key(r), bt_leaf_key(prev.data()), types, k) < 0)
      printf("Btree order error: btlet=%d,blk_no=%d,row_no=%d\r\n", (int)sto->gsto_no, blk, slot);
    if (row_len == 0)
      printf("irow_len = 0,gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", (int)sto->gsto_no, (int)sto->store_no,
             blk, slot);
    else if (row_len != slot_len)
      printf("irow_len not match(%d,%d),gsto_no:%d,sto_no:%d,blk_no:%d,row_no:%d\r\n", row_len, slot_len,
             (int)sto->gsto_no, (int)sto->store_no, blk, slot);
    // A row whose length field is not trusted is not read for its key.
    if (sane)
      prev.assign(r, r + row_len);
    else
      prev.clear();
    ++n;
  });
  fflush(stdout);
  return n;
}
