// call_user_func: entry, the fetch-dispatch loop and the exits; the
// operand decoding and the frame helpers every instruction shares.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "net/dbc.h"
#include "pl/runtime/interp.h"
#include "pl/runtime/pkg_inst.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/proc_env.h"

namespace {

thread_local Executor t_exec;

// The error numbers the interpreter raises itself.
constexpr int kProcUnavailable = 870;

// The exits' restore.
void restore_exit(Interp &in, int32_t top) {
  Thd *thd = in.thd;
  in.exited = true;
  in.ex->top = top;
  in.ex->depth = in.entry_depth;
  in.ex->in_func = in.saved_in_func;
  in.ex->ctx_kind = in.saved_ctx_kind;
  if (thd->exec) {
    thd->exec->cur_row = in.saved_row;
    thd->exec->cur_rec = in.saved_rec;
  }
  thd->user_id = in.saved_user;
  thd->schema_id = in.saved_schema;
}

// An error leaving the loop without passing through the dispatch (raised
// by a routine the interpreter called, or by the interpreter itself):
// the invocation's cells are freed and the thread state restored, so a
// caller that catches it (a PL handler of an enclosing invocation, the
// request handler) finds the state it had.
void unwind_raised(Interp &in) {
  int32_t entry_base = in.frames[in.entry_depth + 1].base;
  if (in.top > entry_base) free_cells(in, entry_base, in.top);
  restore_exit(in, entry_base);
}

void run_loop(Interp &in) {
  const OpTab &tab = op_tab();
  DBC *sess = in.thd->dbc;
  while (!in.done) {
    int32_t op = in.code[in.ip++];
    // One test when no debugger is bound to the session.
    if (sess && sess->tracer) [[unlikely]] {
      if (g_pl_trace_step) g_pl_trace_step(in, sess);
    }
    OpFn fn = (uint32_t)op < (uint32_t)OP_TAB_SIZE ? tab.fn[op] : nullptr;
    if (!fn) [[unlikely]]
      pl_raise_unavailable(in);
    fn(in);
  }
}

}  // namespace

void (*g_pl_trace_step)(Interp &in, DBC *sess) = nullptr;

Executor *pl_executor() {
  Executor *ex = &t_exec;
  Thd *thd = curr_thd;
  // A thread record made again at the same address brings other arrays.
  if (ex->owner != thd || (thd && (void *)ex->frames != thd->pl_stacks[0])) {
    memset((void *)ex, 0, sizeof *ex);
    ex->owner = thd;
    if (thd) {
      ex->frames = (CallFrame *)thd->pl_stacks[0];
      ex->stack = (ZMVar *)thd->pl_stacks[1];
      ex->marks = (int32_t *)thd->pl_stacks[2];
    }
  }
  return ex;
}

bool pl_running() {
  Executor *ex = &t_exec;
  return ex->owner == curr_thd && ex->depth > 0;
}

void pl_request_start() {
  Executor *ex = pl_executor();
  ex->depth = ex->top = ex->base = 0;
  ex->ctx_kind = 0;
  ex->in_func = 0;
}

MemCtx *pl_mem(Interp &in) { return in.ex->mem ? in.ex->mem : curr_mem(); }

void free_cells(Interp &in, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) pl_release(&in.stack[i]);
}

void pl_stack_full(Interp &in) { pl_fail(in, ERROR, ERR_FUNC_STACK_OV); }

void pl_restore_ids(Interp &in) {
  in.thd->user_id = in.saved_user;
  in.thd->schema_id = in.saved_schema;
  in.ex->in_func = in.saved_in_func;
}

void pl_raise_unavailable(Interp &in) {
  pl_restore_ids(in);
  zm_raise(ERROR, kProcUnavailable, in.proc && in.proc->name ? in.proc->name : "");
  __builtin_unreachable();
}

ZMVar *pl_var_cell(Interp &in, int32_t v) {
  ZMVar *c;
  if (v >= 0 && v < PL_PACK_VAR_BASE) {
    c = &in.stack[in.base + v];
  } else if (v >= PL_PACK_VAR_BASE) {
    pl_publish(in);
    c = PackageVar(v);
    if (!c) pl_raise_unavailable(in);
  } else {
    int32_t scope = (v >> 12) & 0x3FFFF, slot = v & 0xFFF;
    c = nullptr;
    for (int32_t d = in.depth - 1; d > in.entry_depth; --d) {
      if (in.frames[d].scope == scope) {
        c = &in.stack[in.frames[d].base + slot];
        break;
      }
    }
    if (!c) pl_raise_unavailable(in);
  }
  return c;
}

