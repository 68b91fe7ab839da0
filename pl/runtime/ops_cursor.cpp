// Cursors and fetch: OPEN of a static SELECT (CONST_CURSOR) or of a text
// (DYNA_CURSOR), CURSOR_NEXT and FETCH, CLOSE_CURSOR and the cursor and SQL
// attributes.
//
// A cursor variable's cell holds the session's Cursor (not NULL, out of
// line, the pointer) without owning it; closed it holds a null pointer.
// Copies of the cell point at the same cursor, so every use first checks
// that the cursor is still one of the session's: a cursor another copy
// closed, or that the end of the PL run closed under a package variable,
// reads as closed.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/auth/quota_ctl.h"
#include "net/dbc.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "exec/expr/eval.h"
#include "pl/values/coll_append.h"
#include "pl/values/pls_itab.h"
#include "pl/values/pls_obj.h"
#include "pl/runtime/pl_sql.h"
#include "pl/runtime/proc_env.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_node.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/sess_stmt.h"
#include "stmt/sess/stmt_int.h"
#include "types/conv_matrix.h"

namespace {

constexpr int kFieldNo = 530;
constexpr int kNoConvert = 361;
constexpr int kCursorQuota = 1037;
constexpr int kWrongWidth = 1072;
constexpr int kIntoNoVar = 1060;

enum Attr : int32_t { ATTR_FOUND = 0, ATTR_NOTFOUND = 1, ATTR_ISOPEN = 2, ATTR_ROWCOUNT = 3 };

// The cursor a cell holds, or null: NULL, closed, or gone.
Cursor *cursor_of(const ZMVar *c) {
  if (var_is_null(c) || !c->data.ptr) return nullptr;
  auto *cur = (Cursor *)c->data.ptr;
  return pl_cursor_live(cur) ? cur : nullptr;
}

Cursor *open_cursor_of(const ZMVar *c) {
  Cursor *cur = cursor_of(c);
  return cur && cur->opened ? cur : nullptr;
}

const char *name_operand(Interp &in, int32_t off) { return off < 0 ? nullptr : item_text(in.data, off); }

// A new cursor is refused once the session holds the limit: 1037 (the
// user's quota), 1272 (max_cursor_num).
bool limit_reached(Interp &in) {
  DBC *s = in.thd->dbc;
  if (!s) return false;
  int32_t used = s->quota.used[QUOTA_CURSORS];
  int32_t quota = s->quota.limit[QUOTA_CURSORS];
  if (quota >= 0 && used >= quota) {
    pl_fail(in, ERROR, kCursorQuota);
    return true;
  }
  int32_t max = max_cursor_num.load(std::memory_order_relaxed);
  if (used >= max) {
    pl_fail(in, ERROR, ERR_19243, max);
    return true;
  }
  return false;
}

// The variable of ADDR gets the cursor; an open one it held is closed.
void store_cursor(Interp &in, int32_t addr, Cursor *c) {
  ZMVar *cell = pl_var(in, addr);
  if (Cursor *old = cursor_of(cell)) close_cursor(in.thd->dbc, old);
  cell->len = VF_NOT_NULL | VF_OUT_OF_LINE;
  cell->cap &= ~CF_OWNS_OBJECT;
  cell->data.ptr = c;
}

// The bound values of the OPEN, copied into the cursor: every step reads
// them.
void bind_values(Cursor *c, const ParamEntry *built, int32_t pn) {
  c->param_num = pn;
  c->params = pn > 0 ? copy_request_params(c->mem, built, pn) : nullptr;
}

void const_cursor(Interp &in) {
  int32_t name = op_word(in), sql = op_word(in), addr = op_word(in), pn = op_word(in);
  if (limit_reached(in)) return;
  pl_publish(in);
  void *node = load_const_sql(in.proc, in.data, sql);
  Cursor *c = nullptr;
  {
    SqlThdScope sc;
    sc.params(&in.stack[in.top], pn);
    DMLNode *plan;
    if (is_stmt_text(node)) {
      plan = (DMLNode *)parse_and_plan(proc_gmem(), ((StmtTextNode *)node)->text, true);
      free_stmt_text(node);
      if (!plan) {
        if (in.thd->err_level < ERROR) set_error(ERROR, ERR_NO_SUPPORT);
        free_cells(in, in.top - 2 * pn, in.top);
        in.top -= 2 * pn;
        pl_dispatch(in);
        return;
      }
      plan->ref_count.store(1, std::memory_order_relaxed);
    } else {
      plan = (DMLNode *)node;
    }
    if (plan->tag != PLAN_SELECT) {
      plan_drop_ref(plan);
      zm_raise(ERROR, ERR_NO_SUPPORT);
    }
    try {
      c = create_cursor(name_operand(in, name), plan);
    } catch (ZMEx &) {
      plan_drop_ref(plan);
      throw;
    }
    pl_list_cursor(c);
    bind_values(c, (const ParamEntry *)in.thd->params, pn);
    pl_publish(in);
    // A command of its own: the cursor reads what the block wrote before.
    PlCmdScope cmd;
    open_cursor(c);
  }
  free_cells(in, in.top - 2 * pn, in.top);
  in.top -= 2 * pn;
  store_cursor(in, addr, c);
}

void dyna_cursor(Interp &in) {
  int32_t name = op_word(in), addr = op_word(in), pn = op_word(in);
  if (limit_reached(in)) return;
  int32_t text_at = in.top - 2 * pn - 1;
  Cursor *c = nullptr;
  bool failed = false;
  {
    SqlThdScope sc;
    sc.params(&in.stack[in.top], pn);
    Thd *t = in.thd;
    MemCtx *saved = t->curr_mem;
    int len = 0;
    char *text = pl_text_utf8(&in.stack[text_at], &len);
    BinMem *m = create_bin_mem(saved, 8192, false);
    t->curr_mem = m;
    pl_publish(in);
    try {
      c = create_cursor(name_operand(in, name), text);
      pl_list_cursor(c);
      bind_values(c, (const ParamEntry *)t->params, pn);
      PlCmdScope cmd;
      open_cursor(c);
    } catch (ZMEx1 &) {
      failed = true;
    }
    // A cursor that did not open goes now, not at the end of the run: a
    // handler retrying in a loop must not pile them up.
    if (failed && c && pl_cursor_live(c)) {
      try {
        close_cursor(t->dbc, c);
      } catch (ZMEx1 &) {
      }
    }
    t->curr_mem = saved;
    m->clear(m);
    mc_free(mc_owner(m), m);
    mc_free(mc_owner(text), text);
  }
  free_cells(in, text_at, in.top);
  in.top = text_at;
  if (failed) {
    in.ex->in_func = in.saved_in_func;
    pl_dispatch(in);
    return;
  }
  store_cursor(in, addr, c);
}

void cursor_next_op(Interp &in) {
  ZMVar *cell = pl_var(in, op_word(in));
  in.fetch_end = true;
  Cursor *c = open_cursor_of(cell);
  if (!c) {
    if (DBC *s = in.thd->dbc) s->found = 0;
    return;
  }
  pl_publish(in);
  bool got = false;
  try {
    got = cursor_next(c, true);
  } catch (ZMEx1 &) {
    pl_dispatch(in);
    return;
  }
  if (got) in.fetch_end = false;
}

// Column i of the cursor's row into `out` as type t, precision p.
// Column i of the cursor's row into the zeroed `out` as type t, precision
// p, its storage from `mem`; 361 naming t when the column does not
// convert.
void copy_column(Interp &, Cursor *c, int32_t i, ZMVar *out, int32_t t, int32_t p, MemCtx *mem) {
  ZMVar *v = &c->row[i];
  *out = ZMVar{};
  if (var_is_null(v)) return;
  int32_t ct = c->targets[i].type_id;
  if (ct == t) {
    if ((v->len & VF_OBJECT) && v->data.ptr) {
      out->data.ptr = clone_obj(mem, v->data.ptr);
      out->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | var_len(v);
      out->cap = CF_OWNS_OBJECT;
      return;
    }
    mcSetData(mem, out, var_ptr(v), var_len(v));
    out->len |= v->len & VF_OBJECT;
    return;
  }
  if (!can_convert(ct, c->targets[i].prec, t, p)) zm_raise(ERROR, kNoConvert, t);
  ZMVar src = *v;
  src.buf = nullptr;
  src.cap &= ~CF_OWNS_OBJECT;
  Thd *thd = curr_thd;
  MemCtx *saved = thd->curr_mem;
  thd->curr_mem = mem;
  int done = 0;
  try {
    done = convert_data(&src, ct, out, t, p);
  } catch (...) {
    thd->curr_mem = saved;
    throw;
  }
  thd->curr_mem = saved;
  if (!done) {
    pl_release(out);
    zm_raise(ERROR, kNoConvert, t);
  }
}

void fetch_op(Interp &in) {
  int32_t fno = op_word(in), t = op_word(in), p = op_word(in);
  ZMVar *cell = pop_cell(in);
  Cursor *c = open_cursor_of(cell);
  *cell = ZMVar{};
  if (!c) return pl_fail(in, ERROR, ERR_CUR_NO_OPEN);
  ZMVar *out = push_slot(in);
  if (c->found != 1) {
    *out = ZMVar{};
    pl_pushed(in);
    return;
  }
  if (fno < 0 || fno >= c->col_num) return pl_fail(in, ERROR, kFieldNo);
  // Not guarded: a failed conversion leaves the invocation.
  try {
    copy_column(in, c, fno, out, t, p, curr_mem());
  } catch (ZMEx &) {
    pl_restore_ids(in);
    throw;
  }
  pl_pushed(in);
}

void close_cursor_op(Interp &in) {
  ZMVar *cell = pl_var(in, op_word(in));
  Cursor *c = open_cursor_of(cell);
  if (!c) return;
  pl_publish(in);
  close_cursor(in.thd->dbc, c);
  cell->data.ptr = nullptr;
  if (DBC *s = in.thd->dbc) s->cur_open = 0;
}

void push_bool(Interp &in, bool null, int8_t v) {
  ZMVar *o = push_slot(in);
  *o = ZMVar{};
  if (!null) {
    o->len = VF_NOT_NULL | 1;
    o->data.i1 = v;
  }
  pl_pushed(in);
}

void push_int(Interp &in, int32_t v) {
  ZMVar *o = push_slot(in);
  *o = ZMVar{};
  o->len = VF_NOT_NULL | 4;
  o->data.i4 = v;
  pl_pushed(in);
}

void get_cur_attr(Interp &in) {
  ZMVar *cell = pl_var(in, op_word(in));
  int32_t attr = op_word(in);
  if (attr < ATTR_FOUND || attr > ATTR_ROWCOUNT) return;
  Cursor *c = open_cursor_of(cell);
  if (attr == ATTR_ISOPEN) return push_bool(in, false, c ? 1 : 0);
  if (!c) return pl_fail(in, ERROR, ERR_CUR_NO_OPEN);
  bool none = c->found != 0 && c->found != 1;
  switch (attr) {
    case ATTR_FOUND: return push_bool(in, none, c->found == 1);
    case ATTR_NOTFOUND: return push_bool(in, none, c->found == 0);
    default: return push_int(in, c->fetched);
  }
}

void get_sql_attr(Interp &in) {
  int32_t attr = op_word(in);
  DBC *s = in.thd->dbc;
  bool found = s && s->found;
  switch (attr) {
    case ATTR_FOUND: return push_bool(in, false, found);
    case ATTR_NOTFOUND: return push_bool(in, false, !found);
    case ATTR_ISOPEN: return push_bool(in, false, s && s->cur_open);
    case ATTR_ROWCOUNT: return push_int(in, s ? s->row_count : 0);
    default: return;
  }
}

// FETCH_REC var, FN: the row as a new record, field i typed by pair i
// below; a row of another width is 1072 once it was fetched.
void fetch_rec(Interp &in) {
  ZMVar *cell = pl_var(in, op_word(in));
  int32_t fn = op_word(in);
  in.top -= 2 * fn;
  ZMVar *pairs = &in.stack[in.top];
  Cursor *c = open_cursor_of(cell);
  if (!c) {
    free_cells(in, in.top, in.top + 2 * fn);
    return pl_fail(in, ERROR, ERR_CUR_NO_OPEN);
  }
  pl_publish(in);
  ZMVar out{};
  try {
    if (cursor_next(c, true)) {
      if (c->col_num != fn) zm_raise(ERROR, kWrongWidth);
      Record *r = make_record(fn, false);
      set_obj_cell(&out, r, false);
      for (int32_t i = 0; i < fn; ++i)
        copy_column(in, c, i, &r->vals[i], pairs[2 * i].data.i4, pairs[2 * i + 1].data.i4, curr_mem());
    }
  } catch (ZMEx1 &) {
    pl_release(&out);
    free_cells(in, in.top, in.top + 2 * fn);
    pl_dispatch(in);
    return;
  }
  free_cells(in, in.top, in.top + 2 * fn);
  *push_slot(in) = out;
  pl_pushed(in);
}

// The collection a bulk target's variable holds, emptied; null when it
// holds none.
PlsObj *emptied_coll(ZMVar *var) {
  PlsObj *o = var_is_null(var) ? nullptr : cell_obj(var);
  if (!o) return nullptr;
  clr_obj(o);
  return o;
}

// One element holding a copy of `v` at the end of a collection of `kind`.
void append_value(PlsObj *o, int32_t kind, const ZMVar *v, bool global) {
  switch (kind) {
    case PLS_TAB: return append_tab_with_data((PlsTab *)o, v, global);
    case PLS_VARRAY: return append_varray_with_data((PlsVarray *)o, v, global);
    case PLS_ITAB: return append_itab_with_data((PlsITab *)o, v, global);
    default: return;
  }
}

// The scan runs on without pausing when every row is taken.
bool more_rows(int32_t limit, int32_t got) { return limit == 0 || got < limit; }

// FETCH_BULK cur, FN, LIMIT: per target (a reference to the collection,
// its kind, the element's type id and precision) every row's column
// appended, at most LIMIT rows (0: all). The collections are emptied
// first, also when no row comes.
void fetch_bulk(Interp &in) {
  int32_t slot = op_word(in), fn = op_word(in), limit = op_word(in);
  ZMVar *cell = follow_ref(&in.stack[in.base + slot]);
  in.top -= 4 * fn;
  ZMVar *g = &in.stack[in.top];
  Cursor *c = open_cursor_of(cell);
  if (!c) return pl_fail(in, ERROR, ERR_CUR_NO_OPEN);
  if (c->col_num != fn) return pl_fail(in, ERROR, kWrongWidth);
  std::vector<PlsObj *> colls((size_t)fn);
  for (int32_t k = 0; k < fn; ++k)
    if (!(colls[(size_t)k] = emptied_coll(follow_ref(&g[4 * k])))) return pl_fail(in, ERROR, kIntoNoVar);
  pl_publish(in);
  try {
    for (int32_t got = 0; more_rows(limit, got) && cursor_next(c, limit > 0); ++got) {
      for (int32_t k = 0; k < fn; ++k) {
        ZMVar *var = follow_ref(&g[4 * k]);
        ZMVar v{};
        copy_column(in, c, k, &v, g[4 * k + 2].data.i4, g[4 * k + 3].data.i4, curr_mem());
        try {
          append_value(colls[(size_t)k], g[4 * k + 1].data.i4, &v, (var->cap & CF_GLOBAL) != 0);
        } catch (...) {
          pl_release(&v);
          throw;
        }
        pl_release(&v);
      }
    }
  } catch (ZMEx1 &) {
    pl_dispatch(in);
  }
}

// FETCH_BULK_REC cur, FN, LIMIT: the rows as new records at the end of one
// collection (a reference to it, its kind, then a (type id, precision)
// pair per field).
void fetch_bulk_rec(Interp &in) {
  int32_t slot = op_word(in), fn = op_word(in), limit = op_word(in);
  ZMVar *cell = follow_ref(&in.stack[in.base + slot]);
  in.top -= 2 * fn + 2;
  ZMVar *g = &in.stack[in.top];
  ZMVar *var = follow_ref(&g[0]);
  PlsObj *coll = emptied_coll(var);
  if (!coll) return pl_fail(in, ERROR, kIntoNoVar);
  Cursor *c = open_cursor_of(cell);
  if (!c) return pl_fail(in, ERROR, ERR_CUR_NO_OPEN);
  if (c->col_num != fn) return pl_fail(in, ERROR, kWrongWidth);
  bool global = (var->cap & CF_GLOBAL) != 0;
  MemCtx *mem = global ? proc_gmem() : curr_mem();
  pl_publish(in);
  try {
    for (int32_t got = 0; more_rows(limit, got) && cursor_next(c, true); ++got) {
      Record *r = append_set_new_rec(coll, g[1].data.i4, fn, global);
      if (!r) continue;
      for (int32_t i = 0; i < fn; ++i) copy_column(in, c, i, &r->vals[i], g[2 + 2 * i].data.i4, g[3 + 2 * i].data.i4, mem);
    }
  } catch (ZMEx1 &) {
    pl_dispatch(in);
  }
}

}  // namespace

