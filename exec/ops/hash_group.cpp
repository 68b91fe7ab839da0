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
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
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

uint32_t HashGroup::bucket_bound(uint32_t n) {
  uint32_t cap = (uint32_t)max_hash_size.load(std::memory_order_relaxed) / 10;
  return cap > n ? cap : n;
}

void HashGroup::new_table(State *s) {
  s->buckets = (GrpEntry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(GrpEntry *) * bucket_num));
  s->bucket_cnt = bucket_num;
  s->group_num = 0;
  s->grow_off = 0;
}

void HashGroup::drop_buckets(State *s) {
  if (s->buckets) mc_free(mc_owner(s->buckets), s->buckets);
  s->buckets = nullptr;
  s->bucket_cnt = 0;
  s->group_num = 0;
  sga_uncharge(s->sga, s->bucket_charge);
  s->bucket_charge = 0;
}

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
  if (s->built && s->parti_mode) {
    free_table(s);
    s->built = 0;
  }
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
  if (!s->buckets) new_table(s);
  if (!child) return;
  if (!child->begin(frame)) {
    child->stop(frame);
    return;
  }
  bool esn = empty_str_as_null.load(std::memory_order_relaxed) != 0;
  grp_drain_child(child, frame, [&] {
    for (int i = 0; i < k + a; ++i) compute_expr(exprs[i], &w.cells[i], frame);
    int32_t h = grp_key_hash(w.cells, k);
    GrpEntry **bucket = &s->buckets[(uint32_t)h % s->bucket_cnt];
    GrpEntry *e = grp_find(*bucket, h, w.cells, k, cmps, esn);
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
    for (int j = 0; j < a; ++j) aggrs[j]->step(grp_state(e, k, j), &w.cells[k + j]);
  });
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
  for (int32_t p = 0; p < n; ++p) {
    s->files[p] = create_vfile(true);
    s->parti_num = p + 1;  // what stop must delete, also when a creation fails
  }
}

void HashGroup::spill_row(State *s, ZMVar *cells, int32_t h) {
  VFile *f = s->files[(uint32_t)h % (uint32_t)s->parti_num];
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

bool HashGroup::load_parti(char *frame, int32_t p) {
  State *s = state<State>(frame);
  int k = key_num, a = aggr_num;
  // The previous table goes first: its memory is the new table's, which
  // starts again from the first size.
  for (uint32_t b = 0; b < s->bucket_cnt; ++b)
    for (GrpEntry *e = s->buckets[b]; e; e = e->link)
      for (int j = 0; j < a; ++j) aggrs[j]->ini(grp_state(e, k, j));
  drop_buckets(s);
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
    if (!e) {
      e = grp_new_entry(s->sga, w.cells, k, aggrs, a, h, esn, true);
      if (!e) {
        // The groups come first: a grown array stops counting against the
        // limit (and growing) before the partition is given up.
        sga_uncharge(s->sga, s->bucket_charge);
        s->bucket_charge = 0;
        s->grow_off = 1;
        e = grp_new_entry(s->sga, w.cells, k, aggrs, a, h, esn);  // 1040: it cannot fit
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
  return any;
}

bool HashGroup::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  ++h->rows;
  check_cancel(frame);
  ZMVar *cells = h->cells;
  for (;;) {
    GrpEntry *e = s->cur ? s->cur->link : nullptr;
    while (!e && s->buckets && s->cur_bucket + 1 < s->bucket_cnt) e = s->buckets[++s->cur_bucket];
    if (!e && s->parti_mode && s->cur_parti + 1 < s->parti_num) {
      load_parti(frame, s->cur_parti + 1);
      continue;
    }
    if (!e) {
      s->cur = nullptr;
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
    for (uint32_t b = 0; b < s->bucket_cnt; ++b)
      for (GrpEntry *e = s->buckets[b]; e; e = e->link)
        for (int j = 0; j < aggr_num; ++j) aggrs[j]->ini(grp_state(e, key_num, j));
  }
  drop_buckets(s);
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
