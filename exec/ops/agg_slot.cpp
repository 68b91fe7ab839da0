// Aggregate call slots: sorted collection for DISTINCT and MEDIAN
// (agg_slot.h).
#include "exec/ops/agg_slot.h"

#include <cmath>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/eval.h"
#include "exec/sort.h"
#include "types/ttype.h"
#include "types/zm_var.h"

// Carries one aggregate call from reset to its final state. Values are either stepped into the
// state as they arrive or held in a sort until finish, which steps the chosen ones in sorted
// order. Whether the slot has a sort decides the path in both add and finish, so the sort must be
// made before the first value is added.
void agg_slot_make_sort(AggSlot *slot, const Eval *arg) {
  TType *t = get_type_by_id(arg->type);
  if (!t || !t->cmp_func) zm_raise(ERROR, ERR_NO_SUPPORT);
  MemCtx *mem = curr_mem();
  Sort *s = create_sort(mem, SORT_DATA, 0);
  auto *key = (CmpItem *)mc_alloc0(mem, sizeof(CmpItem));
  key->col_no = -1;
  key->dir = 1;
  key->type_id = (uint32_t)arg->type;
  key->cmp = t->cmp_func;
  s->keys = key;
  slot->sort = s;
}

void agg_slot_reset(AggSlot *slot, const Aggre *ag) {
  // This first call needs a state that is zeroed or already initialised; raw memory would be taken
  // for buffers to release.
  ag->ini(slot->state);  // a used state may hold buffers
  memset(slot->state, 0, sizeof slot->state);
  ag->ini(slot->state);
  if (slot->sort) cleanup_sort(slot->sort);
}

void agg_slot_add(AggSlot *slot, const Aggre *ag, ZMVar *v) {
  if (slot->sort)
    sort_add_data(slot->sort, (int)var_len(v), var_ptr(v));
  else
    ag->step(slot->state, v);
}

void agg_slot_finish(AggSlot *slot, const Aggre *ag, ZMVar *work) {
  Sort *s = slot->sort;
  if (!s) {
    ag->final(slot->state);
    return;
  }
  // The caller's last argument value may still be in the cell.
  var_release(work);
  do_sort(s);
  auto step = [&](const uint8_t *p, int len) {
    SetData(work, p, (uint32_t)len);
    ag->step(slot->state, work);
  };
  int len = 0;
  if (ag->median) {
    int64_t count = s->total;
    if (count > 0) {
      // The one middle value, or the two middle values, 1-based.
      double m = (double)(count + 1) * 0.5;
      // Five values give m = 3, so lo = hi = 3 and one value is stepped; four give 2.5, so the 2nd
      // and 3rd are both stepped.
      auto lo = (int64_t)std::floor(m), hi = (int64_t)std::ceil(m);
      const uint8_t *p;
      if (!sort_spilled(s)) {
        // Scan positions count from 0, so the lo-th value is at lo - 1.
        p = sort_set_scan_pos(s, SortPos{lo - 1, 0}, &len);
      } else {
        sort_begin(s);
        // A spilled sort is read from its start: lo - 1 values are discarded and the next read
        // gives the lo-th.
        for (int64_t i = 1; i < lo; ++i) sort_next_data(s, &len);
        p = sort_next_data(s, &len);
      }
      for (int64_t at = lo; p && at <= hi; ++at) {
        step(p, len);
        if (at < hi) p = sort_next_data(s, &len);
      }
    }
  } else {
    CmpFunc cmp = s->keys->cmp;
    bool any = false;
    sort_begin(s);
    // Sorting makes equal values adjacent, so comparing with the last stepped one is enough: 3, 3,
    // 5 steps 3 and 5.
    while (const uint8_t *p = sort_next_data(s, &len)) {
      // The work cell holds the value stepped last.
      if (any && cmp(var_ptr(work), (int)var_len(work), p, len) == 0) continue;
      step(p, len);
      any = true;
    }
  }
  cleanup_sort(s);
  ag->final(slot->state);
}

void agg_slot_free(AggSlot *slot, const Aggre *ag) {
  if (slot->sort) {
    delete_sort(slot->sort);
    slot->sort = nullptr;
  }
  ag->ini(slot->state);
}
