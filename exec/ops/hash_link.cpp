// HashLink (hash_link.h).
#include "exec/ops/hash_link.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/op_rows.h"
#include "exec/ops/link_int.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"

namespace {

// Returns the outer rows that pass a sub-query link such as EXISTS, ANY, ALL or NOT IN, matching
// them with the inner rows through a hash table. Normally the inner rows are hashed and each outer
// row probes them; with swap the outer rows are hashed, the inner rows mark them, and next walks
// the table for those whose marks pass. prepare runs once until stop, and under partitions both
// sides lie in files that parti_begin takes in turn. NULL keys go their own way, and `finished`
// means that no outer row can pass. The bits here record which input is open, so stop closes just
// those.
enum { OPEN_OUTER = 1, OPEN_INNER = 2 };

// The key hash of a row's leading cells; `null` tells whether one is NULL.
int32_t lead_hash_null(ZMVar *c, int n, bool *null, const uint8_t *num) {
  *null = link_cells_null(c, n);
  return link_lead_hash(c, n, num);
}

// A row image kept in the current memory context, chained by `next`.
HashRow *keep_null_row(ZMVar *cells, int n, HashRow *next) {
  int data;
  int len = hash_image_len(cells, n, &data);
  if (len > ROW_MAX_LEN) zm_raise(ERROR, ERR_REC_LEN);
  auto *e = (HashRow *)mc_alloc(curr_mem(), (uint32_t)(HASH_ROW_HEAD + len));
  hrow_set_next(e, next);
  // The hash is a mere filler: these rows stay out of the table and are found by walking their
  // list.
  hrow_set_hash(e, 0);
  build_srow(cells, n, (SRow *)hrow_srow(e), len - data, data);
  return e;
}

}  // namespace

HashLink::HashLink(MemCtx *mem, int32_t kind, int32_t op, Scan *o, Scan *i, int32_t cn, Eval **ce, int32_t *pos,
                   TypeID *ct, CmpFunc *cf, int32_t kn, Eval **ke, Eval *flt, Eval *r, int32_t selector,
                   uint8_t stage, uint16_t step, uint8_t side)
    : sel_flag(((uint32_t)selector >> 16) != 0),
      sel_low((uint8_t)selector),
      stage_val(stage),
      swap(0),
      link_kind(kind),
      cmp(op),
      outer(o),
      inner(i),
      cmp_num(cn),
      cmp_exprs(ce),
      cmp_types(ct),
      cmp_funcs(cf),
      positions(pos),
      key_num(kn),
      key_exprs(ke),
      resid(r) {
  // The node has no targets of its own; it returns the outer row's cells, hence the outer target
  // count.
  set_common(T_HashLink, nullptr, outer->target_num, flt, step, side, sizeof(State));
  if (kind < SLK_EXISTS || kind > SLK_UNIQUE) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Positions index the inner cells and are checked once here, because link_rop_test uses them
  // unchecked for every row.
  for (int32_t k = 0; k < cmp_num; ++k)
    if (!positions || positions[k] < 0 || positions[k] >= inner->target_num) zm_raise(ERROR, ERR_EXPR);
  // The sub-query's keys are its leading cells, so there cannot be more keys than inner targets.
  if (key_num > inner->target_num) zm_raise(ERROR, ERR_EXPR);
  if (key_num > 0 && key_exprs && inner->targets) num_keys = num_key_flags(mem, key_exprs, key_num, inner->targets);
  // The keys are the compared values only when they are given as such
  // (one list): a correlated link's keys are its correlation values, a
  // list of their own even where a value is the compared expression itself
  // (x NOT IN (... WHERE y = x)), and a NULL one finds no sub-query row.
  left_keys_ = key_num > 0 && key_num == cmp_num && key_exprs == cmp_exprs;
  // Hashing on the compared values decides only = ANY and <> ALL: the
  // other comparisons are made with rows of unequal keys.
  if (left_keys_ && !((kind == SLK_ANY && op == ROP_EQ) || (kind == SLK_ALL && op == ROP_NE)))
    zm_raise(ERROR, ERR_NO_SUPPORT);
  est_rows = outer->est_rows;
  // A multi-column NOT IN tests outer rows with some NULL against every
  // sub-query row, which the inner-side table gives.
  swap = inner->est_rows > 1.5 * outer->est_rows && !(not_in_form() && cmp_num > 1);
}

