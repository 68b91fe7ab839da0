// See work_loop.h.
#include "server/torture/work_loop.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <random>

#include "base/err.h"
#include "base/thd.h"
#include "storage/chkpt/chkpt.h"
#include "server/torture/node_thd.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"

namespace torture {

namespace {
// Counts errors in a row, not in total: a step that returns without raising sets the count back to
// zero.
constexpr int MAX_ERRORS = 20;
}  // namespace

// The stream lock spans both calls (stdio locks are recursive, so they may take it again).
// Flushing here hands the text to the system before the return, so a later SIGKILL cannot lose it.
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

// The system space's mutex is held for the whole scan, each record's latch only for its own turn,
// so fn should be short.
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
        // A tid of 0 means there is no transaction to take back.
        if (t->tid) abort_trans(t);
      } catch (ZMEx &) {
        nt.release_held();
        // Reached only when the rollback itself raised; a further error is swallowed so that the
        // loop can go on.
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

void run_chkpt_loop(const char *who, int period_ms, uint64_t seed, bool (*stop)()) {
  NodeThd nt;
  std::mt19937_64 rng(seed);
  while (!stop()) {
    // With period_ms 200 this gives 100 + (0 to 200), so 100 to 300 ms.
    int nap = period_ms / 2 + (int)(rng() % (uint64_t)(period_ms + 1));
    // Sleeps in 10 ms slices so that a stop is noticed during a long nap.
    for (int left = nap; left > 0 && !stop(); left -= 10) usleep(10000);
    if (stop()) break;
    try {
      forcibly_checkpoint(rng() % 4 == 0);
    } catch (ZMEx &e) {
      nt.release_held();
      if (!stop()) print_error(who, e);
    }
  }
}

void VerifyFails::add(const char *fmt, ...) {
  // Findings past SHOWN still raise n, which print_rest needs: 23 findings end as "and 3 more".
  if (++n > SHOWN) return;
  char buf[600];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  print_text(std::string(prefix_) + " " + buf + "\n");
}

void VerifyFails::print_rest() const {
  if (n > SHOWN) print_text(std::string(prefix_) + " and " + std::to_string(n - SHOWN) + " more\n");
}

}  // namespace torture
