// The error number a catalog step raises, 0 when none; the thread's error
// state is cleared after a raise so the test's next step starts clean.
#pragma once

#include <functional>

#include "base/err.h"

inline int err_cleared(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    clear_error();
    return e.no;
  }
  return 0;
}
