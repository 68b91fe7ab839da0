// The grouping stages (see hash_grp_ej.h).
#include "exec/stages/hash_grp_ej.h"

#include <algorithm>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/grp_entry.h"
#include "exec/ops/grp_util.h"
#include "exec/ship/msg_fields.h"
#include "exec/stages/aggr_ej.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"

namespace {

// Room of one state in a set accumulator and in the aligned copy a merge
// reads a partial value from (the largest state is 72 bytes).
constexpr uint32_t hg_kStateRoom = 112;

// A key type without a sort compare cannot have been planned: 570.
CmpFunc hg_cmp_of(int32_t type) { return msg_type_cmp(type); }

// Looks up the handler of each aggregate id once, so that the per-row loops index this array
// directly. At least one slot is allocated, so a stage without aggregates still gets a real array.
Aggre **hg_aggrs_of(int n, const int32_t *ids) {
  auto **a = (Aggre **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Aggre *) * (size_t)(n > 0 ? n : 1)));
  for (int j = 0; j < n; ++j) a[j] = ej_aggr_of(ids[j]);
  return a;
}

// The cells start zeroed because execute releases a cell before filling it, the first time
// included.
ZMVar *hg_cells_of(int n) { return (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)(n > 0 ? n : 1))); }

// Folds a partial value (a state's bytes or its to-cell image) into
// `state`. Row bytes lie at any alignment and a partial may be shorter
// than the state the merge reads: small ones go through a zeroed,
// aligned copy.
void hg_merge_partial(const Aggre *ag, uint8_t *state, const void *p, uint32_t len) {
  // A 5-byte partial is merged as those 5 bytes followed by zeros, so the merge can read a whole
  // state without running past the row's value. Anything longer than 112 bytes goes to the merge
  // where it lies.
  alignas(16) uint8_t tmp[hg_kStateRoom];
  if (len <= hg_kStateRoom) {
    memset(tmp, 0, sizeof tmp);
    memcpy(tmp, p, len);
    p = tmp;
  }
  ag->merge(state, const_cast<void *>(p));
}

// The partial value of a state into `cell`.
void hg_partial_of(const Aggre *ag, uint8_t *state, ZMVar *cell) {
  // An aggregate with a to_var converts its state itself; the others have their state_size bytes
  // sent as they are. hg_merge_partial takes either form back.
  if (ag->to_var) {
    ag->to_var(state, cell);
    return;
  }
  SetData(cell, state, (uint32_t)ag->state_size);
}

// Makes a state area ready for the next group. The order matters: ini has to see the old state to
// give back what it holds, so clearing first would lose that, and the second ini sets up the
// zeroed area. The area must already be zeroed or hold a valid state.
void hg_state_reset(const Aggre *ag, uint8_t *st) {
  ag->ini(st);  // gives back what a used state holds
  memset(st, 0, hg_kStateRoom);
  ag->ini(st);
}

// Also clears the length and the out-of-line flag, so a cell reused from the previous output row
// carries neither into a NULL.
void hg_set_null(ZMVar *v) {
  var_set_null(v);
  v->len &= ~(VAR_LEN_MASK | VF_OUT_OF_LINE);
}

// Gives back what the k-key entry's states hold outside the entry. It must run while the entry's
// memory is still there, so before the SGA memory is freed.
void hg_release_states(GrpEntry *e, int k, int a, Aggre *const *aggrs) {
  for (int j = 0; j < a; ++j) aggrs[j]->ini(grp_state(e, k, j));
}

bool hg_esn_on() { return empty_str_as_null.load(std::memory_order_relaxed) != 0; }

}  // namespace

// --- HashGrpEj ---------------------------------------------------------------------

