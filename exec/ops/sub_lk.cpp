// Evaluating a sub-query link (sub_lk.h): against the prepared result, by
// probing the decorrelated hash table, or by running the sub-query for the
// current outer row; the comparison rules by ROp and the mode-8 memo.
//
// Comparison of outer values with one sub-query row, pair by pair:
//   =    a NULL pair makes UNKNOWN and goes on; an unequal pair is FALSE
//   <>   a NULL pair makes UNKNOWN and goes on; an unequal pair is TRUE
//   > <  >= <=  in order: a NULL pair is UNKNOWN, the first unequal pair
//        decides; all equal is FALSE for > <, TRUE for >= <=
//   none FALSE
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/sub_lk_int.h"
#include "exec/scan.h"
#include "storage/heap/row_image.h"

namespace {

using Fetch = bool (*)(SubLk *l, SubLkState *s, const uint8_t *row, int i, const void **p, int *len);

// Inner value i: the target at its position over the current row.
bool live_value(SubLk *l, SubLkState *s, const uint8_t *, int i, const void **p, int *len) {
  ZMVar *v = var_deref(&s->tvals[l->positions[i]]);
  if (var_is_null(v)) return false;
  *p = var_ptr(v);
  *len = (int)var_len(v);
  return true;
}

// Inner value i: the stored row's field at its position.
bool row_value(SubLk *l, SubLkState *, const uint8_t *row, int i, const void **p, int *len) {
  const uint8_t *d;
  if (!srow_field(row, l->positions[i], &d, len)) return false;
  *p = d;
  return true;
}

// By the link's comparison, or by `op` when one is given.
int rop_test(SubLk *l, SubLkState *s, const uint8_t *row, Fetch fetch, int op = -1) {
  if (op < 0) op = l->cmp;
  if (op == ROP_NONE) return SLK_FALSE;
  bool unknown = false;
  for (int i = 0; i < l->cmp_num; ++i) {
    ZMVar *lv = var_deref(&s->lvals[i]);
    const void *rp = nullptr;
    int rl = 0;
    bool have = !var_is_null(lv) && fetch(l, s, row, i, &rp, &rl);
    if (op == ROP_EQ || op == ROP_NE) {
      if (!have) {
        unknown = true;
        continue;
      }
      if (sublk_cmp(l->cmps[i], var_ptr(lv), (int)var_len(lv), rp, rl) != 0)
        return op == ROP_EQ ? SLK_FALSE : SLK_TRUE;
      continue;
    }
    if (!have) return SLK_UNKNOWN;
    int c = sublk_cmp(l->cmps[i], var_ptr(lv), (int)var_len(lv), rp, rl);
    if (c == 0) continue;
    bool greater = c > 0;
    if (op == ROP_GT || op == ROP_GE) return greater ? SLK_TRUE : SLK_FALSE;
    return greater ? SLK_FALSE : SLK_TRUE;
  }
  if (unknown) return SLK_UNKNOWN;
  return op == ROP_EQ || op == ROP_GE || op == ROP_LE ? SLK_TRUE : SLK_FALSE;
}

void put_truth(ZMVar *res, int t) {
  if (t == SLK_UNKNOWN)
    var_set_unknown(res);
  else
    var_set_bool(res, t == SLK_TRUE ? 1 : 0);
}

// COUNT's value over no rows, in the type of the target that holds it
// (CAST(COUNT(*) AS NUMERIC) is a NUMERIC 0, not a BIGINT one).
void put_zero(SubLk *l, ZMVar *res, char *frame) {
  if (l->zero_val)
    compute_expr(l->zero_val, res, frame);
  else
    var_set_scalar<int64_t>(res, 0);
}

void put_missing_scalar(SubLk *l, ZMVar *res, char *frame) {
  if (l->zero_when_empty)
    put_zero(l, res, frame);
  else
    var_set_null(res);
}

// Field `col` of a stored row into res, referred to in place when long
// (the row outlives the evaluation).
void put_field(SubLk *l, const uint8_t *row, int col, ZMVar *res, char *frame) {
  const uint8_t *d;
  int len;
  if (!row || !srow_field(row, col, &d, &len)) return put_missing_scalar(l, res, frame);
  if (res->cap & CF_OWNS_OBJECT) var_release(res);
  res->data.u64 = 0;
  if (len <= 8) {
    memcpy(res->data.b, d, (size_t)len);
    res->len = (res->len & VF_REF) | VF_NOT_NULL | (uint32_t)len;
  } else {
    res->data.ptr = (void *)d;
    res->len = (res->len & VF_REF) | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)len;
  }
}

