// A window group (exec/ops/window.h) in call payloads:
//   i4 n, n exprs (partition keys, order keys, then arguments);
//   i4 partition-key count;
//   i4 s, s sort items: i4 type id, i4 direction, i4 column, u8 NULLs
//     first, i4 range-function number (0: the key's own compare);
//   i4 f, f functions: i4 argument column, i4 first order column, i4
//     kind, i4 aggregate ordinal, i4 start offset, i4 end offset, u8
//     peer, i4 offset, i4 tile count, u16 n and n bytes of the default
//     value (0: NULL; an empty value arrives as NULL), expr start bound,
//     expr end bound, u8 distinct, u8, u8, i4 frame flags.
// Range-function numbers name the mixed-type compares of RANGE frames:
// 1 date-time, 2 integers, 3 float with float, 4 float with integer, 5
// NUMERIC with integer, 6 integer with NUMERIC, 7 NUMERIC with float, 8
// float with NUMERIC. The reader takes every compare function from its
// type and refuses (570) counts, numbers and lengths that do not fit;
// the sender refuses a compare it cannot name (1138) and a default value
// over 65,535 bytes (230).
#pragma once

#include "cluster/call/rfc_msg.h"
#include "types/ttype.h"

struct WindGrp;

// The range compare of number n (1-8), null for any other.
CmpFunc range_func(int32_t n);

void msg_put_wingrp(char *frame, MsgBuff **b, const WindGrp *g);
// Fills `g` (its arrays new in the current memory context).
void msg_get_wingrp(MsgBuff *b, WindGrp &g);
