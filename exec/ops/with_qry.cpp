// WithQry: materialising a WITH query (with_qry.h).
#include "exec/ops/with_qry.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/ops/grp_util.h"
#include "exec/scan.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/window_calls.h"
#include "exec/vfile.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// The SRow image length of `n` values: 2 head bytes, the NULL bitmap, one
// offset per value (two when the data reach 256 bytes), the data.
int64_t srow_size(ZMVar *vals, int n) {
  int64_t d = count_vars_len(vals, n);
  return 2 + (n + 7) / 8 + (int64_t)n * (d < 256 ? 1 : 2) + d;
}

// The cells of one materialisation, released on every exit.
struct RowCells {
  ZMVar *v;
  int n;
  explicit RowCells(int count) : n(count) {
    v = (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (n ? n : 1)));
  }
  ~RowCells() {
    for (int i = 0; i < n; ++i) var_release(&v[i]);
    mc_free(mc_owner(v), v);
  }
};

// Writes one row to the spill file through a temporary image.
void write_row(VFile *f, ZMVar *cells, int n) {
  int len = 0;
  SRow *img = make_srow(cells, n, len);
  try {
    vf_write_srow1(f, img);
  } catch (...) {
    mc_free(mc_owner(img), img);
    throw;
  }
  mc_free(mc_owner(img), img);
}

}  // namespace

void *WithQry::operator new(size_t size, MemCtx *mem) { return mc_alloc0(mem, (uint32_t)size); }
void WithQry::operator delete(void *p, MemCtx *) {
  if (p) mc_free(mc_owner(p), p);
}

WithQry::WithQry(MemCtx *, int32_t tgt_num, Eval **tgts, Scan *p, uint16_t stp)
    : step(stp), target_num(tgt_num), plan(p), targets(tgts) {
  frame_off = exec_reserve_frame(sizeof(State));
}

void WithQry::spill_all(State *s) {
  s->file = create_vfile(true);
  s->spilled = 1;
  for (int64_t i = 0; i < s->rows; ++i) vf_write_srow1(s->file, (const SRow *)s->mem_rows[i]);
  free_sga_mems(s->sga);
  init_sga_ctl(s->sga, curr_mem());
  mc_free(mc_owner(s->mem_rows), s->mem_rows);
  s->mem_rows = nullptr;
  s->cap = 0;
}

void WithQry::keep_row(State *s, ZMVar *cells) {
  if (!s->spilled) {
    int64_t len = srow_size(cells, target_num);
    void *at = len <= UINT32_MAX ? alloc_sga_mem(s->sga, (uint32_t)len) : nullptr;
    if (at) {
      if (s->rows == s->cap) {
        int64_t cap = s->cap ? 2 * s->cap : 64;
        s->mem_rows = (uint8_t **)(s->mem_rows
                                       ? mc_realloc(mc_owner(s->mem_rows), s->mem_rows,
                                                    (uint32_t)(sizeof(uint8_t *) * cap))
                                       : mc_alloc(curr_mem(), (uint32_t)(sizeof(uint8_t *) * cap)));
        s->cap = cap;
      }
      build_srow(cells, target_num, (SRow *)at);
      s->mem_rows[s->rows++] = (uint8_t *)at;
      return;
    }
    // Work memory exhausted: every row moves to the file, once.
    spill_all(s);
  }
  write_row(s->file, cells, target_num);
  ++s->rows;
}

void WithQry::prepare(char *frame) {
  State *s = st(frame);
  if (s->prepared) return;
  init_sga_ctl(s->sga, curr_mem());
  if (!s->plan_inited) {
    s->plan_inited = 1;
    plan->init(frame);
  }
  if (plan->begin(frame)) {
    RowCells cells(target_num);
    grp_drain_child(plan, frame, [&] {
      for (int i = 0; i < target_num; ++i) compute_expr(targets[i], &cells.v[i], frame);
      keep_row(s, cells.v);
    });
  } else {
    plan->stop(frame);
  }
  if (s->file) vf_release_buff(s->file);
  s->prepared = 1;
}

