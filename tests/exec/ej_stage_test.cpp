// Distributed stages over a loopback network: nodes 2 and 3 are labels on
// pipes of this process, and what is posted to them comes straight back
// through msg_handler1. A test producer stage sends its rows by each
// distribution kind to result sinks, through filter and subquery stages;
// the credit window, fragment chains, cancels, node loss, kills and the
// signal sender's check are checked at the messages and the wait states.
#include "exec_env.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cluster/msg/msg_dispatch.h"
#include "common/wait_for.h"
#include "cluster/setup/clu_setup.h"
#include "catalog/obj/obj_notice.h"
#include "cluster/remote/rfc_frame.h"
#include "exec/ship/eval_msg.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/filter_ej.h"
#include "runtime/task_pool.h"
#include "runtime/thd_init.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/stage_make.h"
#include "types/tag_hash.h"

namespace {

// What the loopback saw: data messages per destination node and the
// number of buffers of each.
struct Loopback {
  std::mutex mu;
  std::map<int, int> data_msgs;       // node -> kind-55 messages
  std::vector<int> chain_lens;        // buffers of each kind-55 message
  static inline Loopback *self = nullptr;

  // Multi-node calls to the other nodes are kept for the test to answer
  // in their place (an answer must come from the node it was sent to).
  std::vector<MsgBuff *> held_calls;

  static int post(uint16_t dst, MsgBuff *b) {
    if (b->head.kind == MSG_RMC_REQ) {
      std::lock_guard<std::mutex> g(self->mu);
      self->held_calls.push_back(b);
      return 0;
    }
    if (b->head.kind == MSG_EJE_DATA) {
      int n = 0;
      for (MsgBuff *f = b; f; f = f->next_frag) ++n;
      std::lock_guard<std::mutex> g(self->mu);
      ++self->data_msgs[dst];
      self->chain_lens.push_back(n);
    }
    b->head.seq = 0;
    msg_number_frags(b);
    return msg_handler1(b);
  }
  MsgBuff *take_call() {
    std::lock_guard<std::mutex> g(mu);
    if (held_calls.empty()) return nullptr;
    MsgBuff *b = held_calls.front();
    held_calls.erase(held_calls.begin());
    return b;
  }
  int data_to(int node) {
    std::lock_guard<std::mutex> g(mu);
    return data_msgs[node];
  }
};

using RowImg = std::vector<uint8_t>;

// Sends its rows (published in both input slots while they go) and ends;
// `gate`, when set, holds an error back until it opens.
struct TestProducer : DataEj {
  using DataEj::DataEj;
  std::vector<RowImg> rows;
  std::atomic<Thd *> thd{nullptr};
  std::atomic<bool> *gone = nullptr;
  std::atomic<bool> *gate = nullptr;
  std::atomic<int> *raised_no = nullptr;
  int fail_after = -1;   // raises 1040 after that many rows
  int64_t raw_values = 0;   // sends 0 .. raw_values - 1 as bare 8-byte records on pipe 0

  ~TestProducer() override {
    if (gone) gone->store(true);
  }
  void execute(char *frame) override {
    thd.store(curr_thd);
    ExecThd *ex = exec_thd();
    try {
      for (int64_t v = 0; v < raw_values; ++v) eject_data(0, &v, 8);
      int sent = 0;
      for (const RowImg &r : rows) {
        if (sent++ == fail_after) zm_raise(ERROR, 1040);
        ex->in_row1 = ex->in_row2 = r.data();
        eject_srow(frame, r.data(), (int)r.size());
      }
    } catch (ZMEx &e) {
      if (raised_no) raised_no->store(e.no);
      while (gate && !gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      throw;
    }
    end_eject();
  }
};

// A stage built as a creation call builds it.
template <class T, class... A>
T *make_stage(A &&...a) {
  return make_test_stage<T>(0, std::forward<A>(a)...);
}

std::atomic<uint32_t> tid_seq{0};

class EjStageTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ensure_call_env();
    init_eject_system();
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    for (int i = 0; i < 3; ++i) {
      nodes_[i].id = (uint16_t)(i + 1);
      nodes_[i].state = NODE_ALIVE;
      nodes_[i].flags = NODE_WORKER;
    }
    clu_nodes = nodes_;
    max_node_num = 3;
    Loopback::self = &loop_;
    set_udp_net_if({nullptr, &Loopback::post, nullptr});
    saved_window_ = eje_wind_num;
    eje_wind_num = 8;
    tid_ = (uint64_t)my_node_id << 24 | (tid_seq.fetch_add(1) + 1);
    thd_->curr_mem = plan_;
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }))
        << ej_registered_count() << " stages left";
    for (EjResult *s : sinks_) {
      unreg_ejector(s);
      s->clear(nullptr);
      delete s;
    }
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    while (MsgBuff *b = loop_.take_call()) free_udp_buff(b);
    Loopback::self = nullptr;
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    eje_wind_num = saved_window_;
    thd_->curr_mem = &thd_->own_mem;
    ExecTest::TearDown();
  }

  EjResult *sink(uint16_t step, uint8_t lpu, int senders, int pe_num = 0, const PE *pes = nullptr) {
    auto *s = new EjResult(tid_, step, lpu, senders, &list_, pe_num, pes);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  TestProducer *producer(uint16_t step, uint8_t lpu, uint16_t aim_step, uint8_t mode, std::vector<PE> dests,
                         PE dest_pe = PE{}, int key_num = 0, Eval **keys = nullptr) {
    PE *d = (PE *)mc_alloc0(plan_, (uint32_t)(sizeof(PE) * (dests.size() + 1)));
    for (size_t i = 0; i < dests.size(); ++i) d[i] = dests[i];
    return make_stage<TestProducer>(tid_, step, aim_step, lpu, (uint16_t)1, mode, (int16_t)0, (int)dests.size(), d,
                                    dest_pe, key_num, keys, 0, nullptr, nullptr, 0u);
  }
  void start(std::initializer_list<EjeNode> nodes) {
    EjeList l;
    for (const EjeNode &n : nodes) l.add(n);
    fire_ejectors(l, tid_);
  }
  // Every row of a sink until its end: (row, tag).
  std::vector<std::pair<RowImg, uint32_t>> drain(EjResult *s, bool tagged) {
    std::vector<std::pair<RowImg, uint32_t>> got;
    for (;;) {
      uint32_t tag = 0;
      const uint8_t *r = tagged ? s->get_srow(1, tag) : s->get_srow(1);
      if (!r) return got;
      got.push_back({RowImg(r, r + ej_srow_len(r, 1 << 20)), tag});
    }
  }
  Eval *col(int c) { return make_row_img_col(plan_, 1, c, TID_CHAR); }

  Loopback loop_;
  CluNode nodes_[3]{};
  CluNode *saved_nodes_ = nullptr;
  int32_t saved_max_ = 0;
  int32_t saved_window_ = 8;
  uint64_t tid_ = 0;
  EjeList list_;
  std::vector<EjResult *> sinks_;
};

