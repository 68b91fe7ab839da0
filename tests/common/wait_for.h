// Polls a condition until it holds or the time-out (on the steady clock)
// has passed; true when it held.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline bool wait_for(const std::function<bool()> &cond, int timeout_ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}
