// Operator trees in call payloads (plan_msg.h).
#include "exec/ship/plan_msg.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/seq_scan.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/ship/robj_tab.h"

namespace {

constexpr int kPmMaxDepth = 64;

struct PmHead {
  int32_t kind;
  int32_t no;
  uint16_t step;
  uint8_t side;
};

void pm_put_targets(char *frame, MsgBuff **b, Eval **t, int32_t n) {
  msg_put_i4(b, n);
  for (int32_t i = 0; i < n; ++i) msg_put_eval(frame, b, t[i]);
}

Eval **pm_get_targets(MsgBuff *b, int32_t *n) {
  *n = msg_get_i4(b);
  uint32_t cur = (uint32_t)call_cursor(b);
  uint64_t left = b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
  ship_check(*n >= 0 && (uint64_t)*n * 2 <= left);
  auto **t = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(*n > 0 ? *n : 1)));
  for (int32_t i = 0; i < *n; ++i) t[i] = msg_get_eval(b);
  return t;
}

void pm_put(char *frame, MsgBuff **b, Scan *s, int depth) {
  ship_check(s != nullptr);
  if (depth > kPmMaxDepth) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  if (s->tag != T_SeqScan) zm_raise(ERROR, ERR_SHIP_NOT_SHIPPED);
  msg_put_i4(b, s->tag);
  msg_put_i2(b, (int16_t)robj_tab().add(s));
  msg_put_i2(b, 1);
  msg_put_i2(b, (int16_t)s->step_no);
  uint8_t side = (uint8_t)s->input_side;
  msg_put_any(b, &side, 1);
  auto *t = (SeqScan *)s;
  msg_put_oid(b, (uint32_t)t->db_id);
  msg_put_oid(b, (uint32_t)t->tab_id);
  pm_put_targets(frame, b, t->targets, t->target_num);
  msg_put_ikeys(frame, b, t->parti_low, t->parti_high, t->parti_num);
  msg_put_ikeys(frame, b, t->subparti_low, t->subparti_high, t->subparti_num);
  msg_put_eval(frame, b, t->filter);
  msg_put_eval(frame, b, t->local_filter);
  msg_put_bool(b, t->major_copy != 0);
}

Scan *pm_get_seq_scan(MsgBuff *b, const PmHead &h) {
  int32_t db = (int32_t)msg_get_oid(b);
  int32_t tab = (int32_t)msg_get_oid(b);
  int32_t n;
  Eval **tgts = pm_get_targets(b, &n);
  IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr;
  int32_t pn = msg_get_ikeys(b, &pl, &ph);
  int32_t sn = msg_get_ikeys(b, &sl, &sh);
  Eval *flt = msg_get_eval(b);
  Eval *lflt = msg_get_eval(b);
  bool major = msg_get_bool(b);
  MemCtx *mem = curr_mem();
  return new (mem) SeqScan(mem, db, tab, tgts, n, pl, ph, pn, sl, sh, sn, flt, lflt, major, h.step, h.side);
}

Scan *pm_get(MsgBuff *b, int depth) {
  ship_check(depth <= kPmMaxDepth);
  PmHead h;
  h.kind = msg_get_i4(b);
  h.no = msg_get_i2(b);
  int16_t marker = msg_get_i2(b);
  h.step = (uint16_t)msg_get_i2(b);
  msg_get_any(b, &h.side, 1);
  ship_check(h.no >= 0 && h.no < RObjTab::kSize && marker == 1);
  Scan *s = nullptr;
  switch (h.kind) {
    case T_SeqScan: s = pm_get_seq_scan(b, h); break;
    default: zm_raise(ERROR, ERR_SHIP_BAD);
  }
  s->parallel = (uint16_t)marker;
  robj_tab().add(h.no, s);
  return s;
}

}  // namespace

void msg_put_plan(char *frame, MsgBuff **b, Scan *s) { pm_put(frame, b, s, 0); }

Scan *msg_get_plan(MsgBuff *b) { return pm_get(b, 0); }
