/*
 * Reads, assigns, navigates, trims and deletes elements of nested tables and varrays. The public
 * routines reject a null collection, then either touch the slot directly or wrap the pointer in
 * TabView or ArrView and run a shared template on it. Extent is the highest slot in use and count
 * the number of live slots; a deleted slot stays inside the extent with CF_DELETED set. Code that
 * sets or clears that mark has to adjust count with it.
 */
#include "pl/values/pls_coll.h"

#include <cstring>

#include "base/err.h"

namespace {

const ZMVar g_null_cell{};

void need(const void *c) {
  if (!c) zm_raise(ERROR, ERR_FUNC_10119);
}

// The two families differ only in how a subscript finds its slot.
struct TabView {
  PlsTab *t;
  // References, so the templates change the collection itself although the view is passed by
  // value.
  int32_t &count() { return t->count; }
  int32_t &extent() { return t->extent; }
  ZMVar *slot(int32_t i) { return tab_slot(t, i); }
};
struct ArrView {
  PlsVarray *v;
  int32_t &count() { return v->count; }
  int32_t &extent() { return v->extent; }
  ZMVar *slot(int32_t i) { return varray_slot(v, i); }
};

template <class V>
bool live(V c, int32_t i) {
  return i >= 1 && i <= c.extent() && !(c.slot(i)->cap & CF_DELETED);
}

// Smallest live subscript in from..extent, or 0.
template <class V>
int32_t scan_up(V c, int64_t from) {
  // Positions are 64-bit so that next can pass 2147483647 + 1 without overflow; such a start lies
  // past the extent and gives 0.
  if (from < 1) from = 1;
  for (int64_t i = from; i <= c.extent(); ++i)
    if (!(c.slot((int32_t)i)->cap & CF_DELETED)) return (int32_t)i;
  return 0;
}
// Largest live subscript in 1..from, or 0.
template <class V>
int32_t scan_down(V c, int64_t from) {
  if (from > c.extent()) from = c.extent();
  for (int64_t i = from; i >= 1; --i)
    if (!(c.slot((int32_t)i)->cap & CF_DELETED)) return (int32_t)i;
  return 0;
}

// Subscripts start at 1, so a 0 from the scans can stand for no element and becomes NULL.
void put_sub(ZMVar *r, int32_t s) {
  if (s > 0)
    set_int_result(r, s);
  else
    set_null_result(r);
}

template <class V>
void first(V c, ZMVar *r) {
  put_sub(r, c.count() <= 0 ? 0 : scan_up(c, 1));
}
template <class V>
void last(V c, ZMVar *r) {
  put_sub(r, c.count() <= 0 ? 0 : scan_down(c, c.extent()));
}
template <class V>
void first_at(V c, const ZMVar *start, ZMVar *r) {
  if (var_is_null(start) || c.count() <= 0) return set_null_result(r);
  put_sub(r, scan_up(c, (int64_t)var_get<int32_t>(start)));
}
template <class V>
void next(V c, int32_t i, ZMVar *r) {
  // A negative i counts as 0, so the search begins at slot 1; i itself need not be a live
  // subscript.
  put_sub(r, c.count() <= 0 ? 0 : scan_up(c, (int64_t)(i < 0 ? 0 : i) + 1));
}
template <class V>
void prev(V c, int32_t i, ZMVar *r) {
  // An i past the end is pulled back to extent + 1: with extent 5 and i 9, j is 6 and the scan
  // goes down from slot 5.
  int64_t j = i > c.extent() ? (int64_t)c.extent() + 1 : i;
  put_sub(r, j <= 1 || c.count() <= 0 ? 0 : scan_down(c, j - 1));
}

template <class V>
void trim(V c, int32_t n) {
  for (int32_t k = 1; k <= n; ++k) {
    ZMVar *s = c.slot(c.extent() - k + 1);
    // The mark is tested before pls_release wipes it; a deleted slot has already left count. Later
    // appends rely on the slot being zeroed here.
    if (!(s->cap & CF_DELETED)) --c.count();
    pls_release(s);
  }
  // Lowered only after the loop, which computes its positions from the old extent: extent 5 and n
  // 2 release slots 5 and 4.
  c.extent() -= n;
}

// The slot must be live, or count would drop twice for one element.
template <class V>
void delete_slot(V c, int32_t i) {
  ZMVar *s = c.slot(i);
  pls_release(s);
  // Set after the release, which wipes the flags.
  s->cap = CF_DELETED;
  --c.count();
}

template <class V>
void set_member(V c, int32_t i, ZMVar *val, int32_t mode) {
  if (i < 1 || i > c.extent()) zm_raise(ERROR, PLS_ERR_SUBSCRIPT, i);
  ZMVar *s = c.slot(i);
  if (s->cap & CF_DELETED) {
    s->cap &= ~CF_DELETED;
    ++c.count();
  }
  pls_store(s, val, mode);
}

}  // namespace

void pls_share(ZMVar *r, const ZMVar *s) {
  r->len = s->len;
  r->data = s->data;
  // The capacity bits of r stay because they describe its own buffer. The other flags come from s,
  // without object ownership, so releasing r does not free the object of s. The view holds only as
  // long as s keeps its storage.
  r->cap = (r->cap & VAR_CAP_MASK) | (s->cap & ~VAR_CAP_MASK & ~CF_OWNS_OBJECT);
}

