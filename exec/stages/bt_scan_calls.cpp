// The B-tree range scan's creation calls (see bt_scan_calls.h).
#include "exec/stages/bt_scan_calls.h"

#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/call/rfc_msg.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/bt_scan_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/scan_calls.h"
#include "storage/btree/bt_search.h"

namespace {

constexpr int kBcBad = ERR_EJ_BAD_ANSWER;
// No index has more key columns; no plan more ranges in one scan.
constexpr int32_t kBcMaxKeyCols = 64;
constexpr int32_t kBcMaxRanges = 1 << 20;

void bc_check(bool ok) {
  if (!ok) zm_raise(ERROR, kBcBad);
}

// Follows only the first low bound, whatever the slots of the others: three ranges whose first low
// bound has 2 slots give 8 + 32 * 2 = 72. No ranges give 8, and lows is then not touched.
int32_t bc_stride(int range_num, const Key *lows) { return 8 + 32 * (range_num > 0 ? lows[0].count : 0); }

// Both bound arrays, zeroed, of `r` entries (one at least).
void bc_alloc_ranges(int32_t r, Key **lows, Key **highs) {
  // With r = 0 one zeroed entry is still allocated, so the caller gets two non-empty arrays and
  // has to go by the count, not by a null pointer, to see that there are no ranges.
  size_t n = (size_t)(r > 0 ? r : 1);
  *lows = (Key *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) * n));
  *highs = (Key *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Key) * n));
}

void bc_check_bounds(int32_t r, const Key *lows, const Key *highs, int32_t ikey_num) {
  for (int32_t i = 0; i < r; ++i) bc_check(lows[i].count <= ikey_num && highs[i].count <= ikey_num);
}

// --- Message form of the bounds (this node's own stages) ---------------------------

void msg_put_key(MsgBuff **w, const Key &k) {
  msg_put_i2(w, (int16_t)k.count);
  for (int i = 0; i < k.count; ++i) {
    const KeyEntry &e = k.ent[i];
    msg_put_i2(w, (int16_t)e.type_id);
    // Any negative marker goes out as -1 and any positive one as 1, since msg_get_key refuses
    // values outside -1..1.
    msg_put_i2(w, (int16_t)(e.bound < 0 ? -1 : e.bound > 0 ? 1 : 0));
    ZMVar none{};
    // An open slot still sends a cell, an empty one, so that each slot has the same three fields
    // and the reader stays in step without branching on the marker.
    msg_put_var(w, e.bound ? &none : &e.val);
  }
}

void msg_get_key(MsgBuff *r, Key &k) {
  int n = msg_get_i2(r);
  bc_check(n >= 0 && n <= kBcMaxKeyCols);
  k.count = 0;
  // n + 1 entries keep the array non-empty for a bound of 0 slots, and zeroing gives msg_get_var
  // an empty cell to fill.
  k.ent = (KeyEntry *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(KeyEntry) * (size_t)(n + 1)));
  for (int i = 0; i < n; ++i) {
    KeyEntry &e = k.ent[i];
    e.type_id = (uint8_t)msg_get_i2(r);
    e.bound = msg_get_i2(r);
    bc_check(e.bound >= -1 && e.bound <= 1);
    msg_get_var(r, &e.val);
    // Counted up slot by slot, so if a later field raises, count covers just the entries whose
    // value has been read.
    k.count = i + 1;
    // The cell of an open slot had to be read to get past it, but the marker stands in for its
    // value, so it is dropped at once.
    if (e.bound) var_release(&e.val);
  }
}

struct BtRposArg {
  int ikey_num, range_num;
  const Key *lows, *highs;
  Eval *idx_filter;
  const uint32_t *stores;
  int store_num;
};

