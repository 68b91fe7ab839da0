// IndexLink (index_link.h).
#include "exec/ops/index_link.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/link_int.h"
#include "exec/ops/op_rows.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/parti_keys.h"
#include "storage/btree/bt_search.h"

namespace {

constexpr int E_WORK_MEM_SHORT = 1040;

}  // namespace

bool IndexLink::dir0_kind(int32_t kind) {
  return kind == SLK_EXISTS || kind == SLK_ONE_EXISTS || kind == SLK_ANY || kind == SLK_ONE_CMP || kind == SLK_ROW;
}

IndexLink::IndexLink(MemCtx *mem, int32_t kind, int32_t op, Scan *o, Scan *i, int32_t pn, Eval **pk, int32_t cn,
                     Eval **ce, int32_t *pos, TypeID *ct, CmpFunc *cf, int32_t hn, Eval **oh, Eval *r,
                     int32_t selector, int32_t, int32_t dir, uint16_t step, uint8_t side)
    : resid(r),
      sel_low((uint8_t)selector),
      link_kind(kind),
      cmp(op),
      outer(o),
      inner(i),
      cmp_num(cn),
      cmp_exprs(ce),
      cmp_types(ct),
      cmp_funcs(cf),
      positions(pos),
      hash_num(hn),
      outer_hash(oh),
      direction(dir),
      probe_num(pn),
      probe_keys(pk) {
  set_common(T_IndexLink, nullptr, outer->target_num, nullptr, step, side, sizeof(State));
  if (kind < SLK_EXISTS || kind > SLK_UNIQUE || kind == SLK_SCALAR || (dir != 0 && dir != 1) || pn < 1)
    zm_raise(ERROR, ERR_NO_SUPPORT);
  if (dir == 0 && !dir0_kind(kind)) zm_raise(ERROR, ERR_NO_SUPPORT);
  for (int32_t k = 0; k < cmp_num; ++k)
    if (!positions || positions[k] < 0 || positions[k] >= inner->target_num) zm_raise(ERROR, ERR_EXPR);
  if (hash_num > inner->target_num) zm_raise(ERROR, ERR_EXPR);
  if (hash_num > 0 && outer_hash && inner->targets) num_keys = num_key_flags(mem, outer_hash, hash_num, inner->targets);
  // The keys are the compared values only when given as such (one list):
  // a correlated link's keys are its correlation values, a list of their
  // own even where a value is the compared expression itself
  // (x < ALL (... WHERE y = x)), and its candidates are all it needs.
  bool left_keys = hash_num > 0 && hash_num == cmp_num && outer_hash == cmp_exprs;
  // Probing by the compared values decides only = ANY; NOT IN needs
  // every sub-query row.
  if (left_keys && !(kind == SLK_ANY && op == ROP_EQ)) zm_raise(ERROR, ERR_NO_SUPPORT);
  // The index scan that takes the probe keys.
  Scan *ix = outer;
  if (dir == 1) ix = inner->tag == T_SubQry ? ((SubQry *)inner)->child : nullptr;
  if (!ix || ix->tag != T_BtIdxScan) zm_raise(ERROR, ERR_NO_SUPPORT);
  iscan = (BtIdxScan *)ix;
  probe_ikey = make_ikey(mem, probe_num, probe_keys);
  est_rows = outer->est_rows;
}

void IndexLink::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  s->own_cells = head(frame)->cells;
  hs_init(&s->hs, 1);
  if (hash_num > 0) s->hash_vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * hash_num));
  if (cmp_num > 0) s->lvals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * cmp_num));
  outer->init(frame);
  inner->init(frame);
}

// The probe key of the current driving row, when it can find a row: a
// NULL, or a value the key column cannot hold exactly, finds none.
void IndexLink::add_key(char *frame, XVec1K<Key *> &keys) {
  BtIdxScan::State *is = iscan->st(frame);
  Key lo{}, hi{};
  bt_eval_range(is->idx, is->tab, probe_ikey, probe_ikey, lo, hi, nullptr, frame);
  bt_release_key(hi);
  bool usable = lo.count == probe_num;
  for (int i = 0; usable && i < lo.count; ++i) usable = !lo.ent[i].bound && !var_is_null(&lo.ent[i].val);
  if (!usable) {
    bt_release_key(lo);
    return;
  }
  auto *k = (Key *)mc_alloc(curr_mem(), sizeof(Key));
  *k = lo;
  keys.push_back(k);
}

void IndexLink::free_keys(XVec1K<Key *> &keys) {
  for (int64_t i = 0; i < keys.size(); ++i) {
    bt_release_key(*keys[i]);
    mc_free(mc_owner(keys[i]), keys[i]);
  }
  keys.release();
}