// A row of one text column of exactly `len` bytes in all.
RowImg row_of_len(int len, char fill) {
  int data = len - (len - 3 > 255 ? 5 : 4) + 0;
  RowImg r = srow_of({std::string((size_t)data, fill)});
  EXPECT_EQ((int)r.size(), len);
  return r;
}

TEST_F(EjStageTest, WindowOfEightThenOneMessagePerReceipt) {
  // 500-byte rows: one per message of 924 bytes.
  EjResult *s = sink(2, 0, 1);
  TestProducer *p = producer(1, 5, 2, 6, {}, PE{2, 0, 0});
  for (int i = 0; i < 20; ++i) p->rows.push_back(row_of_len(500, (char)('a' + i)));
  const std::vector<RowImg> sent = p->rows;
  start({{2, 1, 5}});
  ASSERT_TRUE(wait_for([&] {
    Thd *t = p->thd.load();
    return t && t->wait_state.load() == WAIT_EJ_CREDIT;
  }));
  EXPECT_EQ(loop_.data_to(2), 8);
  // Each fully read message gives back one credit: exactly one more goes.
  for (int k = 1; k <= 3; ++k) {
    const uint8_t *r = s->get_srow(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[10], (uint8_t)('a' + k - 1));
    ASSERT_TRUE(wait_for([&] { return loop_.data_to(2) == 8 + k && p->thd.load()->wait_state.load() == WAIT_EJ_CREDIT; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(loop_.data_to(2), 8 + k);
  }
  auto rest = drain(s, false);
  ASSERT_EQ(rest.size(), 17u);
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i].first, sent[i + 3]);
}

// Every worker but one held elsewhere: the stage on the last worker falls
// asleep while the stage it needs waits in the queue behind it (a producer
// out of credits with its consumer queued by its first message, or a
// consumer waiting for data with its producer started after it). The
// sleeper makes the pool grow, so the query ends without the pool's
// periodic check (which these tests do not run).
TEST_F(EjStageTest, StageAsleepOnTheLastWorkerLetsTheQueuedStageRun) {
  use_fn_tasks();
  struct Case {
    const char *name;
    bool consumer_first;
  };
  const Case cases[] = {{"producer out of credits, consumer queued", false},
                        {"consumer waiting for data, producer queued", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tid_ = (uint64_t)my_node_id << 24 | (tid_seq.fetch_add(1) + 1);
    EjResult *s = sink(3, 0, 1);
    const PE filter_pe{2, 0, 0};
    make_stage<FilterEj>(tid_, (uint16_t)2, (uint16_t)3, filter_pe.lpu, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                         (const PE *)nullptr, PE{1, 0, 0}, 0, (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr, 1);
    // 500-byte rows, one message each: three windows' worth.
    TestProducer *p = producer(1, 0, 2, 6, {}, filter_pe);
    for (int i = 0; i < 24; ++i) p->rows.push_back(row_of_len(500, (char)('a' + i)));
    const std::vector<RowImg> sent = p->rows;
    Gate gate;
    gate.occupy(task_thds_num - 1);
    if (c.consumer_first) {
      start({{2, 2, 0}});
      ASSERT_TRUE(wait_for([] {
        int idle = 0;
        for (int g = 0; g < task_grp_num; ++g) idle += task_idle_workers(g);
        return idle == 0;
      }));
    }
    start({{2, 1, 0}});
    // Rows at the sink mean both stages ran beside the held workers.
    bool ran = wait_for([&] {
      MutexLock g(ej_stripe_mutex(s->stripe));
      return s->in[0].head != nullptr;
    });
    gate.open(100000);
    EXPECT_TRUE(ran) << "the queued stage waited for a worker to come free";
    std::vector<RowImg> got;
    for (auto &[r, t] : drain(s, false)) got.push_back(r);
    EXPECT_EQ(got, sent);
  }
}

TEST_F(EjStageTest, RecordsAtTheMessageBoundaryAndPastIt) {
  // mode 1 with no keys: tag 0 on pipe 0; mode 6 untagged.
  struct Case {
    uint8_t mode;
    int extra;   // row length = room (less the tag) + extra
    int buffers;
  };
  const int room = msg_data_size;
  for (Case c : {Case{1, 0, 1}, Case{1, 1, 2}, Case{6, 0, 1}, Case{6, 1, 2}}) {
    SCOPED_TRACE(testing::Message() << "mode " << (int)c.mode << " extra " << c.extra);
    bool tagged = c.mode == 1;
    uint16_t step = (uint16_t)(10 + c.mode * 2 + c.extra * 20);
    EjResult *s = sink((uint16_t)(step + 1), 0, 1);
    TestProducer *p = producer(step, 0, (uint16_t)(step + 1), c.mode, {PE{2, 0, 0}}, PE{2, 0, 0});
    RowImg big = row_of_len(room - (tagged ? 4 : 0) + c.extra, 'z');
    p->rows = {big};
    {
      std::lock_guard<std::mutex> g(loop_.mu);
      loop_.chain_lens.clear();
    }
    start({{2, step, 0}});
    auto got = drain(s, tagged);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, big);
    EXPECT_EQ(got[0].second, 0u);
    std::lock_guard<std::mutex> g(loop_.mu);
    EXPECT_EQ(loop_.chain_lens, std::vector<int>{c.buffers});
  }
}

TEST_F(EjStageTest, EveryDistributionKindReachesItsPipes) {
  // Three destinations; rows "k<i>" with a second column.
  const PE dests[3] = {{2, 0, 0}, {2, 1, 0}, {3, 2, 0}};
  std::vector<RowImg> rows;
  for (int i = 0; i < 12; ++i) rows.push_back(srow_of({"k" + std::to_string(i), std::string(i, 'v')}));
  auto key_tag = [&](const RowImg &r) {
    std::string k = "k" + std::to_string(&r - rows.data());
    return (uint32_t)tag_hash(0, k.data(), (int32_t)k.size());
  };
  for (int mode = 0; mode <= 9; ++mode) {
    SCOPED_TRACE(testing::Message() << "eje_mode " << mode);
    uint16_t step = (uint16_t)(100 + mode * 2);
    bool tagged = mode == 1 || mode == 2 || mode == 3 || mode == 7 || mode == 8;
    EjResult *s[3];
    for (int d = 0; d < 3; ++d) s[d] = sink((uint16_t)(step + 1), dests[d].lpu, mode == 6 && d != 2 ? 0 : 1);
    Eval **keys = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
    keys[0] = col(0);
    TestProducer *p = producer(step, 9, (uint16_t)(step + 1), (uint8_t)mode, {dests[0], dests[1], dests[2]},
                               dests[2], 1, keys);
    p->rows = rows;
    start({{2, step, 9}});
    // Expected (sink, row, tag) from the kind's rule.
    std::multiset<std::tuple<int, RowImg, uint32_t>> want, got;
    for (size_t i = 0; i < rows.size(); ++i) {
      const RowImg &r = rows[i];
      uint32_t kt = key_tag(r);
      uint32_t wt = (uint32_t)tag_hash(0, r.data(), (int32_t)r.size());
      switch (mode) {
        case 1:
        case 2: want.insert({ej_hash_pipe(kt, 3), r, kt}); break;
        case 3: want.insert({ej_hash_pipe(wt, 3), r, wt}); break;
        case 4:
          for (int d = 0; d < 3; ++d) want.insert({d, r, 0});
          break;
        case 5: want.insert({(int)(i % 3), r, 0}); break;
        case 6: want.insert({2, r, 0}); break;
        case 7:
          for (int d = 0; d < 3; ++d) want.insert({d, r, kt});
          break;
        case 8: want.insert({(int)(i % 3), r, kt}); break;
        default: break;
      }
    }
    for (int d = 0; d < 3; ++d)
      for (auto &[r, t] : drain(s[d], tagged)) got.insert({d, r, t});
    EXPECT_EQ(got, want);
  }
}

// Tags alike in their low bits, as keys that differ only above each
// word's lowest byte give: a pipe taken from those bits sends every row to
// one stage. Each of four stages gets within twice its share.
TEST_F(EjStageTest, RowsWhoseTagsShareTheirLowBitsSpreadOverTheStages) {
  const PE dests[4] = {{2, 0, 0}, {2, 1, 0}, {3, 2, 0}, {3, 3, 0}};
  constexpr int kRows = 400;
  for (uint8_t mode : {(uint8_t)1, (uint8_t)3}) {
    SCOPED_TRACE(testing::Message() << "eje_mode " << (int)mode);
    std::vector<RowImg> rows;
    for (int i = 0; (int)rows.size() < kRows; ++i) {
      std::string k = "key" + std::to_string(i * 256);
      RowImg r = srow_of({k, "a fixed second column"});
      uint32_t t = mode == 1 ? (uint32_t)tag_hash(0, k.data(), (int32_t)k.size())
                             : (uint32_t)tag_hash(0, r.data(), (int32_t)r.size());
      if ((t & 15u) == 0) rows.push_back(r);
    }
    uint16_t step = (uint16_t)(300 + mode * 2);
    EjResult *s[4];
    for (int d = 0; d < 4; ++d) s[d] = sink((uint16_t)(step + 1), dests[d].lpu, 1);
    Eval **keys = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
    keys[0] = col(0);
    TestProducer *p =
        producer(step, 9, (uint16_t)(step + 1), mode, {dests[0], dests[1], dests[2], dests[3]}, PE{}, 1, keys);
    p->rows = rows;
    start({{2, step, 9}});
    int total = 0;
    for (int d = 0; d < 4; ++d) {
      int n = (int)drain(s[d], true).size();
      total += n;
      EXPECT_GE(n, kRows / 4 / 2) << "stage " << d;
      EXPECT_LE(n, kRows / 4 * 2) << "stage " << d;
    }
    EXPECT_EQ(total, kRows);
  }
}

TEST_F(EjStageTest, FilterStagesBetweenThreeNodes) {
  // Two producers (nodes 2, 3) deal rows round robin to two filters
  // (nodes 2, 3), which keep rows whose second column is not NULL and
  // hand them to the sink on this node.
  const PE filters[2] = {{2, 0, 0}, {3, 1, 0}};
  EjResult *s = sink(3, 0, 2);
  Eval *keep = make_notnul(plan_, col(1));
  for (int f = 0; f < 2; ++f)
    make_stage<FilterEj>(tid_, (uint16_t)2, (uint16_t)3, filters[f].lpu, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                         (const PE *)nullptr, PE{1, 0, 0}, 0, (Eval **)nullptr, 0, (Eval **)nullptr, keep, 2);
  std::multiset<RowImg> want;
  for (int k = 0; k < 2; ++k) {
    TestProducer *p = producer(1, (uint8_t)k, 2, 5, {filters[0], filters[1]});
    for (int i = 0; i < 300; ++i) {
      RowImg r = srow_of({std::to_string(k) + ":" + std::to_string(i), i % 3 ? std::string(40, 'x') : "\x01NULL"});
      if (i % 3) want.insert(r);
      p->rows.push_back(r);
    }
  }
  start({{2, 1, 0}, {3, 1, 1}, {2, 2, 0}, {3, 2, 1}});
  std::multiset<RowImg> got;
  for (auto &[r, t] : drain(s, false)) got.insert(r);
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
}

TEST_F(EjStageTest, SubqueryStopsAtItsConditionAndReleasesItsSenders) {
  // Stops at the first row whose second column is NULL (row 5); outputs
  // the first column and the row counter. The producer's 100 rows of one
  // message each outrun the window: discard receipts let it finish.
  EjResult *s = sink(3, 0, 1);
  Eval **outs = (Eval **)mc_alloc0(plan_, 2 * sizeof(Eval *));
  auto *q = make_stage<SubQryEj>(tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                                 (const PE *)nullptr, PE{1, 0, 0}, 0, (Eval **)nullptr, 2, outs, (Eval *)nullptr, 1,
                                 make_notnul(plan_, col(1)), false);
  outs[0] = col(0);
  outs[1] = make_stage_rownum(plan_, q);
  std::atomic<bool> gone{false};
  TestProducer *p = producer(1, 0, 2, 6, {}, PE{2, 0, 0});
  p->gone = &gone;
  for (int i = 0; i < 100; ++i)
    p->rows.push_back(srow_of({"r" + std::to_string(i), i == 5 ? "\x01NULL" : std::string(600, 'y')}));
  g_debug_print = true;
  testing::internal::CaptureStdout();
  start({{2, 1, 0}, {2, 2, 0}});
  auto got = drain(s, false);
  ASSERT_TRUE(wait_for([&] { return gone.load() && ej_registered_count() == 1; }));
  std::string printed = testing::internal::GetCapturedStdout();
  g_debug_print = false;
  EXPECT_NE(printed.find("execute step=2 lpu=0 aim_step=3 eje_mode=6 eje_num=5"), std::string::npos) << printed;
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    ZMVar v{};
    load_nth_field(got[i].first.data(), 0, &v);
    EXPECT_EQ(bytes_of(v), "r" + std::to_string(i));
    load_nth_field(got[i].first.data(), 1, &v);
    EXPECT_EQ(*(const int32_t *)var_ptr(&v), i + 1);
  }
  EXPECT_TRUE(wait_for([&] { return gone.load(); })) << "the producer still waits for credits";
}

TEST_F(EjStageTest, ChainedSubqueryProjectsInItsFirstStagesThread) {
  // The producer's rows go through a chained subquery stage (its first
  // column only) and leave by the chained stage's pipes; an error of the
  // producer reaches the chained stage's destination.
  struct Case {
    int fail_after;
    int rows, error;
  };
  for (Case c : {Case{-1, 20, 0}, Case{7, 7, 1040}}) {
    SCOPED_TRACE(c.fail_after);
    uint16_t step = (uint16_t)(c.fail_after < 0 ? 60 : 70);
    EjResult *s = sink((uint16_t)(step + 2), 0, 1);
    TestProducer *p = producer(step, 0, (uint16_t)(step + 1), 6, {}, PE{3, 9, 0});
    p->fail_after = c.fail_after;
    MemCtx *saved = thd_->curr_mem;
    thd_->curr_mem = p->owner;
    Eval **outs = (Eval **)mc_alloc0(p->owner, sizeof(Eval *));
    outs[0] = make_row_img_col(p->owner, 1, 0, TID_CHAR);
    p->chain = new (p->owner) SubQryEj(tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), 0, 1, 6, 0, 0, nullptr,
                                       PE{2, 0, 0}, 0, nullptr, 1, outs, nullptr, 0, nullptr, true);
    thd_->curr_mem = saved;
    for (int i = 0; i < 20; ++i) p->rows.push_back(srow_of({"c" + std::to_string(i), std::string(30, 'w')}));
    start({{2, step, 0}});
    std::vector<std::pair<RowImg, uint32_t>> got;
    int err = raised([&] { got = drain(s, false); });
    EXPECT_EQ(err, c.error);
    if (!c.error) {
      ASSERT_EQ(got.size(), (size_t)c.rows);
      for (int i = 0; i < c.rows; ++i) EXPECT_EQ(got[i].first, srow_of({"c" + std::to_string(i)}));
    }
    // Nothing went to the first stage's own pipe (node 3).
    EXPECT_EQ(loop_.data_to(3), 0);
  }
}

