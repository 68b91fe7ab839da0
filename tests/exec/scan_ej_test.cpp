// The table scan stages over a real heap store and real transactions,
// sending into a result sink on this node: the versions each isolation
// level sees, store and position lists naming what is not there, file
// tables cut short, and a consumer that stops reading while a writer
// needs the block the stage stands on.
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "cluster/msg/msg_dispatch.h"
#include "cluster/rtrans/rtrans.h"
#include "common/test_dir.h"
#include "common/wait_for.h"
#include "exec/stages/ej_registry.h"
#include "exec/scan/seq_scan.h"
#include "exec/stages/scan_ej.h"
#include "runtime/task_pool.h"
#include "storage/heap/file_tab.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/stage_make.h"

using namespace heap_scan_test;

namespace {

int loop_post(uint16_t, MsgBuff *b) {
  b->head.seq = 0;
  msg_number_frags(b);
  return msg_handler1(b);
}

std::atomic<uint32_t> tid_seq{0};

class ScanEjTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_call_env();
    init_eject_system();
    set_udp_net_if({nullptr, &loop_post, nullptr});
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
    env_ = std::make_unique<ScanEnv>();
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    env_.reset();
  }

  EjResult *sink(uint16_t step) {
    auto *s = new EjResult(tid_, step, 0, 1, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }

  // The stage bound, when it runs, to the test thread's transaction, as a
  // local creation binds it.
  template <class T, class... A>
  T *make(A &&...a) {
    return make_test_stage<T>((uint16_t)my_node_id, std::forward<A>(a)...);
  }
  // Runs a built stage on this thread (it must fit its credit window),
  // then frees it as the stage task does.
  void run_here(DataEj *s) {
    s->scheduled.store(1);
    int no = raised([&] { s->execute(nullptr); });
    unreg_ejector(s);
    s->clear(nullptr);
    delete s;
    ASSERT_EQ(no, 0);
  }
  Eval *filter_is(const std::string &v) { return col0_is(env_->plan, v); }

  std::multiset<std::string> drain(EjResult *s) {
    std::multiset<std::string> out;
    while (const uint8_t *r = s->get_srow(1)) {
      ZMVar v{};
      load_nth_field(r, 0, &v);
      out.insert(std::string(var_ptr(&v), v.len & VAR_LEN_MASK));
      var_release(&v);
    }
    return out;
  }

  SeqScanEj *seq(uint16_t step, std::vector<uint32_t> stores, Eval *flt = nullptr) {
    return make<SeqScanEj>(tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                           (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, 1,
                           col0(env_->plan), flt, (int)stores.size(), stores.data());
  }

  std::unique_ptr<ScanEnv> env_;
  uint64_t tid_ = 0;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

// What a stage's reader sees of committed, open and deleting writers, at
// READ COMMITTED and under a snapshot, with a filter; the same rows the
// serial scan's version choice gives.
TEST_F(ScanEjTest, SeqScanSeesTheVersionsOfTheReadersLevel) {
  Store *s = env_->store;
  int64_t gone = 0, before = 0;
  {
    Writer a;
    a.insert(s, "kept");
    gone = a.insert(s, "gone");
    before = a.insert(s, "before");
    a.commit();
  }
  Writer del;
  del.remove(s, gone);
  del.commit();
  Writer open_ins;  // stays open: its row is not seen
  open_ins.insert(s, "uncommitted");
  Writer open_upd;  // stays open: its change is not seen, the old value is
  open_upd.update(s, before, "after");

  struct Case {
    const char *name;
    int iso;
    bool late_commit;   // a writer commits after the snapshot
    const char *filter;
    std::multiset<std::string> want;
  };
  const std::vector<Case> cases = {
      {"read committed", 1, false, nullptr, {"kept", "before"}},
      {"filtered", 1, false, "kept", {"kept"}},
      // The snapshot reader's view of the open update is the heap's rule's
      // (compared with the serial scan below, not pinned here).
      {"snapshot, a commit after it", 3, true, nullptr, {}},
  };
  uint16_t step = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.iso);
    Writer late;
    if (c.late_commit) {
      late.insert(s, "late");
      late.commit();
    }
    EjResult *out = sink((uint16_t)(step + 1));
    run_here(seq(step, {s->store_no}, c.filter ? filter_is(c.filter) : nullptr));
    std::multiset<std::string> got = drain(out);
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(got.count("late"), 0u);
    EXPECT_EQ(got.count("uncommitted"), 0u);
    exec_reset_planning(exec_thd());
    Eval *flt = c.filter ? filter_is(c.filter) : nullptr;
    EXPECT_EQ(run_scan(new (env_->plan) SeqScan(&env_->tab, col0(env_->plan), 1, flt, nullptr, false, false)), got);
    step = (uint16_t)(step + 2);
  }
}

