// The global pseudo clock: the counter and its file "PESUDO.CLK", the
// allocation of clock values in blocks of 256, and the cluster entry
// points. See pclock.h; the two threads are in pclock_thds.cpp.
//
// Durability: clocks handed out before a crash end up in commit-clock
// entries and row versions, so a restarted node must never hand out a
// smaller one. The file therefore holds a ceiling at least as large as
// every counter value used: before the counter passes the ceiling, the
// ceiling is raised by 10,000 and written and synced first (one sync per
// 10,000 blocks); a start resumes from it. A failed write or sync hands
// out nothing past what is on disk: the step fails and the next one tries
// again.
//
// Failover: the other master takes over from what it holds, so the acting
// master never passes the reserve its live mirror confirmed (code 153,
// which the mirror makes durable before it answers). The reserve is pushed
// 100,000 blocks ahead, by the master thread before it is needed and by a
// step that reaches it; the mirror's first step as acting master starts
// above it. A mirror that is not alive holds nothing: when it comes back it
// takes the larger counter at its start and is pushed again before the
// acting master passes what it held.
#include <errno.h>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "runtime/path_map.h"
#include "runtime/sys_state.h"
#include "base/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/file/ctl_file.h"
#include "storage/file/file_io.h"
#include "runtime/thd_wait.h"
#include "storage/sto_thd.h"
#include "storage/txn/pclock.h"
#include "storage/txn/pclock_int.h"

std::atomic<int64_t> internal_time{0};

PClockState pck;

namespace {

constexpr uint64_t PCLOCK_INIT = 0x1000000;
constexpr uint64_t CEILING_STEP = 10000;
constexpr uint64_t MIRROR_STEP = 100000;
constexpr int PUSH_TRIES = 100;  // 100 ms apart: 10 s for a live mirror to answer

PClockNetIf net_if = {};

int open_clock_file(const char *os) {
  int fd = open(os, O_RDWR | O_NOATIME, 0660);
  if (fd < 0 && errno == EPERM) fd = open(os, O_RDWR, 0660);
  return fd;
}

uint64_t max3(uint64_t a, uint64_t b, uint64_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }

// Makes the file hold at least `need` (with a step to spare); false when
// the write or sync failed, and the ceiling is then what it was.
bool raise_ceiling_locked(uint64_t need) REQUIRES(pck.clock_spin) {
  if (need <= pck.ceiling) return true;
  const uint64_t old = pck.ceiling;
  pck.ceiling = need + CEILING_STEP;
  if (write_ceiling_locked()) return true;
  pck.ceiling = old;
  return false;
}

[[noreturn]] void raise_save_failed() { zm_raise(ERROR, ERR_OPEN_FILE, "PESUDO.CLK"); __builtin_unreachable(); }

// The mirror that must hold a reserve before this node hands it out: the
// live other master while this node acts; 0 for none.
int mirror_to_hold() {
  if (!net_if.rfc_sync || !pclock_is_acting_master()) return 0;
  const int m = pclock_mirror();
  return pclock_node_alive(m) ? m : 0;
}

bool mirror_holds_locked(int mirror, uint64_t v) REQUIRES(pck.clock_spin) {
  return mirror == 0 || (pck.mirror_held_nid == mirror && v <= pck.mirror_held);
}

}  // namespace

bool write_ceiling_locked() {
  uint64_t v = max3(pck.ceiling, pck.counter, pck.reserve);
  const bool ok = pck.hfile >= 0 && file_write_full(pck.hfile, &v, 8, 0) && file_sync(pck.hfile) == 0;
  if (ok) {
    pck.ceiling = v;
    if (pck.file_failing) reg_sys_trace("PCLOCK", "save PESUDO.CLK ok again");
  } else if (!pck.file_failing) {
    // Traced once per run of failures; every later step tries again.
    reg_sys_trace("PCLOCK", "save PESUDO.CLK failed(%d)", errno);
  }
  pck.file_failing = !ok;
  return ok;
}

