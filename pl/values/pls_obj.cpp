/*
 * Makes, copies, clears and frees the composite values of PL code and the cells that hold them.
 * pls_release frees what a cell owns and pls_copy_cell builds an independent copy; they call
 * free_obj and clone_obj, which come back to them for nested cells. pls_store builds assignment on
 * these two, moving instead of copying where it can. Appends only bring zeroed slots into range,
 * so code that takes a slot out of range has to leave it zeroed. CF_GLOBAL on a cell records that
 * its storage is in proc_gmem.
 */
#include "pl/values/pls_obj.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/pls_itab.h"
#include "types/lob_type.h"

namespace {

MemCtx *mem_of(bool global) { return global ? proc_gmem() : curr_mem(); }

void free_block(void *p) {
  if (p) mc_free(mc_owner(p), p);
}

void *blob_ptr(const void *rec) {
  void *p;
  memcpy(&p, (const uint8_t *)rec + 8, sizeof p);
  return p;
}

// For these types cloning copies cells bytewise and freeing skips them, so such a cell must hold
// its value inline and own nothing.
bool plain_elems(int32_t elem_type) { return elem_type >= 0 && elem_type <= PLS_MAX_PLAIN_TID; }

void release_slots(ZMVar *s, int32_t n) {
  for (int32_t i = 0; i < n; ++i) pls_release(&s[i]);
}

void *clone_blob(MemCtx *mem, const void *obj, int32_t kind) {
  switch (kind) {
    case BLOB_STORED: {
      auto *c = (uint8_t *)mc_alloc(mem, BLOB_REC_LEN);
      memcpy(c, obj, BLOB_REC_LEN);
      return c;
    }
    case BLOB_INLINE: {
      uint32_t n = lob_rec_len((const uint8_t *)obj);
      auto *c = (uint8_t *)mc_alloc(mem, 8 + n);
      memcpy(c, obj, 8 + n);
      return c;
    }
    default: {  // 42, 43: the copy owns its bytes
      uint32_t n = lob_rec_len((const uint8_t *)obj);
      auto *c = (uint8_t *)mc_alloc(mem, BLOB_REC_LEN);
      memcpy(c, obj, BLOB_REC_LEN);
      // The character-set byte stays; the kind says the bytes are owned.
      uint8_t cs = ((const uint8_t *)obj)[3];
      uint32_t k = BLOB_BY_PTR_OWNED | ((uint32_t)cs << 24);
      memcpy(c, &k, 4);
      void *bytes = nullptr;
      if (n) {
        bytes = mc_alloc(mem, n);
        memcpy(bytes, blob_ptr(obj), n);
      }
      // Replaces the source's pointer that came along with the record copy; otherwise two records
      // would name the same bytes. With length 0 it becomes null.
      memcpy(c + 8, &bytes, sizeof bytes);
      return c;
    }
  }
}

Record *clone_record(MemCtx *mem, const Record *r) {
  // Header and fields share one block, so free_obj needs a single free once the fields are
  // released. The memory must be zeroed because pls_copy_cell adds flags to those already in the
  // target.
  auto *c = (Record *)mc_alloc0(mem, (uint32_t)(sizeof(Record) + sizeof(ZMVar) * r->col_num));
  c->kind = PLS_RECORD;
  c->col_num = r->col_num;
  c->vals = (ZMVar *)(c + 1);
  for (int i = 0; i < r->col_num; ++i) pls_copy_cell(mem, &c->vals[i], &r->vals[i]);
  return c;
}

PlsObject *clone_object(MemCtx *mem, const PlsObject *o) {
  auto *c = (PlsObject *)mc_alloc0(mem, sizeof(PlsObject));
  c->kind = PLS_OBJECT;
  c->count = o->count;
  uint32_t arr = (uint32_t)(sizeof(void *) * (o->count ? o->count : 1));
  c->types = (int32_t **)mc_alloc0(mem, arr);
  c->members = (ZMVar **)mc_alloc0(mem, arr);
  for (int i = 0; i < o->count; ++i) {
    c->types[i] = (int32_t *)mc_alloc(mem, 4);
    *c->types[i] = o->types[i] ? *o->types[i] : 0;
    c->members[i] = (ZMVar *)mc_alloc0(mem, sizeof(ZMVar));
    pls_copy_cell(mem, c->members[i], o->members[i]);
  }
  return c;
}

PlsVarray *clone_varray(MemCtx *mem, const PlsVarray *v) {
  // Sized by limit, not extent, so that the copy can grow in place: limit 10 and extent 3 give ten
  // cells, three of them in use.
  uint32_t size = (uint32_t)(sizeof(PlsVarray) + sizeof(ZMVar) * (size_t)v->limit);
  auto *c = (PlsVarray *)mc_alloc0(mem, size);
  if (plain_elems(v->elem_type)) {
    memcpy((void *)c, v, size);
    if (mem == proc_gmem())
      for (int32_t i = 1; i <= c->extent; ++i) varray_slot(c, i)->cap |= CF_GLOBAL;
    else
      for (int32_t i = 1; i <= c->extent; ++i) varray_slot(c, i)->cap &= ~CF_GLOBAL;
    return c;
  }
  memcpy((void *)c, v, sizeof(PlsVarray));
  auto *src = const_cast<PlsVarray *>(v);
  for (int32_t i = 1; i <= v->extent; ++i) pls_copy_cell(mem, varray_slot(c, i), varray_slot(src, i));
  return c;
}

PlsTab *clone_tab(MemCtx *mem, const PlsTab *t) {
  auto *c = (PlsTab *)mc_alloc0(mem, sizeof(PlsTab));
  c->kind = PLS_TAB;
  c->elem_type = t->elem_type;
  c->count = t->count;
  c->extent = t->extent;
  c->chunk_slots = t->chunk_slots;
  c->chunks = (ZMVar **)mc_alloc0(mem, (uint32_t)(sizeof(ZMVar *) * (size_t)t->chunk_slots));
  // Only the chunks the extent reaches: a trimmed table copies small.
  int32_t k = t->extent > 0 ? (t->extent + PLS_CHUNK - 1) / PLS_CHUNK : 1;
  // Capacity counts only the chunks made here, since tab_append and free_obj derive the number of
  // chunks from it. An extent of PLS_CHUNK + 1 gives two chunks, an empty table still one.
  c->capacity = PLS_CHUNK * k;
  for (int32_t j = 0; j < k; ++j) c->chunks[j] = (ZMVar *)mc_alloc0(mem, sizeof(ZMVar) * PLS_CHUNK);
  auto *src = const_cast<PlsTab *>(t);
  if (plain_elems(t->elem_type)) {
    for (int32_t j = 0; j < k; ++j) memcpy((void *)c->chunks[j], src->chunks[j], sizeof(ZMVar) * PLS_CHUNK);
    uint32_t g = mem == proc_gmem() ? CF_GLOBAL : 0;
    for (int32_t i = 1; i <= c->extent; ++i) {
      ZMVar *s = tab_slot(c, i);
      s->cap = (s->cap & ~CF_GLOBAL) | g;
    }
    return c;
  }
  for (int32_t i = 1; i <= t->extent; ++i) pls_copy_cell(mem, tab_slot(c, i), tab_slot(src, i));
  return c;
}

}  // namespace

