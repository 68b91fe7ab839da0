// IndexJoin (index_join.h).
#include "exec/ops/index_join.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/op_rows.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/parti_keys.h"
#include "storage/btree/bt_search.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

// Each call to next first walks the bucket chain left over from the current index row, then reads
// another index row, and for the right kind finally walks the batch for entries that were never
// marked. When a batch is used up, prepare frees it, loads another and restarts the index scan on
// the new keys. All progress is kept in the State inside the frame, so a call resumes exactly
// where the last one returned. Entries point into the batch's shared memory, so no pointer to one
// may outlive free_batch.
constexpr int E_NO_SGA_MEM = 1040;

// Whether two join values are equal: both present and equal by the type's
// compare; values of different types only when their bytes are.
bool join_values_equal(const ZMVar *a, int32_t ta, const ZMVar *b, int32_t tb) {
  a = var_deref(const_cast<ZMVar *>(a));
  b = var_deref(const_cast<ZMVar *>(b));
  if (var_is_null(a) || var_is_null(b)) return false;
  const char *pa = var_ptr(a), *pb = var_ptr(b);
  int la = (int)var_len(a), lb = (int)var_len(b);
  // The type's compare needs both sides to be of one type. Otherwise length and bytes decide, so a
  // 4-byte value never equals an 8-byte one, even when both stand for the same number.
  if (ta == tb)
    if (TType *t = get_type_by_id(ta); t && t->cmp_func) return t->cmp_func(pa, la, pb, lb) == 0;
  return la == lb && memcmp(pa, pb, (size_t)la) == 0;
}

void free_keys(XVec1K<Key *> &keys) {
  for (int64_t i = 0; i < keys.size(); ++i) {
    bt_release_key(*keys[i]);
    mc_free(mc_owner(keys[i]), keys[i]);
  }
  keys.release();
}

}  // namespace

// One set of num_keys flags is built from both hash lists and used to hash both inputs; hashing
// the sides under different rules would put equal values in different buckets.
IndexJoin::IndexJoin(MemCtx *mem, int32_t tgt_num, Eval **tgts, BtIdxScan *ix, Scan *drv, int32_t pn, Eval **pk,
                     int32_t hn, Eval **ih, Eval **dh, Eval *c, Eval *r, int32_t k, uint16_t step, uint8_t side)
    : cond(c), resid(r), kind(k), index(ix), driving(drv), probe_num(pn), probes(pk), hash_num(hn),
      idx_hashes(ih), drv_hashes(dh),
      num_keys(hn > 0 && ih && dh ? num_key_flags(mem, dh, hn, ih) : nullptr) {
  // The probe values as one range whose two sides are the same values:
  // the index scan's key evaluation converts them to the key's types.
  probe_lo_ = make_ikey(mem, pn, pk);
  probe_hi_ = make_ikey(mem, pn, pk);
  set_common(T_IndexJoin, tgts, tgt_num, nullptr, step, side, sizeof(State));
}

void IndexJoin::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  init_sga_ctl(s->sga, curr_mem());
  s->bucket_cur = -1;
  if (hash_num > 0) {
    s->idx_vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * hash_num));
    s->drv_vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * hash_num));
  }
  driving->init(frame);
  index->init(frame);
}

// The entries live in the sga memory released first, so cur and cur_img are cleared along with the
// bucket array.
void IndexJoin::free_batch(char *frame) {
  State *s = st(frame);
  free_sga_mems(s->sga);
  if (s->buckets) mc_free(mc_owner(s->buckets), s->buckets);
  s->buckets = nullptr;
  s->bucket_num = 0;
  s->cur = nullptr;
  s->cur_img = nullptr;
  s->have_idx_row = 0;
}

void IndexJoin::build_hash_table(char *frame, HashRow *list, uint32_t count) {
  State *s = st(frame);
  s->bucket_num = count;
  s->buckets = (HashRow **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(HashRow *) * (count ? count : 1)));
  while (list) {
    HashRow *e = list;
    // The link is read before hrow_set_next overwrites it; otherwise the rest of the list would be
    // lost.
    list = hrow_next(e);
    HashRow *&b = s->buckets[hash_bucket(hrow_hash(e), count)];
    // Pushing at the head undoes the reversal made by prepare: rows read A, B, C arrive as C, B,
    // A, and those sharing a bucket end up as A, B, C again.
    hrow_set_next(e, b);
    b = e;
  }
}

