// Flow instructions: POP, the counted jumps GOTO and REP with the loop
// checks, the NULL tests, the FOR-loop counters and the IN and BETWEEN
// tests.
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/setup.h"
#include "exec/stmt_cancel.h"
#include "net/dbc.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/proc_env.h"
#include "types/sess_io.h"
#include "types/ttype.h"

namespace {

constexpr int kLoopLimit = 1200;

// The session a client is connected to, or null: jobs and internal
// sessions have no connection to lose and nobody to tell the progress.
DBC *client_sess(Interp &in) {
  DBC *s = in.thd->dbc;
  return s && s->has_ip == HAS_IP_TCP ? s : nullptr;
}

[[noreturn]] void raise_loop_limit(Interp &in, int32_t t) {
  pl_restore_ids(in);
  // The position of the loop head.
  for (int32_t i = 0; in.proc && i < in.proc->n_srcpos; ++i) {
    const CodeSrcPos &e = in.proc->srcpos[i];
    if (t >= e.first && t <= e.last) {
      in.thd->err_start_loc = e.begin;
      in.thd->err_end_loc = e.end;
      break;
    }
  }
  zm_raise(ERROR, kLoopLimit, g_max_loop_num.load(std::memory_order_relaxed));
  __builtin_unreachable();
}

// The checks of every hundredth counted jump. Neither error goes through
// the exception dispatch: no handler may keep a killed or orphaned loop
// running.
[[gnu::noinline]] void loop_checks(Interp &in, int32_t t) {
  DBC *sess = client_sess(in);
  bool gone = sess && sess->alive.load(std::memory_order_relaxed) != 1;
  // A hang-up cancels the session's work too; it is told as the loop
  // limit, the kill of a session that is still connected as an abort.
  if (stmt_cancel_take() && !gone) {
    pl_restore_ids(in);
    zm_raise(ABORT, ERR_ABORT);
  }
  int32_t limit = g_max_loop_num.load(std::memory_order_relaxed);
  if (gone || (limit > 0 && in.loop_count > limit)) raise_loop_limit(in, t);
  if (in.loop_count % 1000000 == 0 && sess) {
    char text[32];
    int n = snprintf(text, sizeof text, "LOOP_NUM(%d)", in.loop_count);
    sess_send(sess, "M", 1);
    NetSendI4(sess, n);
    sess_send(sess, text, n);
    sess_flush(sess);
  }
}

// A counted jump to `t`: REP, and GOTO too. The modulo by a constant is a
// multiply and a compare; the checks stay out of line.
inline void count_jump(Interp &in, int32_t t) {
  in.ip = t;
  if (++in.loop_count % 100 == 0) [[unlikely]]
    loop_checks(in, t);
}

void pop_op(Interp &in) { pl_release(pop_cell(in)); }

void goto_op(Interp &in) {
  int32_t t = op_word(in);
  int32_t n = op_word(in);
  if (n > 0) {
    if (in.depth - n <= in.entry_depth) pl_raise_unavailable(in);
    CallFrame &lowest = in.frames[in.depth - n + 1];
    free_cells(in, lowest.top0, in.top);
    in.top = lowest.top0;
    in.depth -= n;
    pl_resume_frame(in);
  }
  count_jump(in, t);
}

void rep_op(Interp &in) { count_jump(in, op_word(in)); }

inline bool null_test(const ZMVar *v) {
  if (var_is_null(v)) return true;
  return var_len(v) == 0 && empty_str_as_null.load(std::memory_order_relaxed);
}

// The popped cell is a copy that owns nothing: it is not freed.
void if_null_op(Interp &in) {
  int32_t a = in.code[in.ip], b = in.code[in.ip + 1];
  in.ip = null_test(pop_cell(in)) ? a : b;
}
void if_null_nopop_op(Interp &in) {
  int32_t a = in.code[in.ip], b = in.code[in.ip + 1];
  in.ip = null_test(&in.stack[in.top - 1]) ? a : b;
}
void if_notnull_op(Interp &in) {
  int32_t a = in.code[in.ip], b = in.code[in.ip + 1];
  in.ip = null_test(pop_cell(in)) ? b : a;
}

template <class T, int D>
void step_op(Interp &in) {
  ZMVar *c = &in.stack[in.base + op_word(in)];
  T v;
  memcpy(&v, &c->data, sizeof v);
  v = (T)((std::make_unsigned_t<T>)v + (std::make_unsigned_t<T>)D);
  c->data.u64 = 0;
  memcpy(&c->data, &v, sizeof v);
  c->len = VF_NOT_NULL | (uint32_t)sizeof v;
}

// Three-valued outcomes of the tests.
constexpr int kTrue = 1, kFalse = 0, kUnknown = -1;

CmpFunc test_cmp(Interp &in, int32_t type_id) {
  TType *t = get_type(type_id);
  if (!t || !t->cmp_func) pl_raise_unavailable(in);
  return t->cmp_func;
}

inline int cmp_cells(CmpFunc cmp, const ZMVar *a, const ZMVar *b) {
  return cmp(var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b));
}

