// The soundness of the transaction-record pool: what a test checks after
// records were given back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "storage/txn/trans.h"
#include "storage/txn/trans_pool.h"

namespace txn_test {

// The first fault of the pool's free list, "" when sound: every pooled
// record is reached both forward and backward, as many as free_ctl_num,
// none still active or on the active list (the two lists share act_link).
inline std::string pooled_trans_fault() {
  std::vector<TransCtl *> fwd;
  std::unordered_set<TransCtl *> pooled;
  {
    MutexLock g(trans_pool_spin);
    const int32_t n = free_ctl_num;
    TransCtl *prev = nullptr;
    for (TransCtl *t = free_trans_list; t; prev = t, t = t->act_link.next) {
      if ((int32_t)fwd.size() == n) return "more records forward than free_ctl_num " + std::to_string(n);
      if (t->act_link.prev != prev) return "record " + std::to_string(fwd.size()) + " does not link back";
      if (t->active) return "record " + std::to_string(fwd.size()) + " is pooled active";
      fwd.push_back(t);
      pooled.insert(t);
    }
    if ((int32_t)fwd.size() != n)
      return std::to_string(fwd.size()) + " records forward, free_ctl_num " + std::to_string(n);
  }
  MutexLock g(trans_act_lock);
  // Bounded: a list the pool's links ran into may loop.
  int32_t left = 1 << 20;
  for (TransCtl *t = active_trans_list.first; t && left > 0; t = t->act_link.next, --left)
    if (pooled.count(t)) return "a pooled record is on the active list";
  return "";
}

// A test base's teardown: the test that leaves the pool unsound fails
// (every later take from the pool would cut it short).
inline void expect_trans_pool_sound() {
  std::string fault = pooled_trans_fault();
  if (!fault.empty()) ADD_FAILURE() << "transaction record pool unsound: " << fault;
}

}  // namespace txn_test
