// INTO targets (dml_into.h).
#include "stmt/dml/dml_into.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "sql/plan/plan_node.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_INTO_COUNT = 1026;
inline constexpr int ERR_INTO_TYPE = 1027;
inline constexpr int ERR_NO_CONVERT = 361;
inline constexpr int ERR_INTO_NO_VAR = 1060;

IntoVarIf g_into_vif{};

bool object_type(int32_t t) { return t == TID_OBJECT || t == TID_VARRAY || t == TID_NTABLE; }

ZMVar *into_var(ZMVar *first, int kind, int i) {
  if (!g_into_vif.var_at || !g_into_vif.var_type) exec_door_closed();
  return g_into_vif.var_at(first, kind, i);
}

void into_var_type(ZMVar *first, int kind, int i, int32_t *type, int32_t *prec) {
  g_into_vif.var_type(first, kind, i, type, prec);
}

MemCtx *into_mem(ZMVar *first, int kind, int i, MemCtx *mem) {
  return g_into_vif.var_mem ? g_into_vif.var_mem(first, kind, i, mem) : mem;
}

// The thread's memory context switched for the scope (object clones are
// made in the current context).
class IntoMemScope {
 public:
  explicit IntoMemScope(MemCtx *m) : saved_(curr_thd->curr_mem) { curr_thd->curr_mem = m; }
  ~IntoMemScope() { curr_thd->curr_mem = saved_; }
  IntoMemScope(const IntoMemScope &) = delete;
  IntoMemScope &operator=(const IntoMemScope &) = delete;

 private:
  MemCtx *saved_;
};

// The variable takes a copy of `val` (same type): inline up to 8 bytes,
// longer values into its own buffer in `mem`, objects cloned into `mem`.
void assign_same(ZMVar *var, const ZMVar *val, MemCtx *mem) {
  if (val->len & VF_OBJECT) {
    var_release(var);
    IntoMemScope scope(mem);
    var_copy(var, val);
    return;
  }
  if (var->cap & CF_OWNS_OBJECT) var_release(var);
  mcSetData(mem, var, var_ptr(val), var_len(val));
}

void assign_converted(ZMVar *var, ZMVar *val, int32_t src_type, int32_t type, int32_t prec, MemCtx *mem) {
  ZMVar tmp{};
  IntoMemScope scope(mem);
  // convert_data may take the source's cell: convert a copy.
  var_copy(&tmp, val);
  ZMVar res{};
  int done = convert_data(&tmp, src_type, &res, type, prec);
  var_release(&tmp);
  if (!done) {
    var_release(&res);
    zm_raise(ERROR, ERR_NO_CONVERT, type);
  }
  var_release(var);
  var_move(var, &res);
}

}  // namespace

void set_into_var_if(const IntoVarIf &vif) { g_into_vif = vif; }

void set_dml_into(DMLIntoCtl *ctl, DMLNode *plan, MemCtx *mem, ZMVar *vars, int count, int kind, int flag) {
  if (plan->target_num != count) zm_raise(ERROR, ERR_INTO_COUNT);
  if (kind < INTO_VARS || kind > INTO_RECORDS) exec_door_closed();
  bool bulk = kind == INTO_COLLECTIONS || kind == INTO_RECORDS;
  if (kind == INTO_RECORD && !g_into_vif.take_record) exec_door_closed();
  if (bulk && (!g_into_vif.clear_coll || !g_into_vif.append_value || !g_into_vif.append_record)) exec_door_closed();
  if (kind == INTO_RECORD && !into_var(vars, kind, 0)) zm_raise(ERROR, ERR_INTO_NO_VAR);
  // The collections emptied, in order; 1060 at the first that is none.
  int colls = kind == INTO_COLLECTIONS ? count : kind == INTO_RECORDS ? 1 : 0;
  for (int i = 0; i < colls; ++i) {
    ZMVar *v = into_var(vars, kind, i);
    if (!v || !g_into_vif.clear_coll(v)) zm_raise(ERROR, ERR_INTO_NO_VAR);
  }
  for (int i = 0; kind == INTO_VARS && i < count; ++i) {
    ZMVar *v = into_var(vars, kind, i);
    int32_t type, prec;
    into_var_type(vars, kind, i, &type, &prec);
    if (object_type(type)) var_release(v);
  }
  for (int i = 0; i < count; ++i) {
    int32_t type, prec;
    into_var_type(vars, kind, i, &type, &prec);
    if (!can_convert(plan->targets[i].type_id, -1, type, -1)) zm_raise(ERROR, ERR_INTO_TYPE);
  }
  ctl->kind = kind;
  ctl->count = count;
  ctl->flag = flag;
  ctl->vars = vars;
  ctl->mem = mem;
  ctl->plan = plan;
  ctl->rows = 0;
  exec_thd()->into_ctl = ctl;
}

