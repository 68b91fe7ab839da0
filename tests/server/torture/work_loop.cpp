// See work_loop.h.
#include "server/torture/work_loop.h"

#include <stdio.h>
#include <unistd.h>

#include "base/err.h"
#include "base/thd.h"
#include "server/torture/node_thd.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {

namespace {
constexpr int MAX_ERRORS = 20;
}  // namespace

void print_text(const std::string &s) {
  if (s.empty()) return;
  flockfile(stdout);
  fputs(s.c_str(), stdout);
  fflush(stdout);
  funlockfile(stdout);
}

void print_error(const char *who, const ZMEx &e) {
  char buf[600];
  snprintf(buf, sizeof buf, "WORK ERROR %s %d %s\n", who, e.no, curr_thd ? curr_thd->err_msg : "");
  print_text(buf);
}

void each_live_store(const std::function<void(const Store &)> &fn) {
  MutexLock sys(sys_space->mutex);
  for (int32_t bn = 0; bn < store_batch_num; ++bn) {
    const Store *batch = store_batch_tab[bn].load(std::memory_order_acquire);
    if (!batch) continue;
    for (int i = 0; i < STORE_BATCH; ++i) {
      const Store &s = batch[i];
      MutexLock lk(store_latch(s.store_no));
      if (s.space_id != 0 && store_state(&s) == STO_MAJOR) fn(s);
    }
  }
}

void run_trans_loop(NodeThd &nt, const char *who, bool (*stop)(), const std::function<void(TransCtl *)> &step) {
  TransCtl *t = nt.trans();
  int errors = 0;
  while (!stop()) {
    try {
      step(t);
      errors = 0;
    } catch (ZMEx &e) {
      nt.release_held();
      // Taken back, not just ended: its changes have undo.
      try {
        if (t->tid) abort_trans(t);
      } catch (ZMEx &) {
        nt.release_held();
        try {
          if (t->tid) clean_trans(t);
        } catch (ZMEx &) {
          nt.release_held();
        }
      }
      if (stop()) break;
      print_error(who, e);
      if (++errors >= MAX_ERRORS) {
        print_text(std::string("WORK ERROR ") + who + " giving up\n");
        break;
      }
      usleep(10000);
    }
  }
}

}  // namespace torture
