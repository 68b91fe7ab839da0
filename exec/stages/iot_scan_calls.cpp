// The index-organised table stages' creation over pipes (see
// iot_scan_calls.h).
#include "exec/stages/iot_scan_calls.h"

#include <vector>

#include "base/err.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "exec/stages/bt_scan_calls.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/iot_scan_ej.h"
#include "exec/stages/scan_calls.h"

namespace {

// Creates the scan stages of index-organised tables, either on another node over a pipe or on this
// one. For a remote stage the rpc_cre functions write the head, the transaction block and the
// scan's own fields through iotc_ask, and the matching receiver reads them in that order, builds
// and registers the stage, then answers. For a local stage ej_make_local is given a writer and a
// maker callback that share an IotStageArg.
constexpr int32_t kIotcMaxKeyCols = 64;

void iotc_check(bool ok) {
  if (!ok) zm_raise(ERROR, ERR_EJ_BAD_ANSWER);
}

void iotc_put_stores(RpcPipe *p, const uint32_t *stores, int n) {
  rpc_send_val<int32_t>(p, n);
  for (int i = 0; i < n; ++i) rpc_send_val<uint32_t>(p, stores[i]);
}

std::vector<uint32_t> iotc_get_stores(RpcPipe *p) {
  int32_t n = rpc_read_val<int32_t>(p);
  // A negative count must be refused before the cast, which would turn it into a huge size.
  iotc_check(n >= 0);
  std::vector<uint32_t> v((size_t)n);
  for (int32_t i = 0; i < n; ++i) v[(size_t)i] = rpc_read_val<uint32_t>(p);
  return v;
}

template <class Send>
void iotc_ask(uint16_t node, int code, Send send) {
  // The body is written by send; the call then waits for the one-byte answer. The pipe is stopped
  // only after a 1; any other answer raises inside the try, so the pipe is dropped instead.
  RpcPipe *p = rpc_begin(node, (uint64_t)code);
  try {
    send(p);
    rpc_flush(p);
    uint8_t got = rpc_read_val<uint8_t>(p);
    if (got != 1) zm_raise(ERROR, ERR_EJ_BAD_ANSWER);
    rpc_stop(p);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
}

// A zero trans_id becomes null, which stands for no transaction. The result points into the
// caller's head, so that head must live as long as the pointer is used.
const EjTransHead *iotc_trans(const EjTransHead &t) { return t.trans_id ? &t : nullptr; }

}  // namespace

void rpc_cre_iotiscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, int pkey_num, int range_num,
                         const Key *lows, const Key *highs, const uint32_t *stores, int store_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  iotc_ask(node, RPC_CRE_IOTISCAN_EJ, [&](RpcPipe *p) {
    rpc_put_ej_head(frame, p, h);
    rpc_touch_rtrans(p);
    // The column count goes ahead of the ranges because the receiver needs it to read them.
    rpc_send_val<int32_t>(p, pkey_num);
    rpc_send_key_ranges(p, range_num, lows, highs);
    iotc_put_stores(p, stores, store_num);
  });
}

void rpc_cre_iotsscan_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, const uint32_t *stores, int store_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  iotc_ask(node, RPC_CRE_IOTSSCAN_EJ, [&](RpcPipe *p) {
    rpc_put_ej_head(frame, p, h);
    rpc_touch_rtrans(p);
    iotc_put_stores(p, stores, store_num);
  });
}

void _rpc_cre_iotiscan_ej(RpcPipe *p) {
  // Declared before the first read so that it spans the reading of the head, the construction of
  // the stage and finish.
  EjStageBuild b;
  EjHead h{};
  rpc_get_ej_head(p, &h);
  EjTransHead t = rpc_get_ej_trans(p);
  int32_t pkey_num = rpc_read_val<int32_t>(p);
  // Checked before the ranges are read, as their reading depends on this count.
  iotc_check(pkey_num >= 0 && pkey_num <= kIotcMaxKeyCols);
  Key *lows, *highs;
  int32_t n = rpc_read_key_ranges(p, pkey_num, &lows, &highs);
  std::vector<uint32_t> stores = iotc_get_stores(p);
  // The lpu is fixed at 0 for a stage made over a pipe, while the local makers pass the head's
  // lpu. The store vector may die with this call because the stage copies it.
  DataEj *s = new IotIScanEj(h.tid, h.step, h.aim_step, 0, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                             h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, pkey_num,
                             n, lows, highs, (int)stores.size(), stores.data());
  // The stage is tied to the asking node and its transaction before it is registered, and the
  // answer goes out last, so a sender that reads 1 knows the stage is in the registry.
  b.finish(s, p->peer_node, iotc_trans(t));
  reg_ejector(s);
  rpc_send_val<uint8_t>(p, 1);
}

