#include "pl/runtime/pl_sql.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/pub_field.h"
#include "base/setup.h"
#include "base/thd.h"
#include "exec/exec_thd.h"
#include "net/dbc.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_params.h"
#include "pl/runtime/proc_env.h"
#include "pl/runtime/procedure.h"
#include "pl/values/coll_append.h"
#include "pl/values/pls_itab.h"
#include "pl/values/pls_obj.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/plan/plan_node.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dml/dml_into.h"
#include "stmt/dml/plan_lock.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_visible.h"
#include "text/charset.h"
#include "types/conv_matrix.h"

namespace {

constexpr uint32_t kRunMemPiece = 8192;

// Fields of an SQL item (word_code.h) past its kind word: the user whose
// plan is cached (caller's-rights procedures), the plan, its use count,
// the unplannable byte. Items are 4-aligned: memcpy only.
constexpr int32_t kUserAt = 4, kPlanAt = 8, kUsesAt = 16, kUnplannableAt = 28;

template <class T>
T item_get(const uint8_t *e, int32_t at) {
  T v;
  memcpy(&v, e + at, sizeof v);
  return v;
}
template <class T>
void item_put(uint8_t *e, int32_t at, T v) {
  memcpy(e + at, &v, sizeof v);
}

int item_stripe(const uint8_t *e) { return (int)(((uintptr_t)e >> 3) & 15); }

// The stripes this thread holds: planning can run PL (a function folded
// into a constant) whose own statements may hash to a held stripe.
thread_local uint16_t t_held_stripes = 0;

class StripeHeld {
 public:
  explicit StripeHeld(int k) : bit_((uint16_t)(1u << k)) { t_held_stripes |= bit_; }
  ~StripeHeld() { t_held_stripes &= (uint16_t)~bit_; }
  StripeHeld(const StripeHeld &) = delete;
  StripeHeld &operator=(const StripeHeld &) = delete;

 private:
  uint16_t bit_;
};

// INSERT ... VALUES has no source scan; its plan never ages.
bool counts_uses(const DMLNode *p) { return !(p->tag == PLAN_INSERT && !p->root); }

void take_for_caller(uint8_t *e, DMLNode *p) {
  if (counts_uses(p)) item_put<int64_t>(e, kUsesAt, item_get<int64_t>(e, kUsesAt) + 1);
  p->ref_count.fetch_add(1, std::memory_order_acq_rel);
}

StmtTextNode *text_node(const char *text, int32_t len) {
  MemCtx *m = curr_mem();
  auto *n = (StmtTextNode *)mc_alloc0(m, sizeof(StmtTextNode));
  n->tag = STMT_TEXT_TAG;
  n->text = (char *)mc_alloc0(m, (uint32_t)len + 2);
  memcpy(n->text, text, (size_t)len);
  return n;
}

// The thread's parameters set aside while a constant is planned: a cached
// plan must not depend on one execution's values.
class NoParams {
 public:
  NoParams() : t_(curr_thd), p_(t_->params), n_(t_->param_num), r_(t_->param_rows) {
    t_->params = nullptr;
    t_->param_num = t_->param_rows = 0;
  }
  ~NoParams() {
    t_->params = p_;
    t_->param_num = n_;
    t_->param_rows = r_;
  }
  NoParams(const NoParams &) = delete;
  NoParams &operator=(const NoParams &) = delete;

 private:
  Thd *t_;
  void *p_;
  int32_t n_, r_;
};

}  // namespace

void destroy_plan(DMLNode *plan) {
  if (MemCtx *m = plan->mem) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  mc_free(mc_owner(plan), plan);
}

