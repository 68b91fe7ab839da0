// HashGrouping: grouping sets by hashing (hash_grouping.h).
#include "exec/ops/hash_grouping.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/expr/compute_expr.h"
#include "exec/hash_row.h"
#include "exec/ops/grp_entry.h"
#include "exec/ops/grp_util.h"
#include "exec/ops/hash_group.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"

namespace {

// Computes several grouping sets from one read of the child. build hashes rows into groups of all
// k keys; for each set in turn, next_core orders those groups by the set's columns and next merges
// them into one running state per level, where a level is a prefix of the columns. deliver gives
// out a level when its prefix changes. If memory fills up, partial groups go to a spill file and
// are sorted from there instead; cur_item, next_item and advance hide which source is in use.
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

// There is one output cell more than keys and aggregates: the last one holds the grouping id.
// max_levels is the largest level count of any set, so one group of level buffers serves all sets
// in turn.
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

// The level states are allocated here and live until clean, across any stop. They start zeroed
// because reset_level runs ini on them before their first use.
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
  // Before the first set, next gives no row.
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
  // The answer is that of next_core: false when no set is left to deliver.
  return next_core(frame);
}

void HashGrouping::drop_buckets(State *s) {
  if (s->entries) mc_free(mc_owner(s->entries), s->entries);
  s->entries = nullptr;
  s->bucket_cnt = 0;
  sga_uncharge(s->sga, s->bucket_charge);
  s->bucket_charge = 0;
}

// Reads the child once and leaves either a flat array of entries or, after a spill, one file of
// partial groups. In the file a group can appear several times, once per dumped table; that is
// harmless, as the sort brings its parts together and the merge adds them up.
void HashGrouping::build(char *frame) {
  State *s = state<State>(frame);
  int k = key_num, a = aggr_num;
  s->entries = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  s->bucket_cnt = bucket_num;
  s->entry_num = 0;
  int32_t count = 0;
  const uint32_t bound = HashGroup::bucket_bound(bucket_num);
  if (child && child->begin(frame)) {
    bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
    Cells w(k + a);
    grp_drain_child(child, frame, [&] {
      compute_targets(exprs, k + a, w.v, frame);
      int32_t h = grp_key_hash(w.v, k, key_types);
      GrpEntry **bucket = &s->entries[(uint32_t)h % s->bucket_cnt];
      GrpEntry *e = grp_find(*bucket, h, w.v, k, cmps, esn);
      if (!e) {
        e = grp_new_entry(s->sga, w.v, k, aggrs, a, h, esn, true);
        if (!e) {
          // Work memory is full: the table goes to the spill file and a
          // new one starts; 1040 when one entry cannot fit alone.
          dump_table(s);
          count = 0;
          // The dump may have replaced the array or changed its size, so the bucket is worked out
          // again.
          bucket = &s->entries[(uint32_t)h % s->bucket_cnt];
          e = grp_new_entry(s->sga, w.v, k, aggrs, a, h, esn);
        }
        e->link = *bucket;
        *bucket = e;
        if (hash_should_grow(s->bucket_cnt, ++count, bound))
          hash_grow_buckets(
              &s->entries, &s->bucket_cnt, &s->bucket_charge, s->sga, [](GrpEntry *x) { return x->link; },
              [](GrpEntry *x, GrpEntry *n) { x->link = n; }, [](GrpEntry *x) { return x->hash; });
      }
      for (int j = 0; j < a; ++j)
        if (!var_is_null(&w.v[k + j])) aggrs[j]->step(grp_state(e, k, j), &w.v[k + j]);
    });
  } else if (child) {
    child->stop(frame);
  }
  if (s->spilled) {
    // The last table joins the others in the file, so that all groups are read from one place.
    dump_table(s);
    vf_release_buff(s->spill);
    uint32_t chains = s->bucket_cnt;
    drop_buckets(s);
    // drop_buckets sets the count to 0; it is put back although the array is gone. With `entries`
    // null nothing walks chains by it.
    s->bucket_cnt = chains;
    s->entry_num = 0;
    s->sort_keys = (CmpItem *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpItem) * (k ? k : 1)));
    return;
  }
  // The bucket array gives way to the array of all entries.
  auto **all = (GrpEntry **)mc_alloc(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * (count ? count : 1)));
  // From here on `entries` is indexed by position rather than by hash, which lets each set reorder
  // the pointers without moving an entry.
  int32_t n = 0;
  for (uint32_t b = 0; b < s->bucket_cnt; ++b)
    for (GrpEntry *e = s->entries[b]; e; e = e->link) all[n++] = e;
  uint32_t chains = s->bucket_cnt;
  drop_buckets(s);
  s->bucket_cnt = chains;
  s->entries = all;
  s->entry_num = n;
}