// Takes over ownership of obj and overwrites the cell without releasing it, so the cell must own
// nothing beforehand.
void set_obj_cell(ZMVar *c, void *obj, bool global) {
  c->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | 8u;
  c->cap = CF_OWNS_OBJECT | (global ? CF_GLOBAL : 0);
  c->data.u64 = 0;
  c->data.ptr = obj;
  c->buf = nullptr;
}

Record *make_record(int32_t n, bool global) {
  auto *r = (Record *)mc_alloc0(mem_of(global), (uint32_t)(sizeof(Record) + sizeof(ZMVar) * (size_t)(uint16_t)n));
  r->kind = PLS_RECORD;
  r->col_num = (uint16_t)n;
  r->vals = (ZMVar *)(r + 1);
  return r;
}

PlsObject *make_pls_object(int32_t n, bool global) {
  if (n < 0 || n > PLS_MAX_MEMBERS) zm_raise(ERROR, ERR_UDT_17096, "OBJECT", PLS_MAX_MEMBERS);
  MemCtx *mem = mem_of(global);
  auto *o = (PlsObject *)mc_alloc0(mem, sizeof(PlsObject));
  o->kind = PLS_OBJECT;
  o->count = (int16_t)n;
  uint32_t arr = (uint32_t)(sizeof(void *) * (n ? n : 1));
  o->types = (int32_t **)mc_alloc0(mem, arr);
  o->members = (ZMVar **)mc_alloc0(mem, arr);
  for (int32_t i = 0; i < n; ++i) {
    o->types[i] = (int32_t *)mc_alloc0(mem, 4);
    o->members[i] = (ZMVar *)mc_alloc0(mem, sizeof(ZMVar));
    if (global) o->members[i]->cap = CF_GLOBAL;
  }
  return o;
}

