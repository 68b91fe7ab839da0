// The creation calls of the window, hierarchical and WITH stages (see
// window_calls.h).
#include "exec/stages/window_calls.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/ops/window.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/ship/wingrp_msg.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/ltree_ej.h"
#include "exec/stages/window_ej.h"
#include "exec/stages/with_ej.h"
#include "runtime/sys_state.h"

namespace {

// Counts of a shipped list: an expression array never holds more than a
// row has columns.
constexpr int32_t kWcMaxList = 1 << 16;

int32_t wc_get_count(MsgBuff *req) {
  int32_t n = msg_get_i4(req);
  ship_check(n >= 0 && n <= kWcMaxList);
  return n;
}

Eval **wc_get_exprs(MsgBuff *req, int32_t n) {
  if (n == 0) return nullptr;
  auto **e = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)n));
  for (int32_t i = 0; i < n; ++i) e[i] = msg_get_eval(req);
  return e;
}

void wc_put_exprs(char *frame, MsgBuff **w, Eval **e, int n) {
  msg_put_i4(w, n);
  for (int i = 0; i < n; ++i) msg_put_eval(frame, w, e[i]);
}

void wc_put_window(char *frame, MsgBuff **w, Eval **exprs, int n, int g, WindGrp *grps, int src_num) {
  wc_put_exprs(frame, w, exprs, n);
  msg_put_i4(w, g);
  for (int i = 0; i < g; ++i) msg_put_wingrp(frame, w, &grps[i]);
  msg_put_i4(w, src_num);
}

DataEj *wc_make_window(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t n = wc_get_count(r);
  Eval **exprs = wc_get_exprs(r, n);
  int32_t g = wc_get_count(r);
  ship_check(g >= 1);
  auto *grps = (WindGrp *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(WindGrp) * (size_t)g));
  int64_t funs = 0;
  for (int32_t i = 0; i < g; ++i) {
    msg_get_wingrp(r, grps[i]);
    funs += grps[i].fun_num;
  }
  int32_t src_num = wc_get_count(r);
  // The output row is every function's value, then the input values.
  ship_check(h.out_num == funs + n);
  return new WindowEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                      h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, exprs, n, g,
                      grps, src_num);
}

void wc_put_ltree(char *frame, MsgBuff **w, Eval **cols, int m, Eval **pk, Eval **rk, int k, Eval *connect,
               Eval *start, Eval *rf, bool nocycle, int src_num) {
  wc_put_exprs(frame, w, cols, m);
  msg_put_i4(w, k);
  for (int i = 0; i < k; ++i) {
    msg_put_eval(frame, w, pk[i]);
    msg_put_eval(frame, w, rk[i]);
  }
  msg_put_eval(frame, w, connect);
  msg_put_eval(frame, w, start);
  msg_put_eval(frame, w, rf);
  uint8_t nc = nocycle ? 1 : 0;
  msg_put_any(w, &nc, 1);
  msg_put_i4(w, src_num);
}

DataEj *wc_make_ltree(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t m = wc_get_count(r);
  Eval **cols = wc_get_exprs(r, m);
  int32_t k = wc_get_count(r);
  Eval **pk = nullptr, **rk = nullptr;
  if (k > 0) {
    pk = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)k));
    rk = (Eval **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Eval *) * (size_t)k));
    for (int32_t i = 0; i < k; ++i) {
      pk[i] = msg_get_eval(r);
      rk[i] = msg_get_eval(r);
      ship_check(pk[i] && rk[i]);
    }
  }
  Eval *connect = msg_get_eval(r);
  ship_check(connect != nullptr);
  Eval *start = msg_get_eval(r);
  Eval *rf = msg_get_eval(r);
  uint8_t nc;
  msg_get_any(r, &nc, 1);
  ship_check(nc <= 1);
  int32_t src_num = wc_get_count(r);
  return new LevelTreeEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode,
                         (int16_t)h.charset_id, h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num,
                         h.outs, h.filter, cols, m, pk, rk, k, connect, start, rf, nc != 0, src_num);
}