// Writes each group as a row image of its k keys and a states, then empties the table so that
// build can go on. The states give back their own buffers before the SGA memory that holds them is
// freed.
void HashGrouping::dump_table(State *s) {
  GrpEntry **buckets = s->entries;
  int k = key_num, a = aggr_num;
  if (!s->spill) {
    s->spill = create_vfile(true);
    s->spilled = 1;
  }
  // `cells` only points (keys into the entry, flat states at their bytes);
  // to-cell images are built in `imgs`, which own their buffers.
  Cells cells(k + a), imgs(a);
  // With n at 0 the destructor releases no cell and frees only the array; otherwise buffers shared
  // with `imgs` would be released twice.
  cells.n = 0;  // released through `imgs` alone
  GrpCell row;
  for (uint32_t b = 0; b < s->bucket_cnt; ++b)
    for (GrpEntry *e = buckets[b]; e; e = e->link) {
      for (int h = 0; h < k; ++h) grp_key_to_cell(e, h, &cells.v[h]);
      for (int j = 0; j < a; ++j) {
        uint8_t *st = grp_state(e, k, j);
        if (aggrs[j]->to_var) {
          aggrs[j]->to_var(st, &imgs.v[j]);
          cells.v[k + j] = imgs.v[j];
        } else {
          var_point_bytes(&cells.v[k + j], st, (uint32_t)aggrs[j]->state_size);
        }
      }
      SRow *img = make_srow(cells.v, k + a, &row.v);
      vf_write_srow1(s->spill, img);
    }
  for (uint32_t b = 0; b < s->bucket_cnt; ++b)
    for (GrpEntry *e = buckets[b]; e; e = e->link)
      for (int j = 0; j < a; ++j) aggrs[j]->ini(grp_state(e, k, j));
  // The next table starts again from the first size.
  if (s->bucket_charge) {
    // A charge means that the array has grown. An array still at its first size is wiped and used
    // again.
    drop_buckets(s);
    s->entries = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
    s->bucket_cnt = bucket_num;
  } else {
    memset(buckets, 0, sizeof(GrpEntry *) * s->bucket_cnt);
  }
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
}

// Sorts the whole spill file by the columns of one set. It runs once per set and reads the file
// from the start each time, so the file must stay until the last set is done.
void HashGrouping::sort_spill(State *s, const GroupingCore &gc) {
  if (s->sort)
    cleanup_sort(s->sort);
  else
    s->sort = create_sort(curr_mem(), SORT_SROW, 0);
  CmpItem *prev = nullptr;
  for (int c = 0; c < gc.col_num; ++c) {
    int h = gc.cols[c];
    CmpItem &ci = s->sort_keys[c];
    // Items are used again from set to set, so the old links must go: after a set over columns 0
    // and 1, a set over column 0 alone would otherwise still lead to the second item.
    ci = CmpItem{};
    ci.col_no = h;
    ci.dir = 1;
    ci.type_id = key_types ? (uint32_t)key_types[h] : 0;
    ci.cmp = cmps[h];
    ci.nulls_first = 0;  // NULL after every value, as cmp_items
    if (prev) prev->next = &ci;
    prev = &ci;
  }
  s->sort->keys = gc.col_num ? s->sort_keys : nullptr;
  vf_seek(s->spill, 0, 0);
  GrpCell row;
  while (vf_read_row1(s->spill, &row.v)) sort_add_srow(s->sort, (const SRow *)var_ptr(&row.v));
  vf_release_buff(s->spill);
  do_sort(s->sort);
  sort_begin(s->sort);
  s->have_cur = 0;
  // One row is always read ahead, so that next can see whether a level ends after the current row.
  s->ahead = sort_next_row(s->sort);
}

// The group merged last, or null before the first one of a set.
const void *HashGrouping::cur_item(State *s) const {
  if (s->spilled) return s->have_cur ? s->cur_row : nullptr;
  return s->cur_entry >= 0 ? s->entries[s->cur_entry] : nullptr;
}

const void *HashGrouping::next_item(State *s) const {
  if (s->spilled) return s->ahead;
  return s->cur_entry + 1 < s->entry_num ? s->entries[s->cur_entry + 1] : nullptr;
}

// Makes the next group the current one. Valid only after next_item gave non-null, since neither
// source is checked here.
const void *HashGrouping::advance(State *s) {
  if (!s->spilled) return s->entries[++s->cur_entry];
  // A spilled sort's row lives until the next read: the current one is kept.
  uint32_t len = (uint32_t)srow_len(s->ahead);
  if (len > s->cur_cap) {
    if (s->cur_row) mc_free(mc_owner(s->cur_row), s->cur_row);
    s->cur_row = (uint8_t *)mc_alloc(curr_mem(), len);
    s->cur_cap = len;
  }
  memcpy(s->cur_row, s->ahead, len);
  s->have_cur = 1;
  s->ahead = sort_next_row(s->sort);
  return s->cur_row;
}

