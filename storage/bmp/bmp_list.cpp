// Choosing bitmap pieces in a slot's list; see bmp_list.h.
#include "storage/bmp/bmp_list.h"

#include <algorithm>

#include "storage/bmp/bmp.h"
#include "storage/btree/bt_search.h"
#include "types/zm_var.h"

namespace {

const uint8_t *desc_at(const BtParti *p, int i) { return (const uint8_t *)p->lets[i]; }

// Positive when the row's key is above the piece's low key. The row position takes no part, so
// equal keys give 0 whatever their windows.
int row_vs(const BtParti *p, int i, const uint8_t *irow, const uint8_t *types, int n) {
  return bmp_key_cmp(bmp_leaf_key(irow), bmp_desc_key(desc_at(p, i)), types, n);
}

// The last element i (from 0) for which pred holds, pred holding for a
// prefix of the list; element 0 is never tested.
template <typename Pred>
int last_where(const BtParti *p, Pred pred) {
  int lo = 0, hi = p->let_num - 1;
  while (lo < hi) {
    // Rounding up keeps the loop finite: with lo = 0 and hi = 1 a rounded-down mid would be 0, and
    // a true pred would never move lo.
    int mid = (lo + hi + 1) / 2;
    if (pred(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  // An empty list gives 0 too, so the range ends below are capped with let_num - 1, here -1, which
  // leaves end < start.
  return std::max(lo, 0);
}

enum Cmp { BELOW, EQUAL, ABOVE, NULL_SLOT };

// A bound against element i's key over the bound's own slots.
Cmp key_vs(const BtParti *p, int i, const Key *key, const uint8_t *types, int n) {
  BmpKey d = bmp_desc_key(desc_at(p, i));
  int m = std::min(key->count, n);
  for (int j = 0; j < m; ++j) {
    const KeyEntry &e = key->ent[j];
    if (e.bound) return e.bound > 0 ? ABOVE : BELOW;
    if (var_is_null(&e.val)) return NULL_SLOT;
    int len = 0;
    const uint8_t *pd = bmp_key_field(d, j, n, &len);
    int r = bt_col_cmp(types[j], var_ptr(&e.val), (int)var_len(&e.val), pd, len);
    if (r) return r > 0 ? ABOVE : BELOW;
  }
  // Equal over the slots the bound has: high (5) on two columns equals a piece starting at (5, 9),
  // which therefore stays in the range.
  return EQUAL;
}

}  // namespace

int bmp_ins_piece(const BtParti *p, const uint8_t *irow, const uint8_t *types, int n) {
  return last_where(p, [&](int i) { return bmp_is_min(bmp_desc_key(desc_at(p, i))) || row_vs(p, i, irow, types, n) > 0; });
}

// The two ends differ only in > against >=. With low keys none, 10, 20, 20, 30 a row of key 20
// gives start 1 and end 3, since piece 1 may end with rows of key 20.
void bmp_del_pieces(const BtParti *p, const uint8_t *irow, const uint8_t *types, int n, int *start, int *end) {
  *start = bmp_ins_piece(p, irow, types, n);
  *end = std::min(p->let_num - 1, last_where(p, [&](int i) {
                    return bmp_is_min(bmp_desc_key(desc_at(p, i))) || row_vs(p, i, irow, types, n) >= 0;
                  }));
}

void bmp_key_pieces(const BtParti *p, const Key *low, const Key *high, const uint8_t *types, int n, int *start,
                    int *end) {
  *start = last_where(p, [&](int i) {
    if (bmp_is_min(bmp_desc_key(desc_at(p, i)))) return !(low->count > 0 && low->ent[0].bound < 0);
    if (low->count == 0) return false;
    // EQUAL and NULL_SLOT must stop here, as the piece before may still hold rows of the low key:
    // with low keys none, 10, 20, low 20 starts at piece 1.
    return key_vs(p, i, low, types, n) == ABOVE;
  });
  *end = std::min(p->let_num - 1, last_where(p, [&](int i) {
                    if (bmp_is_min(bmp_desc_key(desc_at(p, i))) || high->count == 0) return true;
                    Cmp c = key_vs(p, i, high, types, n);
                    return c == ABOVE || c == EQUAL || c == NULL_SLOT;
                  }));
}

bool add_new_split_bmplet(BtParti *p, MemCtx *mem, uint32_t split_gsto, const uint8_t *desc) {
  return add_new_split_btlet(p, mem, split_gsto, desc);
}

bool append_new_bmplet(BtParti *p, MemCtx *mem, const uint8_t *desc) { return append_new_btlet(p, mem, desc); }
