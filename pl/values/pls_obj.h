// The composite values of the procedural language: records, objects,
// varrays and nested tables (index-by tables are pls_itab.h's), how a cell
// holds one, and the routines that make, release, empty and copy them.
//
// A cell holds a composite as an object: length 8, VF_NOT_NULL |
// VF_OUT_OF_LINE | VF_OBJECT, the data word the value's head. The cell
// that owns the value has CF_OWNS_OBJECT; copies pushed by loads do not.
// Every block carries its memory context's header and is freed through
// it, whichever context is current. A value made global lives wholly in
// proc_gmem, and its cells carry CF_GLOBAL so later stores stay there.
//
// free_obj and clone_obj are also what every other layer uses (through
// VarObjHooks) to release and copy any object a cell holds, large-object
// records included.
//
// Concurrency: a value is touched only by the thread running the code that
// holds it; proc_gmem locks internally.
#pragma once

#include <cstdint>

#include "storage/heap/row_image.h"
#include "types/zm_var.h"

struct MemCtx;

inline constexpr int32_t PLS_OBJECT = 1001;
inline constexpr int32_t PLS_RECORD = UDT_REC_TAG;  // 1003
inline constexpr int32_t PLS_VARRAY = 1004;
inline constexpr int32_t PLS_TAB = 1005;
inline constexpr int32_t PLS_ITAB = 1006;

inline constexpr int32_t PLS_MAX_MEMBERS = 32767;

// Errors of the element operations.
inline constexpr int PLS_ERR_TAB_DELETED = 806;  // nested-table member %d data invalid
inline constexpr int PLS_ERR_ARR_DELETED = 807;  // array member %d data invalid
inline constexpr int PLS_ERR_ARR_FULL = 810;     // extension beyond the varray's limit
inline constexpr int PLS_ERR_SUBSCRIPT = 1042;   // subscript %d out of bounds
inline constexpr int PLS_ERR_TOO_LONG = 963;     // string too long
inline constexpr int32_t PLS_CHUNK = 1000;       // nested-table cells per chunk
inline constexpr int32_t PLS_CHUNK_SLOTS = 100;  // chunk pointers when made
// Element types up to BIGINT fit the data word and own nothing.
inline constexpr int32_t PLS_MAX_PLAIN_TID = 6;

// The head every composite begins with.
struct PlsObj {
  int32_t kind;
};

// Kind 1001: member i's declared type id in *types[i] (0 when unknown) and
// its cell in *members[i], each its own block.
struct PlsObject {
  int32_t kind;
  int16_t count;
  int32_t **types;
  ZMVar **members;
};

// Kind 1004: one block, the head then `limit` slots (varray_slots).
struct PlsVarray {
  int32_t kind;
  int32_t elem_type;
  int32_t limit;
  int32_t count;   // existing elements
  int32_t extent;  // highest subscript in use, live or deleted
  int32_t pad_;
};
static_assert(sizeof(PlsVarray) % 8 == 0);
inline ZMVar *varray_slots(PlsVarray *v) { return (ZMVar *)(v + 1); }
// Slot of subscript i (1-based), no bounds test.
inline ZMVar *varray_slot(PlsVarray *v, int32_t i) { return varray_slots(v) + (i - 1); }

// Kind 1005: chunks of 1000 cells that never move; only the chunk array is
// reallocated as the table grows.
struct PlsTab {
  int32_t kind;
  int32_t elem_type;
  int32_t capacity;     // allocated slots, 1000 per chunk
  int32_t count;        // existing elements
  int32_t extent;       // highest subscript in use, live or deleted
  int32_t chunk_slots;  // pointers in `chunks`
  ZMVar **chunks;
};
inline ZMVar *tab_slot(PlsTab *t, int32_t i) {
  return t->chunks[(i - 1) / PLS_CHUNK] + (i - 1) % PLS_CHUNK;
}

// The kind word of an object a cell holds (the large-object records keep a
// character-set byte in the top byte of theirs).
inline int32_t pls_kind(const void *obj) {
  int32_t k = *(const int32_t *)obj;
  return k & 0xFFFFFF;
}
// The kinds that have a packed image.
inline bool is_udt_kind(int32_t k) { return k == PLS_OBJECT || k == PLS_VARRAY || k == PLS_TAB; }
// The composite a cell holds, or null when it holds none.
inline PlsObj *cell_obj(const ZMVar *c) {
  if (!(c->len & (VF_OBJECT | VF_OUT_OF_LINE))) return nullptr;
  return (PlsObj *)c->data.ptr;
}
// Makes `c` hold `obj` as an owned object (what it held is not released).
void set_obj_cell(ZMVar *c, void *obj, bool global);

// ---- making (global: proc_gmem, else the current memory context) ----
// One block, the cells right after the head: free_obj frees records made
// so, never a row whose cells live in a caller's array.
Record *make_record(int32_t n, bool global);
// 1265 ("OBJECT", 32767) for n outside 0..32767.
PlsObject *make_pls_object(int32_t n, bool global);
// 1265 ("VARRAY", 2147483647) for a negative limit.
PlsVarray *make_pls_varray(int32_t limit, bool global, int32_t elem_type);
// One chunk allocated whatever the hint.
PlsTab *make_pls_tab(int32_t hint, bool global, int32_t elem_type);

// ---- releasing and copying ----
// Releases the value and everything it owns; null and unknown kinds do
// nothing.
void free_obj(void *obj);
// Empties the value in place, keeping its head.
void clr_obj(void *obj);
// A deep copy made wholly in `mem`; null for null or an unknown kind.
void *clone_obj(MemCtx *mem, const void *obj);
// Frees the cell's own buffer, else the object it owns, and zeroes it.
void pls_release(ZMVar *c);
// The element copy of clone_obj: S into the zeroed cell T, in `mem`.
void pls_copy_cell(MemCtx *mem, ZMVar *t, const ZMVar *s);

// ---- storing into a slot or member ----
enum PlsPlace : int32_t {
  PLACE_SESSION = 0,  // current memory context; temporaries are moved
  PLACE_GLOBAL = 1,   // proc_gmem, CF_GLOBAL set
  PLACE_RUNTIME = 2,  // Executor.mem
};
// T := V by the placement mode: T is released first; the move rule hands
// V's buffer or object to T in mode 0 (V loses its ownership), otherwise V
// is copied into the mode's memory.
void pls_store(ZMVar *t, ZMVar *v, int32_t mode);
// The memory of a placement mode.
MemCtx *place_mem(int32_t mode);

// ---- growth at the end (EXTEND and the constructors) ----
// n NULL elements; 1258 for a null collection, 73 for n < 0; a varray
// raises 810 past its limit.
void tab_append(PlsTab *t, int32_t n, bool global);
void varray_append(PlsVarray *v, int32_t n, bool global);
