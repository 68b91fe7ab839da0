/*
 * Ends the node by SIGKILL inside the commit of a chosen transaction. Arming puts a wrapper in
 * place of the request handler's statement runner; the wrapper compares each statement's text with
 * the mark and, on a match, registers a commit callback before it passes the statement on.
 */
#include "server/torture/commit_kill.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/thd.h"
#include "server/req_handler.h"
#include "storage/log/xlog.h"
#include "storage/txn/trans_life.h"

namespace torture {
namespace {

// Set once before the dispatcher is wrapped, read only after.
std::string commit_kill_mark;
void (*orig)(Node *) = nullptr;

void kill_in_commit(void *, bool) {
  // SIGKILL runs no exit handlers, so the redo log and the printed line must both be pushed out
  // before the raise.
  flush_redo_log(0);
  printf("KILLED IN COMMIT\n");
  fflush(stdout);
  raise(SIGKILL);
}

void run_command_with_kill(Node *stmt) {
  const Thd *t = curr_thd;
  const char *s = t != nullptr ? t->stmt_text : nullptr;
  if (s != nullptr && strstr(s, commit_kill_mark.c_str()) != nullptr) on_trans_commit(kill_in_commit, nullptr);
  orig(stmt);
}

}  // namespace

void arm_commit_kill() {
  const char *m = getenv("ZAMO_TORTURE_COMMIT_KILL");
  if (m == nullptr || *m == 0) return;
  commit_kill_mark = m;
  // The wrapper calls through this pointer, so it is saved before the runner is replaced.
  orig = req_run_command.get();
  req_run_command = run_command_with_kill;
}

}  // namespace torture
