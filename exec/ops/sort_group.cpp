// SortGroup: GROUP BY over sorted input (sort_group.h).
#include "exec/ops/sort_group.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/agg_slot.h"
#include "exec/ops/grp_util.h"
#include "exec/sort.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"

namespace {

// Forms groups by sorting the input on its keys and reading runs of equal rows. On the first
// begin, prepare computes the keys and aggregate arguments of each child row into one image, keys
// first, and sorts the images. next copies a run's first row to group_row, feeds the run to the
// aggregate slots and stops at the first row with other keys, which waits in ahead for the
// following group. The sorted rows last until stop, so a repeated begin replays them without
// running the child.
constexpr int kNullIgnored = 964;  // notice: the aggregate ignored NULL values

// Field i of a row image as a cell: NULL, up to 8 bytes inline, longer ones
// pointing into the image.
void field_to_cell(const uint8_t *row, int i, ZMVar *cell) {
  const uint8_t *d;
  int len;
  // Both paths below rewrite len, so these two flags are saved and put back.
  uint32_t keep = cell->len & (VF_REF | VF_OBJECT);
  if (!srow_field(row, i, &d, &len)) {
    cell->data.u64 = 0;
    cell->len = keep;
    return;
  }
  var_point_bytes(cell, d, (uint32_t)len);
  cell->len |= keep;
}

}  // namespace

SortGroup::SortGroup(MemCtx *, Scan *ch, int k, int a, Eval **ex, CmpItem *ks, Aggre **ag,
                     bool *dist, double est, uint16_t step, uint8_t side)
    : child(ch), key_num(k), aggr_num(a), exprs(ex), keys(ks), aggrs(ag), distinct(dist) {
  set_common(T_SortGroup, nullptr, k + a, nullptr, step, side, sizeof(State));
  est_rows = est;
}

void SortGroup::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = state<State>(frame);
  s->sort = create_sort(curr_mem(), SORT_SROW, 0);
  s->sort->keys = keys;
  if (child) child->init(frame);
}

bool SortGroup::begin(char *frame) {
  State *s = state<State>(frame);
  head(frame)->rows = 0;
  // Slots are built once and kept until stop; a repeated begin reuses them, and next resets them
  // for each group.
  if (!s->slots) {
    s->slots = (AggSlot *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(AggSlot) * (aggr_num ? aggr_num : 1)));
    for (int i = 0; i < aggr_num; ++i)
      if (agg_slot_sorted(aggrs[i], distinct && distinct[i]))
        agg_slot_make_sort(&s->slots[i], exprs[key_num + i]);
  }
  free_group_row(s);
  // A pass given up midway may have left a row here, which would otherwise open the first group of
  // the new pass.
  s->ahead = nullptr;
  // A begin over rows already sorted delivers them again from the first.
  if (!s->sorted) s->rows_in = prepare(frame);
  // Empty input gives no group at all, even with key_num 0.
  if (s->rows_in == 0) return false;
  sort_begin(s->sort);
  return true;
}

int64_t SortGroup::prepare(char *frame) {
  State *s = state<State>(frame);
  int64_t n = 0;
  int w = key_num + aggr_num;
  if (child && child->begin(frame)) {
    auto *cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (w ? w : 1)));
    try {
      grp_drain_child(child, frame, [&] {
        compute_targets(exprs, w, cells, frame);
        sort_add_srow(s->sort, cells, w);
        ++n;
      });
    } catch (...) {
      // The computed cells are released on this path as well. sorted is still 0, so the child's
      // rows do not pass for complete.
      for (int i = 0; i < w; ++i) var_release(&cells[i]);
      mc_free(mc_owner(cells), cells);
      throw;
    }
    for (int i = 0; i < w; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
  } else if (child) {
    child->stop(frame);
  }
  if (n > 0) do_sort(s->sort);
  // Set for empty input too, so another begin without stop does not run the child again.
  s->sorted = 1;
  return n;
}

