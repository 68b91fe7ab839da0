// The creation calls of the order, distinct and sort grouping stages (see
// order_calls.h).
#include "exec/stages/order_calls.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/ship/msg_fields.h"
#include "exec/sort.h"
#include "exec/stages/distinct_ej.h"
#include "exec/stages/order_ej.h"
#include "exec/stages/sort_grp_ej.h"
#include "types/registry.h"

namespace {

// Carries the settings of three kinds of stage to the nodes that run them and builds the stages
// there. A creation call gathers the common fields in an EjHead, and a callback writes the head
// and then the stage's own fields. On the receiving node a matching callback reads those fields in
// the same order, checks them and returns a new stage. Nothing in the message names a field, so a
// writer and its reader must be changed together.
constexpr uint32_t kOcItem = 48;
constexpr int kOcCol = 8, kOcDir = 12, kOcType = 16, kOcNulls = 44;

int32_t oc_item_count(const CmpItem *k) {
  int32_t n = 0;
  for (; k; k = k->next) ++n;
  return n;
}

// The list must hold at least n items, because the byte length goes out first; a longer list is
// cut at n. The length field has 16 bits, so 1365 items (65,520 bytes) fit and 1366 raise. A
// negative n becomes a huge unsigned value and raises too.
void oc_put_items(MsgBuff **w, const CmpItem *k, int32_t n) {
  if ((uint64_t)n * kOcItem > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  // The unsigned cast keeps the bit pattern when the length passes 32,767, as with 700 items and
  // 33,600 bytes.
  msg_put_i2(w, (int16_t)(uint16_t)(n * kOcItem));
  for (; k && n > 0; k = k->next, --n) {
    // Zeroed first so the bytes between the fields are defined. The compare routine and the next
    // pointer are not sent, as addresses mean nothing in another process.
    uint8_t img[kOcItem] = {};
    memcpy(img + kOcCol, &k->col_no, 4);
    memcpy(img + kOcDir, &k->dir, 4);
    memcpy(img + kOcType, &k->type_id, 4);
    img[kOcNulls] = k->nulls_first;
    msg_put_any(w, img, kOcItem);
  }
}

// `n` items over columns below `cols`, linked in order in the current
// memory context; null for none.
CmpItem *oc_get_items(MsgBuff *r, int32_t n, int32_t cols) {
  uint32_t len;
  const uint8_t *p = msg_get_data(r, &len);
  // The count and the byte length travel separately and must agree: 3 items need 144 bytes.
  ship_check(n >= 0 && len == (uint32_t)n * kOcItem);
  if (n == 0) return nullptr;
  auto *items = (CmpItem *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * (size_t)n));
  for (int32_t i = 0; i < n; ++i, p += kOcItem) {
    CmpItem &k = items[i];
    memcpy(&k.col_no, p + kOcCol, 4);
    memcpy(&k.dir, p + kOcDir, 4);
    memcpy(&k.type_id, p + kOcType, 4);
    k.nulls_first = p[kOcNulls];
    // The column number later picks a field of the stage's rows, so it is held to 0 through cols -
    // 1.
    ship_check(k.col_no >= 0 && k.col_no < cols);
    k.cmp = msg_type_cmp((int32_t)k.type_id);
    k.next = i + 1 < n ? &items[i + 1] : nullptr;
  }
  return items;
}

// Reads a count and refuses a negative one; 0 passes.
int32_t oc_get_count(MsgBuff *r) {
  int32_t n = msg_get_i4(r);
  ship_check(n >= 0);
  return n;
}

// --- Order ---------------------------------------------------------------

void oc_put_order(MsgBuff **w, CmpItem *items, bool distinct, bool sort_opt, int32_t ties, int32_t src_num,
               int32_t type) {
  int32_t n = oc_item_count(items);
  msg_put_i4(w, n);
  oc_put_items(w, items, n);
  msg_put_bool(w, distinct);
  msg_put_bool(w, sort_opt);
  msg_put_i4(w, ties);
  msg_put_i4(w, src_num);
  msg_put_i4(w, type);
}

// Rebuilds an order stage from what oc_put_order wrote. The fields go into locals first because
// they must be read in message order, while C++ leaves the evaluation order of function arguments
// open. The stage keeps the pointer to the item list, which has to outlive it.
DataEj *oc_make_order(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t n = oc_get_count(r);
  CmpItem *items = oc_get_items(r, n, h.out_num);
  bool distinct = msg_get_bool(r);
  bool sort_opt = msg_get_bool(r);
  int32_t ties = msg_get_i4(r);
  int32_t src_num = oc_get_count(r);
  int32_t type = msg_get_i4(r);
  // Type 2 opens one input per sender, so its sender count is capped as well; type 1 puts all
  // senders on one input.
  ship_check(type == 1 || (type == 2 && src_num <= 0xFFFF));
  return new OrderEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                     h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, items, distinct,
                     sort_opt, ties, src_num, type);
}

