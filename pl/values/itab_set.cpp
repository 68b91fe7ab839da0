// Changing an index-by table: assignment by key, the three deletions and
// the appends under the next integer key.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/itab_int.h"
#include "types/ttype.h"

namespace {

struct ItabStore {
  int32_t mode;
  bool global;
  MemCtx *copies;  // for key and value copies
  MemCtx *items;   // for item blocks

  explicit ItabStore(int32_t m)
      : mode(m),
        global(m == ITAB_GLOBAL),
        copies(m == ITAB_GLOBAL ? proc_gmem() : m == ITAB_SESSION_COPY ? itab_rt_mem() : curr_mem()),
        items(m == ITAB_GLOBAL ? proc_gmem() : itab_rt_mem()) {}

  void put(ZMVar *dst, ZMVar *src) const {
    if (mode != ITAB_SESSION_MOVE || !itab_move_cell(dst, src)) itab_copy_cell(copies, dst, src);
    itab_mark(dst, global);
  }
  ITabItem *build(ZMVar *key, ZMVar *value) const {
    ITabItem *it = itab_new_item(items);
    put(&it->key, key);
    put(&it->value, value);
    return it;
  }
};

// Frees the members [from, to) and closes the gap.
void itab_drop(PlsITab *t, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) itab_free_item(t->items[i]);
  int32_t n = to - from;
  memmove(t->items + from, t->items + to, (size_t)(t->count - to) * sizeof *t->items);
  t->count -= n;
  memset((void *)(t->items + t->count), 0, (size_t)n * sizeof *t->items);
}

// The key an append uses: one above the last, 1 for an empty table. The
// largest INTEGER has no successor: a wrapped key would break the order.
int32_t itab_next_int_key(const PlsITab *t) {
  if (!t->count) return 1;
  int32_t last = var_get<int32_t>(&t->items[t->count - 1]->key);
  if (last == INT32_MAX) zm_raise(ERROR, ERR_DATA_LEN);
  return last + 1;
}

ITabItem *itab_append_item(PlsITab *t, bool global) {
  int32_t k = itab_next_int_key(t);
  InsureITabSize(t, global ? ITAB_GLOBAL : ITAB_SESSION_MOVE);
  ITabItem *it = itab_new_item(global ? proc_gmem() : itab_rt_mem());
  it->key.len = VF_NOT_NULL | 4;
  it->key.data.i4 = k;
  itab_mark(&it->key, global);
  itab_mark(&it->value, global);
  return it;
}

}  // namespace

void set_itab_member(PlsITab *t, ZMVar *key, ZMVar *value, int32_t mode) {
  itab_check(t);
  ItabStore st(mode);
  if (t->count == 0) {
    InsureITabSize(t, mode);
    t->items[0] = st.build(key, value);
    t->count = 1;
    return;
  }
  if (t->key_type == TID_I4) {
    // Ascending fills append without a search.
    ITabItem *last = t->items[t->count - 1];
    int c = itab_key_cmp(&last->key, key, t->key_type);
    if (c == 0) return st.put(&last->value, value);
    if (c < 0) {
      InsureITabSize(t, mode);
      t->items[t->count] = st.build(key, value);
      ++t->count;
      return;
    }
  }
  ItabPos p = itab_search(t, key);
  if (p.found) return st.put(&t->items[p.pos]->value, value);
  InsureITabSize(t, mode);
  ITabItem *it = st.build(key, value);
  itab_insert(t, p.pos, it, st.global);
}

void del_itab_member(PlsITab *t, const ZMVar *lo, const ZMVar *hi) {
  itab_check(t);
  if (t->count == 0) return;
  if (!lo && !hi) return itab_drop(t, 0, t->count);
  if (!lo) return;
  ItabPos first = itab_search(t, lo);
  if (!hi) {
    if (first.found) itab_drop(t, first.pos, first.pos + 1);
    return;
  }
  ItabPos h = itab_search(t, hi);
  int32_t last = h.found ? h.pos : h.pos - 1;
  if (first.pos >= t->count || last < 0 || first.pos > last) return;
  itab_drop(t, first.pos, last + 1);
}

void append_itab_with_data(PlsITab *t, const ZMVar *value, bool global) {
  itab_check(t);
  ITabItem *it = itab_append_item(t, global);
  itab_copy_cell(global ? proc_gmem() : itab_rt_mem(), &it->value, value);
  itab_mark(&it->value, global);
  t->items[t->count++] = it;
}

Record *itab_append_r(PlsITab *t, int32_t fields, bool global) {
  itab_check(t);
  ITabItem *it = itab_append_item(t, global);
  Record *r = make_record(fields, global);
  itab_own_obj(&it->value, r);
  itab_mark(&it->value, global);
  t->items[t->count++] = it;
  return r;
}