int dml_into_count(const DMLNode *plan) {
  auto *ctl = (const DMLIntoCtl *)exec_thd()->into_ctl;
  return ctl && ctl->plan == plan ? ctl->count : 0;
}

namespace {

// The value of column i into `var` of type `type`: NULL, a copy, or a
// conversion.
void assign_value(ZMVar *var, ZMVar *val, int32_t src_type, int32_t type, int32_t prec, MemCtx *mem) {
  if (var_is_null(val)) {
    if (var->cap & CF_OWNS_OBJECT) var_release(var);
    var_set_null(var);
    return;
  }
  if (src_type == type)
    assign_same(var, val, mem);
  else
    assign_converted(var, val, src_type, type, prec, mem);
}

// Kind 2: one new record of the row's values.
void into_record(DMLIntoCtl *ctl, int n, Target *targets, ZMVar *cells) {
  ZMVar *var = into_var(ctl->vars, INTO_RECORD, 0);
  if (!var) zm_raise(ERROR, ERR_INTO_NO_VAR);
  MemCtx *mem = into_mem(ctl->vars, INTO_RECORD, 0, ctl->mem);
  IntoMemScope scope(mem);
  auto *vals = (ZMVar *)mc_alloc0(mem, (uint32_t)(sizeof(ZMVar) * (size_t)(n > 0 ? n : 1)));
  try {
    for (int i = 0; i < n; ++i) {
      int32_t type, prec;
      into_var_type(ctl->vars, INTO_RECORD, i, &type, &prec);
      assign_value(&vals[i], &cells[i], targets[i].type_id, type, prec, mem);
    }
    g_into_vif.take_record(var, vals, n, mem != ctl->mem);
  } catch (...) {
    for (int i = 0; i < n; ++i) var_release(&vals[i]);
    mc_free(mc_owner(vals), vals);
    throw;
  }
  mc_free(mc_owner(vals), vals);
}

// Kind 1: column i's value appended to its collection, converted to the
// element's type first.
void into_collections(DMLIntoCtl *ctl, int n, Target *targets, ZMVar *cells) {
  for (int i = 0; i < n; ++i) {
    int32_t type, prec;
    into_var_type(ctl->vars, INTO_COLLECTIONS, i, &type, &prec);
    MemCtx *mem = into_mem(ctl->vars, INTO_COLLECTIONS, i, ctl->mem);
    ZMVar v{};
    try {
      assign_value(&v, &cells[i], targets[i].type_id, type, prec, mem);
      g_into_vif.append_value(ctl->vars, i, &v, mem != ctl->mem);
    } catch (...) {
      var_release(&v);
      throw;
    }
    var_release(&v);
  }
}

// Kind 3: a new record element, its fields the row's values.
void into_records(DMLIntoCtl *ctl, int n, Target *targets, ZMVar *cells) {
  MemCtx *mem = into_mem(ctl->vars, INTO_RECORDS, 0, ctl->mem);
  IntoMemScope scope(mem);
  ZMVar *fields = g_into_vif.append_record(ctl->vars, n, mem != ctl->mem);
  if (!fields) return;
  for (int i = 0; i < n; ++i) {
    int32_t type, prec;
    into_var_type(ctl->vars, INTO_RECORDS, i, &type, &prec);
    assign_value(&fields[i], &cells[i], targets[i].type_id, type, prec, mem);
  }
}

}  // namespace

void dml_into(int count, Target *targets, ZMVar *cells) {
  auto *ctl = (DMLIntoCtl *)exec_thd()->into_ctl;
  if (!ctl) return;
  int n = count < ctl->count ? count : ctl->count;
  switch (ctl->kind) {
    case INTO_RECORD: return into_record(ctl, n, targets, cells);
    case INTO_COLLECTIONS:
    case INTO_RECORDS:
      if (ctl->flag > 0 && ctl->rows >= ctl->flag) return;
      ++ctl->rows;
      return ctl->kind == INTO_COLLECTIONS ? into_collections(ctl, n, targets, cells)
                                           : into_records(ctl, n, targets, cells);
    default: break;
  }
  for (int i = 0; i < n; ++i) {
    ZMVar *var = into_var(ctl->vars, INTO_VARS, i);
    int32_t type, prec;
    into_var_type(ctl->vars, INTO_VARS, i, &type, &prec);
    assign_value(var, &cells[i], targets[i].type_id, type, prec, into_mem(ctl->vars, INTO_VARS, i, ctl->mem));
  }
}