ZMVar *pl_var(Interp &in, int32_t v) { return follow_ref(pl_var_cell(in, v)); }

void pl_push_proc_frame(Interp &in, Procedure *p, int32_t entry, int32_t scope) {
  CallFrame &f = in.frames[++in.depth];
  in.ex->depth = in.depth;
  f.user_id = in.thd->user_id;
  f.schema_id = in.thd->schema_id;
  f.proc = p;
  f.code = p->code;
  f.data = p->data;
  f.ret_ip = 0;
  f.base = f.top0 = in.top;
  f.extab = p->code[entry];
  f.subtab = p->code[entry + 1];
  f.in_handler = 0;
  f.scope = scope;
  in.proc = p;
  in.code = p->code;
  in.data = p->data;
  in.base = in.top;
  in.ip = entry + 2;
}

void pl_resume_frame(Interp &in) {
  CallFrame &f = in.frames[in.depth];
  in.ex->depth = in.depth;
  in.proc = f.proc;
  in.code = f.code;
  in.data = f.data;
  in.base = f.base;
  in.thd->user_id = f.user_id;
  in.thd->schema_id = f.schema_id;
}

void call_user_func(Procedure *proc, ZMVar *result, int32_t mode) {
  Thd *thd = curr_thd;
  if (!proc || !proc->valid || !proc->code) zm_raise(ERROR, kProcUnavailable, proc && proc->name ? proc->name : "");
  Executor *ex = pl_executor();
  // The arrays end where they end: an entry that would write past them is
  // refused instead.
  if (!ex->frames || !ex->stack) zm_raise(ERROR, kProcUnavailable, proc->name ? proc->name : "");
  if (ex->depth + 1 >= PL_FRAME_NUM) zm_raise(ERROR, ERR_FRAME_STACK_OV);
  if (ex->top < 0 || ex->top >= g_func_stack_size - 1) zm_raise(ERROR, ERR_FUNC_STACK_OV);
  if (thd->err_level > NOTICE) clear_error();
  // Between invocations no cell refers into a package instance.
  if (ex->depth == 0) pkg_instances_refresh(thd->dbc);
  ex->mem = &thd->own_mem;

  Interp in;
  in.thd = thd;
  in.ex = ex;
  in.stack = ex->stack;
  in.frames = ex->frames;
  in.entry_depth = ex->depth;
  in.depth = ex->depth;
  in.top = ex->top;
  in.base = ex->top;
  in.calls = 1;
  in.loop_count = 0;
  in.fetch_end = false;
  in.done = false;
  in.exited = false;
  in.result = result;
  in.pend_level = 0;
  in.pend_code = 0;
  in.pend_text[0] = 0;
  in.saved_user = thd->user_id;
  in.saved_schema = thd->schema_id;
  in.saved_in_func = ex->in_func;
  in.saved_ctx_kind = ex->ctx_kind;
  in.saved_row = thd->exec ? thd->exec->cur_row : nullptr;
  in.saved_rec = thd->exec ? thd->exec->cur_rec : nullptr;
  in.proc = proc;

  if (mode == 1 || (mode == 0 && proc->rights_mode != 2)) {
    thd->user_id = proc->user_id;
    thd->schema_id = proc->schema_id;
  }
  if (!check_proc_list(thd->user_id, proc->db_id, proc->depends)) {
    thd->user_id = in.saved_user;
    thd->schema_id = in.saved_schema;
    zm_raise(ERROR, ERR_NO_AUTH);
  }
  ex->in_func = proc->ret_type != nullptr;
  ex->proc = proc;
  ex->code = proc->code;
  ex->data = proc->data;
  ex->ctx_kind = 2;
  pl_push_proc_frame(in, proc, proc->entry, 0);

  try {
    run_loop(in);
  } catch (ZMEx &) {
    // Errors the dispatch re-raises have restored the state already.
    if (!in.exited) unwind_raised(in);
    throw;
  }
  if (!in.exited) restore_exit(in, in.ex->top);
}

void pl_exit(Interp &in, int32_t top) { restore_exit(in, top); }