PlsVarray *make_pls_varray(int32_t limit, bool global, int32_t elem_type) {
  if (limit < 0) zm_raise(ERROR, ERR_UDT_17096, "VARRAY", 2147483647);
  // The cells up to limit are allocated at once, which is why varray_append only moves count and
  // extent and slots keep their address.
  auto *v = (PlsVarray *)mc_alloc0(mem_of(global), (uint32_t)(sizeof(PlsVarray) + sizeof(ZMVar) * (size_t)limit));
  v->kind = PLS_VARRAY;
  v->elem_type = elem_type;
  v->limit = limit;
  return v;
}

PlsTab *make_pls_tab(int32_t, bool global, int32_t elem_type) {
  MemCtx *mem = mem_of(global);
  auto *t = (PlsTab *)mc_alloc0(mem, sizeof(PlsTab));
  t->kind = PLS_TAB;
  t->elem_type = elem_type;
  t->capacity = PLS_CHUNK;
  t->chunk_slots = PLS_CHUNK_SLOTS;
  t->chunks = (ZMVar **)mc_alloc0(mem, sizeof(ZMVar *) * PLS_CHUNK_SLOTS);
  t->chunks[0] = (ZMVar *)mc_alloc0(mem, sizeof(ZMVar) * PLS_CHUNK);
  return t;
}

void pls_release(ZMVar *c) {
  // The buffer goes even when data points elsewhere, as in a view made by pls_share, which keeps
  // its own buffer.
  if (c->buf)
    mc_free(mc_owner(c->buf), c->buf);
  else if ((c->cap & CF_OWNS_OBJECT) && c->data.ptr)
    free_obj(c->data.ptr);
  // A zeroed cell is NULL and owns nothing, so releasing it again has no effect.
  memset((void *)c, 0, sizeof *c);
}

void free_obj(void *obj) {
  if (!obj) return;
  switch (pls_kind(obj)) {
    case PLS_RECORD: {
      auto *r = (Record *)obj;
      release_slots(r->vals, r->col_num);
      free_block(r);
      return;
    }
    case PLS_OBJECT: {
      auto *o = (PlsObject *)obj;
      for (int i = 0; i < o->count; ++i) {
        if (o->members[i]) pls_release(o->members[i]);
        free_block(o->types[i]);
        o->types[i] = nullptr;
        free_block(o->members[i]);
      }
      free_block(o->types);
      free_block(o->members);
      free_block(o);
      return;
    }
    case PLS_VARRAY: {
      auto *v = (PlsVarray *)obj;
      if (!plain_elems(v->elem_type)) release_slots(varray_slots(v), v->extent);
      free_block(v);
      return;
    }
    case PLS_TAB: {
      auto *t = (PlsTab *)obj;
      if (!plain_elems(t->elem_type))
        for (int32_t i = 1; i <= t->extent; ++i) pls_release(tab_slot(t, i));
      // Counted from capacity, not extent, since a trim lowers the extent but leaves the chunks.
      int32_t held = (t->capacity + PLS_CHUNK - 1) / PLS_CHUNK;
      for (int32_t j = 0; j < held && j < t->chunk_slots; ++j) free_block(t->chunks[j]);
      free_block(t->chunks);
      free_block(t);
      return;
    }
    case PLS_ITAB: free_pls_itab((PlsITab *)obj); return;
    case BLOB_BY_PTR_OWNED:
      free_block(blob_ptr(obj));
      [[fallthrough]];
    case BLOB_STORED:
    case BLOB_INLINE:
    case BLOB_BY_PTR: free_block(obj); return;
    default: return;
  }
}

