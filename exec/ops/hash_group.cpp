// HashGroup: GROUP BY by hashing (hash_group.h).
#include "exec/ops/hash_group.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "exec/expr/compute_expr.h"
#include "exec/hash_row.h"
#include "exec/ops/grp_entry.h"
#include "exec/ops/grp_util.h"
#include "exec/sort.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"

namespace {

// Groups the child's rows in a chained hash table and delivers one row per group. build steps each
// row into its group's states, or spills the row by hash once memory refuses a new group; next
// then walks the table, and load_parti replaces it with the groups of one spill file at a time.
// Rows a partition's table cannot take are sorted by rest_add and folded run by run by rest_group.
// All of this shares the frame's State, and each state goes through ini, step, final and result in
// that order.
constexpr uint32_t kMinBuckets = 100;

// The work row of a build: k + a cells freed on every exit.
struct WorkRow {
  ZMVar *cells;
  int n;
  // The cells start zeroed, so the destructor can release all of them even when an error comes
  // before the first row; one is allocated even for a count of zero.
  WorkRow(int count) : n(count) {
    cells = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (n ? n : 1)));
  }
  ~WorkRow() {
    for (int i = 0; i < n; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
  }
};

}  // namespace

// The upper bound is applied last and wins over the minimum: with max_hash_size 500 an estimate of
// 20 is raised to 100, then cut to 50. A negative estimate such as -1 turns into a huge unsigned
// number and so ends at the bound.
uint32_t HashGroup::buckets_for(double est) {
  uint32_t e = (uint32_t)(int32_t)est;
  uint32_t m = e > kMinBuckets - 1 ? e : kMinBuckets;
  uint32_t cap = (uint32_t)max_hash_size.load(std::memory_order_relaxed) / 10;
  return m < cap ? m : cap;
}

// max_hash_size is read anew at each call, so it may have dropped since the plan was made; the
// bound still never falls below the table's first size.
uint32_t HashGroup::bucket_bound(uint32_t n) {
  uint32_t cap = (uint32_t)max_hash_size.load(std::memory_order_relaxed) / 10;
  return cap > n ? cap : n;
}

// The first array is not charged to the SGA handle; only growth sets bucket_charge. An array
// already in place must be dropped before, as the pointer is overwritten.
void HashGroup::new_table(State *s) {
  s->buckets = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  s->bucket_cnt = bucket_num;
  s->group_num = 0;
  s->grow_off = 0;
}

// Frees the array of chains only. The entries live in SGA memory, so the caller must first run ini
// over their states, which it can no longer reach afterwards.
void HashGroup::drop_buckets(State *s) {
  if (s->buckets) mc_free(mc_owner(s->buckets), s->buckets);
  s->buckets = nullptr;
  s->bucket_cnt = 0;
  s->group_num = 0;
  sga_uncharge(s->sga, s->bucket_charge);
  s->bucket_charge = 0;
}

// Links the entry in at the head of its chain and grows the table when due. Growth can replace the
// bucket array, so `bucket` must not be used after this call; the entry itself stays where it is.
void HashGroup::add_group(State *s, GrpEntry **bucket, GrpEntry *e) {
  e->link = *bucket;
  *bucket = e;
  ++s->group_num;
  if (s->grow_off || !hash_should_grow(s->bucket_cnt, s->group_num, bucket_bound(bucket_num))) return;
  hash_grow_buckets(
      &s->buckets, &s->bucket_cnt, &s->bucket_charge, s->sga, [](GrpEntry *x) { return x->link; },
      [](GrpEntry *x, GrpEntry *n) { x->link = n; }, [](GrpEntry *x) { return x->hash; });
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
  // In partition mode the table may by now hold the groups of a later file, so it cannot be
  // rewound and is built again.
  if (s->built && s->parti_mode) {
    free_table(s);
    s->built = 0;
  }
  if (!s->built) {
    build(frame);
    s->built = 1;
  }
  // All ones plus one wraps to 0, so next starts with bucket 0.
  s->cur_bucket = ~0u;
  s->cur = nullptr;
  return true;
}

