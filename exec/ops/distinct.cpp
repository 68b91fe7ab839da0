// Distinct: duplicate removal by hashing (distinct.h).
#include "exec/ops/distinct.h"

#include <cstring>

#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_util.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// Removes duplicate rows while begin reads the child, then delivers the kept ones from next.
// prepare inserts every row into the hash table; if memory runs out the rows move to partition
// files, which load_parti brings back one at a time. next_row takes rows from the loaded table,
// then from the sorted rest of that partition, then moves to the next partition. The table, the
// walk and the rest always belong to the same partition and must change together.
Distinct::Distinct(MemCtx *mem, Scan *ch, Eval **k, int n, uint32_t buckets, uint16_t step,
                   uint8_t side)
    : child(ch), keys(k), bucket_num(buckets ? buckets : 200), num_keys(num_key_flags(mem, k, n)) {
  set_common(T_Distinct, k, n, nullptr, step, side, sizeof(State));
}

void Distinct::init(char *frame) {
  init_state(frame, sizeof(State));
  hs_init(&state<State>(frame)->hs, 1);
  // Hashing and comparison must use the same key kinds, or 1.5 and 1.50 could land in different
  // chains and both be kept.
  state<State>(frame)->hs.num_cols = num_keys;
  // The rows a partition's table cannot take meet as the table's do.
  state<State>(frame)->rest.kinds = num_keys;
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
  // Each growth triples the chains: 200 become 600, then 1,800, up to 437,400, where tripling
  // again would pass kMaxBuckets.
  hs_start_table(&s->hs, bucket_num, kMaxBuckets);
  if (child && child->begin(frame)) {
    auto *cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (n ? n : 1)));
    auto free_cells_ = [&] {
      for (int i = 0; i < n; ++i) var_release(&cells[i]);
      mc_free(mc_owner(cells), cells);
    };
    try {
      grp_drain_child(child, frame, [&] {
        int32_t h = hash_keys(keys, n, cells, frame, false, num_keys);
        // hash_keys left the key values in `cells`. The result is ignored because a kept, dropped
        // or spilled row needs nothing more here.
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
    load_parti(s, 0);
  }
  // Set last, so a build cut short by an error leaves it 0 and next delivers none of its rows.
  s->prepared = 1;
}

namespace {

void distinct_over(void *ctx, int32_t, const uint8_t *img, int len) {
  imgs_add((ImgSort *)ctx, img, len, 1);
}

}  // namespace

void Distinct::load_parti(State *s, int k) {
  // The previous partition's leftover rows must go before this one adds its own.
  imgs_free(&s->rest);
  uint32_t c = s->hs.partis[k].cnt1;
  // The count includes duplicates, so 5,000 written rows get 5,000 chains however few are
  // distinct; an empty partition gets 10. Refused rows equal to a loaded one are dropped, so the
  // table and the rest share no row.
  if (hs_load_parti_over(&s->hs, k, c > 10 ? c : 10, true, distinct_over, &s->rest))
    imgs_finish(&s->rest);
  // The walk may still point to an entry of the table just freed.
  hs_walk_start(&s->walk);
}

const uint8_t *Distinct::next_row(State *s) {
  HashSpill &hs = s->hs;
  // Loops because a partition may be empty, in which case the next one is tried.
  for (;;) {
    if (HashRow *e = hs_walk_next(&hs, &s->walk)) return hrow_srow(e);
    // The rows the partition's table could not take: one per run.
    if (imgs_next_run(&s->rest)) return s->rest.run;
    if (!hs_parti_mode(&hs) || hs.cur_parti + 1 >= hs.parti_num) return nullptr;
    load_parti(s, hs.cur_parti + 1);
  }
}

bool Distinct::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  const uint8_t *row = s->prepared ? next_row(s) : nullptr;
  release_cells(frame);
  if (!row) return false;
  // Values over 8 bytes are delivered in place in the entry (or the run).
  for (int i = 0; i < target_num; ++i) grp_field_cell(row, i, &h->cells[i]);
  return true;
}

// Gives up only file buffers; the table and the walk stay, so next can go on from the same row.
void Distinct::pause(char *frame) {
  State *s = state<State>(frame);
  if (hs_parti_mode(&s->hs)) hs_release_buffs(&s->hs);
  imgs_release_buffs(&s->rest);
}

void Distinct::stop(char *frame) {
  State *s = state<State>(frame);
  hs_release(&s->hs);
  imgs_free(&s->rest);
  s->prepared = 0;
  hs_walk_start(&s->walk);
}

void Distinct::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
}
