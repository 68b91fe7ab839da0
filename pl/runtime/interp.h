// What the interpreter's files share: the state of one invocation
// (`Interp`), the instruction handlers' table and the helpers every
// handler uses (operands, pushes, cells, errors). Not for callers of the
// interpreter: they use pl_exec.h.
//
// A handler runs with `ip` past its opcode word and advances it past its
// operands. It ends by returning (the loop goes on at `ip`), by `pl_fail`
// (the error goes to the exception dispatch, which sets `ip` to a handler
// or leaves the invocation by raising), or by setting `done` (a return
// from the entry frame).
//
// Handlers are grouped by area (the area column of opcodes.def), one file
// per area, each with a registration function listed in op_areas.def; the
// loop only indexes the table.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/err.h"
#include "base/thd.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/procedure.h"
#include "types/zm_var.h"

struct DBC;
struct Record;

struct Interp {
  Thd *thd;
  Executor *ex;
  ZMVar *stack;
  CallFrame *frames;
  Procedure *proc;   // current
  int32_t *code;
  uint8_t *data;
  int32_t ip;
  int32_t top;
  int32_t base;
  int32_t depth;
  int32_t entry_depth;
  int32_t calls;       // procedure frames of this invocation
  int32_t loop_count;  // counted jumps, never reset
  bool fetch_end;      // the last CURSOR_NEXT found no row; JZ reads it
  bool done;
  bool exited;         // the exit's restore has run
  ZMVar *result;       // call_user_func's result cell, or null
  // Pending error.
  int32_t pend_level;
  int32_t pend_code;
  char pend_text[256];
  // Restored at every exit.
  int32_t saved_user;
  int32_t saved_schema;
  int32_t saved_in_func;
  int32_t saved_ctx_kind;
  const uint8_t *saved_row;
  Record *saved_rec;

  CallFrame &frame() { return frames[depth]; }
};

using OpFn = void (*)(Interp &in);
// The table covers every opcode number up to OP_TAB_SIZE - 1; unassigned
// numbers and those above raise 870.
inline constexpr int32_t OP_TAB_SIZE = 512;
struct OpTab {
  OpFn fn[OP_TAB_SIZE];
};
const OpTab &op_tab();

// ---- operands ----
inline int32_t op_word(Interp &in) { return in.code[in.ip++]; }
inline void *op_ptr(Interp &in) {
  void *p = get_code_ptr(in.code, in.ip);
  in.ip += 2;
  return p;
}
// The cell of variable operand v: a local slot, a package variable or a
// variable of an enclosing procedure, following a reference found there.
// 870 for an enclosing scope no frame has or a package slot beyond the
// package's variables.
ZMVar *pl_var(Interp &in, int32_t v);
// The same cell without following a reference held in it.
ZMVar *pl_var_cell(Interp &in, int32_t v);
// The reference rule: a not-NULL reference cell stands for its target.
inline ZMVar *follow_ref(ZMVar *c) {
  return (c->len & (VF_REF | VF_NOT_NULL)) == (VF_REF | VF_NOT_NULL) ? c->data.ref : c;
}

// ---- the stack ----
// The cell at `top`, written by the caller, then pushed with pl_pushed.
inline ZMVar *push_slot(Interp &in) { return &in.stack[in.top]; }
void pl_stack_full(Interp &in);
inline void pl_pushed(Interp &in) {
  if (++in.top >= g_func_stack_size - 1) pl_stack_full(in);
}
inline ZMVar *pop_cell(Interp &in) { return &in.stack[--in.top]; }
// Frees cells [from, to), lowest first.
void free_cells(Interp &in, int32_t from, int32_t to);

// Writes base, top, depth and the frame's return index where a called
// routine can see them.
inline void pl_publish(Interp &in) {
  in.ex->base = in.base;
  in.ex->top = in.top;
  in.ex->depth = in.depth;
  in.frames[in.depth].ret_ip = in.ip;
}

// ---- errors ----
// Enters the dispatch for the pending error, or the thread's when none is
// pending.
void pl_dispatch(Interp &in);
// Records error `no` (set_error's arguments) and enters the dispatch.
template <class... A>
void pl_fail(Interp &in, int level, int no, A... args) {
  set_error(level, no, args...);
  pl_dispatch(in);
}
// The ids and the in-function flag back to their entry values, before an
// error leaves the invocation directly.
void pl_restore_ids(Interp &in);
// Raises `no` at level 3 after pl_restore_ids: it leaves the invocation
// without the dispatch.
template <class... A>
[[noreturn]] void pl_raise(Interp &in, int no, A... args) {
  pl_restore_ids(in);
  zm_raise(ERROR, no, args...);
  __builtin_unreachable();
}
// 870 naming the current procedure.
[[noreturn]] void pl_raise_unavailable(Interp &in);
// The exits' restore (Executor::top := top); marks the invocation exited.
void pl_exit(Interp &in, int32_t top);

// The debugger's step hook, run before each instruction while a tracer is
// bound to the session. Filled by: the debugger when it lands; null until
// then, and no session has a tracer bound.
extern void (*g_pl_trace_step)(Interp &in, DBC *sess);
// The memory PL values are made in (Executor::mem).
MemCtx *pl_mem(Interp &in);

// ---- values ----
// A fixed-width scalar in a cell's data word.
template <class T>
inline T cell_word(const ZMVar *c) {
  T v;
  memcpy(&v, c->data.b, sizeof v);
  return v;
}
// The six relations of the comparisons and compare-and-jumps. IEEE rules
// come with the operators: every relation but <> is false for a NaN.
enum class PlRel { G, L, E, NE, GE, LE };
template <PlRel R, class T>
inline bool pl_holds(T a, T b) {
  if constexpr (R == PlRel::G) return a > b;
  if constexpr (R == PlRel::L) return a < b;
  if constexpr (R == PlRel::E) return a == b;
  if constexpr (R == PlRel::NE) return a != b;
  if constexpr (R == PlRel::GE) return a >= b;
  return a <= b;
}
// Two texts by the session collation's plain compare: trailing blanks
// count, and a text that starts a longer one sorts before it (ops_cmp.cpp).
int pl_text_cmp(const char *a, uint32_t la, const char *b, uint32_t lb);

// ---- frames ----
// Makes frame `depth` + 1 current for `p` at its entry: base = top0 = top.
void pl_push_proc_frame(Interp &in, Procedure *p, int32_t entry, int32_t scope);
// The frame now at `depth` current again: procedure, code, data, ids.
void pl_resume_frame(Interp &in);