// Reads the child to its end and leaves finished states behind. When the child has no rows the
// empty table stays, and next finds no group in it.
void HashGroup::build(char *frame) {
  State *s = state<State>(frame);
  int k = key_num, a = aggr_num;
  WorkRow w(k + a);
  if (!s->buckets) new_table(s);
  if (!child) return;
  if (!child->begin(frame)) {
    child->stop(frame);
    return;
  }
  bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
  grp_drain_child(child, frame, [&] {
    compute_targets(exprs, k + a, w.cells, frame);
    int32_t h = grp_key_hash(w.cells, k, key_types);
    GrpEntry **bucket = &s->buckets[(uint32_t)h % s->bucket_cnt];
    GrpEntry *e = grp_find(*bucket, h, w.cells, k, cmps, esn);
    // Once partition mode is on, no new group enters the table, even if memory would allow it.
    // Earlier rows of that group may already be in a file, and the group would come out twice.
    if (!e && !s->parti_mode) {
      e = grp_new_entry(s->sga, w.cells, k, aggrs, a, h, esn, true);
      if (e) {
        add_group(s, bucket, e);
      } else {
        start_parti_mode(s);
      }
    }
    if (!e) {
      spill_row(s, w.cells, h);
      return;
    }
    // Uses the entry, not the bucket pointer, which add_group may have made stale.
    for (int j = 0; j < a; ++j) aggrs[j]->step(grp_state(e, k, j), &w.cells[k + j]);
  });
  // final runs once per state, after the last step; a later rewind only asks for the results
  // again.
  finish_table(s);
  for (int32_t p = 0; p < s->parti_num; ++p) vf_release_buff(s->files[p]);
}

void HashGroup::finish_table(State *s) {
  for (uint32_t b = 0; b < s->bucket_cnt; ++b)
    for (GrpEntry *e = s->buckets[b]; e; e = e->link)
      for (int j = 0; j < aggr_num; ++j) aggrs[j]->final(grp_state(e, key_num, j));
}

void HashGroup::start_parti_mode(State *s) {
  int32_t n = hash_parti_num.load(std::memory_order_relaxed);
  if (n < 1) n = 1;
  s->files = (VFile **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(VFile *) * n));
  s->parti_mode = 1;
  s->cur_parti = -1;
  // No unit stays locked between writes: each would pin a temporary-file
  // buffer, and a few spilling groupings could pin the whole pool and wait
  // on each other for good.
  for (int32_t p = 0; p < n; ++p) {
    s->files[p] = create_vfile(false);
    s->parti_num = p + 1;  // what stop must delete, also when a creation fails
  }
}

// Writes the hash, then the row image, the order in which load_parti reads them. Keeping the hash
// saves computing it again there.
void HashGroup::spill_row(State *s, ZMVar *cells, int32_t h) {
  VFile *f = s->files[hash_parti(h, (uint32_t)s->parti_num)];
  int len = 0;
  SRow *img = make_srow(cells, key_num + aggr_num, len);
  try {
    vf_write(f, &h, sizeof h);
    vf_write_srow1(f, img);
  } catch (...) {
    mc_free(mc_owner(img), img);
    throw;
  }
  mc_free(mc_owner(img), img);
}

