// Window groups in call payloads (wingrp_msg.h).
#include "exec/ship/wingrp_msg.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/ops/window.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "types/date_type.h"
#include "types/float_type.h"
#include "types/int_type.h"
#include "types/numeric_type.h"
#include "types/registry.h"

namespace {

// The index is the number sent in the message, so entries must keep their places: sender and
// receiver have to agree on them. Slot 0 stands for no mixed-type compare.
constexpr CmpFunc kWgRangeFuncs[9] = {nullptr,
                                    w_date_cmp_datetime_op,
                                    w_int_cmp_int_op,
                                    w_doule_cmp_float_op,
                                    w_doule_cmp_int_op,
                                    w_numeric_cmp_int_op,
                                    w_int_cmp_numeric_op,
                                    w_numeric_cmp_r_op,
                                    w_r_cmp_numeric_op};

int32_t wg_range_no(CmpFunc f) {
  if (!f) return 0;
  for (int32_t i = 1; i < 9; ++i)
    if (kWgRangeFuncs[i] == f) return i;
  zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  return 0;
}

void wg_put_u8(MsgBuff **b, uint8_t v) { msg_put_any(b, &v, 1); }

uint8_t wg_get_u8(MsgBuff *b) {
  uint8_t v;
  msg_get_any(b, &v, 1);
  return v;
}

// Reads a count and refuses it unless that many entries of at least `each` bytes still fit in the
// message, which bounds the allocations sized from it. With 17 bytes per sort item and 100 bytes
// left, 5 passes (85) and 6 is refused (102). The product is taken in 64 bits so that it cannot
// wrap.
int32_t wg_count(MsgBuff *b, uint32_t each) {
  int32_t n = msg_get_i4(b);
  uint32_t cur = (uint32_t)call_cursor(b);
  // The lengths are unsigned, so a cursor at or past the end must give 0 here rather than a
  // wrapped, huge remainder; then only a count of 0 passes.
  uint64_t left = b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
  ship_check(n >= 0 && (uint64_t)n * each <= left);
  return n;
}

}  // namespace

CmpFunc range_func(int32_t n) { return n >= 1 && n <= 8 ? kWgRangeFuncs[n] : nullptr; }

