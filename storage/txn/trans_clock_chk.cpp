// The cluster transaction-clock check (see trans_clock_chk.h).
#include "storage/txn/trans_clock_chk.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <memory>

#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "runtime/thd_wait.h"
#include "storage/file/ctl_file.h"
#include "storage/txn/pclock.h"
#include "storage/txn/trans.h"
#include "storage/txn/txlog.h"

std::atomic<int32_t> check_seq_number{0};
std::atomic<uint64_t> global_min_active_clock{0};

namespace {

constexpr uint64_t REAL_CLOCK_MIN = 0x100000000ull;

// Written before net_set's release store and read after have_net()'s acquire load, so whoever sees
// the flag set also sees the filled pointers.
TClockNetIf net{};
std::atomic<bool> net_set{false};

// Never freed: the check thread serves until the process ends and would
// otherwise merge into an array the exit's destructors took away.
std::atomic<uint64_t> *chk_clocks = nullptr;
// Slots in use; chk_cap is the allocated length, so a repeated init with no more nodes than before
// reuses the array.
int chk_slots = 0;
int chk_cap = 0;
// The check thread's own: the global clock taken when the check began.
uint64_t candidate = 0;

// Ending the thread: the flag (release/acquire), then the condition.
Mutex run_lock;
pthread_cond_t run_cond = PTHREAD_COND_INITIALIZER;
std::atomic<bool> stop_flag{false};
int running GUARDED_BY(run_lock) = 0;

bool stopping() { return stop_flag.load(std::memory_order_acquire) || g_b_exiting; }

void nap(int ms) {
  const struct timespec ts = thd_deadline_ms(ms);
  MutexLock g(run_lock);
  // The loop absorbs spurious wakeups against one fixed deadline. Relaxed is enough here because
  // the flag is raised under run_lock.
  while (!stop_flag.load(std::memory_order_relaxed)) {
    if (pthread_cond_clockwait(&run_cond, run_lock.native(), CLOCK_MONOTONIC, &ts) == ETIMEDOUT) break;
  }
}

std::atomic<uint64_t> *slot_of(int node) {
  return node >= 1 && node <= chk_slots ? &chk_clocks[node - 1] : nullptr;
}

// The merge rule: a clock only lowers a clock; a second "none" counts 2;
// anything else takes the value.
void merge_slot(std::atomic<uint64_t> &s, uint64_t v) {
  uint64_t cur = s.load(std::memory_order_acquire);
  for (;;) {
    // An idle node's slot goes 0, 1, 2 over two "none" answers. A clock arriving at any of these
    // replaces it, and a later, smaller clock lowers it further.
    uint64_t next;
    if (cur > 2)
      next = v < cur ? v : cur;
    else if (cur != 0 && v == 1)
      next = cur + 1;
    else
      next = v;
    // A failed exchange reloads cur, so the rule is applied again to the value another thread just
    // stored.
    if (next == cur || s.compare_exchange_weak(cur, next, std::memory_order_acq_rel)) return;
  }
}

uint64_t own_value() {
  uint64_t c = get_min_main_trans_clock();
  // Zero would read as "no answer yet" in a slot, so an idle node reports 1 instead.
  return c == 0 ? 1 : c;
}

bool have_net() { return net_set.load(std::memory_order_acquire); }

bool alive(int node) { return node == my_node_id || (have_net() && net.node_alive(node)); }

}  // namespace

void set_tclock_net_if(const TClockNetIf &nif) {
  net = nif;
  net_set.store(nif.send_req != nullptr, std::memory_order_release);
}

void init_trans_check_maint() {
  check_seq_number.store(0, std::memory_order_relaxed);
  chk_slots = max_node_num > 0 ? max_node_num : 1;
  if (chk_slots > chk_cap) {
    chk_clocks = new std::atomic<uint64_t>[chk_slots];
    chk_cap = chk_slots;
  }
  for (int i = 0; i < chk_slots; ++i) chk_clocks[i].store(0, std::memory_order_relaxed);
  global_min_active_clock.store(0, std::memory_order_relaxed);
  stop_flag.store(false, std::memory_order_release);
  set_thd_body(THD_TRANS_CHECK_CLOCK, [](Thd *) { trans_check_clock_maint_daem(); });
}

void on_trans_clock_request(int src, int32_t seq) {
  if (have_net()) net.send_res(src, own_value(), seq);
}

void on_trans_clock_response(int src, uint64_t clock, int32_t seq) {
  // Answers to an earlier check are dropped; otherwise an old "none" could count towards the two
  // this check needs.
  if (seq != check_seq_number.load(std::memory_order_relaxed)) return;
  if (std::atomic<uint64_t> *s = slot_of(src)) merge_slot(*s, clock);
}

void on_trans_clock_notify(uint64_t clock) { modify_clock_check_tid(clock); }

uint64_t get_min_active_clock() { return global_min_active_clock.load(std::memory_order_relaxed); }