TEST_F(EjStageTest, RawEightByteValuesReadBackInOrder) {
  // Many messages of 8-byte records (115 to a message of 924 bytes).
  EjResult *s = sink(2, 0, 1);
  TestProducer *p = producer(1, 0, 2, 6, {}, PE{2, 0, 0});
  p->raw_values = 1000;
  start({{2, 1, 0}});
  long long v = -1;
  for (long long want = 0; want < 1000; ++want) {
    ASSERT_TRUE(s->get_data(1, v));
    ASSERT_EQ(v, want);
  }
  EXPECT_FALSE(s->get_data(1, v));
  EXPECT_EQ(v, 0);
  EXPECT_GT(loop_.data_to(2), 8);
}

TEST_F(EjStageTest, DataForNoStageTurnsTheSenderToDiscard) {
  std::atomic<bool> gone{false};
  TestProducer *p = producer(1, 0, 2, 6, {}, PE{2, 0, 0});
  p->gone = &gone;
  for (int i = 0; i < 50; ++i) p->rows.push_back(row_of_len(500, 'q'));
  start({{2, 1, 0}});
  EXPECT_TRUE(wait_for([&] { return gone.load(); }));
  EXPECT_EQ(loop_.data_to(2), 1);
}

TEST_F(EjStageTest, SignalsOnlyFromTheCoordinator) {
  struct Case {
    uint16_t src;
    bool starts;
  };
  for (Case c : {Case{2, false}, Case{(uint16_t)my_node_id, true}}) {
    SCOPED_TRACE(c.src);
    uint16_t step = (uint16_t)(40 + c.src);
    EjResult *s = sink((uint16_t)(step + 1), 0, 1);
    TestProducer *p = producer(step, 0, (uint16_t)(step + 1), 6, {}, PE{1, 0, 0});
    MsgBuff *b = make_msg(MSG_EJE_SIG, EJ_SIG_LEN);
    b->head.src = c.src;
    b->head.dst = (uint16_t)my_node_id;
    b->head.frag_cnt = 1;
    msg_set<uint64_t>(b, 24, tid_);
    msg_set<uint16_t>(b, 32, step);
    msg_set<uint32_t>(b, 40, EJ_SIG_START);
    msg_handler1(b);
    if (c.starts) {
      EXPECT_TRUE(drain(s, false).empty());
    } else {
      EXPECT_EQ(p->scheduled.load(), 0);
      start({{1, step, 0}});
      EXPECT_TRUE(drain(s, false).empty());
    }
  }
}

