// The TRACE statement's forms, the breakpoint lookup and the result sets
// (trace_stmt.h).
#include "pl/runtime/trace_stmt.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cata_rec.h"
#include "catalog/sysdb/db_info.h"
#include "catalog/sysdb/schema.h"
#include "exec/expr/compute_expr.h"
#include "exec/stmt_cancel.h"
#include "net/sess_mgr.h"
#include "pl/objects/pack_obj.h"
#include "pl/objects/proc_obj.h"
#include "pl/objects/trig_obj.h"
#include "pl/objects/udt_obj.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "text/charset.h"
#include "types/registry.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Error numbers for zm_raise, except kRightTrace, which is the right that trace_begin asks
// sys_check_auth for.
constexpr int kNoAuth = 168;
constexpr int kRightTrace = 56;
constexpr int kNotTracing = 550;
constexpr int kNoTarget = 552;
constexpr int kTooManyBreaks = 554;
constexpr int kNoBreak = 555;
constexpr int kNoSession = 866;
constexpr int kSelf = 867;
constexpr int kTraced = 868;
constexpr int kRunning = 869;
constexpr int kNameErr = 279;
constexpr int kNoSchema = 280;
// Object kinds for the OBJTYPE column. The trigger and type values stand in only when the object's
// own head carries no kind.
constexpr int32_t kTrigKind = 11;
constexpr int32_t kTypeKind = 19;
constexpr int32_t kPackKind = 18;
constexpr int32_t kProcKind = 7;

// ---- the wire ----

void put_i4(DBC *s, int32_t v) { NetSendI4(s, v); }

// A name or text converted from UTF-8 to the session's character set.
void put_text(DBC *s, const char *text, int len) {
  // The count sent first is the length after conversion, which can differ from `len`. An empty
  // text is not converted and goes out as a count of 0 with no bytes after it.
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *conv = len > 0 ? strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text, len, &n) : nullptr;
  put_i4(s, n);
  if (n > 0) s->send(s, conv, n);
}

struct Col {
  const char *name;
  int32_t type;
  int32_t len;
};

// Starts a result set: the column count, then each column's name, type and length. The rows that
// follow must send one value per column, in this order and with these types.
void send_head(DBC *s, std::initializer_list<Col> cols) {
  s->send(s, "A", 1);
  put_i4(s, (int32_t)cols.size());
  for (const Col &c : cols) {
    put_text(s, c.name, (int)strlen(c.name));
    put_i4(s, c.type);
    put_i4(s, c.len);
    put_i4(s, 0);
  }
}

// Goes through the type's own output function, so `tid` must match the column announced in the
// head. Anything but TID_I8 is narrowed to 32 bits.
void send_int(DBC *s, int32_t tid, int64_t v) {
  ZMVar c{};
  if (tid == TID_I8) var_set_scalar<int64_t>(&c, v);
  else var_set_scalar<int32_t>(&c, (int32_t)v);
  sys_dtypes[tid]->output_func(&c, s);
}

void send_pos_head(DBC *s) {
  send_head(s, {{"OBJTYPE", TID_I4, -1},
                {"OBJID", TID_I8, -1},
                {"L1", TID_I4, -1},
                {"C1", TID_I4, -1},
                {"L2", TID_I4, -1},
                {"C2", TID_I4, -1},
                {"STATUS", TID_I4, -1}});
}

int32_t line_of(uint32_t pos) { return (int16_t)(pos >> 16) + 1; }
int32_t col_of(uint32_t pos) { return (int32_t)(pos & 0xFFFF) + 1; }

// The kind and id of the object that holds the code: a package, an object
// type, a trigger, or the procedure itself.
void code_holder(const Procedure *p, int32_t *kind, int64_t *id) {
  *kind = kProcKind;
  *id = p->proc_id;
  // With no owner, the procedure's own kind and id set above stand.
  if (!p->package) return;
  if (p->member_kind != 0) {
    // Object-type methods hang on the type's TObject.
    auto *info = (const TObject *)(const void *)p->package;
    // A type object without a holder leaves the method's own id under the procedure kind.
    if (info->holder) {
      *kind = info->holder->head.obj_type ? info->holder->head.obj_type : kTypeKind;
      *id = info->holder->head.obj_id;
    }
  } else if (p->name && strncmp(p->name, "@TRIG_", 6) == 0) {
    // The owner pointer is a Trigger here, recognised by the body's name prefix. The package
    // branch below must not see it, as it would read pack_id from the wrong struct.
    auto *trig = (const Trigger *)(const void *)p->package;
    *kind = trig->head.obj_type ? trig->head.obj_type : kTrigKind;
    *id = trig->head.obj_id;
  } else {
    *kind = kPackKind;
    *id = p->package->pack_id;
  }
}