void set_pclock_net_if(const PClockNetIf &nif) { net_if = nif; }

bool pclock_is_master() {
  if (net_if.is_master) return net_if.is_master();
  return max_node_num <= 1 || (my_node_flags & 1);
}

bool pclock_is_acting_master() {
  if (net_if.is_acting_master) return net_if.is_acting_master();
  return max_node_num <= 1;
}

int pclock_mirror() { return net_if.mirror_nid ? net_if.mirror_nid() : 0; }

bool pclock_node_alive(int node) { return node > 0 && net_if.node_alive && net_if.node_alive(node); }

void init_pesudo_clock_system() {
  pck.clock_spin.init();
  pck.alloc_spin.init();
  pck.push_lock.init();
  {
    MutexLock g(pck.clock_spin);
    pck.hfile = -1;
    pck.reserve = pck.mirror_held = 0;
    pck.mirror_held_nid = 0;
    pck.file_failing = false;
  }
  char db[256];
  snprintf(db, sizeof db, "%s/PESUDO.CLK", g_cata_dir);
  char *os = db_path_to_os_path(db);
  if (!os) zm_raise(ERROR, ERR_PATH, db);
  int fd = open_clock_file(os);
  uint64_t v = PCLOCK_INIT;
  if (fd < 0 && errno == ENOENT) {
    // Made whole or not at all (written aside, synced, renamed into place):
    // a crash must not leave an empty file that no later start can read.
    std::string path = os, tmp = path + ".TMP";
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int t = file_ops.open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0660);
    bool ok = t >= 0 && file_write_full(t, &v, 8, 0) && file_sync(t) == 0;
    if (t >= 0) ok = close(t) == 0 && ok;
    if (!ok || file_ops.rename(tmp.c_str(), os) != 0 || file_sync_dir(dir.c_str()) != 0) {
      file_ops.unlink(tmp.c_str());
      zm_raise(ERROR, ERR_OPEN_FILE, db);
    }
    fd = open_clock_file(os);
    if (fd < 0) zm_raise(ERROR, ERR_OPEN_FILE, db);
  } else if (fd < 0) {
    zm_raise(ERROR, ERR_OPEN_FILE, db);
  } else if (!file_read_full(fd, &v, 8, 0)) {
    close(fd);
    zm_raise(ERROR, ERR_OPEN_FILE, db);
  }
  mc_free(mc_owner(os), os);
  {
    MutexLock g(pck.clock_spin);
    pck.hfile = fd;
    pck.counter = pck.ceiling = v;
  }
  init_local_pesudo_clock();
  set_thd_body(THD_GLOBAL_PCLOCK, [](Thd *) { global_pesudo_clock_daem(); });
  set_thd_body(THD_LOCAL_PCLOCK, [](Thd *) { local_pesudo_clock_daem(); });
}

void init_local_pesudo_clock() {
  MutexLock g(pck.alloc_spin);
  pck.local_clock.store(0, std::memory_order_relaxed);
  pck.wheel = 255;
  pck.expire_time = 0;
  pck.b_request = 0;
  pck.waiters = {};
  pck.waiter_num = 0;
}

uint64_t pclock_step_counter() {
  for (;;) {
    uint64_t next;
    {
      MutexLock g(pck.clock_spin);
      // What this node held for the master before it: handed out there.
      if (pck.counter < pck.reserve) pck.counter = pck.reserve;
      next = pck.counter + 1;
      if (mirror_holds_locked(mirror_to_hold(), next)) {
        if (!raise_ceiling_locked(next)) raise_save_failed();
        pck.counter = next;
        return next;
      }
    }
    if (!pclock_push_mirror(next)) zm_raise(ERROR, ERR_CLU_NODE_LOST);
  }
}

