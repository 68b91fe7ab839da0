// Ftlet list searches and changes; see ft_list.h.
#include "storage/ftidx/ft_list.h"

#include <algorithm>
#include <cstring>

#include "base/mem_ctx.h"
#include "storage/ftidx/ftlet.h"

namespace {

const uint8_t *ftd_at(const BtParti *p, int i) { return (const uint8_t *)p->lets[i]; }

// The word against ftlet i's first word.
int word_vs(const BtParti *p, int i, const uint8_t *w, int len) {
  const uint8_t *d = ftd_at(p, i);
  return ft_word_cmp(w, len, ft_desc_word(d), ft_desc_wlen(d));
}

// With the word as a prefix, these descriptors sort directly after the word itself, so adding this
// test still leaves the matches a prefix of the list, as the bisection needs.
bool desc_begins_with(const BtParti *p, int i, const uint8_t *w, int len) {
  const uint8_t *d = ftd_at(p, i);
  return ft_desc_wlen(d) >= len && memcmp(ft_desc_word(d), w, (size_t)len) == 0;
}

// The last i for which pred holds, pred holding for a prefix of the list;
// 0 when none.
template <typename Pred>
int ft_last_where(const BtParti *p, Pred pred) {
  // Element 0 is never tested: it is the answer when nothing else holds. The midpoint rounds up
  // because `lo = mid` would otherwise loop forever at lo 0, hi 1.
  int lo = 0, hi = p->let_num - 1;
  while (lo < hi) {
    int mid = (lo + hi + 1) / 2;
    if (pred(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return std::max(lo, 0);
}

// Capacity is not stored: a count that is a multiple of BT_LIST_STEP means the array is full.
// Growth copies only the pointers, so the descriptors stay where they are.
void ft_make_room(BtParti *p, MemCtx *mem) {
  if (p->lets != nullptr && p->let_num % BT_LIST_STEP != 0) return;
  size_t cap = (size_t)p->let_num + BT_LIST_STEP;
  auto **a = (void **)mc_alloc0(mem, (uint32_t)(sizeof(void *) * cap));
  if (p->lets) {
    memcpy(a, p->lets, sizeof(void *) * (size_t)p->let_num);
    mc_free(mc_owner(p->lets), p->lets);
  }
  p->lets = a;
}

}  // namespace

int ft_ins_piece(const BtParti *p, const uint8_t *word, int len) {
  return ft_last_where(p, [&](int i) { return word_vs(p, i, word, len) > 0; });
}

void ft_word_pieces(const BtParti *p, const uint8_t *word, int len, bool prefix, int *start, int *end) {
  *start = ft_ins_piece(p, word, len);
  // For the list "", "b", "bc", "d" and the word "b", start is 0 and end is 1, or 2 with `prefix`.
  // An empty list gives end -1.
  int e = ft_last_where(p, [&](int i) {
    return word_vs(p, i, word, len) >= 0 || (prefix && desc_begins_with(p, i, word, len));
  });
  *end = std::min(e, p->let_num - 1);
}

uint8_t *copy_ftlet_desc(MemCtx *mem, const uint8_t *desc) {
  int len = ft_desc_len(desc);
  auto *c = (uint8_t *)mc_alloc(mem, (uint32_t)len);
  memcpy(c, desc, (size_t)len);
  return c;
}

bool add_new_split_ftlet(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc) {
  WriteLock g(bt_list_lock(p));
  return add_split_ftlet_locked(p, mem, parent, desc);
}

bool add_split_ftlet_locked(BtParti *p, MemCtx *mem, uint32_t parent, const uint8_t *desc) {
  int at = -1;
  for (int i = 0; i < p->let_num && at < 0; ++i)
    if (ft_desc_gsto(ftd_at(p, i)) == parent) at = i;
  if (at < 0) return false;
  if (at + 1 < p->let_num && ft_desc_gsto(ftd_at(p, at + 1)) == ft_desc_gsto(desc)) return false;
  // Copy and growth come before the shift: growth may replace `lets`, and a raise here leaves
  // order and count unchanged.
  uint8_t *c = copy_ftlet_desc(mem, desc);
  ft_make_room(p, mem);
  // With 5 entries and the parent at 1, entries 2 to 4 move to 3 to 5, freeing 2.
  memmove(p->lets + at + 2, p->lets + at + 1, sizeof(void *) * (size_t)(p->let_num - at - 1));
  p->lets[at + 1] = c;
  ++p->let_num;
  return true;
}

bool append_new_ftlet(BtParti *p, MemCtx *mem, const uint8_t *desc) {
  WriteLock g(bt_list_lock(p));
  uint32_t n = ft_desc_gsto(desc);
  // The count test keeps an empty list from being read at index -1.
  if (n == p->head_gsto_no || (p->let_num > 0 && ft_desc_gsto(ftd_at(p, p->let_num - 1)) == n)) return false;
  uint8_t *c = copy_ftlet_desc(mem, desc);
  ft_make_room(p, mem);
  p->lets[p->let_num++] = c;
  return true;
}