const uint8_t *WithQry::next_row(char *frame, ZMVar *cell, int64_t *pos) {
  State *s = st(frame);
  if (!s->spilled) {
    if (*pos + 1 >= s->rows) return nullptr;
    return s->mem_rows[++*pos];
  }
  int64_t at = *pos < 0 ? 0 : *pos;
  if (!vf_pread_row(s->file, at, cell)) return nullptr;
  *pos = at + 2 + var_len(cell);
  return (const uint8_t *)var_ptr(cell);
}

void WithQry::use_stages(char *frame, uint64_t tid, int pe_num, PE *pes) {
  State *s = st(frame);
  if (s->ej_used && s->ej_tid == tid) return;
  // Stages of another query cannot serve this one's references.
  drop_stages(frame);
  auto *copy = (PE *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(PE) * (size_t)(pe_num > 0 ? pe_num : 1)));
  for (int i = 0; i < pe_num; ++i) copy[i] = pes[i];
  s->ej_used = 1;
  s->ej_made = 0;
  s->ej_tid = tid;
  s->ej_pe_num = pe_num;
  s->ej_pes = copy;
}

bool WithQry::stage_pes(char *frame, uint64_t *tid, int *pe_num, PE **pes) const {
  State *s = st(frame);
  if (!s->ej_used) return false;
  *tid = s->ej_tid;
  *pe_num = s->ej_pe_num;
  *pes = s->ej_pes;
  return true;
}

void WithQry::make_stages(char *frame) {
  State *s = st(frame);
  if (s->ej_made) return;
  EjeList plan_stages;
  if (!s->plan_inited) {
    s->plan_inited = 1;
    plan->init(frame);
  }
  try {
    // The plan's rows go to the PEs in rotation, each PE's share kept by
    // the WITH stage of that PE.
    PE own{(uint16_t)my_node_id, 0, 0};
    int src = plan->run(frame, s->ej_tid, s->ej_pe_num, s->ej_pes, step, &own, 5, 0, nullptr, &plan_stages, nullptr);
    s->ej_made = 1;
    rmc_cre_with_qry_ej(frame, s->ej_pe_num, s->ej_pes, s->ej_tid, step, target_num, targets, src);
    fire_ejectors(plan_stages, s->ej_tid);
    // Returns once every share is complete, or with the error that made
    // a share fail.
    rmc_prepare_with_qry_ej(s->ej_pe_num, s->ej_pes, s->ej_tid, step);
  } catch (ZMEx &) {
    if (plan_stages.count() > 0) cancel_ejectors(plan_stages, s->ej_pe_num, s->ej_pes, s->ej_tid);
    throw;
  }
}

void WithQry::drop_stages(char *frame) {
  State *s = st(frame);
  if (!s->ej_used) return;
  bool made = s->ej_made;
  PE *pes = s->ej_pes;
  s->ej_used = 0;
  s->ej_made = 0;
  s->ej_pes = nullptr;
  struct Free {
    PE *p;
    ~Free() { mc_free(mc_owner(p), p); }
  } free_pes{pes};
  if (made) rmc_clean_with_qry_ej(s->ej_pe_num, pes, s->ej_tid, step);
}

void WithQry::clean(char *frame) {
  State *s = st(frame);
  // Stages a collector left (it failed before its own end) go first.
  try {
    drop_stages(frame);
  } catch (ZMEx &) {
  }
  if (s->sga.ring.next) free_sga_mems(s->sga);
  if (s->file) delete_vfile(s->file);
  if (s->mem_rows) mc_free(mc_owner(s->mem_rows), s->mem_rows);
  bool inited = s->plan_inited;
  memset((void *)s, 0, sizeof *s);
  if (inited) plan->clean(frame);
}
