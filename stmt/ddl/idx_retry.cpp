#include "stmt/ddl/idx_retry.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/thd.h"
#include "runtime/sys_state.h"

void idx_build_with_retry(const char *table, const char *index, const char *parti,
                          const std::function<void()> &build, const IdxBuildFailed &failed) {
  for (int attempt = 1;; ++attempt) {
    try {
      build();
      return;
    } catch (ZMEx &e) {
      Thd *t = curr_thd;
      const int err_no = t->err_no != 0 ? t->err_no : e.no;
      const bool may_retry =
          err_no == ERR_NODE_FAILED && e.level <= ERROR && max_node_num > 1 && attempt < IDX_BUILD_TRIES;
      const ThdErrRecord kept(t);
      const bool again = failed(e, err_no, may_retry) && may_retry;
      if (!again) {
        kept.restore(t);
        throw;
      }
    }
    clear_error();
    if (parti == nullptr)
      printf("Retry build index %s.%s\r\n", table, index);
    else
      printf("Retry build index partition %s.%s.%s\r\n", table, index, parti);
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(IDX_BUILD_PAUSE_MS));
  }
}