void send_pos_row(DBC *s, Procedure *p, uint32_t start, uint32_t end, int32_t status) {
  s->send(s, "R", 1);
  if (!p) {
    // With no paused procedure the row is all zeros, but its second value is still sent as 64
    // bits, because the head announced OBJID as TID_I8.
    for (int i = 0; i < 7; ++i) send_int(s, i == 1 ? TID_I8 : TID_I4, 0);
    return;
  }
  int32_t kind = 0;
  int64_t id = 0;
  code_holder(p, &kind, &id);
  send_int(s, TID_I4, kind);
  send_int(s, TID_I8, id);
  send_int(s, TID_I4, line_of(start));
  send_int(s, TID_I4, col_of(start));
  send_int(s, TID_I4, line_of(end));
  send_int(s, TID_I4, col_of(end));
  send_int(s, TID_I4, status);
}

// The frames from the paused one down to the run's entry; block frames
// share their procedure's and are not listed.
void send_frames(DBC *s, Tracer *t) {
  send_head(s, {{"FRAME", TID_CHAR, -1}, {"LINE", TID_I4, -1}});
  Executor *ex = t->executor;
  if (!ex) {
    s->send(s, "R", 1);
    put_text(s, "", 0);
    send_int(s, TID_I4, 0);
    return;
  }
  for (int32_t d = ex->depth; d >= 1; --d) {
    const CallFrame &f = ex->frames[d];
    // Block frames carry scope -1.
    if (f.scope == -1) continue;
    const char *name = f.proc && f.proc->name && *f.proc->name ? f.proc->name : "_StartUp";
    int32_t line = 1;
    if (d == ex->depth) {
      line = line_of(t->stmt_start);
    } else if (const CodeSrcPos *e = get_pos_by_ip(f.proc, f.ret_ip - 1)) {
      // ret_ip is past the call; its last word lies in the calling statement.
      line = line_of((uint32_t)e->begin);
    }
    s->send(s, "R", 1);
    put_text(s, name, (int)strlen(name));
    send_int(s, TID_I4, line);
  }
}

// ---- checks ----

bool bound(const DBC *s, const Tracer *t) {
  // The tracer is linked from both sessions, so the traced one finds it too. Comparing with `s`
  // keeps that session from driving itself: the answer is true only for the debugging side of a
  // tracer with a session attached.
  DBC *traced = t ? t->traced.load(std::memory_order_relaxed) : nullptr;
  return traced && traced != s;
}

// ---- breakpoint lookup ----

bool name_eq(const char *a, const char *b) { return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0; }

// Lines (from 0) of the first and last source-map entries.
bool in_span(const Procedure *p, int32_t line) {
  // A null routine or one without a source map contains no line, so callers can pass an
  // initialiser or a lookup result unchecked. The test relies on the map's order: the first
  // entry's begin and the last one's end bound the routine.
  if (!p || p->n_srcpos <= 0 || !p->srcpos) return false;
  int32_t lo = (int16_t)((uint32_t)p->srcpos[0].begin >> 16);
  int32_t hi = (int16_t)((uint32_t)p->srcpos[p->n_srcpos - 1].end >> 16);
  return lo <= line && line <= hi;
}