// The constructor admits left_keys_ with SLK_ALL only for ROP_NE, so this test alone identifies <>
// ALL.
bool HashLink::not_in_form() const { return left_keys_ && link_kind == SLK_ALL; }

void HashLink::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  // show points the head at the outer's cells, so the node's own array is remembered here and put
  // back by begin, next, stop and clean.
  s->own_cells = head(frame)->cells;
  hs_init(&s->hs, 2);
  if (key_num > 0) s->key_vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * key_num));
  if (cmp_num > 0) s->lvals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * cmp_num));
  outer->init(frame);
  inner->init(frame);
}

void HashLink::eval_lefts(char *frame) {
  State *s = st(frame);
  for (int32_t i = 0; i < cmp_num; ++i) compute_expr(cmp_exprs[i], &s->lvals[i], frame);
}

int link_rop_test(int32_t rop, int32_t n, ZMVar *lvals, ZMVar *cells, const int32_t *positions,
                  const CmpFunc *cmps) {
  if (rop == ROP_NONE) return SLK_FALSE;
  // For = and <> a NULL column does not settle the result, as a later column may still differ. (1,
  // NULL) = (2, 5) is FALSE, while (1, NULL) = (1, 5) is UNKNOWN; with <> the first is TRUE and
  // the second again UNKNOWN.
  bool unknown = false;
  for (int32_t i = 0; i < n; ++i) {
    ZMVar *a = var_deref(&lvals[i]), *b = var_deref(&cells[positions[i]]);
    bool null = var_is_null(a) || var_is_null(b);
    if (rop == ROP_EQ || rop == ROP_NE) {
      if (null) {
        unknown = true;
        continue;
      }
      if (sublk_cmp(cmps ? cmps[i] : nullptr, var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b)))
        return rop == ROP_EQ ? SLK_FALSE : SLK_TRUE;
      continue;
    }
    // Ordered comparisons go by the first unequal column, so a NULL met before one leaves the
    // result open. (1, 5) < (1, 7) passes over the equal 1s and is TRUE by 5 < 7.
    if (null) return SLK_UNKNOWN;
    int c = sublk_cmp(cmps ? cmps[i] : nullptr, var_ptr(a), (int)var_len(a), var_ptr(b), (int)var_len(b));
    if (c == 0) continue;
    if (rop == ROP_GT || rop == ROP_GE) return c > 0 ? SLK_TRUE : SLK_FALSE;
    return c < 0 ? SLK_TRUE : SLK_FALSE;
  }
  if (unknown) return SLK_UNKNOWN;
  // No column differed, which satisfies just the operators that include equality.
  return rop == ROP_EQ || rop == ROP_GE || rop == ROP_LE ? SLK_TRUE : SLK_FALSE;
}

// The current outer row against empty_val (a key without a group).
int HashLink::test_empty(char *frame) {
  if (!empty_val || link_kind != SLK_ONE_CMP || cmp_num != 1) return SLK_FALSE;
  State *s = st(frame);
  // empty_cell stands in for a one-cell inner row, so the compared position is 0 whatever
  // `positions` says.
  static const int32_t first[1] = {0};
  compute_expr(empty_val, &s->empty_cell, frame);
  eval_lefts(frame);
  return link_rop_test(cmp, 1, s->lvals, &s->empty_cell, first, cmp_funcs);
}

int HashLink::cmp_inner(char *frame, ZMVar *ic) {
  // Uses the values left in lvals, so eval_lefts must have run for the current outer row.
  return link_rop_test(cmp, cmp_num, st(frame)->lvals, ic, positions, cmp_funcs);
}