// Null means a NULL key; for a spilled row `len` is then left untouched, so callers set it
// beforehand.
const char *HashGrouping::item_key(const State *s, const void *item, int h, int32_t *len) const {
  if (!s->spilled) return grp_key((const GrpEntry *)item, h, len);
  const uint8_t *d;
  int l;
  if (!srow_field((const uint8_t *)item, h, &d, &l)) return nullptr;
  *len = l;
  return (const char *)d;
}

// Adds one group's state j to a level's state. The group is only read, as the same entries or file
// rows serve every later set.
void HashGrouping::merge_item(State *s, uint8_t *level_state, const void *item, int j) const {
  const Aggre *ag = aggrs[j];
  if (!s->spilled) {
    uint8_t *st = grp_state((GrpEntry *)item, key_num, j);
    if (!ag->to_var) {
      ag->merge(level_state, st);
      return;
    }
    // Merge folds in a state's image where the state holds out-of-line data.
    GrpCell img;
    ag->to_var(st, &img.v);
    ag->merge(level_state, (void *)var_ptr(&img.v));
    return;
  }
  const uint8_t *d;
  int l;
  if (!srow_field((const uint8_t *)item, key_num + j, &d, &l)) return;
  if (ag->to_var) {
    // The file already holds the image that to_var made, so it is merged as it stands.
    ag->merge(level_state, (void *)d);
    return;
  }
  // The row's bytes are unaligned; a state is read in place by merge.
  alignas(16) uint8_t tmp[kLevelStateLen] = {};
  memcpy(tmp, d, (size_t)std::min<int>(l, (int)kLevelStateLen));
  ag->merge(level_state, tmp);
}

