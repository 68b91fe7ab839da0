// Per-store record of the changes a store's row count took in (row_num_watch.h).
#include "storage/store/row_num_watch.h"

#include <unordered_map>

#include "base/mutex.h"

namespace {

struct Watch {
  int32_t committing;
  uint64_t change_clock;
  bool lost;
};

constexpr uint32_t kStripes = 64;

struct Stripe {
  Mutex mu;
  std::unordered_map<uint32_t, Watch> map GUARDED_BY(mu);
};

// Zero-filled mutexes are valid ones; the maps are built before main.
Stripe stripes[kStripes];

Stripe &stripe(uint32_t store_no) { return stripes[store_no % kStripes]; }

}  // namespace

void row_num_watch_apply(uint32_t store_no) {
  Stripe &s = stripe(store_no);
  MutexLock g(s.mu);
  ++s.map[store_no].committing;
}

void row_num_watch_end(uint32_t store_no, bool committed, uint64_t clock) {
  Stripe &s = stripe(store_no);
  MutexLock g(s.mu);
  auto it = s.map.find(store_no);
  // Forgotten meanwhile (emptied or dropped under the table's X lock, so
  // after this change): nothing left to end.
  if (it == s.map.end()) return;
  Watch &w = it->second;
  if (w.committing > 0) --w.committing;
  if (!committed)
    w.lost = true;
  else if (clock > w.change_clock)
    w.change_clock = clock;
}

void row_num_watch_lost(uint32_t store_no, bool make) {
  Stripe &s = stripe(store_no);
  MutexLock g(s.mu);
  if (make) {
    s.map[store_no].lost = true;
    return;
  }
  auto it = s.map.find(store_no);
  if (it != s.map.end()) it->second.lost = true;
}

void row_num_watch_forget(uint32_t store_no) {
  Stripe &s = stripe(store_no);
  MutexLock g(s.mu);
  auto it = s.map.find(store_no);
  if (it == s.map.end()) return;
  // A committer still under way would end a record it no longer owns:
  // keep it, never to be vouched for again.
  if (it->second.committing > 0)
    it->second.lost = true;
  else
    s.map.erase(it);
}

bool row_num_watch_exact(uint32_t store_no, bool snapshot, uint64_t clock) {
  Stripe &s = stripe(store_no);
  MutexLock g(s.mu);
  auto it = s.map.find(store_no);
  if (it == s.map.end()) return false;
  const Watch &w = it->second;
  if (w.lost || w.committing > 0) return false;
  return !snapshot || w.change_clock < clock;
}

void row_num_watch_reset() {
  for (Stripe &s : stripes) {
    MutexLock g(s.mu);
    s.map.clear();
  }
}
