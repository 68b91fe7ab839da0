// The index join stage (see idx_join_ej.h).
#include "exec/stages/idx_join_ej.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "catalog/obj/obj_notice.h"
#include "exec/hash_row.h"
#include "exec/ops/join_kind.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/parti_keys.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/join_ej_int.h"
#include "runtime/log.h"
#include "storage/btree/bt_search.h"
#include "types/tag_hash.h"

namespace {

constexpr int IJE_NO_SGA_MEM = 1040;

// Each key is freed in two steps, first its contents and then the Key itself, before the array
// goes.
void ije_free_keys(XVec1K<Key *> &keys) {
  for (int64_t i = 0; i < keys.size(); ++i) {
    bt_release_key(*keys[i]);
    mc_free(mc_owner(keys[i]), keys[i]);
  }
  keys.release();
}

}  // namespace

IdxJoinEj::IdxJoinEj(uint64_t tid_, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_input_,
                     uint8_t eje_mode_, int16_t charset_id_, int dest_num_, const PE *dests_, PE dest_pe_,
                     int key_num_, Eval **keys_, int out_num_, Eval **outs_, Eval *filter_, BtIdxScan *scan_,
                     int lookup_num_, Eval **lookup_keys_, int join_key_num_, Eval **idx_keys_,
                     Eval **stream_keys_, Eval *cond_, int32_t jtype_, int32_t stream_src)
    : DataEj(tid_, step_, aim_step_, lpu_, aim_input_, eje_mode_, charset_id_, dest_num_, dests_, dest_pe_, key_num_,
             keys_, out_num_, outs_, filter_, EJ_IDXJOIN),
      jtype(jtype_),
      lookup_num(lookup_num_),
      join_key_num(join_key_num_),
      lookup_keys(lookup_keys_),
      scan(scan_),
      idx_keys(idx_keys_),
      stream_keys(stream_keys_) {
  join_cond = cond_;
  // The lookup values as one range whose two sides are the same values:
  // the scan's key evaluation converts them to the key's types.
  lookup_lo = make_ikey(curr_mem(), lookup_num, lookup_keys);
  lookup_hi = make_ikey(curr_mem(), lookup_num, lookup_keys);
  // Input 1 has no senders because its rows come from the stage's own index scan; input 2 is made
  // only if the streamed side has a source.
  int32_t senders[2] = {0, stream_src};
  make_inputs(stream_src ? 2 : 1, senders);
}

// Drops the batch's row entries, which lie in SGA memory, and the bucket array, which does not. It
// runs before each batch and again from clear().
void IdxJoinEj::free_batch() {
  if (sga_ready) free_sga_mems(sga);
  if (buckets) mc_free(mc_owner(buckets), buckets);
  buckets = nullptr;
  bucket_num = 0;
}

void IdxJoinEj::build_hash_table(HashRow *list, uint32_t count) {
  // The ten extra buckets keep the modulus in bucket_of above zero; a full batch of 10,000 rows
  // gets 10,010.
  bucket_num = count + 10;
  buckets = (HashRow **)mc_alloc0(curr_mem(), bucket_num * (uint32_t)sizeof(HashRow *));
  // The list is newest first: chains end up in arrival order.
  for (HashRow *e = list, *next; e; e = next) {
    // The link is read first because relinking the entry overwrites it.
    next = hrow_next(e);
    HashRow *&head = buckets[bucket_of((uint32_t)hrow_hash(e))];
    hrow_set_next(e, head);
    head = e;
  }
}

// Loads the next batch and starts its index scan. It returns 0 only when no streamed row is left;
// a batch without a usable key still returns 1, because a right join has to emit its rows.
int IdxJoinEj::prepare(char *frame) {
  free_batch();
  if (in_num < 2) return 0;
  ExecThd *ex = exec_thd();
  EjInRows back;
  Index *ix = scan->st(frame)->idx;
  XVec1K<Key *> keys;
  // Frees the keys on every way out, a raised error included.
  struct KeyFree {
    XVec1K<Key *> &k;
    ~KeyFree() { ije_free_keys(k); }
  } key_free{keys};
  HashRow *list = nullptr;
  uint32_t count = 0;
  uint32_t h = 0;
  while (count < (uint32_t)EJ_IDX_BATCH) {
    const uint8_t *row = get_srow(2, h);
    if (!row) break;
    int len = srow_len(row);
    auto *e = (HashRow *)alloc_sga_mem(sga, (uint32_t)(HASH_ROW_HEAD + len));
    if (!e) zm_raise(ERROR, IJE_NO_SGA_MEM, len);
    memcpy(hrow_srow(e), row, (size_t)len);
    // Bit 0 is the mark do_right_join reads as matched, so one that arrived with the row must not
    // survive.
    hrow_srow(e)[0] &= (uint8_t)~1u;
    hrow_set_hash(e, (int32_t)h);
    // The lookup expressions read the streamed row through slot 2, so it is set before the range
    // is evaluated.
    ex->in_row2 = hrow_srow(e);
    Key lo{}, hi{};
    bt_eval_range(ix, scan->st(frame)->tab, lookup_lo, lookup_hi, lo, hi, nullptr, frame);
    // Both sides of the range hold the same values, so the lower key alone serves for the lookup.
    bt_release_key(hi);
    // Only a key every value of which is exact can meet an index row.
    bool exact = lo.count == lookup_num;
    for (int i = 0; i < lo.count && exact; ++i) exact = !lo.ent[i].bound && !var_is_null(&lo.ent[i].val);
    if (exact) {
      // The list entry takes over the contents of lo, which is therefore not released on this
      // path.
      auto *k = (Key *)mc_alloc0(curr_mem(), sizeof(Key));
      *k = lo;
      keys.push_back(k);
    } else {
      // Only the lookup is dropped: the row still joins the batch below, so a right join can emit
      // it with NULL index columns.
      bt_release_key(lo);
    }
    hrow_set_next(e, list);
    list = e;
    ++count;
  }
  if (count == 0) return 0;
  build_hash_table(list, count);
  scan_begun = keys.size() > 0 && scan->begin(frame, keys);
  return 1;
}