TEST_F(EjStageTest, CancelFreesIdleStagesAtOnceAndWaitsForRunningOnes) {
  // Idle: two filter stages never started go without a receipt.
  for (uint8_t l = 0; l < 2; ++l)
    make_stage<FilterEj>(tid_, (uint16_t)2, (uint16_t)3, l, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                         (const PE *)nullptr, PE{1, 0, 0}, 0, (Eval **)nullptr, 0, (Eval **)nullptr,
                         (Eval *)nullptr, 1);
  EjeList idle;
  idle.add({1, 2, 0});
  idle.add({1, 2, 1});
  cancel_ejectors(idle, 0, nullptr, tid_);
  EXPECT_EQ(ej_registered_count(), 0);
  EXPECT_EQ(ej_receipt_count(), 0);

  // Running: a producer waiting for credits is cancelled; the canceller
  // waits until its task has sent the receipt.
  EjResult *s = sink(2, 0, 1);
  (void)s;
  std::atomic<bool> gate{false};
  std::atomic<int> raised{0};
  TestProducer *p = producer(1, 0, 2, 6, {}, PE{1, 0, 0});
  p->gate = &gate;
  p->raised_no = &raised;
  for (int i = 0; i < 30; ++i) p->rows.push_back(row_of_len(500, 'c'));
  start({{1, 1, 0}});
  ASSERT_TRUE(wait_for([&] {
    Thd *t = p->thd.load();
    return t && t->wait_state.load() == WAIT_EJ_CREDIT;
  }));
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    ThdScope t;
    EjeList l;
    l.add({1, 1, 0});
    cancel_ejectors(l, 0, nullptr, tid_);
    done = true;
  });
  ASSERT_TRUE(wait_for([&] { return raised.load() != 0; }));
  EXPECT_EQ(raised.load(), ERR_EJ_CANCELLED);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load()) << "the canceller did not wait for the receipt";
  gate = true;
  canceller.join();
  EXPECT_EQ(ej_receipt_count(), 0);
}

