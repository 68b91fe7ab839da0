// NestJoin (nest_join.h).
#include "exec/ops/nest_join.h"

#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/op_rows.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"

// Pairs the rows of two inputs for the inner, left and full kinds. begin puts the outer input on
// its first row and starts the inner one, which the cached form drains on the spot through
// fill_cache. next picks a routine by kind; each takes inner rows from fetch, whichever source
// they have, and moves the outer input on only when fetch runs dry. They share cursor, the count
// of cached rows read in this pass, outer_pending, and the match bits, numbered by cursor - 1.
// stop drops the cache, so the next begin reads the inner input anew.
NestJoin::NestJoin(MemCtx *, int32_t tgt_num, Eval **tgts, Scan *o, Scan *i, Eval *c, Eval *r,
                   int32_t k, bool cache, uint16_t step, uint8_t side)
    : cond(c), resid(r), kind(k), cached(cache), outer(o), inner(i) {
  if (kind == JT_RIGHT) {
    // After the exchange the side whose rows must all appear is the outer one, so next_left serves
    // both kinds.
    kind = JT_LEFT;
    std::swap(outer, inner);
  }
  // A full join needs the cache: its match bits number the inner rows.
  if (kind == JT_FULL) cached = 1;
  set_common(T_NestJoin, tgts, tgt_num, nullptr, step, side, sizeof(State));
}

void NestJoin::init(char *frame) {
  init_state(frame, sizeof(State));
  inner->init(frame);
  outer->init(frame);
}

// Called by begin and by stop. Pointers are nulled and counts zeroed, so a second call in a row
// finds nothing to free.
void NestJoin::free_cache(char *frame) {
  State *s = st(frame);
  for (int32_t i = 0; i < s->cache_num; ++i) mc_free(mc_owner(s->cache[i]), s->cache[i]);
  if (s->cache) mc_free(mc_owner(s->cache), s->cache);
  s->cache = nullptr;
  s->cache_num = 0;
  if (s->spill) delete_vfile(s->spill);
  s->spill = nullptr;
  if (s->marks) mc_free(mc_owner(s->marks), s->marks);
  s->marks = nullptr;
  s->row_num = 0;
  s->cursor = 0;
}

// Rows are numbered in order of arrival, the order fetch replays them in, so a match bit means the
// same row in every pass. 1,005 inner rows give 1,000 images, 5 spilled rows and row_num 1,005.
void NestJoin::fill_cache(char *frame) {
  State *s = st(frame);
  MemCtx *m = curr_mem();
  s->cache = (uint8_t **)mc_alloc0(m, sizeof(uint8_t *) * NL_CACHE_ROWS);
  while (inner->next(frame)) {
    // Read after each row: an input may deliver a row in another input's
    // cells (a link passes its outer row on).
    ZMVar *cells = scan_cells(inner, frame);
    if (s->row_num < NL_CACHE_ROWS) {
      int len = 0;
      s->cache[s->cache_num++] = (uint8_t *)make_srow(cells, inner->target_num, len);
    } else {
      if (!s->spill) s->spill = create_vfile(true);
      make_srow(cells, inner->target_num, &s->spill_cell);
      vf_write_srow1(s->spill, (const SRow *)var_ptr(&s->spill_cell));
    }
    ++s->row_num;
  }
  inner->stop(frame);
  s->cursor = 0;
  if (s->spill) {
    vf_seek(s->spill, 0, 0);
    vf_release_buff(s->spill);
  }
  // The extra byte covers the remainder of the division and keeps the array non-empty for no rows:
  // 1,005 rows take 126 bytes.
  s->marks = (uint8_t *)mc_alloc0(m, (uint32_t)(s->row_num / 8 + 1));
}

bool NestJoin::begin(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  s->outer_done = 0;
  s->outer_pending = 0;
  if (cached) free_cache(frame);  // what a begin without stop left
  // A constant filter is tested once, before either input is begun. A constant false join
  // condition ends only the inner kind, because the left and full kinds still owe null-extended
  // rows.
  if (resid && resid->kind == EV_CONST) {
    if (!cond_passes(resid, frame)) {
      h->no_rows = 1;
      return false;
    }
  } else if (kind == JT_INNER && cond && cond->kind == EV_CONST && !cond_passes(cond, frame)) {
    h->no_rows = 1;
    return false;
  }
  // An earlier pass may have ended on a null-extended row and left a flag set.
  outer->head(frame)->null_row = 0;
  inner->head(frame)->null_row = 0;
  // The first outer row is read here because the next routines expect a current outer row on
  // entry.
  if (!outer->begin(frame) || !outer->next(frame)) {
    if (kind != JT_FULL) return false;
    // With no outer rows a full join goes straight to its second phase, where every inner row is
    // unmatched.
    s->outer_done = 1;
    s->outer_pending = 1;
    inner->begin(frame);
  } else if (!inner->begin(frame)) {
    s->outer_pending = 1;
    if (kind == JT_INNER) {
      // stop leaves a cached inner input alone, counting on fill_cache to have stopped it; on this
      // path fill_cache does not run.
      if (cached) inner->stop(frame);
      return false;
    }
  } else {
    s->outer_pending = 1;
  }
  if (!cached) return true;
  fill_cache(frame);
  return true;
}

// With the cache this is true even for no rows. Without it the inner input is begun again, and
// false means the current outer row has no inner rows: next_inner skips that outer row, next_left
// null-extends it.
bool NestJoin::rewind_inner(char *frame) {
  State *s = st(frame);
  if (!cached) return inner->begin(frame);
  s->cursor = 0;
  if (s->spill) vf_seek(s->spill, 0, 0);
  return true;
}

