// The joins run as stages: HashJoin::run and NestJoin::run run their
// children into the join's step on the same processing elements and then
// create one join stage on each (exec/stages/join_calls.h); IndexJoin::run
// runs only its driving child and ships its index scan inside the call.
//
// A child's rows reach the stage as row images, its side's columns read
// from input slot 1 (the probe or outer child) or 2 (the build or inner
// child): a join whose children have other sides stays serial (1138), as
// does a hash join whose keys meet by value (NUMERIC, float), since the
// stages' producers hash key bytes. An index join without a join
// condition stays serial too: its stage would match on the hash alone.
// Inner joins get their residual filter
// folded into the condition: the stages test no filter there.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/index_join.h"
#include "exec/ops/nest_join.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/join_calls.h"

namespace {

Eval *jr_inner_cond(int32_t kind, Eval *cond, Eval *resid) {
  if (kind != JT_INNER || !resid) return cond;
  return cond ? make_bool_and(curr_mem(), cond, resid) : resid;
}

void jr_add_stages(EjeList *list, uint16_t step, int n, const PE *pes) {
  if (!list) return;
  for (int i = 0; i < n; ++i) list->add(EjeNode{pes[i].node, step, pes[i].lpu});
}

}  // namespace

int HashJoin::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int dist_kind,
                  int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) {
  if (num_keys || probe->input_side != 1 || build->input_side != 2 || n < 1) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  // A small build side goes whole to every stage, the probe rows dealt.
  bool broadcast = kind == JT_INNER && build->est_rows < 4.0 * n;
  int inner_src = build->run(frame, tid, n, pes, step_no, nullptr, broadcast ? 7 : 1, key_num, build_keys, stages,
                             nullptr);
  int outer_src = probe->run(frame, tid, n, pes, step_no, nullptr, broadcast ? 8 : 1, key_num, probe_keys, stages,
                             nullptr);
  // Listed before the call: a failure on the way cancels what the nodes
  // built before it.
  jr_add_stages(stages, step_no, n, pes);
  jr_add_stages(stages2, step_no, n, pes);
  rmc_cre_hashjoin_ej(frame, tid, step_no, (uint16_t)consumer_step, input_side ? input_side : 1,
                      (uint8_t)dist_kind, n, pes, consumer ? *consumer : PE{}, dist_keys ? dist_opt : 0, dist_keys,
                      target_num, targets, kind == JT_INNER ? nullptr : resid, jr_inner_cond(kind, cond, resid),
                      key_num, build_keys, probe_keys, kind, inner_src, outer_src);
  return n;
}

int NestJoin::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int dist_kind,
                  int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) {
  if (outer->input_side != 1 || inner->input_side != 2 || n < 1) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  // Each stage of a full join pads the inner rows its own outer rows did
  // not meet: with several, matched rows would come out padded as well. So
  // a full join is one stage, which still feeds every consumer PE.
  const int dest_n = n;
  if (kind == JT_FULL) n = 1;
  int inner_src = inner->run(frame, tid, n, pes, step_no, nullptr, 4, 0, nullptr, stages, nullptr);
  int outer_src = outer->run(frame, tid, n, pes, step_no, nullptr, 5, 0, nullptr, stages, nullptr);
  const uint16_t aim_input = input_side ? input_side : 1;
  const PE to = consumer ? *consumer : PE{};
  Eval *filter = kind == JT_INNER ? nullptr : resid;
  Eval *inner_cond = jr_inner_cond(kind, cond, resid);
  jr_add_stages(stages, step_no, n, pes);
  jr_add_stages(stages2, step_no, n, pes);
  if (n == dest_n)
    rmc_cre_nestjoin_ej(frame, tid, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, n, pes, to,
                        dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter, inner_cond, kind, inner_src,
                        outer_src);
  else
    rfc_cre_nestjoin_ej(frame, pes[0], tid, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_n,
                        pes, to, dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter, inner_cond, kind,
                        inner_src, outer_src);
  return n;
}

int IndexJoin::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int dist_kind,
                   int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) {
  if (num_keys || !cond || (kind != JT_INNER && kind != JT_RIGHT) || driving->input_side != 2 ||
      index->input_side != 1 || n < 1)
    zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  int src = driving->run(frame, tid, n, pes, step_no, nullptr, 1, hash_num, drv_hashes, stages, nullptr);
  jr_add_stages(stages, step_no, n, pes);
  jr_add_stages(stages2, step_no, n, pes);
  rmc_cre_idxjoin_ej(frame, tid, step_no, (uint16_t)consumer_step, input_side ? input_side : 1, (uint8_t)dist_kind, n,
                     pes, consumer ? *consumer : PE{}, dist_keys ? dist_opt : 0, dist_keys, target_num, targets,
                     kind == JT_INNER ? nullptr : resid, index, probe_num, probes, hash_num, drv_hashes, idx_hashes,
                     jr_inner_cond(kind, cond, resid), kind, src);
  return n;
}