Procedure *find_code(int32_t db, int32_t schema, const char *name, int32_t line) {
  Thd *thd = curr_thd;
  // Each failed open may leave an error on the thread. It is cleared so that the next kind of
  // object can be tried and a name found later is not reported as a failure.
  auto quiet = [&](auto &&open) {
    auto *r = open();
    if (!r && thd->err_level > 0) clear_error();
    return r;
  };
  // The first kind that has the name ends the search: procedure, package, object type, then
  // trigger. A package or type with no routine on the line gives null and does not fall through to
  // the next kind. The line is not checked here for a procedure or trigger, so the caller tests
  // it.
  if (Procedure *p = quiet([&] { return open_procedure(db, schema, name, LOCK_S); })) return p;
  if (PLPackage *pk = quiet([&] { return open_package(db, schema, name, LOCK_S); })) {
    if (pk->init && in_span(pk->init, line)) return pk->init;
    for (List *l = pk->members; l; l = l->next)
      if (auto *m = (Procedure *)lfirst(l); in_span(m, line)) return m;
    return nullptr;
  }
  if (TType *t = quiet([&] { return get_udt(db, schema, name, LOCK_S); })) {
    TObject *info = t->type_id == 1001 ? udt_info(t) : nullptr;
    if (!info) return nullptr;
    for (int32_t i = 0; i < info->n_methods; ++i)
      if (in_span(info->methods[i], line)) return info->methods[i];
    return nullptr;
  }
  if (Trigger *tr = quiet([&] { return open_trigger(db, schema, name); })) return tr->body;
  return nullptr;
}

}  // namespace

TraceBreak *get_brk_info(DBC *sess, const char *name, uint32_t pos) {
  Thd *thd = curr_thd;
  const int32_t db = (int32_t)thd->db_id;
  const int32_t line = (int32_t)(pos >> 16) - 1;
  std::string whole = name ? name : "";
  std::string schema_part, obj = whole;
  if (size_t dot = whole.find('.'); dot != std::string::npos) {
    std::string first = whole.substr(0, dot), rest = whole.substr(dot + 1);
    DBInfo info{};
    // A first part equal to the current database's name is taken as the database, even if a schema
    // has that name too. In database D, "D.S.P" is P in schema S and "D.P" is P in the session's
    // schema, while "S.P" names schema S. "X.S.P" raises the name error, since only the current
    // database can be named.
    if (get_db_info(db, info) && name_eq(first.c_str(), info.name)) {
      if (size_t d2 = rest.find('.'); d2 != std::string::npos) {
        schema_part = rest.substr(0, d2);
        obj = rest.substr(d2 + 1);
      } else {
        obj = rest;
      }
    } else {
      if (rest.find('.') != std::string::npos) zm_raise(ERROR, kNameErr, whole.c_str());
      schema_part = first;
      obj = rest;
    }
  }
  // Without a schema part the name belongs to the schema of the session passed in, which need not
  // be the one running the statement.
  int32_t schema = sess->schema_id;
  if (!schema_part.empty()) {
    schema = get_schema_id(db, schema_part.c_str());
    if (schema < 1) zm_raise(ERROR, kNoSchema, schema_part.c_str());
  }
  Procedure *p = find_code(db, schema, obj.c_str(), line);
  if (!p || !in_span(p, line)) return nullptr;
  for (int32_t i = 0; i < p->n_srcpos; ++i) {
    const CodeSrcPos &e = p->srcpos[i];
    int32_t l1 = (int16_t)((uint32_t)e.begin >> 16), l2 = (int16_t)((uint32_t)e.end >> 16);
    if (l1 <= line && line <= l2) {
      auto *b = (TraceBreak *)mc_alloc0(curr_mem(), sizeof(TraceBreak));
      b->proc = p;
      b->ip = e.first;
      b->start = (uint32_t)e.begin;
      b->end = (uint32_t)e.end;
      // The record is a lookup result in the current memory, not a set breakpoint; trace_add_break
      // copies it and enables the copy.
      b->enabled = 0;
      return b;
    }
  }
  // A line inside the routine's span but in no entry gives null; the nearest statement is not
  // taken instead.
  return nullptr;
}

void send_trace_info(DBC *sess, Tracer *t) {
  send_pos_head(sess);
  send_pos_row(sess, t->paused_proc, t->stmt_start, t->stmt_end, t->status.load(std::memory_order_relaxed));
}

