// The pseudo clock: "PESUDO.CLK", blocks of 256 values, commit clocks from
// fresh blocks, waiters served in arrival order from blocks fetched for
// them, no value handed out twice across a restart, and the master
// thread's step once a second.
#include <gtest/gtest.h>

#include <semaphore.h>

#include <vector>

#include "storage/txn/pclock_int.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

TxOpts clock_only() {
  TxOpts o;
  o.locks = o.trans = o.txlog = o.redo = false;
  return o;
}

uint64_t file_value(TxEnv &env) {
  std::string s = read_file(env.os("XHOME/CATA/PESUDO.CLK"));
  uint64_t v = 0;
  if (s.size() == 8) memcpy(&v, s.data(), 8);
  return v;
}

}  // namespace

TEST(PClockTest, File_CreatedAndBlocksOf256) {
  TxEnv env(clock_only());
  EXPECT_EQ(file_value(env), 16777216u);
  EXPECT_EQ(current_global_pesudo_clock(), 16777216u);
  internal_time = 0;
  uint64_t c = 0;
  alloc_pesudo_clock(c, true);
  EXPECT_EQ(c, 16777217ull << 8) << "the first request fetches a block; wheel 0";
  for (uint64_t k = 1; k <= 254; ++k) {
    alloc_pesudo_clock(c, true);
    ASSERT_EQ(c, (16777217ull << 8) | k) << k;
  }
  alloc_pesudo_clock(c, true);
  EXPECT_EQ(c, (16777217ull << 8) | 255);
  alloc_pesudo_clock(c, true);
  EXPECT_EQ(c, 16777218ull << 8) << "block used up";
  // Commit clocks always take a fresh block, at wheel 0.
  uint64_t c1 = 0, c2 = 0;
  alloc_pesudo_clock(c1, false);
  alloc_pesudo_clock(c2, false);
  EXPECT_EQ(c1, 16777219ull << 8);
  EXPECT_EQ(c2, 16777220ull << 8);
  // A block older than 1 ms (10 ticks) is not reused.
  internal_time = internal_time + 11;
  alloc_pesudo_clock(c, true);
  EXPECT_EQ(c, 16777221ull << 8);
  EXPECT_EQ(get_local_pesudo_clock(), 16777221ull << 8);
  EXPECT_EQ(watch_global_pesudo_clock(), 16777221ull << 8);
}

// Mend: the file stays ahead of every value handed out, so a node restarted
// after a crash never hands out a smaller clock.
TEST(PClockTest, Restart_NeverGoesBack) {
  TxEnv env(clock_only());
  uint64_t last = 0;
  for (int i = 0; i < 12000; ++i) alloc_pesudo_clock(last, false);
  EXPECT_GE(file_value(env), last >> 8);
  // A crash: the file is read again without any save.
  init_pesudo_clock_system();
  uint64_t next = 0;
  alloc_pesudo_clock(next, false);
  EXPECT_GT(next, last);
}

// While a block is being fetched, later arrivals queue and are served in
// arrival order, 255 per block; the requester takes wheel 0 of the last
// block fetched.
TEST(PClockTest, Waiters_ServedInArrivalOrder) {
  TxEnv env(clock_only());
  static sem_t go;
  static std::atomic<int> calls{0};
  sem_init(&go, 0, 0);
  calls = 0;
  PClockNetIf nif = {};
  nif.is_master = [] { return false; };
  nif.is_acting_master = [] { return false; };
  nif.acting_master = [] { return 2; };
  nif.node_alive = [](int) { return true; };
  nif.rfc_request = [](int) -> uint64_t {
    ++calls;
    while (sem_wait(&go) != 0) {
    }
    return 1000 + calls;
  };
  set_pclock_net_if(nif);

  TxWorker first;
  auto ff = first.start([] {
    uint64_t v = 0;
    alloc_pesudo_clock(v, false);
    return v;
  });
  ASSERT_TRUE(wait_for([] { return calls == 1; }));
  constexpr int N = 300;
  std::vector<std::unique_ptr<TxWorker>> ws;
  std::vector<std::future<uint64_t>> fs;
  for (int i = 0; i < N; ++i) {
    ws.push_back(std::make_unique<TxWorker>());
    fs.push_back(ws.back()->start([] {
      uint64_t v = 0;
      alloc_pesudo_clock(v, true);
      return v;
    }));
    ASSERT_TRUE(wait_for([&] {
      MutexLock g(pck.alloc_spin);
      return pck.waiter_num == i + 1;
    })) << i;
  }
  sem_post(&go);
  ASSERT_TRUE(wait_for([] { return calls == 2; }));
  sem_post(&go);
  for (int i = 0; i < N; ++i) {
    uint64_t want = i < 255 ? (1001ull << 8) | (uint64_t)(i + 1) : (1002ull << 8) | (uint64_t)(i - 254);
    EXPECT_EQ(fs[i].get(), want) << i;
  }
  EXPECT_EQ(ff.get(), 1002ull << 8);
  {
    MutexLock g(pck.alloc_spin);
    EXPECT_EQ(pck.b_request, 0);
  }
  set_pclock_net_if(PClockNetIf{});
  sem_destroy(&go);
}

