// The creation calls' common header and transaction header (ej_head.h).
#include "exec/ship/ej_head.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/setup/clu_setup.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"

namespace {

void eh_put_u8(MsgBuff **b, uint8_t v) { msg_put_any(b, &v, 1); }

uint8_t eh_get_u8(MsgBuff *b) {
  uint8_t v;
  msg_get_any(b, &v, 1);
  return v;
}

uint32_t eh_left(const MsgBuff *b) {
  uint32_t cur = (uint32_t)call_cursor(b);
  return b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
}

void eh_put_list(char *frame, MsgBuff **b, Eval **e, int32_t n) {
  msg_put_i4(b, n);
  for (int32_t i = 0; i < n; ++i) msg_put_eval(frame, b, e ? e[i] : nullptr);
}

Eval **eh_get_list(MsgBuff *b, int32_t *n) {
  *n = msg_get_i4(b);
  ship_check(*n >= 0 && (uint64_t)*n * 2 <= eh_left(b));
  if (*n == 0) return nullptr;
  auto **e = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)*n));
  for (int32_t i = 0; i < *n; ++i) e[i] = msg_get_eval(b);
  return e;
}

bool eh_pe_ok(const PE &p) { return p.node != 0 && p.rsv == 0; }

}  // namespace

void ej_put_head(char *frame, MsgBuff **b, const EjHead &h, bool multi) {
  ej_put_head_fixed(b, h, multi);
  ej_put_head_exprs(frame, b, h);
}

void ej_put_head_fixed(MsgBuff **b, const EjHead &h, bool multi) {
  if (h.dest_num < 0 || (uint64_t)h.dest_num * 4 > 0xFFFF || h.key_num < 0 || h.out_num < 0)
    zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  PE dp = h.dest_pe;
  dp.rsv = 0;
  msg_put_any(b, &dp, 4);
  msg_put_i8(b, (int64_t)h.tid);
  msg_put_i2(b, (int16_t)h.step);
  msg_put_i2(b, (int16_t)h.aim_step);
  if (!multi) eh_put_u8(b, h.lpu);
  msg_put_i2(b, (int16_t)h.aim_input);
  msg_put_i2(b, (int16_t)h.charset_id);
  msg_put_i4(b, h.eje_mode);
  msg_put_i4(b, h.dest_num);
  msg_put_i2(b, (int16_t)(uint16_t)(h.dest_num * 4));
  for (int32_t i = 0; i < h.dest_num; ++i) {
    PE p = h.dests[i];
    p.rsv = 0;
    msg_put_any(b, &p, 4);
  }
}

void ej_put_head_exprs(char *frame, MsgBuff **b, const EjHead &h) {
  eh_put_list(frame, b, h.keys, h.key_num);
  eh_put_list(frame, b, h.outs, h.out_num);
  msg_put_eval(frame, b, h.filter);
}

void ej_get_head_fixed(MsgBuff *b, EjHead *h, bool multi) {
  *h = EjHead{};
  msg_get_any(b, &h->dest_pe, 4);
  h->tid = (uint64_t)msg_get_i8(b);
  h->step = (uint16_t)msg_get_i2(b);
  h->aim_step = (uint16_t)msg_get_i2(b);
  if (!multi) h->lpu = eh_get_u8(b);
  h->aim_input = (uint16_t)msg_get_i2(b);
  h->charset_id = (uint16_t)msg_get_i2(b);
  h->eje_mode = msg_get_i4(b);
  h->dest_num = msg_get_i4(b);
  uint32_t l = (uint16_t)msg_get_i2(b);
  ship_check(h->dest_num >= 0 && l == (uint32_t)h->dest_num * 4 && l <= eh_left(b));
  ship_check(h->dest_pe.rsv == 0);
  if (h->dest_num > 0) {
    h->dests = (PE *)mc_alloc0(curr_mem(), l);
    msg_get_any(b, h->dests, l);
    for (int32_t i = 0; i < h->dest_num; ++i) ship_check(eh_pe_ok(h->dests[i]));
  }
}

void ej_get_head_exprs(MsgBuff *b, EjHead *h) {
  h->keys = eh_get_list(b, &h->key_num);
  h->outs = eh_get_list(b, &h->out_num);
  h->filter = msg_get_eval(b);
}

EjTransHead ej_trans_of(const TransCtl *t) {
  EjTransHead h{};
  if (!t || !t->active) return h;
  // A participant's record names its root's ids.
  const bool root_here = t->root_node == (uint16_t)my_node_id;
  h.trans_id = root_here ? t->tid : t->root_tid;
  if (t->parent) h.main_id = root_here ? t->parent->tid : t->parent->root_tid;
  h.root = t->root_node;
  h.attr1 = t->sp_level;
  h.cmd_no = t->cmd_no;
  h.attr2 = t->iso_level;
  h.begin_mode = t->no_write != 0;
  // The command's own flag: at levels 3 and 4 a query's command is
  // writing too, yet its stages read through a stand-in as at the others
  // (the record may end and be reused while a cursor's stages still read).
  h.cmd_mode = t->stmt_read_only != 0;
  h.attr64 = t->cmd_clock;
  return h;
}

EjTransHead ej_curr_trans() {
  Thd *thd = curr_thd;
  return ej_trans_of(thd && thd->sto ? thd->sto->curr_trans : nullptr);
}

void ej_put_trans(MsgBuff **b, const EjTransHead &t) {
  msg_put_i8(b, (int64_t)t.trans_id);
  msg_put_i8(b, (int64_t)t.main_id);
  msg_put_i2(b, (int16_t)t.root);
  msg_put_i2(b, (int16_t)t.attr1);
  msg_put_i4(b, t.cmd_no);
  msg_put_i2(b, (int16_t)t.attr2);
  eh_put_u8(b, t.begin_mode);
  eh_put_u8(b, t.cmd_mode);
  msg_put_i8(b, (int64_t)t.attr64);
}

void ej_get_trans(MsgBuff *b, EjTransHead *t) {
  t->trans_id = (uint64_t)msg_get_i8(b);
  t->main_id = (uint64_t)msg_get_i8(b);
  t->root = (uint16_t)msg_get_i2(b);
  t->attr1 = msg_get_i2(b);
  t->cmd_no = msg_get_i4(b);
  t->attr2 = msg_get_i2(b);
  t->begin_mode = eh_get_u8(b);
  t->cmd_mode = eh_get_u8(b);
  t->attr64 = (uint64_t)msg_get_i8(b);
  if (t->trans_id == 0) return;
  ship_check(t->root != 0 && t->root <= max_node_num && t->attr1 >= 0 && t->attr2 >= 0 && t->attr2 <= 4);
}
