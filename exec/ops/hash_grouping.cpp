// HashGrouping: grouping sets by hashing (hash_grouping.h).
#include "exec/ops/hash_grouping.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_entry.h"
#include "exec/ops/grp_util.h"
#include "exec/ops/hash_group.h"
#include "types/registry.h"

namespace {

struct Cells {
  ZMVar *v;
  int n;
  explicit Cells(int count) : n(count) {
    v = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (n ? n : 1)));
  }
  ~Cells() {
    for (int i = 0; i < n; ++i) var_release(&v[i]);
    mc_free(mc_owner(v), v);
  }
};

}  // namespace

HashGrouping::HashGrouping(MemCtx *, Scan *ch, int k, int a, Eval **ex, TypeID *kt, CmpFunc *cm,
                           Aggre **ag, int sn, GroupingCore *gs, double est, uint16_t step,
                           uint8_t side)
    : child(ch), key_num(k), aggr_num(a), exprs(ex), key_types(kt), cmps(cm), aggrs(ag),
      set_num(sn), sets(gs) {
  set_common(T_HashGroup, nullptr, k + a + 1, nullptr, step, side, sizeof(State));
  for (int j = 0; j < a; ++j) state_size += ag[j]->state_size;
  for (int i = 0; i < sn; ++i) max_levels = std::max(max_levels, gs[i].level_num);
  est_rows = est;
  bucket_num = HashGroup::buckets_for(est);
}

void HashGrouping::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = state<State>(frame);
  init_sga_ctl(s->sga, curr_mem());
  MemCtx *mem = curr_mem();
  int lv = max_levels ? max_levels : 1;
  s->lv_status = (uint8_t *)mc_alloc0(mem, (uint32_t)lv);
  s->lv_states = (uint8_t **)mc_alloc0(mem, (uint32_t)(sizeof(uint8_t *) * lv));
  for (int l = 0; l < lv; ++l)
    s->lv_states[l] = (uint8_t *)mc_alloc0(mem, kLevelStateLen * (uint32_t)(aggr_num ? aggr_num : 1));
  s->cur_set = -1;
  if (child) child->init(frame);
}

bool HashGrouping::begin(char *frame) {
  State *s = state<State>(frame);
  head(frame)->rows = 0;
  if (!s->built) {
    build(frame);
    s->built = 1;
  }
  s->cur_entry = -1;
  return next_core(frame);
}

void HashGrouping::build(char *frame) {
  State *s = state<State>(frame);
  int k = key_num, a = aggr_num;
  auto **buckets = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  s->entries = buckets;
  s->entry_num = 0;
  int32_t count = 0;
  if (child && child->begin(frame)) {
    bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
    Cells w(k + a);
    grp_drain_child(child, frame, [&] {
      for (int i = 0; i < k + a; ++i) compute_expr(exprs[i], &w.v[i], frame);
      int32_t h = grp_key_hash(w.v, k);
      GrpEntry **bucket = &buckets[(uint32_t)h % bucket_num];
      GrpEntry *e = grp_find(*bucket, h, w.v, k, cmps, esn);
      if (!e) {
        e = grp_new_entry(s->sga, w.v, k, aggrs, a, h, esn);
        e->link = *bucket;
        *bucket = e;
        ++count;
      }
      for (int j = 0; j < a; ++j)
        if (!var_is_null(&w.v[k + j])) aggrs[j]->step(grp_state(e, k, j), &w.v[k + j]);
    });
  } else if (child) {
    child->stop(frame);
  }
  // The bucket array gives way to the array of all entries.
  auto **all = (GrpEntry **)mc_alloc(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * (count ? count : 1)));
  int32_t n = 0;
  for (uint32_t b = 0; b < bucket_num; ++b)
    for (GrpEntry *e = buckets[b]; e; e = e->link) all[n++] = e;
  mc_free(mc_owner(buckets), buckets);
  s->entries = all;
  s->entry_num = n;
}

