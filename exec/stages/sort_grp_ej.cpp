// The sort grouping stage (see sort_grp_ej.h).
#include "exec/stages/sort_grp_ej.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/agg_slot.h"
#include "exec/ops/grp_util.h"
#include "exec/sort.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"
#include "types/zm_var.h"

// Groups rows by sorting them and computes aggregates over each run of equal keys. execute drains
// the input into a sort, then walks the sorted rows, adding each to the running aggregate slots.
// When the key changes, and once more after the last row, finish_group closes the slots, builds
// the output row from the kept first row and the results, tests the filter and sends it. The slots
// must be reset between groups. Working memory lives from execute to release, which runs on
// success, on failure and from clear.
SortGrpEj::SortGrpEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t g, CmpItem *items, int32_t a,
                     const int32_t *ids, const uint8_t *dist, int32_t src_num)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_SORT_GRP),
      grp_key_num(g),
      aggr_num(a),
      sort_items(items),
      aggr_distinct(dist) {
  aggrs = (Aggre **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Aggre *) * (size_t)(a > 0 ? a : 1)));
  // Ids count from 1, so id 1 takes buildin_aggrs[0]. An id out of range leaves a null entry,
  // which eval_targets would dereference, so ids must be in range.
  for (int32_t i = 0; i < a; ++i)
    aggrs[i] = ids[i] >= 1 && ids[i] <= BUILDIN_AGGR_NUM ? buildin_aggrs[ids[i] - 1] : nullptr;
  int32_t n = src_num;
  make_inputs(1, &n);
}

void SortGrpEj::init_aggrs() {
  for (int32_t i = 0; i < aggr_num; ++i) agg_slot_reset(&aggr_vars[i], aggrs[i]);
}

// Sorted rows hold the group keys first, then the aggregate arguments: with 2 keys, aggregate 0
// reads field 2 and aggregate 1 reads field 3.
void SortGrpEj::do_aggrs(const uint8_t *row) {
  for (int32_t i = 0; i < aggr_num; ++i) {
    ZMVar v{};
    grp_field_cell(row, grp_key_num + i, &v);
    if (var_is_null(&v))
      set_error(NOTICE, WARN_AGGR_NULL_SKIPPED);
    else
      agg_slot_add(&aggr_vars[i], aggrs[i], &v);
  }
}

void SortGrpEj::final_aggrs() {
  for (int32_t i = 0; i < aggr_num; ++i) agg_slot_finish(&aggr_vars[i], aggrs[i], &work_);
}

// Needs final_aggrs to have run, and grp_row to still be the first row of the group being closed.
// Outputs past the keys map to aggregates: with 2 keys, output 3 takes the result of aggregate 1.
void SortGrpEj::eval_targets() {
  for (int32_t i = 0; i < out_num; ++i) {
    var_release(&grp_cells_[i]);
    grp_cells_[i] = ZMVar{};
    if (i < grp_key_num)
      grp_field_cell(grp_row, i, &grp_cells_[i]);
    else
      aggrs[i - grp_key_num]->result(aggr_vars[i - grp_key_num].state, &grp_cells_[i]);
  }
}

// The old copy is freed before r is read, so r must not be grp_row itself.
void SortGrpEj::keep_group_row(const uint8_t *r) {
  if (grp_row) mc_free(mc_owner(grp_row), grp_row);
  int len = srow_len(r);
  grp_row = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
  memcpy(grp_row, r, (size_t)len);
}

void SortGrpEj::finish_group(char *frame) {
  final_aggrs();
  eval_targets();
  const uint8_t *img = (const uint8_t *)make_srow(grp_cells_, out_num, &out_row);
  EjInRows rows;
  // The filter and the routing work on the finished group row, so its image goes into the input
  // slots before either runs.
  rows.set(img);
  if (!filter || ej_cond_true(filter, frame)) {
    eject_srow(frame, img, (int)(out_row.len & VAR_LEN_MASK));
    ++emitted_;
  }
}

void SortGrpEj::execute(char *frame) {
  MemCtx *m = curr_mem();
  int n = out_num > 0 ? out_num : 1;
  auto *cells = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (size_t)n));
  // Sets cells to null so that the handler below frees them only when the normal path has not done
  // so.
  auto free_cells = [&] {
    for (int i = 0; i < out_num; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
    cells = nullptr;
  };
  emitted_ = 0;
  // Sorts and their spill files sit on this thread's held resources,
  // which a failure releases before clear runs: they go first.
  try {
    grp_cells_ = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (size_t)n));
    aggr_vars = (AggSlot *)mc_alloc0(m, (uint32_t)(sizeof(AggSlot) * (size_t)(aggr_num > 0 ? aggr_num : 1)));
    sort = create_sort(m, SORT_SROW, 0);
    sort->keys = sort_items;
    for (int32_t i = 0; i < aggr_num; ++i)
      if (agg_slot_sorted(aggrs[i], aggr_distinct && aggr_distinct[i]))
        agg_slot_make_sort(&aggr_vars[i], outs[grp_key_num + i]);
    int64_t rows_in = 0;
    uint32_t tag;
    while (const uint8_t *row = get_srow(1, tag)) {
      EjInRows rows;
      rows.set(row);
      for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &cells[i], frame);
      sort_add_srow(sort, cells, out_num);
      ++rows_in;
    }
    free_cells();
    // With no input the sort is never started and grp_row stays null, so no row is sent, even when
    // there are no group keys.
    if (rows_in > 0) {
      do_sort(sort);
      sort_begin(sort);
    }
    init_aggrs();
    // For sorted keys A, A, B: the first row starts group A, the second is added to it, the third
    // closes A and starts B, and the code after the loop closes B.
    while (rows_in > 0 && (cur_row = sort_next_row(sort))) {
      const uint8_t *r = cur_row;
      if (!grp_row) {
        do_aggrs(r);
        keep_group_row(r);
      } else if (grp_key_num == 0 || grp_row_keys_same(r, grp_row, grp_key_num, [](int) -> CmpFunc { return nullptr; })) {
        do_aggrs(r);
      } else {
        // The order matters: the finished group still needs the old slots and grp_row, so both are
        // replaced only afterwards.
        finish_group(frame);
        init_aggrs();
        do_aggrs(r);
        keep_group_row(r);
      }
    }
    if (grp_row) {
      finish_group(frame);
      init_aggrs();
    }
    end_eject();
  } catch (...) {
    if (cells) free_cells();
    release();
    throw;
  }
  release();
  debug_sent("execute", emitted_);
}

// Each pointer is set to null once freed, so a second run, as when clear follows execute, finds
// nothing left to free. The slots' contents go before the array that holds them.
void SortGrpEj::release() {
  if (aggr_vars) {
    for (int32_t i = 0; i < aggr_num; ++i) agg_slot_free(&aggr_vars[i], aggrs[i]);
    mc_free(mc_owner(aggr_vars), aggr_vars);
    aggr_vars = nullptr;
  }
  if (sort) delete_sort(sort);
  sort = nullptr;
  cur_row = nullptr;
  if (grp_row) mc_free(mc_owner(grp_row), grp_row);
  grp_row = nullptr;
  if (grp_cells_) {
    for (int32_t i = 0; i < out_num; ++i) var_release(&grp_cells_[i]);
    mc_free(mc_owner(grp_cells_), grp_cells_);
    grp_cells_ = nullptr;
  }
  var_release(&work_);
  var_release(&out_row);
}

void SortGrpEj::clear(char *frame) {
  DataEj::clear(frame);
  release();
}
