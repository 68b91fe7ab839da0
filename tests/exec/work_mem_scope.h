// Shared work memory for a test's operators: a pool of 64 MB of its own,
// 8 MB per operator, and the settings as they were once it goes
// (the pool too: nothing of it may outlive the scope).
#pragma once

#include <cstdint>

#include "base/setup.h"
#include "runtime/sga.h"

struct WorkMemScope {
  uint8_t share = ena_share_sga;
  int32_t hash = max_hash_mem;
  WorkMemScope() {
    ena_share_sga = 1;
    max_hash_mem = 8;
    init_sga_mgr(64);
  }
  ~WorkMemScope() {
    ena_share_sga = share;
    max_hash_mem = hash;
    init_sga_mgr(0);
  }
  WorkMemScope(const WorkMemScope &) = delete;
  WorkMemScope &operator=(const WorkMemScope &) = delete;
};
