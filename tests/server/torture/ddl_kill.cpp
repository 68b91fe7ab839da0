/*
 * Ends the node by SIGKILL from the DDL layer's committed hook when the running statement's text
 * holds the mark; arming stores the mark first and then the hook.
 */
#include "server/torture/ddl_kill.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/thd.h"
#include "stmt/ddl/ddl_frame.h"

namespace torture {
namespace {

// Set once before the hook is installed, read only after.
std::string ddl_kill_mark;

void ddl_kill_at_commit() {
  const Thd *t = curr_thd;
  const char *s = t != nullptr ? t->stmt_text : nullptr;
  if (s == nullptr || strstr(s, ddl_kill_mark.c_str()) == nullptr) return;
  printf("DDL KILLED AT COMMIT\n");
  fflush(stdout);
  raise(SIGKILL);
}

}  // namespace

void arm_ddl_kill() {
  const char *m = getenv("ZAMO_TORTURE_DDL_KILL");
  if (m == nullptr || *m == 0) return;
  ddl_kill_mark = m;
  // The release store publishes the mark together with the hook to a thread that loads the hook
  // with acquire.
  ddl_committed_hook.store(ddl_kill_at_commit, std::memory_order_release);
}

}  // namespace torture