TEST(PClockTest, MasterThread_StepsOncePerSecondUntilAsked) {
  TxEnv env(clock_only());
  uint64_t start = current_global_pesudo_clock();
  auto t0 = std::chrono::steady_clock::now();
  make_pesudo_clock_thd();
  // A loaded machine may delay the first step by seconds, or let two pass
  // between looks: wait for any step, and hold the rate to its upper bound
  // (five naps of at least 200 ms each on the monotonic clock per step).
  EXPECT_TRUE(wait_for([&] { return current_global_pesudo_clock() > start; }, 60000));
  uint64_t stepped = current_global_pesudo_clock() - start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LE(stepped, (uint64_t)secs) << "at most one step a second";
  // A request changes the counter: from then on only requests move it.
  uint64_t c = 0;
  alloc_pesudo_clock(c, false);
  uint64_t after = current_global_pesudo_clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(current_global_pesudo_clock(), after);
  // The tick's rate is not held on a loaded machine: only that it runs.
  EXPECT_TRUE(wait_for([] { return internal_time > 1000; }, 60000)) << "the local tick runs";
  stop_pesudo_clock_thds();
}

// A block request whose master died waits while the death is handled. It
// holds every other allocation of the node meanwhile, the death handling's
// own commits among them: once another master acts (or this node), the
// request is made again at once, so a commit queued behind it is served
// before the death handling ends.
TEST(PClockTest, LostMaster_RequestRetriesOnceAnotherMasterActs) {
  struct Case {
    const char *name;
    bool self_takes_over;
  } cases[] = {{"node 2 acts", false}, {"this node acts", true}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    TxEnv env(clock_only());
    static std::atomic<int> acting{1}, dying{1}, calls{0};
    static std::atomic<bool> self_acting{false};
    acting = 1, dying = 1, calls = 0, self_acting = false;
    PClockNetIf nif = {};
    nif.is_master = [] { return self_acting.load(); };
    nif.is_acting_master = [] { return self_acting.load(); };
    nif.acting_master = [] { return acting.load(); };
    // Node 1 died: a call to it fails before it is sent.
    nif.node_alive = [](int n) {
      if (n == 1) ++calls;
      return n != 1;
    };
    nif.deading_num = [] { return dying.load(); };
    nif.rfc_request = [](int) -> uint64_t { return 5000; };
    set_pclock_net_if(nif);
    const uint64_t local = current_global_pesudo_clock();

    TxWorker asker, death;
    // Whatever fails, no request is left waiting when the workers end.
    struct Release {
      ~Release() { dying = 0, acting = 2; }
    } release;
    auto fa = asker.start([] {
      uint64_t v = 0;
      alloc_pesudo_clock(v, true);
      return v;
    });
    ASSERT_TRUE(wait_for([] { return calls >= 1; }));
    // The death handling commits behind the request, then (as it has
    // already) the master switches.
    auto fd = death.start([] {
      uint64_t v = 0;
      alloc_pesudo_clock(v, false);
      return v;
    });
    ASSERT_TRUE(wait_for([] {
      MutexLock g(pck.alloc_spin);
      return pck.waiter_num == 1;
    }));
    if (cs.self_takes_over) self_acting = true;
    else acting = 2;
    const bool served = fd.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    dying = 0;   // lets a request that still waits go, whatever happened
    EXPECT_TRUE(served) << "the commit waited for the death handling to end";
    const uint64_t block = cs.self_takes_over ? local + 1 : 5000;
    EXPECT_EQ(fa.get(), block << 8);
    EXPECT_EQ(fd.get(), (block << 8) | 1);
    set_pclock_net_if(PClockNetIf{});
  }
}

