#include "stmt/sess/sess_stmt.h"

#include <atomic>

#include "base/err.h"
#include "base/thd.h"

namespace {

SessStmtIf g_sess_if{};
std::atomic<bool> g_sess_if_set{false};

}  // namespace

void set_sess_stmt_if(const SessStmtIf &d) {
  g_sess_if = d;
  g_sess_if_set.store(true, std::memory_order_release);
}

const SessStmtIf &sess_stmt_if() {
  static const SessStmtIf empty{};
  return g_sess_if_set.load(std::memory_order_acquire) ? g_sess_if : empty;
}

SessStmtState sess_stmt_state() {
  SessStmtState s{};
  const SessStmtIf &d = sess_stmt_if();
  if (!d.state || !d.state(curr_thd->dbc, &s)) zm_raise(ERROR, ERR_NO_SUPPORT);
  return s;
}
