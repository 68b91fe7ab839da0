// WithRef: a reader of a WITH query (with_ref.h).
#include "exec/ops/with_ref.h"

#include "base/err.h"
#include "exec/exec_thd.h"
#include "exec/ops/with_qry.h"
#include "exec/ship/ej_head.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_collector.h"
#include "exec/stages/window_calls.h"
#include "runtime/sys_state.h"

WithRef::WithRef(MemCtx *, int32_t tgt_num, Eval **tgts, WithQry *q, Eval *flt, uint16_t step,
                 uint8_t side)
    : wq(q) {
  set_common(T_WithRef, tgts, tgt_num, flt, step, side, sizeof(State));
  ++q->refs;
}

void WithRef::init(char *frame) {
  if (!staged) wq->prepare(frame);
  init_state(frame, sizeof(State));
  state<State>(frame)->pos = -1;
}

bool WithRef::begin(char *frame) {
  wq->prepare(frame);
  head(frame)->rows = 0;
  state<State>(frame)->pos = -1;
  return wq->row_count(frame) > 0;
}

bool WithRef::next(char *frame) {
  State *s = state<State>(frame);
  ++head(frame)->rows;
  check_cancel(frame);
  ExecThd *ex = exec_thd();
  const uint8_t *prev = ex->cur_row;
  for (;;) {
    const uint8_t *row = wq->next_row(frame, &s->read, &s->pos);
    if (!row) {
      release_cells(frame);
      return false;
    }
    ex->cur_row = row;
    bool pass;
    try {
      // The filter reads the cells (see the planner).
      eval_targets(frame);
      pass = filter_passes(frame);
    } catch (...) {
      ex->cur_row = prev;
      throw;
    }
    ex->cur_row = prev;
    if (pass) return true;
  }
}

namespace {

struct RefStageArg {
  uint16_t with_step;
  uint8_t lpu;
};

void put_ref_stage(char *, MsgBuff **w, void *arg) { with_ref_ej_put(w, ((RefStageArg *)arg)->with_step); }

DataEj *make_ref_stage(MsgBuff *r, const EjHead &h, void *arg) {
  return with_ref_ej_make(r, h, ((RefStageArg *)arg)->lpu);
}

}  // namespace

int WithRef::run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
                 int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *) {
  uint64_t tid = 0;
  int pe_num = 0;
  PE *pes = nullptr;
  // A row of no columns does not travel in a data message.
  if (target_num <= 0 || !wq->stage_pes(frame, &tid, &pe_num, &pes) || tid != query_id)
    zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  PE to = consumer ? *consumer : PE{(uint16_t)my_node_id, 0, 0};
  // A join's second input reads the rows of its side 2.
  const uint16_t aim_input = input_side == 2 ? 2 : 1;
  bool elsewhere = false;
  for (int i = 0; i < pe_num; ++i) elsewhere |= pes[i].node != (uint16_t)my_node_id;
  if (elsewhere) {
    // One reference stage on each WITH PE, reading that PE's share: the
    // multi-node call builds its stages on the PEs of the consumer list,
    // so that list must be the WITH query's own.
    bool same = dest_num == pe_num && dests;
    for (int i = 0; same && i < pe_num; ++i)
      same = dests[i].node == pes[i].node && dests[i].lpu == pes[i].lpu;
    if (!same) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
    // Listed before the call: a failure on the way cancels what the nodes
    // built before it.
    for (int i = 0; i < pe_num; ++i) stages->add(EjeNode{pes[i].node, step_no, pes[i].lpu});
    rmc_cre_with_ref_ej(frame, query_id, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind, dest_num,
                        dests, to, dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter, wq->step);
    return pe_num;
  }
  int n = 0;
  for (int i = 0; i < pe_num; ++i) {
    if (pes[i].node != (uint16_t)my_node_id) continue;
    EjHead h = ej_head_of(query_id, step_no, (uint16_t)consumer_step, aim_input, (uint8_t)dist_kind,
                          dest_num, dests, to, dist_keys ? dist_opt : 0, dist_keys, target_num, targets, filter);
    h.lpu = pes[i].lpu;
    RefStageArg a{wq->step, pes[i].lpu};
    ej_make_local(frame, h, put_ref_stage, make_ref_stage, &a, stages);
    ++n;
  }
  if (n == 0) zm_raise(ERROR, ERR_EJ_NOT_SHIPPABLE);
  return n;
}

void WithRef::pause(char *) {}
void WithRef::stop(char *) {}

void WithRef::clean(char *frame) {
  free_cells(frame);
  var_release(&state<State>(frame)->read);
}
