// Sorted overflow rows of a hash partition (img_sort.h).
#include "exec/ops/img_sort.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/sort.h"

namespace {

// Length first, then bytes: equal images, whatever their input byte, sort
// next to each other.
int img_item_cmp(const void *a, int la, const void *b, int lb) {
  if (la != lb) return la < lb ? -1 : 1;
  return memcmp(a, b, (size_t)la);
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
  if (len + 1 > SORT_MAX_ITEM) zm_raise(ERROR, ERR_REC_LEN);
  if (!s->sort) {
    MemCtx *mem = curr_mem();
    auto *key = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
    key->col_no = -1;
    key->dir = 1;
    key->cmp = img_item_cmp;
    s->sort = create_sort(mem, SORT_DATA, 0);
    s->sort->keys = key;
  }
  // Before the sort is read, the run buffer builds each item.
  reserve_run(s, (uint32_t)len + 1);
  memcpy(s->run, img, (size_t)len);
  s->run[len] = input;
  sort_add_data(s->sort, len + 1, s->run);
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
  s->run_len = len - 1;
  s->n1 = s->n2 = 0;
  for (;;) {
    ++(p[len - 1] == 2 ? s->n2 : s->n1);
    p = sort_next_data(s->sort, &len);
    if (!p) break;
    if (len - 1 != s->run_len || memcmp(p, s->run, (size_t)s->run_len) != 0) {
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
  *s = ImgSort{};
}