// The distinct nodes of a WITH query's PE list, one entry per PE, in
// list order (3/1125 for a node 0 before anything is sent).
std::vector<uint16_t> wc_pe_entries(int p, const PE *pes) {
  std::vector<uint16_t> v;
  for (int i = 0; i < p; ++i) {
    if (pes[i].node == 0) zm_raise(ERROR, ERR_EJ_NODE_LOST);
    v.push_back(pes[i].node);
  }
  return v;
}

void wc_put_with_key(MsgBuff **w, uint64_t tid, uint16_t step) {
  msg_put_i8(w, (int64_t)tid);
  msg_put_i2(w, (int16_t)step);
}

}  // namespace

// --- Window ----------------------------------------------------------------------

void window_ej_put(char *frame, MsgBuff **w, Eval **exprs, int n, int g, WindGrp *grps, int src_num) {
  wc_put_window(frame, w, exprs, n, g, grps, src_num);
}

DataEj *window_ej_make(MsgBuff *r, const EjHead &h, uint8_t lpu) { return wc_make_window(r, h, lpu); }

void rfc_cre_window_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval **exprs, int n, int g, WindGrp *grps,
                       int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_WINDOW_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    wc_put_window(frame, w, exprs, n, g, grps, src_num);
  });
}

void rmc_cre_window_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                       uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                       int out_num, Eval **outs, Eval *filter, Eval **exprs, int n, int g, WindGrp *grps,
                       int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_WINDOW_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    wc_put_window(frame, w, exprs, n, g, grps, src_num);
  });
}

void _rfc_cre_window_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return wc_make_window(r, h, lpu);
  });
}

void _rmc_cre_window_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return wc_make_window(r, h, lpu);
  });
}

// --- Hierarchy ---------------------------------------------------------------------

void ltree_ej_put(char *frame, MsgBuff **w, Eval **cols, int m, Eval **pk, Eval **rk, int k, Eval *connect,
                  Eval *start, Eval *rf, bool nocycle, int src_num) {
  wc_put_ltree(frame, w, cols, m, pk, rk, k, connect, start, rf, nocycle, src_num);
}

DataEj *ltree_ej_make(MsgBuff *r, const EjHead &h, uint8_t lpu) { return wc_make_ltree(r, h, lpu); }

void rfc_cre_ltree_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, Eval **cols, int m, Eval **pk, Eval **rk, int k, Eval *connect,
                      Eval *start, Eval *rf, bool nocycle, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_LTREE_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    wc_put_ltree(frame, w, cols, m, pk, rk, k, connect, start, rf, nocycle, src_num);
  });
}

void rmc_cre_ltree_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, Eval **cols, int m, Eval **pk, Eval **rk, int k, Eval *connect,
                      Eval *start, Eval *rf, bool nocycle, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_LTREE_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    wc_put_ltree(frame, w, cols, m, pk, rk, k, connect, start, rf, nocycle, src_num);
  });
}

void _rfc_cre_ltree_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return wc_make_ltree(r, h, lpu);
  });
}

void _rmc_cre_ltree_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return wc_make_ltree(r, h, lpu);
  });
}

// --- WITH --------------------------------------------------------------------------

void rmc_cre_with_ref_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, uint16_t with_step) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_WITH_REF_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    with_ref_ej_put(w, with_step);
  });
}

void with_ref_ej_put(MsgBuff **w, uint16_t with_step) { msg_put_i2(w, (int16_t)with_step); }

DataEj *with_ref_ej_make(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  auto ws = (uint16_t)msg_get_i2(r);
  return new WithRefEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, ws);
}

void _rmc_cre_with_ref_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return with_ref_ej_make(r, h, lpu);
  });
}

void rmc_cre_with_qry_ej(char *frame, int p, const PE *pes, uint64_t tid, uint16_t with_step, int n, Eval **exprs,
                         int src_num) {
  ej_rmc_call(ej_pe_nodes(p, pes), RMC_CRE_WITH_QRY_EJ, false, [&](MsgBuff **w) {
    msg_put_i4(w, p);
    msg_put_i2(w, (int16_t)(4 * p));
    for (int i = 0; i < p; ++i) {
      uint8_t pe[4] = {(uint8_t)pes[i].node, (uint8_t)(pes[i].node >> 8), pes[i].lpu, 0};
      msg_put_any(w, pe, 4);
    }
    wc_put_with_key(w, tid, with_step);
    wc_put_exprs(frame, w, exprs, n);
    msg_put_i4(w, src_num);
  });
}

