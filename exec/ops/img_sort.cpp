// Sorted overflow rows of a hash partition (img_sort.h).
#include "exec/ops/img_sort.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/hash_row.h"
#include "exec/sort.h"
#include "storage/heap/row_image.h"
#include "types/decimal.h"

namespace {

// Length first, then bytes: equal images, whatever their input byte, sort
// next to each other.
int img_item_cmp(const void *a, int la, const void *b, int lb) {
  if (la != lb) return la < lb ? -1 : 1;
  return memcmp(a, b, (size_t)la);
}

// Items with kinds: the image, its columns' key kinds, the input byte.
// Field by field: NULL after every value, a NUMERIC column by value, the
// others by length, then bytes (a float's with -0.0 as 0.0); equal by this
// order is equal as the hash table's key_equal has it.
int img_kinds_cmp(const void *a, int, const void *b, int) {
  const auto *x = (const uint8_t *)a, *y = (const uint8_t *)b;
  int n = srow_col_num(x), m = srow_col_num(y);
  if (n != m) return n < m ? -1 : 1;
  const uint8_t *kinds = x + srow_len(x);
  for (int i = 0; i < n; ++i) {
    const uint8_t *dx, *dy;
    int lx, ly;
    bool vx = srow_field(x, i, &dx, &lx), vy = srow_field(y, i, &dy, &ly);
    if (vx != vy) return vx ? -1 : 1;
    if (!vx || key_equal(dx, lx, dy, ly, kinds[i])) continue;
    if (kinds[i] == KEY_NUMERIC) return numeric_cmp(dx, lx, dy, ly);
    if (lx != ly) return lx < ly ? -1 : 1;
    // Unequal floats differ beyond the sign of zero.
    return memcmp(dx, dy, (size_t)lx) < 0 ? -1 : 1;
  }
  return 0;
}

// Whether the sort's item p (p_len bytes) is in the current run.
bool in_run(const ImgSort *s, const uint8_t *p, int p_len) {
  if (s->kinds) return img_kinds_cmp(p, p_len, s->run, s->run_len) == 0;
  return p_len - 1 == s->run_len && memcmp(p, s->run, (size_t)s->run_len) == 0;
}

void reserve_run(ImgSort *s, uint32_t len) {
  if (len <= s->run_cap) return;
  if (s->run) mc_free(mc_owner(s->run), s->run);
  s->run = nullptr;
  s->run_cap = 0;
  s->run = (uint8_t *)mc_alloc(curr_mem(), len);
  s->run_cap = len;
}

}  // namespace

void imgs_add(ImgSort *s, const uint8_t *img, int len, uint8_t input) {
  int nk = s->kinds ? srow_col_num(img) : 0;
  if (len + nk + 1 > SORT_MAX_ITEM) zm_raise(ERROR, ERR_REC_LEN);
  if (!s->sort) {
    MemCtx *mem = curr_mem();
    auto *key = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
    key->col_no = -1;
    key->dir = 1;
    key->cmp = s->kinds ? img_kinds_cmp : img_item_cmp;
    s->sort = create_sort(mem, SORT_DATA, 0);
    s->sort->keys = key;
  }
  // Before the sort is read, the run buffer builds each item.
  reserve_run(s, (uint32_t)(len + nk + 1));
  memcpy(s->run, img, (size_t)len);
  if (nk) memcpy(s->run + len, s->kinds, (size_t)nk);
  s->run[len + nk] = input;
  sort_add_data(s->sort, len + nk + 1, s->run);
}

void imgs_finish(ImgSort *s) {
  if (!s->sort) return;
  do_sort(s->sort);
  sort_begin(s->sort);
  s->ahead = nullptr;
  s->finished = 1;
}

bool imgs_next_run(ImgSort *s) {
  if (!imgs_active(s)) return false;
  int len = 0;
  const uint8_t *p = s->ahead;
  if (p)
    len = s->ahead_len;
  else
    p = sort_next_data(s->sort, &len);
  s->ahead = nullptr;
  if (!p) return false;
  // The sort may reuse its buffer on the next read: the run keeps a copy.
  reserve_run(s, (uint32_t)len);
  memcpy(s->run, p, (size_t)len);
  // The run's image: the item without its input byte (and kinds).
  s->run_len = s->kinds ? srow_len(s->run) : len - 1;
  s->n1 = s->n2 = 0;
  for (;;) {
    ++(p[len - 1] == 2 ? s->n2 : s->n1);
    p = sort_next_data(s->sort, &len);
    if (!p) break;
    if (!in_run(s, p, len)) {
      s->ahead = p;
      s->ahead_len = len;
      break;
    }
  }
  return true;
}

void imgs_release_buffs(ImgSort *s) {
  if (s->sort && sort_spilled(s->sort)) sort_release_buffs(s->sort);
}

void imgs_free(ImgSort *s) {
  if (s->sort) {
    CmpItem *key = s->sort->keys;
    delete_sort(s->sort);
    if (key) mc_free(mc_owner(key), key);
  }
  if (s->run) mc_free(mc_owner(s->run), s->run);
  const uint8_t *kinds = s->kinds;
  *s = ImgSort{};
  s->kinds = kinds;
}