HashGrpEj::HashGrpEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, int k, int a, const int32_t *aggr_ids,
                     int src_num, int32_t bucket_n, int mode)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_HASHGRP),
      grp_key_num(k),
      aggr_num(a),
      // A zero count (max_hash_size below 10) would leave no chain.
      bucket_num(bucket_n == 0 ? 1u : (uint32_t)bucket_n),
      grp_mode(mode) {
  // A row has k keys followed by a aggregate arguments, and the loop below reads outs[i]->type for
  // each key, so the counts must agree before anything is allocated.
  ship_check(k >= 0 && a >= 0 && out_num == k + a && (k + a == 0 || outs));
  aggrs = hg_aggrs_of(a, aggr_ids);
  key_types = (TypeID *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)(k > 0 ? k : 1)));
  cmps = (CmpFunc *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpFunc) * (size_t)(k > 0 ? k : 1)));
  for (int i = 0; i < k; ++i) {
    key_types[i] = (TypeID)outs[i]->type;
    cmps[i] = hg_cmp_of(outs[i]->type);
  }
  cells = hg_cells_of(k + a);
  init_sga_ctl(sga, curr_mem());
  int32_t s = src_num;
  make_inputs(1, &s);
}

// Hash-routed rows of one stage share hash mod dest_num, so that remainder is divided out first.
// With 4 destinations a stage may get hashes 3, 7, 11 and 15: their quotients 0 to 3 fill four of
// 8 buckets, while the plain hash mod 8 would use only buckets 3 and 7. The unsigned cast keeps a
// negative hash within the array.
GrpEntry **HashGrpEj::bucket_of(int32_t hash) {
  uint32_t d = dest_num ? dest_num : 1;
  return &buckets[((uint32_t)hash / d) % bucket_num];
}

// Finds or creates the group of one raw row, then steps its states with the arguments in cells k
// to k + a - 1. A NULL argument is handed to step as well, unlike a NULL partial in add_mid_item.
void HashGrpEj::add_new_item(ZMVar *c, int32_t hash) {
  int k = grp_key_num;
  // Read once per row, so the lookup and the new entry treat empty strings the same way even if
  // the setting changes in between.
  bool esn = hg_esn_on();
  GrpEntry **b = bucket_of(hash);
  GrpEntry *e = grp_find(*b, hash, c, k, cmps, esn);
  if (!e) {
    e = grp_new_entry(sga, c, k, aggrs, aggr_num, hash, esn);
    // The entry goes in at the head of its chain, and only after it is complete: if creating it
    // raises an error, the chain is unchanged.
    e->link = *b;
    *b = e;
  }
  for (int j = 0; j < aggr_num; ++j) aggrs[j]->step(grp_state(e, k, j), &c[k + j]);
}

// Merges one partial row into its group. The entry is created even if all its partials are NULL,
// so the group still appears in the output, with its states as newly set up.
void HashGrpEj::add_mid_item(ZMVar *c, int32_t hash) {
  int k = grp_key_num;
  bool esn = hg_esn_on();
  GrpEntry **b = bucket_of(hash);
  GrpEntry *e = grp_find(*b, hash, c, k, cmps, esn);
  if (!e) {
    e = grp_new_entry(sga, c, k, aggrs, aggr_num, hash, esn);
    e->link = *b;
    *b = e;
  }
  // A NULL partial stands for no state.
  for (int j = 0; j < aggr_num; ++j)
    if (!var_is_null(&c[k + j])) hg_merge_partial(aggrs[j], grp_state(e, k, j), var_ptr(&c[k + j]), var_len(&c[k + j]));
}

