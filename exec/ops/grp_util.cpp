// The grouping operators' cancel test (grp_util.h).
#include "exec/ops/grp_util.h"

#include "base/err.h"
#include "base/thd.h"
#include "storage/sto_thd.h"

namespace {


}  // namespace

// Takes the thread's pending cancel code, clearing it in the same step, and on CANCEL_KILLED stops
// the operator before raising the abort.
void grp_check_cancel(Scan *op, char *frame) {
  Thd *t = curr_thd;
  if (!t || !t->sto) return;
  int32_t code = sto_thd(t)->cancel_code.exchange(0, std::memory_order_acq_rel);
  if (code == CANCEL_KILLED) {
    op->stop(frame);
    zm_raise(ABORT, ERR_ABORT);
  }
}
