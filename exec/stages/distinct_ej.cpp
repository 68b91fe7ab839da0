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

constexpr int kDeHead = 12;        // next, hash
constexpr int kDeSmallRows = HASH_MEM_ROWS;
constexpr int kDeNoMem = 64;

}  // namespace

// An entry is raw bytes: u64 next, u32 hash, the SRow image.
struct DistinctEj::Entry {};

namespace {

using DeEntry = DistinctEj::Entry;

DeEntry *de_next(const DeEntry *e) {
  DeEntry *n;
  memcpy(&n, e, sizeof n);
  return n;
}
void de_set_next(DeEntry *e, DeEntry *n) { memcpy((void *)e, &n, sizeof n); }
uint32_t de_hash(const DeEntry *e) {
  uint32_t h;
  memcpy(&h, (const char *)e + 8, 4);
  return h;
}
uint8_t *de_row(DeEntry *e) { return (uint8_t *)e + kDeHead; }

// Whether a stored image holds the values of `cells`.
bool de_same_values(const uint8_t *row, ZMVar *cells, int n) {
  for (int i = 0; i < n; ++i) {
    const ZMVar *c = var_deref(&cells[i]);
    const uint8_t *d;
    int len;
    bool stored = srow_field(row, i, &d, &len);
    if (stored == var_is_null(c)) return false;
    if (!stored) continue;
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
      bucket_num(buckets ? buckets : 1),
      first_buckets(buckets ? buckets : 1) {
  int32_t n = src_num;
  make_inputs(1, &n);
}

void DistinctEj::alloc_buckets(uint32_t n) {
  free_buckets();
  buckets = (Entry **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(Entry *) * (size_t)n));
  bucket_num = n;
}

void DistinctEj::free_buckets() {
  if (buckets) mc_free(mc_owner(buckets), buckets);
  buckets = nullptr;
  bucket_num = 0;
  if (charged_) sga_uncharge(sga, charged_);
  charged_ = 0;
}

DistinctEj::Entry *DistinctEj::new_entry(uint32_t len) {
  if (rows_ < kDeSmallRows) {
    if (!small_) small_ = create_link_mem(curr_mem(), false);
    return (Entry *)mc_alloc(small_, len);
  }
  return (Entry *)alloc_sga_mem(sga, len);
}

void DistinctEj::start_parti_mode(int64_t, int64_t) {
  int p = hash_parti_num;
  if (p < 1) p = 1;
  if (p > 256) p = 256;
  partis = (DistinctParti *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(DistinctParti) * (size_t)p));
  parti_num = p;
  for (int i = 0; i < p; ++i) partis[i].file = create_vfile(true);
  for (uint32_t b = 0; b < bucket_num; ++b)
    for (Entry *e = buckets[b]; e; e = de_next(e)) {
      uint32_t h = de_hash(e);
      DistinctParti &pt = partis[(h / div()) % (uint32_t)parti_num];
      ++pt.rows;
      vf_write(pt.file, &h, 4);
      vf_write_srow1(pt.file, (const SRow *)de_row(e));
    }
  parti_mode = 1;
  free_buckets();
}

void DistinctEj::spill_row(uint32_t hash, ZMVar *cells, int len) {
  auto *img = (SRow *)mc_alloc(curr_mem(), (uint32_t)len);
  build_srow(cells, out_num, img);
  DistinctParti &pt = partis[(hash / div()) % (uint32_t)parti_num];
  ++pt.rows;
  try {
    vf_write(pt.file, &hash, 4);
    vf_write_srow1(pt.file, img);
  } catch (...) {
    mc_free(mc_owner(img), img);
    throw;
  }
  mc_free(mc_owner(img), img);
}

void DistinctEj::parti_distinct(int32_t j) {
  free_buckets();
  parti_no = j;
  free_sga_mems(sga);
  DistinctParti &pt = partis[j];
  alloc_buckets(pt.rows ? pt.rows : 1);
  VFile *f = pt.file;
  vf_seek(f, 0, 0);
  ZMVar cell{};
  try {
    int32_t h;
    while (hs_read(f, &h, &cell)) {
      uint32_t hash = (uint32_t)h;
      const uint8_t *img = (const uint8_t *)var_ptr(&cell);
      uint32_t len = var_len(&cell);
      Entry **head = &buckets[(hash / div() / (uint32_t)parti_num) % bucket_num];
      bool dup = false;
      for (Entry *e = *head; e && !dup; e = de_next(e))
        dup = de_hash(e) == hash && (uint32_t)srow_len(de_row(e)) == len && memcmp(de_row(e), img, len) == 0;
      if (dup) continue;
      auto *e = (Entry *)alloc_sga_mem(sga, len + kDeHead);
      if (!e) zm_raise(ERROR, kDeNoMem);
      memcpy((char *)e + 8, &hash, 4);
      memcpy(de_row(e), img, len);
      de_set_next(e, *head);
      *head = e;
    }
  } catch (...) {
    var_release(&cell);
    throw;
  }
  var_release(&cell);
  vf_release_buff(f);
}

void DistinctEj::emit_table(char *frame) {
  for (uint32_t b = 0; b < bucket_num; ++b)
    for (emit_cur = buckets[b]; emit_cur; emit_cur = de_next(emit_cur)) {
      const uint8_t *row = de_row(emit_cur);
      EjInRows rows;
      rows.set(row);
      eject_srow(frame, row, srow_len(row));
      ++emitted_;
    }
}

void DistinctEj::execute(char *frame) {
  MemCtx *m = curr_mem();
  int n = out_num > 0 ? out_num : 1;
  auto *cells = (ZMVar *)mc_alloc0(m, (uint32_t)(sizeof(ZMVar) * (size_t)n));
  auto free_cells = [&] {
    for (int i = 0; i < out_num; ++i) var_release(&cells[i]);
    mc_free(mc_owner(cells), cells);
  };
  init_sga_ctl(sga, m);
  sga_ready_ = true;
  rows_ = bytes_ = emitted_ = 0;
  // The work memory and spill files sit on this thread's held resources,
  // which a failure releases before clear runs: they go first.
  try {
    alloc_buckets(first_buckets);
    uint32_t tag;
    while (const uint8_t *row = get_srow(1, tag)) {
      EjInRows rows;
      rows.set(row);
      int32_t h = (int32_t)tag;
      for (int i = 0; i < out_num; ++i) {
        compute_expr(outs[i], &cells[i], frame);
        const ZMVar *c = var_deref(&cells[i]);
        h = tag_hash(h, var_ptr(c), var_is_null(c) ? 0 : (int32_t)var_len(c));
      }
      uint32_t hash = (uint32_t)h;
      int data;
      int len = hash_image_len(cells, out_num, &data);
      if (parti_mode) {
        spill_row(hash, cells, len);
        continue;
      }
      Entry **head = &buckets[(hash / div()) % bucket_num];
      bool dup = false;
      for (Entry *e = *head; e && !dup; e = de_next(e)) dup = de_hash(e) == hash && de_same_values(de_row(e), cells, out_num);
      if (dup) continue;
      Entry *e = new_entry((uint32_t)len + kDeHead);
      if (!e) {
        start_parti_mode(rows_, bytes_);
        spill_row(hash, cells, len);
        continue;
      }
      memcpy((char *)e + 8, &hash, 4);
      build_srow(cells, out_num, (SRow *)de_row(e));
      de_set_next(e, *head);
      *head = e;
      ++rows_;
      bytes_ += len + kDeHead;
      // More entries than chains: triple the chains while the work memory
      // takes the charge, so chains stay short past a low estimate.
      if (hash_should_grow(bucket_num, rows_, kMaxBuckets)) {
        uint32_t d = div();
        hash_grow_buckets(
            &buckets, &bucket_num, &charged_, sga, de_next, de_set_next,
            [d](const DistinctEj::Entry *x) { return (int32_t)(de_hash(x) / d); });
      }
    }
    free_cells();
    cells = nullptr;
    if (parti_mode) {
      for (int j = 0; j < parti_num; ++j) vf_release_buff(partis[j].file);
      for (int j = 0; j < parti_num; ++j) {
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

void DistinctEj::release() {
  free_buckets();
  if (sga_ready_) {
    free_sga_mems(sga);
    sga.mem.clear(&sga.mem);
    sga_ready_ = false;
  }
  if (small_) {
    small_->clear(small_);
    mc_free(mc_owner(small_), small_);
    small_ = nullptr;
  }
  for (int j = 0; j < parti_num; ++j)
    if (partis[j].file) delete_vfile(partis[j].file);
  if (partis) mc_free(mc_owner(partis), partis);
  partis = nullptr;
  parti_num = 0;
  emit_cur = nullptr;
}

void DistinctEj::clear(char *frame) {
  DataEj::clear(frame);
  release();
  parti_mode = 0;
}