void set_int_result(ZMVar *r, int32_t x) {
  pls_release(r);
  r->len = VF_NOT_NULL | 4u;
  r->data.i4 = x;
}

void set_null_result(ZMVar *r) { pls_release(r); }

ZMVar *nth_tab_member(PlsTab *t, int32_t i) {
  need(t);
  if (i < 1 || i > t->extent) return const_cast<ZMVar *>(&g_null_cell);
  ZMVar *s = tab_slot(t, i);
  if (s->cap & CF_DELETED) zm_raise(ERROR, PLS_ERR_TAB_DELETED, i);
  return s;
}

ZMVar *nth_varray_member(PlsVarray *v, int32_t i) {
  need(v);
  if (i < 1 || i > v->extent) return const_cast<ZMVar *>(&g_null_cell);
  ZMVar *s = varray_slot(v, i);
  if (s->cap & CF_DELETED) zm_raise(ERROR, PLS_ERR_ARR_DELETED, i);
  return s;
}

bool tab_member_exist(PlsTab *t, int32_t i) {
  need(t);
  return live(TabView{t}, i);
}

bool varray_member_exist(PlsVarray *v, int32_t i) {
  need(v);
  return i >= 1 && i <= v->count && !(varray_slot(v, i)->cap & CF_DELETED);
}

void get_pls_tab_member(PlsTab *t, int32_t i, ZMVar *r) {
  need(t);
  if (i < 1 || i > t->extent) {
    pls_release(r);
    zm_raise(ERROR, PLS_ERR_SUBSCRIPT, i);
  }
  ZMVar *s = tab_slot(t, i);
  if (s->cap & CF_DELETED) zm_raise(ERROR, PLS_ERR_TAB_DELETED, i);
  pls_share(r, s);
}

void get_pls_varray_member(PlsVarray *v, int32_t i, ZMVar *r) {
  need(v);
  if (i < 1 || i > v->extent) {
    pls_release(r);
    zm_raise(ERROR, PLS_ERR_SUBSCRIPT, i);
  }
  ZMVar *s = varray_slot(v, i);
  if (s->cap & CF_DELETED) {
    pls_release(r);
    zm_raise(ERROR, PLS_ERR_ARR_DELETED, i);
  }
  pls_share(r, s);
}

void set_tab_member(PlsTab *t, int32_t i, ZMVar *v, int32_t mode) {
  need(t);
  set_member(TabView{t}, i, v, mode);
}

void set_varray_member(PlsVarray *v, int32_t i, ZMVar *val, int32_t mode) {
  need(v);
  set_member(ArrView{v}, i, val, mode);
}

void tab_first(PlsTab *t, ZMVar *r) { need(t), first(TabView{t}, r); }
void varray_first(PlsVarray *v, ZMVar *r) { need(v), first(ArrView{v}, r); }
void tab_last(PlsTab *t, ZMVar *r) { need(t), last(TabView{t}, r); }
void varray_last(PlsVarray *v, ZMVar *r) { need(v), last(ArrView{v}, r); }
void tab_first_at(PlsTab *t, const ZMVar *s, ZMVar *r) { need(t), first_at(TabView{t}, s, r); }
void varray_first_at(PlsVarray *v, const ZMVar *s, ZMVar *r) { need(v), first_at(ArrView{v}, s, r); }
void tab_next(PlsTab *t, int32_t i, ZMVar *r) { need(t), next(TabView{t}, i, r); }
void varray_next(PlsVarray *v, int32_t i, ZMVar *r) { need(v), next(ArrView{v}, i, r); }
void tab_prev(PlsTab *t, int32_t i, ZMVar *r) { need(t), prev(TabView{t}, i, r); }
void varray_prev(PlsVarray *v, int32_t i, ZMVar *r) { need(v), prev(ArrView{v}, i, r); }

void tab_trim(PlsTab *t, int32_t n) {
  need(t);
  if (n > t->extent) zm_raise(ERROR, PLS_ERR_SUBSCRIPT, n);
  // A negative n is ignored; passed on, it would raise the extent in trim.
  if (n > 0) trim(TabView{t}, n);
}

void varray_trim(PlsVarray *v, int32_t n) {
  need(v);
  if (n < 0 || n > v->extent) zm_raise(ERROR, PLS_ERR_SUBSCRIPT, n);
  trim(ArrView{v}, n);
}

void del_tab_member(PlsTab *t, int32_t low, int32_t high) {
  need(t);
  if (t->extent <= 0 || high < 0 || low > t->extent) return;
  int32_t hi = high < t->extent ? high : t->extent;
  // With extent 5, low -2 and high 9 delete slots 1 to 5. Slots already deleted are passed over so
  // that count drops once per element.
  for (int32_t i = low < 1 ? 1 : low; i <= hi; ++i)
    if (!(tab_slot(t, i)->cap & CF_DELETED)) delete_slot(TabView{t}, i);
}

void del_tab_member1(PlsTab *t, int32_t i) {
  need(t);
  if (live(TabView{t}, i)) delete_slot(TabView{t}, i);
}

void del_varray_member(PlsVarray *v) {
  need(v);
  // Live and deleted slots need not be told apart, since count is set to 0 as a whole afterwards.
  for (int32_t i = 1; i <= v->extent; ++i) {
    ZMVar *s = varray_slot(v, i);
    pls_release(s);
    s->cap = CF_DELETED;
  }
  v->count = 0;
}