bool IndexJoin::prepare(char *frame) {
  State *s = st(frame);
  s->unmatched = 0;
  free_batch(frame);
  int n = driving->target_num;
  Index *ix = index->st(frame)->idx;
  XVec1K<Key *> keys;
  struct KeyFree {
    XVec1K<Key *> &k;
    // Runs on every way out of prepare, exceptions included, so the key list is gone before next
    // reads the index rows.
    ~KeyFree() { free_keys(k); }
  } key_free{keys};
  HashRow *list = nullptr;
  uint32_t count = 0;
  while (count < (uint32_t)IJ_BATCH_ROWS && driving->next(frame)) {
    // Read after each row: an input may deliver a row in another input's
    // cells (a link passes its outer row on).
    ZMVar *cells = scan_cells(driving, frame);
    int data = 0;
    int len = hash_image_len(cells, n, &data);
    if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_REC_LEN);
    auto *e = (HashRow *)alloc_sga_mem(s->sga, (uint32_t)(HASH_ROW_HEAD + len));
    if (!e) zm_raise(ERROR, E_NO_SGA_MEM);
    Key lo{}, hi{};
    bt_eval_range(ix, index->st(frame)->tab, probe_lo_, probe_hi_, lo, hi, nullptr, frame);
    // Both ends come from the same probe values, so only lo is kept.
    bt_release_key(hi);
    // Only a key every value of which is exact can meet an index row.
    bool exact = lo.count == probe_num;
    // With probe_num 2, a NULL second value makes the key inexact: it is dropped, but its row
    // still joins the batch below.
    for (int i = 0; i < lo.count && exact; ++i) exact = !lo.ent[i].bound && !var_is_null(&lo.ent[i].val);
    if (exact) {
      // The copy takes over what lo holds, so lo is not released on this branch; free_keys does
      // that later.
      auto *k = (Key *)mc_alloc0(curr_mem(), sizeof(Key));
      *k = lo;
      keys.push_back(k);
    } else {
      bt_release_key(lo);
    }
    build_srow(cells, n, (SRow *)hrow_srow(e), len - data, data);
    hrow_set_hash(e, hash_keys(drv_hashes, hash_num, s->drv_vals, frame, true, num_keys));
    hrow_set_next(e, list);
    list = e;
    ++count;
  }
  if (count == 0) return false;
  build_hash_table(frame, list, count);
  // A batch whose keys can meet nothing still has its driving rows, which
  // the right kind returns unmatched.
  if (keys.size() > 0) {
    index->begin(frame, keys);
    s->batches = 1;
  } else {
    // Keeps next_idx_row from reading an index scan that was not begun for this batch.
    index->head(frame)->no_rows = 1;
  }
  return true;
}

bool IndexJoin::begin(char *frame) {
  // Left and full kinds reach the operator only through a planner fault:
  // refused before anything is read, never answered with nothing.
  if (kind != JT_INNER && kind != JT_RIGHT) zm_raise(ERROR, ERR_NO_SUPPORT);
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  s->unmatched = 0;
  s->bucket_cur = -1;
  free_batch(frame);
  index->head(frame)->null_row = 0;
  if (resid && resid->kind == EV_CONST && !cond_passes(resid, frame)) {
    h->no_rows = 1;
    return false;
  }
  // Inner kind only: under the right kind, a condition that is constantly false still returns the
  // driving rows, with NULL index columns.
  if (kind == JT_INNER && cond && cond->kind == EV_CONST && !cond_passes(cond, frame)) {
    h->no_rows = 1;
    return false;
  }
  if (!driving->begin(frame) || !prepare(frame)) {
    h->no_rows = 1;
    return false;
  }
  return true;
}

bool IndexJoin::next_idx_row(char *frame) {
  State *s = st(frame);
  if (index->head(frame)->no_rows || !index->next(frame)) {
    s->have_idx_row = 0;
    s->cur = nullptr;
    s->cur_hash = 0;
    return false;
  }
  s->cur_hash = hash_keys(idx_hashes, hash_num, s->idx_vals, frame, true, num_keys);
  // The bucket may be empty; cur is then null and next simply moves on to another index row.
  s->cur = s->buckets[hash_bucket(s->cur_hash, s->bucket_num)];
  s->have_idx_row = 1;
  return true;
}

