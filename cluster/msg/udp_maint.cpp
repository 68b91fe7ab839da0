// The UDP transport's tick and maintenance thread (acknowledgements left
// waiting, resends, the fault file), the counters' printer, and the
// filling of the network door (see udp_net.h).
#include <time.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "cluster/msg/msg_buff.h"
#include "cluster/msg/msg_dispatch.h"
#include "cluster/msg/net_fault.h"
#include "cluster/msg/udp_net.h"
#include "cluster/msg/udp_net_int.h"
#include "cluster/msg/udp_post.h"
#include "cluster/setup/clu_setup.h"
#include "base/thd.h"
#include "base/xmsg.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"

namespace {

// Supplies the transport's tick, runs the periodic window upkeep that depends on it, prints
// changed counters and connects the UDP functions to the dispatcher, thread table and network
// door. The maintenance loop sleeps about one tick, reads udp_tick and passes that one value to
// every acknowledgement and resend check of the pass. A nonzero test_tick replaces the clock for
// all callers, while zero means the clock runs. install_udp_net has to run before the door's
// start, since that creates the threads whose bodies are registered here.
std::atomic<uint64_t> test_tick{0};

// The tick runs from the monotonic clock; a change of msg_timeout (SET)
// starts a new base so that the tick never runs back.
struct TickBase {
  int64_t base_us = -1;
  uint64_t base_tick = 0;
  int32_t tick_us = 0;
};
Mutex tick_mu = {PTHREAD_MUTEX_INITIALIZER};
TickBase tick_base GUARDED_BY(tick_mu);

int64_t mono_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// What print_resend_num printed last (the system maintenance thread only).
uint64_t last_crc, last_resend, last_discard;
int32_t lmsg_max, smsg_max;

std::string num_text(uint64_t v) { return std::to_string(v); }

// Only borrows b: udp_post_msg frees it once this returns.
void post_door(int gate, MsgBuff *b) {
  udp_send_buff(gate, b);
}

}  // namespace

uint64_t udp_tick() {
  uint64_t t = test_tick.load(std::memory_order_relaxed);
  if (t) return t;
  int32_t tu = msg_timeout.load(std::memory_order_relaxed) / 10;
  // A msg_timeout below 10 divides to 0, which would then be a zero divisor below.
  if (tu < 1) tu = 1;
  int64_t now = mono_us();
  MutexLock g(tick_mu);
  TickBase &b = tick_base;
  if (b.base_us < 0) {
    b.base_us = now;
    // Starting at 1 keeps the first tick different from the maintenance loop's initial last of 0,
    // so its first pass is not skipped.
    b.base_tick = 1;
    b.tick_us = tu;
  } else if (b.tick_us != tu) {
    // Whole ticks elapsed at the old length are banked before the length changes. With base_tick
    // 1, tick_us 50 and 1030 us elapsed, 20 are added, giving 21; the odd 30 us are dropped.
    b.base_tick += (uint64_t)((now - b.base_us) / b.tick_us);
    b.base_us = now;
    b.tick_us = tu;
  }
  return b.base_tick + (uint64_t)((now - b.base_us) / b.tick_us);
}

void set_udp_tick_for_test(uint64_t t) { test_tick.store(t, std::memory_order_relaxed); }

void udp_maint_daem(Thd *thd) {
  uint64_t last = 0;
  int64_t last_fault_us = 0;
  // Until the process ends: the shutdown barrier needs the cluster.
  for (;;) {
    int32_t tu = msg_timeout.load(std::memory_order_relaxed) / 10;
    struct timespec ts = {0, (long)(tu < 1 ? 1 : tu) * 1000};
    nanosleep(&ts, nullptr);
    uint64_t now = udp_tick();
    // A sleep can end inside the tick already handled; windows are scanned once per new tick
    // value.
    if (now == last) continue;
    last = now;
    int nodes = clu_node_num;
    for (int n = 1; n <= nodes; ++n) {
      if (n == my_node_id || !wins_made((uint16_t)n)) continue;
      for (int g = 0; g < msg_gate_num; ++g) udp_win_ack_due((uint16_t)n, g, now);
      for (int g = 0; g < msg_gate_num; ++g) udp_win_resend_due((uint16_t)n, g, now);
    }
    int64_t us = mono_us();
    // Tested only after a tick change, so ticks longer than 100 ms stretch the interval.
    if (us - last_fault_us >= 100000) {
      last_fault_us = us;
      net_fault_poll();
    }
    thd->loops.fetch_add(1, std::memory_order_relaxed);
  }
}

void print_resend_num() {
  uint64_t v = total_crc_err.load(std::memory_order_relaxed);
  // Prints the running total, not the increase, and remembers it in the same expression.
  if (v != last_crc) xmsg_printf("CRC ERR:%s \r\n", num_text(last_crc = v).c_str());
  v = total_resend_num.load(std::memory_order_relaxed);
  if (v != last_resend) xmsg_printf("Resend:%s \r\n", num_text(last_resend = v).c_str());
  v = total_discard_num.load(std::memory_order_relaxed);
  if (v != last_discard) xmsg_printf("Discard:%s \r\n", num_text(last_discard = v).c_str());
  int32_t l = lmsg_buff_num.load(std::memory_order_relaxed);
  // A high-water mark of the values sampled at these calls; a peak between two calls goes unseen.
  if (l > lmsg_max) xmsg_printf("lmsg_buff_max:%s \r\n", num_text((uint64_t)(lmsg_max = l)).c_str());
  int32_t s = smsg_buff_num.load(std::memory_order_relaxed);
  if (s > smsg_max) xmsg_printf("smsg_buff_max:%s \r\n", num_text((uint64_t)(smsg_max = s)).c_str());
  fflush(stdout);
}

void install_udp_net() {
  set_msg_on_fn(MSG_SLIP, on_msg_slip);
  set_msg_task_fn(MSG_SLIP, on_msg_slip);
  set_thd_body(THD_UDP_RECV, udp_read_daem);
  set_thd_body(THD_UDP_MAINT, udp_maint_daem);
  set_udp_net_if({post_door, udp_win_post, start_udp_net});
}
