// HashScan (hash_scan.h).
#include "exec/ops/hash_scan.h"

#include "base/err.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/expr/eval.h"
#include "exec/hash_row.h"
#include "exec/ops/op_rows.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/seq_scan.h"
#include "exec/tag_hash.h"

namespace {
constexpr int ERR_TAB_GONE = 1126;
}  // namespace

HashScan::HashScan(MemCtx *mem, Table *tab, Eval **tgts, int32_t tgt_num, IKey *k, Eval *flt, uint16_t step,
                   uint8_t side)
    : keys(k) {
  set_common(T_HashScan, tgts, tgt_num, flt, step, side, sizeof(State));
  db_id = tab->db_id;
  tab_id = tab->obj_id;
  // Only a table with temp_type 0 is kept by pointer; for the others `table` is left as it was and
  // init opens by db_id and tab_id when it is null.
  if (tab->temp_type == 0) table = tab;
  seq = new (mem) SeqScan(tab, tgts, tgt_num, nullptr, nullptr, false, false);
}

void HashScan::set_row_filter(Eval *f) { local_filter = f; }

void HashScan::init(char *frame) {
  init_state(frame, sizeof(State));
  State *s = st(frame);
  s->tab = table ? table : open_table(db_id, tab_id, LOCK_NONE);
  if (!s->tab) zm_raise(ERROR, ERR_TAB_GONE);
  // The key values as values of their columns' types, hashed as the
  // cache hashed the rows. One that does not convert exactly equals no
  // stored value; the table read then answers as the filter says.
  int32_t h = 0;
  bool keyed = true;
  for (int32_t i = 0; i < s->tab->hash_key_num && i < keys->num; ++i) {
    ZMVar v{};
    Eval *e = keys->vals()[i];
    compute_expr(e, &v, nullptr);
    const FieldInfo &f = s->tab->fields[s->tab->hash_keys[i]];
    // Once false, keyed stays false, but the loop still evaluates and releases the remaining keys.
    if (!to_key_type(&v, e->type, f.type_id, f.scale)) keyed = false;
    ZMVar *d = var_deref(&v);
    // Each column's hash seeds the next, so the order of hash_keys matters. A NULL key leaves h as
    // it was; the row filter decides on the rows found.
    if (keyed && !var_is_null(d)) h = tab_key_hash(h, s->tab, i, var_ptr(d), (int32_t)var_len(d));
    var_release(&v);
  }
  s->hash = h;
  // The directory as published: a change of the table may drop it, never free it under a reader.
  s->cache = keyed ? tab_hash_cache(s->tab) : nullptr;
  // Fixed here for the whole run: begin, next, stop and clean all branch on it, so seq is used
  // only after its own init.
  s->via_seq = s->cache == nullptr;
  if (s->via_seq) seq->init(frame);
}

bool HashScan::begin(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  h->rows = 0;
  h->no_rows = 0;
  if (filter && filter->kind == EV_CONST && !cond_passes(filter, frame)) {
    h->no_rows = 1;
    return false;
  }
  if (s->via_seq) return seq->begin(frame);
  auto **buckets = (HashRow **)s->cache;
  // The unsigned cast keeps a negative hash in range: -1 gives bucket 0xFFFFF, the last one. A
  // true result means only that the chain is not empty; next may still find no row.
  s->cursor = buckets[(uint32_t)s->hash & HASH_CACHE_MASK];
  return s->cursor != nullptr;
}

bool HashScan::next(char *frame) {
  State *s = st(frame);
  ScanHead *h = head(frame);
  ++h->rows;
  if (h->no_rows) return false;
  check_cancel(frame);
  if (s->via_seq) {
    release_cells(frame);
    while (seq->next(frame)) {
      // The fallback's cells, referenced: valid until its next row.
      ZMVar *from = scan_cells(seq, frame), *to = h->cells;
      for (int32_t i = 0; i < target_num; ++i) {
        to[i] = from[i];
        // With no buffer of its own, the cell only borrows seq's value, and releasing it leaves
        // seq's memory alone.
        to[i].buf = nullptr;
        to[i].cap = 0;
      }
      if (!local_filter || cond_passes(local_filter, frame)) return true;
    }
    release_cells(frame);
    return false;
  }
  ExecThd *ex = exec_thd();
  while (HashRow *e = s->cursor) {
    // Advance first, so that the call after a returned row resumes behind it.
    s->cursor = hrow_next(e);
    // A bucket shares only the low 20 bits: hashes 0x100005 and 0x200005 both lie in bucket 5.
    if (hrow_hash(e) != s->hash) continue;
    // The targets read the image through cur_row, which is reset on both the normal and the error
    // path so that it never outlasts this row. The filter runs afterwards, on the filled cells.
    ex->cur_row = hrow_srow(e);
    try {
      eval_targets(frame);
    } catch (...) {
      ex->cur_row = nullptr;
      throw;
    }
    ex->cur_row = nullptr;
    if (!local_filter || cond_passes(local_filter, frame)) return true;
  }
  release_cells(frame);
  return false;
}

void HashScan::stop(char *frame) {
  if (st(frame)->via_seq) seq->stop(frame);
}

void HashScan::clean(char *frame) {
  State *s = st(frame);
  if (s->via_seq) seq->clean(frame);
  s->tab = nullptr;
  free_cells(frame);
}