void plan_drop_ref(DMLNode *plan) {
  if (plan->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy_plan(plan);
}

namespace {

void *load_or_plan(Procedure *proc, uint8_t *data, int32_t off);

// Retires the constant's plan `p` unless another session already has.
void retire_plan(Procedure *proc, uint8_t *e, DMLNode *p) {
  MutexLock g(proc_sql_mutex[item_stripe(e)]);
  if (item_get<DMLNode *>(e, kPlanAt) != p) return;
  {
    MutexLock l(dml_list_spin);
    if (proc) proc->sql_plans = lremove(p, proc->sql_plans);
  }
  plan_drop_ref(p);
  item_put<DMLNode *>(e, kPlanAt, nullptr);
  item_put<int64_t>(e, kUsesAt, 0);
}

}  // namespace

void *load_const_sql(Procedure *proc, uint8_t *data, int32_t off) {
  void *node = load_or_plan(proc, data, off);
  if (node == nullptr || is_stmt_text(node)) return node;
  auto *p = (DMLNode *)node;
  if (p->tag != PLAN_DELETE && p->tag != PLAN_UPDATE && p->tag != PLAN_MERGE) return p;
  // A plan made before its table had triggers reads too few old columns.
  // Its tables are locked first (as running it would), so the trigger
  // list is read under the lock that DDL changes it under.
  try {
    lock_dml_objs(p);
  } catch (ZMEx &) {
    plan_drop_ref(p);
    throw;
  }
  if (!plan_blind_to_triggers(p)) return p;
  retire_plan(proc, data + off, p);
  plan_drop_ref(p);
  return load_or_plan(proc, data, off);
}

namespace {

void *load_or_plan(Procedure *proc, uint8_t *data, int32_t off) {
  uint8_t *e = data + off;
  Thd *t = curr_thd;
  int32_t len = data_word(e, SQL_ITEM_LEN_AT);
  const char *text = (const char *)e + SQL_ITEM_TEXT_AT;
  // A caller's-rights procedure shares a plan only with the user it was
  // made for.
  if (proc && proc->transient) return text_node(text, len);
  bool own_user = proc && proc->rights_mode == 2;
  int stripe = item_stripe(e);
  // Nested in this thread's own planning under the same stripe: served as
  // text rather than waiting on itself.
  if (t_held_stripes & (1u << stripe)) return text_node(text, len);
  {
    MutexLock g(proc_sql_mutex[stripe]);
    StripeHeld held(stripe);
    if (auto *p = item_get<DMLNode *>(e, kPlanAt)) {
      int32_t reuse = proc_reuse_cnt.load(std::memory_order_relaxed);
      if (reuse > 0 && item_get<int64_t>(e, kUsesAt) >= reuse) {
        {
          MutexLock l(dml_list_spin);
          if (proc) proc->sql_plans = lremove(p, proc->sql_plans);
        }
        plan_drop_ref(p);
        item_put<DMLNode *>(e, kPlanAt, nullptr);
        item_put<int64_t>(e, kUsesAt, 0);
      } else if (own_user && item_get<int32_t>(e, kUserAt) != t->user_id) {
        return text_node(text, len);
      } else {
        take_for_caller(e, p);
        return p;
      }
    }
    if (!e[kUnplannableAt]) {
      DMLNode *p = nullptr;
      {
        NoParams none;
        p = (DMLNode *)parse_and_plan(proc_gmem(), (char *)text, false);
      }
      if (p) {
        p->ref_count.store(1, std::memory_order_relaxed);
        try {
          MutexLock l(dml_list_spin);
          if (proc) proc->sql_plans = mc_lappend(proc_gmem(), proc->sql_plans, p);
        } catch (ZMEx1 &) {
          destroy_plan(p);
          throw;
        }
        item_put<DMLNode *>(e, kPlanAt, p);
        item_put<int32_t>(e, kUserAt, t->user_id);
        take_for_caller(e, p);
        return p;
      }
      e[kUnplannableAt] = 1;
    }
  }
  return text_node(text, len);
}

}  // namespace

DMLNode *load_dml(ZMVar *cell, bool *temporary) {
  *temporary = false;
  if (var_is_null(cell) || !cell->data.ptr) return nullptr;
  if (!is_stmt_text(cell->data.ptr)) return (DMLNode *)cell->data.ptr;
  auto *n = (StmtTextNode *)cell->data.ptr;
  auto *p = (DMLNode *)parse_and_plan(curr_mem(), n->text, true);
  // A text that plans to nothing without an error (no DML) says so.
  if (!p && curr_thd->err_level < ERROR) set_error(ERROR, ERR_NO_SUPPORT);
  if (p) {
    p->ref_count.store(1, std::memory_order_relaxed);
    *temporary = true;
  }
  return p;
}

void free_stmt_text(void *node) {
  auto *n = (StmtTextNode *)node;
  mc_free(mc_owner(n->text), n->text);
  mc_free(mc_owner(n), n);
}

void free_stmt_slot(ZMVar *cell) {
  if (!var_is_null(cell) && cell->data.ptr) {
    if (is_stmt_text(cell->data.ptr)) {
      free_stmt_text(cell->data.ptr);
    } else {
      plan_drop_ref((DMLNode *)cell->data.ptr);
    }
  }
  *cell = ZMVar{};
}

PlCmdScope::PlCmdScope() {
  TransCtl *tr = sto_thd(curr_thd)->curr_trans;
  pub_store(tr->cmd_no, tr->cmd_no + 1);
  tr->snap = take_cmd_snap(tr);
}

bool try_exec_dml(DMLNode *plan, bool send) {
  Thd *t = curr_thd;
  PlCmdScope cmd;
  MemCtx *saved = t->curr_mem;
  BinMem *m = create_bin_mem(saved, kRunMemPiece, false);
  t->curr_mem = m;
  bool ok = true;
  try {
    lock_dml_objs(plan);
    exec_dml(plan, send);
  } catch (ZMEx &) {
    ok = false;
  }
  t->curr_mem = saved;
  m->clear(m);
  mc_free(mc_owner(m), m);
  return ok;
}

void release_proc_sql(Procedure *proc) {
  if (!proc) return;
  List *plans;
  {
    MutexLock l(dml_list_spin);
    plans = proc->sql_plans;
    proc->sql_plans = nullptr;
  }
  for (List *l = plans; l; l = l->next) plan_drop_ref((DMLNode *)l->data.ptr);
}

void release_pack_sql(PLPackage *pack) {
  if (!pack) return;
  release_proc_sql(pack->init);
  for (List *l = pack->members; l; l = l->next) release_proc_sql((Procedure *)l->data.ptr);
}

char *pl_text_utf8(const ZMVar *text, int *len) {
  Thd *t = curr_thd;
  const CharSet *from = t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci;
  *len = 0;
  if (var_is_null(text) || var_len(text) == 0) {
    auto *z = (char *)mc_alloc0(curr_mem(), 2);
    return z;
  }
  return strconv(curr_mem(), from, &zm_charset_utf8_general_ci, var_ptr(text), (int)var_len(text), len);
}

SqlThdScope::SqlThdScope()
    : t_(curr_thd), params_(t_->params), num_(t_->param_num), rows_(t_->param_rows), into_(exec_thd()->into_ctl) {
  // A statement run inside another's INTO (a function in its query) has
  // targets of its own or none.
  exec_thd()->into_ctl = nullptr;
}

SqlThdScope::~SqlThdScope() {
  t_->params = params_;
  t_->param_num = num_;
  t_->param_rows = rows_;
  exec_thd()->into_ctl = into_;
  if (built_) mc_free(mc_owner(built_), built_);
}

void SqlThdScope::params(ZMVar *cells, int32_t p) {
  if (p <= 0) return;
  built_ = make_params(cells, p);
  use(built_, p);
}

void SqlThdScope::use(void *params, int32_t n) {
  t_->params = params;
  t_->param_num = n;
  t_->param_rows = n > 0 ? 1 : 0;
}

namespace {

// The target cells of an INTO list by kind: 0 per variable a reference,
// its type id, its precision; 1 per collection a reference, its kind, the
// element's type id and precision; 2 a reference to the record, then a
// (type id, precision) pair per field; 3 a reference to the collection,
// its kind, then a pair per field.
ZMVar *into_ref(ZMVar *first, int kind, int i) {
  switch (kind) {
    case INTO_VARS: return &first[3 * i];
    case INTO_COLLECTIONS: return &first[4 * i];
    default: return &first[0];
  }
}

ZMVar *into_type_cell(ZMVar *first, int kind, int i) {
  switch (kind) {
    case INTO_VARS: return &first[3 * i + 1];
    case INTO_COLLECTIONS: return &first[4 * i + 2];
    case INTO_RECORD: return &first[1 + 2 * i];
    default: return &first[2 + 2 * i];
  }
}

}  // namespace

void pl_fill_into_if() {
  IntoVarIf vif{};
  vif.var_at = [](ZMVar *first, int kind, int i) -> ZMVar * {
    ZMVar *r = into_ref(first, kind, i);
    if ((r->len & (VF_REF | VF_NOT_NULL)) != (VF_REF | VF_NOT_NULL)) return kind == INTO_VARS ? r : nullptr;
    return r->data.ref;
  };
  vif.var_type = [](ZMVar *first, int kind, int i, int32_t *type, int32_t *prec) {
    ZMVar *t = into_type_cell(first, kind, i);
    *type = t[0].data.i4;
    *prec = t[1].data.i4;
  };
  vif.var_mem = [](ZMVar *first, int kind, int i, MemCtx *mem) {
    ZMVar *r = into_ref(first, kind, i);
    bool global = (r->cap & CF_GLOBAL) || ((r->len & VF_REF) && r->data.ref && (r->data.ref->cap & CF_GLOBAL));
    return global ? proc_gmem() : mem;
  };
  vif.take_record = [](ZMVar *var, ZMVar *cells, int n, bool global) {
    Record *r = make_record(n, global);
    for (int i = 0; i < n; ++i) {
      r->vals[i] = cells[i];
      cells[i] = ZMVar{};
    }
    pls_release(var);
    set_obj_cell(var, r, global);
  };
  vif.clear_coll = [](ZMVar *var) {
    PlsObj *o = var_is_null(var) ? nullptr : cell_obj(var);
    if (!o) return false;
    clr_obj(o);
    return true;
  };
  vif.append_value = [](ZMVar *first, int i, ZMVar *val, bool global) {
    ZMVar *var = follow_ref(&first[4 * i]);
    auto *o = cell_obj(var);
    switch (first[4 * i + 1].data.i4) {
      case PLS_TAB: return append_tab_with_data((PlsTab *)o, val, global);
      case PLS_VARRAY: return append_varray_with_data((PlsVarray *)o, val, global);
      case PLS_ITAB: return append_itab_with_data((PlsITab *)o, val, global);
      default: return;
    }
  };
  vif.append_record = [](ZMVar *first, int n, bool global) -> ZMVar * {
    Record *r = append_set_new_rec(cell_obj(follow_ref(&first[0])), first[1].data.i4, n, global);
    return r ? r->vals : nullptr;
  };
  set_into_var_if(vif);
}

void pl_sql_failed(Interp &in) {
  in.ex->in_func = in.saved_in_func;
  if (in.thd->err_level > ERROR) {
    pl_restore_ids(in);
    zm_raise0();
  }
  pl_dispatch(in);
}

int32_t pl_sess_rows(Interp &in) { return in.thd->dbc ? in.thd->dbc->row_count : 0; }

bool pl_into_rows(Interp &in, int32_t tag, int32_t kind, int32_t rows) {
  if (tag == PLAN_SELECT) {
    if (rows == 0) {
      pl_fail(in, ERROR, ERR_NO_DATA_FOUND);
      return true;
    }
    if ((kind == INTO_VARS || kind == INTO_RECORD) && rows > 1) {
      pl_fail(in, ERROR, ERR_MORE_DATA_FOUND);
      return true;
    }
  }
  clear_error();
  return false;
}
