/*
 * Keeps one process-wide function pointer, stored with release and loaded with acquire, and
 * forwards each partition open to it, raising ERR_NO_SUPPORT while it is null.
 */
#include "catalog/table/idx_open_if.h"

#include <atomic>

#include "base/err.h"

namespace {
std::atomic<BtIdxOpenFn> g_open{nullptr};
}

void set_btidx_open_fn(BtIdxOpenFn fn) { g_open.store(fn, std::memory_order_release); }

void open_btidx_parti(Index *idx, int parti_no) {
  BtIdxOpenFn f = g_open.load(std::memory_order_acquire);
  if (!f) zm_raise(ERROR, ERR_NO_SUPPORT);
  f(idx, parti_no);
}

BtIdxOpenFn btidx_open_fn_now() { return g_open.load(std::memory_order_acquire); }
