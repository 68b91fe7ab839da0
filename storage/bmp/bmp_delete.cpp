// Clearing a row position's bit in the major copy (bmplet_delete): under
// the store lock IX, the bit cleared and logged whatever it was; a row
// whose bits are all clear stays in its leaf.
#include "base/err.h"
#include "base/mutex.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp_int.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/bmp/bmp_sync.h"
#include "storage/file/space_tab.h"
#include "storage/txn/lock.h"

namespace {

// Is block row r at or above the searched (key, position)?
bool not_below(const BmpKey &key, int64_t pos, const uint8_t *r, bool leaf, const uint8_t *types, int n) {
  BmpKey rk = leaf ? bmp_leaf_key(r) : bmp_sep_key(r);
  // The sentinel carries no key fields to compare, so it is answered here as below everything.
  if (bmp_is_min(rk)) return false;
  int c = bmp_key_cmp(key, rk, types, n);
  // `c` orders the searched key against the row's, so a negative value means the row lies above
  // it; on equal keys the position decides.
  return c < 0 || (c == 0 && pos <= bmp_row_pos(r));
}

// The last slot whose row is strictly below the searched one, or 0.
int last_below(Store *sto, int blk, const Block *b, const BmpKey &key, int64_t pos, const uint8_t *types, int n) {
  bool leaf = blk_type(b) == BMP_LEAF;
  // Slot 0 is never tested, so a result of 0 may also mean that no row is below. `mid` rounds up
  // because `lo = mid` would otherwise loop forever: with lo 0 and hi 1 it gives 1.
  int lo = 0, hi = blk_slot_num(b) - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    int len = 0;
    const uint8_t *r = blk_get_tup(b, mid, &len);
    if (!r) ipg_blk_error(sto, blk);
    if (not_below(key, pos, r, leaf, types, n))
      hi = mid - 1;
    else
      lo = mid;
  }
  return lo;
}

}  // namespace

int bmplet_delete(Store *sto, uint8_t *row, const uint8_t *types, int n) {
  bmp_check_types(sto, types, n);
  ipg_wait_barrier();
  int64_t p = bmp_row_pos(row);
  // Position 200 gives bit 8 and base 192.
  int bit = (int)(p & 63);
  int64_t base = p & ~(int64_t)63;
  bmp_set_row_pos(row, base);
  IpgStoreLock ix(sto->store_no, LOCK_IX);
  if (ipg_store_state(sto) != STO_MAJOR) return 1132;
  BmpKey key = bmp_leaf_key(row);
  BuffHandle h(ipg_lock_blk(sto, 0, 1), 2, false);
  int blk = 0, parent = 0;
  for (int levels = 0;; ++levels) {
    const Block *b = h->data;
    int t = blk_type(b);
    // `parent` starts at 0, so a leaf as the root is refused too.
    if (!bmp_blk_type_ok(b) || (t == BMP_LEAF) != (parent == BMP_NLEAF1)) ipg_blk_error(sto, blk);
    if (t == BMP_LEAF) break;
    if (blk_slot_num(b) == 0 || levels >= IPG_MAX_NLEVELS) ipg_blk_error(sto, blk, ERROR);
    // Strictly below can land one leaf early: with separators (A,0) and (A,64), a search for
    // (A,64) takes the first child, and the walk along the chain below reaches the second.
    int lo = last_below(sto, blk, b, key, base, types, n);
    int len = 0;
    const uint8_t *r = blk_get_tup(b, lo, &len);
    int child = r ? bmp_nlrow_child(r) : -1;
    // No block is locked between parent and child; the IX store lock keeps splits out, so the
    // child number stays valid.
    h.release(2, false);
    h.reset(ipg_lock_blk(sto, child, t == BMP_NLEAF1 ? 2 : 1));
    blk = child;
    parent = t;
  }
  int bpc = blks_per_chunk();
  int i = blk_slot_num(h->data) > 0 ? last_below(sto, blk, h->data, key, base, types, n) : 0;
  for (int links = 0;;) {
    Block *b = h->data;
    for (int cnt = blk_slot_num(b); i < cnt; ++i) {
      int len = 0;
      uint8_t *r = (uint8_t *)blk_get_tup(b, i, &len);
      if (!r) ipg_blk_error(sto, blk);
      BmpKey rk = bmp_leaf_key(r);
      if (bmp_is_min(rk)) continue;
      int c = bmp_key_cmp(key, rk, types, n);
      if (c > 0 || (c == 0 && bmp_row_pos(r) < base)) continue;
      // Rows ascend, so the first one past the key and window proves there is none to clear.
      if (c < 0 || bmp_row_pos(r) > base) return 802;
      {
        // One mutex across message, change number and redo record keeps all three in the same
        // order for this store.
        MutexLock g(op_mutex1[sto->store_no & 127]);
        sync_bmplet_clr_bit(sto, (int16_t)blk, (int16_t)i, bit);
        uint64_t lsn = ipg_next_lsn(sto);
        if (ipg_keeps_redo(sto)) {
          set_blk_version(b, lsn);
          uint64_t pos = xlog_reg_bmp_bit(XK_BMP_CLR_BIT, lsn, sto->store_no, (int16_t)blk, (int16_t)i, bit);
          if (pos) h->redo_pos = pos;
        }
      }
      // The leaf is still locked X, so no reader sees it between the logging and the change.
      bmp_change_bit(b, i, bit, false);
      h.release(1, true);
      return 0;
    }
    int16_t next = blk_next(b);
    if (next <= 0) return 802;
    // A chain with as many links as the chunk has blocks must loop, so the count ends the walk.
    if (next >= bpc || ++links >= bpc) ipg_blk_error(sto, next, ERROR);
    h.release(1, false);
    h.reset(ipg_lock_blk(sto, next, 2));
    if (blk_type(h->data) != BMP_LEAF) ipg_blk_error(sto, next);
    blk = next;
    i = 0;
  }
}
