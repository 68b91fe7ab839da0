// The error number a call raises, or 0 when it returns.
#pragma once

#include <functional>

#include "base/err.h"

inline int err_of(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}
