// A deep copy of a compiled expression into another memory context, so
// that several stages built from one request share no node: every node,
// operand array, IN bucket, WHEN list and value buffer is new; routines
// (operators, compare functions, methods) and references to plan objects
// (an operator's Scan of 897) are shared.
//
// Kinds copied: 889-898 (the tree columns 893-897 included: a stage's
// filter may hold them), 900, 902-912, 924-926, 929-932; any other kind
// copies to null, as does a null tree. Values follow make_const_node's
// rule (objects cloned, over 8 bytes into a buffer of their length).
#pragma once

struct Eval;
struct MemCtx;

Eval *dup_eval(MemCtx *mem, const Eval *e);
// The same for a stage's expressions sent over a pipe: a column of
// another operator's output (897) becomes the column of the receiving
// stage's row of that operator's slot (898), as the call messages carry
// it, instead of travelling as the sender's current value. Kinds the
// plain copy leaves out are shared, for the pipe's writer to compute.
Eval *dup_eval_for_stage(MemCtx *mem, const Eval *e);