void HashLink::prepare(char *frame) {
  State *s = st(frame);
  s->inner_rows = 0;
  s->finished = 0;
  Scan *b = build_side();
  int open = swap ? OPEN_OUTER : OPEN_INNER;
  int64_t held = 0;
  s->open |= open;
  if (b->begin(frame)) {
    while (b->next(frame)) {
      ZMVar *c = scan_cells(b, frame);
      bool null;
      int32_t h;
      if (swap) {
        // Outer rows with a NULL key are hashed too, since some kinds return them; output_ok
        // decides on them later.
        h = hash_keys(key_exprs, key_num, s->key_vals, frame, true, num_keys);
      } else {
        // Counted before the NULL test, because NOT IN must know whether the sub-query gave any
        // row at all, not how many were hashed.
        ++s->inner_rows;
        h = lead_hash_null(c, key_num, &null, num_keys);
        if (null) {
          if (not_in_form()) {
            // A row with all compared columns NULL makes NOT IN unknown for every outer row: x NOT
            // IN (3, NULL) is never TRUE. Reading can stop at once.
            if (all_compared_null(c)) {
              s->finished = 1;
              break;
            }
            // A partly NULL row can still refute an outer row but cannot be found by hash, so it
            // is kept in a list for probe_row and test_all_inner.
            s->null_rows = keep_null_row(c, inner->target_num, s->null_rows);
          }
          // Otherwise a NULL key equals nothing.
          continue;
        }
      }
      hs_add(&s->hs, h, c, b->target_num);
      ++held;
    }
  }
  s->open &= ~open;
  b->stop(frame);
  if (!s->finished) {
    if (hs_parti_mode(&s->hs)) {
      hs_release_buffs(&s->hs);
      spill_probe(frame);
      hs_release_buffs(&s->hs);
    } else {
      hs_make_table(&s->hs, held ? 0 : HASH_MIN_BUCKETS);
      // The whole inner input must mark the outer rows before any is returned, as a later inner
      // row may still change the answer. Under partitions, parti_begin does this for each one.
      if (swap) {
        s->open |= OPEN_INNER;
        if (inner->begin(frame))
          while (!s->finished && inner->next(frame)) {
            ++s->inner_rows;
            mark_outer(frame);
          }
        s->open &= ~OPEN_INNER;
        inner->stop(frame);
      }
    }
  }
  // Also set when `finished` is, so a repeated begin without stop ends at once without reading the
  // inputs again.
  s->prepared = 1;
}

bool HashLink::all_compared_null(ZMVar *ic) {
  for (int32_t i = 0; i < cmp_num; ++i)
    if (!var_is_null(var_deref(&ic[positions[i]]))) return false;
  // With no compared columns the answer is false; otherwise the empty loop would pass for all
  // NULL.
  return cmp_num > 0;
}

// Partition mode: the probe side's rows go to their partitions' files.
void HashLink::spill_probe(char *frame) {
  State *s = st(frame);
  Scan *p = probe_side();
  int open = swap ? OPEN_INNER : OPEN_OUTER;
  s->open |= open;
  if (p->begin(frame)) {
    while (p->next(frame)) {
      ZMVar *c = scan_cells(p, frame);
      int32_t h;
      if (swap) {
        ++s->inner_rows;
        if (not_in_form() && all_compared_null(c)) {
          s->finished = 1;
          break;
        }
        bool null;
        h = lead_hash_null(c, key_num, &null, num_keys);
        if (null) continue;  // marks nothing
      } else {
        // NULL keys are spilled as well, because an outer row without a match may still have to be
        // returned.
        h = hash_keys(key_exprs, key_num, s->key_vals, frame, true, num_keys);
      }
      hs_spill(&s->hs, 2, h, c, p->target_num);
    }
  }
  s->open &= ~open;
  p->stop(frame);
}