void _rmc_cre_with_qry_ej(MsgRmc *req) {
  int32_t p = msg_get_i4(req);
  ship_check(p >= 0 && p <= 65535 / 4);
  auto len = (uint16_t)msg_get_i2(req);
  ship_check(len == 4 * p);
  std::vector<uint8_t> lpus;
  for (int32_t i = 0; i < p; ++i) {
    uint8_t pe[4];
    msg_get_any(req, pe, 4);
    if ((uint16_t)(pe[0] | pe[1] << 8) == my_node_id) lpus.push_back(pe[2]);
  }
  auto tid = (uint64_t)msg_get_i8(req);
  auto step = (uint16_t)msg_get_i2(req);
  int32_t at = call_cursor(req);
  for (uint8_t lpu : lpus) {
    set_call_cursor(req, at);
    EjStageBuild b;
    int32_t n = wc_get_count(req);
    Eval **exprs = wc_get_exprs(req, n);
    int32_t src_num = wc_get_count(req);
    auto *s = new WithQryEj(tid, step, lpu);
    b.stage = s;
    s->setup(n, exprs, src_num);
    b.finish(s, req, nullptr);
    reg_ejector(s);
  }
  rmc_answer(req, nullptr, 0);
}

void rmc_prepare_with_qry_ej(int p, const PE *pes, uint64_t tid, uint16_t with_step) {
  // Every copy goes out at once: the stages of one node fill from the same
  // senders, so preparing them one after another could wait for ever.
  std::vector<uint16_t> nodes = wc_pe_entries(p, pes);
  ej_rmc_call(nodes, RMC_PREPARE_WITH_QRY_EJ, false, [&](MsgBuff **w) { wc_put_with_key(w, tid, with_step); });
}

void rmc_clean_with_qry_ej(int p, const PE *pes, uint64_t tid, uint16_t with_step) {
  // Only the live nodes: a call naming a lost node goes nowhere, and the
  // survivors would keep their stages, with their memory and spill files.
  std::vector<uint16_t> nodes;
  for (int i = 0; i < p; ++i)
    if (pes[i].node != 0 && clu_node_alive(pes[i].node)) nodes.push_back(pes[i].node);
  ej_rmc_call(nodes, RMC_CLEAN_WITH_QRY_EJ, false, [&](MsgBuff **w) { wc_put_with_key(w, tid, with_step); });
}

void _rmc_prepare_with_qry_ej(MsgRmc *req) {
  auto tid = (uint64_t)msg_get_i8(req);
  auto step = (uint16_t)msg_get_i2(req);
  if (WithQryEj *s = WithQryEj::take_for_prepare(tid, step)) {
    struct Release {
      WithQryEj *s;
      ~Release() { s->release(); }
    } rel{s};
    s->prepare();
  }
  rmc_answer(req, nullptr, 0);
}

void _rmc_clean_with_qry_ej(MsgRmc *req) {
  auto tid = (uint64_t)msg_get_i8(req);
  auto step = (uint16_t)msg_get_i2(req);
  WithQryEj::drop_one(tid, step);
  rmc_answer(req, nullptr, 0);
}

void init_window_calls() {
  set_rfc_fn(RFC_CRE_WINDOW_EJ, _rfc_cre_window_ej);
  set_rfc_fn(RFC_CRE_LTREE_EJ, _rfc_cre_ltree_ej);
  set_rmc_fn(RMC_CRE_WINDOW_EJ, _rmc_cre_window_ej);
  set_rmc_fn(RMC_CRE_LTREE_EJ, _rmc_cre_ltree_ej);
  set_rmc_fn(RMC_CRE_WITH_QRY_EJ, _rmc_cre_with_qry_ej);
  set_rmc_fn(RMC_PREPARE_WITH_QRY_EJ, _rmc_prepare_with_qry_ej);
  set_rmc_fn(RMC_CLEAN_WITH_QRY_EJ, _rmc_clean_with_qry_ej);
  set_rmc_fn(RMC_CRE_WITH_REF_EJ, _rmc_cre_with_ref_ej);
}
