// Helpers the stage files share (internal to exec/stages/).
#pragma once

#include <cstring>

#include "base/thd.h"
#include "cluster/msg/msg_buff.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "runtime/thd_bind.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_pool.h"
#include "types/zm_var.h"

// The thread's two input-row slots, put back on every way out.
struct EjInRows {
  ExecThd *ex = exec_thd();
  const uint8_t *r1 = ex->in_row1, *r2 = ex->in_row2;
  ~EjInRows() {
    ex->in_row1 = r1;
    ex->in_row2 = r2;
  }
  void set(const uint8_t *row) { ex->in_row1 = ex->in_row2 = row; }
};

// A condition passes when its truth byte is above 0 (NULL fails).
inline bool ej_cond_true(Eval *cond, char *frame) {
  ZMVar r{};
  compute_expr(cond, &r, frame);
  bool pass = !var_is_null(&r) && (int8_t)r.data.b[0] > 0;
  var_release(&r);
  return pass;
}

// A filter passes when absent or true.
inline bool ej_filter_passes(Eval *filter, char *frame) { return !filter || ej_cond_true(filter, frame); }

// Wakes a thread whose waiter field the caller has just cleared.
inline void ej_wake(Thd *t) {
  t->wait_state.store(1, std::memory_order_relaxed);
  t->wait_item.store(0, std::memory_order_relaxed);
  thd_wake(t);
}

// A zeroed control message of `kind` and `len` bytes on the default gate.
inline MsgBuff *ej_ctl_msg(uint8_t kind, uint32_t len) {
  MsgBuff *b = alloc_udp_sbuff(-1);
  memset(b->msg(), 0, len);
  b->head.kind = kind;
  b->head.len = len;
  return b;
}

// A stage that ran inside the coordinator's transaction goes back to its
// thread's own record.
inline void ej_rebind_own() {
  Thd *t = curr_thd;
  StoThd *s = t ? t->sto : nullptr;
  if (s && s->own_trans && s->curr_trans != s->own_trans) bind_trans(s->own_trans);
}

inline int ej_gates() { return msg_gate_num < 1 ? 1 : msg_gate_num; }

// The row area of a data message. The wire message runs past the
// declared header, so its provenance is hidden from the compiler's object
// size checks.
inline uint8_t *ej_rows(MsgBuff *b) {
  uint8_t *p = b->msg();
  asm("" : "+r"(p));
  return p + 42;
}