// Empties a value for reuse where free_obj destroys it: a record keeps its fields as NULL, an
// object its member cells, a varray its block and a table its first chunk. Blob records are left
// as they are.
void clr_obj(void *obj) {
  if (!obj) return;
  switch (pls_kind(obj)) {
    case PLS_RECORD: {
      auto *r = (Record *)obj;
      release_slots(r->vals, r->col_num);
      return;
    }
    case PLS_OBJECT: {
      auto *o = (PlsObject *)obj;
      for (int i = 0; i < o->count; ++i) {
        if (o->members[i]) pls_release(o->members[i]);
        free_block(o->types[i]);
        o->types[i] = nullptr;
      }
      return;
    }
    case PLS_VARRAY: {
      auto *v = (PlsVarray *)obj;
      // Plain elements are released too, unlike in free_obj, because the block lives on and a
      // later append expects zeroed slots.
      release_slots(varray_slots(v), v->extent);
      v->count = v->extent = 0;
      return;
    }
    case PLS_TAB: {
      auto *t = (PlsTab *)obj;
      if (t->extent <= 0) return;
      for (int32_t i = 1; i <= t->extent; ++i) pls_release(tab_slot(t, i));
      // Capacity goes back to one chunk, so every other chunk goes, also
      // those a TRIM left beyond the extent.
      int32_t held = (t->capacity + PLS_CHUNK - 1) / PLS_CHUNK;
      for (int32_t j = 1; j < held && j < t->chunk_slots; ++j) {
        free_block(t->chunks[j]);
        t->chunks[j] = nullptr;
      }
      t->count = t->extent = 0;
      t->capacity = PLS_CHUNK;
      return;
    }
    case PLS_ITAB: clr_pls_itab((PlsITab *)obj); return;
    default: return;
  }
}

void *clone_obj(MemCtx *mem, const void *obj) {
  if (!obj) return nullptr;
  int32_t kind = pls_kind(obj);
  switch (kind) {
    case PLS_RECORD: return clone_record(mem, (const Record *)obj);
    case PLS_OBJECT: return clone_object(mem, (const PlsObject *)obj);
    case PLS_VARRAY: return clone_varray(mem, (const PlsVarray *)obj);
    case PLS_TAB: return clone_tab(mem, (const PlsTab *)obj);
    case PLS_ITAB: return clone_pls_itab(mem, (const PlsITab *)obj);
    case BLOB_STORED:
    case BLOB_INLINE:
    case BLOB_BY_PTR:
    case BLOB_BY_PTR_OWNED: return clone_blob(mem, obj, kind);
    default: return nullptr;
  }
}

// The target must be zeroed and own nothing: the object branch leaves buf alone and the other one
// adds to cap.
void pls_copy_cell(MemCtx *mem, ZMVar *t, const ZMVar *s) {
  // The deleted mark travels with the cell, so that a cloned collection's count still matches its
  // live slots.
  uint32_t keep = s->cap & CF_DELETED;
  uint32_t g = mem == proc_gmem() ? CF_GLOBAL : 0;
  if ((s->len & VF_OBJECT) && !var_is_null(s) && s->data.ptr) {
    t->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(s);
    t->data.ptr = clone_obj(mem, s->data.ptr);
    t->cap = CF_OWNS_OBJECT | keep | g;
    return;
  }
  uint32_t n = var_is_null(s) ? 0 : var_len(s);
  // Length decides where the copy lives, not where the source had it: 5 bytes from an outside
  // buffer end up inline in data, 20 bytes get a buffer of 20 with capacity 20.
  if (n > 8) {
    t->buf = (char *)mc_alloc(mem, n);
    memcpy(t->buf, var_ptr(s), n);
    t->data.ptr = t->buf;
    t->len = VF_OUT_OF_LINE | n;
    t->cap = n;
  } else {
    if (n) memcpy(t->data.b, var_ptr(s), n);
    t->len = n;
  }
  t->len |= s->len & (VF_NOT_NULL | VF_OBJECT);
  t->cap |= keep | g;
}