// The outcome replaces x and the cells above it.
void put_outcome(Interp &in, int32_t x, int outcome) {
  free_cells(in, x, in.top);
  in.top = x;
  ZMVar *r = push_slot(in);
  if (outcome == kUnknown)
    var_set_unknown(r);
  else
    var_set_bool(r, outcome);
  pl_pushed(in);
}

inline int negate(int o) { return o == kUnknown ? kUnknown : 1 - o; }

// x IN (v...): TRUE at the first equal member; otherwise UNKNOWN when x or
// a member is NULL, else FALSE.
void test_in(Interp &in, bool negated) {
  int32_t type_id = op_word(in);
  int32_t n = op_word(in);
  CmpFunc cmp = test_cmp(in, type_id);
  int32_t x = in.top - n - 1;
  const ZMVar *xv = &in.stack[x];
  int outcome = kFalse;
  if (var_is_null(xv)) {
    outcome = n ? kUnknown : kFalse;
  } else {
    for (int32_t i = 1; i <= n; ++i) {
      const ZMVar *v = &in.stack[x + i];
      if (var_is_null(v)) {
        outcome = kUnknown;
      } else if (cmp_cells(cmp, xv, v) == 0) {
        outcome = kTrue;
        break;
      }
    }
  }
  put_outcome(in, x, negated ? negate(outcome) : outcome);
}

// low <= x AND x <= high in three values; the second compare only when the
// first leaves the outcome open.
void test_between(Interp &in, bool negated) {
  int32_t type_id = op_word(in);
  op_word(in);  // the bound count, always 2
  CmpFunc cmp = test_cmp(in, type_id);
  int32_t x = in.top - 3;
  const ZMVar *xv = &in.stack[x], *lo = &in.stack[x + 1], *hi = &in.stack[x + 2];
  int outcome;
  if (var_is_null(xv)) {
    outcome = kUnknown;
  } else {
    int ge = var_is_null(lo) ? kUnknown : (cmp_cells(cmp, xv, lo) >= 0 ? kTrue : kFalse);
    if (ge == kFalse) {
      outcome = kFalse;
    } else {
      int le = var_is_null(hi) ? kUnknown : (cmp_cells(cmp, xv, hi) <= 0 ? kTrue : kFalse);
      outcome = le == kFalse ? kFalse : (ge == kTrue && le == kTrue ? kTrue : kUnknown);
    }
  }
  put_outcome(in, x, negated ? negate(outcome) : outcome);
}

}  // namespace

void reg_flow_ops(OpTab &t) {
  t.fn[OP_POP] = pop_op;
  t.fn[OP_GOTO] = goto_op;
  t.fn[OP_REP] = rep_op;
  t.fn[OP_IF_NULL] = if_null_op;
  t.fn[OP_IF_NULL_NOPOP] = if_null_nopop_op;
  t.fn[OP_IF_NOTNULL] = if_notnull_op;
  t.fn[OP_INC_I] = step_op<int32_t, 1>;
  t.fn[OP_DEC_I] = step_op<int32_t, -1>;
  t.fn[OP_INC_L] = step_op<int64_t, 1>;
  t.fn[OP_DEC_L] = step_op<int64_t, -1>;
  t.fn[OP_TEST_IN] = [](Interp &in) { test_in(in, false); };
  t.fn[OP_TEST_NOT_IN] = [](Interp &in) { test_in(in, true); };
  t.fn[OP_TEST_BETWEEN] = [](Interp &in) { test_between(in, false); };
  t.fn[OP_TEST_NOT_BETWEEN] = [](Interp &in) { test_between(in, true); };
}