TEST_F(EjStageTest, ProducerNodeLostFailsTheSinkAndReleasesTheCanceller) {
  const PE pes[2] = {{1, 0, 0}, {2, 0, 0}};
  EjResult *s = sink(2, 0, 1, 2, pes);
  TestProducer *p = producer(1, 0, 2, 6, {}, PE{1, 0, 0});
  for (int i = 0; i < 30; ++i) p->rows.push_back(row_of_len(500, 'd'));
  start({{2, 1, 0}});
  ASSERT_TRUE(wait_for([&] {
    Thd *t = p->thd.load();
    return t && t->wait_state.load() == WAIT_EJ_CREDIT;
  }));
  // The cancel call to node 2 is answered here as node 2 would: its
  // stage's receipt then comes from this node, so the canceller keeps
  // waiting for node 2 until that node is lost.
  std::atomic<Thd *> cthd{nullptr};
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    ThdScope t;
    cthd = t.get();
    EjeList l;
    l.add({2, 1, 0});
    cancel_ejectors(l, 0, nullptr, tid_);
    done = true;
  });
  MsgBuff *req = nullptr;
  ASSERT_TRUE(wait_for([&] { return (req = loop_.take_call()) != nullptr; }));
  EXPECT_EQ(req->head.dst, 2);
  uint8_t count = (uint8_t)on_cancel_ejector(msg_get<uint64_t>(req, 48), 1, msg_get<uint64_t>(req, 56));
  EXPECT_EQ(count, 1);
  answer_as(2, req, MSG_RMC_RES, &count, 1);
  free_udp_buff(req);
  ASSERT_TRUE(wait_for([&] {
    Thd *t = cthd.load();
    return t && t->wait_state.load() == WAIT_EJ_CANCEL && ej_registered_count() == 1;
  }));
  EXPECT_FALSE(done.load());
  // The sink's reader: the rows already here, then the loss.
  int err = 0, level = 0, rows = 0;
  std::atomic<Thd *> rthd{nullptr};
  std::thread reader([&] {
    ThdScope t;
    ExecThd ex{};
    t->exec = &ex;
    rthd = t.get();
    try {
      while (s->get_srow(1)) ++rows;
    } catch (ZMEx &e) {
      err = e.no;
      level = e.level;
    }
  });
  ASSERT_TRUE(wait_for([&] {
    Thd *t = rthd.load();
    return t && t->wait_state.load() == WAIT_EJ_DATA;
  }));
  eje_on_node_dead(2);
  reader.join();
  canceller.join();
  EXPECT_EQ(err, ERR_EJ_NODE_LOST);
  EXPECT_EQ(level, ERROR);
  EXPECT_LT(rows, 30);
  EXPECT_EQ(ej_receipt_count(), 0);
}

