// The creation calls of the join stages (see join_calls.h).
#include "exec/stages/join_calls.h"

#include "base/mem_ctx.h"
#include "cluster/msg/msg_buff.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/ej_calls.h"
#include "exec/ops/join_kind.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/ship/plan_msg.h"
#include "exec/stages/hash_join_ej.h"
#include "exec/stages/idx_join_ej.h"
#include "exec/stages/nest_join_ej.h"

namespace {

// Ships join stages to other nodes and rebuilds them there. Each kind has a put function that
// writes its own fields and a make function that reads them back in the same order, so the two
// must change together. The hash and nested-loop receivers go through ej_rfc_recv and ej_rmc_recv;
// the index join receivers take the steps themselves, as a plan comes before or between the
// header's parts. init_join_ej_calls ties each code to its receiver.
uint32_t jc_left(const MsgBuff *b) {
  uint32_t cur = (uint32_t)call_cursor(b);
  return b->head.len > MSG_CALL_HEAD_SIZE + cur ? b->head.len - MSG_CALL_HEAD_SIZE - cur : 0;
}

// A count of `per` expression lists that follow: every expression takes at
// least 2 bytes.
int32_t jc_get_count(MsgBuff *b, int per) {
  int32_t n = msg_get_i4(b);
  // The product is taken in 64 bits so a huge count cannot wrap. With per = 2 and 40 bytes left, n
  // = 10 passes (10 * 2 * 2 = 40) and n = 11 is refused, before an array is allocated for it.
  ship_check(n >= 0 && (uint64_t)n * 2 * (uint64_t)per <= jc_left(b));
  return n;
}

// The array has n + 1 zeroed slots, so a count of 0 still allocates one and a null entry follows
// the last expression. The caller must have bounded n with jc_get_count first.
Eval **jc_get_evals(MsgBuff *b, int32_t n) {
  auto **e = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)(n + 1)));
  for (int32_t i = 0; i < n; ++i) e[i] = msg_get_eval(b);
  return e;
}

// A null array is written as n null expressions, so the receiver still finds as many as the count
// announced. The caller writes that count itself, once for two lists of equal length.
void jc_put_evals(char *frame, MsgBuff **w, Eval **e, int32_t n) {
  for (int32_t i = 0; i < n; ++i) msg_put_eval(frame, w, e ? e[i] : nullptr);
}

// Reads a producer count. Zero passes and only a negative value is refused; no list follows it, so
// there is no payload size to hold it against.
int32_t jc_get_src(MsgBuff *b) {
  int32_t n = msg_get_i4(b);
  ship_check(n >= 0);
  return n;
}

// --- Hash join ---

void put_hashjoin(char *frame, MsgBuff **w, Eval *cond, int k, Eval **inner_keys, Eval **outer_keys, int32_t jtype,
                  int32_t inner_src, int32_t outer_src) {
  msg_put_eval(frame, w, cond);
  // One count covers both key lists, which pair up by index; make_hashjoin therefore checks it
  // with per = 2.
  msg_put_i4(w, k);
  jc_put_evals(frame, w, inner_keys, k);
  jc_put_evals(frame, w, outer_keys, k);
  msg_put_i4(w, jtype);
  msg_put_i4(w, inner_src);
  msg_put_i4(w, outer_src);
}

// Reads the fields in the order put_hashjoin wrote them. Each read moves the request's cursor, so
// these statements cannot be reordered. The stage takes the lpu passed in, not h.lpu, which the
// multi-node senders leave unset.
DataEj *make_hashjoin(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  Eval *cond = msg_get_eval(r);
  int32_t k = jc_get_count(r, 2);
  Eval **inner_keys = jc_get_evals(r, k);
  Eval **outer_keys = jc_get_evals(r, k);
  int32_t jtype = msg_get_i4(r);
  int32_t inner_src = jc_get_src(r);
  int32_t outer_src = jc_get_src(r);
  // The constructor takes the outer keys before the inner ones, the reverse of the wire order.
  // Both have the same type, so a swap would still compile.
  return new HashJoinEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, k,
                        outer_keys, inner_keys, cond, jtype, inner_src, outer_src);
}

// --- Index join ---

