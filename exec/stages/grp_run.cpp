// The stages of plain aggregation, of GROUP BY by hashing and of grouping
// sets, made by their operators' run (aggr.h, hash_group.h,
// hash_grouping.h). A stage whose PE is on this node is made here, one on
// another node through its creation call (grp_calls.h).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pe/clu_pe.h"
#include "exec/expr/eval.h"
#include "exec/hash_row.h"
#include "exec/ops/aggr.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_grouping.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/aggr_ej.h"
#include "exec/stages/data_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/grp_calls.h"
#include "runtime/sys_state.h"
#include "types/registry.h"

namespace {

void grp_run_check(bool ok) {
  if (!ok) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
}

void grp_run_check_pes(int n, const PE *pes) {
  grp_run_check(n >= 1 && pes != nullptr);
}

int32_t *grp_run_ids(Aggre *const *aggrs, int a) {
  auto *ids = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)(a > 0 ? a : 1)));
  for (int j = 0; j < a; ++j) ids[j] = aggrs[j]->ordinal;
  return ids;
}

void grp_run_out(EjeList *out, PE pe, uint16_t step) {
  if (out) out->add(EjeNode{pe.node, step, pe.lpu});
}

}  // namespace

int Aggr::run(char *frame, uint64_t qid, int n, PE *pes, unsigned consumer_step, PE *consumer, int dist_kind,
              int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) {
  grp_run_check(child != nullptr && aggr_num > 0);
  grp_run_check_pes(n, pes);
  int32_t *ids = grp_run_ids(aggrs, aggr_num);
  auto *dist = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)aggr_num);
  bool one_phase = false;
  for (int j = 0; j < aggr_num; ++j) {
    dist[j] = distinct && distinct[j];
    if (dist[j] || !aggr_two_phase(aggrs[j])) one_phase = true;
  }
  PE first = pes[0];
  PE to = consumer ? *consumer : first;
  uint16_t s = step_no;
  // HAVING without GROUP BY is tested by the last stage on its one row.
  if (one_phase) {
    int m = child->run(frame, qid, 1, &first, s, &first, 6, 0, nullptr, stages, nullptr);
    EjHead h = ej_head_of(qid, s, (uint16_t)consumer_step, 1, (uint8_t)dist_kind, n, pes, to, dist_opt, dist_keys,
                          aggr_num, args, filter);
    local_cre_aggr_ej(frame, h, 1, &first, aggr_num, ids, dist, m, 1, stages);
    grp_run_out(stages2, first, s);
    return 1;
  }
  int m = child->run(frame, qid, n, pes, s, &first, 5, 0, nullptr, stages, nullptr);
  EjHead h1 = ej_head_of(qid, s, (uint16_t)(s + 1), 1, 6, n, pes, first, 0, nullptr, aggr_num, args, nullptr);
  local_cre_aggr_ej(frame, h1, n, pes, aggr_num, ids, nullptr, m, 2, stages);
  EjHead h2 = ej_head_of(qid, (uint16_t)(s + 1), (uint16_t)consumer_step, 1, (uint8_t)dist_kind, n, pes, to,
                         dist_opt, dist_keys, aggr_num, args, filter);
  local_cre_aggr_ej(frame, h2, 1, &first, aggr_num, ids, nullptr, n, 3, stages);
  grp_run_out(stages2, first, (uint16_t)(s + 1));
  return 1;
}