bool IndexJoin::pair_holds(char *frame, HashRow *e) {
  State *s = st(frame);
  if (hrow_hash(e) != s->cur_hash) return false;
  // Unpacking must come before the condition, which reads the driving row from these cells, as do
  // the targets once the pair is accepted.
  srow2vars(hrow_srow(e), scan_cells(driving, frame));
  s->cur_img = hrow_srow(e);
  if (cond) return cond_passes(cond, frame);
  // No condition: the join values themselves, not only their hashes.
  for (int32_t i = 0; i < hash_num; ++i) {
    // Recomputed for this entry, because drv_vals still holds whichever driving row was evaluated
    // last, while idx_vals was filled by next_idx_row for the current index row.
    compute_expr(drv_hashes[i], &s->drv_vals[i], frame);
    if (!join_values_equal(&s->idx_vals[i], idx_hashes[i]->type, &s->drv_vals[i], drv_hashes[i]->type)) return false;
  }
  return true;
}

HashRow *IndexJoin::next_unmarked(char *frame) {
  State *s = st(frame);
  for (;;) {
    while (HashRow *e = s->cur) {
      s->cur = hrow_next(e);
      if (!hrow_matched(e)) return e;
    }
    // With 2 buckets, bucket_cur goes from -1 to 0 to 1, and then 1 + 1 >= 2 ends the walk.
    if (s->bucket_cur + 1 >= (int32_t)s->bucket_num) return nullptr;
    s->cur = s->buckets[++s->bucket_cur];
  }
}

bool IndexJoin::next(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  ++h->rows;
  if (h->no_rows) return false;
  check_cancel(frame);
  bool right = kind == JT_RIGHT;
  for (;;) {
    if (!s->unmatched) {
      while (HashRow *e = s->cur) {
        // Advanced before the pair is tested, so the call after a returned row starts at the
        // following entry.
        s->cur = hrow_next(e);
        if (!pair_holds(frame, e)) continue;
        // Marked before the residual is tested: a row that met the condition but fails the
        // residual has still matched, and must not come back later with NULL index columns.
        if (right) hrow_mark(e);
        if (right && resid && !cond_passes(resid, frame)) continue;
        eval_targets(frame);
        return true;
      }
      if (s->buckets && next_idx_row(frame)) continue;
      if (right && s->buckets) {
        s->unmatched = 1;
        s->bucket_cur = -1;
        s->cur = nullptr;
        continue;
      }
    } else if (HashRow *e = next_unmarked(frame)) {
      srow2vars(hrow_srow(e), scan_cells(driving, frame));
      s->cur_img = hrow_srow(e);
      index->head(frame)->null_row = 1;
      if (!resid || cond_passes(resid, frame)) {
        eval_targets(frame);
        return true;
      }
      continue;
    }
    // The null_row flag set for unmatched rows has to be cleared before the next batch, whose
    // index rows carry real values.
    s->cur_img = nullptr;
    index->head(frame)->null_row = 0;
    if (prepare(frame)) continue;
    h->no_rows = 1;
    release_cells(frame);
    return false;
  }
}

void IndexJoin::pause(char *frame) {
  driving->pause(frame);
  index->pause(frame);
}

void IndexJoin::stop(char *frame) {
  State *s = st(frame);
  driving->stop(frame);
  index->stop(frame);
  free_batch(frame);
  s->unmatched = 0;
  s->batches = 0;
  index->head(frame)->null_row = 0;
  head(frame)->null_row = 0;
}

void IndexJoin::clean(char *frame) {
  State *s = st(frame);
  driving->clean(frame);
  index->clean(frame);
  // Both arrays are null when hash_num is 0. Each value is released before its array, and the
  // pointers are then cleared.
  for (ZMVar *v : {s->idx_vals, s->drv_vals}) {
    if (!v) continue;
    for (int32_t i = 0; i < hash_num; ++i) var_release(&v[i]);
    mc_free(mc_owner(v), v);
  }
  s->idx_vals = s->drv_vals = nullptr;
  free_cells(frame);
}