// Writes the fields in the order msg_get_wingrp reads them, with no tags between them, so a change
// to one needs the same change in the other, and in the entry sizes given to wg_count when an
// entry shrinks.
void msg_put_wingrp(char *frame, MsgBuff **b, const WindGrp *g) {
  msg_put_i4(b, g->key_num);
  for (int32_t i = 0; i < g->key_num; ++i) msg_put_eval(frame, b, g->keys[i]);
  msg_put_i4(b, g->parti_num);
  int32_t s = 0;
  for (const CmpItem *k = g->cmp; k; k = k->next) ++s;
  msg_put_i4(b, s);
  for (const CmpItem *k = g->cmp; k; k = k->next) {
    msg_put_i4(b, (int32_t)k->type_id);
    msg_put_i4(b, k->dir);
    msg_put_i4(b, k->col_no);
    wg_put_u8(b, k->nulls_first);
    msg_put_i4(b, wg_range_no(k->cmp2));
  }
  msg_put_i4(b, g->fun_num);
  for (int32_t i = 0; i < g->fun_num; ++i) {
    const WindFun &f = g->funs[i];
    for (int32_t v : {f.arg_col, f.first_order_col, f.kind, f.aggr_no, f.start_off, f.end_off}) msg_put_i4(b, v);
    wg_put_u8(b, f.peer);
    msg_put_i4(b, f.offset);
    msg_put_i4(b, f.ntile);
    const ZMVar *v = &f.def_val;
    while (v->len & VF_REF) v = v->data.ref;
    // NULL is tested first because it travels as length 0 whatever its other flags are.
    if (!var_is_null(v) && (v->len & VF_OBJECT)) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
    uint32_t n = var_is_null(v) ? 0 : var_len(v);
    if (n > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
    msg_put_data(b, n ? var_ptr(v) : "", n);
    msg_put_eval(frame, b, f.bound1);
    msg_put_eval(frame, b, f.bound2);
    wg_put_u8(b, f.distinct);
    wg_put_u8(b, f.spare[0]);
    wg_put_u8(b, f.spare[1]);
    msg_put_ui4(b, f.frame_flags);
  }
}

void msg_get_wingrp(MsgBuff *b, WindGrp &g) {
  MemCtx *mem = curr_mem();
  g = WindGrp{};
  g.key_num = wg_count(b, 2);
  // At least one element is allocated, so an empty group still gets a real array.
  g.keys = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(g.key_num ? g.key_num : 1)));
  for (int32_t i = 0; i < g.key_num; ++i) g.keys[i] = msg_get_eval(b);
  g.parti_num = msg_get_i4(b);
  int32_t s = wg_count(b, 17);
  // parti_num needs no wg_count, being bounded here by s and key_num. With 3 exprs and 2 sort
  // items, 0 to 2 partition keys pass and 3 are refused.
  ship_check(g.parti_num >= 0 && g.parti_num <= s && s <= g.key_num);
  g.order_num = s;
  if (s > 0) {
    auto *items = (CmpItem *)mc_alloc0(mem, (uint32_t)(sizeof(CmpItem) * (size_t)s));
    for (int32_t i = 0; i < s; ++i) {
      CmpItem &k = items[i];
      k.type_id = (uint32_t)msg_get_i4(b);
      k.dir = msg_get_i4(b);
      k.col_no = msg_get_i4(b);
      k.nulls_first = wg_get_u8(b);
      int32_t r = msg_get_i4(b);
      // Group columns count from 1 (column 0 is the row's arrival number).
      ship_check(k.col_no >= 1 && k.col_no <= g.key_num && r >= 0 && r <= 8);
      // Function addresses never travel: the compare is looked up again from the type id.
      k.cmp = msg_type_cmp((int32_t)k.type_id);
      // A RANGE frame's bounds compare with the key's own function
      // unless a mixed-type one is named.
      k.cmp2 = r ? range_func(r) : nullptr;
      k.next = i + 1 < s ? &items[i + 1] : nullptr;
    }
    g.cmp = items;
  }
  g.fun_num = wg_count(b, 45);
  g.funs = (WindFun *)mc_alloc0(mem, (uint32_t)(sizeof(WindFun) * (size_t)(g.fun_num ? g.fun_num : 1)));
  for (int32_t i = 0; i < g.fun_num; ++i) {
    WindFun &f = g.funs[i];
    f.arg_col = msg_get_i4(b);
    f.first_order_col = msg_get_i4(b);
    f.kind = msg_get_i4(b);
    f.aggr_no = msg_get_i4(b);
    f.start_off = msg_get_i4(b);
    f.end_off = msg_get_i4(b);
    f.peer = wg_get_u8(b);
    f.offset = msg_get_i4(b);
    f.ntile = msg_get_i4(b);
    ship_check(f.kind >= WF_ROW_NUMBER && f.kind <= WF_AGGR && f.arg_col >= 0 && f.arg_col <= g.key_num);
    // The ordinal counts from 1 and its range is tested before it indexes the table, whose entry
    // must also be non-null.
    ship_check(f.kind != WF_AGGR ||
               (f.aggr_no >= 1 && f.aggr_no <= BUILDIN_AGGR_NUM && buildin_aggrs[f.aggr_no - 1]));
    uint32_t n;
    const uint8_t *p = msg_get_data(b, &n);
    // A default of up to 8 bytes sits inside the value, while a longer one gets its own buffer
    // from the current memory context. Length 0 takes neither branch and leaves the zeroed value,
    // without VF_NOT_NULL, as NULL.
    if (n > 8) {
      char *buf = (char *)mc_alloc(mem, n);
      memcpy(buf, p, n);
      f.def_val.len = VF_NOT_NULL | VF_OUT_OF_LINE | n;
      f.def_val.data.ptr = buf;
      f.def_val.buf = buf;
      f.def_val.cap = n;
    } else if (n > 0) {
      f.def_val.len = VF_NOT_NULL | n;
      memcpy(f.def_val.data.b, p, n);
    }
    f.bound1 = msg_get_eval(b);
    f.bound2 = msg_get_eval(b);
    f.distinct = wg_get_u8(b);
    f.spare[0] = wg_get_u8(b);
    f.spare[1] = wg_get_u8(b);
    f.frame_flags = msg_get_ui4(b);
  }
}