// Reads the whole input into the bucket table first and only then emits, since any later row may
// still change any group. The row format read and the value format written both follow from
// grp_mode.
void HashGrpEj::execute(char *frame) {
  int k = grp_key_num, a = aggr_num, n = k + a;
  // A repeated execute must not find the previous run's groups, whose entries would otherwise be
  // merged into or left behind.
  free_groups();
  buckets = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  bool tagged = grp_mode == 0 || grp_mode == 4;
  bool partial_in = grp_mode == 2;
  bool raw_in = tagged || grp_mode == 1 || grp_mode == 3;
  if (raw_in || partial_in) {
    for (;;) {
      uint32_t tag = 0;
      const uint8_t *row = tagged ? get_srow(1, tag) : get_srow(1);
      if (!row) break;
      EjInRows rows;
      rows.set(row);
      if (partial_in) {
        // A partial row already has the layout of cells, keys first and then partial values, so
        // its columns are copied across by position and no expression is evaluated.
        for (int i = 0; i < n; ++i) {
          var_release(&cells[i]);
          grp_field_cell(row, i, &cells[i]);
        }
        add_mid_item(cells, grp_key_hash(cells, k, key_types));
        continue;
      }
      compute_targets(outs, n, cells, frame);
      // The sender's tag is used as it is, so equal keys must arrive with equal tags; differing
      // tags could put one key into two buckets and yield two groups.
      add_new_item(cells, tagged ? (int32_t)tag : grp_key_hash(cells, k, key_types));
    }
  }
  // Modes 1, 3 and 4 leave the states unfinished, because another stage still has to merge them.
  bool results = grp_mode == 0 || grp_mode == 2;
  if (results)
    for (uint32_t b = 0; b < bucket_num; ++b)
      for (GrpEntry *e = buckets[b]; e; e = e->link)
        for (int j = 0; j < a; ++j) aggrs[j]->final(grp_state(e, k, j));
  // The cells still hold the last input row; from here on they serve as the output row.
  for (int i = 0; i < n; ++i) var_release(&cells[i]);
  if (raw_in || partial_in) {
    for (uint32_t b = 0; b < bucket_num; ++b)
      for (GrpEntry *e = buckets[b]; e; e = e->link) {
        for (int i = 0; i < k; ++i) grp_key_to_cell(e, i, &cells[i]);
        for (int j = 0; j < a; ++j) {
          if (results)
            aggrs[j]->result(grp_state(e, k, j), &cells[k + j]);
          else
            hg_partial_of(aggrs[j], grp_state(e, k, j), &cells[k + j]);
        }
        // The image is built in row_cell, which each group overwrites. The filter and the send
        // therefore both finish with it before the next group.
        const uint8_t *img = (const uint8_t *)make_srow(cells, n, &row_cell);
        ++groups;
        EjInRows rows;
        rows.set(img);
        if (ej_filter_passes(filter, frame)) eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
      }
  }
  // Runs in every mode, so the receivers are told of the end even when nothing was read.
  end_eject();
  debug_sent("execute", groups);
}

// Releases in dependency order: the states while the entries can still be walked, then the bucket
// array, then the SGA memory holding the entries. The null pointer makes a second call skip the
// walk, as when clear follows an execute that was already cleaned up.
void HashGrpEj::free_groups() {
  if (buckets) {
    for (uint32_t b = 0; b < bucket_num; ++b)
      for (GrpEntry *e = buckets[b]; e; e = e->link) hg_release_states(e, grp_key_num, aggr_num, aggrs);
    mc_free(mc_owner(buckets), buckets);
    buckets = nullptr;
  }
  free_sga_mems(sga);
}

// The cells are released too, as an error may have left them holding a half-processed row.
void HashGrpEj::clear(char *frame) {
  DataEj::clear(frame);
  free_groups();
  for (int i = 0; i < grp_key_num + aggr_num; ++i) var_release(&cells[i]);
}

// --- GroupingEj --------------------------------------------------------------------