bool pclock_push_mirror(uint64_t need) {
  MutexLock p(pck.push_lock);
  for (int tries = 1;; ++tries) {
    int mirror;
    uint64_t want;
    {
      MutexLock g(pck.clock_spin);
      mirror = mirror_to_hold();
      if (mirror_holds_locked(mirror, need)) return true;
      want = (pck.counter > need ? pck.counter : need) + MIRROR_STEP;
    }
    uint64_t held = 0;
    try {
      held = net_if.rfc_sync(mirror, want);
    } catch (ZMEx &) {
      held = 0;
    }
    if (held >= want) {
      MutexLock g(pck.clock_spin);
      if (pck.mirror_held_nid != mirror || pck.mirror_held < want) {
        pck.mirror_held_nid = mirror;
        pck.mirror_held = want;
      }
      return true;
    }
    if (tries == 1) reg_sys_trace("PCLOCK", "mirror %d did not hold clock %llu", mirror, (unsigned long long)want);
    if (tries >= PUSH_TRIES) return false;
    usleep(100 * 1000);
  }
}

namespace {

// Another node, alive, or this one acts as master since `lost` failed.
bool master_moved(int lost) {
  if (pclock_is_acting_master()) return true;
  const int now = net_if.acting_master();
  return now > 0 && now != lost && pclock_node_alive(now);
}

}  // namespace

uint64_t request_global_pesudo_clock() {
  for (;;) {
    if (pclock_is_acting_master() || !net_if.rfc_request) return pclock_step_counter();
    const int asked = net_if.acting_master();
    try {
      return rfc_request_global_pesudo_clock(asked);
    } catch (ZMEx &e) {
      if (e.no != ERR_CLU_NODE_LOST) throw;
    }
    // The master was lost: wait while nodes are being declared dead, then
    // ask the acting master of that moment. The wait ends as soon as
    // another master acts: every other allocation of this node queues
    // behind this request, the death handling's own commits among them,
    // so waiting for that handling to end would never end.
    do usleep(100 * 1000);
    while (net_if.deading_num && net_if.deading_num() > 0 && !master_moved(asked));
  }
}

uint64_t rfc_request_global_pesudo_clock(int node) {
  if (node <= 0 || !pclock_node_alive(node) || !net_if.rfc_request) zm_raise(ERROR, ERR_CLU_NODE_LOST);
  return net_if.rfc_request(node);
}

uint64_t current_global_pesudo_clock() {
  MutexLock g(pck.clock_spin);
  return pck.counter;
}

uint64_t get_local_pesudo_clock() { return pck.local_clock.load(std::memory_order_relaxed); }

uint64_t watch_global_pesudo_clock() {
  return pclock_is_acting_master() ? current_global_pesudo_clock() << 8 : 0;
}

bool save_global_pesudo_clock() {
  MutexLock g(pck.clock_spin);
  return write_ceiling_locked();
}

void close_global_pesudo_clock() {
  MutexLock g(pck.clock_spin);
  if (pck.hfile >= 0) write_ceiling_locked();
  if (pck.hfile >= 0) close(pck.hfile);
  pck.hfile = -1;
}

void pesudo_clock_on_node_dead(int) {}

void rfc_sync_global_pesudo_clock() {
  if (!pclock_is_master()) return;
  int mirror = pclock_mirror();
  if (!pclock_node_alive(mirror) || !net_if.rfc_sync) zm_raise(ERROR, ERR_CLU_NODE_LOST);
  uint64_t theirs = net_if.rfc_sync(mirror, current_global_pesudo_clock());
  MutexLock g(pck.clock_spin);
  uint64_t old = pck.counter;
  if (theirs > old) {
    printf("modify global pesudo clock from %lld to %lld\r\n", (long long)old, (long long)theirs);
    pck.counter = theirs;
    if (!write_ceiling_locked()) raise_save_failed();
  }
}

uint64_t _rfc_request_global_pesudo_clock() { return pclock_step_counter(); }

