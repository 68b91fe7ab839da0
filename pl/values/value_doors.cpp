// What the layers below reach of the composite values: the executor's
// constructors, members, elements, unpacking and collections as tables;
// the row builder's image length and writer.
#include "pl/values/value_doors.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_doors.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "pl/objects/udt_obj.h"
#include "pl/values/pls_coll.h"
#include "pl/values/pls_itab.h"
#include "pl/values/pls_obj.h"
#include "pl/values/udt_value.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

namespace {

int32_t elem_tid(const TType *t) { return t ? (t->udt_id > 0 ? t->udt_id : t->type_id) : 0; }

// An argument of a composite type given as a stored image becomes the live
// value the slot holds.
void live_arg(ZMVar *a, int32_t tid) {
  if (tid <= 1013 || var_is_null(a) || (a->len & VF_OBJECT)) return;
  void *obj = unpack_udt_data(false, (const uint8_t *)var_ptr(a), tid);
  if (!obj) zm_raise(ERROR, ERR_NO_SUPPORT);
  pls_release(a);
  set_obj_cell(a, obj, false);
}

// The argument i evaluated, checked against the member type and stored.
void store_arg(Eval *arg, char *frame, ZMVar *slot, int32_t tid, int32_t word) {
  ZMVar a{};
  try {
    compute_expr(arg, &a, frame);
    live_arg(&a, tid);
    check_udt_member(&a, tid, word);
    pls_store(slot, &a, PLACE_SESSION);
  } catch (...) {
    pls_release(&a);
    throw;
  }
  pls_release(&a);
}

// The value under construction, freed when an argument raises.
struct Building {
  ~Building() { free_obj(obj); }
  void *obj = nullptr;
};

void construct(EvConstructor *n, char *frame, ZMVar *res) {
  // A user-defined constructor runs PL code: not reached from SQL yet.
  if (n->ctor || !n->ttype) exec_door_closed();
  Building b;
  switch (n->ttype->type_id) {
    case TID_OBJECT: {
      TObject *info = udt_info(n->ttype);
      if (!info || n->argc != info->n_attrs) exec_door_closed();
      auto *o = make_pls_object(n->argc, false);
      b.obj = o;
      for (int32_t i = 0; i < n->argc; ++i) {
        *o->types[i] = elem_tid(info->attrs[i].type);
        store_arg(n->args[i], frame, o->members[i], *o->types[i], info->attrs[i].scale);
      }
      break;
    }
    case TID_VARRAY: {
      auto *vt = (TVarrayType *)n->ttype;
      if (n->argc > vt->limit) zm_raise(ERROR, PLS_ERR_ARR_FULL);
      auto *v = make_pls_varray(vt->limit, false, elem_tid(vt->elem));
      b.obj = v;
      varray_append(v, n->argc, false);
      for (int32_t i = 0; i < n->argc; ++i)
        store_arg(n->args[i], frame, varray_slot(v, i + 1), v->elem_type, vt->elem_prec);
      break;
    }
    case TID_NTABLE: {
      auto *tt = (TTableType *)n->ttype;
      auto *t = make_pls_tab(-1, false, elem_tid(tt->elem));
      b.obj = t;
      tab_append(t, n->argc, false);
      for (int32_t i = 0; i < n->argc; ++i)
        store_arg(n->args[i], frame, tab_slot(t, i + 1), t->elem_type, tt->elem_prec);
      break;
    }
    default: exec_door_closed();
  }
  pls_release(res);
  set_obj_cell(res, b.obj, false);
  b.obj = nullptr;
}

void rec_member(EvMember *n, ZMVar *obj, ZMVar *res) {
  PlsObj *o = cell_obj(obj);
  ZMVar *m = nullptr;
  if (!(obj->len & VF_OBJECT)) {
    // A stored image (a column value): the member points into it.
    ZMVar r{};
    get_object_field((const uint8_t *)var_ptr(obj), n->field, &r);
    pls_release(res);
    *res = r;
    return;
  }
  if (o) {
    if (pls_kind(o) == PLS_RECORD) {
      auto *r = (Record *)o;
      if (n->field >= 0 && n->field < r->col_num) m = &r->vals[n->field];
    } else if (pls_kind(o) == PLS_OBJECT) {
      auto *ob = (PlsObject *)o;
      if (n->field >= 0 && n->field < ob->count) m = ob->members[n->field];
    }
  }
  if (!m || var_is_null(m)) return var_set_null(res);
  pls_share(res, m);
}

void coll_member(EvElem *n, ZMVar *coll, ZMVar *idx, ZMVar *res) {
  if (n->kind == EV_ITAB_MEMBER) return pl_coll_member(n, coll, idx, res);
  int32_t i = var_get<int32_t>(idx);
  if (!(coll->len & VF_OBJECT)) {
    // A stored image (a column value): the element points into it.
    ZMVar r{};
    const auto *img = (const uint8_t *)var_ptr(coll);
    if (get_udt_type(img) == PLS_VARRAY)
      get_varray_field(img, i, &r);
    else
      get_ttable_field(img, i, &r);
    pls_release(res);
    *res = r;
    return;
  }
  PlsObj *o = cell_obj(coll);
  if (!o) return var_set_null(res);
  // A temporary collection (a function's result indexed at once) goes with
  // its cell: the element gets storage of its own.
  const bool temp = (coll->cap & CF_OWNS_OBJECT) != 0;
  ZMVar e{};
  ZMVar *to = temp ? &e : res;
  if (pls_kind(o) == PLS_TAB)
    get_pls_tab_member((PlsTab *)o, i, to);
  else if (pls_kind(o) == PLS_VARRAY)
    get_pls_varray_member((PlsVarray *)o, i, to);
  else
    zm_raise(ERROR, ERR_FUNC_10119);
  if (temp) {
    pls_release(res);
    pls_copy_cell(curr_mem(), res, &e);
    res->cap &= ~CF_GLOBAL;
  }
}

void unpack_udt(int32_t type_id, ZMVar *val, ZMVar *res) {
  void *obj = unpack_udt_data(false, (const uint8_t *)var_ptr(val), type_id);
  // An image that does not fit its type: no value is made up for it.
  if (!obj) zm_raise(ERROR, ERR_NO_SUPPORT);
  pls_release(res);
  set_obj_cell(res, obj, false);
}

int32_t coll_count(void *c) {
  switch (pls_kind(c)) {
    case PLS_TAB: return ((PlsTab *)c)->extent;
    case PLS_VARRAY: return ((PlsVarray *)c)->extent;
    default: break;
  }
  zm_raise(ERROR, ERR_FUNC_10119);
  return 0;
}

bool coll_exists(void *c, int32_t i) {
  if (pls_kind(c) == PLS_TAB) return tab_member_exist((PlsTab *)c, i);
  return varray_member_exist((PlsVarray *)c, i);
}

void coll_elem(void *c, int32_t i, ZMVar *res) {
  if (pls_kind(c) == PLS_TAB)
    get_pls_tab_member((PlsTab *)c, i, res);
  else
    get_pls_varray_member((PlsVarray *)c, i, res);
}

int32_t object_members(void *obj, ZMVar *vals, int32_t room) {
  if (pls_kind(obj) == PLS_RECORD) return -1;
  if (pls_kind(obj) != PLS_OBJECT) zm_raise(ERROR, ERR_FUNC_10119);
  auto *o = (PlsObject *)obj;
  for (int32_t i = 0; i < o->count && i < room; ++i) {
    vals[i] = ZMVar{};
    pls_share(&vals[i], o->members[i]);
  }
  return o->count;
}

uint32_t row_udt_len(void *obj) { return get_udt_len(obj); }
void row_pack_udt(void *obj, char *dst, int len) { pack_udt_data(obj, dst, (uint32_t)len); }

}  // namespace

void install_value_doors() {
  ExecDoors d = exec_doors();
  d.construct = construct;
  d.rec_member = rec_member;
  d.coll_member = coll_member;
  d.unpack_udt = unpack_udt;
  d.coll_count = coll_count;
  d.coll_exists = coll_exists;
  d.coll_elem = coll_elem;
  d.object_members = object_members;
  set_exec_doors(d);
  set_row_udt_if(RowUdtIf{row_udt_len, row_pack_udt, free_obj});
}
