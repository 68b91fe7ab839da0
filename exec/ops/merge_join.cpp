// MergeJoin (merge_join.h).
#include "exec/ops/merge_join.h"

#include <cstdio>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/op_rows.h"

// Joins two sorted inputs with a state machine: each turn of the loop in next does one small step,
// and flags in the frame state tell the following turn or call where to resume. Both inputs are
// held one row ahead, with their keys in okeys and ikeys, and clearing have_outer or have_inner
// means the row is used up and the next one must be fetched. When keys meet, the inner position is
// labelled and the outer keys are saved, so the group can be replayed for further outer rows with
// equal keys.
MergeJoin::MergeJoin(MemCtx *, int32_t tgt_num, Eval **tgts, Scan *o, Scan *i, int32_t kn, Eval **ok,
                     Eval **ik, CmpFunc *c, Eval *cd, Eval *r, int32_t k)
    : cond(cd), resid(r), kind(k), outer(o), inner(i), key_num(kn), outer_keys(ok), inner_keys(ik), cmps(c) {
  set_common(T_MergeJoin, tgts, tgt_num, nullptr, 0, 0, sizeof(State));
}

int MergeJoin::explain(char *buf, int len) const {
  return snprintf(buf, (size_t)len, "MergeJoin[(%d %d) cost=%.0f,result_num=%.0f]", kind, key_num, est_cost,
                  est_rows);
}

void MergeJoin::init(char *frame) {
  init_state(frame, sizeof(State));
  inner->init(frame);
  outer->init(frame);
}

void MergeJoin::free_keys(char *frame) {
  State *s = st(frame);
  for (ZMVar **arr : {&s->saved, &s->okeys, &s->ikeys}) {
    if (!*arr) continue;
    for (int32_t i = 0; i < key_num; ++i) var_release(&(*arr)[i]);
    mc_free(mc_owner(*arr), *arr);
    *arr = nullptr;
  }
}

bool MergeJoin::begin(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  // A residual condition that is constantly false rules out every row. A constantly false join
  // condition does so only for the inner kind, since the other kinds still return rows without a
  // partner.
  if ((resid && resid->kind == EV_CONST && !cond_passes(resid, frame)) ||
      (kind == JT_INNER && cond && cond->kind == EV_CONST && !cond_passes(cond, frame))) {
    h->no_rows = 1;
    return false;
  }
  free_keys(frame);
  uint32_t n = (uint32_t)(sizeof(ZMVar) * (key_num ? key_num : 1));
  // The arrays are zeroed so that free_keys can release cells that no row has filled.
  s->saved = (ZMVar *)mc_alloc0(curr_mem(), n);
  s->okeys = (ZMVar *)mc_alloc0(curr_mem(), n);
  s->ikeys = (ZMVar *)mc_alloc0(curr_mem(), n);
  s->have_outer = s->have_inner = s->outer_done = s->inner_done = 0;
  s->outer_pending = s->in_group = s->group_end = s->unmatched = 0;
  outer->begin(frame);
  inner->begin(frame);
  return true;
}

bool MergeJoin::oscan_next(char *frame) {
  if (!outer->next(frame)) return false;
  for (int32_t i = 0; i < key_num; ++i) compute_expr(outer_keys[i], &st(frame)->okeys[i], frame);
  return true;
}

bool MergeJoin::iscan_next(char *frame) {
  if (!inner->next(frame)) return false;
  for (int32_t i = 0; i < key_num; ++i) compute_expr(inner_keys[i], &st(frame)->ikeys[i], frame);
  return true;
}

// The result tells next which input to advance: inner key 3 against outer key 5 gives -1, and the
// inner row is passed over. A NULL on either side never gives 0, so its row is passed over as
// well.
int MergeJoin::key_cmp(const ZMVar *ik, const ZMVar *ok) const {
  for (int32_t i = 0; i < key_num; ++i) {
    if (var_is_null(&ik[i])) return -1;
    if (var_is_null(&ok[i])) return 1;
    int r = cmps[i](var_ptr(&ik[i]), (int)var_len(&ik[i]), var_ptr(&ok[i]), (int)var_len(&ok[i]));
    if (r) return r > 0 ? 1 : -1;
  }
  return 0;
}

// Unlike in key_cmp, two NULLs count as equal here, because the question is whether the key
// changed and not whether it joins.
bool MergeJoin::okeys_chged(char *frame) {
  State *s = st(frame);
  for (int32_t i = 0; i < key_num; ++i) {
    bool a = var_is_null(&s->okeys[i]), b = var_is_null(&s->saved[i]);
    if (a || b) {
      if (a != b) return true;
      continue;
    }
    if (cmps[i](var_ptr(&s->okeys[i]), (int)var_len(&s->okeys[i]), var_ptr(&s->saved[i]),
                (int)var_len(&s->saved[i])))
      return true;
  }
  return false;
}

void MergeJoin::save_okeys(char *frame) {
  State *s = st(frame);
  for (int32_t i = 0; i < key_num; ++i) {
    ZMVar *d = &s->saved[i], *k = var_deref(&s->okeys[i]);
    if (var_is_null(k))
      var_set_null(d);
    else if (k->len & VF_OBJECT)
      var_copy(d, k);
    else
      SetData(d, var_ptr(k), var_len(k));
  }
}

