// EXECUTE / CALL of a stored procedure or function from SQL: the routine
// found and checked, the arguments matched to its formal parameters
// (positional or named, defaults), IN values evaluated onto the PL stack,
// OUT arguments bound to the request's parameters by reference so that the
// routine writes straight into them, the call, then the function's result
// ("O") and the OUT parameters ("P") back to the client.
#include "pl/runtime/pl_execute.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/sysdb/schema.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "exec/exec_thd.h"
#include "net/dbc.h"
#include "net/net_params.h"
#include "pl/objects/pack_match.h"
#include "pl/objects/pack_obj.h"
#include "pl/objects/proc_obj.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/proc_env.h"
#include "runtime/sys_state.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/copy.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/sess/cursor.h"
#include "text/charset.h"
#include "types/bin_type.h"
#include "types/conv_matrix.h"
#include "types/decimal.h"
#include "types/lob_type.h"
#include "types/not_impl.h"
#include "types/rowid_type.h"
#include "types/ttype.h"

namespace {

// Runs one stored routine for an EXECUTE or CALL statement, from name lookup to the records the
// client receives. pl_dml_execute resolves the routine, checks the right to run it, and has
// match_args pair the formals with expressions before anything is pushed. It then fills one cell
// per formal at the executor's top, by eval_into or by a reference from bound_param, and enters
// the interpreter. Results go out while ProcCursorScope still keeps the call's cursors open. The
// executor's top is shared with nested calls, so it is put back after success and failure alike.
constexpr int kProcNoExist = 330;  // ERR_PROC_NO_EXIST
constexpr int kNoName = 531;
constexpr int kArgCount = 532;
constexpr int kNoBoundName = 533;
constexpr int kNoBoundPos = 534;
constexpr int kResultType = 535;
constexpr int kArgType = 459;
constexpr int kNoFormal = 753;
constexpr int kProcUnavailable = 870;
constexpr int kParamMissing = 1077;
constexpr int kAuditExecute = 21;
constexpr int8_t kKindProc = 7;
constexpr int8_t kKindPackage = 18;
constexpr int kPackPrivate = 925;
constexpr int kRightExecute = 4;

bool same_name(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// The analysed expression the analyser keeps on an argument node.
Expr *arg_expr(const RParam *r) { return (Expr *)(intptr_t)r->x_word; }

// One formal's argument after matching.
struct Bound {
  Expr *value = nullptr;       // evaluated for an IN parameter
  ExprParam *param = nullptr;  // a request parameter an OUT parameter writes
};

ExprParam *as_query_param(Expr *e) { return e && e->tag == T_ExprParam ? (ExprParam *)e : nullptr; }

Expr *default_of(Query *q, const FParam *f) {
  return f->def_val ? parse_expr(q, clone_node(curr_mem(), f->def_val)) : nullptr;
}

// Returns one Bound per formal, in the formals' order. The first argument alone decides between
// named and positional matching; an empty list counts as named, so a missing argument is then
// reported with the formal's name. Positional arguments may stop early: with three formals and two
// arguments, the third takes its default or raises kArgCount.
std::vector<Bound> match_args(Query *q, Procedure *p, const char *called, List *args) {
  std::vector<const FParam *> formals;
  for (List *l = p->params; l; l = l->next) formals.push_back((const FParam *)lfirst(l));
  std::vector<RParam *> actual;
  for (List *l = args; l; l = l->next) actual.push_back((RParam *)lfirst(l));
  bool named = actual.empty() || actual[0]->name;
  std::vector<Bound> out(formals.size());
  if (named) {
    for (RParam *a : actual) {
      bool known = false;
      for (const FParam *f : formals) known = known || same_name(a->name, f->name);
      // A name that names no parameter is a mistake, not an argument to
      // drop without a word.
      if (!known) zm_raise(ERROR, kNoFormal, a->name ? a->name : "");
    }
  } else if (actual.size() > formals.size()) {
    zm_raise(ERROR, kArgCount, called);
  }
  for (size_t i = 0; i < formals.size(); ++i) {
    const FParam *f = formals[i];
    Expr *e = nullptr;
    if (named) {
      for (RParam *a : actual)
        if (same_name(a->name, f->name)) e = arg_expr(a);
    } else if (i < actual.size()) {
      e = arg_expr(actual[i]);
    }
    if (!e) {
      e = default_of(q, f);
      if (!e) {
        if (named) zm_raise(ERROR, kParamMissing, called, f->name ? f->name : "");
        zm_raise(ERROR, kArgCount, called);
      }
    }
    Bound &b = out[i];
    // Mode bit 1 is IN and bit 2 is OUT, so an IN OUT formal (3) passes both tests. An OUT
    // argument that is not a request parameter leaves param null without an error.
    if (f->mode & 2) b.param = as_query_param(e);
    if (f->mode & 1) {
      if (f->type && e->type && !can_convert(e->type, f->type)) zm_raise(ERROR, kArgType, called);
      Expr *c = f->type ? cast_expr(q, e, f->type, f->prec) : e;
      if (!c) zm_raise(ERROR, kParamMissing, called, f->name ? f->name : "");
      b.value = c;
    }
  }
  return out;
}

// The request parameter an OUT argument names: by name, else by position.
ZMParam *bound_param(Thd *thd, const ExprParam *e) {
  auto *params = (ZMParam *)thd->params;
  if (e->name && e->name[0]) {
    for (int32_t i = 0; params && i < thd->param_num; ++i)
      if (same_name(params[i].name, e->name)) return &params[i];
    zm_raise(ERROR, kNoBoundName, e->name);
  }
  // Positions count from 0 here and from 1 in the message: with two parameters, e->no of 2 fails
  // and is reported as 3.
  if (!params || e->no < 0 || e->no >= thd->param_num) zm_raise(ERROR, kNoBoundPos, e->no + 1);
  return &params[e->no];
}

// The frame length is set to 0 so that after planning it holds this expression's need alone, and
// the outer value is put back on success and on failure for the enclosing statement. When nothing
// is planned, the cell stays as the caller zeroed it, which is NULL.
void eval_into(Expr *e, ZMVar *cell) {
  MemCtx *mem = curr_mem();
  ExecThd *ex = exec_thd();
  uint32_t saved = ex->frame_len;
  ex->frame_len = 0;
  Eval *ev;
  try {
    ev = plan_expr(mem, e);
  } catch (ZMEx &) {
    ex->frame_len = saved;
    throw;
  }
  uint32_t len = ex->frame_len;
  ex->frame_len = saved;
  if (!ev) return;
  char *frame = exec_new_frame(mem, len + 8);
  compute_expr(ev, cell, frame);
}

// ---- the client's records ----

void send_be(DBC *s, uint64_t v, int width) {
  uint8_t b[8];
  for (int i = 0; i < width; ++i) b[i] = (uint8_t)(v >> (8 * (width - 1 - i)));
  s->send(s, b, width);
}

void send_len_bytes(DBC *s, const void *bytes, int n) {
  send_be(s, (uint32_t)n, 4);
  if (n) s->send(s, bytes, n);
}

// Copies the value into the low bytes of a zeroed word, which relies on a little-endian host.
// send_be sends only those bytes, so no sign extension is needed: an I4 of -2 becomes 0xFFFFFFFE
// and goes out as FF FF FF FE.
uint64_t fixed_bits(const ZMVar *v, int width) {
  uint64_t x = 0;
  memcpy(&x, var_ptr(v), (size_t)width);
  return x;
}

// The value of an OUT parameter after its type id: the length (0 for
// NULL), then the bytes by type.
void send_out_value(DBC *s, int32_t tid, ZMVar *v) {
  // The cell may be a reference, so it is followed before the NULL test. The large-object, binary
  // and rowid writers are called ahead of that test, which leaves NULL to them.
  v = var_deref(v);
  bool null = var_is_null(v);
  switch (tid) {
    case TID_CLOB: clob_output(v, s); return;
    case TID_BIN: binary_output(v, s); return;
    case TID_BLOB: blob_output(v, s); return;
    case TID_ROWID: rowid_output(v, s); return;
    default: break;
  }
  if (null) {
    send_be(s, 0, 4);
    return;
  }
  switch (tid) {
    case TID_BOOL: send_len_bytes(s, (int8_t)v->data.b[0] > 0 ? "T" : "F", 1); return;
    case TID_I1: send_len_bytes(s, var_ptr(v), 1); return;
    case TID_I2:
      send_be(s, 2, 4);
      send_be(s, fixed_bits(v, 2), 2);
      return;
    case TID_I4: case TID_DATE: case TID_TIME: case TID_R4:
    case TID_Y: case TID_Y2M: case TID_MON: case TID_D: case TID_D2H: case TID_H: case TID_D2M: case TID_H2M:
    case TID_MI:
      send_be(s, 4, 4);
      send_be(s, fixed_bits(v, 4), 4);
      return;
    case TID_I8: case TID_DT: case TID_R8: case TID_D2S: case TID_H2S: case TID_M2S: case TID_S:
      send_be(s, 8, 4);
      send_be(s, fixed_bits(v, 8), 8);
      return;
    case TID_TIMEZ: {
      send_be(s, 6, 4);
      send_be(s, fixed_bits(v, 4), 4);
      int16_t tz;
      memcpy(&tz, var_ptr(v) + 4, 2);
      send_be(s, (uint16_t)tz, 2);
      return;
    }
    case TID_DTZ: {
      send_be(s, 10, 4);
      send_be(s, fixed_bits(v, 8), 8);
      int16_t tz;
      memcpy(&tz, var_ptr(v) + 8, 2);
      send_be(s, (uint16_t)tz, 2);
      return;
    }
    case TID_NUM: {
      char buf[DEC_TEXT_MAX];
      int n = numeric2str(var_ptr(v), (int)var_len(v), buf);
      send_len_bytes(s, buf, n);
      return;
    }
    case TID_CHAR: {
      int n = (int)var_len(v);
      // Length 0 already means NULL, so an empty string is sent as length 1 with a single zero
      // byte.
      if (n == 0) {
        send_len_bytes(s, "", 1);
        return;
      }
      const char *txt = var_ptr(v);
      if (s->client_charset && s->db_charset && s->client_charset != s->db_charset)
        txt = strconv(curr_mem(), s->db_charset, s->client_charset, txt, n, &n);
      send_len_bytes(s, txt, n);
      return;
    }
    default: return;
  }
}

// The cursor a REF CURSOR value refers to, when it is still open.
Cursor *returned_cursor(const ZMVar *v) {
  // The value holds only a pointer, and the routine may have closed the cursor, so pl_cursor_live
  // is asked before the cursor is used.
  if (var_is_null(v) || !v->data.ptr) return nullptr;
  auto *c = (Cursor *)v->data.ptr;
  return pl_cursor_live(c) ? c : nullptr;
}

// With cursor names: the name (length + 1, the name, a zero byte), the
// cursor kept open for FETCH by name; 0 without a cursor.
void send_cursor_name(DBC *s, Cursor *c) {
  if (!c) {
    send_be(s, 0, 4);
    return;
  }
  const char *name = cursor_name_of(c);
  uint32_t n = (uint32_t)strlen(name) + 1;
  send_be(s, n, 4);
  s->send(s, name, (int)n);
  keep_returned_cursor(s, c);
}

// A procedure, or a function that returned NULL, sends no O record at all. A cursor goes out as a
// name or as a result set according to return_refcur_id; a closed one gives length 0 in the first
// case and nothing in the second.
void send_result(DBC *s, Procedure *p, ZMVar *res) {
  if (!p->ret_type || var_is_null(res)) return;
  int32_t tid = p->ret_type->type_id;
  if (tid == TID_REFCUR) {
    Cursor *c = returned_cursor(res);
    if (s->return_refcur_id) {
      s->send(s, "O", 1);
      send_be(s, (uint32_t)tid, 4);
      send_cursor_name(s, c);
    } else if (c) {
      send_cursor_result(s, c);
    }
    return;
  }
  if (tid >= 100) zm_raise(ERROR, kResultType, p->ret_type->name ? p->ret_type->name : "", tid);
  s->send(s, "O", 1);
  send_be(s, (uint32_t)tid, 4);
  TType *t = get_type(tid);
  if (t && t->output_func) {
    t->output_func(res, s);
    return;
  }
  send_len_bytes(s, var_ptr(res), (int)var_len(res));
}

// Walks the request's parameters, not the routine's formals, so the number in a P record is the
// 0-based index into thd->params. Cursors to be sent as result sets are held back in results so
// that none falls between two P records.
void send_out_params(DBC *s, Thd *thd) {
  auto *params = (ZMParam *)thd->params;
  std::vector<Cursor *> results;
  for (int32_t i = 0; params && i < thd->param_num; ++i) {
    ZMParam &pp = params[i];
    if (!(pp.mode & PARAM_OUT)) continue;
    if (pp.type_id == TID_REFCUR) {
      Cursor *c = returned_cursor(&pp.value);
      if (s->return_refcur_id) {
        s->send(s, "P", 1);
        send_be(s, (uint32_t)i, 4);
        send_be(s, (uint32_t)TID_REFCUR, 4);
        send_cursor_name(s, c);
      } else if (c) {
        results.push_back(c);
      }
      continue;
    }
    if (pp.type_id >= 100) continue;
    s->send(s, "P", 1);
    send_be(s, (uint32_t)i, 4);
    send_be(s, (uint32_t)pp.type_id, 4);
    send_out_value(s, pp.type_id, &pp.value);
  }
  // Result sets after the values, in the parameters' order.
  for (Cursor *c : results) send_cursor_result(s, c);
}

// The session's procedure cursors: the call's own list, closed when it
// ends; the caller's put back.
class ProcCursorScope {
 public:
  explicit ProcCursorScope(DBC *s) : s_(s), saved_(s ? s->proc_cursors : nullptr) {
    if (s_) s_->proc_cursors = nullptr;
  }
  ~ProcCursorScope() {
    if (!s_) return;
    if (s_->proc_cursors) {
      // An exception leaving a destructor would end the process, so a failing close is swallowed
      // and the saved list is still restored.
      try {
        close_proc_cursors(s_);
      } catch (ZMEx &) {
      }
    }
    s_->proc_cursors = saved_;
  }
  ProcCursorScope(const ProcCursorScope &) = delete;
  ProcCursorScope &operator=(const ProcCursorScope &) = delete;

 private:
  DBC *s_;
  void *saved_;
};

}  // namespace

void pl_dml_execute(ExecuteStmt *stmt) {
  Thd *thd = curr_thd;
  auto *id = (Ident *)stmt->target;
  if (!id) return;
  // The name's links, then the call link (kind 5) with the arguments.
  std::vector<Ident *> links;
  List *call_args = nullptr;
  for (Ident *l = id; l; l = (Ident *)l->next) {
    if (l->kind == 5) {
      call_args = l->args;
      break;
    }
    if (l->name) links.push_back(l);
  }
  char *name = ident2names(id);
  int32_t db = thd->db_id;
  Procedure *p = nullptr;
  if (links.size() == 1) {
    p = open_procedure(db, -1, links[0]->name, LOCK_S);
  } else if (links.size() == 2) {
    // For two names a schema's own routine is tried first; an unknown schema leaves p null, and
    // the name is tried as package.member below.
    int schema = get_schema_id(db, links[0]->name);
    if (schema > 0) p = open_procedure(db, schema, links[1]->name, LOCK_S);
  }
  // A null p can mean not found or failed; a failure already recorded is raised here, before the
  // package lookup starts.
  if (!p && thd->err_level >= USEREX) zm_raise0();
  Query *q = make_query(QK_SELECT, nullptr, 0);
  List *args = parse_rparams(q, call_args);
  PLPackage *pack = nullptr;
  if (!p) {
    // package.member or schema.package.member, chosen by the arguments.
    p = open_pack_proc(db, 0, name, typed_args(args), LOCK_S);
    if (!p) {
      if (thd->err_level >= USEREX) zm_raise0();
      if (!name || !name[0]) zm_raise(ERROR, kNoName);
      zm_raise(ERROR, kProcNoExist, name);
    }
    if (p->body_only) zm_raise(ERROR, kPackPrivate, name);
    pack = p->package;
  }
  if (!p->valid || !p->code) zm_raise(ERROR, kProcUnavailable, name);
  // A member is run on the package's EXECUTE right.
  int32_t obj_id = pack ? (int32_t)pack->pack_id : p->proc_id;
  int32_t obj_schema = pack ? (int32_t)pack->schema_id : p->schema_id;
  int32_t owner = pack ? (int32_t)pack->user_id : p->user_id;
  int8_t kind = pack ? kKindPackage : kKindProc;
  if (!sys_check_auth(db, thd->user_id, obj_id, obj_schema, owner, kind, kRightExecute)) zm_raise(ERROR, ERR_NO_AUTH);
  if (enable_audit && !pl_running() && sys_state.load(std::memory_order_acquire) == 1) {
    int when = find_audit_def(db, thd->user_id, obj_id, kAuditExecute);
    if (when != 0)
      audit_reg(kAuditExecute, db, obj_schema, obj_id, pack ? pack->name : p->name, kind, kRightExecute, when);
  }

  std::vector<Bound> bound = match_args(q, p, name, args);

  Executor *ex = pl_executor();
  int32_t top0 = ex->top, depth0 = ex->depth;
  // With top0 at 1000, 22 formals give 1022 and pass, while 23 give 1023 and raise the overflow
  // error. The test covers all the cells at once, so the loop below pushes without checking.
  if (!ex->stack || top0 + (int32_t)bound.size() >= g_func_stack_size - 1) zm_raise(ERROR, ERR_FUNC_STACK_OV);
  DBC *s = thd->dbc;
  ZMVar res{};
  {
    ProcCursorScope cursors(s);
    try {
      size_t i = 0;
      for (List *l = p->params; l; l = l->next, ++i) {
        auto *f = (const FParam *)lfirst(l);
        ZMVar *cell = &ex->stack[ex->top];
        // The cell is zeroed before top moves past it, so the cleanup below can release it even if
        // nothing was written. top moves before the value is evaluated because a function in the
        // argument can run PL, which builds its cells from top upward.
        memset((void *)cell, 0, sizeof *cell);
        ex->top += 1;
        // A formal bound to a request parameter takes the reference even when it is also IN; its
        // matched value is not evaluated, and the routine reads the present value through the
        // reference. A pure OUT formal without such a parameter keeps the zeroed cell, that is
        // NULL.
        if ((f->mode & 2) && bound[i].param) {
          ZMParam *pp = bound_param(thd, bound[i].param);
          pp->mode |= PARAM_OUT;
          if (f->type) pp->type_id = f->type->type_id;
          cell->len = VF_NOT_NULL | VF_REF | VF_OUT_OF_LINE;
          cell->data.ref = &pp->value;
        } else if (bound[i].value) {
          eval_into(bound[i].value, cell);
        }
      }
      call_user_func(p, &res, 0);
    } catch (ZMEx &) {
      // An error can arrive after any number of pushes, so the release runs up to the current top.
      // A reference cell owns nothing, so its request parameter survives. Depth is restored too,
      // since an error can leave the routine's frames counted.
      for (int32_t k = top0; k < ex->top; ++k) pl_release(&ex->stack[k]);
      ex->top = top0;
      ex->depth = depth0;
      throw;
    }
    ex->top = top0;
    // A depth above 0 means PL code issued the statement, and then nothing is sent to the client.
    // Sending stays inside the cursor scope because its end closes the cursors the result sets are
    // read from.
    if (ex->depth == 0 && s) {
      try {
        send_result(s, p, &res);
        send_out_params(s, thd);
      } catch (ZMEx &) {
        pl_release(&res);
        throw;
      }
    }
  }
  pl_release(&res);
}