// Writes in the order make_rpos reads: column count, range count, low bounds, high bounds, filter,
// store count, stores. A field added here must be added there at the same place.
void put_rpos(char *frame, MsgBuff **w, void *arg) {
  auto *a = (BtRposArg *)arg;
  msg_put_i4(w, a->ikey_num);
  msg_put_i4(w, a->range_num);
  for (int i = 0; i < a->range_num; ++i) msg_put_key(w, a->lows[i]);
  for (int i = 0; i < a->range_num; ++i) msg_put_key(w, a->highs[i]);
  msg_put_eval(frame, w, a->idx_filter);
  msg_put_i4(w, a->store_num);
  for (int i = 0; i < a->store_num; ++i) msg_put_i4(w, (int32_t)a->stores[i]);
}

// The bounds are read into the current memory context and the stage keeps those pointers, so that
// memory has to outlive the stage. The store list is only a local vector here and is copied by the
// constructor.
DataEj *make_rpos(MsgBuff *r, const EjHead &h, void *) {
  int32_t ikey_num = msg_get_i4(r);
  int32_t n = msg_get_i4(r);
  bc_check(ikey_num >= 0 && ikey_num <= kBcMaxKeyCols && n >= 0 && n <= kBcMaxRanges);
  Key *lows, *highs;
  bc_alloc_ranges(n, &lows, &highs);
  for (int32_t i = 0; i < n; ++i) msg_get_key(r, lows[i]);
  for (int32_t i = 0; i < n; ++i) msg_get_key(r, highs[i]);
  bc_check_bounds(n, lows, highs, ikey_num);
  Eval *flt = msg_get_eval(r);
  int32_t t = msg_get_i4(r);
  bc_check(t >= 0);
  std::vector<uint32_t> stores((size_t)t);
  for (int32_t i = 0; i < t; ++i) stores[(size_t)i] = (uint32_t)msg_get_i4(r);
  // With no ranges the arrays are passed as null although one zeroed entry exists: the constructor
  // raises a range count of 0 to 1, so null bounds are what tells execute to search nothing.
  return new BtRowposEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, ikey_num, n,
                        n > 0 ? lows : nullptr, n > 0 ? highs : nullptr, flt, t, stores.data());
}

// --- The fetch stage's own fields ----------------------------------------------------

struct BtScanArg {
  Eval *row_filter;
  int db_id, table_id, index_id, src_num;
};

void put_scan_ints(MsgBuff **w, const BtScanArg &a) {
  msg_put_i4(w, a.db_id);
  msg_put_i4(w, a.table_id);
  msg_put_i4(w, a.index_id);
  msg_put_i4(w, a.src_num);
}

// Shared end of the local, single-node and multi-node paths. The callers have already taken the
// row filter, and in the single-node form the transaction header, so r stands at the four
// integers. The constructor opens the table and can raise.
DataEj *new_bt_scan(const EjHead &h, uint8_t lpu, Eval *row_filter, MsgBuff *r) {
  // The declarators are initialised left to right, so the four reads follow the order in which
  // put_scan_ints wrote them.
  int32_t db = msg_get_i4(r), tab = msg_get_i4(r), idx = msg_get_i4(r), src = msg_get_i4(r);
  bc_check(src >= 0 && src <= 65535);
  return new BtreeScanEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                         h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, row_filter,
                         db, tab, idx, src);
}

// No transaction header is written on this path, unlike the two remote forms.
void put_scan_local(char *frame, MsgBuff **w, void *arg) {
  auto *a = (BtScanArg *)arg;
  msg_put_eval(frame, w, a->row_filter);
  put_scan_ints(w, *a);
}

DataEj *make_scan_local(MsgBuff *r, const EjHead &h, void *) {
  Eval *rf = msg_get_eval(r);
  return new_bt_scan(h, h.lpu, rf, r);
}

}  // namespace

void msg_put_key_ranges(MsgBuff **w, int range_num, const Key *lows, const Key *highs) {
  msg_put_i4(w, range_num);
  for (int i = 0; i < range_num; ++i) msg_put_key(w, lows[i]);
  for (int i = 0; i < range_num; ++i) msg_put_key(w, highs[i]);
}

