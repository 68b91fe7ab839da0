// Marking items deleted (ftlet_delete): every live item of the word whose
// stored position equals the sought one, in each row of that word from the
// descent's start on; rows and items stay in place.
#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/ftidx/ftlet.h"
#include "storage/ftidx/ftlet_int.h"
#include "storage/ftidx/ftlet_redo.h"
#include "storage/ftidx/ftlet_sync.h"
#include "storage/redo_if.h"
#include "storage/txn/lock.h"

namespace {

bool is_ft_type(int t) { return t == FT_LEAF || t == FT_NLEAF || t == FT_NLEAF1; }

// A descent error of a delete: level 3 after the store error is reported.
[[noreturn]] void descent_error(const Store *sto, int blk) { ft_blk_error3(sto, blk); }

}  // namespace

int ftlet_delete(Store *sto, const uint8_t *row) {
  const uint8_t *w = ft_lrow_word(row);
  int wl = ft_lrow_wlen(row);
  if (wl == 0 || ft_lrow_items(row) == 0) zm_raise(ERROR, ERR_IDX_DATA);
  int64_t p = ft_item_pos(row, 0);
  bt_wait_barrier();
  sto_redo_room(64);
  bt_keep_writer_lock(sto);
  BtStoreLock ix(sto->store_no, LOCK_IX);
  if (ft_major_state(sto) != STO_MAJOR) return 1132;

  BuffHandle h(bt_lock_blk(sto, 0, 1), 1, false);
  int blk = 0;
  for (int passed = 0;; ++passed) {
    Block *b = h->data;
    int t = blk_type(b);
    if (!is_ft_type(t) || blk_slot_num(b) == 0 || (t == FT_LEAF && blk == 0)) descent_error(sto, blk);
    if (t == FT_LEAF) break;
    int lo = bt_last_not_above(b, [&](const uint8_t *r) {
      int c = ft_word_cmp(w, wl, r + FT_NLROW_HEAD, ft_nlrow_wlen(r));
      // Decoded, as the insert descent compares (a marked item's separator
      // is negative).
      return c > 0 || (c == 0 && p > ft_decode(ft_nlrow_pos(r)));
    });
    if (lo < 0) descent_error(sto, blk);
    int len = 0;
    int child = ft_nlrow_child(blk_get_tup(b, lo, &len));
    h.release(1, false);
    if (passed + 1 > FT_MAX_DESCENT) descent_error(sto, child);
    h.reset(bt_lock_blk(sto, child, t == FT_NLEAF1 ? 2 : 1));
    blk = child;
  }
  // The leaf came from a type-13 parent and is held exclusively.
  int i = bt_last_not_above(h->data, [&](const uint8_t *r) {
    int c = ft_word_cmp(w, wl, ft_lrow_word(r), ft_lrow_wlen(r));
    int n = ft_lrow_items(r);
    return c > 0 || (c == 0 && n > 0 && p > ft_decode(ft_item_pos(r, n - 1)));
  });
  if (i < 0) descent_error(sto, blk);
  int marked = 0;
  bool changed = false;
  for (;;) {
    Block *b = h->data;
    int n = blk_slot_num(b);
    bool stop = false;
    for (; i < n && !stop; ++i) {
      int len = 0;
      uint8_t *r = (uint8_t *)blk_get_tup(b, i, &len);
      int c = ft_word_cmp(ft_lrow_word(r), ft_lrow_wlen(r), w, wl);
      if (c < 0) continue;
      if (c > 0) {
        stop = true;
        break;
      }
      int items = ft_lrow_items(r), k = 0;
      while (k < items && ft_item_pos(r, k) != p) ++k;
      if (k == items) continue;
      {
        MutexLock g(op_mutex1[sto->store_no % 128]);
        sync_ftlet_delete_item(sto, (int16_t)blk, (int16_t)i, (int16_t)k);
        uint64_t v = bt_next_lsn(sto);
        if (bt_keeps_redo(sto)) {
          set_blk_version(b, v);
          uint64_t pos = xlog_reg_ft_del_item(v, sto->store_no, (int16_t)blk, (int16_t)i, (int16_t)k);
          if (pos) h->redo_pos = pos;
        }
      }
      ft_mark_item(r, k);
      changed = true;
      ++marked;
    }
    int next = blk_next(b);
    if (stop || next <= 0) break;
    h.release(1, changed);
    changed = false;
    h.reset(bt_lock_blk(sto, next, 2));
    blk = next;
    i = 0;
  }
  h.release(1, changed);
  return marked ? 0 : 802;
}