// Replaces the table with the groups of file p. The order matters: states give back their buffers
// while their entries can still be reached, the array's charge is taken off, and only then does
// the SGA memory go. The return value tells whether the file held a row.
bool HashGroup::load_parti(char *frame, int32_t p) {
  State *s = state<State>(frame);
  int k = key_num, a = aggr_num;
  // The previous table goes first: its memory is the new table's, which
  // starts again from the first size.
  for (uint32_t b = 0; b < s->bucket_cnt; ++b)
    for (GrpEntry *e = s->buckets[b]; e; e = e->link)
      for (int j = 0; j < a; ++j) aggrs[j]->ini(grp_state(e, k, j));
  drop_buckets(s);
  free_rest(s);
  new_table(s);
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
  s->cur_parti = p;
  s->cur = nullptr;
  s->cur_bucket = ~0u;
  VFile *f = s->files[p];
  vf_seek(f, 0, 0);
  bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
  GrpCell img;
  WorkRow w(k + a);
  bool any = false;
  for (;;) {
    int32_t h = 0;
    // A short read of the hash is the normal end of the file.
    if (vf_read(f, &h, sizeof h) != (int64_t)sizeof h || !vf_read_row1(f, &img.v)) break;
    // The fields of the image as cells, in place (valid until the next read).
    const uint8_t *row = (const uint8_t *)var_ptr(&img.v);
    for (int i = 0; i < k + a; ++i) {
      const uint8_t *d;
      int len;
      ZMVar &c = w.cells[i];
      var_release(&c);
      if (!srow_field(row, i, &d, &len)) continue;
      c.data.ptr = (void *)d;
      c.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
    }
    GrpEntry **bucket = &s->buckets[(uint32_t)h % s->bucket_cnt];
    GrpEntry *e = grp_find(*bucket, h, w.cells, k, cmps, esn);
    // Once the rest exists, a row without an entry goes straight there. Trying for memory again
    // could place a group in the table whose earlier rows are already in the sort.
    if (!e && s->rest) {
      rest_add(s, w.cells);
      any = true;
      continue;
    }
    if (!e) {
      e = grp_new_entry(s->sga, w.cells, k, aggrs, a, h, esn, true);
      if (!e && !s->grow_off) {
        // The groups come first: a grown array stops counting against the
        // limit (and growing) before the partition overflows.
        sga_uncharge(s->sga, s->bucket_charge);
        s->bucket_charge = 0;
        s->grow_off = 1;
        // The second try can succeed because the grown array no longer counts against the limit.
        // The array itself stays in use, so `bucket` is still valid.
        e = grp_new_entry(s->sga, w.cells, k, aggrs, a, h, esn, true);
      }
      if (!e) {
        // Full: the groups held keep taking their rows, the others sort.
        rest_add(s, w.cells);
        any = true;
        continue;
      }
      add_group(s, bucket, e);
    }
    for (int j = 0; j < a; ++j) aggrs[j]->step(grp_state(e, k, j), &w.cells[k + j]);
    any = true;
  }
  // The cells point into the image: forget them before it goes.
  for (int i = 0; i < k + a; ++i) memset(&w.cells[i], 0, sizeof(ZMVar));
  vf_release_buff(f);
  finish_table(s);
  if (s->rest && s->rest_rows) {
    // Sorting waits until the whole file is read, since any later row might still have joined the
    // rest.
    do_sort(s->rest);
    sort_begin(s->rest);
    s->rest_on = 1;
  }
  return any;
}

// Adds a row to the sort, which is created on first use. Keys stored as NULL are wiped in the
// caller's cells; that loses no buffer, as load_parti's cells only point into the row image.
void HashGroup::rest_add(State *s, ZMVar *cells) {
  int k = key_num;
  if (!s->rest) {
    MemCtx *mem = curr_mem();
    s->rest = create_sort(mem, SORT_SROW, 0);
    auto *items = (CmpItem *)mc_alloc0(mem, (uint32_t)(sizeof(CmpItem) * (k ? k : 1)));
    for (int i = 0; i < k; ++i) {
      items[i].next = i + 1 < k ? &items[i + 1] : nullptr;
      items[i].col_no = i;
      items[i].dir = 1;
      items[i].type_id = key_types ? (uint32_t)key_types[i] : 0;
      items[i].cmp = cmps[i];
    }
    // Without keys there is nothing to order by, and all rows form a single run.
    s->rest->keys = k ? items : nullptr;
    if (!k) mc_free(mem, items);
  }
  // A key stored as NULL sorts as NULL, so its rows stay one run.
  bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
  for (int i = 0; i < k; ++i)
    if (grp_key_is_null(&cells[i], esn)) memset(&cells[i], 0, sizeof(ZMVar));
  sort_add_srow(s->rest, cells, k + aggr_num);
  ++s->rest_rows;
}

