// Operator trees in call payloads (single- and multi-node calls alike).
// Depth first, parent before children, first child first. Every entry
// starts with the header
//   i4 kind, i2 object number (robj_tab.h), i2 1, u16 step, u8 input side
// and its fields follow (targets: i4 count and that many exprs; ranges:
// a key-range list; expr, value, data: msg_fields.h, eval_msg.h):
//   811 SeqScan, 822 BmpIdxScan  oid database, oid table, targets,
//                ranges (partition keys), ranges (sub-partition keys), expr
//                filter, expr second filter, bool major-copy flag
//   813 BtIdxScan oid database, oid table, oid index, targets, ranges,
//                ranges, ranges (index keys; none on an index
//                join's probed side), expr index-row
//                filter, expr filter, expr second filter, bool major copy
//   818 IotSeqScan oid database, oid table, targets, ranges, ranges, expr,
//                expr, bool major copy
//   819 IotIdxScan as 818 with ranges (index keys) after the second list
//   825 NestJoin i4 join kind, bool cached, plan outer, plan inner,
//                targets, expr condition, expr residual filter
//   826 HashJoin i4 join kind, plan probe, plan build, i4 k, k pairs
//                (expr probe key, expr build key), targets, expr, expr
//   827 IndexJoin i4 join kind, plan index side (a BtIdxScan), plan
//                driving side, i4 p, p probe exprs, i4 q, q pairs (expr
//                index side, expr driving side), targets, expr, expr
//   829 SetOper  i4 kind, bool ALL, plan left, plan right
//   830 SubQry   plan child, targets, expr filter
//   831 HashLink i4 link kind, i4 comparison, plan outer, plan inner, i4
//                k, k compared exprs, data k x i4 inner positions, data k x
//                i4 type ids, i4 key count, u8 key form (0 none, 1 the
//                compared exprs, 2 a list: that many exprs), expr filter,
//                expr residual, i4 selector, i4 stage value, expr empty
//                value
//   832 IndexLink i4 link kind, i4 comparison, plan outer, plan inner, i4
//                p, p probe exprs, i4 k, k compared exprs, data positions,
//                data type ids, i4 hash count, u8 key form (as 831), expr
//                residual, i4 selector, i4 stage value, i4 direction, expr
//                filter
//   833 SortGroup plan child, i4 g, i4 a, g + a exprs, data g sort items,
//                data a x i4 aggregate ordinals, data a distinct bytes,
//                f8 estimated rows, expr group filter
//   834 HashGroup plan child, i4 g, i4 a, g + a exprs, data g x i4 key
//                type ids, data a x i4 aggregate ordinals, f8, expr
//   835 Aggr     plan child, i4 a, data a x i4 ordinals, a exprs, data a
//                distinct bytes
//   836 OrderBy  plan child, targets, i4 s, data s sort items, i4 ties,
//                bool distinct, u8 sort flag, bool marks
//   837 Distinct plan child, targets (the keys), u32 buckets
//   846 LevelTree plan child, i4 c, c column exprs, i4 k, k pairs (expr
//                PRIOR side, expr row side), expr CONNECT BY, expr START
//                WITH, expr filter, targets, bool NOCYCLE
// A sort item is a 48-byte image: i4 column at 8, i4 direction at 12, i4
// type id at 16, u8 NULLs first at 44, zeros elsewhere (the words of
// links and compare functions); the reader links the items in order and
// takes each compare function from its type. Aggregates travel as their
// 1-based ordinal in the built-in table.
// An operator the message cannot carry (another kind, a temporary table,
// a bitmap condition tree, a PARTITION clip, an index-order pass, ORDER SIBLINGS BY, a sub-query's stop condition or row limits, an
// aggregate without input) raises 1138 on the sender before its entry is
// written; the reader refuses any other kind, and every count, number
// and length that does not fit, with 570.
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