void reg_cursor_ops(OpTab &t) {
  t.fn[OP_CONST_CURSOR] = const_cursor;
  t.fn[OP_DYNA_CURSOR] = dyna_cursor;
  t.fn[OP_CURSOR_NEXT] = cursor_next_op;
  t.fn[OP_FETCH] = fetch_op;
  t.fn[OP_FETCH_REC] = fetch_rec;
  t.fn[OP_FETCH_BULK] = fetch_bulk;
  t.fn[OP_FETCH_BULK_REC] = fetch_bulk_rec;
  t.fn[OP_CLOSE_CURSOR] = close_cursor_op;
  t.fn[OP_GET_CUR_ATTR] = get_cur_attr;
  t.fn[OP_GET_SQL_ATTR] = get_sql_attr;
}

ZMVar *pl_cursor_field(const void *obj, int32_t n) {
  // The list is searched first: `obj` may be a cursor closed and freed.
  auto *c = (Cursor *)obj;
  if (!pl_cursor_live(c) || !c->opened || c->found != 1 || n < 0 || n >= c->col_num) return nullptr;
  return &c->row[n];
}

void pl_cur_member(EvMember *node, ZMVar *cur, char *, ZMVar *res) {
  void *obj = cell_obj(cur);
  int32_t f = node->field;
  // A cursor FOR loop's record is its cursor, the current row its fields.
  ZMVar *v = pl_cursor_live((Cursor *)obj) ? pl_cursor_field(obj, f) : nullptr;
  if (!v && obj && pls_kind(obj) == PLS_RECORD && f >= 0 && f < ((Record *)obj)->col_num) v = &((Record *)obj)->vals[f];
  if (!v || var_is_null(v)) {
    var_set_null(res);
    return;
  }
  var_release(res);
  *res = ZMVar{};
  pls_copy_cell(curr_mem(), res, v);
}
