// Operator trees in call payloads (single- and multi-node calls alike).
// Depth first, parent before children, first child first. Every entry
// starts with the header
//   i4 kind, i2 object number (robj_tab.h), i2 1, u16 step, u8 input side
// and its fields follow (targets: i4 count and that many exprs; ranges:
// a key-range list; expr, value, data: msg_fields.h, eval_msg.h):
//   811 SeqScan  oid database, oid table, targets, ranges (partition
//                keys), ranges (sub-partition keys), expr filter, expr
//                row filter, bool major-copy flag
// A kind not built here raises 1138 on the sender; the reader refuses
// any kind it cannot build, and every count and number, with 570.
//
// The sender numbers each operator before its fields, so an expression
// inside it may name the operator or an ancestor; the reader registers
// each operator after it is built, which fills the references that
// waited for it. The caller resets the thread's object table before a
// message (robj_tab().reset()) and, on the receiver, checks and empties
// it after (robj_tab().done()).
//
// Rebuilt operators come from the current memory context and reserve
// their state in the frame being planned (ExecThd::frame_len).
#pragma once

#include "cluster/call/rfc_msg.h"

class Scan;

void msg_put_plan(char *frame, MsgBuff **b, Scan *s);
Scan *msg_get_plan(MsgBuff *b);
