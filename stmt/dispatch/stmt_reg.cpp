// The statement handler table (stmt_reg.h).
#include "stmt/dispatch/stmt_reg.h"

#include <atomic>

namespace {

// Indexed by tag minus STMT_TAG_MIN: tag 473 uses slot 73 of 537. Static storage starts each slot
// null, which reads as no handler.
std::atomic<StmtHandler> handlers[STMT_TAG_MAX - STMT_TAG_MIN + 1];

bool in_range(int32_t tag) { return tag >= STMT_TAG_MIN && tag <= STMT_TAG_MAX; }

}  // namespace

void set_stmt_handler(int32_t tag, StmtHandler h) {
  if (in_range(tag)) handlers[tag - STMT_TAG_MIN].store(h, std::memory_order_release);
}

StmtHandler stmt_handler(int32_t tag) {
  return in_range(tag) ? handlers[tag - STMT_TAG_MIN].load(std::memory_order_acquire) : nullptr;
}