int32_t msg_get_key_ranges(MsgBuff *r, int ikey_num, Key **lows, Key **highs) {
  int32_t n = msg_get_i4(r);
  bc_check(ikey_num >= 0 && ikey_num <= kBcMaxKeyCols && n >= 0 && n <= kBcMaxRanges);
  bc_alloc_ranges(n, lows, highs);
  for (int32_t i = 0; i < n; ++i) msg_get_key(r, (*lows)[i]);
  for (int32_t i = 0; i < n; ++i) msg_get_key(r, (*highs)[i]);
  bc_check_bounds(n, *lows, *highs, ikey_num);
  return n;
}

// --- Key ranges over a pipe -------------------------------------------------------

void rpc_send_key_ranges(RpcPipe *p, int range_num, const Key *lows, const Key *highs) {
  rpc_send_val<int32_t>(p, range_num);
  rpc_send_val<int32_t>(p, bc_stride(range_num, lows));
  for (int i = 0; i < range_num; ++i) rpc_send_key(p, &lows[i]);
  for (int i = 0; i < range_num; ++i) rpc_send_key(p, &highs[i]);
}

int32_t rpc_read_key_ranges(RpcPipe *p, int ikey_num, Key **lows, Key **highs) {
  int32_t n = rpc_read_val<int32_t>(p);
  int32_t stride = rpc_read_val<int32_t>(p);
  bc_check(n >= 0 && n <= kBcMaxRanges);
  bc_alloc_ranges(n, lows, highs);
  for (int32_t i = 0; i < n; ++i) rpc_read_key(p, (*lows)[i]);
  for (int32_t i = 0; i < n; ++i) rpc_read_key(p, (*highs)[i]);
  // The expected stride depends on the slot count of the first low bound, so it can be compared
  // only once the bounds are read; a mismatch means that sender and reader disagree on the layout.
  bc_check(stride == bc_stride(n, *lows));
  bc_check_bounds(n, *lows, *highs, ikey_num);
  return n;
}

// --- Pipe 38 --------------------------------------------------------------------------

int rpc_cre_bt_rpos_ej(char *frame, uint16_t node, uint64_t tid, uint16_t step, uint16_t aim_step,
                       uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                       Eval **keys, int out_num, Eval **outs, Eval *filter, int index_id, int ikey_num,
                       int range_num, const Key *lows, const Key *highs, Eval *idx_filter, const uint32_t *stores,
                       int store_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  RpcPipe *p = rpc_begin(node, (uint64_t)RPC_CRE_BT_RPOS_EJ);
  try {
    rpc_put_ej_head(frame, p, h);
    rpc_send_val<int32_t>(p, index_id);
    rpc_send_val<int32_t>(p, ikey_num);
    rpc_send_key_ranges(p, range_num, lows, highs);
    rpc_send_eval(frame, p, idx_filter, true);
    rpc_send_val<int32_t>(p, store_num);
    for (int i = 0; i < store_num; ++i) rpc_send_val<uint32_t>(p, stores[i]);
    // The receiver answers only after reading the whole request, so everything buffered has to go
    // out before this side waits for the answer.
    rpc_flush(p);
    int32_t got = rpc_read_val<int32_t>(p);
    rpc_stop(p);
    return got;
  } catch (ZMEx &) {
    // An exchange that broke off may have left the pipe in the middle of a request or answer, so
    // it is dropped here instead of being ended by rpc_stop, and the error goes on to the caller.
    scan_rpc_drop(p);
    throw;
  }
}