// A store list naming a store not on this node, and an empty store: the
// rows of the others only.
TEST_F(ScanEjTest, SeqScanPassesOverMissingAndEmptyStores) {
  Store *empty = env_->heap.new_store(STO_MAJOR, 701);
  {
    Writer a;
    a.insert(env_->store, "x");
    a.insert(env_->store, "y");
    a.commit();
  }
  Reader r(1);
  EjResult *out = sink(11);
  run_here(seq(10, {999999, empty->store_no, env_->store->store_no, 999998}));
  EXPECT_EQ(drain(out), (std::multiset<std::string>{"x", "y"}));
}

// Positions in the order given: repeated ones give their row again, a slot
// past the block's rows, a deleted row, an unknown store and a block past
// the store's last are passed over.
TEST_F(ScanEjTest, IdxScanFetchesThePositionsGiven) {
  Store *s = env_->store;
  std::vector<int64_t> p;
  {
    Writer a;
    for (const char *v : {"a", "b", "c"}) p.push_back(a.insert(s, v));
    a.commit();
  }
  {
    Writer d;
    d.remove(s, p[1]);
    d.commit();
  }
  Reader r(1);
  uint16_t me = (uint16_t)my_node_id;
  MemCtx *saved = curr_thd->curr_mem;
  LinkMem *m = create_link_mem(task_mem, false);
  curr_thd->curr_mem = m;
  LPosTab pos;
  for (LPos l : {make_lpos(me, s->store_no, pos_blk(p[2]), pos_slot(p[2])),
                 make_lpos(me, s->store_no, pos_blk(p[0]), pos_slot(p[0])),
                 make_lpos(me, s->store_no, pos_blk(p[1]), pos_slot(p[1])),
                 make_lpos(me, s->store_no, pos_blk(p[0]), 900), make_lpos(me, 999999, 0, 0),
                 make_lpos(me, s->store_no, pos_blk(p[2]), pos_slot(p[2])), make_lpos(me, s->store_no, 500, 0)})
    pos.push_back(l);
  curr_thd->curr_mem = saved;
  EjResult *out = sink(11);
  auto *st = make<IdxScanEj>(tid_, (uint16_t)10, (uint16_t)11, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                             (const PE *)nullptr, PE{me, 0, 0}, 0, (Eval **)nullptr, 1, col0(env_->plan),
                             (Eval *)nullptr, pos);
  run_here(st);
  m->clear(m);
  mc_free(mc_owner(m), m);
  std::vector<std::string> got;
  while (const uint8_t *row = out->get_srow(1)) {
    ZMVar v{};
    load_nth_field(row, 0, &v);
    got.emplace_back(var_ptr(&v), v.len & VAR_LEN_MASK);
    var_release(&v);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"c", "a", "c"}));
}

// A file table: every complete record before one cut short; a record of
// length 0 ends the table; a missing file is an empty one.
TEST_F(ScanEjTest, HeapScanReadsCompleteRecordsOnly) {
  TempDir dir;
  auto rec = [](const std::string &v) {
    std::vector<uint8_t> img = srow_of({v});
    uint16_t n = (uint16_t)img.size();
    std::string out((const char *)&n, 2);
    out.append((const char *)img.data(), img.size());
    out.append((const char *)&n, 2);
    return out;
  };
  std::string torn = rec("cut");
  std::ofstream("a.tab", std::ios::binary) << rec("r1") << rec("r2") << torn.substr(0, torn.size() - 3);
  std::ofstream("b.tab", std::ios::binary) << rec("r1") << std::string(2, '\0') << rec("r2");
  struct Case {
    const char *path;
    std::multiset<std::string> want;
  };
  const std::vector<Case> cases = {{"a.tab", {"r1", "r2"}}, {"b.tab", {"r1"}}, {"none.tab", {}}};
  uint16_t step = 10;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    FileTable t{c.path, "T"};
    EjResult *out = sink((uint16_t)(step + 1));
    run_here(make<HeapScanEj>(tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                              (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, 1,
                              col0(env_->plan), (Eval *)nullptr, &t));
    EXPECT_EQ(drain(out), c.want);
    step = (uint16_t)(step + 2);
  }
}

