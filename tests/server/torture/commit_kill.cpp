#include "server/torture/commit_kill.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/thd.h"
#include "runtime/req_dispatch.h"
#include "storage/log/xlog.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Set once before the dispatcher is wrapped, read only after.
std::string commit_kill_mark;
ReqDispatch wrapped{};
ReqDispatch orig{};

void kill_in_commit(void *, bool) {
  flush_redo_log(0);
  printf("KILLED IN COMMIT\n");
  fflush(stdout);
  raise(SIGKILL);
}

void run_command_with_kill(void *stmt) {
  const Thd *t = curr_thd;
  const char *s = t != nullptr ? t->stmt_text : nullptr;
  if (s != nullptr && strstr(s, commit_kill_mark.c_str()) != nullptr) on_trans_commit(kill_in_commit, nullptr);
  orig.run_command(stmt);
}

}  // namespace

void arm_commit_kill() {
  const char *m = getenv("ZAMO_TORTURE_COMMIT_KILL");
  if (m == nullptr || *m == 0) return;
  const ReqDispatch *d = req_dispatch();
  if (d == nullptr || d->run_command == nullptr) {
    printf("COMMIT KILL NOT ARMED\n");
    return;
  }
  commit_kill_mark = m;
  orig = *d;
  wrapped = orig;
  wrapped.run_command = run_command_with_kill;
  set_req_dispatch(&wrapped);
}

}  // namespace torture