// --- Distinct ------------------------------------------------------------

DataEj *oc_make_distinct(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  // Mirrors the two writes made directly in the distinct creation calls, which have no put helper.
  int32_t src_num = oc_get_count(r);
  uint32_t buckets = msg_get_ui4(r);
  return new DistinctEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, src_num,
                        buckets);
}

// --- Sort grouping -------------------------------------------------------

void oc_put_sort_grp(MsgBuff **w, int32_t g, int32_t a, CmpItem *items, const int32_t *ids, const uint8_t *dist,
                  int32_t src_num) {
  // Both counts go first because the receiver checks the lengths of the three arrays after them
  // against g and a.
  msg_put_i4(w, g);
  msg_put_i4(w, a);
  oc_put_items(w, items, g);
  // The ordinals take 4 bytes each under a 16-bit length: 16,383 fit, 16,384 raise.
  if ((uint64_t)a * 4 > 0xFFFF) zm_raise(ERROR, ERR_SHIP_TOO_LONG);
  msg_put_data(w, ids, (uint32_t)a * 4);
  msg_put_data(w, dist, (uint32_t)a);
  msg_put_i4(w, src_num);
}

DataEj *oc_make_sort_grp(MsgBuff *r, const EjHead &h, uint8_t lpu) {
  int32_t g = oc_get_count(r);
  int32_t a = oc_get_count(r);
  // Output columns are the group keys plus the aggregates: g 2 and a 3 need out_num 5. The sum is
  // taken in 64 bits because two large counts could overflow 32.
  ship_check((int64_t)g + a == h.out_num);
  // Passing g as the column bound too limits the sort items to the first g columns.
  CmpItem *items = oc_get_items(r, g, g);
  uint32_t len;
  auto *ids = (int32_t *)msg_read_data(r, &len);
  ship_check(len == (uint32_t)a * 4);
  // Ordinals start at 1, so ordinal 1 reads table slot 0. The range is tested before the lookup,
  // and an empty slot is refused as well.
  for (int32_t i = 0; i < a; ++i) ship_check(ids[i] >= 1 && ids[i] <= BUILDIN_AGGR_NUM && buildin_aggrs[ids[i] - 1]);
  auto *dist = (uint8_t *)msg_read_data(r, &len);
  ship_check(len == (uint32_t)a);
  int32_t src_num = oc_get_count(r);
  return new SortGrpEj(h.tid, h.step, h.aim_step, lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, g, items, a,
                       ids, dist, src_num);
}

}  // namespace

// Creates the stage on one processing element: target.node picks the receiving node, and
// target.lpu travels in the head.
void rfc_cre_order_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, CmpItem *sort_items, bool distinct, bool sort_opt,
                      int32_t ties_limit, int32_t src_num, int32_t type) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_ORDER_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    oc_put_order(w, sort_items, distinct, sort_opt, ties_limit, src_num, type);
  });
}

void rmc_cre_order_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                      uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
                      Eval **outs, Eval *filter, CmpItem *sort_items, bool distinct, bool sort_opt,
                      int32_t ties_limit, int32_t src_num, int32_t type) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_ORDER_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    oc_put_order(w, sort_items, distinct, sort_opt, ties_limit, src_num, type);
  });
}

