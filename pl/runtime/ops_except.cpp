// Block frames, the exception dispatch, RAISE and the transaction
// instructions.
//
// The dispatch takes the error of the failing instruction (the thread's,
// or the one THROW sets), stamps the thread's error position with the
// failing statement's source position and looks for a handler from the
// current frame down, unwinding frames as it goes. A frame running one of
// its handlers is passed over, so a handler's own error is searched below
// it; at the procedure-frame limit nothing is handled; a notice never
// unwinds. An error no frame takes leaves the invocation with the thread
// state restored.
#include <cstring>

#include "base/err.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pl_obj.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"

namespace {

constexpr int32_t kNoEntry = -2;

// The handler index of the first entry of table x matching `code` (or
// OTHERS); kNoEntry when none matches.
int32_t find_handler(const CallFrame &f, int32_t code) {
  int32_t x = f.extab;
  int32_t limit = f.proc ? f.proc->code_count : 0;
  if (x <= 0 || (limit && x >= limit)) return kNoEntry;
  int32_t n = f.code[x];
  if (n < 0 || (limit && x + 2 * n >= limit)) return kNoEntry;
  for (int32_t i = 0; i < n; ++i) {
    int32_t c = f.code[x + 1 + 2 * i];
    if (c == code || c == EXCEPT_OTHERS) return f.code[x + 2 + 2 * i];
  }
  return kNoEntry;
}

void take_thread_error(Interp &in) {
  Thd *thd = in.thd;
  in.pend_level = thd->err_level;
  in.pend_code = thd->err_code;
  memcpy(in.pend_text, thd->err_msg, sizeof in.pend_text - 1);
  in.pend_text[sizeof in.pend_text - 1] = 0;
}

// The position of the failing instruction's statement.
void stamp_position(Interp &in, int32_t at) {
  Procedure *p = in.proc;
  if (!p || p->n_srcpos <= 0 || !p->srcpos) return;
  int32_t lo = 0, hi = p->n_srcpos - 1;
  while (lo <= hi) {
    int32_t mid = (lo + hi) / 2;
    const CodeSrcPos &e = p->srcpos[mid];
    if (at < e.first) {
      hi = mid - 1;
    } else if (at > e.last) {
      lo = mid + 1;
    } else {
      in.thd->err_start_loc = e.begin;
      in.thd->err_end_loc = e.end;
      return;
    }
  }
}

[[noreturn]] void leave_unhandled(Interp &in, int32_t entry_base) {
  pl_exit(in, entry_base);
  if (in.pend_level == USEREX) zm_raise(USEREX, in.pend_code, in.pend_text);
  zm_raise0();
}

void tsql_dispatch(Interp &in) {
  CallFrame &f = in.frames[in.depth];
  f.ret_ip = in.ip;
  if (in.pend_level <= USEREX) {
    // Warnings and user errors do not interrupt T-SQL code.
    in.pend_level = 0;
    return;
  }
  if (!f.in_handler && f.extab) {
    in.ip = f.extab;
    f.ret_ip = in.ip;
    f.in_handler = 1;
    return;
  }
  free_cells(in, f.base, in.top);
  in.top = f.base;
  leave_unhandled(in, f.base);
}

// The dispatch of the pending error.
void run_dispatch(Interp &in) {
  Thd *thd = in.thd;
  if (in.proc && in.proc->is_tsql == 1) {
    tsql_dispatch(in);
    return;
  }
  if (in.pend_level == USEREX) {
    if (!in.pend_text[0]) {
      memcpy(in.pend_text, thd->err_msg, sizeof in.pend_text - 1);
      in.pend_text[sizeof in.pend_text - 1] = 0;
    }
    set_error(USEREX, in.pend_code, in.pend_text);
  }
  in.frames[in.depth].ret_ip = in.ip;
  stamp_position(in, in.ip - 1);
  if (in.pend_level <= NOTICE) {
    CallFrame &f = in.frames[in.depth];
    int32_t h = find_handler(f, in.pend_code);
    if (h > 0) {
      in.ip = h;
      f.ret_ip = h;
      return;
    }
    clear_error();
    in.pend_level = 0;
    in.pend_text[0] = 0;
    return;
  }
  // At the frame limit nothing is handled, also below the frames the
  // unwinding pops: the overflow always reaches the caller.
  bool handle = in.calls < g_max_call_level;
  for (;;) {
    CallFrame &f = in.frames[in.depth];
    if (handle && !f.in_handler && f.extab) {
      int32_t h = find_handler(f, in.pend_code);
      if (h > 0) {
        pl_resume_frame(in);
        f.ret_ip = h;
        f.in_handler = 1;
        in.ip = h;
        return;
      }
    }
    bool entry = in.depth == in.entry_depth + 1;
    if (f.scope < 0) {
      free_cells(in, f.top0, in.top);
      in.top = f.top0;
    } else {
      free_cells(in, f.base, in.top);
      in.top = f.base;
      if (!entry) in.calls -= 1;
    }
    if (entry) break;
    in.depth -= 1;
    pl_resume_frame(in);
  }
  leave_unhandled(in, in.top);
}

void push_frame(Interp &in) {
  int32_t x = op_word(in);
  if (in.depth + 1 >= PL_FRAME_NUM) pl_raise(in, ERR_FRAME_STACK_OV);
  CallFrame &cur = in.frames[in.depth];
  CallFrame &f = in.frames[++in.depth];
  in.ex->depth = in.depth;
  f.user_id = in.thd->user_id;
  f.schema_id = in.thd->schema_id;
  f.proc = in.proc;
  f.code = in.code;
  f.data = in.data;
  f.ret_ip = in.ip;
  f.base = in.base;
  f.top0 = in.top;
  f.extab = x;
  f.in_handler = 0;
  f.subtab = cur.subtab;
  f.scope = -1;
  if (in.depth >= PL_BLOCK_DEPTH_MAX) pl_fail(in, ERROR, ERR_FRAME_STACK_OV);
}

void pop_frame(Interp &in) {
  CallFrame &f = in.frames[in.depth];
  // Only a block frame: popping the procedure's own frame here would lose
  // its return.
  if (f.scope >= 0) pl_raise_unavailable(in);
  free_cells(in, f.top0, in.top);
  in.top = f.top0;
  in.depth -= 1;
  in.ex->depth = in.depth;
}

void clr_ex(Interp &in) {
  in.pend_text[0] = 0;
  in.pend_level = 0;
  if (in.thd->err_level > NOTICE) clear_error();
}

void throw_op(Interp &in) {
  int32_t n = op_word(in);
  ZMVar *m = pop_cell(in);
  Thd *thd = in.thd;
  if (n == 0) {
    pl_release(m);
    if (in.pend_level == NOTICE || thd->err_level == NOTICE) {
      if (in.pend_level == NOTICE) in.pend_level = ERROR;
      if (thd->err_level == NOTICE) thd->err_level = ERROR;
    }
    if (thd->err_code == 0) return;
    take_thread_error(in);
    run_dispatch(in);
    return;
  }
  in.pend_text[0] = 0;
  if (!var_is_null(m)) {
    const CharSet *cs = thd->db_cs ? thd->db_cs : &zm_charset_utf8_general_ci;
    int out_len = 0;
    const char *out = strconv(cs, &zm_charset_utf8_general_ci, var_ptr(m), (int)var_len(m), in.pend_text,
                              (int)sizeof in.pend_text - 1, &out_len);
    if (!out || out_len < 0) out_len = 0;
    if (out_len > (int)sizeof in.pend_text - 1) out_len = (int)sizeof in.pend_text - 1;
    if (out != in.pend_text) memmove(in.pend_text, out, (size_t)out_len);
    in.pend_text[out_len] = 0;
  }
  pl_release(m);
  in.pend_level = USEREX;
  in.pend_code = n;
  in.ex->in_func = in.saved_in_func;
  run_dispatch(in);
}

// Transaction control is refused while a trigger runs.
bool tcl_allowed(Interp &in) {
  if (in.ex->no_tcl <= 0) return true;
  pl_fail(in, ERROR, ERR_TRIG_NO_DDL);
  return false;
}

const char *text_operand(Interp &in) { return item_text(in.data, op_word(in)); }

}  // namespace