void IndexLink::hold_row(char *frame, int32_t h, ZMVar *cells, int n) {
  State *s = st(frame);
  // The rows are decided together: they cannot go to partitions.
  if (!hs_add_held(&s->hs, h, cells, n)) {
    hs_release(&s->hs);
    zm_raise(ERROR, E_WORK_MEM_SHORT);
  }
}

void IndexLink::release_batch(char *frame) {
  State *s = st(frame);
  hs_release(&s->hs);
  hs_walk_start(&s->walk);
  s->batch = 0;
}

// Direction 1: the next batch of outer rows, marked by the sub-query rows
// their keys fetch. False when the outer input has no row left.
bool IndexLink::prepare(char *frame) {
  State *s = st(frame);
  release_batch(frame);
  XVec1K<Key *> keys;
  int32_t n = 0;
  try {
    while (n < IDX_LINK_BATCH && outer->next(frame)) {
      int32_t h = hash_keys(outer_hash, hash_num, s->hash_vals, frame, true, num_keys);
      // Read after each row: a link below shows its rows in its input's
      // cells, not in cells of its own.
      hold_row(frame, h, scan_cells(outer, frame), outer->target_num);
      if (!link_cells_null(s->hash_vals, hash_num)) add_key(frame, keys);
      ++n;
    }
    if (n == 0) {
      free_keys(keys);
      return false;
    }
    hs_make_table(&s->hs, (uint32_t)n);
    s->batch = 1;
    iscan->begin(frame, keys);
    free_keys(keys);
  } catch (...) {
    free_keys(keys);
    throw;
  }
  if (inner->begin(frame))
    while (!s->finished && inner->next(frame)) mark_outer(frame);
  inner->stop(frame);
  hs_walk_start(&s->walk);
  return true;
}

