// The doors of the privilege files that a layer above fills at start-up
// (executor, PL, cluster): each a std::atomic function pointer, stored with
// release when set and loaded here with acquire. A door not yet filled is
// 245 at level ERROR: the step needs a layer this process is not running.
#pragma once

#include <atomic>

#include "base/err.h"

template <class F>
F auth_door(const std::atomic<F> &f) {
  F p = f.load(std::memory_order_acquire);
  if (!p) zm_raise(ERROR, ERR_NO_SUPPORT);
  return p;
}