// Turns the next index row into an image in slot 1 and hashes its join keys. The image is reused,
// so it holds only until the next call, and the end of the scan clears scan_begun.
const uint8_t *IdxJoinEj::next_idx_row(char *frame, uint32_t &h) {
  if (!scan_begun || !scan->next(frame)) {
    scan_begun = false;
    return nullptr;
  }
  ExecThd *ex = exec_thd();
  const uint8_t *img = (const uint8_t *)make_srow(scan_cells(scan, frame), scan->target_num, &idx_row);
  ex->in_row1 = img;
  int32_t v = 0;
  for (int k = 0; k < join_key_num; ++k) {
    ZMVar c{};
    compute_expr(idx_keys[k], &c, frame);
    const ZMVar *d = var_deref(&c);
    // A NULL key enters the hash with length 0. The chain of tags must agree with the one the
    // producers of the streamed rows use, or equal keys would never meet.
    uint32_t n = var_is_null(d) ? 0 : var_len(d);
    v = tag_hash(v, var_ptr(d), (int32_t)n);
    var_release(&c);
  }
  h = (uint32_t)v;
  return img;
}

void IdxJoinEj::do_inner_join(char *frame) {
  ExecThd *ex = exec_thd();
  EjInRows back;
  int64_t n = 0;
  while (prepare(frame)) {
    uint32_t h = 0;
    while (next_idx_row(frame, h))
      for (HashRow *e = buckets[bucket_of(h)]; e; e = hrow_next(e)) {
        // No key values are compared here: an equal hash selects the pair, and the join condition,
        // if there is one, must tell apart different keys that share a hash.
        if ((uint32_t)hrow_hash(e) != h) continue;
        ex->in_row2 = hrow_srow(e);
        if (join_cond && !ej_cond_true(join_cond, frame)) continue;
        ej_emit_joined(this, frame);
        ++n;
      }
  }
  debug_sent("do_inner_join", n);
}

void IdxJoinEj::do_right_join(char *frame) {
  ExecThd *ex = exec_thd();
  EjInRows back;
  int64_t n = 0;
  while (prepare(frame)) {
    uint32_t h = 0;
    while (next_idx_row(frame, h))
      for (HashRow *e = buckets[bucket_of(h)]; e; e = hrow_next(e)) {
        if ((uint32_t)hrow_hash(e) != h) continue;
        ex->in_row2 = hrow_srow(e);
        if (join_cond && !ej_cond_true(join_cond, frame)) continue;
        // The mark is set before the filter is asked. A pair that joins but fails the filter still
        // counts as matched, so the streamed row does not come out a second time with NULLs.
        hrow_mark(e);
        if (ej_filter_passes(filter, frame)) {
          ej_emit_joined(this, frame);
          ++n;
        }
      }
    // The batch's unmatched rows, before the next batch is read; the index
    // columns read as NULL however the outputs reach them.
    ex->in_row1 = nullptr;
    scan->head(frame)->null_row = 1;
    for (uint32_t b = 0; b < bucket_num; ++b)
      for (HashRow *e = buckets[b]; e; e = hrow_next(e)) {
        uint8_t *img = hrow_srow(e);
        if (img[0] & 1) {
          img[0] &= (uint8_t)~1u;
          continue;
        }
        ex->in_row2 = img;
        // The filter sees the padded row too: a streamed row without an index match is emitted
        // once, and only if the filter accepts NULL index columns.
        if (ej_filter_passes(filter, frame)) {
          ej_emit_joined(this, frame);
          ++n;
        }
      }
    // Must be reset before the next batch, whose index rows would otherwise read as NULL.
    scan->head(frame)->null_row = 0;
  }
  debug_sent("do_right_join", n);
}

void IdxJoinEj::execute(char *frame) {
  // Refused before any memory or scan is set up.
  if (jtype == JT_LEFT || jtype == JT_FULL) zm_raise(ERROR, ERR_NO_SUPPORT);
  init_sga_ctl(sga, curr_mem());
  sga_ready = true;
  {
    MutexLock g(eje_mutex);
    scan->init(frame);
    // Set only after init has returned, so clear() does not stop a scan whose init raised.
    scan_ready = true;
  }
  if (jtype == JT_INNER)
    do_inner_join(frame);
  else
    do_right_join(frame);
  end_eject();
}

void IdxJoinEj::clear(char *frame) {
  DataEj::clear(frame);
  // Needs sga_ready still set, since free_batch looks at it before it frees the rows.
  free_batch();
  sga_ready = false;
  var_release(&idx_row);
  if (scan_ready && frame) {
    scan_ready = false;
    scan->stop(frame);
    scan->clean(frame);
  }
}
