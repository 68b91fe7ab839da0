// Per-store record of the changes a store's row count took in (row_num_watch.h).
#include "storage/store/row_num_watch.h"

#include <unordered_map>

#include "base/mutex.h"

namespace {

struct RowNumWatch {
  int32_t committing;
  uint64_t change_clock;
  bool lost;
};

constexpr uint32_t kWatchStripes = 64;

struct WatchStripe {
  Mutex mu;
  std::unordered_map<uint32_t, RowNumWatch> map GUARDED_BY(mu);
};

// Zero-filled mutexes are valid ones; the maps are built before main.
WatchStripe watch_stripes[kWatchStripes];

WatchStripe &watch_stripe(uint32_t store_no) { return watch_stripes[store_no % kWatchStripes]; }

}  // namespace

void row_num_watch_apply(uint32_t store_no) {
  WatchStripe &s = watch_stripe(store_no);
  MutexLock g(s.mu);
  ++s.map[store_no].committing;
}

void row_num_watch_end(uint32_t store_no, bool committed, uint64_t clock) {
  WatchStripe &s = watch_stripe(store_no);
  MutexLock g(s.mu);
  auto it = s.map.find(store_no);
  // Forgotten meanwhile (emptied or dropped under the table's X lock, so
  // after this change): nothing left to end.
  if (it == s.map.end()) return;
  RowNumWatch &w = it->second;
  if (w.committing > 0) --w.committing;
  if (!committed)
    w.lost = true;
  else if (clock > w.change_clock)
    w.change_clock = clock;
}

void row_num_watch_lost(uint32_t store_no, bool make) {
  WatchStripe &s = watch_stripe(store_no);
  MutexLock g(s.mu);
  if (make) {
    s.map[store_no].lost = true;
    return;
  }
  auto it = s.map.find(store_no);
  if (it != s.map.end()) it->second.lost = true;
}

void row_num_watch_forget(uint32_t store_no) {
  WatchStripe &s = watch_stripe(store_no);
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
  WatchStripe &s = watch_stripe(store_no);
  MutexLock g(s.mu);
  auto it = s.map.find(store_no);
  if (it == s.map.end()) return false;
  const RowNumWatch &w = it->second;
  if (w.lost || w.committing > 0) return false;
  return !snapshot || w.change_clock < clock;
}

void row_num_watch_reset() {
  for (WatchStripe &s : watch_stripes) {
    MutexLock g(s.mu);
    s.map.clear();
  }
}
