// The `run` of the hash sub-query link, the set operations and the
// sub-query blocks under them: each runs its inputs into its own step and
// builds its stages on this node as their creation calls' receivers build
// them (ej_make_local), or on another node through those calls when the
// PE is there.
//
//   SubQry    its child dealt (5) to one sub-query stage per PE, which
//             projects the rows through the targets and sends them on
//   HashLink  the outer rows to input 1, the sub-query's rows to input 2
//             (its targets, the keys first); both sides by the hash of
//             the keys (1), or, for the
//             NOT IN form and a link without keys, the sub-query's rows
//             to every stage (7) and the outer rows dealt (8), so a stage
//             tests its rows against the whole sub-query; dir 1 (marking)
//             where the serial operator hashes the outer rows
//   IndexLink the index side travels as the stage's local plan (each
//             stage reads the whole index); direction 1: the outer rows
//             dealt (8) to n stages; direction 0: the sub-query's rows,
//             hashed by their keys, to one stage, so no outer row is
//             fetched, and sent, by two
//   SetOper   both inputs by the hash of the whole row (3)
//
// Refused with 1138 (the tree runs serially): keys or columns that meet by
// value (NUMERIC, floats), since the stages compare bytes; an index link
// with a filter on its rows, or fetching by its compared values; INTERSECT ALL
// and EXCEPT ALL, which the serial operator answers as multisets; a
// grouped link's empty-group value, a scalar link; a sub-query with a
// stop condition, limit, offset, filter or ROWNUM (the stages would number
// and limit their shares apart); inputs on other row slots.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/index_link.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/filter_ej.h"
#include "exec/stages/link_calls.h"
#include "runtime/sys_state.h"

namespace {

[[noreturn]] void lr_refuse() {
  zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  __builtin_unreachable();
}

struct SubQryArgs {
  int32_t src_num;
};

DataEj *lr_make_subqry(MsgBuff *, const EjHead &h, void *arg) {
  auto *a = (SubQryArgs *)arg;
  return new SubQryEj(h.tid, h.step, h.aim_step, h.lpu, h.aim_input, (uint8_t)h.eje_mode, (int16_t)h.charset_id,
                      h.dest_num, h.dests, h.dest_pe, h.key_num, h.keys, h.out_num, h.outs, h.filter, a->src_num,
                      nullptr, false);
}

int8_t lr_rownum(Eval *e, void *, void *) { return e->kind == EV_ROWNUM ? 1 : -1; }

void lr_add(EjeList *list, uint16_t step, PE pe) {
  if (list) list->add(EjeNode{pe.node, step, pe.lpu});
}

bool lr_remote(PE pe) { return pe.node != (uint16_t)my_node_id; }

}  // namespace

int SubQry::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
                int key_num_in, Eval **keys_in, EjeList *stages, EjeList *last) {
  // A plain projection only: stages would number, limit and filter their
  // shares apart.
  if (n < 1 || !child || stop_cond || limit >= 0 || skip > 0 || filter || local || target_num <= 0 ||
      child->input_side != 1)
    lr_refuse();
  for (int32_t i = 0; i < target_num; ++i)
    if (traver_check_eval(targets[i], lr_rownum, nullptr, nullptr) >= 0) lr_refuse();
  int src = child->run(frame, tid, n, pes, step_no, nullptr, 5, 0, nullptr, stages, nullptr);
  SubQryArgs a{src};
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  for (int i = 0; i < n; ++i) {
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, input_side ? input_side : 1, (uint8_t)eje_mode, n,
                          pes, to, key_num_in, keys_in, target_num, targets, nullptr);
    h.lpu = pes[i].lpu;
    if (lr_remote(pes[i])) {
      // Listed before the call: a failure on the way cancels what that
      // node built before it.
      lr_add(stages, step_no, pes[i]);
      rfc_cre_subqry_ej(frame, pes[i], tid, step_no, (uint16_t)consumer_step, h.aim_input, (uint8_t)eje_mode, n,
                        pes, to, key_num_in, keys_in, target_num, targets, nullptr, nullptr, src);
    } else {
      ej_make_local(frame, h, nullptr, lr_make_subqry, &a, stages);
    }
    lr_add(last, step_no, pes[i]);
  }
  return n;
}

int HashLink::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
                  int key_num_in, Eval **keys_in, EjeList *stages, EjeList *last) {
  if (n < 1 || !dynamic_cast<SubQry *>(inner) || !inner->targets || num_keys || empty_val || sel_flag || link_kind == SLK_SCALAR)
    lr_refuse();
  if (outer->input_side != 1 || inner->input_side != 2) lr_refuse();
  MemCtx *m = curr_mem();
  // The sub-query's keys are its first columns.
  Eval **sub_keys = nullptr;
  if (key_num > 0) {
    sub_keys = (Eval **)mc_alloc0(m, (uint32_t)(sizeof(Eval *) * (size_t)key_num));
    for (int32_t i = 0; i < key_num; ++i) sub_keys[i] = make_scan_data(m, inner, i, inner->targets[i]->type);
  }
  bool spread = key_num == 0 || not_in_form();
  PE self{(uint16_t)my_node_id, 0, 0};
  inner->run(frame, tid, n, pes, step_no, nullptr, spread ? 7 : 1, key_num, sub_keys, stages, nullptr);
  int main_src = outer->run(frame, tid, n, pes, step_no, nullptr, spread ? 8 : 1, key_num, key_exprs, stages,
                            nullptr);
  HashLinkArgs a{};
  a.pair = resid;
  a.link_kind = link_kind;
  a.rop = cmp;
  a.n_link = cmp_num;
  a.links = cmp_exprs;
  a.cols = positions;
  a.types = cmp_types;
  a.n_key = key_num;
  // The IN / NOT IN form hashes the compared values themselves.
  a.hkeys = left_keys() ? nullptr : key_exprs;
  a.main_num = main_src;
  a.sub_num = n;  // one sub-query stage per PE
  a.dir = swap ? 1 : 0;
  PE to = consumer ? *consumer : self;
  for (int i = 0; i < n; ++i) {
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, input_side ? input_side : 1, (uint8_t)eje_mode,
                          n, pes, to, key_num_in, keys_in, 0, nullptr, filter);
    h.lpu = pes[i].lpu;
    if (lr_remote(pes[i])) {
      lr_add(stages, step_no, pes[i]);
      rfc_cre_hashlink_ej(frame, pes[i], tid, step_no, (uint16_t)consumer_step, h.aim_input, (uint8_t)eje_mode, n,
                          pes, to, key_num_in, keys_in, 0, nullptr, filter, a);
    } else {
      ej_make_local(frame, h, ej_put_hashlink_local, ej_make_hashlink_local, &a, stages);
    }
    lr_add(last, step_no, pes[i]);
  }
  return n;
}