// The bucket count goes out unsigned and after the sender count, the way oc_make_distinct reads
// them.
void rfc_cre_distinct_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t src_num, uint32_t bucket_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_DISTINCT_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    msg_put_i4(w, src_num);
    msg_put_ui4(w, bucket_num);
  });
}

void rmc_cre_distinct_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, int32_t src_num, uint32_t bucket_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_DISTINCT_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    msg_put_i4(w, src_num);
    msg_put_ui4(w, bucket_num);
  });
}

// The counts size the arrays passed with them: sort_items has one item per group key, aggr_ids and
// aggr_distinct one entry per aggregate. The receiver refuses the message unless the counts add up
// to out_num.
void rfc_cre_sort_grp_ej(char *frame, PE target, uint64_t tid, uint16_t step, uint16_t aim_step,
                         uint16_t aim_input, uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num,
                         Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t grp_key_num,
                         int32_t aggr_num, CmpItem *sort_items, const int32_t *aggr_ids,
                         const uint8_t *aggr_distinct, int32_t src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  h.lpu = target.lpu;
  ej_rfc_call(target.node, RFC_CRE_SORT_GRP_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, false);
    oc_put_sort_grp(w, grp_key_num, aggr_num, sort_items, aggr_ids, aggr_distinct, src_num);
  });
}

void rmc_cre_sort_grp_ej(char *frame, uint64_t tid, uint16_t step, uint16_t aim_step, uint16_t aim_input,
                         uint8_t eje_mode, int dest_num, PE *dests, PE dest_pe, int key_num, Eval **keys,
                         int out_num, Eval **outs, Eval *filter, int32_t grp_key_num, int32_t aggr_num,
                         CmpItem *sort_items, const int32_t *aggr_ids, const uint8_t *aggr_distinct,
                         int32_t src_num) {
  EjHead h = ej_head_of(tid, step, aim_step, aim_input, eje_mode, dest_num, dests, dest_pe, key_num, keys, out_num,
                        outs, filter);
  ej_rmc_call(ej_pe_nodes(dest_num, dests), RMC_CRE_SORT_GRP_EJ, false, [&](MsgBuff **w) {
    ej_put_head(frame, w, h, true);
    oc_put_sort_grp(w, grp_key_num, aggr_num, sort_items, aggr_ids, aggr_distinct, src_num);
  });
}

// The callback builds the stage with the lpu handed to it, not with h.lpu, and ignores its last
// two parameters. The receivers below follow the same pattern.
void _rfc_cre_order_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return oc_make_order(r, h, lpu);
  });
}

void _rmc_cre_order_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return oc_make_order(r, h, lpu);
  });
}

void _rfc_cre_distinct_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return oc_make_distinct(r, h, lpu);
  });
}

void _rmc_cre_distinct_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return oc_make_distinct(r, h, lpu);
  });
}

void _rfc_cre_sort_grp_ej(MsgRfc *req) {
  ej_rfc_recv(req, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return oc_make_sort_grp(r, h, lpu);
  });
}

void _rmc_cre_sort_grp_ej(MsgRmc *req) {
  ej_rmc_recv(req, false, [](MsgBuff *r, const EjHead &h, uint8_t lpu, EjTransHead &, bool &) {
    return oc_make_sort_grp(r, h, lpu);
  });
}

// Ties each call number to its receiver. Single-node and multi-node calls are registered
// separately, so a stage kind needs an entry in both groups.
void init_order_calls() {
  set_rfc_fn(RFC_CRE_ORDER_EJ, _rfc_cre_order_ej);
  set_rfc_fn(RFC_CRE_DISTINCT_EJ, _rfc_cre_distinct_ej);
  set_rfc_fn(RFC_CRE_SORT_GRP_EJ, _rfc_cre_sort_grp_ej);
  set_rmc_fn(RMC_CRE_ORDER_EJ, _rmc_cre_order_ej);
  set_rmc_fn(RMC_CRE_DISTINCT_EJ, _rmc_cre_distinct_ej);
  set_rmc_fn(RMC_CRE_SORT_GRP_EJ, _rmc_cre_sort_grp_ej);
}
