// Anonymous blocks: compiled in the statement's memory and run once as the
// current user, and the block a request of several statements becomes when
// any of them is procedural. PL functions called from SQL expressions.
#pragma once

struct EvFuncall;
struct List;
struct Node;
struct ProcDef;
struct ZMVar;

// Compiles and runs the anonymous block `def` (statement text `text`) as
// the current user; the caller brackets it in a writing command (the
// dispatcher's run_anonymous_proc). 597 when it does not compile; on every
// way out the session's procedure cursors are closed; an error leaves the
// thread's PL nesting as it was and goes on.
void pl_run_proc(Node *def, const char *text);
// One anonymous block whose body is the request's statements in order; an
// anonymous block among them becomes an inner block. Null when one of
// them declares names (an inner block has no declarations of its own).
ProcDef *make_block(List *stmts);
// The door of expression evaluation (900): the arguments evaluated onto
// the PL stack, the function called, the result copied into `res`.
void pl_user_func(EvFuncall *node, char *frame, ZMVar *res);