GroupingEj::GroupingEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                       uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe,
                       int key_num, Eval **keys, int out_num, Eval **outs, Eval *filter, int k, int a,
                       const int32_t *types, const int32_t *aggr_ids, int src_num, int cn, GroupingCore *cs,
                       uint32_t bucket_n)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             0, nullptr, filter, EJ_HASHGRP),
      grp_key_num(k),
      aggr_num(a),
      core_num(cn),
      cores(cs),
      bucket_num(bucket_n == 0 ? 1u : bucket_n) {
  (void)out_num;
  (void)outs;
  // The arrays of each order are checked here once, because sorting and end_group index keys
  // through them without a test.
  ship_check(k >= 0 && a >= 0 && cn >= 0 && (cn == 0 || cs));
  for (int c = 0; c < cn; ++c) {
    const GroupingCore &g = cs[c];
    ship_check(g.col_num >= 0 && g.col_num <= k && g.level_num >= 0);
    for (int m = 0; m < g.col_num; ++m) ship_check(g.cols[m] >= 0 && g.cols[m] < k);
    // A set is a prefix of its order's columns, so its width cannot exceed col_num: end_group
    // reads cols[0] up to cols[width - 1].
    for (int s = 0; s < g.level_num; ++s) ship_check(g.widths[s] >= 0 && g.widths[s] <= g.col_num);
    // The orders are worked through one after another and share one block of set states, so the
    // block is sized for the order with the most sets.
    max_sets = std::max(max_sets, g.level_num);
  }
  aggrs = hg_aggrs_of(a, aggr_ids);
  key_types = (TypeID *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(TypeID) * (size_t)(k > 0 ? k : 1)));
  cmps = (CmpFunc *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CmpFunc) * (size_t)(k > 0 ? k : 1)));
  for (int i = 0; i < k; ++i) {
    key_types[i] = (TypeID)types[i];
    cmps[i] = hg_cmp_of(types[i]);
  }
  cells = hg_cells_of(k + a);
  row_cells = hg_cells_of(k + a + 1);
  init_sga_ctl(sga, curr_mem());
  int32_t s = src_num;
  make_inputs(1, &s);
}

// Areas lie set by set, each 112 bytes. With 3 aggregates, set 2 and aggregate 1 start at (2 * 3 +
// 1) * 112 = 784.
uint8_t *GroupingEj::set_state(int set, int j) const {
  return set_states + ((size_t)set * (size_t)aggr_num + (size_t)j) * hg_kStateRoom;
}

// Must run for each set before an order's walk, so no state or active flag of the previous order
// reaches it.
void GroupingEj::reset_set(int set) {
  for (int j = 0; j < aggr_num; ++j) hg_state_reset(aggrs[j], set_state(set, j));
  set_active[set] = 0;
}

void GroupingEj::add_mid_item(ZMVar *c, int32_t hash) {
  int k = grp_key_num;
  bool esn = hg_esn_on();
  GrpEntry **b = &buckets[(uint32_t)hash % bucket_num];
  GrpEntry *e = grp_find(*b, hash, c, k, cmps, esn);
  if (!e) {
    e = grp_new_entry(sga, c, k, aggrs, aggr_num, hash, esn);
    e->link = *b;
    *b = e;
    // The count later sizes the items array, so it must rise exactly once per new entry.
    ++item_num;
  }
  for (int j = 0; j < aggr_num; ++j)
    if (!var_is_null(&c[k + j])) hg_merge_partial(aggrs[j], grp_state(e, k, j), var_ptr(&c[k + j]), var_len(&c[k + j]));
}

// Compares two groups on the first n columns of an order and returns -1, 0 or 1. Sorting passes
// all columns, while the walk passes a set's width: with cols {2, 0} and n = 1 only key 2 counts.
// With n = 0 all entries are equal, which makes the grand total a single group.
int GroupingEj::cmp_agrp(const GroupingCore &gc, int n, const GrpEntry *x, const GrpEntry *y) const {
  for (int m = 0; m < n; ++m) {
    int g = gc.cols[m];
    int32_t lx, ly;
    const char *bx = grp_key(x, g, &lx), *by = grp_key(y, g, &ly);
    // NULL keys sort after every value and equal each other.
    if (!bx || !by) {
      if (bx || by) return bx ? -1 : 1;
      continue;
    }
    int r = cmps[g](bx, lx, by, ly);
    if (r) return r < 0 ? -1 : 1;
  }
  return 0;
}