// Swap mode: the current inner row marks the hashed outer rows it decides.
void HashLink::mark_outer(char *frame) {
  State *s = st(frame);
  ZMVar *ic = scan_cells(inner, frame);
  if (not_in_form() && all_compared_null(ic)) {
    s->finished = 1;
    return;
  }
  bool null;
  int32_t h = lead_hash_null(ic, key_num, &null, num_keys);
  if (null || !s->hs.bucket_num) return;
  ZMVar *oc = scan_cells(outer, frame);
  for (HashRow *e = s->hs.buckets[hash_bucket(h, s->hs.bucket_num)]; e; e = hrow_next(e)) {
    if (hrow_hash(e) != h) continue;
    // A reference into the stored image, so the marks stay with the entry until the table is
    // walked.
    uint8_t &m = hrow_srow(e)[0];
    // One match settles EXISTS and NOT EXISTS, which saves decoding the row again.
    if ((link_kind == SLK_EXISTS || link_kind == SLK_NOT_EXISTS) && (m & LINK_MARK_DECIDED)) continue;
    // The stored row is loaded into the outer's cells first, because the key, compared and
    // residual expressions are evaluated on them.
    srow2vars(hrow_srow(e), oc);
    outer->head(frame)->null_row = 0;
    // Called for the key values it leaves in key_vals; equal hashes alone do not prove equal keys,
    // so link_keys_match needs them.
    hash_keys(key_exprs, key_num, s->key_vals, frame, true, num_keys);
    if (!link_keys_match(s->key_vals, ic, key_num, num_keys)) continue;
    if (resid && !cond_passes(resid, frame)) continue;
    // Records that the key has a group even if the comparison then fails, so output_ok does not
    // fall back to empty_val.
    if (empty_val) m |= LINK_MARK_SEEN;
    link_mark_row(link_kind, m, [&] {
      eval_lefts(frame);
      return cmp_inner(frame, ic);
    });
  }
}

void HashLink::parti_begin(char *frame, int k) {
  State *s = st(frame);
  uint32_t n = s->hs.partis[k].cnt1 / 2;
  hs_load_parti(&s->hs, k, n < HASH_MIN_BUCKETS ? HASH_MIN_BUCKETS : n);
  VFile *f = s->hs.partis[k].f2;
  // Rewound because a rescan starts again from partition 0 and reads the same file.
  vf_seek(f, 0, 0);
  hs_walk_start(&s->walk);
  if (!swap) return;
  // The partition's inner rows mark its outer rows before any is returned.
  int32_t h;
  while (!s->finished && hs_read(f, &h, &s->spill_cell)) {
    srow2vars((const uint8_t *)var_ptr(&s->spill_cell), scan_cells(inner, frame));
    inner->head(frame)->null_row = 0;
    mark_outer(frame);
  }
  vf_release_buff(f);
}

bool HashLink::begin(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  h->cells = s->own_cells;
  if (const_filter_fails(frame)) return false;
  hs_walk_start(&s->walk);
  if (!s->prepared) prepare(frame);
  if (s->finished) {
    h->no_rows = 1;
    return false;
  }
  if (hs_parti_mode(&s->hs)) {
    parti_begin(frame, 0);
    return !s->finished;
  }
  // The outer rows are already in the table with their marks, so a rescan just walks it again.
  if (swap) return true;
  // From here the outer input stays open between calls of next, until stop.
  s->open |= OPEN_OUTER;
  return outer->begin(frame);
}

// An outer row with a NULL key: correlation keys find no candidate; the
// NOT IN form decides by SQL's rules over every sub-query row.
int HashLink::decide_null_outer(char *frame) {
  State *s = st(frame);
  if (empty_val) return test_empty(frame);
  // A NULL correlation value finds no row, so the answer is the one for an empty sub-query.
  if (!left_keys_) return link_empty_true(link_kind) ? SLK_TRUE : SLK_FALSE;
  if (link_kind != SLK_ALL) return SLK_UNKNOWN;
  // NULL NOT IN an empty set is TRUE. With rows present a single NULL column is always unknown,
  // but with several columns another may differ: (1, NULL) NOT IN ((2, 5)) is TRUE.
  if (s->inner_rows == 0) return SLK_TRUE;
  if (cmp_num == 1) return SLK_UNKNOWN;
  return test_all_inner(frame);
}

// The multi-column NOT IN of an outer row with some NULL: TRUE only when
// it differs from every sub-query row.
int HashLink::test_all_inner(char *frame) {
  State *s = st(frame);
  eval_lefts(frame);
  ZMVar *ic = scan_cells(inner, frame);
  auto test = [&](const uint8_t *img) {
    srow2vars(img, ic);
    return cmp_inner(frame, ic);
  };
  // The partly NULL rows are not in the table, so they are tested on their own.
  for (HashRow *e = s->null_rows; e; e = hrow_next(e))
    if (int r = test(hrow_srow(e)); r != SLK_TRUE) return r;
  if (!hs_parti_mode(&s->hs)) {
    HsWalk w{};
    while (HashRow *e = hs_walk_next(&s->hs, &w))
      if (int r = test(hrow_srow(e)); r != SLK_TRUE) return r;
    return SLK_TRUE;
  }
  // Under partitions the loaded table holds just a part of the sub-query, so all inner files are
  // read. A local cell is used because spill_cell serves the outer row in hand.
  ZMVar cell{};
  int ans = SLK_TRUE;
  for (int k = 0; k < s->hs.parti_num && ans == SLK_TRUE; ++k) {
    VFile *f = s->hs.partis[k].f1;
    vf_seek(f, 0, 0);
    int32_t h;
    while (ans == SLK_TRUE && hs_read(f, &h, &cell)) ans = test((const uint8_t *)var_ptr(&cell));
    vf_release_buff(f);
  }
  var_release(&cell);
  return ans;
}