// Compares two groups by the first `width` columns of a set. Width 0 gives 0 for any pair, so a
// grand-total level ends only with the input. The order must match that of sort_spill, or equal
// keys would not lie side by side.
int HashGrouping::cmp_items(const State *s, const void *x, const void *y, const GroupingCore &gc,
                            int width) const {
  for (int c = 0; c < width; ++c) {
    int h = gc.cols[c];
    int32_t lx = 0, ly = 0;
    const char *bx = item_key(s, x, h, &lx), *by = item_key(s, y, h, &ly);
    // NULL keys sort after every value and equal each other; '' is a value.
    if (!bx || !by) {
      // Exactly one side is NULL here: if x has the value, the result is -1 and x comes first.
      if (bx || by) return bx ? -1 : 1;
      continue;
    }
    int r = cmps[h](bx, lx, by, ly);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

// Brings a level back to empty. The first ini needs a state that is either zeroed or in use; the
// second prepares the wiped bytes for merging.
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

// Moves on to the next grouping set and orders the groups for it; false when there are no more
// sets. The levels of the set before have been delivered by then, so their states can be reset.
bool HashGrouping::next_core(char *frame) {
  State *s = state<State>(frame);
  if (s->cur_set + 1 >= set_num) {
    // Setting the position to set_num makes later calls of next return false at once.
    s->cur_set = set_num;
    return false;
  }
  const GroupingCore &gc = sets[++s->cur_set];
  if (s->spilled)
    sort_spill(s, gc);
  else if (s->entry_num > 1)
    std::sort(s->entries, s->entries + s->entry_num, [&](const GrpEntry *x, const GrpEntry *y) {
      return cmp_items(s, x, y, gc, gc.col_num) < 0;
    });
  for (int l = 0; l < gc.level_num; ++l) reset_level(s, l);
  s->cur_entry = -1;
  // Over an empty input a grand-total level still gives its one row, as
  // plain aggregation does.
  if (s->entry_num == 0 && !s->spilled)
    for (int l = 0; l < gc.level_num; ++l)
      if (gc.widths[l] == 0) {
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->final(s->lv_states[l] + kLevelStateLen * j);
        s->lv_status[l] = LV_DONE;
      }
  return true;
}

// Fills the output row from a finished level, resets the level, and returns whether the row passes
// the filter. A row that fails is dropped for good, as its level is already empty again.
bool HashGrouping::deliver(char *frame, int level) {
  State *s = state<State>(frame);
  const GroupingCore &gc = sets[s->cur_set];
  ZMVar *cells = head(frame)->cells;
  int k = key_num;
  release_cells(frame);
  // A bit stays set for each key the level does not group by, with key 0 in the highest place: for
  // three keys and a level over key 0 alone, 7 loses bit 2 and becomes 3.
  uint32_t id = k >= 32 ? ~0u : ((1u << k) - 1);
  // The current group is the last one merged into the level, and all groups of a level share the
  // keys of its prefix, so its keys stand for them all.
  const void *e = cur_item(s);
  for (int c = 0; c < gc.widths[level]; ++c) {
    int h = gc.cols[c];
    if (h < 32 && k - 1 - h < 32) id &= ~(1u << (k - 1 - h));
    if (!e) continue;
    if (s->spilled)
      grp_field_cell((const uint8_t *)e, h, &cells[h]);
    else
      grp_key_to_cell((const GrpEntry *)e, h, &cells[h]);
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
  // The result cells no longer depend on the state here, so it can be reset before the filter runs
  // on them.
  reset_level(s, level);
  var_set_scalar<int32_t>(&cells[k + aggr_num], (int32_t)id);
  if (!filter) return true;
  ZMVar r{};
  compute_expr(filter, &r, frame);
  bool pass = !var_is_null(&r) && r.data.b[0] == 1;
  var_release(&r);
  return pass;
}

// Each pass of the loop delivers a finished level, finishes levels, merges one more group or
// changes the set. With levels of width 2, 1 and 0 over the groups (1,1), (1,2), (2,1), the
// width-2 level ends after the first group, widths 2 and 1 after the second, and all three after
// the last.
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
    // Finished levels are given out one per call, before any further group is taken: deliver reads
    // their keys from the current group, which advance would replace.
    for (int l = 0; l < gc.level_num; ++l)
      if (s->lv_status[l] == LV_DONE && deliver(frame, l)) return true;
    const void *cur = cur_item(s);
    const void *following = next_item(s);
    bool finished = false;
    for (int l = 0; l < gc.level_num; ++l) {
      if (s->lv_status[l] != LV_ACC) continue;
      // A level ends when the group ahead differs in its prefix or there is none. `cur` is not
      // null here, since a level is in LV_ACC only after a group was merged.
      if (!following || cmp_items(s, cur, following, gc, gc.widths[l]) != 0) {
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->final(s->lv_states[l] + kLevelStateLen * j);
        s->lv_status[l] = LV_DONE;
        finished = true;
      }
    }
    if (finished) continue;
    // Reached only once no level is waiting, so nothing of the old set is lost by the change.
    if (!following) {
      if (!next_core(frame)) {
        release_cells(frame);
        return false;
      }
      continue;
    }
    const void *e = advance(s);
    // Each group goes into all levels at once, so one ordered pass serves the whole set.
    for (int l = 0; l < gc.level_num; ++l) {
      for (int j = 0; j < aggr_num; ++j) merge_item(s, s->lv_states[l] + kLevelStateLen * j, e, j);
      s->lv_status[l] = LV_ACC;
    }
  }
}

// Frees the groups, the sort and the spill file, and leaves an SGA handle ready for another build.
// The level buffers stay.
void HashGrouping::free_table(State *s) {
  if (s->entries) {
    for (int32_t i = 0; i < s->entry_num; ++i)
      for (int j = 0; j < aggr_num; ++j) aggrs[j]->ini(grp_state(s->entries[i], key_num, j));
    mc_free(mc_owner(s->entries), s->entries);
    s->entries = nullptr;
  }
  s->entry_num = 0;
  // A build that failed leaves its bucket array in `entries`.
  s->bucket_cnt = 0;
  sga_uncharge(s->sga, s->bucket_charge);
  s->bucket_charge = 0;
  if (s->sort) delete_sort(s->sort);
  if (s->spill) delete_vfile(s->spill);
  if (s->cur_row) mc_free(mc_owner(s->cur_row), s->cur_row);
  if (s->sort_keys) mc_free(mc_owner(s->sort_keys), s->sort_keys);
  s->sort = nullptr;
  s->spill = nullptr;
  s->cur_row = nullptr;
  s->sort_keys = nullptr;
  s->ahead = nullptr;
  s->cur_cap = 0;
  s->spilled = s->have_cur = 0;
  if (!s->sga.ring.next) return;
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
}

void HashGrouping::stop(char *frame) {
  State *s = state<State>(frame);
  free_table(s);
  // Only the current set can have levels in use, as those of earlier sets were reset on delivery;
  // the reset gives back what their states hold.
  if (s->lv_states && s->cur_set >= 0 && s->cur_set < set_num)
    for (int l = 0; l < sets[s->cur_set].level_num; ++l) reset_level(s, l);
  s->built = 0;
}

// Frees the level buffers as plain memory, without ini, so stop must have emptied their states
// first. The count repeats the rule of init, at least one level.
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
