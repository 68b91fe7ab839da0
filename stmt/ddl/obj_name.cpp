/*
 * Builds object names from a prefix, a shared generator, the clock and a per-module counter, with
 * atomics so that concurrent sessions need no lock.
 */
#include "stmt/ddl/obj_name.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/mem_ctx.h"
#include "runtime/sys_state.h"

namespace {

std::atomic<uint32_t> g_name_seed{37};
std::atomic<uint32_t> g_name_count[4] = {0, 0, 0, 1};

}  // namespace

uint32_t next_name_rand() {
  uint32_t s = g_name_seed.load(std::memory_order_relaxed);
  uint32_t n;
  do {
    // From the starting 37 the state becomes 2175370746, which returns 425.
    n = s * 1103515245u + 12345u;
  } while (!g_name_seed.compare_exchange_weak(s, n, std::memory_order_relaxed));
  return (n >> 16) & 0x7FFF;
}

char *makeObjectName(const char *prefix, NameModule m) {
  uint32_t r = next_name_rand();
  uint32_t t = (uint32_t)sys_time.load(std::memory_order_relaxed);
  uint32_t c = g_name_count[(int)m].fetch_add(1, std::memory_order_relaxed);
  // Room for "_S", three numbers of up to ten digits and the terminator.
  size_t len = strlen(prefix) + 3 + 3 * 10 + 1;
  auto *out = (char *)mc_alloc(curr_mem(), (uint32_t)len);
  snprintf(out, len, "%s_S%u%u%u", prefix, r, t, c);
  return out;
}