int HashGrouping::cmp_entries(const GrpEntry *x, const GrpEntry *y, const GroupingCore &gc,
                              int width) const {
  for (int c = 0; c < width; ++c) {
    int h = gc.cols[c];
    int32_t lx, ly;
    const char *bx = grp_key(x, h, &lx), *by = grp_key(y, h, &ly);
    // NULL keys sort after every value and equal each other; '' is a value.
    if (!bx || !by) {
      if (bx || by) return bx ? -1 : 1;
      continue;
    }
    int r = cmps[h](bx, lx, by, ly);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

void HashGrouping::reset_level(State *s, int level) {
  uint8_t *st = s->lv_states[level];
  for (int j = 0; j < aggr_num; ++j) {
    uint8_t *one = st + kLevelStateLen * j;
    aggrs[j]->ini(one);  // gives back what a used state holds
    memset(one, 0, kLevelStateLen);
    aggrs[j]->ini(one);
  }
  s->lv_status[level] = LV_EMPTY;
}

bool HashGrouping::next_core(char *frame) {
  State *s = state<State>(frame);
  if (s->cur_set + 1 >= set_num) {
    s->cur_set = set_num;
    return false;
  }
  const GroupingCore &gc = sets[++s->cur_set];
  if (s->entry_num > 1)
    std::sort(s->entries, s->entries + s->entry_num, [&](const GrpEntry *x, const GrpEntry *y) {
      return cmp_entries(x, y, gc, gc.col_num) < 0;
    });
  for (int l = 0; l < gc.level_num; ++l) reset_level(s, l);
  s->cur_entry = -1;
  // Over an empty input a grand-total level still gives its one row, as
  // plain aggregation does.
  if (s->entry_num == 0)
    for (int l = 0; l < gc.level_num; ++l)
      if (gc.widths[l] == 0) {
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->final(s->lv_states[l] + kLevelStateLen * j);
        s->lv_status[l] = LV_DONE;
      }
  return true;
}

bool HashGrouping::deliver(char *frame, int level) {
  State *s = state<State>(frame);
  const GroupingCore &gc = sets[s->cur_set];
  ZMVar *cells = head(frame)->cells;
  int k = key_num;
  release_cells(frame);
  uint32_t id = k >= 32 ? ~0u : ((1u << k) - 1);
  const GrpEntry *e = s->cur_entry >= 0 ? s->entries[s->cur_entry] : nullptr;
  for (int c = 0; c < gc.widths[level]; ++c) {
    int h = gc.cols[c];
    if (h < 32 && k - 1 - h < 32) id &= ~(1u << (k - 1 - h));
    if (e) grp_key_to_cell(e, h, &cells[h]);
  }
  uint8_t *st = s->lv_states[level];
  for (int j = 0; j < aggr_num; ++j) {
    // The result may point into the state, which is reset next: the cell
    // keeps an own copy unless it took an own buffer already.
    ZMVar w{};
    aggrs[j]->result(st + kLevelStateLen * j, &w);
    if (w.buf || (w.cap & CF_OWNS_OBJECT)) {
      var_move(&cells[k + j], &w);
    } else {
      var_copy(&cells[k + j], &w);
      var_release(&w);
    }
  }
  reset_level(s, level);
  var_set_scalar<int32_t>(&cells[k + aggr_num], (int32_t)id);
  if (!filter) return true;
  ZMVar r{};
  compute_expr(filter, &r, frame);
  bool pass = !var_is_null(&r) && r.data.b[0] == 1;
  var_release(&r);
  return pass;
}

bool HashGrouping::next(char *frame) {
  State *s = state<State>(frame);
  ++head(frame)->rows;
  check_cancel(frame);
  if (s->cur_set < 0 || s->cur_set >= set_num) {
    release_cells(frame);
    return false;
  }
  for (;;) {
    const GroupingCore &gc = sets[s->cur_set];
    for (int l = 0; l < gc.level_num; ++l)
      if (s->lv_status[l] == LV_DONE && deliver(frame, l)) return true;
    const GrpEntry *cur = s->cur_entry >= 0 ? s->entries[s->cur_entry] : nullptr;
    const GrpEntry *following = s->cur_entry + 1 < s->entry_num ? s->entries[s->cur_entry + 1] : nullptr;
    bool finished = false;
    for (int l = 0; l < gc.level_num; ++l) {
      if (s->lv_status[l] != LV_ACC) continue;
      if (!following || cmp_entries(cur, following, gc, gc.widths[l]) != 0) {
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->final(s->lv_states[l] + kLevelStateLen * j);
        s->lv_status[l] = LV_DONE;
        finished = true;
      }
    }
    if (finished) continue;
    if (!following) {
      if (!next_core(frame)) {
        release_cells(frame);
        return false;
      }
      continue;
    }
    GrpEntry *e = s->entries[++s->cur_entry];
    for (int l = 0; l < gc.level_num; ++l) {
      for (int j = 0; j < aggr_num; ++j)
        aggrs[j]->merge(s->lv_states[l] + kLevelStateLen * j, grp_state(e, key_num, j));
      s->lv_status[l] = LV_ACC;
    }
  }
}

void HashGrouping::free_table(State *s) {
  if (s->entries) {
    for (int32_t i = 0; i < s->entry_num; ++i)
      for (int j = 0; j < aggr_num; ++j) aggrs[j]->ini(grp_state(s->entries[i], key_num, j));
    mc_free(mc_owner(s->entries), s->entries);
    s->entries = nullptr;
  }
  s->entry_num = 0;
  if (!s->sga.ring.next) return;
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
}

void HashGrouping::stop(char *frame) {
  State *s = state<State>(frame);
  free_table(s);
  if (s->lv_states && s->cur_set >= 0 && s->cur_set < set_num)
    for (int l = 0; l < sets[s->cur_set].level_num; ++l) reset_level(s, l);
  s->built = 0;
}

void HashGrouping::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
  State *s = state<State>(frame);
  if (s->lv_states) {
    int lv = max_levels ? max_levels : 1;
    for (int l = 0; l < lv; ++l) mc_free(mc_owner(s->lv_states[l]), s->lv_states[l]);
    mc_free(mc_owner(s->lv_states), s->lv_states);
    mc_free(mc_owner(s->lv_status), s->lv_status);
    s->lv_states = nullptr;
    s->lv_status = nullptr;
  }
}
