// List: the one sequence type of every tree. A list is a chain of cells and
// its handle is the first cell; the empty list is the null pointer. The
// head's `tail` points to the last cell so that appending takes constant
// time (the grammar builds every list by appending); in the other cells
// `tail` is stale and never read. A list does not know which member of the
// datum its cells hold: the owner of the field does (node_desc.h).
//
// Each cell is one block of the context that allocated it (owner header,
// mem_ctx.h), so one list may mix cells of several contexts and freeList
// still gives each back to its owner. Allocation failure raises error 64.
//
// Lists made by linserti keep no tail; only linserti and mc_lappend may
// extend them.
//
// Concurrency: none; a list is used by one thread at a time.
#pragma once

#include <cstdint>

struct MemCtx;

struct List {
  List *next;
  List *tail;
  union {
    void *ptr;
    int32_t ival;
    int64_t lval;
  } data;
};

// Iterate the cells of a list: for (List *c = l; c; c = c->next).
inline void *lfirst(const List *cell) { return cell->data.ptr; }
inline int32_t lfirsti(const List *cell) { return cell->data.ival; }

// Reading (never allocates).
int length(const List *list);
void *nth(int n, const List *list);
int32_t nthi(int n, const List *list);
int64_t nthl(int n, const List *list);
int member(const void *ptr, const List *list);
int int_member(int32_t i, const List *list);
int long_member(int64_t l, const List *list);
int member_no(const void *ptr, const List *list);
int int_member_no(int32_t i, const List *list);
int is_subseti(const List *list, const List *list2);

// Building: each allocates one cell and returns the (possibly new) head.
List *lappend(List *list, void *ptr);
List *lappendi(List *list, int32_t i);
List *lappendl(List *list, int64_t l);
List *cata_lappend(List *list, void *ptr);
List *cata_lappendi(List *list, int32_t i);
List *mc_lappend(MemCtx *ctx, List *list, void *ptr);
List *mc_lappendi(MemCtx *ctx, List *list, int32_t i);
List *mc_lappendl(MemCtx *ctx, List *list, int64_t l);
List *lcons(void *ptr, List *list);
List *lconsi(int32_t i, List *list);
List *cata_lcons(void *ptr, List *list);
List *mc_lcons(MemCtx *ctx, void *ptr, List *list);
List *linserti(List *list, int32_t i);

// Surgery.
List *lconc(List *list, List *list2);
List *lremove(const void *ptr, List *list);
List *lremovei(int32_t i, List *list);
List *ltruncate(int n, List *list);
void freeList(List *list);
void freeListD(List *list);