void _rpc_cre_bt_rpos_ej(RpcPipe *p) {
  EjStageBuild b;
  EjHead h{};
  rpc_get_ej_head(p, &h);
  int32_t index_id = rpc_read_val<int32_t>(p);
  int32_t ikey_num = rpc_read_val<int32_t>(p);
  bc_check(index_id >= 0 && ikey_num >= 0 && ikey_num <= kBcMaxKeyCols);
  Key *lows, *highs;
  int32_t n = rpc_read_key_ranges(p, ikey_num, &lows, &highs);
  Eval *flt = rpc_read_eval(p);
  int32_t t = rpc_read_val<int32_t>(p);
  bc_check(t >= 0);
  std::vector<uint32_t> stores((size_t)t);
  for (int32_t i = 0; i < t; ++i) stores[(size_t)i] = rpc_read_val<uint32_t>(p);
  DataEj *s = new BtRowposEj(h.tid, h.step, h.aim_step, 0, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                             h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter,
                             ikey_num, n, n > 0 ? lows : nullptr, n > 0 ? highs : nullptr, flt, t, stores.data());
  // The stage is finished and registered before the answer is sent, so when rpc_cre_bt_rpos_ej
  // gets its 1 the stage is already in this node's registry.
  b.finish(s, p->peer_node, nullptr);
  reg_ejector(s);
  rpc_send_val<int32_t>(p, 1);
}

// --- rfc 131 / rmc 5 ------------------------------------------------------------------

void rfc_cre_bt_scan_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                        uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                        Eval **keys, int out_num, Eval **outs, Eval *filter, Eval *row_filter, int db_id,
                        int table_id, int index_id, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  BtScanArg a{row_filter, db_id, table_id, index_id, src_num};
  ej_rfc_call(target.node, RFC_CRE_BT_SCAN_EJ, true, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    msg_put_eval(frame, w, row_filter);
    // The transaction header sits between the filter and the integers here, and the receiver has
    // to take it out at the same point, before new_bt_scan reads the integers.
    ej_put_trans(w, ej_curr_trans());
    put_scan_ints(w, a);
  });
}

void rmc_cre_bt_scan_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                        uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                        int out_num, Eval **outs, Eval *filter, Eval *row_filter, int db_id, int table_id,
                        int index_id, int src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  BtScanArg a{row_filter, db_id, table_id, index_id, src_num};
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_BT_SCAN_EJ, true, [&](MsgBuff **w) {
    ej_put_trans(w, ej_curr_trans());
    ej_put_head(frame, w, h, true);
    msg_put_eval(frame, w, row_filter);
    put_scan_ints(w, a);
  });
}

void _rfc_cre_bt_scan_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &t, bool &has) {
    Eval *rf = msg_get_eval(r);
    ej_get_trans(r, &t);
    // Reports that t was filled. The multi-node lambda below leaves both arguments alone, because
    // there the transaction header precedes the common header and is already consumed when the
    // lambda runs.
    has = true;
    return new_bt_scan(h, lpu, rf, r);
  });
}

void _rmc_cre_bt_scan_ej(MsgRmc *req) {
  ej_rmc_recv(req, true, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    Eval *rf = msg_get_eval(r);
    return new_bt_scan(h, lpu, rf, r);
  });
}

// --- This node's stages ----------------------------------------------------------------

void bt_rpos_ej_local(char *frame, const EjHead &h, int ikey_num, int range_num, const Key *lows,
                      const Key *highs, Eval *idx_filter, const uint32_t *stores, int store_num, EjeList *stages) {
  // The argument block only points at the caller's arrays. The stage does not share them: the
  // bounds go through a message and back, so it gets freshly allocated ones.
  BtRposArg a{ikey_num, range_num, lows, highs, idx_filter, stores, store_num};
  ej_make_local(frame, h, put_rpos, make_rpos, &a, stages);
}

void bt_scan_ej_local(char *frame, const EjHead &h, Eval *row_filter, int db_id, int table_id, int index_id,
                      int src_num, EjeList *stages) {
  BtScanArg a{row_filter, db_id, table_id, index_id, src_num};
  ej_make_local(frame, h, put_scan_local, make_scan_local, &a, stages);
}

// Has to run before the first of these requests arrives, since the receivers are looked up by
// their codes.
void init_bt_scan_ej_calls() {
  set_rpc_code_fn(RPC_CRE_BT_RPOS_EJ, _rpc_cre_bt_rpos_ej);
  set_rfc_fn(RFC_CRE_BT_SCAN_EJ, _rfc_cre_bt_scan_ej);
  set_rmc_fn(RMC_CRE_BT_SCAN_EJ, _rmc_cre_bt_scan_ej);
}