// The current outer row (keys in key_vals, hash h) against the table.
bool HashLink::probe_row(char *frame, int32_t h) {
  State *s = st(frame);
  // NULL keys leave before the chain walk, as no hashed row can equal them.
  if (link_cells_null(s->key_vals, key_num)) return decide_null_outer(frame) == SLK_TRUE;
  eval_lefts(frame);
  // Starts as the answer for a key without matching rows; the kinds below either return early or
  // change it.
  int ans = link_empty_true(link_kind) ? SLK_TRUE : SLK_FALSE;
  bool seen = false, matched = false;
  ZMVar *ic = scan_cells(inner, frame);
  HashRow *e = s->hs.bucket_num ? s->hs.buckets[hash_bucket(h, s->hs.bucket_num)] : nullptr;
  for (; e; e = hrow_next(e)) {
    if (hrow_hash(e) != h) continue;
    srow2vars(hrow_srow(e), ic);
    inner->head(frame)->null_row = 0;
    if (!link_keys_match(s->key_vals, ic, key_num, num_keys)) continue;
    if (resid && !cond_passes(resid, frame)) continue;
    switch (link_kind) {
      case SLK_EXISTS: return true;
      case SLK_NOT_EXISTS: return false;
      case SLK_ONE_EXISTS:
        if (seen) link_second_row();
        seen = true;
        ans = SLK_TRUE;
        break;
      case SLK_ALL:
        // UNKNOWN refutes ALL just as FALSE does, since the row passes only if each comparison is
        // TRUE.
        if (cmp_inner(frame, ic) != SLK_TRUE) return false;
        break;
      case SLK_ANY:
        if (cmp_inner(frame, ic) == SLK_TRUE) return true;
        break;
      case SLK_ONE_CMP:
        matched = true;
        if (cmp_inner(frame, ic) == SLK_TRUE) {
          // Only rows that compare TRUE count here: for x = 3, the values 3 and 5 give one hit,
          // while 3 and 3 reach link_second_row.
          if (seen) link_second_row();
          seen = true;
          ans = SLK_TRUE;
        }
        break;
      case SLK_ROW:
        if (seen) link_second_row();
        seen = true;
        ans = cmp_inner(frame, ic);
        break;
      case SLK_UNIQUE:
        if (seen) return false;
        seen = true;
        break;
      default: break;
    }
  }
  // `matched` tells a key without a group from a group whose comparison failed; only the former is
  // tested against empty_val.
  if (!matched && empty_val) return test_empty(frame) == SLK_TRUE;
  // Passing the hashed rows is not enough for NOT IN. (1, 2) differs from none of the columns it
  // can compare in (1, NULL), so that row makes the result unknown and the outer row is dropped.
  if (ans == SLK_TRUE && not_in_form()) {
    for (HashRow *n = s->null_rows; n; n = hrow_next(n)) {
      srow2vars(hrow_srow(n), ic);
      if (cmp_inner(frame, ic) != SLK_TRUE) return false;
    }
  }
  return ans == SLK_TRUE;
}

bool HashLink::next_probe(char *frame, int32_t *h) {
  State *s = st(frame);
  if (hs_parti_mode(&s->hs)) {
    VFile *f = s->hs.partis[s->hs.cur_parti].f2;
    // The stored hash is read but not used: the keys are hashed again below because that call also
    // fills key_vals for probe_row.
    int32_t stored;
    if (!hs_read(f, &stored, &s->spill_cell)) {
      vf_release_buff(f);
      return false;
    }
    srow2vars((const uint8_t *)var_ptr(&s->spill_cell), scan_cells(outer, frame));
    outer->head(frame)->null_row = 0;
  } else if (!outer->next(frame)) {
    return false;
  }
  *h = hash_keys(key_exprs, key_num, s->key_vals, frame, true, num_keys);
  return true;
}

