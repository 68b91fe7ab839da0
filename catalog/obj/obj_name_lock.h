// The database's node-local catalog-name lock (X) for a scope, as the
// sequence and synonym code take it while they read a name's row into the
// cache or register a name: taken without a time limit on construction,
// released at scope end when this scope took it (a holder further up, or
// the transaction, keeps it otherwise).
#pragma once

#include <cstdint>

#include "catalog/table/tab_open.h"
#include "storage/txn/lock.h"

class ObjNameLock {
 public:
  explicit ObjNameLock(int db) : id_(tab_build_lock_id(db)) {
    int r = lock(id_, LOCK_X, -1);
    fresh_ = r == 1 || r == 5;
  }
  ~ObjNameLock() {
    if (fresh_) unlock(id_, LOCK_X);
  }
  ObjNameLock(const ObjNameLock &) = delete;
  ObjNameLock &operator=(const ObjNameLock &) = delete;

 private:
  uint64_t id_;
  bool fresh_;
};