// False means the residual condition rejected the row, and the caller goes on with its loop. The
// caller sets null_row for a missing side beforehand.
bool MergeJoin::emit(char *frame) {
  if (!cond_passes(resid, frame)) return false;
  eval_targets(frame);
  return true;
}

bool MergeJoin::next(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  if (h->no_rows) return false;
  ++h->rows;
  check_cancel(frame);
  if (kind < JT_INNER || kind > JT_FULL) return false;
  bool keep_outer = kind != JT_INNER, full = kind == JT_FULL;
  for (;;) {
    // Clears the flags a previous turn may have set for a row without a partner; otherwise the
    // next pair would still count one side as missing.
    outer->head(frame)->null_row = 0;
    inner->head(frame)->null_row = 0;
    if (!s->have_inner && !s->inner_done) {
      s->have_inner = iscan_next(frame);
      s->inner_done = !s->have_inner;
    }
    if (s->unmatched) {
      // Full kind: the rows of the finished group that no pair satisfied.
      if (s->have_inner && key_cmp(s->ikeys, s->saved) == 0) {
        s->have_inner = 0;
        if (inner->marked(frame)) continue;
        outer->head(frame)->null_row = 1;
        if (emit(frame)) return true;
        continue;
      }
      s->unmatched = 0;
    }
    if (s->group_end) {
      // The outer row before has finished its group: the next outer row
      // pairs the same group again when its keys are the same.
      s->group_end = 0;
      s->have_outer = oscan_next(frame);
      s->outer_done = !s->have_outer;
      s->outer_pending = s->have_outer;
      bool same = s->have_outer && !okeys_chged(frame);
      // With outer keys 5, 5, 7 and inner keys 5, 5, 8, the second 5 rewinds and pairs both inner
      // rows again. At 7 the inner and left kinds go on from the held 8, while the full kind
      // rewinds once more to return unmarked rows.
      if (same || full) {
        inner->rewind(frame);
        s->inner_done = 0;
        // After the rewind the inner input stands on the labelled row again, so that row is taken
        // without a fetch and only its keys are recomputed.
        s->have_inner = 1;
        for (int32_t i = 0; i < key_num; ++i) compute_expr(inner_keys[i], &s->ikeys[i], frame);
      }
      if (same) {
        s->in_group = 1;
      } else if (full) {
        s->unmatched = 1;
      }
      continue;
    }
    if (!s->have_outer && !s->outer_done) {
      s->have_outer = oscan_next(frame);
      s->outer_done = !s->have_outer;
      s->outer_pending = s->have_outer;
    }
    if (s->in_group) {
      if (s->have_inner && join_key_cmp(frame) == 0) {
        s->have_inner = 0;
        if (!cond_passes(cond, frame)) continue;
        // The outer row has found a partner once the join condition holds, even if emit then
        // rejects the pair. It must not come back later as a row without one.
        s->outer_pending = 0;
        if (full) inner->mark(frame);
        if (emit(frame)) return true;
        continue;
      }
      s->in_group = 0;
      // Set before the possible return below, so that the next call moves on to the next outer
      // row.
      s->group_end = 1;
      if (keep_outer && s->outer_pending) {
        s->outer_pending = 0;
        inner->head(frame)->null_row = 1;
        if (emit(frame)) return true;
      }
      continue;
    }
    if (!s->have_outer) {
      // Only the full kind still owes rows once the outer input has ended: the remaining inner
      // rows, each without a partner.
      if (!full || !s->have_inner) break;
      s->have_inner = 0;
      outer->head(frame)->null_row = 1;
      if (emit(frame)) return true;
      continue;
    }
    if (!s->have_inner) {
      if (!keep_outer) break;
      s->have_outer = 0;
      if (!s->outer_pending) continue;
      s->outer_pending = 0;
      inner->head(frame)->null_row = 1;
      if (emit(frame)) return true;
      continue;
    }
    int c = join_key_cmp(frame);
    if (c < 0) {
      s->have_inner = 0;
      if (!full) continue;
      outer->head(frame)->null_row = 1;
      if (emit(frame)) return true;
    } else if (c > 0) {
      s->have_outer = 0;
      if (!keep_outer || !s->outer_pending) continue;
      s->outer_pending = 0;
      inner->head(frame)->null_row = 1;
      if (emit(frame)) return true;
    } else {
      save_okeys(frame);
      // Labels the first inner row of the group before any pairing consumes it, since rewind has
      // to return to exactly this row.
      inner->label(frame);
      s->in_group = 1;
    }
  }
  release_cells(frame);
  return false;
}

void MergeJoin::pause(char *frame) {
  inner->pause(frame);
  outer->pause(frame);
}

void MergeJoin::stop(char *frame) {
  outer->stop(frame);
  inner->stop(frame);
  free_keys(frame);
}

void MergeJoin::clean(char *frame) {
  inner->clean(frame);
  outer->clean(frame);
  free_cells(frame);
}