bool HashGroup::rest_same(const uint8_t *a, const uint8_t *b) const {
  return grp_row_keys_same(a, b, key_num, [this](int i) { return cmps[i]; });
}

// Folds one run of equal keys from the sorted rest into `cells`; false when the sort is used up.
// Keys and results may point into rest_row and rest_states, so they hold only until the next call
// or free_rest.
bool HashGroup::rest_group(State *s, ZMVar *cells) {
  int k = key_num, a = aggr_num;
  // The previous call had to read one row too far to see its group end; that row opens this group.
  const uint8_t *first = s->rest_ahead ? s->rest_ahead : sort_next_row(s->rest);
  s->rest_ahead = nullptr;
  if (!first) return false;
  if (!s->rest_states) {
    int32_t n = 0;
    for (int j = 0; j < a; ++j) n += (aggrs[j]->state_size + 7) & ~7;
    // At least 8 bytes, so the pointer is non-null without aggregates too and the block is not
    // allocated again for each group.
    s->rest_states = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)(n ? n : 8));
  }
  if (s->rest_row) mc_free(mc_owner(s->rest_row), s->rest_row);
  s->rest_row = nullptr;
  // The sort may reuse its buffer: the group keeps its own first row.
  int len = srow_len(first);
  s->rest_row = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
  memcpy(s->rest_row, first, (size_t)len);
  // Each state starts at a multiple of 8: sizes 12 and 20 give offsets 0 and 16, and 40 bytes in
  // all.
  auto state_of = [&](int j) {
    int32_t off = 0;
    for (int i = 0; i < j; ++i) off += (aggrs[i]->state_size + 7) & ~7;
    return s->rest_states + off;
  };
  for (int j = 0; j < a; ++j) {
    uint8_t *st = state_of(j);
    aggrs[j]->ini(st);  // a used state may hold buffers
    memset(st, 0, (size_t)aggrs[j]->state_size);
    aggrs[j]->ini(st);
  }
  auto step = [&](const uint8_t *row) {
    for (int j = 0; j < a; ++j) {
      ZMVar v{};
      grp_field_cell(row, k + j, &v);
      aggrs[j]->step(state_of(j), &v);
    }
  };
  step(s->rest_row);
  while (const uint8_t *r = sort_next_row(s->rest)) {
    if (!rest_same(s->rest_row, r)) {
      // Only the pointer is kept. It stays good because the sort is not read again until the next
      // call has copied the row.
      s->rest_ahead = r;
      break;
    }
    step(r);
  }
  for (int j = 0; j < a; ++j) aggrs[j]->final(state_of(j));
  for (int i = 0; i < k; ++i) {
    uint32_t keep = cells[i].len & (VF_REF | VF_OBJECT);
    grp_field_cell(s->rest_row, i, &cells[i]);
    cells[i].len |= keep;
  }
  for (int j = 0; j < a; ++j) aggrs[j]->result(state_of(j), &cells[k + j]);
  return true;
}

// Gives back the sort and the folding buffers; on a state without them it only clears the fields.
// The states run ini first, as they may own buffers outside the block.
void HashGroup::free_rest(State *s) {
  if (s->rest_states)
    for (int32_t j = 0, off = 0; j < aggr_num; off += (aggrs[j]->state_size + 7) & ~7, ++j)
      aggrs[j]->ini(s->rest_states + off);
  if (s->rest_states) mc_free(mc_owner(s->rest_states), s->rest_states);
  if (s->rest_row) mc_free(mc_owner(s->rest_row), s->rest_row);
  if (s->rest) {
    // The key items are fetched before the sort goes, because they were allocated apart from it
    // and are freed apart from it.
    CmpItem *keys = s->rest->keys;
    delete_sort(s->rest);
    if (keys) mc_free(mc_owner(keys), keys);
  }
  s->rest = nullptr;
  s->rest_states = nullptr;
  s->rest_row = nullptr;
  s->rest_ahead = nullptr;
  s->rest_rows = 0;
  s->rest_on = 0;
}