void _rpc_cre_iotsscan_ej(RpcPipe *p) {
  EjStageBuild b;
  EjHead h{};
  rpc_get_ej_head(p, &h);
  EjTransHead t = rpc_get_ej_trans(p);
  std::vector<uint32_t> stores = iotc_get_stores(p);
  // A full scan has no bounds to compare, so its primary key column count is passed as 0.
  DataEj *s = new IotSScanEj(h.tid, h.step, h.aim_step, 0, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                             h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, 0,
                             (int)stores.size(), stores.data());
  b.finish(s, p->peer_node, iotc_trans(t));
  reg_ejector(s);
  rpc_send_val<uint8_t>(p, 1);
}

// --- This node's own stages ------------------------------------------------------------

namespace {

// Carries the scan's parameters to the callbacks of ej_make_local. It owns nothing: the pointers
// are the caller's and must stay valid until the maker has run.
struct IotStageArg {
  int pkey_num, range_num;
  const Key *lows, *highs;
  const uint32_t *stores;
  int store_num;
};

// Writes the key ranges into the message, from which iotc_make_iscan reads its own bound arrays.
// The count comes first, as on the pipe, because the ranges are read with it.
void iotc_put_local(char *, MsgBuff **w, void *arg) {
  auto *a = (IotStageArg *)arg;
  msg_put_i4(w, a->pkey_num);
  msg_put_key_ranges(w, a->range_num, a->lows, a->highs);
}

// The stores travel in the argument: the stage copies them.
DataEj *iotc_make_iscan(MsgBuff *r, const EjHead &h, void *arg) {
  auto *a = (IotStageArg *)arg;
  int32_t pkey_num = msg_get_i4(r);
  iotc_check(pkey_num >= 0 && pkey_num <= kIotcMaxKeyCols);
  Key *lows, *highs;
  int32_t n = msg_get_key_ranges(r, pkey_num, &lows, &highs);
  return new IotIScanEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, pkey_num, n,
                        lows, highs, a->store_num, a->stores);
}

// Reads nothing from the message, since the store list in the argument is all that a full scan
// needs beyond the head.
DataEj *iotc_make_sscan(MsgBuff *, const EjHead &h, void *arg) {
  auto *a = (IotStageArg *)arg;
  return new IotSScanEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, 0,
                        a->store_num, a->stores);
}

}  // namespace

void iot_iscan_ej_local(char *frame, const EjHead &h, int pkey_num, int range_num, const Key *lows, const Key *highs,
                        const uint32_t *stores, int store_num, EjeList *stages) {
  // The argument lives on this stack frame, so the maker has to run before ej_make_local returns.
  IotStageArg a{pkey_num, range_num, lows, highs, stores, store_num};
  ej_make_local(frame, h, iotc_put_local, iotc_make_iscan, &a, stages);
}

void iot_sscan_ej_local(char *frame, const EjHead &h, const uint32_t *stores, int store_num, EjeList *stages) {
  IotStageArg a{0, 0, nullptr, nullptr, stores, store_num};
  // No writer is given because a full scan has no fields of its own to put in the message.
  ej_make_local(frame, h, nullptr, iotc_make_sscan, &a, stages);
}

void init_iot_scan_ej_calls() {
  set_rpc_code_fn(RPC_CRE_IOTISCAN_EJ, _rpc_cre_iotiscan_ej);
  set_rpc_code_fn(RPC_CRE_IOTSSCAN_EJ, _rpc_cre_iotsscan_ej);
}