int HashGroup::run(char *frame, uint64_t qid, int n, PE *pes, unsigned consumer_step, PE *consumer,
                   int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) {
  int k = key_num, a = aggr_num;
  grp_run_check(child != nullptr && k > 0);
  grp_run_check_pes(n, pes);
  int32_t *ids = grp_run_ids(aggrs, a);
  bool mergeable = true;
  for (int j = 0; j < a; ++j)
    if (!aggr_two_phase(aggrs[j])) mergeable = false;
  // Rows are routed by the hash of the key bytes, but NUMERIC and
  // floating keys compare by value (1.5 = 1.50): such groups meet only
  // where the stage hashes them itself, in the partial-then-merge plan.
  bool by_value = false;
  for (int i = 0; i < k; ++i)
    if (key_kind_of((TypeID)exprs[i]->type) != KEY_BYTES) by_value = true;
  grp_run_check(mergeable || !by_value);
  // The stages' tables never grow: an estimate too small would leave long
  // chains, so they take the size a grown serial table stops at.
  int32_t buckets = (int32_t)bucket_bound(bucket_num);
  PE first = pes[0];
  PE to = consumer ? *consumer : first;
  uint16_t s = step_no;
  if (mergeable && (by_value || (double)n > est_rows)) {
    int m = child->run(frame, qid, n, pes, s, &first, 5, 0, nullptr, stages, nullptr);
    EjHead h1 = ej_head_of(qid, s, (uint16_t)(s + 1), 1, 6, n, pes, first, 0, nullptr, k + a, exprs, nullptr);
    local_cre_hashgrp_ej(frame, h1, n, pes, k, a, ids, m, buckets, 1, stages);
    EjHead h2 = ej_head_of(qid, (uint16_t)(s + 1), (uint16_t)consumer_step, 1, (uint8_t)dist_kind, n, pes, to,
                           dist_opt, dist_keys, k + a, exprs, filter);
    local_cre_hashgrp_ej(frame, h2, 1, &first, k, a, ids, n, buckets, 2, stages);
    grp_run_out(stages2, first, (uint16_t)(s + 1));
    return 1;
  }
  int m = child->run(frame, qid, n, pes, s, &first, 1, k, exprs, stages, nullptr);
  EjHead h = ej_head_of(qid, s, (uint16_t)consumer_step, 1, (uint8_t)dist_kind, n, pes, to, dist_opt, dist_keys,
                        k + a, exprs, filter);
  local_cre_hashgrp_ej(frame, h, n, pes, k, a, ids, m, buckets, 0, stages);
  for (int i = 0; i < n; ++i) grp_run_out(stages2, pes[i], s);
  return n;
}

int HashGrouping::run(char *frame, uint64_t qid, int n, PE *pes, unsigned consumer_step, PE *consumer,
                      int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) {
  int k = key_num, a = aggr_num;
  grp_run_check(child != nullptr && k > 0 && set_num > 0);
  grp_run_check_pes(n, pes);
  // Every set is merged from partial groups: there is no one-phase form.
  for (int j = 0; j < a; ++j) grp_run_check(aggr_two_phase(aggrs[j]));
  int32_t *ids = grp_run_ids(aggrs, a);
  int32_t buckets = (int32_t)HashGroup::bucket_bound(bucket_num);
  auto *types = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (size_t)k));
  for (int i = 0; i < k; ++i) types[i] = exprs[i]->type;
  PE first = pes[0];
  PE to = consumer ? *consumer : first;
  uint16_t s = step_no;
  // Rows routed by key bytes may split a group over PEs; the grouping-sets
  // stage merges every partial group by value, so either input serves.
  bool dealt = (double)n > est_rows;
  int m = dealt ? child->run(frame, qid, n, pes, s, &first, 5, 0, nullptr, stages, nullptr)
                : child->run(frame, qid, n, pes, s, &first, 1, k, exprs, stages, nullptr);
  EjHead h1 = ej_head_of(qid, s, (uint16_t)(s + 1), 1, 6, n, pes, first, 0, nullptr, k + a, exprs, nullptr);
  local_cre_hashgrp_ej(frame, h1, n, pes, k, a, ids, m, buckets, dealt ? 3 : 4, stages);
  EjHead h2 = ej_head_of(qid, (uint16_t)(s + 1), (uint16_t)consumer_step, 1, (uint8_t)dist_kind, n, pes, to,
                         dist_opt, dist_keys, 0, nullptr, filter);
  local_cre_grping_ej(frame, h2, first, k, a, types, ids, set_num, sets, n, (uint32_t)buckets, stages);
  grp_run_out(stages2, first, (uint16_t)(s + 1));
  return 1;
}
