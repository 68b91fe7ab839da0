// Aggr: plain aggregation (aggr.h).
#include "exec/ops/aggr.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_util.h"
#include "types/registry.h"
#include "types/zm_var.h"

namespace {

// Computes the aggregates of an ungrouped query in begin and hands out the single result row in
// next. begin sets up one slot per call and compute resets the slots, feeds them the input and
// finishes them; next only turns the states into cells. The slots hang off the frame state from
// begin to stop, so next is valid only between those two.
constexpr int kNullIgnored = 964;  // notice: the aggregate ignored NULL values

}  // namespace

Aggr::Aggr(MemCtx *, Scan *ch, Eval **a, int n, Aggre **ag, bool *dist, uint16_t step,
           uint8_t side)
    : child(ch), args(a), aggr_num(n), aggrs(ag), distinct(dist) {
  set_common(T_Aggr, nullptr, n, nullptr, step, side, sizeof(State));
}

// A null `distinct` array means that no call is DISTINCT.
bool Aggr::needs_sort(int i) const { return agg_slot_sorted(aggrs[i], distinct && distinct[i]); }

void Aggr::init(char *frame) {
  init_state(frame, sizeof(State));
  if (child) child->init(frame);
}

bool Aggr::begin(char *frame) {
  State *s = state<State>(frame);
  ScanHead *h = head(frame);
  s->to_deliver = -1;
  h->rows = 0;
  // A begin repeated without stop reuses the slots and their sorts, which compute resets. The
  // zeroed memory gives new slots a null sort and a state that agg_slot_reset can take; with no
  // calls one slot is still allocated.
  if (!s->slots)
    s->slots = (AggSlot *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(AggSlot) * (aggr_num ? aggr_num : 1)));
  for (int i = 0; i < aggr_num; ++i)
    if (needs_sort(i) && !s->slots[i].sort) agg_slot_make_sort(&s->slots[i], args[i]);
  compute(frame);
  return true;
}

void Aggr::compute(char *frame) {
  State *s = state<State>(frame);
  for (int i = 0; i < aggr_num; ++i) agg_slot_reset(&s->slots[i], aggrs[i]);
  // One scratch cell serves every argument in turn and then the finishing of every slot.
  GrpCell work;
  if (!child) {
    for (int i = 0; i < aggr_num; ++i) {
      compute_expr(args[i], &work.v, frame);
      if (!var_is_null(&work.v)) agg_slot_add(&s->slots[i], aggrs[i], &work.v);
    }
  } else {
    // A child that does not begin counts as empty input: begin still returns true and next builds
    // its row from these states.
    if (!child->begin(frame)) {
      child->stop(frame);
      return;  // the freshly initialised states, unfinished
    }
    grp_drain_child(child, frame, [&] {
      for (int i = 0; i < aggr_num; ++i) {
        compute_expr(args[i], &work.v, frame);
        if (var_is_null(&work.v))
          set_error(NOTICE, kNullIgnored);
        else
          agg_slot_add(&s->slots[i], aggrs[i], &work.v);
      }
    });
  }
  for (int i = 0; i < aggr_num; ++i) agg_slot_finish(&s->slots[i], aggrs[i], &work.v);
}

bool Aggr::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  if (s->to_deliver >= 0) return false;
  // Set before the filter is tested, so a row that HAVING rejects is not computed again by a later
  // call.
  s->to_deliver = 0;
  ZMVar *cells = h->cells;
  for (int i = 0; i < aggr_num; ++i) {
    if (h->null_row) {
      var_set_null(&cells[i]);
      // Clears the length bits and keeps the other bits of `len`.
      cells[i].len &= ~VAR_LEN_MASK;
    } else {
      aggrs[i]->result(s->slots[i].state, &cells[i]);
    }
  }
  // HAVING without GROUP BY: the one row comes only when it holds.
  if (!filter) return true;
  ZMVar r{};
  compute_expr(filter, &r, frame);
  // A NULL condition rejects the row just as FALSE does.
  bool pass = !var_is_null(&r) && r.data.b[0] == 1;
  var_release(&r);
  return pass;
}

void Aggr::stop(char *frame) {
  State *s = state<State>(frame);
  // Without a begin, or after an earlier stop, there is nothing to free.
  if (!s->slots) return;
  for (int i = 0; i < aggr_num; ++i) agg_slot_free(&s->slots[i], aggrs[i]);
  mc_free(mc_owner(s->slots), s->slots);
  s->slots = nullptr;
}

void Aggr::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
}
