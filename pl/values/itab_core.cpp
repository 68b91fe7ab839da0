// The index-by table's making, search, cell rules and item array, and the
// whole-table release, clear and deep copy.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/itab_int.h"

namespace {

constexpr uint32_t kObjFlags = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT;

ITabItem **itab_new_array(MemCtx *mem, int32_t slots) {
  uint64_t bytes = (uint64_t)slots * sizeof(ITabItem *);
  // The block size is a 32-bit count: past it the array cannot grow.
  if (slots <= 0 || bytes > 0xFFFF0000u) raise_mem_err(ERR_MEM_ALLOC);
  return (ITabItem **)mc_alloc0(mem, (uint32_t)bytes);
}

}  // namespace

void itab_check(const PlsITab *t) {
  if (!t) zm_raise(ERROR, ERR_FUNC_10119);
}

MemCtx *itab_rt_mem() {
  Executor *ex = pl_executor();
  return ex && ex->mem ? ex->mem : curr_mem();
}

MemCtx *itab_mk_mem(bool global) { return global ? proc_gmem() : curr_mem(); }

PlsITab *make_pls_itab(int32_t key_type, bool global, int32_t member_type) {
  MemCtx *mem = itab_mk_mem(global);
  auto *t = (PlsITab *)mc_alloc0(mem, sizeof(PlsITab));
  t->kind = PLS_ITAB;
  t->elem_type = member_type;
  t->key_type = key_type;
  t->items = itab_new_array(mem, ITAB_INIT_CAPACITY);
  t->capacity = ITAB_INIT_CAPACITY;
  return t;
}

ItabPos itab_search(const PlsITab *t, const ZMVar *key) {
  int32_t lo = 0, hi = t->count - 1;
  while (hi >= lo) {
    int32_t mid = lo + (hi - lo) / 2;
    int c = itab_key_cmp(&t->items[mid]->key, key, t->key_type);
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid - 1;
    else
      return {mid, true};
  }
  return {lo, false};
}

ItabPos itab_seek(const PlsITab *t, const ZMVar *key) {
  int32_t c = t->cursor;
  if (c >= 0 && c < t->count && itab_key_cmp(&t->items[c]->key, key, t->key_type) == 0) return {c, true};
  return itab_search(t, key);
}

void itab_view(ZMVar *res, const ZMVar *src) {
  res->len = src->len;
  res->data = src->data;
  res->cap = (res->cap & VAR_CAP_MASK) | (src->cap & ~VAR_CAP_MASK & ~CF_OWNS_OBJECT);
}

void itab_copy_cell(MemCtx *mem, ZMVar *t, const ZMVar *s) {
  if (!var_is_null(s) && (s->len & VF_OBJECT)) {
    // Copied before T lets go of its storage: S may be a view of it.
    void *copy = var_clone_obj(s->data.ptr, mem);
    var_release(t);
    t->len = kObjFlags | var_len(s);
    t->cap = CF_OWNS_OBJECT;
    t->data.ptr = copy;
    return;
  }
  if (t->cap & CF_OWNS_OBJECT) var_release(t);
  uint32_t n = var_is_null(s) ? 0 : var_len(s);
  uint32_t flags = s->len & (VF_NOT_NULL | VF_OBJECT);
  if (n > 8) {
    const char *src = var_ptr(s);
    if (!t->buf || var_cap(t) < n) {
      uint32_t want = t->buf ? 2 * n : n;
      if (want > VAR_CAP_MASK) want = n;
      char *nb = (char *)mc_alloc(mem, want);
      memcpy(nb, src, n);
      if (t->buf) mc_free(mc_owner(t->buf), t->buf);
      t->buf = nb;
      t->cap = (t->cap & ~VAR_CAP_MASK) | want;
    } else if (t->buf != src) {
      memmove(t->buf, src, n);
    }
    t->data.ptr = t->buf;
    t->len = flags | VF_OUT_OF_LINE | n;
    return;
  }
  uint64_t word = 0;
  if (n) memcpy(&word, var_ptr(s), n);
  t->data.u64 = word;
  t->len = flags | n;
}

