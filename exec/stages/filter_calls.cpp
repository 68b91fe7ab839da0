// The creation calls of filter and subquery stages and of a subquery
// chained onto a stage (see ej_calls.h).
#include <algorithm>
#include <cstdio>

#include "base/err.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/ship/robj_tab.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/scan_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/filter_ej.h"
#include "exec/stages/window_calls.h"
#include "exec/stages/order_calls.h"
#include "exec/stages/grp_calls.h"
#include "exec/stages/link_calls.h"
#include "exec/stages/join_calls.h"

namespace {

// The count sits after the head (and the stop condition, for a subquery), so this must be called
// only once those have been read. Zero passes; a negative count fails the check before a stage is
// built with it.
int32_t get_src_num(MsgBuff *req) {
  int32_t n = msg_get_i4(req);
  ship_check(n >= 0);
  return n;
}

DataEj *make_filter(const EjHead &h, uint8_t lpu, int32_t src_num) {
  return new FilterEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                      h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, src_num);
}

// The stop condition is read before the source count because both subquery senders write them in
// that order; swapping the two reads would misparse the message.
DataEj *make_subqry(MsgBuff *req, const EjHead &h, uint8_t lpu) {
  Eval *stop = msg_get_eval(req);
  int32_t src_num = get_src_num(req);
  // The closing false marks a stage that stands on its own. The chained form built in chain_onto
  // passes true there, with no sources and no stop condition.
  auto *s = new SubQryEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                         h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, src_num,
                         stop, false);
  // ROWNUM in the outputs and the stop condition counts this stage's rows.
  for (int32_t i = 0; i < h.out_num; ++i) traver_check_eval(h.outs[i], set_rownum_ej, s, nullptr);
  traver_check_eval(stop, set_rownum_ej, s, nullptr);
  return s;
}

// Builds the chained subquery into the stage (tid, step, lpu), which must
// be registered and not started: its memory is then this thread's alone.
void chain_onto(MsgBuff *req, uint64_t tid, uint16_t step, uint8_t lpu, bool multi) {
  // The registry picks bucket and stripe the same way. With tid 5, step 3 and lpu 2 the bucket is
  // (1280 + 2 + 48) mod 1024 = 306, and with 256 stripes the lock is stripe 50.
  uint32_t bucket = ej_bucket(tid, step, lpu);
  // Held until the function returns, not just for the lookup: scheduling a stage needs this same
  // stripe, so the stage cannot be started between the check below and the linking of the chain.
  // It also makes the relaxed load of the scheduled flag sufficient.
  MutexLock g(ej_stripe_mutex(bucket % (uint32_t)eje_para_num));
  DataEj *first = get_data_ej(tid, step, lpu);
  // Refused when the stage is not registered, already carries a chain (a stage takes one at most),
  // has been scheduled, or has no memory context to build in.
  if (!first || first->chain || first->scheduled.load(std::memory_order_relaxed) || !first->owner) {
    if (g_debug_print.load(std::memory_order_relaxed))
    {
      printf("Error(1155),tid:%lld, step:%d, lpu:%d\r\n", (long long)tid, (int)step, (int)lpu);
      fflush(stdout);
    }
    // Raised before the thread's memory context is switched, so there is nothing to put back on
    // this path.
    zm_raise(ERROR, ERR_EJ_CHAIN_MISSING);
  }
  Thd *thd = curr_thd;
  MemCtx *saved = thd->curr_mem;
  // Puts the thread's own context back and empties the object table on leaving the scope. It is
  // declared after the lock guard, so it runs first, while the stripe is still held.
  struct Restore {
    Thd *t;
    MemCtx *m;
    ~Restore() {
      t->curr_mem = m;
      robj_tab().reset();
    }
  } restore{thd, saved};
  // What is allocated from the thread's current context while the head is read now belongs to the
  // first stage's context, where the chained stage is placed too, so the two share one lifetime.
  thd->curr_mem = first->owner;
  robj_tab().reset();
  // Its operators reserve frame after the first stage's.
  exec_thd()->frame_len = first->frame_len;
  EjHead h{};
  // The fixed fields come first, then the expressions; multi must match the flag the sender gave
  // ej_put_head, false for the single call and true for the multi-node one.
  ej_get_head_fixed(req, &h, multi);
  ej_get_head_exprs(req, &h);
  robj_tab().done();
  auto *c = new (first->owner) SubQryEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode,
                                        (int16_t)h.charset_id, h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys,
                                        h.out_num, h.outs, h.filter, 0, nullptr, true);
  c->owner_node = req->head.src;
  // The first stage's frame must cover both. If it needed 96 bytes and the chained expressions
  // advance the thread's length to 160, it becomes 160; it never shrinks.
  first->frame_len = std::max(first->frame_len, exec_thd()->frame_len);
  // Linked last, so an error while reading or constructing leaves the first stage without a partly
  // built chain.
  first->chain = c;
}

}  // namespace

// --- Filter ----------------------------------------------------------------------

void rfc_cre_filt_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  // Only the single-target form fills in the lpu; the multi-node message is shared by its
  // receivers and cannot name one for each.
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_FILT_EJ, true, [&](MsgBuff **w) {
    // Order on the wire: head, transaction, source count. The multi-node form below puts the
    // transaction ahead of the head, so the two layouts are not interchangeable.
    ej_put_head(frame, w, h, false);
    ej_put_trans(w, ej_curr_trans());
    msg_put_i4(w, src_num);
  });
}

void rmc_cre_filt_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                     uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                     Eval **outs, Eval *filter, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_FILT_EJ, true, [&](MsgBuff **w) {
    ej_put_trans(w, ej_curr_trans());
    ej_put_head(frame, w, h, true);
    msg_put_i4(w, src_num);
  });
}

