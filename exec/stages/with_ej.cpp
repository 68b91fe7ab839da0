// The WITH query and WITH reference stages (see with_ej.h).
#include "exec/stages/with_ej.h"

#include <cstddef>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/thd.h"
#include "catalog/obj/obj_notice.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan.h"
#include "exec/stages/ej_registry.h"
#include "exec/vfile.h"
#include "runtime/held_res.h"
#include "runtime/log.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

struct WqMem {
  Thd *t = curr_thd;
  MemCtx *saved = t->curr_mem;
  explicit WqMem(MemCtx *m) {
    if (m) t->curr_mem = m;
  }
  ~WqMem() { t->curr_mem = saved; }
};

// The image length of `n` values: 2 head bytes, the NULL bitmap, one
// offset per value (two when the data reach 256 bytes), the data.
int64_t wq_srow_size(ZMVar *vals, int n) {
  int64_t d = count_vars_len(vals, n);
  return 2 + (n + 7) / 8 + (int64_t)n * (d < 256 ? 1 : 2) + d;
}

void wq_write_row(VFile *f, ZMVar *cells, int n) {
  int len = 0;
  SRow *img = make_srow(cells, n, len);
  struct Free {
    SRow *p;
    ~Free() { mc_free(mc_owner(p), p); }
  } free_img{img};
  vf_write_srow1(f, img);
}

Mutex &wq_stripe_of(uint64_t tid, uint16_t step, uint8_t lpu) {
  return ej_stripe_mutex(ej_bucket(tid, step, lpu) % (uint32_t)eje_para_num);
}

}  // namespace

WithQryEj::WithQryEj(uint64_t tid, uint16_t step, uint8_t lpu)
    : DataEj(tid, step, 0, lpu, 0, 0, 0, 0, nullptr, PE{}, 0, nullptr, 0, nullptr, nullptr, EJ_WITHQRY) {
  scheduled.store(1, std::memory_order_relaxed);
}

WithQryEj::~WithQryEj() {
  if (work_ready) free_sga_mems(work);
  if (file) delete_vfile(file);
  file = nullptr;
}

void WithQryEj::setup(int n, Eval **e, int src_num) {
  out_num = n;
  outs = e;
  out_cells = n > 0 ? (ZMVar *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(ZMVar) * (size_t)n)) : nullptr;
  int32_t s = src_num;
  make_inputs(1, &s);
}

// Blocks and file belong to the stage, not to the request that made them.
void WithQryEj::detach_from_thread() {
  if (work_ready)
    for (SgaLink *l = work.ring.next; l && l != &work.ring; l = l->next)
      del_held_res(&((SgaBlk *)((char *)l - offsetof(SgaBlk, ring)))->res);
  if (file) del_held_res(&file->res);
}

void WithQryEj::spill_all() {
  file = create_vfile(true);
  del_held_res(&file->res);
  spilled = 1;
  for (int32_t i = 0; i < row_count; ++i) vf_write_srow1(file, (const SRow *)rows[(uint32_t)i]);
  free_sga_mems(work);
  // The list's pages go with the stage's context; the list starts over.
  rows = XVector<const uint8_t *>();
  row_count = 0;
}

void WithQryEj::keep(ZMVar *cells) {
  if (!spilled) {
    int64_t len = wq_srow_size(cells, out_num);
    void *at = len <= UINT32_MAX ? alloc_sga_mem(work, (uint32_t)len) : nullptr;
    if (at) {
      build_srow(cells, out_num, (SRow *)at);
      rows.add((const uint8_t *)at);
      ++row_count;
      ++total;
      return;
    }
    // Work memory refused: every row moves to the file, once.
    spill_all();
  }
  wq_write_row(file, cells, out_num);
  ++total;
}

void WithQryEj::prepare() {
  if (prepared) return;
  WqMem mem(owner);
  ExecThd *ex = exec_thd();
  const uint8_t *saved_row = ex->in_row1;
  if (!work_ready) {
    init_sga_ctl(work, curr_mem());
    work_ready = 1;
  }
  char *frame = frame_len ? (char *)mc_alloc0(curr_mem(), frame_len + 8) : nullptr;
  try {
    while (const uint8_t *row = get_srow(1)) {
      ex->in_row1 = row;
      for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &out_cells[i], frame);
      keep(out_cells);
    }
  } catch (...) {
    ex->in_row1 = saved_row;
    detach_from_thread();
    throw;
  }
  ex->in_row1 = saved_row;
  for (int i = 0; i < out_num; ++i) var_release(&out_cells[i]);
  detach_from_thread();
  if (file) vf_release_buff(file);
  if (frame) mc_free(mc_owner(frame), frame);
  // Readers test it under the stripe.
  MutexLock g(ej_stripe_mutex(stripe));
  prepared = 1;
}

const uint8_t *WithQryEj::next_row(ZMVar *cell, int64_t *pos) {
  if (!spilled) {
    if (*pos + 1 >= row_count) return nullptr;
    return rows[(uint32_t)++*pos];
  }
  // One file position for every reader: seek and read as one step, and no
  // unit left locked by this thread.
  MutexLock g(file_mu);
  struct Release {
    VFile *f;
    ~Release() { vf_release_buff(f); }
  } rel{file};
  int64_t at = *pos < 0 ? 0 : *pos;
  if (at >= file->length || !vf_pread_row(file, at, cell)) return nullptr;
  *pos = at + 2 + var_len(cell);
  return (const uint8_t *)var_ptr(cell);
}