TEST_F(EjStageTest, KilledWaitsEndWithErrorOne) {
  EjResult *s = sink(2, 0, 1);
  int err = 0, level = 0;
  std::atomic<Thd *> rthd{nullptr};
  std::thread reader([&] {
    ThdScope t;
    rthd = t.get();
    try {
      s->get_srow(1);
    } catch (ZMEx &e) {
      err = e.no;
      level = e.level;
    }
  });
  ASSERT_TRUE(wait_for([&] {
    Thd *t = rthd.load();
    return t && t->wait_state.load() == WAIT_EJ_DATA;
  }));
  abort_stage_waiter(rthd.load(), 0);
  reader.join();
  EXPECT_EQ(err, ERR_EJ_KILLED);
  EXPECT_EQ(level, 4);
  // The stage keeps its error for its next read.
  EXPECT_EQ(raised([&] { s->get_srow(1); }), ERR_EJ_KILLED);

  // A canceller waiting for a receipt that will never come (node 2
  // announced one) is let go by the kill.
  std::atomic<Thd *> cthd{nullptr};
  std::thread canceller([&] {
    ThdScope t;
    cthd = t.get();
    EjeList l;
    l.add({2, 5, 0});
    cancel_ejectors(l, 0, nullptr, tid_);
  });
  MsgBuff *req = nullptr;
  ASSERT_TRUE(wait_for([&] { return (req = loop_.take_call()) != nullptr; }));
  uint8_t one = 1;
  answer_as(2, req, MSG_RMC_RES, &one, 1);
  free_udp_buff(req);
  ASSERT_TRUE(wait_for([&] {
    Thd *t = cthd.load();
    return t && t->wait_state.load() == WAIT_EJ_CANCEL;
  }));
  EXPECT_EQ(ej_receipt_count(), 1);
  abort_stage_waiter(cthd.load(), 0);
  canceller.join();
  EXPECT_EQ(ej_receipt_count(), 0);
}

TEST_F(EjStageTest, StagesOfALostCoordinatorEndWith1125) {
  // Query of node 2: a filter stage never started and its sink here.
  tid_ = (uint64_t)2 << 24 | 77;
  EjResult *s = sink(3, 0, 1);
  make_stage<FilterEj>(tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0,
                       (const PE *)nullptr, PE{1, 0, 0}, 0, (Eval **)nullptr, 0, (Eval **)nullptr, (Eval *)nullptr,
                       1);
  eje_on_node_dead(2);
  // The filter's task ran, raised and went; the sink fails too.
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == 1; }));
  EXPECT_EQ(raised([&] { s->get_srow(1); }), ERR_EJ_NODE_LOST);
}


// --- Creation calls ---------------------------------------------------------------

// The stage (step, lpu) of the test's query, if registered.
DataEj *stage_at(uint64_t tid, uint16_t step, uint8_t lpu) {
  MutexLock g(ej_stripe_mutex(ej_bucket(tid, step, lpu) % (uint32_t)eje_para_num));
  return get_data_ej(tid, step, lpu);
}

TEST_F(EjStageTest, CreatedFilterStageRunsItsShippedCondition) {
  // Producer -> a filter stage made by the single-node call to this node
  // (its condition rebuilt from the message) -> sink.
  EjResult *s = sink(3, 0, 1);
  rfc_cre_filt_ej(nullptr, PE{1, 2, 0}, tid_, 2, 3, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 0, nullptr,
                  make_notnul(plan_, col(1)), 1);
  DataEj *f = stage_at(tid_, 2, 2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->stage_kind, EJ_FILTER);
  EXPECT_NE(f->owner, nullptr);
  EXPECT_EQ(f->owner_node, 1);
  EXPECT_EQ(f->trans.trans_id, 0u) << "no transaction here, none handed over";
  ASSERT_NE(f->filter, nullptr);
  TestProducer *p = producer(1, 0, 2, 6, {}, PE{1, 2, 0});
  std::vector<RowImg> want;
  for (int i = 0; i < 50; ++i) {
    RowImg r = srow_of({"f" + std::to_string(i), i % 4 ? std::string(10, 'k') : "\x01NULL"});
    if (i % 4) want.push_back(r);
    p->rows.push_back(r);
  }
  start({{1, 1, 0}, {1, 2, 2}});
  std::vector<RowImg> got;
  for (auto &[r, t] : drain(s, false)) got.push_back(r);
  EXPECT_EQ(got, want);
}

