/*
 * Runs the caller's build until it succeeds, fails in a way that is not retried, or runs out of
 * retries. Each failure goes through `failed`, which cleans up and can veto another attempt; the
 * thread's error record is then either restored for the rethrow or cleared before the next
 * attempt.
 */
#include "stmt/ddl/idx_retry.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/thd.h"
#include "cluster/gstore/gcall.h"
#include "cluster/setup/clu_setup.h"
#include "runtime/sys_state.h"

void idx_build_with_retry(const char *table, const char *index, const char *parti,
                          const std::function<void()> &build, const IdxBuildFailed &failed,
                          const IdxSwitchWait &wait) {
  using Clock = std::chrono::steady_clock;
  int node_fails = 0;
  bool switching = false;
  Clock::time_point switch_end{};
  for (;;) {
    int pause_ms = IDX_BUILD_PAUSE_MS;
    bool node_lost = false;
    // An 847 is retried only if this count has not moved by the catch.
    const uint32_t loops = gstore_chain_loops();
    try {
      build();
      return;
    } catch (ZMEx &e) {
      Thd *t = curr_thd;
      const int err_no = t->err_no != 0 ? t->err_no : e.no;
      bool may_retry = false;
      if (e.level <= ERROR && max_node_num > 1) {
        if (err_no == ERR_NODE_FAILED) {
          // Failures one to four may retry and the fifth stands; 847 failures do not count here.
          may_retry = ++node_fails < IDX_BUILD_TRIES;
          node_lost = true;
        } else if (err_no == ERR_STORE_SWITCHING && gstore_chain_loops() == loops) {
          const Clock::time_point now = Clock::now();
          if (!switching) {
            switching = true;
            switch_end = now + std::chrono::milliseconds(wait.total_ms);
          }
          may_retry = now < switch_end;
          pause_ms = wait.pause_ms;
        }
      }
      const ThdErrRecord kept(t);
      // `failed` comes first in the && so that it cleans up even when no retry is due.
      const bool again = failed(e, err_no, may_retry) && may_retry;
      if (!again) {
        kept.restore(t);
        throw;
      }
    }
    // A number left here would win over e.no in the next catch.
    clear_error();
    if (parti == nullptr)
      printf("Retry build index %s.%s\r\n", table, index);
    else
      printf("Retry build index partition %s.%s.%s\r\n", table, index, parti);
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    // Until the death is handled the lost node's stores have no live major:
    // an attempt now would only fail again and use up a try.
    if (node_lost) {
      const Clock::time_point end = Clock::now() + std::chrono::milliseconds(wait.total_ms);
      while (deading_num.load(std::memory_order_acquire) > 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(wait.pause_ms));
    }
  }
}
