// SubQry (sub_qry.h).
#include "exec/ops/sub_qry.h"

#include "base/err.h"
#include "exec/ops/op_rows.h"

namespace {

struct SubQryState {
  int64_t skipped;
  int64_t given;
};

}  // namespace

SubQry::SubQry(MemCtx *, Scan *c, int32_t tgt_num, Eval **tgts, Eval *flt, Eval *stop, uint16_t step,
               uint8_t side)
    : child(c), stop_cond(stop) {
  set_common(T_SubQry, tgts, tgt_num, flt, step, side, sizeof(SubQryState));
  if (child) {
    est_rows = child->est_rows;
    est_cost = child->est_cost;
  }
}

void SubQry::init(char *frame) {
  if (child) child->init(frame);
  init_state(frame, sizeof(SubQryState));
}

bool SubQry::begin(char *frame) {
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  *state<SubQryState>(frame) = {};
  // The counters are reset before this test, and the child is not begun when the test fails.
  if (const_filter_fails(frame)) return false;
  // A query without a FROM tree is its one row of targets.
  return child ? child->begin(frame) : true;
}

// Whether a row that passed is given, by the skip count and the limit.
bool SubQry::take(char *frame) {
  auto *st = state<SubQryState>(frame);
  // With skip 2 and limit 3, the first two passing rows only raise `skipped` and the next three
  // are given; the call after that returns false in next before it touches the child.
  if (st->skipped < skip) {
    ++st->skipped;
    return false;
  }
  ++st->given;
  return true;
}

bool SubQry::next(char *frame) {
  ScanHead *h = head(frame);
  if (h->no_rows) return false;
  if (limit >= 0 && state<SubQryState>(frame)->given >= limit) return false;
  check_cancel(frame);
  // Raised before a row is read, so ROWNUM in the stop condition and the targets sees the number
  // of the row being sought; rows rejected in the loop below leave it unchanged.
  ++h->rows;
  if (!child) {
    // Without a child the second call finds `rows` at 2 and ends the output, so a skip of 1 or
    // more leaves nothing to give.
    if (h->rows > 1 || (stop_cond && !cond_passes(stop_cond, frame))) return false;
    eval_targets(frame);
    return filter_passes(frame) && take(frame);
  }
  while (child->next(frame)) {
    if (stop_cond && !cond_passes(stop_cond, frame)) return false;
    eval_targets(frame);
    if (filter_passes(frame) && take(frame)) return true;
  }
  return false;
}

void SubQry::pause(char *frame) {
  if (child) child->pause(frame);
}

void SubQry::stop(char *frame) {
  if (child) child->stop(frame);
}

void SubQry::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
}