// The consumer stops reading: the stage waits for credit with no block
// latched, so a writer of the block it stands on goes ahead; reading on
// then yields every row.
TEST_F(ScanEjTest, CreditWaitHoldsNoBlock) {
  Store *s = env_->store;
  std::vector<int64_t> pos;
  const std::string pad(300, 'p');
  {
    Writer a;
    for (int i = 0; i < 3000; ++i) pos.push_back(a.insert(s, std::to_string(i) + pad));
    a.commit();
  }
  Reader r(1, false);
  EjResult *out = sink(11);
  SeqScanEj *st = seq(10, {s->store_no});
  st->trans = ej_curr_trans();
  EjeList l;
  l.add(EjeNode{(uint16_t)my_node_id, 10, 0});
  fire_ejectors(l, tid_);
  int16_t at = -1;
  ASSERT_TRUE(wait_for([&] {
    MutexLock g(ej_stripe_mutex(st->stripe));
    if (!st->out[0].waiter) return false;
    at = st->r.blk;
    return true;
  }));
  int64_t victim = -1;
  for (int64_t p : pos)
    if (pos_blk(p) == at) victim = p;
  ASSERT_GE(victim, 0);
  std::atomic<bool> done{false};
  Writer w;
  std::thread t([&] {
    w.update(s, victim, "changed");
    done = true;
  });
  bool went_ahead = wait_for([&] { return done.load(); });
  std::multiset<std::string> rows = drain(out);  // frees the stage either way
  t.join();
  EXPECT_TRUE(went_ahead);
  EXPECT_EQ(rows.size(), pos.size());
}

// A cursor's stage reads on after the transaction it was bound to ended
// (autocommit commits at the end of the OPEN): a local root's record begins
// the session's next transaction with a later snapshot; a proxy is reset
// and goes back to the pool. The stage keeps the snapshot it was bound
// with, so a change committed after that stays unseen and every row comes
// out once. At every snapshot level: at REPEATABLE READ and SERIALIZABLE
// the query's command counts as writing, yet its stage must not read
// through the record either.
TEST_F(ScanEjTest, StageKeepsItsSnapshotOnceItsTransactionEnded) {
  Store *s = env_->store;
  std::vector<int64_t> pos;
  const std::string pad(300, 'p');
  {
    Writer a;
    for (int i = 0; i < 3000; ++i) pos.push_back(a.insert(s, std::to_string(i) + pad));
    a.commit();
  }
  init_trans_proxy(8192, 4);
  const RtransStubFn saved_stub = rtrans_stub_fn_now();
  set_rtrans_stub_fn([](uint16_t, uint64_t, uint16_t) {});  // no root on node 2
  constexpr uint16_t kRoot = 2;
  struct Case {
    int iso;
    bool proxy;
  };
  const Case cases[] = {{2, false}, {3, false}, {4, false}, {2, true}, {3, true}, {4, true}};
  TransCtl *own = sto_thd(curr_thd)->curr_trans;
  uint16_t step = 10;
  size_t vi = pos.size();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.proxy ? "a proxy of node 2's transaction" : "a local root") + ", level " +
                 std::to_string(c.iso));
    step = (uint16_t)(step + 10);
    // A row of the last block, which the stage has not reached.
    const int64_t victim = pos[--vi];
    const std::string changed = "changed " + std::to_string(vi);
    // A query's command as the session begins it, and the header its
    // stages are made with.
    own->iso_level = c.iso;
    begin_command(true);
    EjTransHead h = ej_curr_trans();
    const uint64_t root_tid = 0x5B0000 + tid_seq.fetch_add(1);
    if (c.proxy) {
      // As node 2's coordinator sends it.
      h.trans_id = root_tid;
      h.main_id = 0;
      h.root = kRoot;
      commit_trans(own);
    }
    EjResult *out = sink((uint16_t)(step + 1));
    SeqScanEj *st = make_test_stage<SeqScanEj>(
        c.proxy ? kRoot : (uint16_t)my_node_id, tid_, step, (uint16_t)(step + 1), (uint8_t)0, (uint16_t)1,
        (uint8_t)6, (int16_t)0, 0, (const PE *)nullptr, PE{(uint16_t)my_node_id, 0, 0}, 0, (Eval **)nullptr, 1,
        col0(env_->plan), (Eval *)nullptr, 1, &s->store_no);
    st->trans = h;
    EjeList l;
    l.add(EjeNode{(uint16_t)my_node_id, step, 0});
    fire_ejectors(l, tid_);
    int16_t at = -1;
    ASSERT_TRUE(wait_for([&] {
      MutexLock g(ej_stripe_mutex(st->stripe));
      if (!st->out[0].waiter) return false;
      at = st->r.blk;
      return true;
    }));
    ASSERT_GT(pos_blk(victim), at);
    {
      Writer w;
      w.update(s, victim, changed);
      w.commit();
    }
    std::optional<Reader> next;
    if (c.proxy) {
      uint64_t clock = 0;
      alloc_pesudo_clock(clock, false);
      commit_proxy_trans(kRoot, root_tid, false, clock);
      EXPECT_EQ(find_proxy_trans(kRoot, root_tid), nullptr);
    } else {
      commit_trans(own);
      next.emplace(2);
    }
    std::multiset<std::string> rows = drain(out);
    EXPECT_EQ(rows.size(), pos.size());
    EXPECT_EQ(rows.count(changed), 0u);
    EXPECT_EQ(rows.count(std::to_string(vi) + pad), 1u);
  }
  own->iso_level = 1;
  set_rtrans_stub_fn(saved_stub);
}

}  // namespace