uint64_t _rfc_sync_global_pesudo_clock(uint64_t theirs) {
  // The caller's value is what it may hand out: held here, durably, before
  // the answer says so. The counter itself stays: other nodes' checks read
  // it as a clock already reached.
  MutexLock g(pck.clock_spin);
  if (theirs > pck.reserve) pck.reserve = theirs;
  const uint64_t held = pck.counter > pck.reserve ? pck.counter : pck.reserve;
  if (held > pck.ceiling && !write_ceiling_locked()) raise_save_failed();
  return held;
}

void on_sync_global_pesudo_clock(const MsgPesudoClock *msg) {
  MutexLock g(pck.clock_spin);
  if (msg->clock > pck.counter) {
    pck.counter = msg->clock;
    // A failed save is traced; the next step, or the next save, tries again.
    raise_ceiling_locked(pck.counter);
  }
}

void sync_global_pesudo_clock(int node, uint64_t value) {
  if (!net_if.post) return;
  MsgPesudoClock msg;
  memset(&msg, 0, sizeof msg);
  msg.head[2] = 41;
  msg.head[6] = (uint8_t)my_node_id;
  msg.head[7] = (uint8_t)(my_node_id >> 8);
  msg.head[16] = (uint8_t)sizeof msg;
  msg.clock = value;
  net_if.post(node, &msg);
}

int alloc_pesudo_clock(uint64_t &out, bool reuse) {
  int64_t now = internal_time.load(std::memory_order_relaxed);
  Thd *thd = curr_thd;
  {
    MutexLock g(pck.alloc_spin);
    if (pck.b_request) {
      // Served from the block being fetched, in arrival order.
      pck.waiters.push_back(thd);
      thd->wait_state = 27;
      thd->wait_item = 0;
      ++pck.waiter_num;
      g.unlock();
      thd_wait(thd);
      out = thd->wait_item;
      thd->wait_item = 0;
      if (out == 0) zm_raise(ERROR, ERR_CLU_NODE_LOST);
      return 1;
    }
    if (reuse && pck.wheel <= 254 && now <= pck.expire_time) {
      ++pck.wheel;
      out = pck.local_clock.load(std::memory_order_relaxed) | (uint64_t)pck.wheel;
      return 1;
    }
    pck.b_request = 1;
  }
  for (;;) {
    uint64_t block = 0;
    try {
      block = request_global_pesudo_clock() << 8;
    } catch (ZMEx &) {
      // Nobody may stay queued behind a request that failed.
      Thd *w;
      {
        MutexLock g(pck.alloc_spin);
        w = pck.waiters.take_all();
        pck.waiter_num = 0;
        pck.b_request = 0;
      }
      pclock_fail_waiters(w);
      throw;
    }
    ThdWaitList<StoLockLink> served;  // newest first
    bool done = false;
    {
      MutexLock g(pck.alloc_spin);
      pck.local_clock.store(block, std::memory_order_relaxed);
      pck.expire_time = internal_time.load(std::memory_order_relaxed) + 10;
      out = block;
      int k = 0;
      while (k < 255 && !pck.waiters.empty()) {
        Thd *w = pck.waiters.pop_first();
        ++k;
        w->wait_item = block | (uint64_t)k;
        served.push_front(w);
      }
      pck.wheel = k;
      pck.waiter_num -= k;
      if (pck.waiter_num <= 0) {
        pck.waiter_num = 0;
        pck.b_request = 0;
        done = true;
      }
    }
    thd_wake_all(served, [](Thd *w) { w->wait_state = 1; });
    if (done) return 1;
  }
}

void pclock_fail_waiters(Thd *w) {
  // A waiter handed the value 0 raises the node-lost error itself.
  thd_wake_chain<StoLockLink>(w, [](Thd *t) {
    t->wait_item = 0;
    t->wait_state = 1;
  });
}