namespace {

// The forms that move the traced side, by form number: the command word.
int32_t move_word(int32_t form) {
  // Form 10 is left out because it needs a target place besides the word. A result of -1 tells the
  // dispatcher that the form moves nothing.
  switch (form) {
    case 4: return TRC_STEP;
    case 5: return TRC_NEXT;
    case 6: return TRC_OUT;
    case 7: return TRC_OUT_BREAK;
    case 8: return TRC_RUN;
    case 9: return TRC_RUN_BREAK;
    case 11: return TRC_PAUSE;
    case 12: return TRC_CONTINUE;
    default: return -1;
  }
}

void trace_begin(DBC *s) {
  Thd *thd = curr_thd;
  if (!sys_check_auth((int)thd->db_id, thd->user_id, 0, 0, 0, 0, kRightTrace)) zm_raise(ERROR, kNoAuth);
  if (sess_tracer(s)) {
    // The tracer is read again under the lock, as it may have gone since the first look. The
    // session's link is cleared before the tracer is given up, so the session never points to one
    // it no longer holds.
    MutexLock g(trace_mutex);
    if (Tracer *old = sess_tracer(s)) {
      set_sess_tracer(s, nullptr);
      trace_give_up(old);
    }
  }
  Tracer *t = alloc_tracer();
  // This reference is the debugging session's; trace_session counts another for the session it
  // attaches.
  t->refs = 1;
  t->status.store(TRS_IDLE, std::memory_order_relaxed);
  MutexLock g(trace_mutex);
  set_sess_tracer(s, t);
}

void trace_end(DBC *s) {
  MutexLock g(trace_mutex);
  Tracer *t = sess_tracer(s);
  // Ending without a tracer is no error.
  if (!t) return;
  set_sess_tracer(s, nullptr);
  trace_give_up(t);
}

// Another session may be debugged by its own user in the same database,
// or by SYSDBA.
bool may_trace(DBC *s, DBC *target) {
  if (s->user_id == 1) return true;
  return target->db_id == s->db_id && target->user_id == s->user_id;
}

void trace_session(DBC *s, uint32_t serial) {
  Tracer *t = sess_tracer(s);
  if (!t) zm_raise(ERROR, kNotTracing);
  // In use: paused or running, or bound to a session that did not pause yet.
  if (t->status.load(std::memory_order_relaxed) != TRS_IDLE || t->traced.load(std::memory_order_relaxed))
    zm_raise(ERROR, kRunning);
  // These checks run without the trace lock and serve to give a precise error. The decision that
  // counts is made again under the lock below.
  if (serial == s->session_id) zm_raise(ERROR, kSelf, (int)serial);
  DbcRef target = find_dbc(serial);
  if (!target || !target->logged_on) zm_raise(ERROR, kNoSession, (int)serial);
  if (!may_trace(s, target.get())) zm_raise(ERROR, kNoAuth);
  {
    MutexLock g(trace_mutex);
    // No net_mutex entry here: the session-close hook runs under one and
    // takes the trace lock (trace_stop), so taking them in the other order
    // could deadlock. The tracer fields are the trace lock's.
    if (!sess_tracer(target.get()) && !t->traced.load(std::memory_order_relaxed) && sess_tracer(s) == t) {
      t->refs += 1;
      // Not paused yet (the last run's end left `ready` set).
      t->ready.store(0, std::memory_order_relaxed);
      // The pause request is complete before the tracer is linked to the target, so the target
      // cannot find a tracer with an old word or a stale `ready`.
      t->state.store(TRC_PAUSE, std::memory_order_relaxed);
      t->traced.store(target.get(), std::memory_order_release);
      set_sess_tracer(target.get(), t);
      return;
    }
  }
  // Reached when something changed before the lock was taken or the target already has a tracer;
  // all these cases give the same error.
  zm_raise(ERROR, kTraced, (int)serial);
}

void trace_move(DBC *s, int32_t word, int32_t form) {
  {
    MutexLock g(trace_mutex);
    Tracer *t = sess_tracer(s);
    if (bound(s, t)) {
      // BREAK to a side already paused: pausing again would leave the word
      // at 1 with `ready` cleared, and nothing would ever set it; it stays
      // paused.
      bool paused = t->ready.load(std::memory_order_relaxed) && t->state.load(std::memory_order_relaxed) == TRC_PAUSE;
      // Stays true when no word is sent, so a BREAK to a paused side is answered at once with the
      // position it already has.
      bool waited = true;
      if (!(word == TRC_PAUSE && paused)) {
        // `ready` is cleared before the word goes out. In the other order the traced side could
        // answer in between, and clearing would wipe out that answer and leave the wait hanging.
        t->ready.store(0, std::memory_order_relaxed);
        t->state.store(word, std::memory_order_release);
        waited = wait_trace_ok(t);
      }
      if (waited) {
        // Form 9 answers with the call stack, form 8 with nothing, the others with the current
        // position.
        if (form == 9) send_frames(s, t);
        else if (form != 8) send_trace_info(s, t);
        return;
      }
    }
  }
  // Comes after the lock is released and before the raise, so a wait that ended through
  // cancellation is reported as that and not as a missing trace.
  stmt_cancel_check();
  zm_raise(ERROR, kNotTracing);
}

void trace_run_to(DBC *s, TraceStmt *st) {
  int err = kNotTracing;
  {
    MutexLock g(trace_mutex);
    Tracer *t = sess_tracer(s);
    if (bound(s, t)) {
      // The traced session is passed, so a name without a schema is looked up in that session's
      // schema. trace_add_break passes the debugging session.
      TraceBreak *b = get_brk_info(t->traced.load(std::memory_order_relaxed), st->name, (uint32_t)st->position);
      if (b) {
        t->target_proc = b->proc;
        t->target_start = b->start;
        t->target_end = b->end;
        t->target_ip = b->ip;
        t->ready.store(0, std::memory_order_relaxed);
        // The release store comes after the target fields, so a side that acquires this word sees
        // the whole target and never half of an older one.
        t->state.store(TRC_RUN_TO, std::memory_order_release);
        if (wait_trace_ok(t)) {
          send_trace_info(s, t);
          return;
        }
      }
      // From here on a session is bound, so the error is no longer kNotTracing.
      err = kNoTarget;
    }
  }
  stmt_cancel_check();
  zm_raise(ERROR, err);
}

void trace_stop_form(DBC *s) {
  {
    MutexLock g(trace_mutex);
    Tracer *t = sess_tracer(s);
    if (!t) return;
    // An idle side has no run to stop and is sent no word.
    if (bound(s, t) && t->status.load(std::memory_order_relaxed) != TRS_IDLE) {
      t->ready.store(0, std::memory_order_relaxed);
      t->state.store(TRC_STOP, std::memory_order_release);
    }
    if (wait_trace_ok(t)) return;
  }
  stmt_cancel_check();
}

void trace_add_break(DBC *s, TraceStmt *st) {
  // The place, status and error are kept in locals so that the reply and the raise happen after
  // the trace lock is released, and a slow client does not hold it.
  TraceBreak b{};
  int32_t status = 0;
  int err = 0;
  {
    MutexLock g(trace_mutex);
    Tracer *t = sess_tracer(s);
    TraceBreak *found = t ? get_brk_info(s, st->name, (uint32_t)st->position) : nullptr;
    if (!t) {
      err = kNotTracing;
    } else if (!found) {
      err = kNoTarget;
    } else if (t->bp_count >= TRACE_MAX_BREAKS) {
      err = kTooManyBreaks;
    } else {
      bool have = false;
      for (int32_t i = 0; i < t->bp_count && !have; ++i)
        have = t->bps[i].ip == found->ip && t->bps[i].proc == found->proc;
      if (!have) {
        t->bps[t->bp_count] = *found;
        t->bps[t->bp_count].enabled = 1;
        t->bp_count += 1;
      }
      b = *found;
      status = t->status.load(std::memory_order_relaxed);
    }
  }
  if (err == kTooManyBreaks) zm_raise(ERROR, err, TRACE_MAX_BREAKS);
  if (err) zm_raise(ERROR, err);
  send_pos_head(s);
  send_pos_row(s, b.proc, b.start, b.end, status);
}

void trace_drop_break(DBC *s, TraceStmt *st) {
  int err = 0;
  {
    MutexLock g(trace_mutex);
    Tracer *t = sess_tracer(s);
    // Uses the same lookup as setting, so a break can be dropped through another line of its
    // statement.
    TraceBreak *found = t ? get_brk_info(s, st->name, (uint32_t)st->position) : nullptr;
    if (!t) {
      err = kNotTracing;
    } else if (!found) {
      err = kNoTarget;
    } else {
      // Assumes the break is missing until the loop finds it.
      err = kNoBreak;
      for (int32_t i = 0; i < t->bp_count; ++i) {
        if (t->bps[i].ip != found->ip || t->bps[i].proc != found->proc) continue;
        // Closes the gap and keeps the order of the rest. With 4 breaks and i = 1, the 2 entries
        // in slots 2 and 3 move to 1 and 2; for the last slot the size is 0 and only the count
        // changes.
        memmove(&t->bps[i], &t->bps[i + 1], sizeof(TraceBreak) * (size_t)(t->bp_count - i - 1));
        t->bp_count -= 1;
        err = 0;
        break;
      }
    }
  }
  if (err) zm_raise(ERROR, err);
}

// One watched expression: its type's name and its value as text, or two
// empty texts when it does not analyse or plan.
void send_watch(DBC *s, Node *n) {
  Expr *e = nullptr;
  Eval *ev = nullptr;
  const char *type_name = "";
  try {
    Query *q = make_query(QK_SELECT, nullptr, 0);
    q->level = q;
    q->read_only = 1;
    q->phase = PH_TARGETS;
    e = parse_expr(q, n);
    if (e && e->type) {
      // Taken before the cast below, so the client sees the expression's own type and not CHAR.
      type_name = e->type->name ? e->type->name : "";
      if (e->type->type_id != TID_CHAR) {
        TType *arg = e->type;
        // Cast only when the type has a TO_CHAR method; otherwise the value goes out in its own
        // form.
        if (get_method("TO_CHAR", &arg, 1, true)) e = cast_expr(q, e, sys_dtypes[TID_CHAR], -1);
      }
      ev = plan_expr(curr_mem(), e);
    }
  } catch (ZMEx &) {
    // A bad expression must not end the whole statement: its error is dropped and the remaining
    // watches still get their rows.
    clear_error();
    ev = nullptr;
  }
  // The row is begun only after planning, so a failure there cannot leave a half-written row
  // behind.
  s->send(s, "R", 1);
  if (!ev) {
    put_text(s, "", 0);
    put_text(s, "", 0);
    return;
  }
  put_text(s, type_name, (int)strlen(type_name));
  ZMVar v{};
  compute_expr(ev, &v, nullptr);
  // A NULL result is sent as a null value, which differs from the empty texts of an expression
  // that did not plan.
  if (var_is_null(&v)) sess_send_value(s, nullptr, 0);
  else sess_send_value(s, var_ptr(&v), (int)var_len(&v));
  // Released only after sending, because the bytes sent belong to `v`.
  var_release(&v);
}

void trace_get(DBC *s, TraceStmt *st) {
  {
    MutexLock g(trace_mutex);
    Tracer *t = sess_tracer(s);
    // Watches need a bound session that has set `ready`; while it is still running the statement
    // fails as if nothing were traced. The lock is held until the last row, so another thread
    // cannot detach the tracer in between.
    if (bound(s, t) && t->ready.load(std::memory_order_relaxed)) {
      send_head(s, {{"TYPE", TID_CHAR, 8}, {"VALUE", TID_CHAR, 256}});
      for (List *l = st->watch; l; l = l->next) send_watch(s, (Node *)lfirst(l));
      return;
    }
  }
  zm_raise(ERROR, kNotTracing);
}

}  // namespace

void dml_do_trace(TraceStmt *st) {
  DBC *s = curr_thd->dbc;
  // A thread without a session has no tracer and nobody to answer.
  if (!s) zm_raise(ERROR, kNotTracing);
  init_trace_mgr();
  switch (st->action) {
    case 1: return trace_begin(s);
    case 2: return trace_end(s);
    case 3: return trace_session(s, (uint32_t)st->session_id);
    case 10: return trace_run_to(s, st);
    case 13: return trace_stop_form(s);
    case 14: return trace_add_break(s, st);
    case 15: return trace_drop_break(s, st);
    case 18: return trace_get(s, st);
    default: break;
  }
  // A form known neither to the switch nor to move_word ends here with no reply and no error.
  if (int32_t w = move_word(st->action); w >= 0) trace_move(s, w, st->action);
}
