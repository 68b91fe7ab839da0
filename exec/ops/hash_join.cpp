// HashJoin (hash_join.h).
#include "exec/ops/hash_join.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/ops/op_rows.h"
#include "exec/vfile.h"

// Joins two inputs by hash: the build input is read whole into a table, then each probe row walks
// the chain of its hash and the condition picks the pairs. The first begin runs prepare, and next
// then alternates between next_probe, which takes a row, and find_pair, which resumes its chain.
// When the table goes to partitions, both inputs lie in files and parti_begin loads one partition
// at a time, so neither input is read again. Right and full kinds add a second phase over each
// table for entries without a pair. The cursor in State carries the position between calls.
HashJoin::HashJoin(MemCtx *mem, int32_t tgt_num, Eval **tgts, Scan *p, Scan *b, int32_t kn, Eval **pk,
                   Eval **bk, Eval *c, Eval *r, int32_t k, uint16_t step, uint8_t side)
    : cond(c), resid(r), kind(k), probe(p), build(b), probe_keys(pk), build_keys(bk), key_num(kn),
      num_keys(kn > 0 && pk && bk ? num_key_flags(mem, pk, kn, bk) : nullptr) {
  set_common(T_HashJoin, tgts, tgt_num, nullptr, step, side, sizeof(State));
}

void HashJoin::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  hs_init(&s->hs, 2);
  if (key_num > 0) s->key_vals = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * key_num));
  build->init(frame);
  probe->init(frame);
}

void HashJoin::prepare_outer_data(char *frame) {
  State *s = st(frame);
  if (probe->begin(frame)) {
    while (probe->next(frame)) {
      // The probe hash must be made with the same num_keys flags as the build hash in prepare, or
      // equal keys would land in different partitions and never meet.
      int32_t h = hash_keys(probe_keys, key_num, s->key_vals, frame, true, num_keys);
      hs_spill(&s->hs, 2, h, scan_cells(probe, frame), probe->target_num);
    }
  }
  probe->stop(frame);
}

void HashJoin::prepare(char *frame) {
  State *s = st(frame);
  // Set while the build input is open, so that stop can close it if the loop below is left by an
  // error.
  s->building = 1;
  s->build_rows = 0;
  if (build->begin(frame)) {
    while (build->next(frame)) {
      int32_t h = hash_keys(build_keys, key_num, s->key_vals, frame, true, num_keys);
      hs_add(&s->hs, h, scan_cells(build, frame), build->target_num);
      ++s->build_rows;
    }
  }
  s->building = 0;
  build->stop(frame);
  if (hs_parti_mode(&s->hs)) {
    hs_release_buffs(&s->hs);
    prepare_outer_data(frame);
    hs_release_buffs(&s->hs);
  } else {
    // An empty build input still gets a table, because left and full kinds go on to probe it.
    hs_make_table(&s->hs, s->build_rows ? 0 : HASH_MIN_BUCKETS);
  }
  s->prepared = 1;
}

void HashJoin::reset_cursor(char *frame) {
  State *s = st(frame);
  s->phase = 0;
  s->bucket_cur = 0;
  s->cur_hash = 0;
  s->chain = nullptr;
  s->cur_build = nullptr;
  s->have_probe = 0;
  s->probe_pending = 0;
  head(frame)->matched = 0;
}

void HashJoin::parti_begin(char *frame, int k) {
  State *s = st(frame);
  // Buckets are half the partition's build count: a cnt1 of 10000 gives 5000, raised to
  // HASH_MIN_BUCKETS if that is larger. The probe file is rewound because a rescan reads it again.
  uint32_t n = s->hs.partis[k].cnt1 / 2;
  hs_load_parti(&s->hs, k, n < HASH_MIN_BUCKETS ? HASH_MIN_BUCKETS : n);
  vf_seek(s->hs.partis[k].f2, 0, 0);
  reset_cursor(frame);
}

bool HashJoin::begin(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  reset_cursor(frame);
  // The residual filter applies to every returned row, so a constant that fails ends the join for
  // all kinds. A failing constant condition does so only for the inner kind, since the others
  // still return null-extended rows.
  if (resid && resid->kind == EV_CONST) {
    if (!cond_passes(resid, frame)) {
      h->no_rows = 1;
      return false;
    }
  } else if (kind == JT_INNER && cond && cond->kind == EV_CONST && !cond_passes(cond, frame)) {
    h->no_rows = 1;
    return false;
  }
  if (!s->prepared) {
    prepare(frame);
    // Without build rows there are no pairs and no unmatched entries, so inner and right kinds are
    // done. Left and full kinds still have probe rows to return.
    if (s->build_rows == 0 && (kind == JT_INNER || kind == JT_RIGHT)) {
      h->no_rows = 1;
      return false;
    }
  } else if (!hs_parti_mode(&s->hs)) {
    // A rescan starts with no build entry matched.
    for (uint32_t b = 0; b < s->hs.bucket_num; ++b)
      for (HashRow *e = s->hs.buckets[b]; e; e = hrow_next(e)) hrow_srow(e)[0] &= (uint8_t)~1u;
  }
  probe->head(frame)->null_row = 0;
  build->head(frame)->null_row = 0;
  if (hs_parti_mode(&s->hs))
    parti_begin(frame, 0);
  else
    probe->begin(frame);
  return true;
}