// Direction 1: the current sub-query row marks the batch rows it decides.
void IndexLink::mark_outer(char *frame) {
  State *s = st(frame);
  ZMVar *ic = scan_cells(inner, frame);
  if (link_cells_null(ic, hash_num) || !s->hs.bucket_num) return;
  int32_t h = link_lead_hash(ic, hash_num, num_keys);
  ZMVar *oc = scan_cells(outer, frame);
  for (HashRow *e = s->hs.buckets[hash_bucket(h, s->hs.bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != h) continue;
    uint8_t &m = hrow_srow(e)[0];
    if ((link_kind == SLK_EXISTS || link_kind == SLK_NOT_EXISTS) && (m & LINK_MARK_DECIDED)) continue;
    srow2vars(hrow_srow(e), oc);
    outer->head(frame)->null_row = 0;
    hash_keys(outer_hash, hash_num, s->hash_vals, frame, true, num_keys);
    if (!link_keys_match(s->hash_vals, ic, hash_num, num_keys)) continue;
    if (resid && !cond_passes(resid, frame)) continue;
    link_mark_row(link_kind, m, [&] {
      for (int32_t i = 0; i < cmp_num; ++i) compute_expr(cmp_exprs[i], &s->lvals[i], frame);
      return link_rop_test(cmp, cmp_num, s->lvals, ic, positions, cmp_funcs);
    });
  }
}

bool IndexLink::output_ok(char *frame, HashRow *e) {
  uint8_t m = hrow_srow(e)[0];
  if (!link_marked_passes(link_kind, m)) return false;
  srow2vars(hrow_srow(e), scan_cells(outer, frame));
  outer->head(frame)->null_row = 0;
  return true;
}

// Direction 0: the whole sub-query hashed, its distinct probe keys sorted.
// False when it has no row.
bool IndexLink::prepare_all(char *frame) {
  State *s = st(frame);
  release_batch(frame);
  free_keys(s->keys);
  s->key_next = 0;
  ZMVar *ic = scan_cells(inner, frame);
  int64_t n = 0;
  if (inner->begin(frame)) {
    while (inner->next(frame)) {
      // A NULL key value is a candidate of no outer row.
      if (link_cells_null(ic, hash_num)) continue;
      hold_row(frame, link_lead_hash(ic, hash_num, num_keys), ic, inner->target_num);
      add_key(frame, s->keys);
      ++n;
    }
  }
  inner->stop(frame);
  if (n == 0) return false;
  hs_make_table(&s->hs, 0);
  s->batch = 1;
  // Sorted and without repeats, every outer row is fetched by one key.
  int64_t k = s->keys.size();
  std::vector<Key *> all;
  all.reserve((size_t)k);
  for (int64_t i = 0; i < k; ++i) all.push_back(s->keys[i]);
  std::sort(all.begin(), all.end(), [](const Key *a, const Key *b) { return key_cmp(a, b) < 0; });
  int64_t u = 0;
  for (int64_t i = 0; i < k; ++i) {
    if (u > 0 && key_repeats(all[(size_t)u - 1], all[(size_t)i]) && key_repeats(all[(size_t)i], all[(size_t)u - 1])) {
      bt_release_key(*all[(size_t)i]);
      mc_free(mc_owner(all[(size_t)i]), all[(size_t)i]);
      continue;
    }
    all[(size_t)u++] = all[(size_t)i];
  }
  s->keys.num = u;
  for (int64_t i = 0; i < u; ++i) s->keys[i] = all[(size_t)i];
  return u > 0;
}

// Direction 0: the next probe of up to a batch of keys; false when none
// is left.
bool IndexLink::probe_more(char *frame) {
  State *s = st(frame);
  while (s->key_next < s->keys.size()) {
    XVec1K<Key *> part;
    int64_t end = std::min<int64_t>(s->keys.size(), s->key_next + IDX_LINK_BATCH);
    for (int64_t i = s->key_next; i < end; ++i) part.push_back(s->keys[i]);
    s->key_next = end;
    s->probing = 1;
    bool any = iscan->begin(frame, part);
    part.release();
    if (any) return true;
  }
  return false;
}

// Direction 0: the current outer row against its candidates.
bool IndexLink::decide(char *frame) {
  State *s = st(frame);
  int32_t h = hash_keys(outer_hash, hash_num, s->hash_vals, frame, true, num_keys);
  if (link_cells_null(s->hash_vals, hash_num) || !s->hs.bucket_num) return false;
  for (int32_t i = 0; i < cmp_num; ++i) compute_expr(cmp_exprs[i], &s->lvals[i], frame);
  ZMVar *ic = scan_cells(inner, frame);
  int ans = SLK_FALSE;
  bool seen = false;
  for (HashRow *e = s->hs.buckets[hash_bucket(h, s->hs.bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != h) continue;
    srow2vars(hrow_srow(e), ic);
    inner->head(frame)->null_row = 0;
    if (!link_keys_match(s->hash_vals, ic, hash_num, num_keys)) continue;
    if (resid && !cond_passes(resid, frame)) continue;
    int t = link_rop_test(cmp, cmp_num, s->lvals, ic, positions, cmp_funcs);
    switch (link_kind) {
      case SLK_EXISTS: return true;
      case SLK_ONE_EXISTS:
        if (seen) link_second_row();
        seen = true;
        ans = SLK_TRUE;
        break;
      case SLK_ANY:
        if (t == SLK_TRUE) return true;
        break;
      case SLK_ONE_CMP:
        if (t == SLK_TRUE) {
          if (seen) link_second_row();
          seen = true;
          ans = SLK_TRUE;
        }
        break;
      case SLK_ROW:
        if (seen) link_second_row();
        seen = true;
        ans = t;
        break;
      default: break;
    }
  }
  return ans == SLK_TRUE;
}

bool IndexLink::begin(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  h->cells = s->own_cells;
  if (const_filter_fails(frame)) return false;
  if (resid && resid->kind == EV_CONST && !cond_passes(resid, frame)) {
    h->no_rows = 1;
    return false;
  }
  if (direction == 0) {
    if (!prepare_all(frame)) {
      h->no_rows = 1;
      return false;
    }
    // The outer index scan reads nothing until a probe.
    outer->begin(frame);
    s->outer_open = 1;
    return true;
  }
  s->outer_open = 1;
  if (!outer->begin(frame) || !prepare(frame)) {
    h->no_rows = 1;
    return false;
  }
  return true;
}

bool IndexLink::next(char *frame) {
  State *s = st(frame);
  ScanHead *hd = head(frame);
  if (hd->no_rows) return false;
  ++hd->rows;
  check_cancel(frame);
  hd->cells = s->own_cells;
  if (!s->batch) return false;
  for (;;) {
    if (direction == 1) {
      if (HashRow *e = hs_walk_next(&s->hs, &s->walk)) {
        if (!output_ok(frame, e) || !filter_passes(frame)) continue;
        hd->cells = scan_cells(outer, frame);
        return true;
      }
      if (!prepare(frame)) break;
      continue;
    }
    if (s->probing && outer->next(frame)) {
      if (!decide(frame) || !filter_passes(frame)) continue;
      hd->cells = scan_cells(outer, frame);
      return true;
    }
    if (!probe_more(frame)) break;
  }
  release_batch(frame);
  return false;
}

void IndexLink::pause(char *frame) {
  outer->pause(frame);
  inner->pause(frame);
}

void IndexLink::stop(char *frame) {
  State *s = st(frame);
  outer->stop(frame);
  inner->stop(frame);
  s->outer_open = 0;
  s->probing = 0;
  release_batch(frame);
  free_keys(s->keys);
  s->key_next = 0;
  ScanHead *h = head(frame);
  h->cells = s->own_cells;
  h->no_rows = 0;
}

void IndexLink::clean(char *frame) {
  State *s = st(frame);
  inner->clean(frame);
  outer->clean(frame);
  link_drop_cells(s->hash_vals, hash_num);
  link_drop_cells(s->lvals, cmp_num);
  head(frame)->cells = s->own_cells;
  free_cells(frame);
}