void put_idxjoin(char *frame, MsgBuff **w, int m, Eval **lookup_keys, int j, Eval **stream_keys, Eval **idx_keys,
                 Eval *cond, int32_t jtype, int32_t stream_src) {
  // Two counts go out: m for the lookup keys alone, and j for both the streamed and the index
  // side's join keys, which pair up by index.
  msg_put_i4(w, m);
  jc_put_evals(frame, w, lookup_keys, m);
  msg_put_i4(w, j);
  jc_put_evals(frame, w, stream_keys, j);
  jc_put_evals(frame, w, idx_keys, j);
  msg_put_eval(frame, w, cond);
  msg_put_i4(w, jtype);
  msg_put_i4(w, stream_src);
}

// msg_get_plan returns the base type, so the tag is checked before the downcast; another kind of
// scan, or none, is refused.
BtIdxScan *get_idx_plan(MsgBuff *r) {
  Scan *s = msg_get_plan(r);
  ship_check(s && s->tag == T_BtIdxScan);
  return (BtIdxScan *)s;
}

DataEj *make_idxjoin(MsgBuff *r, const EjHead &h, uint8_t lpu, BtIdxScan *scan) {
  int32_t m = jc_get_count(r, 1);
  Eval **lookup_keys = jc_get_evals(r, m);
  // Checked only after the m lookup keys were read, so it is held against the bytes that still
  // remain. Two lists of j expressions follow, hence per = 2.
  int32_t j = jc_get_count(r, 2);
  Eval **stream_keys = jc_get_evals(r, j);
  Eval **idx_keys = jc_get_evals(r, j);
  Eval *cond = msg_get_eval(r);
  int32_t jtype = msg_get_i4(r);
  // Left and full forms would keep index rows no streamed key reaches.
  ship_check(jtype != JT_LEFT && jtype != JT_FULL);
  int32_t stream_src = jc_get_src(r);
  // Here too the constructor's order differs from the wire: the index side's keys come before the
  // streamed side's.
  return new IdxJoinEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, scan, m,
                       lookup_keys, j, idx_keys, stream_keys, cond, jtype, stream_src);
}

// --- Nested-loop join ---

void put_nestjoin(char *frame, MsgBuff **w, Eval *cond, int32_t jtype, int32_t inner_src, int32_t outer_src) {
  msg_put_eval(frame, w, cond);
  msg_put_i4(w, jtype);
  msg_put_i4(w, inner_src);
  msg_put_i4(w, outer_src);
}

DataEj *make_nestjoin(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  Eval *cond = msg_get_eval(r);
  int32_t jtype = msg_get_i4(r);
  int32_t inner_src = jc_get_src(r);
  int32_t outer_src = jc_get_src(r);
  return new NestJoinEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, cond, jtype,
                        inner_src, outer_src);
}

}  // namespace

void rfc_cre_hashjoin_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int join_key_num, Eval **inner_keys,
                         Eval **outer_keys, int32_t jtype, int32_t inner_src, int32_t outer_src) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  // A single-node call creates one stage, so its lpu travels in the header. The multi-node form
  // leaves it out and the receiver finds its lpus from the PE list.
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_HASHJOIN_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    put_hashjoin(frame, w, cond, join_key_num, inner_keys, outer_keys, jtype, inner_src, outer_src);
  });
}

void rmc_cre_hashjoin_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int join_key_num, Eval **inner_keys,
                         Eval **outer_keys, int32_t jtype, int32_t inner_src, int32_t outer_src) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  // The dests serve twice: the nodes to call are derived from them, and the header carries them so
  // that each receiver can pick out its own entries.
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_HASHJOIN_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    put_hashjoin(frame, w, cond, join_key_num, inner_keys, outer_keys, jtype, inner_src, outer_src);
  });
}

void _rfc_cre_hashjoin_ej(MsgRfc *req) {
  // The last two parameters stay unused, as this payload has no transaction header to report.
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_hashjoin(r, h, lpu);
  });
}

void _rmc_cre_hashjoin_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_hashjoin(r, h, lpu);
  });
}

void rfc_cre_idxjoin_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, BtIdxScan *scan, int lookup_num,
                        Eval **lookup_keys, int join_key_num, Eval **stream_keys, Eval **idx_keys, Eval *cond,
                        int32_t jtype, int32_t stream_src) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  // The flag is true because the payload carries a transaction header. The plan goes first, and
  // _rfc_cre_idxjoin_ej must read plan, header, transaction and join fields in just this order.
  ej_rfc_call(target.node, RFC_CRE_IDXJOIN_EJ, true, [&](MsgBuff **w) {
    msg_put_plan(frame, w, scan);
    ej_put_head(frame, w, h, false);
    ej_put_trans(w, ej_curr_trans());
    put_idxjoin(frame, w, lookup_num, lookup_keys, join_key_num, stream_keys, idx_keys, cond, jtype, stream_src);
  });
}

