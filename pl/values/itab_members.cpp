// Walking and reading an index-by table: FIRST, LAST, FIRST_AT, NEXT,
// PRIOR (the only writers of `cursor`), EXISTS, the three readers by key
// and the readers that make a missing member on access.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/itab_int.h"

namespace {

// The result NULL: released and zeroed.
void itab_null(ZMVar *res) { var_release(res); }

// The key at `pos` into res and the cursor there, or NULL and -1.
void itab_step(PlsITab *t, int32_t pos, ZMVar *res) {
  if (pos < 0 || pos >= t->count) {
    t->cursor = -1;
    return itab_null(res);
  }
  t->cursor = pos;
  itab_view(res, &t->items[pos]->key);
}

// The member of `key`, made with a NULL value when missing; new blocks
// from proc_gmem or the current context by `global`.
ITabItem *itab_reach(PlsITab *t, const ZMVar *key, bool global) {
  ItabPos p = itab_seek(t, key);
  if (p.found) return t->items[p.pos];
  MemCtx *mem = itab_mk_mem(global);
  // Room first: the new item is never left outside the array.
  InsureITabSize(t, global ? ITAB_GLOBAL : ITAB_SESSION_MOVE);
  ITabItem *it = itab_new_item(mem);
  itab_copy_cell(mem, &it->key, key);
  itab_mark(&it->key, global);
  itab_mark(&it->value, global);
  itab_insert(t, p.pos, it, global);
  return it;
}

// The member's composite value as a view, made when the member is missing
// or NULL: `make`(global) gives a new value, in proc_gmem when the member's
// cell is global.
template <class Make>
void itab_composite(PlsITab *t, bool global, const ZMVar *key, ZMVar *res, Make make) {
  itab_check(t);
  ZMVar *v = &itab_reach(t, key, global)->value;
  if (var_is_null(v)) itab_own_obj(v, make((v->cap & CF_GLOBAL) != 0));
  itab_view(res, v);
}

}  // namespace

void itab_first(PlsITab *t, ZMVar *res) {
  itab_check(t);
  itab_step(t, t->count ? 0 : -1, res);
}

void itab_last(PlsITab *t, ZMVar *res) {
  itab_check(t);
  itab_step(t, t->count - 1, res);
}

void itab_first_at(PlsITab *t, const ZMVar *key, ZMVar *res) {
  itab_check(t);
  itab_step(t, itab_search(t, key).pos, res);
}

void itab_next(PlsITab *t, const ZMVar *key, ZMVar *res) {
  itab_check(t);
  ItabPos p = itab_seek(t, key);
  itab_step(t, p.found ? p.pos + 1 : -1, res);
}

void itab_prev(PlsITab *t, const ZMVar *key, ZMVar *res) {
  itab_check(t);
  ItabPos p = itab_seek(t, key);
  itab_step(t, p.found ? p.pos - 1 : -1, res);
}

bool itab_member_exist(PlsITab *t, const ZMVar *key) {
  itab_check(t);
  return itab_search(t, key).found;
}

void get_pls_itab_member(PlsITab *t, const ZMVar *key, ZMVar *res) {
  itab_check(t);
  ItabPos p = itab_search(t, key);
  if (!p.found) return itab_null(res);
  itab_view(res, &t->items[p.pos]->value);
}

void get_itab_member(PlsITab *t, const ZMVar *key, ZMVar *res) {
  itab_check(t);
  ItabPos p = itab_seek(t, key);
  if (!p.found) zm_raise(ERROR, ERR_NO_DATA_FOUND);
  itab_view(res, &t->items[p.pos]->value);
}

void get_itab_udt_member(PlsITab *t, const ZMVar *key, ZMVar *res) {
  itab_check(t);
  ItabPos p = itab_seek(t, key);
  if (!p.found) {
    memset((void *)res, 0, sizeof *res);
    return;
  }
  itab_view(res, &t->items[p.pos]->value);
}

void get_itab_member_addr(PlsITab *t, const ZMVar *key, ZMVar *res, bool global) {
  itab_check(t);
  ITabItem *it = itab_reach(t, key, global);
  // An address cell has no buffer of its own; one the cell had is let go.
  if (res->buf) mc_free(mc_owner(res->buf), res->buf);
  res->len = VF_NOT_NULL | VF_OUT_OF_LINE;
  res->cap = global ? CF_GLOBAL : 0;
  res->data.ptr = &it->value;
  res->buf = nullptr;
}

void get_itab_rec_member(PlsITab *t, bool global, int32_t fields, const ZMVar *key, ZMVar *res) {
  itab_composite(t, global, key, res, [&](bool g) { return (void *)make_record(fields, g); });
}

void get_itab_obj_member(PlsITab *t, bool global, int32_t members, const ZMVar *key, ZMVar *res) {
  itab_composite(t, global, key, res, [&](bool g) { return (void *)make_pls_object(members, g); });
}

void get_itab_varr_member(PlsITab *t, bool global, int32_t limit, int32_t elem_type, const ZMVar *key,
                          ZMVar *res) {
  itab_composite(t, global, key, res, [&](bool g) { return (void *)make_pls_varray(limit, g, elem_type); });
}

void get_itab_tab_member(PlsITab *t, bool global, int32_t elem_type, const ZMVar *key, ZMVar *res) {
  itab_composite(t, global, key, res, [&](bool g) { return (void *)make_pls_tab(-1, g, elem_type); });
}

void get_itab_itab_member(PlsITab *t, bool global, int32_t key_type, int32_t member_type,
                          const ZMVar *key, ZMVar *res) {
  itab_composite(t, global, key, res, [&](bool g) { return (void *)make_pls_itab(key_type, g, member_type); });
}