TEST_F(EjStageTest, MultiNodeCallSendsOneMessagePerNodeAndBuildsOneStagePerEntry) {
  // Node 2 is named twice and gets one request; this node, named twice
  // too, builds a subquery stage for each of its entries with their lpu.
  PE list[4] = {{2, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  Eval **outs = (Eval **)mc_alloc0(plan_, 2 * sizeof(Eval *));
  outs[0] = col(0);
  outs[1] = make_rownum_node(plan_, nullptr);
  std::atomic<bool> done{false};
  CallErr err{-1, -1};
  std::thread caller([&] {
    ThdScope t;
    err = CALL_ERR(rmc_cre_subqry_ej(nullptr, tid_, 2, 3, 1, 5, 4, list, PE{}, 0, nullptr, 2, outs, nullptr,
                                     make_notnul(plan_, col(1)), 2));
    done = true;
  });
  MsgBuff *req = nullptr;
  ASSERT_TRUE(wait_for([&] { return (req = loop_.take_call()) != nullptr; }));
  EXPECT_EQ(req->head.dst, 2);
  answer_as(2, req, MSG_RMC_RES);
  free_udp_buff(req);
  caller.join();
  EXPECT_EQ(err, CallErr(0, 0));
  EXPECT_EQ(loop_.take_call(), nullptr) << "a second request went out";
  for (uint8_t lpu : {0, 1}) {
    SCOPED_TRACE(lpu);
    auto *q = (SubQryEj *)stage_at(tid_, 2, lpu);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->stage_kind, EJ_SUBQRY);
    EXPECT_EQ(q->out_pipes, 4);
    EXPECT_EQ(q->in[0].open_senders, 2);
    ASSERT_NE(q->stop_cond, nullptr);
    // ROWNUM counts this stage's rows; each stage has its own copies.
    ASSERT_EQ(q->outs[1]->kind, EV_STAGE_ROWNUM);
    EXPECT_EQ(((EvStageRownum *)q->outs[1])->stage, q);
  }
  EXPECT_NE(stage_at(tid_, 2, 0)->outs, stage_at(tid_, 2, 1)->outs);
  EXPECT_EQ(stage_at(tid_, 2, 2), nullptr);
  // Never started: the cancel frees them and waits for no receipt.
  EjeList l;
  l.add({1, 2, 0});
  l.add({1, 2, 1});
  cancel_ejectors(l, 0, nullptr, tid_);
  EXPECT_EQ(ej_registered_count(), 0);
  EXPECT_EQ(ej_receipt_count(), 0);
}

TEST_F(EjStageTest, CallsToANodeNotAliveOrWithBadPayloadsBuildNothing) {
  nodes_[2].state = NODE_DEAD;
  PE to3[1] = {{3, 0, 0}};
  struct Case {
    const char *what;
    std::function<void()> call;
    CallErr err;
  } cases[] = {
      {"single-node to a dead node",
       [&] { rfc_cre_filt_ej(nullptr, PE{3, 0, 0}, tid_, 2, 3, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 0,
                             nullptr, nullptr, 1); },
       {3, 1125}},
      {"multi-node naming a dead node",
       [&] { rmc_cre_filt_ej(nullptr, tid_, 2, 3, 1, 4, 1, to3, PE{}, 0, nullptr, 0, nullptr, nullptr, 1); },
       {3, 1125}},
      {"a PE of node 0",
       [&] {
         PE z[1] = {{0, 0, 0}};
         rmc_cre_filt_ej(nullptr, tid_, 2, 3, 1, 4, 1, z, PE{}, 0, nullptr, 0, nullptr, nullptr, 1);
       },
       {3, 1125}},
      {"a payload cut after the common header",
       [&] {
         EjHead h = ej_head_of(tid_, 2, 3, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 0, nullptr, nullptr);
         MsgHold res(rfc_call_with(1, RFC_CRE_FILT_EJ, [&](MsgBuff **w) { ej_put_head(nullptr, w, h, false); }));
       },
       {3, 570}},
      {"a stage count below zero",
       [&] {
         EjHead h = ej_head_of(tid_, 2, 3, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 0, nullptr, nullptr);
         MsgHold res(rfc_call_with(1, RFC_CRE_SUBQRY_EJ, [&](MsgBuff **w) {
           ej_put_head(nullptr, w, h, false);
           msg_put_eval(nullptr, w, nullptr);
           msg_put_i4(w, -1);
         }));
       },
       {3, 570}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CALL_ERR(c.call()), c.err) << c.what;
    EXPECT_EQ(ej_registered_count(), 0) << c.what;
  }
  nodes_[2].state = NODE_ALIVE;
}

TEST_F(EjStageTest, ChainCallsLinkASubqueryOntoAnIdleStageOnly) {
  EjResult *s = sink(12, 0, 1);
  TestProducer *p = producer(10, 0, 11, 6, {}, PE{3, 9, 0});
  for (int i = 0; i < 20; ++i) p->rows.push_back(srow_of({"c" + std::to_string(i), std::string(30, 'w')}));
  Eval **outs = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  outs[0] = col(0);
  rfc_cre_subqry_chain(nullptr, PE{1, 0, 0}, tid_, 11, 12, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 1, outs,
                       nullptr, 10);
  ASSERT_NE(p->chain, nullptr);
  EXPECT_EQ(p->chain->stage_kind, EJ_SUBQRY_CHAINED);
  EXPECT_EQ(mc_owner(p->chain), p->owner) << "the chained stage lives in its first stage's memory";
  // Missing, already chained: 3/1155, and with DEBUG_PRINT on, the key.
  g_debug_print = true;
  testing::internal::CaptureStdout();
  CallErr missing = CALL_ERR(rfc_cre_subqry_chain(nullptr, PE{1, 0, 0}, tid_, 11, 12, 1, 6, 0, nullptr,
                                                  PE{1, 0, 0}, 0, nullptr, 1, outs, nullptr, 9));
  CallErr twice = CALL_ERR(rfc_cre_subqry_chain(nullptr, PE{1, 0, 0}, tid_, 11, 12, 1, 6, 0, nullptr,
                                                PE{1, 0, 0}, 0, nullptr, 1, outs, nullptr, 10));
  std::string printed = testing::internal::GetCapturedStdout();
  g_debug_print = false;
  EXPECT_EQ(missing, CallErr(3, 1155));
  EXPECT_EQ(twice, CallErr(3, 1155));
  std::string key = "Error(1155),tid:" + std::to_string((long long)tid_) + ", step:9, lpu:0\r\n";
  EXPECT_NE(printed.find(key), std::string::npos) << printed;
  start({{1, 10, 0}});
  std::vector<std::pair<RowImg, uint32_t>> got = drain(s, false);
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[(size_t)i].first, srow_of({"c" + std::to_string(i)}));
  EXPECT_EQ(loop_.data_to(3), 0);
  // Finished and gone: 1155 as well.
  ASSERT_TRUE(wait_for([&] { return ej_registered_count() == 1; }));
  EXPECT_EQ(CALL_ERR(rfc_cre_subqry_chain(nullptr, PE{1, 0, 0}, tid_, 11, 12, 1, 6, 0, nullptr, PE{1, 0, 0}, 0,
                                          nullptr, 1, outs, nullptr, 10)),
            CallErr(3, 1155));
}

