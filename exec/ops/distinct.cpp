// Distinct: duplicate removal by hashing (distinct.h).
#include "exec/ops/distinct.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_util.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

Distinct::Distinct(MemCtx *, Scan *ch, Eval **k, int n, uint32_t buckets, uint16_t step,
                   uint8_t side)
    : child(ch), keys(k), bucket_num(buckets ? buckets : 200) {
  set_common(T_Distinct, k, n, nullptr, step, side, sizeof(State));
}

void Distinct::init(char *frame) {
  init_state(frame, sizeof(State));
  hs_init(&state<State>(frame)->hs, 1);
  if (child) child->init(frame);
}

bool Distinct::begin(char *frame) {
  State *s = state<State>(frame);
  head(frame)->rows = 0;
  if (!s->prepared) prepare(frame);
  return true;
}

void Distinct::prepare(char *frame) {
  State *s = state<State>(frame);
  int n = target_num;
  hs_walk_start(&s->walk);
  hs_start_table(&s->hs, bucket_num, kMaxBuckets);
  if (child && child->begin(frame)) {
    auto *cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (n ? n : 1)));
    auto free_cells_ = [&] {
      for (int i = 0; i < n; ++i) var_release(&cells[i]);
      mc_free(mc_owner(cells), cells);
    };
    try {
      grp_drain_child(child, frame, [&] {
        int32_t h = hash_keys(keys, n, cells, frame, false);
        hs_insert(&s->hs, h, cells, n, true);
      });
    } catch (...) {
      free_cells_();
      throw;
    }
    free_cells_();
  } else if (child) {
    child->stop(frame);
  }
  if (hs_parti_mode(&s->hs)) {
    hs_release_buffs(&s->hs);
    uint32_t c = s->hs.partis[0].cnt1;
    hs_load_parti(&s->hs, 0, c > 10 ? c : 10, true);
  }
  s->prepared = 1;
}

HashRow *Distinct::next_entry(State *s) {
  HashSpill &hs = s->hs;
  for (;;) {
    if (HashRow *e = hs_walk_next(&hs, &s->walk)) return e;
    if (!hs_parti_mode(&hs) || hs.cur_parti + 1 >= hs.parti_num) return nullptr;
    int k = hs.cur_parti + 1;
    uint32_t c = hs.partis[k].cnt1;
    hs_load_parti(&hs, k, c > 10 ? c : 10, true);
    hs_walk_start(&s->walk);
  }
}

bool Distinct::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  HashRow *e = s->prepared ? next_entry(s) : nullptr;
  release_cells(frame);
  if (!e) return false;
  // Values over 8 bytes are delivered in place in the entry.
  const uint8_t *row = hrow_srow(e);
  for (int i = 0; i < target_num; ++i) grp_field_cell(row, i, &h->cells[i]);
  return true;
}

void Distinct::pause(char *frame) {
  State *s = state<State>(frame);
  if (hs_parti_mode(&s->hs)) hs_release_buffs(&s->hs);
}

void Distinct::stop(char *frame) {
  State *s = state<State>(frame);
  hs_release(&s->hs);
  s->prepared = 0;
  hs_walk_start(&s->walk);
}

void Distinct::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
}
