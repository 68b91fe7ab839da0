// Compiled expressions in call payloads (single- and multi-node calls
// alike). A tree is written depth first; a null tree is the i2 0; every
// node starts with its i2 kind and i2 result type id (low 16 bits), its
// fields follow (fields of msg_fields.h and rfc_msg.h):
//   889 column       i2 column, i4 precision word, expr default, u32 db
//                    charset, u32 session charset
//   890 key column   i2 key count, i2 key index, i4, u32, u32
//   893/894/895      i2 column;   896  i2 column, value separator
//   897 column of an operator of this message  i2 object number, i2 column
//   898 column of a row slot   i2 column, u8 slot (1, 2; else the scan row)
//   900 call         i2 0, i2 built-in method ordinal, i2 argc, the args
//   902 cast         expr, i4 source type, i4 target type, i4 word, data
//                    the format it converts under (at most 31 bytes)
//   903 operator     i2 operator ordinal, three exprs (absent ones i2 0)
//   904/905/908 expr;  906/907, 909/910  two exprs;  911/912 i2 n, n exprs
//   920 ROWNUM       nothing (rebuilt as 921, bound to no stage yet)
//   922 correlated sub-query link, whole: i2 object number, i4 link kind,
//                bool correlated, bool zero when empty, bool selector
//                flag, u8 selector, i4 mode, i4 comparison, plan the
//                sub-query, i4 t and (t > 0) data t x i4 column positions,
//                then the outer, key and target lists, each i4 count,
//                bool whether exprs follow and the exprs (mode 6 counts
//                hashed columns without key exprs), expr residual, expr
//                zero value; compare functions come from the exprs' types
//   923 column of a sub-query link of this message  i2 object number, i2 column
//   924 CASE         i2 WHEN count, (condition, result) each, ELSE expr
//   925 NVL          three exprs;   926 constant  value
//   929 IN           bool NULL-in-list, expr tested, i2 n, n values
//                    (rebuilt with n buckets)
//   930 row IN       bool 0, i4 n, n tested exprs, i4 m, m x n constants
//   931/932          u32 mask, expr
// NOT IN travels as 908 over the IN node. Every other kind (trigger rows,
// calls without arguments, uncorrelated sub-queries, parameters, cursor
// columns, COUNT(*), members, 921, uncorrelated sub-queries) is computed here in `frame` and sent
// as the constant 926 of its value.
//
// What cannot travel raises 1138 on the sender: an operator or method
// outside the built-in tables, a stored function's call, an object or
// large-object value, a link without a sub-query, a column of a link
// not in the message, a GROUPING_ID of several arguments. Counts and
// lengths over their fields raise 230. The reader checks every count,
// number and length (570) and resolves operator references through the
// thread's object table (robj_tab.h).
//
// Rebuilt nodes come from the current memory context.
#pragma once

#include "cluster/call/rfc_msg.h"

struct Eval;

void msg_put_eval(char *frame, MsgBuff **b, Eval *e);
Eval *msg_get_eval(MsgBuff *b);
