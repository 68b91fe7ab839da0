// The resource limits of a user, copied into a session at login: seven
// limits (-1: none) and seven usage counters in the same order. Only the
// session counter is kept, per cached login name (user_login.cpp).
#pragma once

#include <cstdint>

struct QuotaCtl {
  int32_t limit[7];
  int32_t used[7];
};
inline constexpr int QUOTA_MEMORY = 0;
inline constexpr int QUOTA_TEMP_SPACE = 1;
inline constexpr int QUOTA_UNDO_SPACE = 2;
inline constexpr int QUOTA_CURSORS = 3;
inline constexpr int QUOTA_IO = 4;
inline constexpr int QUOTA_PROC = 5;
inline constexpr int QUOTA_SESSIONS = 6;

// All seven limits off, counters 0.
inline QuotaCtl quota_unlimited() {
  QuotaCtl q{};
  for (int32_t &l : q.limit) l = -1;
  return q;
}
