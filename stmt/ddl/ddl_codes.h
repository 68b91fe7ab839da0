// What the DDL handlers share: the audit object kind and action codes they
// record and check rights with, the lock wait of a DDL statement, the
// parts of a dotted object name, and a step run as an object's owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/setup.h"
#include "base/thd.h"

inline constexpr int AUDIT_TABLE = 6;
inline constexpr int ACT_CREATE = 10, ACT_DROP = 32, ACT_TRUNCATE = 35, ACT_AUDIT = 50;

// A statement's WAIT value in milliseconds (at most five minutes), or the
// ddl_timeout setting when it gives none.
inline int ddl_lock_wait(int32_t w) {
  constexpr int MAX_WAIT_MS = 300000;
  if (w >= 1) return w > MAX_WAIT_MS ? MAX_WAIT_MS : w;
  return ddl_timeout;
}

// The parts of a written name between its dots, empty ones kept ("a..b"
// has three); a null name is one empty part. Each statement checks the
// count itself: the errors differ.
inline std::vector<std::string> ddl_name_parts(const char *written) {
  std::vector<std::string> parts;
  std::string all = written ? written : "";
  size_t from = 0;
  for (;;) {
    size_t dot = all.find('.', from);
    parts.push_back(all.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return parts;
    from = dot + 1;
  }
}

// The thread works in an object's schema as its owner while a step of a
// statement changes it; the session's own come back on every exit.
class DdlAsOwner {
 public:
  DdlAsOwner(int32_t schema, int32_t owner) : schema_(curr_thd->schema_id), user_(curr_thd->user_id) {
    curr_thd->schema_id = schema;
    curr_thd->user_id = owner;
  }
  ~DdlAsOwner() {
    curr_thd->schema_id = schema_;
    curr_thd->user_id = user_;
  }
  DdlAsOwner(const DdlAsOwner &) = delete;
  DdlAsOwner &operator=(const DdlAsOwner &) = delete;

 private:
  int32_t schema_, user_;
};
