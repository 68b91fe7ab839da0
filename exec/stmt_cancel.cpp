// Taking a statement's cancel code (stmt_cancel.h).
#include "exec/stmt_cancel.h"

#include "base/err.h"
#include "base/thd.h"
#include "storage/sto_thd.h"

bool stmt_cancel_pending() {
  Thd *t = curr_thd;
  return t && t->sto && t->sto->cancel_code.load(std::memory_order_relaxed) == CANCEL_KILLED;
}

bool stmt_cancel_take() {
  Thd *t = curr_thd;
  if (!t || !t->sto) return false;
  std::atomic<int32_t> &code = t->sto->cancel_code;
  // Read before taking: the word stays shared in the cache while nobody
  // cancels.
  if (!code.load(std::memory_order_relaxed)) return false;
  return code.exchange(0, std::memory_order_acq_rel) == CANCEL_KILLED;
}

void stmt_cancel_check() {
  if (stmt_cancel_take()) zm_raise(ABORT, ERR_ABORT);
}