bool HashJoin::next_probe(char *frame) {
  State *s = st(frame);
  if (hs_parti_mode(&s->hs)) {
    VFile *f = s->hs.partis[s->hs.cur_parti].f2;
    int32_t h;
    if (!hs_read(f, &h, &s->spill_cell)) {
      vf_release_buff(f);
      return false;
    }
    srow2vars((const uint8_t *)var_ptr(&s->spill_cell), scan_cells(probe, frame));
    s->cur_hash = h;
  } else {
    if (!probe->next(frame)) return false;
    s->cur_hash = hash_keys(probe_keys, key_num, s->key_vals, frame, true, num_keys);
  }
  probe->head(frame)->null_row = 0;
  // The chain holds the whole bucket, including entries of other hashes, which find_pair skips.
  s->chain = s->hs.bucket_num ? s->hs.buckets[hash_bucket(s->cur_hash, s->hs.bucket_num)] : nullptr;
  s->have_probe = 1;
  s->probe_pending = 1;
  return true;
}

HashRow *HashJoin::find_pair(char *frame) {
  State *s = st(frame);
  while (HashRow *e = s->chain) {
    // The cursor moves on before the tests, so the next call resumes behind the entry returned
    // here.
    s->chain = hrow_next(e);
    if (hrow_hash(e) != s->cur_hash) continue;
    srow2vars(hrow_srow(e), scan_cells(build, frame));
    build->head(frame)->null_row = 0;
    if (!cond || cond_passes(cond, frame)) {
      s->cur_build = e;
      return e;
    }
  }
  return nullptr;
}

HashRow *HashJoin::next_unmatched(char *frame) {
  // Relies on the caller to start with a null chain and bucket_cur 0; a chain left from probing
  // would be visited twice.
  State *s = st(frame);
  for (;;) {
    while (HashRow *e = s->chain) {
      s->chain = hrow_next(e);
      if (!hrow_matched(e)) return e;
    }
    if (s->bucket_cur >= s->hs.bucket_num) return nullptr;
    s->chain = s->hs.buckets[s->bucket_cur++];
  }
}

bool HashJoin::next(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  ++h->rows;
  if (h->no_rows) return false;
  check_cancel(frame);
  if (kind < JT_INNER || kind > JT_RIGHT) return false;
  bool keeps_build = kind == JT_FULL || kind == JT_RIGHT;
  bool keeps_probe = kind == JT_LEFT || kind == JT_FULL;
  for (;;) {
    if (s->phase == 0) {
      if (s->have_probe) {
        if (HashRow *e = find_pair(frame)) {
          ++h->matched;
          // The pair counts as a match before the residual filter is tested. In a left join, a
          // probe row whose only pair fails the filter is therefore dropped, not returned with
          // NULLs; the build mark below follows the same rule.
          s->probe_pending = 0;
          if (keeps_build) hrow_mark(e);
          if (resid && !cond_passes(resid, frame)) continue;
          eval_targets(frame);
          return true;
        }
        s->have_probe = 0;
        // Reached when the chain is used up. probe_pending is still set only if no entry satisfied
        // the condition, and it is cleared here so the row is extended once.
        if (keeps_probe && s->probe_pending) {
          s->probe_pending = 0;
          h->matched = 0;
          s->chain = nullptr;
          s->cur_hash = 0;
          s->cur_build = nullptr;
          build->head(frame)->null_row = 1;
          if (!resid || cond_passes(resid, frame)) {
            eval_targets(frame);
            return true;
          }
          continue;
        }
      }
      if (!keeps_probe) h->matched = 0;
      if (next_probe(frame)) continue;
      s->chain = nullptr;
      s->cur_hash = 0;
      if (keeps_build) {
        // Phase 1 walks the table from bucket 0; parti_begin returns to phase 0 through
        // reset_cursor.
        s->phase = 1;
        s->bucket_cur = 0;
        h->matched = 0;
        continue;
      }
    } else if (HashRow *e = next_unmatched(frame)) {
      srow2vars(hrow_srow(e), scan_cells(build, frame));
      s->cur_build = e;
      build->head(frame)->null_row = 0;
      probe->head(frame)->null_row = 1;
      h->matched = 0;
      if (!resid || cond_passes(resid, frame)) {
        eval_targets(frame);
        return true;
      }
      continue;
    }
    // The rows of this table are done: the next partition, or the end.
    if (hs_parti_mode(&s->hs) && s->hs.cur_parti + 1 < s->hs.parti_num) {
      parti_begin(frame, s->hs.cur_parti + 1);
      probe->head(frame)->null_row = 0;
      continue;
    }
    release_cells(frame);
    return false;
  }
}

void HashJoin::pause(char *frame) {
  State *s = st(frame);
  // In partition mode the probe input was already stopped after spilling, so there are only file
  // buffers to give up.
  if (hs_parti_mode(&s->hs))
    hs_release_buffs(&s->hs);
  else
    probe->pause(frame);
}

void HashJoin::stop(char *frame) {
  State *s = st(frame);
  if (s->building) {
    s->building = 0;
    build->stop(frame);
  }
  probe->stop(frame);
  // The entries go away here, so reset_cursor must follow to drop chain and cur_build, and
  // clearing prepared makes the next begin build again.
  hs_release(&s->hs);
  var_release(&s->spill_cell);
  s->prepared = 0;
  reset_cursor(frame);
  head(frame)->null_row = 0;
  head(frame)->no_rows = 0;
}

void HashJoin::clean(char *frame) {
  State *s = st(frame);
  build->clean(frame);
  probe->clean(frame);
  if (s->key_vals) {
    // The cells are released before their array, since each may hold a value of its own.
    for (int32_t i = 0; i < key_num; ++i) var_release(&s->key_vals[i]);
    mc_free(mc_owner(s->key_vals), s->key_vals);
    s->key_vals = nullptr;
  }
  free_cells(frame);
}