// Sorts items[lo..hi], both ends included, in place. Entries that compare equal may end up in any
// order.
void GroupingEj::quick_sort_agrp(const GroupingCore &gc, GrpEntry **it, int64_t lo, int64_t hi,
                                 int &rotation) const {
  int n = gc.col_num;
  while (lo < hi) {
    // The pivot position cycles through 2/4, 3/4 and 1/4 of the range: for lo = 0 and hi = 8 these
    // are indexes 4, 6 and 2. The counter is shared with the recursive calls, so successive
    // partitions do not keep using the same relative position.
    const GrpEntry *pivot = it[lo + (rotation * (hi - lo)) / 4];
    rotation = rotation > 2 ? 1 : rotation + 1;
    int64_t i = lo, j = hi;
    // Both scans stop at entries equal to the pivot, which keeps them inside the range. The pivot
    // is held as an entry pointer, so swapping array slots does not change it.
    while (i <= j) {
      while (cmp_agrp(gc, n, it[i], pivot) < 0) ++i;
      while (cmp_agrp(gc, n, it[j], pivot) > 0) --j;
      if (i <= j) std::swap(it[i++], it[j--]);
    }
    // The smaller part by recursion, so the depth stays logarithmic.
    if (j - lo < hi - i) {
      if (lo < j) quick_sort_agrp(gc, it, lo, j, rotation);
      lo = i;
    } else {
      if (i < hi) quick_sort_agrp(gc, it, i, hi, rotation);
      hi = j;
    }
  }
}

// Closes the running group of one set: finishes its states, builds and sends the row, and leaves
// the set empty for the next group. `item` is any entry of the closing group, as all agree on the
// set's keys; it is null only for the total of an empty input.
void GroupingEj::end_group(char *frame, const GroupingCore &gc, int set, const GrpEntry *item) {
  int k = grp_key_num, a = aggr_num;
  // All keys start as NULL and only the set's own are filled in below, so a value from another
  // set's row cannot show through.
  for (int i = 0; i < k; ++i) hg_set_null(&row_cells[i]);
  uint32_t bits = 0;
  for (int i = 0; i < k; ++i) bits |= 1u << (i % 32);
  for (int m = 0; m < gc.widths[set]; ++m) {
    int g = gc.cols[m];
    // With k = 3 and a set over key 0 alone, the bits start as 7, bit 2 is cleared and the row
    // carries 3.
    bits &= ~(1u << ((uint32_t)(k - 1 - g) % 32));
    if (item) grp_key_to_cell(item, g, &row_cells[g]);
  }
  // A result may refer into its state, which is reset for the set's next
  // group before the row is built: the row cell takes a copy.
  GrpCell res;
  for (int j = 0; j < a; ++j) {
    uint8_t *st = set_state(set, j);
    aggrs[j]->final(st);
    var_release(&res.v);
    aggrs[j]->result(st, &res.v);
    var_copy(&row_cells[k + j], &res.v);
    hg_state_reset(aggrs[j], st);
  }
  var_set_scalar<int32_t>(&row_cells[k + a], (int32_t)bits);
  set_active[set] = 0;
  ++groups;
  const uint8_t *img = (const uint8_t *)make_srow(row_cells, k + a + 1, &row_cell);
  EjInRows rows;
  rows.set(img);
  if (ej_filter_passes(filter, frame)) eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
}