int IndexLink::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer,
                   int eje_mode, int key_num_in, Eval **keys_in, EjeList *stages, EjeList *last) {
  bool left_keys = hash_num > 0 && hash_num == cmp_num && outer_hash == cmp_exprs;
  if (n < 1 || !iscan || inner->tag != T_SubQry || !inner->targets || num_keys || filter ||
      (left_keys && direction == 0) ||
      probe_num < 1 || (direction != 0 && direction != 1) || (direction == 0 && !dir0_kind(link_kind)) ||
      link_kind == SLK_SCALAR || outer->input_side != 1 || inner->input_side != 2)
    lr_refuse();
  PE self{(uint16_t)my_node_id, 0, 0};
  PE to = consumer ? *consumer : self;
  Scan *plan = direction == 1 ? inner : outer;
  // Direction 0 makes one stage, which still sends to all n consumers.
  int made = direction == 1 ? n : 1;
  int src;
  if (direction == 1) {
    src = outer->run(frame, tid, n, pes, step_no, nullptr, 8, hash_num, outer_hash, stages, nullptr);
  } else {
    MemCtx *m = curr_mem();
    Eval **sub_keys = (Eval **)mc_alloc0(m, (uint32_t)(sizeof(Eval *) * (size_t)(hash_num + 1)));
    for (int32_t i = 0; i < hash_num; ++i) sub_keys[i] = make_scan_data(m, inner, i, inner->targets[i]->type);
    src = inner->run(frame, tid, 1, pes, step_no, nullptr, 1, hash_num, sub_keys, stages, nullptr);
  }
  IdxLinkArgs a{};
  a.link_kind = link_kind;
  a.rop = cmp;
  a.n_link = cmp_num;
  a.links = cmp_exprs;
  a.cols = positions;
  a.types = cmp_types;
  a.n_key = hash_num;
  // x IN (q) by its own values: the link expressions are the keys.
  a.hkeys = left_keys ? nullptr : outer_hash;
  a.src_num = src;
  a.dir = direction;
  a.plan = plan;
  a.n_ikey = probe_num;
  a.ikeys = probe_keys;
  // The residual condition decides each candidate pair: the stage's filter.
  uint16_t in = input_side ? input_side : 1;
  if (direction == 1)
    rmc_cre_idxlink_ej(frame, tid, step_no, (uint16_t)consumer_step, in, (uint8_t)eje_mode, n, pes, to, key_num_in,
                       keys_in, 0, nullptr, resid, a);
  else
    rfc_cre_idxlink_ej(frame, pes[0], tid, step_no, (uint16_t)consumer_step, in, (uint8_t)eje_mode, n, pes, to,
                       key_num_in, keys_in, 0, nullptr, resid, a);
  for (int i = 0; i < made; ++i) {
    if (stages) stages->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
    if (last) last->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
  }
  return made;
}

int SetOper::run(char *frame, uint64_t tid, int n, PE *pes, unsigned consumer_step, PE *consumer, int eje_mode,
                 int key_num_in, Eval **keys_in, EjeList *stages, EjeList *last) {
  if (n < 1 || num_cols || multiset() || !left || !right || left->input_side != 1 || right->input_side != 2 ||
      left->target_num != right->target_num)
    lr_refuse();
  int left_src = left->run(frame, tid, n, pes, step_no, nullptr, 3, 0, nullptr, stages, nullptr);
  int right_src = right->run(frame, tid, n, pes, step_no, nullptr, 3, 0, nullptr, stages, nullptr);
  SetOperArgs a{kind, all, left_src, right_src};
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  for (int i = 0; i < n; ++i) {
    EjHead h = ej_head_of(tid, step_no, (uint16_t)consumer_step, input_side ? input_side : 1, (uint8_t)eje_mode,
                          n, pes, to, key_num_in, keys_in, 0, nullptr, nullptr);
    h.lpu = pes[i].lpu;
    if (lr_remote(pes[i])) {
      lr_add(stages, step_no, pes[i]);
      rfc_cre_setoper_ej(frame, pes[i], tid, step_no, (uint16_t)consumer_step, h.aim_input, (uint8_t)eje_mode, n,
                         pes, to, key_num_in, keys_in, 0, nullptr, nullptr, kind, all, left_src, right_src);
    } else {
      ej_make_local(frame, h, ej_put_setoper_local, ej_make_setoper_local, &a, stages);
    }
    lr_add(last, step_no, pes[i]);
  }
  return n;
}