// A row value (kind 6 without comparison): the image itself.
void put_row(const uint8_t *row, ZMVar *res) {
  if (res->cap & CF_OWNS_OBJECT) var_release(res);
  res->data.ptr = (void *)row;
  res->len = (res->len & VF_REF) | VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)srow_len(row);
}

bool key_matches(SubLk *l, SubLkState *s, const uint8_t *row, ZMVar *keys) {
  for (int i = 0; i < l->key_num; ++i) {
    const uint8_t *d;
    int len;
    ZMVar *k = var_deref(&keys[i]);
    if (var_is_null(k) || !srow_field(row, i, &d, &len)) return false;
    CmpFunc f = l->key_cmps ? l->key_cmps[i] : nullptr;
    if (sublk_cmp(f, var_ptr(k), (int)var_len(k), d, len) != 0) return false;
  }
  (void)s;
  return true;
}

// Mode 6 probe of the outer values: TRUE when a hashed row equals them,
// else FALSE; with a NULL among them every hashed row is compared (an
// equal row cannot be found by hash), so the answer may be UNKNOWN.
int math_hash(SubLk *l, SubLkState *s, bool left_null) {
  if (!s->buckets) return SLK_FALSE;
  if (left_null) {
    int ans = SLK_FALSE;
    for (uint32_t b = 0; b < s->bucket_num; ++b)
      for (HashRow *e = s->buckets[b]; e; e = hrow_next(e)) {
        // Equality, whichever comparison the link makes (<> ALL too).
        int t = rop_test(l, s, hrow_srow(e), row_value, ROP_EQ);
        if (t == SLK_TRUE) return SLK_TRUE;
        if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
      }
    return ans;
  }
  int32_t h = 0;
  for (int i = 0; i < l->key_num; ++i) h = hash_key_cell(h, &s->lvals[i], sublk_num_key(l->lefts[i]), false);
  for (HashRow *e = s->buckets[hash_bucket(h, s->bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != h) continue;
    bool eq = true;
    for (int i = 0; i < l->key_num && eq; ++i) {
      const void *p;
      int len;
      ZMVar *lv = var_deref(&s->lvals[i]);
      eq = row_value(l, s, hrow_srow(e), i, &p, &len) &&
           sublk_cmp(l->cmps[i], var_ptr(lv), (int)var_len(lv), p, len) == 0;
    }
    if (eq) return SLK_TRUE;
  }
  return SLK_FALSE;
}

void eval_per_row(SubLk *l, SubLkState *s, char *frame, ZMVar *res);

// ALL and ANY over the prepared result.
int prepared_all_any(SubLk *l, SubLkState *s, bool left_null) {
  bool all = l->link_kind == SLK_ALL;
  int ans = all ? SLK_TRUE : SLK_FALSE;
  if (l->mode == 6 && l->cmp == (all ? ROP_NE : ROP_EQ)) {
    // The hash answers equality; <> ALL is its negation.
    int t = math_hash(l, s, left_null);
    if (t == SLK_TRUE) return all ? SLK_FALSE : SLK_TRUE;
    if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
  } else if (s->buckets) {
    for (uint32_t b = 0; b < s->bucket_num; ++b)
      for (HashRow *e = s->buckets[b]; e; e = hrow_next(e)) {
        int t = sublink_test1(l, s, hrow_srow(e));
        if (t == (all ? SLK_FALSE : SLK_TRUE)) return t;
        if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
      }
  }
  for (HashRow *e = s->null_rows; e; e = hrow_next(e)) {
    int t = sublink_test1(l, s, hrow_srow(e));
    if (t == (all ? SLK_FALSE : SLK_TRUE)) return t;
    if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
  }
  if (s->kept) {
    int t = sublink_test1(l, s, s->kept);
    if (t == (all ? SLK_FALSE : SLK_TRUE)) return t;
    if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
  }
  return ans;
}

void eval_prepared(SubLk *l, SubLkState *s, char *frame, ZMVar *res) {
  sublk_prepare(l, frame);
  int k = l->link_kind;
  if (s->decided && k != SLK_ALL && k != SLK_ANY) return put_truth(res, s->decided > 0 ? SLK_TRUE : SLK_FALSE);
  switch (k) {
    case SLK_EXISTS:
    case SLK_ONE_EXISTS: return put_truth(res, s->kept ? SLK_TRUE : SLK_FALSE);
    case SLK_NOT_EXISTS: return put_truth(res, s->kept ? SLK_FALSE : SLK_TRUE);
    case SLK_UNIQUE: return put_truth(res, SLK_TRUE);
    case SLK_ALL:
    case SLK_ANY: {
      bool left_null = sublk_eval_lefts(l, s, frame);
      if (l->cmp == ROP_NONE) return put_truth(res, (k == SLK_ALL) != (s->any_rows != 0) ? SLK_TRUE : SLK_FALSE);
      if (s->decided) {
        // Two different rows decided it; a NULL on the left makes every
        // single-column comparison UNKNOWN, and a partly NULL row needs
        // each row's own answer.
        if (!left_null) return put_truth(res, s->decided > 0 ? SLK_TRUE : SLK_FALSE);
        if (l->cmp_num == 1) return put_truth(res, SLK_UNKNOWN);
        return eval_per_row(l, s, frame, res);
      }
      return put_truth(res, prepared_all_any(l, s, left_null));
    }
    case SLK_ONE_CMP:
      sublk_eval_lefts(l, s, frame);
      return put_truth(res, s->kept ? sublink_test1(l, s, s->kept) : SLK_UNKNOWN);
    case SLK_ROW:
      if (l->cmp_num > 0) {
        sublk_eval_lefts(l, s, frame);
        return put_truth(res, s->kept ? sublink_test1(l, s, s->kept) : SLK_UNKNOWN);
      }
      if (!s->kept) return var_set_null(res);
      return put_row(s->kept, res);
    case SLK_SCALAR: return put_field(l, s->kept, l->pos_num > 0 ? l->positions[0] : 0, res, frame);
    default: zm_raise(ERROR, ERR_NO_SUPPORT);
  }
}

// The answer of a kind when no sub-query row matches.
int empty_answer(SubLk *l) {
  switch (l->link_kind) {
    case SLK_NOT_EXISTS:
    case SLK_ALL:
    case SLK_UNIQUE: return SLK_TRUE;
    case SLK_ONE_CMP: return SLK_UNKNOWN;
    case SLK_ROW: return l->cmp_num > 0 ? SLK_UNKNOWN : SLK_FALSE;
    default: return SLK_FALSE;
  }
}

// Mode 7: the candidates of the outer row's keys in the hash table.
void do_sub_qry(SubLk *l, SubLkState *s, char *frame, ZMVar *res) {
  int k = l->link_kind;
  if (k == SLK_SCALAR) put_missing_scalar(l, res, frame);
  int ans = empty_answer(l);
  bool null_key = false;
  int32_t h = 0;
  for (int i = 0; i < l->key_num; ++i) {
    compute_expr(l->key_exprs[i], &s->kvals[i], frame);
    if (var_is_null(&s->kvals[i])) null_key = true;
    h = hash_key_cell(h, &s->kvals[i], sublk_num_key(l->key_exprs[i]), false);
  }
  // A NULL key equals no row: the kind's empty answer (a counted scalar's
  // count over no rows).
  if (null_key || !s->buckets) {
    if (k != SLK_SCALAR)
      put_truth(res, ans);
    else if (l->zero_when_empty)
      put_zero(l, res, frame);
    return;
  }
  if (k == SLK_ALL || k == SLK_ANY || k == SLK_ONE_CMP || k == SLK_ROW) sublk_eval_lefts(l, s, frame);
  int matches = 0;
  for (HashRow *e = s->buckets[hash_bucket(h, s->bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != h) continue;
    const uint8_t *row = hrow_srow(e);
    if (!key_matches(l, s, row, s->kvals)) continue;
    s->kept = row;
    if (l->resid && !Scan::cond_passes(l->resid, frame)) continue;
    ++matches;
    switch (k) {
      case SLK_EXISTS: return put_truth(res, SLK_TRUE);
      case SLK_NOT_EXISTS: return put_truth(res, SLK_FALSE);
      case SLK_ONE_EXISTS:
        if (matches > 1) zm_raise(ERROR, E_SECOND_ROW);
        ans = SLK_TRUE;
        break;
      case SLK_ALL: {
        int t = sublink_test1(l, s, row);
        if (t == SLK_FALSE) return put_truth(res, SLK_FALSE);
        if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
        break;
      }
      case SLK_ANY: {
        int t = sublink_test1(l, s, row);
        if (t == SLK_TRUE) return put_truth(res, SLK_TRUE);
        if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
        break;
      }
      case SLK_ONE_CMP:
      case SLK_ROW:
        if (matches > 1) zm_raise(ERROR, E_SECOND_ROW);
        ans = l->cmp_num > 0 ? sublink_test1(l, s, row) : SLK_TRUE;
        break;
      case SLK_SCALAR:
        if (matches > 1) {
          var_set_null(res);
          zm_raise(ERROR, E_SECOND_ROW);
        }
        put_field(l, row, l->pos_num > 0 ? l->positions[0] : 0, res, frame);
        break;
      case SLK_UNIQUE:
        if (matches > 1) return put_truth(res, SLK_FALSE);
        break;
      default: zm_raise(ERROR, ERR_NO_SUPPORT);
    }
  }
  if (k == SLK_SCALAR) {
    if (var_is_null(res) && l->zero_when_empty) put_zero(l, res, frame);
    return;
  }
  put_truth(res, ans);
}

// --- Mode 8 memo ---------------------------------------------------------------

int32_t memo_keys(SubLk *l, SubLkState *s, char *frame, bool *null_key) {
  int32_t h = 0;
  *null_key = false;
  for (int i = 0; i < l->key_num; ++i) {
    compute_expr(l->key_exprs[i], &s->kvals[i], frame);
    if (var_is_null(&s->kvals[i])) *null_key = true;
    h = hash_cell(h, &s->kvals[i], false);
  }
  return h;
}

bool filter_hash_test(SubLk *l, SubLkState *s, char *frame) {
  if (!s->memo) return false;
  bool null_key;
  int32_t h = memo_keys(l, s, frame, &null_key);
  if (null_key) return false;
  for (HashRow *e = s->memo[hash_bucket(h, SUBLK_MEMO_BUCKETS)]; e; e = hrow_next(e))
    if (hrow_hash(e) == h && key_matches(l, s, hrow_srow(e), s->kvals)) return true;
  return false;
}

void filter_add_hash(SubLk *l, SubLkState *s, char *frame) {
  bool null_key;
  int32_t h = memo_keys(l, s, frame, &null_key);
  if (null_key) return;
  if (!s->memo) s->memo = (HashRow **)mc_alloc0(curr_mem(), SUBLK_MEMO_BUCKETS * sizeof(HashRow *));
  int data;
  int len = hash_image_len(s->kvals, l->key_num, &data);
  auto *e = (HashRow *)mc_alloc(curr_mem(), (uint32_t)(HASH_ROW_HEAD + len));
  build_srow(s->kvals, l->key_num, (SRow *)hrow_srow(e), len - data, data);
  hrow_set_hash(e, h);
  HashRow *&b = s->memo[hash_bucket(h, SUBLK_MEMO_BUCKETS)];
  hrow_set_next(e, b);
  b = e;
}

// --- Per-row evaluation ----------------------------------------------------------

// One run of the sub-query for the current outer row; the plan is stopped
// and its cells freed whatever happens. Without a plan the target list is
// the one row.
class SubRun {
 public:
  SubRun(Scan *sub, char *frame) : sub_(sub), frame_(frame) {
    if (!sub_) {
      begun_ = true;
      return;
    }
    sub_->init(frame_);
    begun_ = sub_->begin(frame_);
  }
  ~SubRun() {
    if (!sub_) return;
    sub_->stop(frame_);
    sub_->clean(frame_);
  }
  SubRun(const SubRun &) = delete;
  SubRun &operator=(const SubRun &) = delete;
  bool next() {
    if (!sub_) {
      bool first = begun_;
      begun_ = false;
      return first;
    }
    return begun_ && sub_->next(frame_);
  }

 private:
  Scan *sub_;
  char *frame_;
  bool begun_;
};

void eval_per_row(SubLk *l, SubLkState *s, char *frame, ZMVar *res) {
  int k = l->link_kind;
  if (k == SLK_SELECTOR) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (l->mode == 8 && filter_hash_test(l, s, frame)) return put_truth(res, SLK_TRUE);
  // Outer values first, while the outer row is the published one.
  if (l->cmp_num > 0) sublk_eval_lefts(l, s, frame);
  SubLkRowCtx keep;
  int ans = SLK_FALSE;
  {
    SubRun run(l->sub, frame);
    switch (k) {
      case SLK_EXISTS: ans = run.next() ? SLK_TRUE : SLK_FALSE; break;
      case SLK_NOT_EXISTS: ans = run.next() ? SLK_FALSE : SLK_TRUE; break;
      case SLK_ONE_EXISTS:
        ans = run.next() ? SLK_TRUE : SLK_FALSE;
        if (ans == SLK_TRUE && run.next()) zm_raise(ERROR, E_SECOND_ROW);
        break;
      case SLK_UNIQUE: ans = run.next() && run.next() ? SLK_FALSE : SLK_TRUE; break;
      case SLK_ALL:
      case SLK_ANY: {
        bool all = k == SLK_ALL;
        ans = all ? SLK_TRUE : SLK_FALSE;
        while (run.next()) {
          sublk_eval_targets(l, s, frame, 0);
          int t = sublink_test(l, s);
          if (t == (all ? SLK_FALSE : SLK_TRUE)) {
            ans = t;
            break;
          }
          if (t == SLK_UNKNOWN) ans = SLK_UNKNOWN;
        }
        break;
      }
      case SLK_ONE_CMP:
      case SLK_ROW:
        if (!run.next()) {
          if (k == SLK_ROW && l->cmp_num == 0) {
            var_set_null(res);
            return;
          }
          ans = SLK_UNKNOWN;
          break;
        }
        sublk_eval_targets(l, s, frame, 0);
        if (l->cmp_num > 0) {
          ans = sublink_test(l, s);
        } else {
          put_row(sublk_image(s->tvals, l->target_num), res);
        }
        if (run.next()) {
          if (l->cmp_num == 0) var_set_null(res);
          zm_raise(ERROR, E_SECOND_ROW);
        }
        if (l->cmp_num == 0) return;
        break;
      case SLK_SCALAR: {
        if (!run.next()) {
          put_missing_scalar(l, res, frame);
          return;
        }
        ZMVar v{};
        compute_expr(l->targets[l->pos_num > 0 ? l->positions[0] : 0], &v, frame);
        if (var_is_null(&v))
          put_missing_scalar(l, res, frame);
        else
          var_copy(res, &v);
        var_release(&v);
        if (run.next()) {
          var_set_null(res);
          zm_raise(ERROR, E_SECOND_ROW);
        }
        return;
      }
      default: zm_raise(ERROR, ERR_NO_SUPPORT);
    }
  }
  if (l->mode == 8 && ans == SLK_TRUE) filter_add_hash(l, s, frame);
  put_truth(res, ans);
}

}  // namespace

int sublk_cmp(CmpFunc f, const void *a, int la, const void *b, int lb) {
  if (f) return f(a, la, b, lb);
  int n = la < lb ? la : lb;
  int c = n ? memcmp(a, b, (size_t)n) : 0;
  return c ? c : la - lb;
}

void sublk_cells(SubLk *l, SubLkState *s) {
  MemCtx *m = curr_mem();
  if (!s->lvals && l->cmp_num > 0) s->lvals = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * l->cmp_num));
  if (!s->tvals && l->target_num > 0)
    s->tvals = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * l->target_num));
  if (!s->kvals && l->key_num > 0) s->kvals = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * l->key_num));
}