// Delivers the next group that passes the filter: first those of the table, then the partition's
// sorted rest, then the next partition. A group that fails the filter sends the loop on to the
// next one.
bool HashGroup::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  ZMVar *cells = h->cells;
  for (;;) {
    // Follows the current chain first, then moves to the next bucket that is not empty. While the
    // rest is being read, both are used up and give null each time.
    GrpEntry *e = s->cur ? s->cur->link : nullptr;
    while (!e && s->buckets && s->cur_bucket + 1 < s->bucket_cnt) e = s->buckets[++s->cur_bucket];
    if (!e && s->rest_on) {
      // The partition's sorted rest, after its table.
      if (rest_group(s, cells)) {
        if (h->null_row) release_cells(frame);
        if (!filter || having_passes(frame)) return true;
        continue;
      }
      free_rest(s);
    }
    if (!e && s->parti_mode && s->cur_parti + 1 < s->parti_num) {
      // A partition without rows needs no special case: its table is empty, so the loop goes on to
      // the next file.
      load_parti(frame, s->cur_parti + 1);
      continue;
    }
    if (!e) {
      s->cur = nullptr;
      // Parks the position past the last bucket, so further calls find nothing either.
      s->cur_bucket = s->bucket_cnt;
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
    if (!filter || having_passes(frame)) return true;
  }
}

bool HashGroup::having_passes(char *frame) {
  ZMVar r{};
  compute_expr(filter, &r, frame);
  // A NULL result counts as not passed, as SQL's HAVING demands.
  bool pass = !var_is_null(&r) && r.data.b[0] == 1;
  var_release(&r);
  return pass;
}

// Returns the operator to an empty state with a fresh SGA handle. It also serves a build that
// broke off, so each part is freed only if it is there.
void HashGroup::free_table(State *s) {
  // States of string aggregates hold buffers of their own: their init
  // routine gives them back before the entries go.
  if (s->buckets) {
    for (uint32_t b = 0; b < s->bucket_cnt; ++b)
      for (GrpEntry *e = s->buckets[b]; e; e = e->link)
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->ini(grp_state(e, key_num, j));
  }
  drop_buckets(s);
  free_rest(s);
  s->cur = nullptr;
  free_files(s);
  if (!s->sga.ring.next) return;  // never initialised
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
}

void HashGroup::free_files(State *s) {
  if (s->files) {
    for (int32_t p = 0; p < s->parti_num; ++p)
      if (s->files[p]) delete_vfile(s->files[p]);
    mc_free(mc_owner(s->files), s->files);
  }
  s->files = nullptr;
  s->parti_num = 0;
  s->parti_mode = 0;
  s->cur_parti = 0;
}

// Lets go of the buffers of a spilled rest sort while the operator rests; the table and the
// position stay as they are.
void HashGroup::pause(char *frame) {
  State *s = state<State>(frame);
  if (s->rest && sort_spilled(s->rest)) sort_release_buffs(s->rest);
}

// The child is not stopped here, since build stops it as soon as its rows are read.
void HashGroup::stop(char *frame) {
  State *s = state<State>(frame);
  free_table(s);
  // A begin after stop builds again rather than walking freed buckets.
  s->built = 0;
}

// Frees the child's part and the output cells only; the table, sort and files are given back by
// stop, which must come first.
void HashGroup::clean(char *frame) {
  if (child) child->clean(frame);
  free_cells(frame);
}