uint64_t trans_chk_clock(int node) {
  std::atomic<uint64_t> *s = slot_of(node);
  return s ? s->load(std::memory_order_acquire) : 0;
}

void modify_clock_check_tid(uint64_t active) {
  uint64_t act = min_act_trans_id.load(std::memory_order_acquire);
  // Before the first transaction there is no oldest id, so the control file's id bounds the
  // advance.
  if (act == 0) act = (uint64_t)g_ctl_var.trans_id.load(std::memory_order_relaxed);
  // The block holding the oldest active id is never passed: with act in block 7, the check id can
  // move through blocks 0 to 6 and stops on reaching 7.
  const uint64_t limit = act / TXLOG_IDS;
  uint64_t cur = global_clock_check_tid.load(std::memory_order_relaxed);
  for (;;) {
    uint64_t b = cur / TXLOG_IDS;
    if (b >= limit) return;
    uint64_t largest = 0;
    // Blocks are passed strictly in order: the first one without a known maximum, or with a commit
    // at or above `active`, ends the advance even if later blocks would qualify.
    if (!get_txlog_block_max_clock(b, largest) || largest >= active) return;
    // Another advancer may have moved it meanwhile: go on from its value.
    if (global_clock_check_tid.compare_exchange_strong(cur, cur + TXLOG_IDS, std::memory_order_relaxed))
      cur += TXLOG_IDS;
  }
}

void trans_check_clock_step(int &phase) {
  if (!chk_clocks) return;
  switch (phase) {
    case 0:
      // The number moves a step before the slots are cleared, so a late answer to the previous
      // check no longer matches and cannot land in a cleared slot.
      check_seq_number.fetch_add(1, std::memory_order_relaxed);
      candidate = current_global_pesudo_clock() << 8;
      phase = 1;
      return;
    case 1: {
      for (int i = 0; i < chk_slots; ++i) chk_clocks[i].store(0, std::memory_order_release);
      const int32_t seq = check_seq_number.load(std::memory_order_relaxed);
      if (have_net())
        for (int n = 1; n <= chk_slots; ++n)
          if (n != my_node_id && net.node_alive(n)) net.send_req(n, seq);
      if (std::atomic<uint64_t> *s = slot_of(my_node_id)) merge_slot(*s, own_value());
      phase = 2;
      return;
    }
    default: {
      const int32_t seq = check_seq_number.load(std::memory_order_relaxed);
      uint64_t m = ~0ull;
      int pending = 0;
      for (int n = 1; n <= chk_slots; ++n) {
        // Dead nodes are left out on each pass, so one that dies during the check does not hold it
        // up.
        if (!alive(n)) continue;
        uint64_t v = chk_clocks[n - 1].load(std::memory_order_acquire);
        // A slot at 2 takes neither branch: the node has answered and does not lower the minimum.
        // At 0 or 1 it is asked again, so an idle node needs a second pass; this node's own slot
        // goes from 1 to 2 on the first collect.
        if (v > REAL_CLOCK_MIN) {
          if (v < m) m = v;
        } else if (v <= 1) {
          ++pending;
          if (n == my_node_id)
            merge_slot(chk_clocks[n - 1], own_value());
          else if (have_net())
            net.send_req(n, seq);
        }
      }
      // Phase stays 2, so the next step collects again with the same sequence number and
      // candidate.
      if (pending) return;
      // When every node is idle m is still ~0 and the candidate becomes the result.
      const uint64_t result = candidate < m ? candidate : m;
      if (have_net())
        for (int n = 1; n <= chk_slots; ++n)
          if (n != my_node_id && net.node_alive(n)) net.send_not(n, result);
      // The announcement loop skips this node, so the result is applied here directly.
      modify_clock_check_tid(result);
      global_min_active_clock.store(result, std::memory_order_relaxed);
      phase = 0;
      return;
    }
  }
}

void trans_check_clock_maint_daem() {
  if (!have_net() || !net.is_check_node()) return;
  {
    MutexLock g(run_lock);
    ++running;
  }
  Thd *thd = curr_thd;
  int phase = 0;
  while (!stopping()) {
    if (thd) thd->wait_state = 0;
    nap(500);
    if (stopping()) break;
    if (thd) {
      ++thd->loops;
      thd->wait_state = 1;
    }
    // Out of service the phase and slots are kept, and the check resumes where it stood.
    if (!net.in_service()) continue;
    trans_check_clock_step(phase);
    nap(1000);
  }
  MutexLock g(run_lock);
  --running;
  pthread_cond_broadcast(&run_cond);
}

void stop_trans_check_clock_thd() {
  MutexLock g(run_lock);
  // Raised under run_lock so that nap cannot test the flag, miss the broadcast and then sleep its
  // full time. The wait below releases the lock, which lets the thread lower `running`.
  stop_flag.store(true, std::memory_order_release);
  pthread_cond_broadcast(&run_cond);
  while (running > 0) pthread_cond_wait(&run_cond, run_lock.native());
}
