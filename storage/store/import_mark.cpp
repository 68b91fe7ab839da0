// Marks of stores being imported into (import_mark.h).
#include "storage/store/import_mark.h"

#include <atomic>
#include <unordered_map>

namespace {

Mutex g_mu = {PTHREAD_MUTEX_INITIALIZER};
// Store -> imports marking it (a store is written by one import, but a
// mark left by a failed one must not end another's).
std::unordered_map<uint32_t, int> g_marks GUARDED_BY(g_mu);
// Entries of g_marks, so inserts skip the mutex while no import runs;
// changed under g_mu, seq_cst against the store locks' own ordering.
std::atomic<int> g_marked{0};

}  // namespace

void mark_importing(uint32_t gsto_no) {
  if (gsto_no == 0) return;
  MutexLock g(g_mu);
  if (g_marks[gsto_no]++ == 0) g_marked.fetch_add(1);
}

void unmark_importing(uint32_t gsto_no) {
  MutexLock g(g_mu);
  auto it = g_marks.find(gsto_no);
  if (it == g_marks.end()) return;
  if (--it->second > 0) return;
  g_marks.erase(it);
  g_marked.fetch_sub(1);
}

bool store_importing(uint32_t gsto_no) {
  if (g_marked.load() == 0) return false;
  MutexLock g(g_mu);
  return g_marks.count(gsto_no) != 0;
}

void ImportMarks::add(uint32_t gsto_no) {
  if (gsto_no == 0) return;
  MutexLock g(mu_);
  for (uint32_t n : marked_)
    if (n == gsto_no) return;
  // Reserved first: a mark is never set that the guard could not end.
  marked_.reserve(marked_.size() + 1);
  mark_importing(gsto_no);
  marked_.push_back(gsto_no);
}

void ImportMarks::clear() {
  MutexLock g(mu_);
  for (uint32_t n : marked_) unmark_importing(n);
  marked_.clear();
}