void rmc_cre_idxjoin_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, BtIdxScan *scan, int lookup_num,
                        Eval **lookup_keys, int join_key_num, Eval **stream_keys, Eval **idx_keys, Eval *cond,
                        int32_t jtype, int32_t stream_src) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  // The plan sits between the PE list and the keys: the header is
  // written in two parts around it.
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_IDXJOIN_EJ, true, [&](MsgBuff **w) {
    // The transaction header leads, so the receiver can read it once and then replay everything
    // after it for each of its stages.
    ej_put_trans(w, ej_curr_trans());
    ej_put_head_fixed(w, h, true);
    msg_put_plan(frame, w, scan);
    ej_put_head_exprs(frame, w, h);
    put_idxjoin(frame, w, lookup_num, lookup_keys, join_key_num, stream_keys, idx_keys, cond, jtype, stream_src);
  });
}

void _rfc_cre_idxjoin_ej(MsgRfc *req) {
  MsgBuff *res = rfc_new_res(req);
  MsgHold hold(res);
  // Opened before the plan and expressions are read and closed by finish once the stage exists, so
  // all that the stage refers to is built between the two.
  EjStageBuild b;
  BtIdxScan *scan = get_idx_plan(req);
  EjHead h{};
  ej_get_head_fixed(req, &h, false);
  ej_get_head_exprs(req, &h);
  EjTransHead t{};
  ej_get_trans(req, &t);
  DataEj *s = make_idxjoin(req, h, h.lpu, scan);
  b.finish(s, req, &t);
  // Registration follows finish, so no half-built stage becomes known, and the answer goes out
  // last: a sender that has it can count on the stage being registered.
  reg_ejector(s);
  rfc_post_res(req, hold.release());
}

void _rmc_cre_idxjoin_ej(MsgRmc *req) {
  EjTransHead t{};
  ej_get_trans(req, &t);
  // Marks the first byte after the transaction header, the point each pass of the loop returns to.
  int32_t at = call_cursor(req);
  // Each local stage rebuilds its own index scan from the same bytes.
  for (uint8_t lpu : ej_rmc_entries(req)) {
    // The previous pass left the cursor at the end of the request. Without this reset a second
    // stage would read past the fields.
    set_call_cursor(req, at);
    EjStageBuild b;
    EjHead h{};
    ej_get_head_fixed(req, &h, true);
    BtIdxScan *scan = get_idx_plan(req);
    ej_get_head_exprs(req, &h);
    // The lpu comes from the entry being served; the header is the same for each of them.
    DataEj *s = make_idxjoin(req, h, lpu, scan);
    b.finish(s, req, &t);
    reg_ejector(s);
  }
  // One empty answer covers all the stages built here, and it is sent only after the last one is
  // registered.
  rmc_answer(req, nullptr, 0);
}

void rfc_cre_nestjoin_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int32_t jtype, int32_t inner_src,
                         int32_t outer_src) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_NESTJOIN_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    put_nestjoin(frame, w, cond, jtype, inner_src, outer_src);
  });
}

void rmc_cre_nestjoin_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, Eval *cond, int32_t jtype, int32_t inner_src,
                         int32_t outer_src) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_NESTJOIN_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    put_nestjoin(frame, w, cond, jtype, inner_src, outer_src);
  });
}

// Same path as the hash join's receiver: ej_rfc_recv deals with the common header and the lambda
// reads only the fields that put_nestjoin wrote.
void _rfc_cre_nestjoin_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_nestjoin(r, h, lpu);
  });
}

void _rmc_cre_nestjoin_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_nestjoin(r, h, lpu);
  });
}

// Each kind needs two entries, one for the single-node and one for the multi-node code.
void init_join_ej_calls() {
  set_rfc_fn(RFC_CRE_HASHJOIN_EJ, _rfc_cre_hashjoin_ej);
  set_rmc_fn(RMC_CRE_HASHJOIN_EJ, _rmc_cre_hashjoin_ej);
  set_rfc_fn(RFC_CRE_IDXJOIN_EJ, _rfc_cre_idxjoin_ej);
  set_rmc_fn(RMC_CRE_IDXJOIN_EJ, _rmc_cre_idxjoin_ej);
  set_rfc_fn(RFC_CRE_NESTJOIN_EJ, _rfc_cre_nestjoin_ej);
  set_rmc_fn(RMC_CRE_NESTJOIN_EJ, _rmc_cre_nestjoin_ej);
}
