/*
 * Keeps the two analysis entry points in atomic pointers that start as raising stubs, so a caller
 * can load and call them at any time.
 */
#include "catalog/statis/statis_ana_if.h"

#include <atomic>

#include "base/err.h"

namespace {

void auto_not_ready(int, int, int, int, bool, bool) { zm_raise(ERROR, ERR_NO_SUPPORT); }
void fast_not_ready(int, int, int, int, bool) { zm_raise(ERROR, ERR_NO_SUPPORT); }

// Set at start-up, read by the statistics thread and call workers.
std::atomic<decltype(StatisAnaIf::auto_analyze_table)> auto_fn{auto_not_ready};
std::atomic<decltype(StatisAnaIf::fast_analyze_indexes)> fast_fn{fast_not_ready};

}  // namespace

// A null member puts the stub back, so the pointers are never null. The two stores are separate: a
// concurrent reader may see one new and one old.
void set_statis_ana_if(const StatisAnaIf &f) {
  auto_fn.store(f.auto_analyze_table ? f.auto_analyze_table : auto_not_ready, std::memory_order_release);
  fast_fn.store(f.fast_analyze_indexes ? f.fast_analyze_indexes : fast_not_ready, std::memory_order_release);
}

StatisAnaIf statis_ana_if() {
  return StatisAnaIf{auto_fn.load(std::memory_order_acquire), fast_fn.load(std::memory_order_acquire)};
}

StatisAnaIf statis_ana_if_defaults() { return StatisAnaIf{auto_not_ready, fast_not_ready}; }