void _rfc_cre_filt_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &t, bool &has) {
    ej_get_trans(r, &t);
    // Tells ej_rfc_recv that the transaction head was filled in.
    has = true;
    return make_filter(h, lpu, get_src_num(r));
  });
}

void _rmc_cre_filt_ej(MsgRmc *req) {
  // The true flag goes with the transaction written ahead of the head, so the builder has only the
  // source count left to read. The subquery handler passes false, as its message carries no
  // transaction.
  ej_rmc_recv(req, true, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_filter(h, lpu, get_src_num(r));
  });
}

// --- Subquery ----------------------------------------------------------------------

void rfc_cre_subqry_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval *stop, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_SUBQRY_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    msg_put_eval(frame, w, stop);
    msg_put_i4(w, src_num);
  });
}

void rmc_cre_subqry_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval *stop, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_SUBQRY_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    msg_put_eval(frame, w, stop);
    msg_put_i4(w, src_num);
  });
}

void _rfc_cre_subqry_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_subqry(r, h, lpu);
  });
}

void _rmc_cre_subqry_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return make_subqry(r, h, lpu);
  });
}

// --- Chain -----------------------------------------------------------------------

void rfc_cre_subqry_chain(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                          uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                          Eval **keys, int out_num, Eval **outs, Eval *filter, uint16_t chain_step) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_SUBQRY_CHAIN, false, [&](MsgBuff **w) {
    // The key of the stage to chain onto precedes the head because that stage's context must be
    // current before the head's expressions are read. chain_step names the existing stage; step,
    // inside the head, is the subquery's own.
    msg_put_i8(w, (int64_t)tid);
    msg_put_i2(w, (int16_t)chain_step);
    msg_put_any(w, &target.lpu, 1);
    ej_put_head(frame, w, h, false);
  });
}

void rmc_cre_subqry_chain(XVector<PE> &targets, char *frame, uint64_t tid, uint16_t step, uint16_t aim_step,
                          uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                          Eval **keys, int out_num, Eval **outs, Eval *filter, uint16_t chain_step) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  // One message per target PE: a call per lpu to the nodes that have it.
  std::vector<uint8_t> lpus;
  for (uint32_t i = 0; i < targets.count(); ++i)
    if (std::find(lpus.begin(), lpus.end(), targets[i].lpu) == lpus.end()) lpus.push_back(targets[i].lpu);
  // Targets (node 1, lpu 0), (node 2, lpu 0) and (node 1, lpu 1) give two calls: lpu 0 to nodes 1
  // and 2, then lpu 1 to node 1. An empty target list sends nothing.
  for (uint8_t lpu : lpus) {
    std::vector<PE> same;
    for (uint32_t i = 0; i < targets.count(); ++i)
      if (targets[i].lpu == lpu) same.push_back(targets[i]);
    ej_rmc_call(ej_pe_nodes((int)same.size(), same.data()), RMC_CRE_SUBQRY_CHAIN, false, [&](MsgBuff **w) {
      msg_put_i2(w, (int16_t)chain_step);
      msg_put_any(w, &lpu, 1);
      ej_put_head(frame, w, h, true);
    });
  }
}

void _rfc_cre_subqry_chain(MsgRfc *req) {
  // The reply is created up front and kept by the hold until the chain is in place; release then
  // hands it over to be posted.
  MsgBuff *res = rfc_new_res(req);
  MsgHold hold(res);
  uint64_t tid = (uint64_t)msg_get_i8(req);
  uint16_t step = (uint16_t)msg_get_i2(req);
  uint8_t lpu;
  msg_get_any(req, &lpu, 1);
  chain_onto(req, tid, step, lpu, false);
  rfc_post_res(req, hold.release());
}

void _rmc_cre_subqry_chain(MsgRmc *req) {
  uint16_t step = (uint16_t)msg_get_i2(req);
  uint8_t lpu;
  msg_get_any(req, &lpu, 1);
  // The tid is the common header's, 4 bytes in.
  int32_t at = call_cursor(req);
  // Read only to step over the 4 bytes in front of the tid. With the cursor at 100, the tid is
  // taken from 104 to 111.
  PE dp;
  msg_get_any(req, &dp, 4);
  uint64_t tid = (uint64_t)msg_get_i8(req);
  // Moves back to the start of the head, since chain_onto reads it in full, tid included.
  set_call_cursor(req, at);
  chain_onto(req, tid, step, lpu, true);
  rmc_answer(req, nullptr, 0);
}

// Fills the handler tables for the three calls in both their forms, then lets the other stage
// families register theirs, so this one call covers them. It has to run before a creation request
// is dispatched.
void init_ej_calls() {
  set_rfc_fn(RFC_CRE_FILT_EJ, _rfc_cre_filt_ej);
  set_rfc_fn(RFC_CRE_SUBQRY_EJ, _rfc_cre_subqry_ej);
  set_rfc_fn(RFC_CRE_SUBQRY_CHAIN, _rfc_cre_subqry_chain);
  set_rmc_fn(RMC_CRE_FILT_EJ, _rmc_cre_filt_ej);
  set_rmc_fn(RMC_CRE_SUBQRY_EJ, _rmc_cre_subqry_ej);
  set_rmc_fn(RMC_CRE_SUBQRY_CHAIN, _rmc_cre_subqry_chain);
  init_window_calls();
  init_order_calls();
  init_grp_calls();
  init_link_ej_calls();
  init_join_ej_calls();
  init_scan_ej_calls();
}
