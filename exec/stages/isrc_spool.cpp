// Spool files of the global partitioned index build (see isrc_spool.h).
#include "exec/stages/isrc_spool.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/stages/bt_bld_ej.h"
#include "exec/stages/data_ej.h"
#include "exec/vfile.h"
#include "runtime/held_res.h"
#include "types/zm_var.h"

namespace {

// Routes key rows to one sort per target partition, then spills each sort's rows as length-framed
// records for later replay. Cells enter the sorts through add; finish drains them in partition
// order through isrc_spool_write, and isrc_spool_read takes such a file apart again, one record
// per call. finish must come after the last add, since it deletes the sorts and leaves their slots
// null.
void spool_damaged() { zm_raise(ERROR, ERR_SPOOL_DAMAGED); }

}  // namespace

void isrc_spool_write(VFile *f, const uint8_t *srow) {
  const int len = ej_srow_len(srow, 0xFFFF);
  if (len <= 0) zm_raise(ERROR, 230);
  const uint16_t l = (uint16_t)len;
  vf_write(f, &l, 2);
  vf_write(f, srow, len);
}

const uint8_t *isrc_spool_read(VFile *f, ZMVar *v, int *len) {
  *len = 0;
  const int64_t left = f->length - f->pos;
  if (left <= 0) return nullptr;
  uint16_t l = 0;
  // The two length bytes count towards what is left: with 10 bytes remaining, l may be 8 at most.
  if (left < 2 || vf_read(f, &l, 2) != 2 || l == 0 || left - 2 < l) spool_damaged();
  // The record's bytes are read through the framing reader, which checks
  // the length against the end once more.
  vf_seek(f, -2, 1);
  if (!vf_read_row1(f, v) || var_len(v) != l) spool_damaged();
  const auto *row = (const uint8_t *)var_ptr(v);
  if (ej_srow_len(row, l) != (int)l) spool_damaged();
  *len = l;
  return row;
}

IdxPartiSpill::IdxPartiSpill(int first, int count, int k, const uint8_t *types)
    : first_(first), count_(count > 0 ? count : 0), k_(k), types_(types, types + (k > 0 ? k : 0)) {
  items_.resize((size_t)(k_ > 0 ? k_ : 1));
  bt_key_sort_items(k_, types_.data(), items_.data());
  sorts_.assign((size_t)count_, nullptr);
  rows_.assign((size_t)count_, 0);
  try {
    for (int i = 0; i < count_; ++i) {
      sorts_[(size_t)i] = create_sort(curr_mem(), SORT_SROW, 0);
      // Every sort points into items_, so that vector must not be resized while a sort lives.
      sorts_[(size_t)i]->keys = k_ > 0 ? items_.data() : nullptr;
    }
  } catch (...) {
    // A constructor that throws gets no destructor call, so the sorts made so far are deleted
    // here; slots not reached are still null.
    for (Sort *s : sorts_)
      if (s) delete_sort(s);
    throw;
  }
}

IdxPartiSpill::~IdxPartiSpill() {
  for (Sort *s : sorts_)
    if (s) delete_sort(s);
  for (VFile *f : files_) {
    vf_release_buff(f);
    delete_vfile(f);
  }
}

bool IdxPartiSpill::add(int parti, ZMVar *cells) {
  if (parti < first_ || parti - first_ >= count_) return false;
  const int i = parti - first_;
  sort_add_srow(sorts_[(size_t)i], cells, k_ + 1);
  ++rows_[(size_t)i];
  return true;
}

std::vector<VFile *> IdxPartiSpill::finish() {
  for (int i = 0; i < count_; ++i) {
    Sort *s = sorts_[(size_t)i];
    do_sort(s);
    sort_begin(s);
    VFile *f = create_vfile(true);
    // Recorded before the first write, so the destructor deletes it if spilling raises.
    files_.push_back(f);
    while (const uint8_t *row = sort_next_row(s)) isrc_spool_write(f, row);
    vf_release_buff(f);
    // Cleared before the delete, so the destructor cannot delete the same sort twice.
    sorts_[(size_t)i] = nullptr;
    delete_sort(s);
  }
  std::vector<VFile *> out;
  out.swap(files_);
  // Each file outlives the request that made it: its file source (or the
  // build's failure) deletes it.
  for (VFile *f : out) del_held_res(&f->res);
  return out;
}