bool sublk_eval_lefts(SubLk *l, SubLkState *s, char *frame) {
  sublk_cells(l, s);
  bool null = false;
  for (int i = 0; i < l->cmp_num; ++i) {
    compute_expr(l->lefts[i], &s->lvals[i], frame);
    if (var_is_null(&s->lvals[i])) null = true;
  }
  return null;
}

bool sublk_eval_targets(SubLk *l, SubLkState *s, char *frame, int n) {
  sublk_cells(l, s);
  bool null = false;
  for (int i = 0; i < l->target_num; ++i) {
    compute_expr(l->targets[i], &s->tvals[i], frame);
    if (i < n && var_is_null(&s->tvals[i])) null = true;
  }
  return null;
}

int sublink_test(SubLk *l, SubLkState *s) { return rop_test(l, s, nullptr, live_value); }
int sublink_test1(SubLk *l, SubLkState *s, const uint8_t *row) { return rop_test(l, s, row, row_value); }

SubLk *make_sublk(MemCtx *mem, int32_t link_kind, int32_t cmp, Eval **lefts, Eval **targets, CmpFunc *cmps,
                  int32_t cmp_num, int32_t target_num, Scan *sub, bool correlated, int32_t selector,
                  int32_t mode) {
  auto *l = (SubLk *)mc_alloc0(mem, sizeof(SubLk));
  l->link_kind = link_kind;
  l->cmp = cmp;
  l->lefts = lefts;
  l->targets = targets;
  l->cmps = cmps;
  l->cmp_num = cmp_num;
  l->target_num = target_num;
  l->sub = sub;
  l->correlated = correlated ? 1 : 0;
  l->sel_low = (uint8_t)selector;
  l->sel_flag = ((uint32_t)selector >> 16) != 0;
  l->mode = mode;
  l->state_off = exec_reserve_frame(sizeof(SubLkState));
  return l;
}

void sublk_eval(SubLk *l, char *frame, ZMVar *res) {
  SubLkState *s = sublk_state(l, frame);
  if (l->link_kind == SLK_SELECTOR) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (l->mode == 7) {
    sublk_prepare(l, frame);
    return do_sub_qry(l, s, frame, res);
  }
  if (!l->correlated) return eval_prepared(l, s, frame, res);
  sublk_cells(l, s);
  eval_per_row(l, s, frame, res);
}

const uint8_t *sublk_row(SubLk *l, char *frame) { return sublk_state(l, frame)->kept; }