namespace {

// The other master as the acting one's calls see it: what it holds from
// code 153 and kind 41, made durable in its own file.
std::atomic<uint64_t> mirror_got{0};
std::atomic<bool> mirror_alive{true};
std::atomic<int> mirror_calls{0};

PClockNetIf acting_with_mirror() {
  mirror_got = 0, mirror_alive = true, mirror_calls = 0;
  PClockNetIf nif = {};
  nif.is_master = [] { return true; };
  nif.is_acting_master = [] { return true; };
  nif.acting_master = [] { return 1; };
  nif.mirror_nid = [] { return 2; };
  nif.node_alive = [](int n) { return n == 2 && mirror_alive.load(); };
  nif.rfc_sync = [](int, uint64_t v) -> uint64_t {
    ++mirror_calls;
    if (!mirror_alive) zm_raise(ERROR, ERR_CLU_NODE_LOST);
    if (v > mirror_got) mirror_got = v;
    return mirror_got;
  };
  nif.post = [](int, const MsgPesudoClock *m) {
    if (m->clock > mirror_got) mirror_got = m->clock;
  };
  return nif;
}

}  // namespace

// Mend: the other master takes over from what it was told. The acting
// master never hands out a block its live mirror does not hold, so the
// first block after a takeover is above every block handed out before it,
// however many were handed out since the last periodic copy.
TEST(PClockTest, Takeover_NeverHandsOutABlockTwice) {
  uint64_t last = 0;
  {
    TxEnv env(clock_only());
    set_pclock_net_if(acting_with_mirror());
    for (int i = 0; i < 30000; ++i) alloc_pesudo_clock(last, false);
    EXPECT_GE(mirror_got.load(), last >> 8);
    set_pclock_net_if(PClockNetIf{});
  }
  // The mirror, on its own home: it received the reserve and then acts.
  TxEnv env(clock_only());
  TX_OK(_rfc_sync_global_pesudo_clock(mirror_got.load()));
  uint64_t next = 0;
  alloc_pesudo_clock(next, false);
  EXPECT_GT(next, last);
  // What it held was on its disk before it answered: a restart of the new
  // acting master keeps that.
  init_pesudo_clock_system();
  alloc_pesudo_clock(next, false);
  EXPECT_GT(next, last);
}

// A mirror that is lost holds nothing: once it is no longer alive the
// acting master goes on without it; a live mirror is pushed only once per
// reserve, not per block.
TEST(PClockTest, Takeover_MirrorLostOrPushedAhead) {
  TxEnv env(clock_only());
  set_pclock_net_if(acting_with_mirror());
  uint64_t c = 0;
  for (int i = 0; i < 1000; ++i) alloc_pesudo_clock(c, false);
  EXPECT_EQ(mirror_calls.load(), 1) << "one push holds many blocks";
  mirror_alive = false;
  const uint64_t before = c;
  for (int i = 0; i < 200000; ++i) alloc_pesudo_clock(c, false);
  EXPECT_GT(c, before);
  EXPECT_EQ(mirror_calls.load(), 1) << "a dead mirror is not asked";
  // Back again: it is pushed past the counter before the next block.
  mirror_alive = true;
  alloc_pesudo_clock(c, false);
  EXPECT_GE(mirror_got.load(), c >> 8);
  set_pclock_net_if(PClockNetIf{});
}

// Mend: a failed write or sync of "PESUDO.CLK" is an error, and nothing
// past the value on disk is handed out; the next request tries again, and
// a restart never goes back. The mirror answers an error likewise instead
// of confirming a reserve it could not keep.
TEST(PClockTest, FileErrors_FailTheStepNotTheClock) {
  struct Case {
    const char *name;
    bool fail_write;
  } cases[] = {{"write fails", true}, {"sync fails", false}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    TxEnv env(clock_only());
    // The system calls come back whatever fails below.
    struct Restore {
      ~Restore() { file_ops = sys_file_ops; }
    } restore;
    if (cs.fail_write)
      file_ops.pwrite = [](int, const void *, size_t, off_t) -> ssize_t {
        errno = EIO;
        return -1;
      };
    else
      file_ops.fdatasync = [](int) -> int {
        errno = EIO;
        return -1;
      };
    uint64_t c = 0;
    EXPECT_NE(TX_ERR(alloc_pesudo_clock(c, false)).second, 0) << "the first block needs a save";
    EXPECT_LE(current_global_pesudo_clock(), file_value(env));
    EXPECT_NE(TX_ERR(_rfc_sync_global_pesudo_clock(file_value(env) + 50000)).second, 0);
    file_ops = sys_file_ops;
    TX_OK(alloc_pesudo_clock(c, false));
    EXPECT_GE(file_value(env), c >> 8);
    init_pesudo_clock_system();
    uint64_t next = 0;
    alloc_pesudo_clock(next, false);
    EXPECT_GT(next, c);
  }
}