WithQryEj *WithQryEj::acquire(uint64_t tid, uint16_t step, uint8_t lpu) {
  MutexLock g(wq_stripe_of(tid, step, lpu));
  DataEj *s = get_data_ej(tid, step, lpu);
  if (!s || s->stage_kind != EJ_WITHQRY) return nullptr;
  auto *w = (WithQryEj *)s;
  if (w->closing || !w->prepared) return nullptr;
  ++w->readers;
  return w;
}

void WithQryEj::release() {
  bool free_now;
  {
    MutexLock g(ej_stripe_mutex(stripe));
    free_now = --readers == 0 && orphaned;
  }
  if (free_now) delete this;
}

bool WithQryEj::drop(uint64_t tid, uint16_t step, uint8_t lpu) {
  WithQryEj *w;
  {
    MutexLock g(wq_stripe_of(tid, step, lpu));
    DataEj *s = get_data_ej(tid, step, lpu);
    if (!s || s->stage_kind != EJ_WITHQRY) return false;
    w = (WithQryEj *)s;
    if (w->closing) return false;
    w->closing = 1;
  }
  unreg_ejector(w);
  bool free_now;
  {
    MutexLock g(ej_stripe_mutex(w->stripe));
    free_now = w->readers == 0;
    if (!free_now) {
      w->orphaned = 1;
      // A prepare still waiting for rows that will not come (its senders
      // were cancelled) stops.
      w->abort(ERR_EJ_CANCELLED);
    }
  }
  if (free_now) delete w;
  return true;
}

WithQryEj *WithQryEj::take_for_prepare(uint64_t tid, uint16_t step) {
  for (int lpu = 0; lpu < 256; ++lpu) {
    MutexLock g(wq_stripe_of(tid, step, (uint8_t)lpu));
    DataEj *s = get_data_ej(tid, step, (uint8_t)lpu);
    if (!s || s->stage_kind != EJ_WITHQRY) continue;
    auto *w = (WithQryEj *)s;
    if (w->closing || w->prepare_taken) continue;
    w->prepare_taken = 1;
    // The preparer holds it like a reader.
    ++w->readers;
    return w;
  }
  return nullptr;
}

bool WithQryEj::drop_one(uint64_t tid, uint16_t step) {
  for (int lpu = 0; lpu < 256; ++lpu)
    if (drop(tid, step, (uint8_t)lpu)) return true;
  return false;
}

bool WithQryEj::drop_unlinked() {
  closing = 1;
  if (readers > 0) {
    // A prepare waiting for rows from the lost node stops.
    abort(ERR_EJ_NODE_LOST);
    orphaned = 1;
    return false;
  }
  delete this;
  return true;
}

WithRefEj::WithRefEj(uint64_t tid, uint16_t step, uint16_t aim_step, uint8_t lpu, uint16_t aim_input,
                     uint8_t eje_mode, int16_t charset_id, int dest_num, const PE *dests, PE dest_pe, int key_num,
                     Eval **keys, int out_num, Eval **outs, Eval *filter, uint16_t ws)
    : DataEj(tid, step, aim_step, lpu, aim_input, eje_mode, charset_id, dest_num, dests, dest_pe, key_num, keys,
             out_num, outs, filter, EJ_WITHREF),
      with_step(ws) {}

void WithRefEj::execute(char *frame) {
  WithQryEj *wq = WithQryEj::acquire(tid, with_step, lpu);
  // Its WITH stage went with a lost coordinator or an ended statement.
  if (!wq) zm_raise(ERROR, ERR_EJ_NODE_LOST);
  struct Hold {
    WithQryEj *w;
    ZMVar cell{};
    ~Hold() {
      var_release(&cell);
      w->release();
    }
  } hold{wq};
  ExecThd *ex = exec_thd();
  struct Slots {
    ExecThd *ex;
    const uint8_t *cur, *r1, *r2;
    ~Slots() {
      ex->cur_row = cur;
      ex->in_row1 = r1;
      ex->in_row2 = r2;
    }
  } slots{ex, ex->cur_row, ex->in_row1, ex->in_row2};
  int64_t pos = -1;
  int emitted = 0;
  while (const uint8_t *row = wq->next_row(&hold.cell, &pos)) {
    ex->cur_row = row;
    for (int i = 0; i < out_num; ++i) compute_expr(outs[i], &out_cells[i], frame);
    const uint8_t *img = (const uint8_t *)make_srow(out_cells, out_num, &row_cell);
    ex->in_row1 = ex->in_row2 = img;
    // The planner's filter reads the reader's outputs (the input rows'
    // slots), the WITH row's columns from the scan-row slot.
    if (filter && !Scan::cond_passes(filter, frame)) {
      ex->in_row1 = slots.r1;
      ex->in_row2 = slots.r2;
      continue;
    }
    eject_srow(frame, img, (int)(row_cell.len & VAR_LEN_MASK));
    ex->in_row1 = slots.r1;
    ex->in_row2 = slots.r2;
    ++emitted;
  }
  for (int i = 0; i < out_num; ++i) var_release(&out_cells[i]);
  end_eject();
  debug_sent("execute", emitted);
}
