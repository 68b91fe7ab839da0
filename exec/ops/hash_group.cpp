// HashGroup: GROUP BY by hashing (hash_group.h).
#include "exec/ops/hash_group.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_entry.h"
#include "exec/ops/grp_util.h"
#include "types/registry.h"

namespace {

constexpr uint32_t kMinBuckets = 100;

// The work row of a build: k + a cells freed on every exit.
struct WorkRow {
  ZMVar *cells;
  int n;
  WorkRow(int count) : n(count) {
    cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (n ? n : 1)));
  }
  ~WorkRow() {
    for (int i = 0; i < n; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
  }
};

}  // namespace

uint32_t HashGroup::buckets_for(double est) {
  uint32_t e = (uint32_t)(int32_t)est;
  uint32_t m = e > kMinBuckets - 1 ? e : kMinBuckets;
  uint32_t cap = (uint32_t)max_hash_size.load(std::memory_order_relaxed) / 10;
  return m < cap ? m : cap;
}

HashGroup::HashGroup(MemCtx *, Scan *ch, int k, int a, Eval **ex, TypeID *kt, CmpFunc *cm,
                     Aggre **ag, double est, uint16_t step, uint8_t side)
    : child(ch), key_num(k), aggr_num(a), exprs(ex), key_types(kt), cmps(cm), aggrs(ag) {
  set_common(T_HashGroup, nullptr, k + a, nullptr, step, side, sizeof(State));
  for (int j = 0; j < a; ++j) state_size += ag[j]->state_size;
  est_rows = est;
  bucket_num = buckets_for(est);
}

void HashGroup::init(char *frame) {
  init_state(frame, sizeof(State));
  init_sga_ctl(state<State>(frame)->sga, curr_mem());
  if (child) child->init(frame);
}

bool HashGroup::begin(char *frame) {
  State *s = state<State>(frame);
  head(frame)->rows = 0;
  if (!s->built) {
    build(frame);
    s->built = 1;
  }
  s->cur_bucket = ~0u;
  s->cur = nullptr;
  return true;
}

void HashGroup::build(char *frame) {
  State *s = state<State>(frame);
  int k = key_num, a = aggr_num;
  WorkRow w(k + a);
  if (!s->buckets)
    s->buckets = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  if (!child) return;
  if (!child->begin(frame)) {
    child->stop(frame);
    return;
  }
  bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
  grp_drain_child(child, frame, [&] {
    for (int i = 0; i < k + a; ++i) compute_expr(exprs[i], &w.cells[i], frame);
    int32_t h = grp_key_hash(w.cells, k);
    GrpEntry **bucket = &s->buckets[(uint32_t)h % bucket_num];
    GrpEntry *e = grp_find(*bucket, h, w.cells, k, cmps, esn);
    if (!e) {
      e = grp_new_entry(s->sga, w.cells, k, aggrs, a, h, esn);
      e->link = *bucket;
      *bucket = e;
    }
    for (int j = 0; j < a; ++j) aggrs[j]->step(grp_state(e, k, j), &w.cells[k + j]);
  });
  for (uint32_t b = 0; b < bucket_num; ++b)
    for (GrpEntry *e = s->buckets[b]; e; e = e->link)
      for (int j = 0; j < a; ++j) aggrs[j]->final(grp_state(e, k, j));
}

bool HashGroup::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  grp_check_cancel(this, frame);
  ZMVar *cells = h->cells;
  for (;;) {
    GrpEntry *e = s->cur ? s->cur->link : nullptr;
    while (!e && s->buckets && s->cur_bucket + 1 < bucket_num) e = s->buckets[++s->cur_bucket];
    if (!e) {
      s->cur = nullptr;
      s->cur_bucket = bucket_num;
      release_cells(frame);
      return false;
    }
    s->cur = e;
    if (h->null_row) {
      release_cells(frame);
    } else {
      for (int i = 0; i < key_num; ++i) grp_key_to_cell(e, i, &cells[i]);
      for (int j = 0; j < aggr_num; ++j)
        aggrs[j]->result(grp_state(e, key_num, j), &cells[key_num + j]);
    }
    if (!filter) return true;
    ZMVar r{};
    compute_expr(filter, &r, frame);
    bool pass = !var_is_null(&r) && r.data.b[0] == 1;
    var_release(&r);
    if (pass) return true;
  }
}

void HashGroup::free_table(State *s) {
  // States of string aggregates hold buffers of their own: their init
  // routine gives them back before the entries go.
  if (s->buckets) {
    for (uint32_t b = 0; b < bucket_num; ++b)
      for (GrpEntry *e = s->buckets[b]; e; e = e->link)
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->ini(grp_state(e, key_num, j));
    mc_free(mc_owner(s->buckets), s->buckets);
    s->buckets = nullptr;
  }
  s->cur = nullptr;
  if (!s->sga.ring.next) return;  // never initialised
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
}

void HashGroup::stop(char *frame) {
  State *s = state<State>(frame);
  free_table(s);
  // A begin after stop builds again rather than walking freed buckets.
  s->built = 0;
}

void HashGroup::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
}