// Swap mode: whether a marked outer row is returned.
bool HashLink::output_ok(char *frame, HashRow *e) {
  State *s = st(frame);
  uint8_t m = hrow_srow(e)[0];
  // No inner row reached this outer row's key, so the marks say nothing and empty_val decides
  // instead.
  bool no_group = empty_val && !(m & LINK_MARK_SEEN);
  if (link_kind == SLK_SCALAR || (!no_group && !link_marked_passes(link_kind, m))) return false;
  srow2vars(hrow_srow(e), scan_cells(outer, frame));
  outer->head(frame)->null_row = 0;
  if (no_group) return test_empty(frame) == SLK_TRUE;
  // A NULL outer value of NOT IN is never refuted by a hashed row, yet
  // only an empty sub-query makes it TRUE.
  if (not_in_form() && s->inner_rows > 0) {
    // Evaluates the keys anew for the row just loaded, since key_vals still holds those of some
    // earlier row.
    hash_keys(key_exprs, key_num, s->key_vals, frame, true, num_keys);
    if (link_cells_null(s->key_vals, key_num)) return false;
  }
  return true;
}

bool HashLink::show(char *frame) {
  if (filter && !filter_passes(frame)) return false;
  // The head is switched only for a row that passes the filter; next switches it back at its
  // start.
  head(frame)->cells = scan_cells(outer, frame);
  return true;
}

bool HashLink::next(char *frame) {
  State *s = st(frame);
  ScanHead *hd = head(frame);
  if (hd->no_rows) return false;
  ++hd->rows;
  check_cancel(frame);
  hd->cells = s->own_cells;
  if (s->finished) return false;
  for (;;) {
    if (swap) {
      if (HashRow *e = hs_walk_next(&s->hs, &s->walk)) {
        if (output_ok(frame, e) && show(frame)) return true;
        continue;
      }
    } else {
      int32_t h;
      if (next_probe(frame, &h)) {
        if (probe_row(frame, h) && show(frame)) return true;
        continue;
      }
    }
    if (hs_parti_mode(&s->hs) && s->hs.cur_parti + 1 < s->hs.parti_num) {
      parti_begin(frame, s->hs.cur_parti + 1);
      // Marking the new partition may itself set `finished`, and then none of its rows may be
      // returned.
      if (s->finished) return false;
      continue;
    }
    hd->cells = s->own_cells;
    return false;
  }
}

void HashLink::pause(char *frame) {
  State *s = st(frame);
  if (hs_parti_mode(&s->hs))
    hs_release_buffs(&s->hs);
  else if (s->open & OPEN_OUTER)
    outer->pause(frame);
}

void HashLink::stop(char *frame) {
  State *s = st(frame);
  if (s->open & OPEN_OUTER) outer->stop(frame);
  if (s->open & OPEN_INNER) inner->stop(frame);
  s->open = 0;
  hs_release(&s->hs);
  var_release(&s->spill_cell);
  var_release(&s->empty_cell);
  for (HashRow *e = s->null_rows, *nx; e; e = nx) {
    // The link is read before the entry that holds it is freed.
    nx = hrow_next(e);
    mc_free(mc_owner(e), e);
  }
  s->null_rows = nullptr;
  // Clearing these makes the next begin run prepare from the start, with the row count and the
  // early end forgotten.
  s->prepared = 0;
  s->finished = 0;
  s->inner_rows = 0;
  hs_walk_start(&s->walk);
  ScanHead *h = head(frame);
  h->cells = s->own_cells;
  h->no_rows = 0;
}

void HashLink::clean(char *frame) {
  State *s = st(frame);
  inner->clean(frame);
  outer->clean(frame);
  link_drop_cells(s->key_vals, key_num);
  link_drop_cells(s->lvals, cmp_num);
  // The head may still point at the outer's cells from the last returned row; free_cells must be
  // given the node's own.
  head(frame)->cells = s->own_cells;
  free_cells(frame);
}