bool itab_move_cell(ZMVar *t, ZMVar *s) {
  bool owns_obj = (s->len & VF_OBJECT) && (s->cap & CF_OWNS_OBJECT) && !var_is_null(s);
  bool owns_buf = (s->len & VF_OUT_OF_LINE) && s->buf && s->data.ptr == (void *)s->buf;
  if (!owns_obj && !owns_buf) return false;
  var_release(t);
  *t = *s;
  s->buf = nullptr;
  s->cap &= ~(VAR_CAP_MASK | CF_OWNS_OBJECT);
  return true;
}

void itab_own_obj(ZMVar *v, void *obj) {
  if (v->buf) {
    mc_free(mc_owner(v->buf), v->buf);
    v->buf = nullptr;
  }
  v->len = kObjFlags | 8;
  v->cap = (v->cap & ~VAR_CAP_MASK & ~CF_DELETED) | CF_OWNS_OBJECT;
  v->data.ptr = obj;
}

ITabItem *itab_new_item(MemCtx *mem) { return (ITabItem *)mc_alloc0(mem, sizeof(ITabItem)); }

void itab_free_item(ITabItem *it) {
  if (!it) return;
  var_release(&it->key);
  var_release(&it->value);
  mc_free(mc_owner(it), it);
}

void InsureITabSize(PlsITab *t, int32_t mode) {
  itab_check(t);
  if (t->count < t->capacity) return;
  int32_t cap = t->capacity > 0 ? t->capacity : ITAB_INIT_CAPACITY / 2;
  if (cap > INT32_MAX / 2) raise_mem_err(ERR_MEM_ALLOC);
  ITabItem **grown = itab_new_array(mode == ITAB_GLOBAL ? proc_gmem() : itab_rt_mem(), 2 * cap);
  if (t->count) memcpy(grown, t->items, (size_t)t->count * sizeof *grown);
  if (t->items) mc_free(mc_owner(t->items), t->items);
  t->items = grown;
  t->capacity = 2 * cap;
}

void itab_insert(PlsITab *t, int32_t pos, ITabItem *it, bool global) {
  InsureITabSize(t, global ? ITAB_GLOBAL : ITAB_SESSION_MOVE);
  if (pos < t->count) memmove(t->items + pos + 1, t->items + pos, (size_t)(t->count - pos) * sizeof *t->items);
  t->items[pos] = it;
  ++t->count;
}

void clr_pls_itab(PlsITab *t) {
  if (!t) return;
  for (int32_t i = 0; i < t->count; ++i) {
    itab_free_item(t->items[i]);
    t->items[i] = nullptr;
  }
  t->count = 0;
  t->cursor = 0;
}

void free_pls_itab(PlsITab *t) {
  if (!t) return;
  clr_pls_itab(t);
  if (t->items) mc_free(mc_owner(t->items), t->items);
  mc_free(mc_owner(t), t);
}

PlsITab *clone_pls_itab(MemCtx *mem, const PlsITab *t) {
  if (!t) return nullptr;
  auto *c = (PlsITab *)mc_alloc(mem, sizeof(PlsITab));
  *c = *t;
  c->items = nullptr;
  c->count = 0;
  c->items = itab_new_array(mem, t->capacity > 0 ? t->capacity : ITAB_INIT_CAPACITY);
  c->capacity = t->capacity > 0 ? t->capacity : ITAB_INIT_CAPACITY;
  bool global = mem == proc_gmem();
  for (int32_t i = 0; i < t->count; ++i) {
    const ITabItem *s = t->items[i];
    if (!s) continue;
    ITabItem *d = itab_new_item(mem);
    // Counted as it lands, so a failing copy leaves a table free_obj can release.
    c->items[c->count++] = d;
    itab_copy_cell(mem, &d->key, &s->key);
    itab_copy_cell(mem, &d->value, &s->value);
    itab_mark(&d->key, global);
    itab_mark(&d->value, global);
  }
  return c;
}