MemCtx *place_mem(int32_t mode) {
  if (mode == PLACE_GLOBAL) return proc_gmem();
  if (mode == PLACE_RUNTIME) {
    Executor *ex = pl_executor();
    if (ex->mem) return ex->mem;
  }
  return curr_mem();
}

void pls_store(ZMVar *t, ZMVar *v, int32_t mode) {
  // The target is emptied before v is read, so v must not be t or a view of storage that t owns.
  pls_release(t);
  if (!var_is_null(v)) {
    bool is_obj = (v->len & VF_OBJECT) && v->data.ptr;
    // A buffer counts as owned only when data points to it; a view carrying its own idle buffer is
    // copied instead.
    bool owns = (is_obj && (v->cap & CF_OWNS_OBJECT)) ||
                ((v->len & VF_OUT_OF_LINE) && v->buf && v->data.ptr == (void *)v->buf);
    if (mode == PLACE_SESSION && owns) {
      *t = *v;
      // After a move v stays readable as a view: a 20-byte string keeps its length and data
      // pointer, while the buffer and its capacity now belong to t. It is good only until t is
      // released.
      v->buf = nullptr;
      v->cap &= ~(VAR_CAP_MASK | CF_OWNS_OBJECT);
    } else {
      pls_copy_cell(place_mem(mode), t, v);
    }
    // The copy or move may have carried these marks over from v; a stored value starts without
    // them.
    t->cap &= ~(CF_DELETED | CF_CHANGED);
  }
  if (mode == PLACE_GLOBAL)
    t->cap |= CF_GLOBAL;
  else
    t->cap &= ~CF_GLOBAL;
}

void tab_append(PlsTab *t, int32_t n, bool global) {
  if (!t) zm_raise(ERROR, ERR_FUNC_10119);
  if (n < 0) zm_raise(ERROR, ERR_DATA_LEN, n);
  int64_t e = (int64_t)t->extent + n;
  if (e > 0x7FFFFFFF) zm_raise(ERROR, ERR_DATA_LEN, n);
  // Chunks left by a trim are used again: nothing is allocated while the new extent fits the
  // capacity.
  if (e > t->capacity) {
    int32_t h = (t->capacity + PLS_CHUNK - 1) / PLS_CHUNK;
    int32_t m = (int32_t)((e + PLS_CHUNK - 1) / PLS_CHUNK);
    MemCtx *arr_mem = global ? proc_gmem() : curr_mem();
    if (m > t->chunk_slots) {
      int32_t b = t->chunk_slots;
      // Doubles, or for a larger jump goes to the next multiple of 100 above m: with b 100, m 101
      // gives 200 and m 250 gives 300.
      int32_t nb = m >= 2 * b ? (m + 100) / 100 * 100 : 2 * b;
      auto *na = (ZMVar **)mc_alloc0(arr_mem, (uint32_t)(sizeof(ZMVar *) * (size_t)nb));
      memcpy(na, t->chunks, sizeof(ZMVar *) * (size_t)b);
      free_block(t->chunks);
      t->chunks = na;
      t->chunk_slots = nb;
    }
    MemCtx *chunk_mem = global ? proc_gmem() : place_mem(PLACE_RUNTIME);
    for (int32_t j = h; j < m; ++j) {
      t->chunks[j] = (ZMVar *)mc_alloc0(chunk_mem, sizeof(ZMVar) * PLS_CHUNK);
      // Raised chunk by chunk, so capacity covers just the chunks that exist if a later allocation
      // raises.
      t->capacity += PLS_CHUNK;
    }
  }
  t->count += n;
  t->extent = (int32_t)e;
}

void varray_append(PlsVarray *v, int32_t n, bool) {
  if (!v) zm_raise(ERROR, ERR_FUNC_10119);
  if (n < 0) zm_raise(ERROR, ERR_DATA_LEN, n);
  // Tested before count and extent change, so a failed append leaves the varray as it was.
  if ((int64_t)v->extent + n > v->limit) zm_raise(ERROR, 810);
  v->count += n;
  v->extent += n;
}
