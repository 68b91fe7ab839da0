/*
 * Collects one row at a time in an array of cells, one for each column of the open system table.
 * The setters find a cell by column name through a temporary Record that points at this array, and
 * emit turns the cells into an image, hands it to the sink and clears them, so one VtRow serves a
 * whole scan.
 */
#include "catalog/systab/vt_row.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"

VtRow::VtRow(MemCtx *mem, const SysRowSink &out, const char *table) : mem_(mem), out_(out) {
  int pos = sys_tab_pos(table);
  tab_ = pos >= 0 ? sys_tables[pos] : nullptr;
  if (tab_ == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  cells_.assign((size_t)tab_->field_num, ZMVar{});
}

// Frees text left in a row that was filled but not emitted, as when an error unwinds the maker.
VtRow::~VtRow() { clear(); }

void VtRow::clear() {
  // The setters copy values over 8 bytes into blocks of their own.
  for (ZMVar &c : cells_) {
    if ((c.len & VF_OUT_OF_LINE) && c.data.ptr) mc_free(mc_owner(c.data.ptr), c.data.ptr);
    // Zeroing also drops the freed pointer, so a later clear, the destructor's included, cannot
    // free it twice.
    memset(&c, 0, sizeof c);
  }
}

void VtRow::i1(const char *col, int8_t v) {
  Record r{(uint16_t)cells_.size(), cells_.data()};
  set_field_i1(&r, tab_, col, v);
}
void VtRow::i4(const char *col, int32_t v) {
  Record r{(uint16_t)cells_.size(), cells_.data()};
  set_field_i4(&r, tab_, col, v);
}
void VtRow::i8(const char *col, int64_t v) {
  Record r{(uint16_t)cells_.size(), cells_.data()};
  set_field_i8(&r, tab_, col, v);
}
void VtRow::boolean(const char *col, bool v) {
  Record r{(uint16_t)cells_.size(), cells_.data()};
  set_field_bool(&r, tab_, col, v ? 1 : 0);
}
void VtRow::time_us(const char *col, int64_t us) { i8(col, us); }
void VtRow::str(const char *col, const char *s) {
  Record r{(uint16_t)cells_.size(), cells_.data()};
  int c = table_col_no(tab_, col);
  if (c >= 0) {
    // A value written twice: the earlier copy goes first.
    ZMVar &v = cells_[(size_t)c];
    if ((v.len & VF_OUT_OF_LINE) && v.data.ptr) mc_free(mc_owner(v.data.ptr), v.data.ptr);
  }
  set_field_str(&r, tab_, col, s);
}

void VtRow::emit() {
  Record r{(uint16_t)cells_.size(), cells_.data()};
  SRow *img = make_srow(mem_, &r);
  out_.append(out_.arg, img, srow_len(srow_bytes(img)));
  ++rows_;
  clear();
}
