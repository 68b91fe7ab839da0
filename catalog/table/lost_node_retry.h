// A step that a lost node (1125) can fail, run again a bounded number of
// times: the recovery after a node death gives the pieces a new major copy
// or master within moments, while a group left with no master stays so,
// and an open or split that waited on it for ever would hold its locks.
#pragma once

#include <chrono>
#include <thread>

#include "base/err.h"

inline constexpr int ERR_LOST_NODE = 1125;

// Runs fn at most `tries` times, `pause_ms` apart, while it raises 1125 at
// level 3; on_retry(no) runs before each pause. Any other error, or 1125
// on the last try, is raised.
template <class Fn, class OnRetry>
void retry_lost_node(int tries, int pause_ms, Fn fn, OnRetry on_retry) {
  for (int attempt = 1;; ++attempt) {
    try {
      fn();
      return;
    } catch (ZMEx &e) {
      if (e.level != ERROR || e.no != ERR_LOST_NODE || attempt >= tries) throw;
      on_retry(e.no);
      clear_error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
}
