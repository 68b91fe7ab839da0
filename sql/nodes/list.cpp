// List operations: reading, appending and prepending in any context,
// sorted integer insert, joining, removing and truncating. See list.h for
// the cell layout and the tail rule.
#include "sql/nodes/list.h"

#include "base/err.h"
#include "base/mem_ctx.h"

namespace {

List *new_cell(MemCtx *ctx) {
  auto *c = (List *)mc_alloc(ctx, sizeof(List));
  c->next = nullptr;
  c->tail = nullptr;
  c->data.lval = 0;
  return c;
}

// Links a fresh cell after the head's tail (or makes it the head). A head
// without a tail (a list built by linserti) is walked to its last cell.
List *append_cell(List *list, List *cell) {
  if (!list) {
    cell->tail = cell;
    return cell;
  }
  if (!list->tail) {
    List *last = list;
    while (last->next) last = last->next;
    list->tail = last;
  }
  list->tail->next = cell;
  list->tail = cell;
  return list;
}

List *prepend_cell(List *list, List *cell) {
  cell->next = list;
  cell->tail = list ? list->tail : cell;
  if (list) list->tail = nullptr;
  return cell;
}

void free_cell(List *cell) { mc_free(mc_owner(cell), cell); }

const List *cell_at(int n, const List *list) {
  if (n < 0) n = 0;
  while (list && n-- > 0) list = list->next;
  return list;
}

}  // namespace

int length(const List *list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

void *nth(int n, const List *list) {
  const List *c = cell_at(n, list);
  return c ? c->data.ptr : nullptr;
}

int32_t nthi(int n, const List *list) { return cell_at(n, list)->data.ival; }

int64_t nthl(int n, const List *list) { return cell_at(n, list)->data.lval; }

int member(const void *ptr, const List *list) { return member_no(ptr, list) >= 0; }

int int_member(int32_t i, const List *list) { return int_member_no(i, list) >= 0; }

int long_member(int64_t l, const List *list) {
  for (; list; list = list->next)
    if (list->data.lval == l) return 1;
  return 0;
}

int member_no(const void *ptr, const List *list) {
  for (int n = 0; list; list = list->next, ++n)
    if (list->data.ptr == ptr) return n;
  return -1;
}

int int_member_no(int32_t i, const List *list) {
  for (int n = 0; list; list = list->next, ++n)
    if (list->data.ival == i) return n;
  return -1;
}

int is_subseti(const List *list, const List *list2) {
  for (; list; list = list->next)
    if (!int_member(list->data.ival, list2)) return 0;
  return 1;
}

List *lappend(List *list, void *ptr) { return mc_lappend(curr_mem(), list, ptr); }

List *lappendi(List *list, int32_t i) { return mc_lappendi(curr_mem(), list, i); }

List *lappendl(List *list, int64_t l) { return mc_lappendl(curr_mem(), list, l); }

List *cata_lappend(List *list, void *ptr) { return mc_lappend(cata_mem, list, ptr); }

List *cata_lappendi(List *list, int32_t i) { return mc_lappendi(cata_mem, list, i); }

List *mc_lappend(MemCtx *ctx, List *list, void *ptr) {
  List *cell = new_cell(ctx);
  cell->data.ptr = ptr;
  return append_cell(list, cell);
}

List *mc_lappendi(MemCtx *ctx, List *list, int32_t i) {
  List *cell = new_cell(ctx);
  cell->data.ival = i;
  return append_cell(list, cell);
}

List *mc_lappendl(MemCtx *ctx, List *list, int64_t l) {
  List *cell = new_cell(ctx);
  cell->data.lval = l;
  return append_cell(list, cell);
}

List *lcons(void *ptr, List *list) { return mc_lcons(curr_mem(), ptr, list); }

List *lconsi(int32_t i, List *list) {
  List *cell = new_cell(curr_mem());
  cell->data.ival = i;
  return prepend_cell(list, cell);
}

List *cata_lcons(void *ptr, List *list) { return mc_lcons(cata_mem, ptr, list); }

List *mc_lcons(MemCtx *ctx, void *ptr, List *list) {
  List *cell = new_cell(ctx);
  cell->data.ptr = ptr;
  return prepend_cell(list, cell);
}

// Before the first cell whose value is >= i, so the newest of equal values
// comes first. The tail is not maintained, except that a head that has one
// (a list built by appending) keeps it pointing at the last cell, so that a
// later append does not cut off a value inserted at the end.
List *linserti(List *list, int32_t i) {
  List *cell = new_cell(curr_mem());
  cell->data.ival = i;
  if (!list || list->data.ival >= i) {
    cell->next = list;
    if (list) list->tail = nullptr;
    return cell;
  }
  List *prev = list;
  while (prev->next && prev->next->data.ival < i) prev = prev->next;
  cell->next = prev->next;
  prev->next = cell;
  if (!cell->next && list->tail) list->tail = cell;
  return list;
}

List *lconc(List *list, List *list2) {
  if (list && list == list2) zm_raise(ERROR, ERR_NCONC);
  if (!list) return list2;
  if (!list2) return list;
  List *last = list->tail;
  if (!last)
    for (last = list; last->next;) last = last->next;
  List *last2 = list2->tail;
  if (!last2)
    for (last2 = list2; last2->next;) last2 = last2->next;
  last->next = list2;
  list->tail = last2;
  list2->tail = nullptr;
  return list;
}

namespace {

// Unlinks and frees the first cell for which match() holds.
template <class Match>
List *remove_first(List *list, Match match) {
  List *prev = nullptr;
  for (List *c = list; c; prev = c, c = c->next) {
    if (!match(c)) continue;
    if (!prev) {
      List *head = c->next;
      if (head) head->tail = c->tail;
      free_cell(c);
      return head;
    }
    prev->next = c->next;
    if (list->tail == c) list->tail = prev;
    free_cell(c);
    return list;
  }
  return list;
}

}  // namespace

List *lremove(const void *ptr, List *list) {
  return remove_first(list, [ptr](const List *c) { return c->data.ptr == ptr; });
}

List *lremovei(int32_t i, List *list) {
  return remove_first(list, [i](const List *c) { return c->data.ival == i; });
}

// Keeps the first n cells; the cut-off cells stay in their context.
List *ltruncate(int n, List *list) {
  if (n <= 0) return nullptr;
  List *c = list;
  for (int i = 1; c && i < n; ++i) c = c->next;
  if (!c || !c->next) return list;
  c->next = nullptr;
  list->tail = c;
  return list;
}

void freeList(List *list) {
  while (list) {
    List *next = list->next;
    free_cell(list);
    list = next;
  }
}

void freeListD(List *list) {
  while (list) {
    List *next = list->next;
    if (list->data.ptr) mc_free(mc_owner(list->data.ptr), list->data.ptr);
    free_cell(list);
    list = next;
  }
}
