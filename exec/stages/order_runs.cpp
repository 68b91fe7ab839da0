// The `run` of ORDER BY, DISTINCT and sort-based GROUP BY: each runs its
// child into its own step on its PEs, then builds its stages on this node
// as their creation calls' receivers build them (ej_make_local), or on
// another node through those calls when the PE is there.
//
//   OrderBy     child by round robin (5) to n local sorts on step s, each
//               feeding input i + 1 of the merge on step s + 1 at the first
//               PE, which sends to the consumer; 1 producer
//   Distinct    child by the hash of the outputs (1) to n distinct stages;
//               n producers
//   SortGroup   child by the hash of the group keys (1) to n sort grouping
//               stages (one when there is no key); that many producers
//
// What the stages cannot do as the serial operator does is refused with
// 1138 (the collector then runs the tree serially): marks for a merge
// join, a ties limit past 32 bits, keys that meet by value rather than by
// bytes (NUMERIC, floats), a merge step that is its consumer's step, and
// expressions that read a row slot other than input 1.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/hash_row.h"
#include "exec/ops/distinct.h"
#include "exec/ops/order_by.h"
#include "exec/ops/sort_group.h"
#include "exec/ship/ej_head.h"
#include "exec/ship/msg_fields.h"
#include "exec/sort.h"
#include "exec/stages/distinct_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/order_calls.h"
#include "exec/stages/order_ej.h"
#include "exec/stages/sort_grp_ej.h"
#include "runtime/sys_state.h"
#include "types/registry.h"

namespace {

[[noreturn]] void or_refuse() {
  zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  __builtin_unreachable();
}

// Stages read their input rows, and evaluate their filter on their output
// rows, through input slot 1.
void or_need_slot1(const Scan *s) {
  if (!s || s->input_side != 1) or_refuse();
}

struct OrArgs {
  CmpItem *items;
  bool distinct, sort_opt;
  int32_t ties, src_num, type;
  uint32_t buckets;
  int32_t g, a;
  const int32_t *ids;
  const uint8_t *dist;
};

void or_put_items(MsgBuff **w, const CmpItem *k) {
  int32_t n = 0;
  for (const CmpItem *i = k; i; i = i->next) ++n;
  msg_put_i4(w, n);
  msg_put_i2(w, (int16_t)(uint16_t)(n * 48));
  for (; k; k = k->next) {
    uint8_t img[48] = {};
    memcpy(img + 8, &k->col_no, 4);
    memcpy(img + 12, &k->dir, 4);
    memcpy(img + 16, &k->type_id, 4);
    img[44] = k->nulls_first;
    msg_put_any(w, img, 48);
  }
}

CmpItem *or_get_items(MsgBuff *r) {
  int32_t n = msg_get_i4(r);
  uint32_t len;
  const uint8_t *p = msg_get_data(r, &len);
  ship_check(n >= 0 && len == (uint32_t)n * 48);
  if (n == 0) return nullptr;
  auto *items = (CmpItem *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * (size_t)n));
  for (int32_t i = 0; i < n; ++i, p += 48) {
    memcpy(&items[i].col_no, p + 8, 4);
    memcpy(&items[i].dir, p + 12, 4);
    memcpy(&items[i].type_id, p + 16, 4);
    items[i].nulls_first = p[44];
    items[i].cmp = msg_type_cmp((int32_t)items[i].type_id);
    items[i].next = i + 1 < n ? &items[i + 1] : nullptr;
  }
  return items;
}

void or_put_order(char *, MsgBuff **w, void *arg) { or_put_items(w, ((OrArgs *)arg)->items); }

DataEj *or_make_order(MsgBuff *r, const EjHead &h, void *arg) {
  auto *a = (OrArgs *)arg;
  CmpItem *items = or_get_items(r);
  return new OrderEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                     h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, items,
                     a->distinct, a->sort_opt, a->ties, a->src_num, a->type);
}

DataEj *or_make_distinct(MsgBuff *, const EjHead &h, void *arg) {
  auto *a = (OrArgs *)arg;
  return new DistinctEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                        h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, a->src_num,
                        a->buckets);
}

DataEj *or_make_sort_grp(MsgBuff *r, const EjHead &h, void *arg) {
  auto *a = (OrArgs *)arg;
  CmpItem *items = or_get_items(r);
  // The stage keeps its ordinals and flags: copies in its own context.
  auto *ids = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(a->a > 0 ? a->a : 1)));
  auto *dist = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)(a->a > 0 ? a->a : 1));
  memcpy(ids, a->ids, sizeof(int32_t) * (size_t)a->a);
  memcpy(dist, a->dist, (size_t)a->a);
  return new SortGrpEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                       h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, a->g, items,
                       a->a, ids, dist, a->src_num);
}

}  // namespace

