// The aggregation stage (see aggr_ej.h).
#include "exec/stages/aggr_ej.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_util.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"

// Folds the rows of one input into an aggregate slot per output and sends a single result row. The
// constructor resolves each ordinal through ej_aggr_of, which is 1-based, so ordinal 1 reads entry
// 0, and which rejects an empty entry too. In execute the slots are reset first, then filled by
// stepping values or merging partials, then turned into out_cells, which emit_row packs, filters
// and sends. The slots are shared by all these steps and freed at the end, or by clear.
Aggre *ej_aggr_of(int32_t ordinal) {
  ship_check(ordinal >= 1 && ordinal <= BUILDIN_AGGR_NUM && buildin_aggrs[ordinal - 1]);
  return buildin_aggrs[ordinal - 1];
}

bool aggr_two_phase(const Aggre *ag) {
  if (ag->keep_sorted) return false;
  static const char *const kOnePhase[] = {"VARIANCE", "VAR_POP", "VAR_SAMP", "STDDEV", "STDDEV_POP",
                                          "STDDEV_SAMP", "MEDIAN", "VAR", "VARP"};
  for (const char *n : kOnePhase)
    if (strcmp(ag->name, n) == 0) return false;
  // The limit is inclusive: a state of 36 bytes may be shipped as a partial, one of 37 may not.
  return ag->state_size <= AGGR_PARTIAL_LEN;
}

AggrEj::AggrEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input, uint8_t eje_mode,
               int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num, Eval **keys,
               int out_num, Eval **outs, Eval *filter, const int32_t *aggr_ids, const uint8_t *distinct,
               int src_num, int mode)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_AGGR),
      aggr_distinct(distinct),
      aggr_mode(mode) {
  // With no outputs one element is still allocated, so neither array is asked for with size zero.
  int n = out_num > 0 ? out_num : 1;
  aggrs = (Aggre **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Aggre *) * (size_t)n));
  slots = (AggSlot *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(AggSlot) * (size_t)n));
  for (int j = 0; j < out_num; ++j) aggrs[j] = ej_aggr_of(aggr_ids[j]);
  int32_t s = src_num;
  make_inputs(1, &s);
}

void AggrEj::reset_states() {
  for (int j = 0; j < out_num; ++j) agg_slot_reset(&slots[j], aggrs[j]);
}

void AggrEj::execute(char *frame) {
  reset_states();
  GrpCell work;
  if (aggr_mode == 3) {
    // Partial values may lie at any alignment in the row; states are read
    // in place by the merge routines, and a short partial reads zeros.
    alignas(16) uint8_t tmp[128];
    while (const uint8_t *row = get_srow(1)) {
      for (int j = 0; j < out_num; ++j) {
        const uint8_t *d;
        int len;
        if (!srow_field(row, j, &d, &len)) continue;
        // A partial of up to 128 bytes goes through tmp; a longer one is merged where it lies in
        // the row.
        void *p = (void *)d;
        if (len <= (int)sizeof tmp) {
          memset(tmp, 0, sizeof tmp);
          memcpy(tmp, d, (size_t)len);
          p = tmp;
        }
        aggrs[j]->merge(slots[j].state, p);
      }
    }
    for (int j = 0; j < out_num; ++j) {
      aggrs[j]->final(slots[j].state);
      aggrs[j]->result(slots[j].state, &out_cells[j]);
    }
  } else {
    bool complete = aggr_mode == 1;
    if (complete)
      for (int j = 0; j < out_num; ++j)
        if (agg_slot_sorted(aggrs[j], aggr_distinct && aggr_distinct[j]) && !slots[j].sort)
          agg_slot_make_sort(&slots[j], outs[j]);
    while (const uint8_t *row = get_srow(1)) {
      // The row is set as the current input before the arguments are computed, because
      // compute_expr gets no frame here.
      EjInRows rows;
      rows.set(row);
      for (int j = 0; j < out_num; ++j) {
        compute_expr(outs[j], &work.v, nullptr);
        if (!var_is_null(&work.v)) agg_slot_add(&slots[j], aggrs[j], &work.v);
      }
    }
    for (int j = 0; j < out_num; ++j) {
      if (complete) {
        agg_slot_finish(&slots[j], aggrs[j], &work.v);
        aggrs[j]->result(slots[j].state, &out_cells[j]);
      } else if (aggrs[j]->to_var) {
        aggrs[j]->to_var(slots[j].state, &out_cells[j]);
      } else {
        var_release(&out_cells[j]);
        // The length is 36 whatever the state's own size, so the merging stage receives one fixed
        // width from every sender.
        var_point_bytes(&out_cells[j], slots[j].state, AGGR_PARTIAL_LEN);
      }
    }
  }
  // The row is built and sent before the slots are freed, since the cells were made from the
  // slots' states.
  emit_row(frame);
  for (int j = 0; j < out_num; ++j) agg_slot_free(&slots[j], aggrs[j]);
  end_eject();
  debug_sent("execute", 1);
}

void AggrEj::emit_row(char *frame) {
  const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
  EjInRows rows;
  rows.set(img);
  // The filter runs with the finished row set as input, so it tests aggregate results, not source
  // rows. A rejected row is not sent, but execute still ends the stream.
  if (ej_filter_passes(filter, frame)) eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
}

void AggrEj::clear(char *frame) {
  DataEj::clear(frame);
  for (int j = 0; j < out_num; ++j) {
    if (aggrs[j]) agg_slot_free(&slots[j], aggrs[j]);
    var_release(&out_cells[j]);
  }
}
