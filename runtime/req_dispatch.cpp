// The request handler's statement runners (req_dispatch.h).
#include "runtime/req_dispatch.h"

#include <atomic>

namespace {
std::atomic<const ReqDispatch *> g_dispatch{nullptr};
const ReqDispatch none = {};
}  // namespace

void set_req_dispatch(const ReqDispatch *d) { g_dispatch.store(d, std::memory_order_release); }

const ReqDispatch *req_dispatch() {
  const ReqDispatch *d = g_dispatch.load(std::memory_order_acquire);
  return d ? d : &none;
}
