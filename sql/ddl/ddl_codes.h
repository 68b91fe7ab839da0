// What the DDL handlers share: the audit object kind and action codes they
// record and check rights with, and the lock wait of a DDL statement.
#pragma once

#include <cstdint>

#include "base/setup.h"

inline constexpr int AUDIT_TABLE = 6;
inline constexpr int ACT_CREATE = 10, ACT_DROP = 32, ACT_TRUNCATE = 35, ACT_AUDIT = 50;

// A statement's WAIT value in milliseconds (at most five minutes), or the
// ddl_timeout setting when it gives none.
inline int ddl_lock_wait(int32_t w) {
  constexpr int MAX_WAIT_MS = 300000;
  if (w >= 1) return w > MAX_WAIT_MS ? MAX_WAIT_MS : w;
  return ddl_timeout;
}