void pl_dispatch(Interp &in) {
  take_thread_error(in);
  run_dispatch(in);
}

void reg_except_ops(OpTab &t) {
  t.fn[OP_PUSH_FRAME] = push_frame;
  t.fn[OP_POP_FRAME] = pop_frame;
  t.fn[OP_CLR_EX] = clr_ex;
  t.fn[OP_THROW] = throw_op;
  t.fn[OP_TRANS_BEGIN] = [](Interp &in) {
    if (tcl_allowed(in)) begin_trans(false);
  };
  t.fn[OP_TRANS_ABORT] = [](Interp &in) {
    if (!tcl_allowed(in)) return;
    rollback_trans(nullptr);
    begin_trans(false);
  };
  t.fn[OP_TRANS_COMMIT] = [](Interp &in) {
    if (!tcl_allowed(in)) return;
    commit_trans(nullptr);
    begin_trans(false);
  };
  t.fn[OP_TRANS_RB_TO] = [](Interp &in) {
    const char *name = text_operand(in);
    if (tcl_allowed(in)) rollback_trans_to(name);
  };
  t.fn[OP_TRANS_SAVEPOINT] = [](Interp &in) {
    const char *name = text_operand(in);
    if (tcl_allowed(in)) create_savepoint(name);
  };
  t.fn[OP_ATRAN_BEGIN] = [](Interp &in) {
    in.ex->in_func = 0;
    begin_autonomous_trans();
  };
  t.fn[OP_ATRAN_POP] = [](Interp &in) {
    in.ex->in_func = in.saved_in_func;
    pop_autonomous_trans();
  };
}