bool NestJoin::fetch(char *frame) {
  State *s = st(frame);
  if (!cached) return inner->next(frame);
  ZMVar *cells = scan_cells(inner, frame);
  // Cached rows come without a child's own check, and a condition may
  // reject them for long.
  if ((s->cursor & 1023) == 1023) check_cancel(frame);
  if (s->cursor < s->cache_num) {
    srow2vars(s->cache[s->cursor++], cells);
    return true;
  }
  if (s->cursor >= NL_CACHE_ROWS && s->spill && vf_read_row1(s->spill, &s->spill_cell)) {
    // Long fields point into spill_cell, so they hold only until the next spilled row is read.
    srow2vars((const uint8_t *)var_ptr(&s->spill_cell), cells);
    ++s->cursor;
    return true;
  }
  return false;
}

bool NestJoin::end(char *frame) {
  release_cells(frame);
  return false;
}

bool NestJoin::next_inner(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  if (cached && s->row_num == 0) return end(frame);
  for (;;) {
    while (fetch(frame)) {
      if (!cond_passes(cond, frame)) continue;
      // Counted before the residual filter: if the second of three matching rows is rejected
      // there, the rows returned carry 1 and 3.
      ++h->matched;
      if (!cond_passes(resid, frame)) continue;
      eval_targets(frame);
      return true;
    }
    h->matched = 0;
    for (;;) {
      if (!outer->next(frame)) return end(frame);
      if (rewind_inner(frame)) break;
    }
  }
}

// Each turn handles one pair or one null extension. Say outer rows A and B meet one inner row that
// matches A only: A is joined and outer_pending drops to 0; fetch runs dry, so B is read and the
// flag set; the pair fails, fetch runs dry again, and B comes null-extended.
bool NestJoin::next_left(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  for (;;) {
    h->matched = 0;
    inner->head(frame)->null_row = 0;
    bool got = fetch(frame);
    if (!got && !s->outer_pending) {
      if (!outer->next(frame)) return end(frame);
      s->outer_pending = 1;
      got = rewind_inner(frame) && fetch(frame);
    }
    if (!got) {
      // Null extension of the current outer row.
      h->matched = 0;
      inner->head(frame)->null_row = 1;
      s->outer_pending = 0;
      if (!cond_passes(resid, frame)) continue;
      eval_targets(frame);
      return true;
    }
    if (!cond_passes(cond, frame)) continue;
    // Cleared before the residual filter, so a pair rejected there still counts as a partner and
    // the outer row is not null-extended as well.
    s->outer_pending = 0;
    if (!cond_passes(resid, frame)) continue;
    if (s->cache_num > 0) {
      // fetch has already stepped cursor, so the row in the cells is one less. Row 10 has bit 2 of
      // byte 1.
      int32_t i = s->cursor - 1;
      bool seen = (s->marks[i / 8] >> (i % 8)) & 1;
      s->marks[i / 8] |= (uint8_t)(1u << (i % 8));
      h->matched = seen ? 2 : 1;
    }
    eval_targets(frame);
    return true;
  }
}

bool NestJoin::next_full(char *frame) {
  State *s = st(frame);
  if (s->outer_done) {
    // Phase 2: the inner rows no outer row matched.
    while (fetch(frame)) {
      int32_t i = s->cursor - 1;
      if ((s->marks[i / 8] >> (i % 8)) & 1) continue;
      inner->head(frame)->null_row = 0;
      outer->head(frame)->null_row = 1;
      if (!cond_passes(resid, frame)) continue;
      eval_targets(frame);
      return true;
    }
    return end(frame);
  }
  for (;;) {
    inner->head(frame)->null_row = 0;
    if (fetch(frame)) {
      if (!cond_passes(cond, frame)) continue;
      s->outer_pending = 0;
      int32_t i = s->cursor - 1;
      // Marked before the residual filter, so phase 2 does not bring back a row whose pairs were
      // only filtered out.
      s->marks[i / 8] |= (uint8_t)(1u << (i % 8));
    } else if (s->outer_pending) {
      inner->head(frame)->null_row = 1;
      s->outer_pending = 0;
    } else {
      bool more = outer->next(frame);
      // Done before looking at more, since phase 2 also has to read the cached rows from the first
      // one.
      if (!rewind_inner(frame)) return end(frame);
      if (more) {
        s->outer_pending = 1;
        continue;
      }
      s->outer_done = 1;
      return next_full(frame);
    }
    if (!cond_passes(resid, frame)) continue;
    eval_targets(frame);
    return true;
  }
}

bool NestJoin::next(char *frame) {
  ScanHead *h = head(frame);
  if (h->no_rows) return false;
  ++h->rows;
  check_cancel(frame);
  switch (kind) {
    case JT_INNER: return next_inner(frame);
    case JT_LEFT: return next_left(frame);
    case JT_FULL: return next_full(frame);
    default: return false;
  }
}

void NestJoin::pause(char *frame) {
  inner->pause(frame);
  outer->pause(frame);
  vf_release_buff(st(frame)->spill);
}

void NestJoin::stop(char *frame) {
  outer->stop(frame);
  if (!cached) inner->stop(frame);
  free_cache(frame);
  // The cell lives across begins that come without a stop, as free_cache does not touch it.
  var_release(&st(frame)->spill_cell);
}

void NestJoin::clean(char *frame) {
  inner->clean(frame);
  outer->clean(frame);
  free_cells(frame);
}