bool SortGroup::same_group(const uint8_t *a, const uint8_t *b) const {
  return grp_row_keys_same(a, b, key_num, [this](int i) -> CmpFunc {
    // The comparators are looked up by column number, so the list need not be in key order. A key
    // with no item yields null.
    const CmpItem *ci = keys;
    while (ci && ci->col_no != i) ci = ci->next;
    return ci ? ci->cmp : nullptr;
  });
}

void SortGroup::do_aggrs(char *frame, const uint8_t *row) {
  State *s = state<State>(frame);
  for (int i = 0; i < aggr_num; ++i) {
    ZMVar v{};
    // Argument i lies behind the keys: with 2 keys, aggregate 0 reads field 2. A NULL argument
    // never reaches the slot and only raises the notice.
    field_to_cell(row, key_num + i, &v);
    if (var_is_null(&v))
      set_error(NOTICE, kNullIgnored);
    else
      agg_slot_add(&s->slots[i], aggrs[i], &v);
  }
}

void SortGroup::free_group_row(State *s) {
  if (s->group_row) mc_free(mc_owner(s->group_row), s->group_row);
  s->group_row = nullptr;
}

bool SortGroup::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  ZMVar *cells = h->cells;
  GrpCell work;
  for (;;) {
    free_group_row(s);
    // The waiting row goes first. For keys 1, 1, 2 the first call consumes both 1s and parks the
    // 2, the second starts from the parked row, and the third finds nothing.
    const uint8_t *first = s->ahead ? s->ahead : (s->rows_in ? sort_next_row(s->sort) : nullptr);
    s->ahead = nullptr;
    if (!first) {
      release_cells(frame);
      return false;
    }
    // The sort may reuse its buffer: the group keeps its own first row.
    int len = srow_len(first);
    s->group_row = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
    memcpy(s->group_row, first, (size_t)len);
    for (int i = 0; i < aggr_num; ++i) agg_slot_reset(&s->slots[i], aggrs[i]);
    do_aggrs(frame, s->group_row);
    while (const uint8_t *r = sort_next_row(s->sort)) {
      if (!same_group(s->group_row, r)) {
        // Keeping the bare pointer works because the sort is not read again until the next group
        // has copied this row.
        s->ahead = r;
        break;
      }
      do_aggrs(frame, r);
    }
    for (int i = 0; i < aggr_num; ++i) agg_slot_finish(&s->slots[i], aggrs[i], &work.v);
    release_cells(frame);
    // Long key values point into group_row, which is why it is kept after the return and freed
    // only when the next group starts, or by begin or stop.
    for (int i = 0; i < key_num; ++i) field_to_cell(s->group_row, i, &cells[i]);
    for (int j = 0; j < aggr_num; ++j) aggrs[j]->result(s->slots[j].state, &cells[key_num + j]);
    if (!filter) return true;
    ZMVar r{};
    compute_expr(filter, &r, frame);
    // A filter result of NULL drops the group just as false does, and the loop builds the next
    // one.
    bool pass = !var_is_null(&r) && r.data.b[0] == 1;
    var_release(&r);
    if (pass) return true;
  }
}

void SortGroup::pause(char *frame) {
  State *s = state<State>(frame);
  if (s->sort && sort_spilled(s->sort)) sort_release_buffs(s->sort);
}

void SortGroup::stop(char *frame) {
  State *s = state<State>(frame);
  free_group_row(s);
  if (s->slots) {
    for (int i = 0; i < aggr_num; ++i) agg_slot_free(&s->slots[i], aggrs[i]);
    mc_free(mc_owner(s->slots), s->slots);
    s->slots = nullptr;
  }
  // The pointer leads into the sort's rows, which cleanup_sort is about to drop.
  s->ahead = nullptr;
  s->sorted = 0;
  s->rows_in = 0;
  if (s->sort) cleanup_sort(s->sort);
}

void SortGroup::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
  State *s = state<State>(frame);
  if (s->sort) delete_sort(s->sort);
  s->sort = nullptr;
}
