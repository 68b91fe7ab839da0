// Record fields and object attributes: reads (non-owning copies, or a
// member read from a packed image), assignments, and the addresses through
// which an assignment reaches a place inside a nested value.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/proc_env.h"
#include "pl/values/pls_coll.h"
#include "pl/values/pls_members.h"
#include "pl/values/udt_value.h"

namespace {

// Member n's cell of the in-memory record or object a cell holds, or null.
ZMVar *member_of(const ZMVar *c, int32_t kind, int32_t n) {
  PlsObj *o = cell_obj(c);
  // An object without the object flag is a packed image, not a live one.
  if (!o || n < 0 || (kind == PLS_OBJECT && !(c->len & VF_OBJECT)) || pls_kind(o) != kind) return nullptr;
  if (kind == PLS_RECORD) {
    auto *r = (Record *)o;
    return n < r->col_num ? &r->vals[n] : nullptr;
  }
  auto *ob = (PlsObject *)o;
  return n < ob->count ? ob->members[n] : nullptr;
}

void set_address(ZMVar *c, ZMVar *target) {
  c->len = VF_NOT_NULL | VF_OUT_OF_LINE;
  c->cap = 0;
  c->data.u64 = 0;
  c->data.ptr = target;
  c->buf = nullptr;
}

void get_var_ptr(Interp &in) {
  ZMVar *c = pl_var_cell(in, op_word(in));
  ZMVar *addr = c;
  if (c->len & VF_REF) addr = var_is_null(c) ? nullptr : c->data.ref;
  // A NULL reference gives a NULL cell, which no reference made of it
  // follows.
  if (addr)
    set_address(push_slot(in), addr);
  else
    *push_slot(in) = ZMVar{};
  pl_pushed(in);
}

template <int32_t K>
void get_member_ptr(Interp &in) {
  int32_t n = op_word(in);
  ZMVar *c = &in.stack[in.top - 1];
  if (var_is_null(c)) {
    *c = ZMVar{};
    return;
  }
  ZMVar *m = member_of(c, K, n);
  if (!m) {
    pls_release(c);
    return;
  }
  m->cap = (m->cap & ~CF_GLOBAL) | (c->cap & CF_GLOBAL);
  set_address(c, m);
}

void get_rec_member(Interp &in) {
  int32_t n = op_word(in);
  ZMVar *c = &in.stack[in.top - 1];
  ZMVar *m = var_is_null(c) ? nullptr : member_of(c, PLS_RECORD, n);
  if (!m || var_is_null(m)) {
    *c = ZMVar{};
    return;
  }
  pls_share(c, m);
}

void get_obj_member(Interp &in) {
  int32_t n = op_word(in);
  ZMVar *c = &in.stack[in.top - 1];
  if (var_is_null(c)) {
    *c = ZMVar{};
    return;
  }
  if (c->len & VF_OBJECT) {
    ZMVar *m = member_of(c, PLS_OBJECT, n);
    if (!m) {
      *c = ZMVar{};
      return;
    }
    pls_share(c, m);
    return;
  }
  // A packed image (an object read from a column): the member points into
  // the image, which the cell keeps.
  const auto *img = (const uint8_t *)var_ptr(c);
  if (!img || get_udt_type(img) != PLS_OBJECT) {
    pls_release(c);
    return;
  }
  char *keep = c->buf;
  uint32_t cap = c->cap;
  ZMVar r{};
  get_object_field(img, n, &r);
  r.buf = keep;
  r.cap = (r.cap & ~VAR_CAP_MASK) | (cap & VAR_CAP_MASK);
  *c = r;
}

template <int32_t K>
void set_member(Interp &in) {
  int32_t n = op_word(in);
  int32_t w = K == PLS_OBJECT ? op_word(in) : 0;
  ZMVar *v = pop_cell(in), *o = pop_cell(in);
  ZMVar *m = var_is_null(o) ? nullptr : member_of(o, K, n);
  if (!m) {
    // The value would be dropped without a word: a NULL record or object
    // (or no in-memory one) refuses the assignment.
    bool refuse = var_is_null(o) || !cell_obj(o) || pls_kind(cell_obj(o)) != K ||
                  (K == PLS_OBJECT && !(o->len & VF_OBJECT));
    pls_release(v);
    pls_release(o);
    if (refuse) pl_fail(in, ERROR, ERR_FUNC_10119);
    return;
  }
  if (K == PLS_OBJECT && !var_is_null(v)) {
    auto *ob = (PlsObject *)cell_obj(o);
    int32_t *tid = ob->types[n];
    if (tid && *tid) check_udt_member(v, *tid, w);
  }
  bool global = (o->cap & CF_GLOBAL) != 0;
  store_member(m, v, global);
  if (K == PLS_RECORD) m->cap |= CF_CHANGED;
  pls_release(v);
  pls_release(o);
}

}  // namespace

void store_member(ZMVar *m, ZMVar *v, bool global) {
  if (var_is_null(v)) {
    pls_release(m);
    if (global) m->cap |= CF_GLOBAL;
    return;
  }
  bool is_obj = (v->len & VF_OBJECT) && v->data.ptr;
  if (is_obj || (!global && v->buf && (v->len & VF_OUT_OF_LINE) && v->data.ptr == (void *)v->buf)) {
    // Objects, and session temporaries that own their bytes, by the
    // placement rule (moved or deep-copied).
    pls_store(m, v, global ? PLACE_GLOBAL : PLACE_SESSION);
    return;
  }
  // A scalar into the member's own buffer, reused or regrown to twice the
  // need (the setters' growth rule).
  if (m->cap & CF_OWNS_OBJECT) pls_release(m);
  uint32_t keep = m->cap & CF_DELETED;
  mcSetData(global ? proc_gmem() : curr_mem(), m, var_ptr(v), var_len(v));
  m->len = (m->len & ~(VF_NOT_NULL | VF_OBJECT | VF_REF)) | (v->len & (VF_NOT_NULL | VF_OBJECT));
  m->cap = (m->cap & ~(CF_GLOBAL | CF_DELETED)) | keep | (global ? CF_GLOBAL : 0);
}

void set_rec_member(Record *r, int32_t n, ZMVar *v, int32_t mode) {
  if (!r) zm_raise(ERROR, ERR_FUNC_10119);
  if (n < 0 || n >= r->col_num) return;
  ZMVar *m = &r->vals[n];
  pls_release(m);
  if (!var_is_null(v)) pls_store(m, v, mode);
  m->cap |= CF_CHANGED;
  if (mode == PLACE_GLOBAL)
    m->cap |= CF_GLOBAL;
  else
    m->cap &= ~CF_GLOBAL;
}

void reg_member_ops(OpTab &t) {
  t.fn[OP_GET_VAR_PTR] = get_var_ptr;
  t.fn[OP_GET_REC_MEMBER_PTR] = get_member_ptr<PLS_RECORD>;
  t.fn[OP_GET_OBJ_MEMBER_PTR] = get_member_ptr<PLS_OBJECT>;
  t.fn[OP_GET_REC_MEMBER] = get_rec_member;
  t.fn[OP_GET_OBJ_MEMBER] = get_obj_member;
  t.fn[OP_SET_REC_MEMBER] = set_member<PLS_RECORD>;
  t.fn[OP_SET_OBJ_MEMBER] = set_member<PLS_OBJECT>;
}
