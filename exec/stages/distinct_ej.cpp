// The distinct stage (see distinct_ej.h).
#include "exec/stages/distinct_ej.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/hash_row.h"
#include "exec/vfile.h"
#include "exec/stages/ej_int.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/tag_hash.h"
#include "types/zm_var.h"

namespace {

// Whether a stored image holds the values of `cells`.
bool de_same_values(const uint8_t *row, ZMVar *cells, int n) {
  for (int i = 0; i < n; ++i) {
    const ZMVar *c = var_deref(&cells[i]);
    const uint8_t *d;
    int len;
    bool stored = srow_field(row, i, &d, &len);
    // The two flags are opposites when the sides agree, so equality means that exactly one of them
    // is NULL and the rows differ.
    if (stored == var_is_null(c)) return false;
    if (!stored) continue;
    // The lengths are compared first, so memcmp cannot read past the shorter value.
    if ((uint32_t)len != var_len(c) || memcmp(d, var_ptr(c), (size_t)len) != 0) return false;
  }
  return true;
}

}  // namespace

DistinctEj::DistinctEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                       uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe,
                       int key_num, Eval **keys, int out_num, Eval **outs, Eval *filter, int32_t src_num,
                       uint32_t buckets)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_DISTINCT),
      bucket_num(buckets ? buckets : 1) {
  int32_t n = src_num;
  make_inputs(1, &n);
  ert_init(tab, dest_num);
}

// Packs the cells into a temporary image and appends it to the partition its hash selects. `len`
// must be what hash_image_len gave for these same cells, since it sizes the buffer that build_srow
// fills.
void DistinctEj::spill_row(uint32_t hash, ZMVar *cells, int len) {
  auto *img = (SRow *)mc_alloc(curr_mem(), (uint32_t)len);
  build_srow(cells, out_num, img);
  EjRowParti &pt = ert_parti(tab, hash);
  // parti_distinct later sizes its chains from this count, duplicates included.
  ++pt.n_in;
  try {
    ert_write(pt.in, hash, (const uint8_t *)img, len);
  } catch (...) {
    mc_free(mc_owner(img), img);
    throw;
  }
  mc_free(mc_owner(img), img);
}

// Equal rows have equal hashes and so lie in the same partition, which is why each file can be
// de-duplicated without looking at the others. Call it only after the last row has been spilled.
void DistinctEj::parti_distinct(int32_t j) {
  // The previous partition's rows go first, so only one partition is held at a time; they must
  // have been emitted by now.
  ert_free_rows(tab);
  tab.cur_parti = j;
  EjRowParti &pt = tab.partis[j];
  ert_alloc_buckets(tab, pt.n_in ? pt.n_in : 1);
  VFile *f = pt.in;
  vf_seek(f, 0, 0);
  ZMVar cell{};
  try {
    uint32_t hash;
    while (ert_read(f, hash, &cell)) {
      const uint8_t *img = (const uint8_t *)var_ptr(&cell);
      uint32_t len = var_len(&cell);
      HashRow *&head = ert_chain(tab, hash);
      bool dup = false;
      // Both sides are packed images here, so one comparison of the whole image replaces the
      // column by column test that execute needs for live cells.
      for (HashRow *e = head; e && !dup; e = hrow_next(e))
        dup = ert_tag(e) == hash && (uint32_t)srow_len(hrow_srow(e)) == len && memcmp(hrow_srow(e), img, len) == 0;
      if (dup) continue;
      HashRow *e = ert_new_sga(tab, hash, img, (int)len);
      hrow_set_next(e, head);
      head = e;
    }
  } catch (...) {
    var_release(&cell);
    throw;
  }
  var_release(&cell);
  vf_release_buff(f);
}

void DistinctEj::emit_table(char *frame) {
  for (uint32_t b = 0; b < tab.bucket_num; ++b)
    for (HashRow *e = tab.buckets[b]; e; e = hrow_next(e)) {
      const uint8_t *row = hrow_srow(e);
      EjInRows rows;
      rows.set(row);
      eject_srow(frame, row, srow_len(row));
      ++emitted_;
    }
}

void DistinctEj::execute(char *frame) {
  MemCtx *m = curr_mem();
  // At least one cell is allocated, so an empty output list does not ask for zero bytes.
  int n = out_num > 0 ? out_num : 1;
  auto *cells = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (size_t)n));
  auto free_cells = [&] {
    for (int i = 0; i < out_num; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
  };
  emitted_ = 0;
  // The work memory and spill files sit on this thread's held resources,
  // which a failure releases before clear runs: they go first.
  try {
    ert_alloc_buckets(tab, bucket_num);
    uint32_t tag;
    while (const uint8_t *row = get_srow(1, tag)) {
      EjInRows rows;
      rows.set(row);
      int32_t h = (int32_t)tag;
      // A NULL enters the hash with length 0, just as an empty value does. The two may therefore
      // share a hash, and de_same_values is what keeps them apart.
      for (int i = 0; i < out_num; ++i) {
        compute_expr(outs[i], &cells[i], frame);
        const ZMVar *c = var_deref(&cells[i]);
        h = tag_hash(h, var_ptr(c), var_is_null(c) ? 0 : (int32_t)var_len(c));
      }
      uint32_t hash = (uint32_t)h;
      int data;
      int len = hash_image_len(cells, out_num, &data);
      // Once partitioned, rows are written without a duplicate check; parti_distinct drops the
      // repeats.
      if (tab.parti_num > 0) {
        spill_row(hash, cells, len);
        continue;
      }
      HashRow *&head = ert_chain(tab, hash);
      bool dup = false;
      for (HashRow *e = head; e && !dup; e = hrow_next(e))
        dup = ert_tag(e) == hash && de_same_values(hrow_srow(e), cells, out_num);
      if (dup) continue;
      HashRow *e = ert_alloc(tab, hash, len);
      // The refused row is in no chain yet, so it has to be spilled here after the switch, or it
      // would be lost. Later rows take the branch above.
      if (!e) {
        ert_start_parti(tab, 1);
        parti_mode = 1;
        spill_row(hash, cells, len);
        continue;
      }
      build_srow(cells, out_num, (SRow *)hrow_srow(e));
      // `head` is a reference into the chain array, so assigning it links the entry. This must
      // come before ert_grow, which may rearrange the chains.
      hrow_set_next(e, head);
      head = e;
      // More entries than chains: triple the chains while the work memory
      // takes the charge, so chains stay short past a low estimate.
      ert_grow(tab, kMaxBuckets);
    }
    free_cells();
    // Tells the handler below that the cells are already freed, should emitting fail.
    cells = nullptr;
    if (tab.parti_num > 0) {
      ert_release_buffs(tab);
      // Each partition is emitted before the next is loaded, because loading frees the table's
      // rows.
      for (int j = 0; j < tab.parti_num; ++j) {
        parti_distinct(j);
        emit_table(frame);
      }
    } else {
      emit_table(frame);
    }
    end_eject();
  } catch (...) {
    if (cells) free_cells();
    release();
    throw;
  }
  release();
  debug_sent("execute", emitted_);
}

// Runs after success and failure alike, while the remaining table state and parti_mode last until
// clear.
void DistinctEj::release() {
  ert_free_rows(tab);
  ert_drop_partis(tab);
}

void DistinctEj::clear(char *frame) {
  DataEj::clear(frame);
  ert_release(tab);
  parti_mode = 0;
}
