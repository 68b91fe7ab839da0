/*
 * Runs PL code from outside the interpreter: an anonymous block compiled on the spot, or a stored
 * function called within an SQL expression. Both paths end in call_user_func, the block through a
 * temporary Procedure built on the C++ stack, the function through the handle its expression node
 * carries. make_block prepares the first path by folding a list of statements into one unnamed
 * ProcDef. Both runners note the executor's position beforehand and put it back before an error
 * travels on.
 */
#include "pl/runtime/pl_block.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "net/dbc.h"
#include "pl/compiler/compiler.h"
#include "pl/runtime/pl_exec.h"
#include "pl/runtime/pl_obj.h"
#include "pl/runtime/pl_sql.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "stmt/dispatch/run_command.h"

namespace {

constexpr int kCompileErr = 597;
constexpr int kProcNotAvailable = 794;

// The procedure cursors calls of the session left open.
void close_cursors() {
  DBC *s = curr_thd->dbc;
  if (s && s->proc_cursors) close_proc_cursors(s);
}

}  // namespace

void pl_run_proc(Node *node, const char *text) {
  auto *def = (ProcDef *)node;
  Thd *t = curr_thd;
  MemCtx *mem = curr_mem();
  int32_t user = t->user_id, schema = t->schema_id;
  Compiler c;
  try {
    c = compile(mem, def, text);
  } catch (ZMEx &) {
    t->user_id = user;
    t->schema_id = schema;
    throw;
  }
  // Compilation may leave another user or schema in the thread, so both are restored on success as
  // well as on error, before the block runs under them.
  t->user_id = user;
  t->schema_id = schema;
  // Compilation can also return normally with errors only counted in the thread, so the count is
  // tested before the code is used.
  if (t->parse_errors) zm_raise(ERROR, kCompileErr, "");
  Procedure p{};
  p.db_id = t->db_id;
  p.schema_id = schema;
  p.user_id = user;
  p.name = (char *)"";
  p.mem = mem;
  p.code = c.code;
  p.code_count = c.code_count;
  p.data = c.data;
  p.data_len = c.data_len;
  p.srcpos = c.src_map;
  p.n_srcpos = c.src_map_count;
  p.lvars = c.lvars;
  p.n_lvars = c.lvar_count;
  p.depends = c.depends;
  p.rights_mode = 2;
  p.valid = 1;
  Executor *ex = pl_executor();
  // An error can leave the executor in the middle of nested calls; without these two values the
  // session's next call would start at the wrong depth and stack top.
  int32_t depth = ex->depth, top = ex->top;
  ZMVar res{};
  try {
    call_user_func(&p, &res, 0);
  } catch (ZMEx &) {
    ex->depth = depth;
    ex->top = top;
    close_cursors();
    release_proc_sql(&p);
    throw;
  }
  pl_release(&res);
  close_cursors();
  release_proc_sql(&p);
}

ProcDef *make_block(List *stmts) {
  List *body = nullptr;
  for (List *l = stmts; l; l = l->next) {
    auto *n = (Node *)lfirst(l);
    // A ProcDef without a name is an anonymous block and is rewrapped as a StmtBlock; one with a
    // name stays in the body as an ordinary statement.
    if (is_a(n, T_ProcDef) && !((ProcDef *)n)->name) {
      auto *inner = (ProcDef *)n;
      if (inner->var_defs) return nullptr;
      auto *b = make_node<StmtBlock>();
      b->stmts = inner->body;
      b->exceptions = inner->exceptions;
      // The block's source position, for its statements' errors.
      auto *to = (ParseNode *)b;
      auto *from = (const ParseNode *)inner;
      to->start_pos = from->start_pos;
      to->end_pos = from->end_pos;
      to->start_loc = from->start_loc;
      to->end_loc = from->end_loc;
      n = (Node *)b;
    }
    body = lappend(body, n);
  }
  auto *def = make_node<ProcDef>();
  def->body = body;
  return def;
}

void pl_user_func(EvFuncall *node, char *frame, ZMVar *res) {
  auto *pp = (ProgProc *)node->func;
  auto *p = pp ? (Procedure *)pp->handle : nullptr;
  if (!p || !p->valid || !p->code) zm_raise(ERROR, kProcNotAvailable, pp && pp->name ? pp->name : "");
  Executor *ex = pl_executor();
  int32_t top0 = ex->top;
  // Room for all the arguments is checked once, up front: with a stack size of 1000 and top at
  // 990, eight arguments pass and nine raise the error.
  if (!ex->stack || top0 + node->argc >= g_func_stack_size - 1) zm_raise(ERROR, ERR_FUNC_STACK_OV);
  ZMVar out{};
  try {
    for (int32_t i = 0; i < node->argc; ++i) {
      ZMVar *c = &ex->stack[ex->top];
      memset((void *)c, 0, sizeof *c);
      if (node->args && node->args[i]) compute_expr(node->args[i], c, frame);
      ex->top += 1;
    }
    call_user_func(p, &out, 0);
  } catch (ZMEx &) {
    // Arguments already counted in top may own storage, so they are released before top drops back
    // below them.
    for (int32_t i = top0; i < ex->top; ++i) pl_release(&ex->stack[i]);
    ex->top = top0;
    throw;
  }
  ex->top = top0;
  if (var_is_null(&out)) {
    var_set_null(res);
  } else if (out.len & VF_OBJECT) {
    // An object is handed over whole, not copied: res lets go of its old value and takes the cell,
    // and the early return skips the release of out, which would free what res now holds.
    var_release(res);
    *res = out;
    return;
  } else {
    SetData(res, var_ptr(&out), var_len(&out));
    // Only non-objects get here, so this clears any VF_OBJECT flag in res, and the copied bytes
    // are not taken for an object.
    res->len = (res->len & ~VF_OBJECT) | (out.len & VF_OBJECT);
  }
  pl_release(&out);
}
