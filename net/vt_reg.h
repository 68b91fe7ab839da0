// Registers a front-end row maker with both callers of makers: the
// virtual-table scan (by table id) and the catalog's maker table (by name,
// rows handed to a sink).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/vt_makers.h"
#include "exec/scan/vtab_rows.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

// The maker's rows through the catalog's sink; the images stay in `mem`
// for the sink's owner.
template <VtabMaker M>
int64_t vt_rows_to_sink(MemCtx *mem, const SysRowSink &out) {
  VtRows rows{};
  M(mem, &rows, 0);
  for (int32_t i = 0; i < rows.num; ++i) out.append(out.arg, rows.rows[i], srow_len(srow_bytes(rows.rows[i])));
  int64_t n = rows.num;
  if (rows.rows) mc_free(mc_owner(rows.rows), rows.rows);
  return n;
}

template <VtabMaker M>
void reg_vt_maker(int32_t local_id, const char *name) {
  set_vtab_maker(local_id, M);
  set_vt_rows_maker(name, vt_rows_to_sink<M>);
}

inline void vt_set_text(ZMVar *v, const std::string &s) { SetData(v, s.data(), (uint32_t)s.size()); }

// The cells of one row; text buffers are released once the image is built.
struct VtCells {
  std::vector<ZMVar> v;
  explicit VtCells(int n) : v((size_t)n) { memset((void *)v.data(), 0, sizeof(ZMVar) * v.size()); }
  ~VtCells() {
    for (ZMVar &c : v) var_release(&c);
  }
  VtCells(const VtCells &) = delete;
  VtCells &operator=(const VtCells &) = delete;
  ZMVar *operator[](int i) { return &v[(size_t)i]; }
  void add_to(MemCtx *mem, VtRows *rows) {
    Record rec{(uint16_t)v.size(), v.data()};
    vt_rows_add(mem, rows, make_srow(mem, &rec));
  }
};
