// The aggregation stage `AggrEj` (868): the built-in aggregates of a
// SELECT without GROUP BY over one input (src_num senders), emitting
// exactly one row of out_num cells, one per aggregate; `outs` holds the
// aggregates' argument expressions and `filter` tests the row.
//
// Modes (`aggr_mode`):
//   1      complete: every non-NULL value stepped; DISTINCT calls and
//          MEDIAN collect theirs in a raw-data sort first (agg_slot.h),
//          so the answer is the serial operator's; final, result.
//   3      merge: each input row holds one partial value per aggregate,
//          folded in with the merge routine; a NULL partial is skipped
//          (it stands for no state at all); final, result.
//   other  partial (2): stepped as in 1 without sorts, then each
//          aggregate's partial value: its to-cell image, or the first 36
//          bytes of its state.
// Over an empty input the row holds what fresh states give.
//
// Aggregates are named by their 1-based ordinals in buildin_aggrs; an
// ordinal out of range raises 3/570 (a malformed call).
//
// Aggregates whose states cannot be merged across stages (their state
// passes 36 bytes or holds pointers, or the answer needs every value at
// once) take the one-phase plan: aggr_two_phase says which.
#pragma once

#include <cstdint>

#include "exec/ops/agg_slot.h"
#include "exec/stages/data_ej.h"

struct Aggre;

inline constexpr uint32_t EJ_AGGR = 868;
inline constexpr int AGGR_PARTIAL_LEN = 36;

struct AggrEj : DataEj {
  AggrEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
         int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys, int out_num,
         Eval **outs, Eval *filter, const int32_t *aggr_ids, const uint8_t *aggr_distinct, int src_num,
         int aggr_mode);
  void execute(char *frame) override;
  void clear(char *frame) override;

  Aggre **aggrs;
  const uint8_t *aggr_distinct;   // out_num flags, or null
  AggSlot *slots;
  int32_t aggr_mode;

 private:
  void reset_states();
  void emit_row(char *frame);
};

// The descriptor of a shipped ordinal; 3/570 when out of range.
Aggre *ej_aggr_of(int32_t ordinal);

// Whether partial states of `ag` can be made on several stages and merged
// on one: false for the variance and deviation families (their states
// pass the partial's 36 bytes or point into the making stage's memory)
// and for MEDIAN (every value must meet in one sort).
bool aggr_two_phase(const Aggre *ag);