TEST_F(EjStageTest, MultiNodeChainCallReachesEveryTargetLpu) {
  // Two idle producers on this node (lpu 0 and 1) get a chained stage each.
  TestProducer *p[2];
  for (uint8_t l = 0; l < 2; ++l) p[l] = producer(20, l, 21, 6, {}, PE{1, 0, 0});
  XVector<PE> targets;
  targets.add(PE{1, 0, 0});
  targets.add(PE{1, 1, 0});
  Eval **outs = (Eval **)mc_alloc0(plan_, sizeof(Eval *));
  outs[0] = col(0);
  rmc_cre_subqry_chain(targets, nullptr, tid_, 21, 22, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 1, outs, nullptr,
                       20);
  for (uint8_t l = 0; l < 2; ++l) {
    ASSERT_NE(p[l]->chain, nullptr) << (int)l;
    EXPECT_EQ(p[l]->chain->lpu, l);
  }
  EjeList all;
  all.add({1, 20, 0});
  all.add({1, 20, 1});
  cancel_ejectors(all, 0, nullptr, tid_);
  EXPECT_EQ(ej_registered_count(), 0);
}
TEST_F(EjStageTest, FilterCallsCarryTheCallersTransactionAsRemoteRequestsDo) {
  // The caller's transaction record as a root (this node) and as a
  // participant of node 2's transaction: the header is the one other
  // remote requests carry, and the stage built here keeps it.
  struct Case {
    uint16_t root;
    uint64_t want_tid;
  } cases[] = {{1, 777}, {2, 4444}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.root);
    std::thread caller([&] {
      CallThdScope scope;
      TransCtl *t = sto_thd(curr_thd)->curr_trans;
      ASSERT_NE(t, nullptr);
      const uint64_t own_tid = t->tid;
      t->active = 1;
      t->tid = 777;
      t->root_node = c.root;
      t->root_tid = 4444;
      t->sp_level = 2;
      t->cmd_no = 9;
      t->iso_level = 3;
      t->no_write = 1;
      t->cmd_clock = 0x1122334455667788ull;
      MsgBuff *a = rfc_new_req(), *b = rfc_new_req();
      MsgHold ha(a), hb(b);
      MsgBuff *wa = a, *wb = b;
      ej_put_trans(&wa, ej_curr_trans());
      rfc_put_trans_head(&wb);
      ASSERT_EQ(call_cursor(a), (int32_t)EJ_TRANS_HEAD_SIZE);
      EXPECT_EQ(std::string((const char *)a->msg(), MSG_CALL_HEAD_SIZE + EJ_TRANS_HEAD_SIZE).substr(MSG_CALL_HEAD_SIZE),
                std::string((const char *)b->msg(), MSG_CALL_HEAD_SIZE + EJ_TRANS_HEAD_SIZE).substr(MSG_CALL_HEAD_SIZE));
      rfc_cre_filt_ej(nullptr, PE{1, 4, 0}, tid_, 2, 3, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 0, nullptr, nullptr,
                      1);
      t->active = 0;
      t->tid = own_tid;
    });
    caller.join();
    DataEj *f = stage_at(tid_, 2, 4);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->trans.trans_id, c.want_tid);
    EXPECT_EQ(f->trans.root, c.root);
    EXPECT_EQ(f->trans.attr1, 2);
    EXPECT_EQ(f->trans.cmd_no, 9);
    EXPECT_EQ(f->trans.attr2, 3);
    EXPECT_EQ(f->trans.begin_mode, 1);
    EXPECT_EQ(f->trans.cmd_mode, 0);
    EXPECT_EQ(f->trans.attr64, 0x1122334455667788ull);
    EXPECT_EQ(f->owner_node, 1);
    EjeList l;
    l.add({1, 2, 4});
    cancel_ejectors(l, 0, nullptr, tid_);
    EXPECT_EQ(ej_registered_count(), 0);
  }
}

TEST_F(EjStageTest, KilledWaitOfACreatedStageEndsItWithErrorOneAtLevelFour) {
  // A filter stage made by a creation call waits for rows that never
  // come; the kill of its thread ends it, and its sink gets (4, 1).
  EjResult *s = sink(3, 0, 1);
  rfc_cre_filt_ej(nullptr, PE{1, 0, 0}, tid_, 2, 3, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 0, nullptr, nullptr, 1);
  DataEj *f = stage_at(tid_, 2, 0);
  ASSERT_NE(f, nullptr);
  start({{1, 2, 0}});
  Thd *worker = nullptr;
  ASSERT_TRUE(wait_for([&] {
    MutexLock g(ej_stripe_mutex(ej_bucket(tid_, 2, 0) % (uint32_t)eje_para_num));
    DataEj *x = get_data_ej(tid_, 2, 0);
    worker = x && x->in ? x->in[0].waiter : nullptr;
    return worker && worker->wait_state.load() == WAIT_EJ_DATA;
  }));
  abort_stage_waiter(worker, 0);
  int level = 0, no = 0;
  try {
    drain(s, false);
  } catch (ZMEx &e) {
    level = e.level;
    no = e.no;
  }
  EXPECT_EQ(no, ERR_EJ_KILLED);
  EXPECT_EQ(level, 4);
}

}  // namespace