void GroupingEj::execute(char *frame) {
  int k = grp_key_num, a = aggr_num, n = k + a;
  free_groups();
  buckets = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  // Allocated on the first run and kept for later ones. The zeroed memory is what lets reset_set
  // call ini on areas never used before.
  if (!set_states && max_sets > 0) {
    set_states = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)((size_t)max_sets * (size_t)(a > 0 ? a : 1) * hg_kStateRoom));
    set_active = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)max_sets);
  }
  while (const uint8_t *row = get_srow(1)) {
    EjInRows rows;
    rows.set(row);
    for (int i = 0; i < n; ++i) {
      var_release(&cells[i]);
      grp_field_cell(row, i, &cells[i]);
    }
    add_mid_item(cells, grp_key_hash(cells, k, key_types));
  }
  items = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * (size_t)(item_num > 0 ? item_num : 1)));
  int64_t t = 0;
  for (uint32_t b = 0; b < bucket_num; ++b)
    for (GrpEntry *e = buckets[b]; e; e = e->link) items[t++] = e;
  // From here on the entries are reached through items alone. Leaving buckets set would make
  // free_groups release every state twice.
  mc_free(mc_owner(buckets), buckets);
  buckets = nullptr;
  GrpCell img;
  for (int c = 0; c < core_num; ++c) {
    const GroupingCore &gc = cores[c];
    int rotation = 2;
    if (item_num > 1) quick_sort_agrp(gc, items, 0, item_num - 1, rotation);
    for (int s = 0; s < gc.level_num; ++s) reset_set(s);
    for (t = 0; t < item_num; ++t) {
      // Groups that end are closed before the new entry is merged. With cols {0, 1}, widths {2, 1,
      // 0} and entries (1,1), (1,2), (2,1), the second entry ends the width-2 group and the third
      // ends those of widths 2 and 1. The active flag is still 0 at t = 0, so items[-1] is not
      // read.
      for (int s = 0; s < gc.level_num; ++s)
        if (set_active[s] && cmp_agrp(gc, gc.widths[s], items[t - 1], items[t]) != 0)
          end_group(frame, gc, s, items[t - 1]);
      // Each entry is merged into every set of the order. Only the set's state is ever finished,
      // since the entries' own states are needed again by the next order.
      for (int s = 0; s < gc.level_num; ++s) {
        for (int j = 0; j < a; ++j) {
          uint8_t *st = grp_state(items[t], k, j);
          // A state holding out-of-line data is folded in as its image.
          if (aggrs[j]->to_var) {
            aggrs[j]->to_var(st, &img.v);
            aggrs[j]->merge(set_state(s, j), (void *)var_ptr(&img.v));
          } else {
            aggrs[j]->merge(set_state(s, j), st);
          }
        }
        set_active[s] = 1;
      }
    }
    // The walk closes a group only on a change of keys, so the last group of each set is still
    // open here.
    for (int s = 0; s < gc.level_num; ++s) {
      if (set_active[s])
        end_group(frame, gc, s, items[item_num - 1]);
      else if (item_num == 0 && gc.widths[s] == 0)
        end_group(frame, gc, s, nullptr);  // the grand total of no rows
    }
  }
  end_eject();
  debug_sent("execute", groups);
}

// An error can strike during loading, when the entries hang in buckets, or after, when they are
// listed in items; both are covered. item_num is zeroed only after the loop that needs it, and the
// next execute counts up from that zero.
void GroupingEj::free_groups() {
  if (buckets) {
    for (uint32_t b = 0; b < bucket_num; ++b)
      for (GrpEntry *e = buckets[b]; e; e = e->link) hg_release_states(e, grp_key_num, aggr_num, aggrs);
    mc_free(mc_owner(buckets), buckets);
    buckets = nullptr;
  }
  if (items) {
    for (int64_t t = 0; t < item_num; ++t) hg_release_states(items[t], grp_key_num, aggr_num, aggrs);
    mc_free(mc_owner(items), items);
    items = nullptr;
  }
  item_num = 0;
  free_sga_mems(sga);
}

void GroupingEj::clear(char *frame) {
  DataEj::clear(frame);
  free_groups();
  // Groups cut short by an error may still hold data in their set states, and ini gives it back.
  // The block itself is kept.
  if (set_states)
    for (int s = 0; s < max_sets; ++s)
      for (int j = 0; j < aggr_num; ++j) aggrs[j]->ini(set_state(s, j));
  for (int i = 0; i < grp_key_num + aggr_num; ++i) var_release(&cells[i]);
  for (int i = 0; i <= grp_key_num + aggr_num; ++i) var_release(&row_cells[i]);
}