int OrderBy::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
                 int key_num, Eval **keys_in, EjeList *stages, EjeList *last) {
  if (use_marks || n < 1 || target_num <= 0 || ties < 0 || ties > INT32_MAX || consumer_step == step_no + 1u)
    or_refuse();
  or_need_slot1(child);
  int src = child->run(frame, tid, n, pes, step_no, nullptr, 5, 0, nullptr, stages, nullptr);
  OrArgs a{};
  a.items = keys;
  a.distinct = distinct != 0;
  a.sort_opt = sort_flag != 0;
  a.ties = (int32_t)ties;
  for (int i = 0; i < n; ++i) {
    EjHead h = ej_head_of(tid, step_no, (uint16_t)(step_no + 1), (uint16_t)(i + 1), 6, 0, nullptr, pes[0], 0,
                          nullptr, target_num, targets, nullptr);
    h.lpu = pes[i].lpu;
    a.src_num = src;
    a.type = 1;
    if (pes[i].node != (uint16_t)my_node_id) {
      stages->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
      rfc_cre_order_ej(frame, pes[i], tid, step_no, (uint16_t)(step_no + 1), (uint16_t)(i + 1), 6, 0, nullptr,
                       pes[0], 0, nullptr, target_num, targets, nullptr, keys, a.distinct, a.sort_opt, a.ties, src,
                       1);
      continue;
    }
    ej_make_local(frame, h, or_put_order, or_make_order, &a, stages);
  }
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  EjHead h = ej_head_of(tid, (uint16_t)(step_no + 1), (uint16_t)consumer_step, 1, (uint8_t)eje_mode, n, pes, to,
                        key_num, keys_in, target_num, targets, nullptr);
  h.lpu = pes[0].lpu;
  a.src_num = n;
  a.type = 2;
  EjeNode merge{pes[0].node, (uint16_t)(step_no + 1), pes[0].lpu};
  if (pes[0].node != (uint16_t)my_node_id) {
    stages->add(merge);
    rfc_cre_order_ej(frame, pes[0], tid, merge.step, (uint16_t)consumer_step, 1, (uint8_t)eje_mode, n, pes, to,
                     key_num, keys_in, target_num, targets, nullptr, keys, a.distinct, a.sort_opt, a.ties, n, 2);
  } else {
    ej_make_local(frame, h, or_put_order, or_make_order, &a, stages);
  }
  if (last) last->add(merge);
  return 1;
}

int Distinct::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
                  int key_num, Eval **keys_in, EjeList *stages, EjeList *last) {
  if (n < 1 || target_num <= 0 || num_keys || num_key_flags(curr_mem(), keys, target_num)) or_refuse();
  or_need_slot1(child);
  or_need_slot1(this);
  int src = child->run(frame, tid, n, pes, step_no, nullptr, 1, target_num, keys, stages, nullptr);
  OrArgs a{};
  a.src_num = src;
  a.buckets = bucket_num / (uint32_t)n;
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  for (int i = 0; i < n; ++i) {
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, 1, (uint8_t)eje_mode, n, pes, to, key_num, keys_in,
                          target_num, keys, filter);
    h.lpu = pes[i].lpu;
    if (pes[i].node != (uint16_t)my_node_id) {
      stages->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
      rfc_cre_distinct_ej(frame, pes[i], tid, step_no, (uint16_t)consumer_step, 1, (uint8_t)eje_mode, n, pes, to,
                          key_num, keys_in, target_num, keys, filter, a.src_num, a.buckets);
    } else {
      ej_make_local(frame, h, nullptr, or_make_distinct, &a, stages);
    }
    if (last) last->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
  }
  return n;
}

int SortGroup::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
                   int key_num_in, Eval **keys_in, EjeList *stages, EjeList *last) {
  int w = key_num + aggr_num;
  if (n < 1 || w <= 0 || num_key_flags(curr_mem(), exprs, key_num)) or_refuse();
  or_need_slot1(child);
  or_need_slot1(this);
  // Without a key every row is one group: one stage takes them all.
  if (key_num == 0) n = 1;
  std::vector<int32_t> ids((size_t)aggr_num + 1);
  std::vector<uint8_t> dist((size_t)aggr_num + 1);
  for (int i = 0; i < aggr_num; ++i) {
    int32_t o = aggrs[i] ? aggrs[i]->ordinal : 0;
    if (o < 1 || o > BUILDIN_AGGR_NUM || buildin_aggrs[o - 1] != aggrs[i]) or_refuse();
    ids[(size_t)i] = o;
    dist[(size_t)i] = distinct && distinct[i] ? 1 : 0;
  }
  int src = child->run(frame, tid, n, pes, step_no, nullptr, 1, key_num, exprs, stages, nullptr);
  OrArgs a{};
  a.src_num = src;
  a.g = key_num;
  a.a = aggr_num;
  a.ids = ids.data();
  a.dist = dist.data();
  a.items = keys;
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  for (int i = 0; i < n; ++i) {
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, 1, (uint8_t)eje_mode, n, pes, to, key_num_in,
                          keys_in, w, exprs, filter);
    h.lpu = pes[i].lpu;
    if (pes[i].node != (uint16_t)my_node_id) {
      stages->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
      rfc_cre_sort_grp_ej(frame, pes[i], tid, step_no, (uint16_t)consumer_step, 1, (uint8_t)eje_mode, n, pes, to,
                          key_num_in, keys_in, w, exprs, filter, key_num, aggr_num, keys, ids.data(), dist.data(),
                          src);
    } else {
      ej_make_local(frame, h, or_put_order, or_make_sort_grp, &a, stages);
    }
    if (last) last->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
  }
  return n;
}
