// The order, distinct and sort grouping stages over a loopback network
// (node 2 is a label on pipes of this process): test producers send rows
// through the stages to result sinks, and the answers are compared with
// the serial operators' over the same rows (OrderBy, Distinct, SortGroup),
// in memory and past the work memory. Then their creation calls: a call
// to this node builds the stage a direct construction builds, and
// payloads no sound sender writes build nothing.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "cluster/msg/msg_dispatch.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/setup/clu_setup.h"
#include "catalog/obj/obj_notice.h"
#include "common/wait_for.h"
#include "exec/ops/distinct.h"
#include "exec/ops/order_by.h"
#include "exec/ops/sort_group.h"
#include "exec/ship/ej_head.h"
#include "exec/ship/msg_fields.h"
#include "exec/sort.h"
#include "exec/stages/distinct_ej.h"
#include "exec/stages/ej_calls.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/order_calls.h"
#include "exec/stages/order_ej.h"
#include "exec/stages/sort_grp_ej.h"
#include "grp_spill_env.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/stage_make.h"
#include "types/tag_hash.h"

namespace {

using RowImg = std::vector<uint8_t>;

// Data messages come straight back through msg_handler1; multi-node
// requests to other nodes are dropped (these tests call this node only).
struct OeLoopback {
  // Takes over the buffer it is given: a dropped request is freed here, and the rest are handed on
  // to msg_handler1 within the sender's own call.
  static int post(uint16_t, MsgBuff *b) {
    if (b->head.kind == MSG_RMC_REQ) {
      free_udp_buff(b);
      return 0;
    }
    b->head.seq = 0;
    msg_number_frags(b);
    return msg_handler1(b);
  }
};

// Sends its rows by its distribution kind and ends.
struct OeProducer : DataEj {
  using DataEj::DataEj;
  std::vector<RowImg> rows;
  // Runs on the stage's thread. Both input row pointers are set to the current image before
  // eject_srow, because hashing by key evaluates row-image columns against the thread's current
  // row. end_eject stands outside the loop, so a producer without rows still tells its receivers
  // that the input has ended.
  void execute(char *frame) override {
    ExecThd *ex = exec_thd();
    for (const RowImg &r : rows) {
      ex->in_row1 = ex->in_row2 = r.data();
      eject_srow(frame, r.data(), (int)r.size());
    }
    end_eject();
  }
};

// Process-wide, so that tests run one after another get different tids. SetUp puts the node id
// above bit 24 and the counter plus one below it: on node 1 the first test gets (1 << 24) | 1 =
// 16777217.
std::atomic<uint32_t> oe_tid_seq{0};

// A 4-byte INTEGER column image, or NULL.
std::string i4(int v) { return grp_img<int32_t>(v); }

// Base of the stage tests here. A test makes its sink, then builds stages and producers with the
// helpers, which only record them in started_. start() fires them together, and drain() reads the
// sink to its end. Producers send to step + 1, as does order_stage, so the steps of one pipeline
// have to be consecutive.
class OrderEjTest : public GrpSpillTest {
 protected:
  void SetUp() override {
    // Once the call environment is up (an earlier test of this process),
    // the storage set-up takes locks, so the thread needs a transaction.
    Thd *t = curr_thd;
    if (t->sto && !t->sto->curr_trans) {
      thd_take_trans(t, my_node_id);
      took_trans_ = true;
    }
    GrpSpillTest::SetUp();
    ensure_call_env();
    init_eject_system();
    // The node table and its size are process globals. They are kept here before being pointed at
    // this fixture's nodes_, which dies with the fixture, so TearDown has to put them back.
    saved_nodes_ = clu_nodes;
    saved_max_ = max_node_num;
    for (int i = 0; i < 3; ++i) {
      nodes_[i].id = (uint16_t)(i + 1);
      nodes_[i].state = NODE_ALIVE;
      nodes_[i].flags = NODE_WORKER;
    }
    clu_nodes = nodes_;
    max_node_num = 3;
    // From here on, outgoing messages go through OeLoopback. This has to come before any stage
    // sends.
    set_udp_net_if({nullptr, &OeLoopback::post, nullptr});
    tid_ = (uint64_t)my_node_id << 24 | (oe_tid_seq.fetch_add(1) + 1);
    // Allocations that go through the thread's current memory now land in the plan memory.
    // TearDown switches back to own_mem before the base class tears down.
    thd_->curr_mem = plan_;
  }
  void TearDown() override {
    // Sinks register themselves and stay registered until dropped, so the count falls to the
    // number of sinks exactly when every other stage has ended. Only then may sinks, network hooks
    // and node table be taken away, as a running stage could still use them.
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }))
        << ej_registered_count() << " stages left";
    drop_test_sinks(sinks_);
    wait_tasks_done();
    set_udp_net_if({nullptr, nullptr, nullptr});
    clu_nodes = saved_nodes_;
    max_node_num = saved_max_;
    thd_->curr_mem = &thd_->own_mem;
    GrpSpillTest::TearDown();
    // The transaction is returned only if SetUp took it, and after the base TearDown, which may
    // still need it for storage work.
    if (took_trans_) thd_give_trans(curr_thd);
  }

  // The sink is registered at once, before any stage that sends to it can be fired. `senders` has
  // to equal the number of stages aimed at it, since the end of the result depends on each of them
  // ending. It is made with plain new, not in plan memory, and is given up through
  // drop_test_sinks.
  EjResult *sink(uint16_t step, int senders) {
    auto *s = new EjResult(tid_, step, 0, senders, &list_, 0, nullptr);
    reg_ejector(s);
    sinks_.push_back(s);
    return s;
  }
  // Allocates one zeroed entry more than the list holds, so an empty list still gives a valid
  // array.
  PE *pes(std::vector<PE> l) {
    PE *d = (PE *)mc_alloc0(plan_, (uint32_t)(sizeof(PE) * (l.size() + 1)));
    for (size_t i = 0; i < l.size(); ++i) d[i] = l[i];
    return d;
  }
  // A producer on (step, lpu) sending to `aim_input` of step + 1: kind 6
  // to dest_pe, kind 5 round robin over dests, kind 1 by the hash of
  // columns `key_cols`.
  OeProducer *producer(uint16_t step, uint8_t lpu, uint8_t mode, std::vector<PE> dests, PE dest_pe,
                       uint16_t aim_input, std::vector<RowImg> rows, std::vector<int> key_cols = {}) {
    Eval **k = nullptr;
    if (!key_cols.empty()) {
      k = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * key_cols.size()));
      for (size_t i = 0; i < key_cols.size(); ++i) k[i] = make_row_img_col(plan_, 1, key_cols[i], TID_CHAR);
    }
    auto *p = make_test_stage<OeProducer>(0, tid_, step, (uint16_t)(step + 1), lpu, aim_input, mode, (int16_t)0,
                                          (int)dests.size(), pes(dests), dest_pe, (int)key_cols.size(), k, 0,
                                          (Eval **)nullptr, (Eval *)nullptr, 0u);
    // The rows can be set after construction because the stage does not run until start() fires
    // it.
    p->rows = std::move(rows);
    started_.add({2, step, lpu});
    return p;
  }
  void note(uint16_t step, uint8_t lpu) { started_.add({2, step, lpu}); }
  // Clears the list after firing, so a second start() in the same test, as in the loops over
  // cases, does not fire stages of an earlier round again.
  void start() {
    fire_ejectors(started_, tid_);
    started_ = EjeList{};
  }
  // Reads until get_srow returns null. Each row is copied out by the length in its own image, so
  // the result does not depend on the sink's buffers.
  std::vector<RowImg> drain(EjResult *s) {
    std::vector<RowImg> got;
    while (const uint8_t *r = s->get_srow(1)) got.emplace_back(r, r + srow_len(r));
    return got;
  }
  // Columns of a row image as the serial tests print cells.
  static std::string text(const RowImg &r) {
    // Joins the columns with '|' and writes NULL as "-", so NULL and an empty string stay apart:
    // the row {1, "a"} gives "1|a", and {NULL, "x"} gives "-|x".
    std::string line;
    for (int i = 0; i < srow_col_num(r.data()); ++i) {
      if (i) line += '|';
      const uint8_t *d;
      int len;
      if (!srow_field(r.data(), i, &d, &len)) {
        line += "-";
        continue;
      }
      ZMVar v{};
      var_point_bytes(&v, d, (uint32_t)len);
      line += grp_int_text(i, v);
    }
    return line;
  }
  static std::vector<std::string> texts(const std::vector<RowImg> &rows) {
    std::vector<std::string> out;
    for (const RowImg &r : rows) out.push_back(text(r));
    return out;
  }
  Eval **row_cols(std::vector<int32_t> types) {
    auto **o = (Eval **)mc_alloc0(plan_, (uint32_t)(sizeof(Eval *) * (types.size() + 1)));
    for (size_t i = 0; i < types.size(); ++i) o[i] = make_row_img_col(plan_, 1, (int32_t)i, types[i]);
    return o;
  }
  // Sort items over columns (col, type, dir, nulls_first), linked.
  CmpItem *items(std::vector<std::tuple<int, int32_t, int, int>> l) {
    // The items lie in one array and are linked in list order, so the first tuple is the leading
    // key. The comparator comes from the type id, which must therefore name a known type. An empty
    // list gives null, which stands for no sort keys.
    if (l.empty()) return nullptr;
    auto *k = (CmpItem *)mc_alloc0(plan_, (uint32_t)(sizeof(CmpItem) * l.size()));
    for (size_t i = 0; i < l.size(); ++i) {
      auto [c, t, dir, nf] = l[i];
      k[i].col_no = c;
      k[i].type_id = (uint32_t)t;
      k[i].dir = dir;
      k[i].nulls_first = (uint8_t)nf;
      k[i].cmp = get_type_by_id(t)->cmp_func;
      k[i].next = i + 1 < l.size() ? &k[i + 1] : nullptr;
    }
    return k;
  }
  OrderEj *order_stage(uint16_t step, uint8_t lpu, uint16_t aim_input, PE dest_pe, int out_num, Eval **outs,
                       CmpItem *k, bool distinct, int32_t ties, int32_t src_num, int32_t type) {
    // Type 1 is a local sort and type 2 a merge, and src_num means something different for each. A
    // sort has one input that src_num senders share; a merge has src_num inputs with one sender
    // each. A merge's sources must therefore aim at inputs 1 to src_num, one apiece.
    note(step, lpu);
    return make_test_stage<OrderEj>(0, tid_, step, (uint16_t)(step + 1), lpu, aim_input, (uint8_t)6, (int16_t)0, 0,
                                    (const PE *)nullptr, dest_pe, 0, (Eval **)nullptr, out_num, outs,
                                    (Eval *)nullptr, k, distinct, false, ties, src_num, type);
  }
  // The serial ORDER BY of the same rows (columns INTEGER, text).
  std::vector<std::string> serial_order(const std::vector<std::vector<std::string>> &rows, CmpItem *k,
                                        int64_t ties = 0, bool distinct = false) {
    // The caller passes the same CmpItem list here and to the stage, so direction and NULL
    // placement cannot differ between the two answers.
    GrpListScan *ch = child_of(rows, {TID_I4, TID_CHAR});
    auto *o = new (plan_) OrderBy(plan_, ch, 2, evals({col(ch, 0, TID_I4), col(ch, 1, TID_CHAR)}), k, ties,
                                  distinct, 0, false, 7, 1);
    char *f = frame();
    auto got = rows_of(o, f, grp_int_text);
    o->stop(f);
    o->clean(f);
    return got;
  }
  // The key column of text rows.
  static std::vector<std::string> keys_of(const std::vector<std::string> &rows) {
    // Cuts each text at its first '|'. Rows with equal keys may come out in either order, so tests
    // compare the keys in sequence and the whole rows as a multiset.
    std::vector<std::string> out;
    for (const std::string &r : rows) out.push_back(r.substr(0, r.find('|')));
    return out;
  }

  bool took_trans_ = false;
  CluNode nodes_[3]{};
  CluNode *saved_nodes_ = nullptr;
  int32_t saved_max_ = 0;
  // Shared by all pipelines of one test, so it is the step numbers that keep them apart.
  uint64_t tid_ = 0;
  EjeList list_, started_;
  // The stages that TearDown expects to find still registered. A sink missing from this list would
  // make its wait fail.
  std::vector<EjResult *> sinks_;
};

std::vector<std::vector<std::string>> keyed_rows(int n, int mod, int null_every) {
  // Keys are scattered but repeat: with mod 41, rows 0, 1 and 2 get 0, 6 and 12, and with
  // null_every 9, row 3 is NULL, then row 12, and so on. null_every has to be above 3, or no NULL
  // appears. The "r<i>" text is unique, so a lost or doubled row shows up in a multiset
  // comparison.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < n; ++i)
    rows.push_back({i % null_every == 3 ? kGrpNull : i4((i * 7919) % mod), "r" + std::to_string(i)});
  return rows;
}

std::vector<RowImg> imgs(const std::vector<std::vector<std::string>> &rows) {
  std::vector<RowImg> out;
  for (auto &r : rows) out.push_back(srow_of(r));
  return out;
}

// --- Order -------------------------------------------------------------------

TEST_F(OrderEjTest, LocalSortsAndMerge_OrderAsSerial_ByDirectionAndNullPlacement) {
  // Two producers deal rows round robin to three local sorts, which feed
  // inputs 1-3 of the merge; keys in the serial order, rows all there.
  auto rows = keyed_rows(600, 41, 9);
  const PE sorts[3] = {{2, 0, 0}, {2, 1, 0}, {2, 2, 0}};
  uint16_t step = 10;
  for (int dir : {1, 0})
    for (int nf : {1, 0}) {
      SCOPED_TRACE(testing::Message() << "dir " << dir << " nulls_first " << nf);
      CmpItem *k = items({{0, TID_I4, dir, nf}});
      // The pipeline takes four steps: producers on step, sorts on step + 1, the merge on step + 2
      // and the sink on step + 3.
      EjResult *s = sink((uint16_t)(step + 3), 1);
      for (int i = 0; i < 3; ++i)
        order_stage((uint16_t)(step + 1), sorts[i].lpu, (uint16_t)(i + 1), PE{2, 9, 0}, 2,
                    row_cols({TID_I4, TID_CHAR}), k, false, 0, 2, 1);
      // src_num is 3 for the three sorts above, while each of those got 2, because both producers
      // deal rows to all of them.
      order_stage((uint16_t)(step + 2), 9, 1, PE{2, 0, 0}, 2, row_cols({TID_I4, TID_CHAR}), k, false, 0, 3, 2);
      auto half = imgs(rows);
      std::vector<RowImg> a(half.begin(), half.begin() + 300), b(half.begin() + 300, half.end());
      producer(step, 0, 5, {sorts[0], sorts[1], sorts[2]}, PE{}, 1, a);
      producer(step, 1, 5, {sorts[0], sorts[1], sorts[2]}, PE{}, 1, b);
      start();
      auto got = texts(drain(s));
      auto want = serial_order(rows, k);
      // The merge settles only the order of the keys. Which of two rows with an equal key comes
      // first depends on how the rows were dealt, so full rows are compared without order below.
      EXPECT_EQ(keys_of(got), keys_of(want));
      std::multiset<std::string> g(got.begin(), got.end()), w(want.begin(), want.end());
      EXPECT_EQ(g, w);
      // Moves past the four steps just used, since stages of this round may still be ending under
      // the same tid.
      step = (uint16_t)(step + 10);
    }
}

TEST_F(OrderEjTest, Merge_AnyNumberOfSourcesRunningDryAtDifferentTimes) {
  // n sorted sources of different lengths (some empty); one source passes
  // its rows through in arrival order.
  uint16_t step = 100;
  CmpItem *k = items({{0, TID_I4, 1, 0}});
  // Covers a lone source, powers of two and the odd counts between and beyond them, so the merge
  // cannot rely on a full set of pairs.
  for (int n : {1, 2, 3, 4, 5, 9}) {
    SCOPED_TRACE(n);
    EjResult *s = sink((uint16_t)(step + 2), 1);
    order_stage((uint16_t)(step + 1), 0, 1, PE{2, 0, 0}, 2, row_cols({TID_I4, TID_CHAR}), k, false, 0, n, 2);
    std::vector<std::vector<std::string>> all;
    for (int i = 0; i < n; ++i) {
      std::vector<std::vector<std::string>> part;
      // For n = 9 the lengths are 20, 0, 94, 131, 0, 205, 242, 0 and 316. Sources 1, 4 and 7 are
      // empty from the start, and the others end at different points.
      int len = n == 1 ? 50 : (i % 3 == 1 ? 0 : 20 + 37 * i);
      // Integer division keeps each source's keys from falling and makes some repeat: source 0
      // gives 0, 0, 1, 2, 2, 3, and source 2 gives 0, 1, 2, 4, 5. The ranges overlap, so rows have
      // to interleave.
      for (int j = 0; j < len; ++j) part.push_back({i4((j * (i + 2)) / 3), "s" + std::to_string(i) + "." + std::to_string(j)});
      if (n == 1) std::swap(part[3], part[4]);  // not sorted: passes as it came
      all.insert(all.end(), part.begin(), part.end());
      // The producers share one step and differ by lpu, from 10 up. Each aims at its own merge
      // input.
      producer(step, (uint8_t)(10 + i), 6, {}, PE{2, 0, 0}, (uint16_t)(i + 1), imgs(part));
    }
    start();
    auto got = texts(drain(s));
    if (n == 1) {
      // Here whole rows are compared in sequence, text included, because a lone source leaves
      // nothing to choose between.
      EXPECT_EQ(got, texts(imgs(all)));
    } else {
      auto want = serial_order(all, k);
      EXPECT_EQ(keys_of(got), keys_of(want));
      std::multiset<std::string> g(got.begin(), got.end()), w(want.begin(), want.end());
      EXPECT_EQ(g, w);
    }
    step = (uint16_t)(step + 10);
  }
}

TEST_F(OrderEjTest, TiesLimitAndDistinct_InLocalSortAndMerge) {
  struct Case {
    const char *what;
    std::vector<std::vector<std::string>> rows;
    bool both_cols;   // sort items on both columns (else the key only)
    bool distinct;
    int32_t ties;
    std::vector<std::string> want;
  };
  std::string n = kGrpNull;
  // Rows are taken up to the limit, and then further ones only while their key equals the last one
  // taken. In the first case 1 and 2 fill the limit of 2, the second 2 ties with it and 3 ends the
  // output. In the last case NULLs sort first: two fill the limit, the third ties, and 1 is
  // dropped.
  const Case cases[] = {
      {"limit 2 over 1,2,2,3,3", {{i4(3), "a"}, {i4(1), "a"}, {i4(2), "a"}, {i4(3), "a"}, {i4(2), "a"}}, false, false,
       2, {"1|a", "2|a", "2|a"}},
      {"limit 2 over 1,2,3,3", {{i4(3), "a"}, {i4(1), "a"}, {i4(2), "a"}, {i4(3), "a"}}, false, false, 2,
       {"1|a", "2|a"}},
      {"duplicates do not count toward the limit",
       {{i4(1), "a"}, {i4(2), "b"}, {i4(1), "a"}, {i4(1), "a"}}, false, true, 2, {"1|a", "2|b"}},
      {"equal keys with other bytes are both kept", {{i4(1), "b"}, {i4(1), "a"}, {i4(1), "a"}}, true, true, 0,
       {"1|a", "1|b"}},
      {"NULL keys tie with each other", {{i4(1), "x"}, {n, "x"}, {n, "x"}, {n, "x"}}, false, false, 2,
       {"-|x", "-|x", "-|x"}},
  };
  uint16_t step = 200;
  for (const Case &c : cases)
    for (int type : {1, 2}) {
      SCOPED_TRACE(testing::Message() << c.what << ", type " << type);
      CmpItem *k = c.both_cols ? items({{0, TID_I4, 1, 1}, {1, TID_CHAR, 1, 1}}) : items({{0, TID_I4, 1, 1}});
      EjResult *s = sink((uint16_t)(step + 2), 1);
      // One pipeline per case and type, with a single sender, so the limit and the duplicate check
      // are tried alone in the sort and alone in the merge.
      order_stage((uint16_t)(step + 1), 0, 1, PE{2, 0, 0}, 2, row_cols({TID_I4, TID_CHAR}), k, c.distinct, c.ties, 1,
                  type);
      auto rows = c.rows;
      // A merge source arrives sorted.
      if (type == 2) {
        auto sorted = serial_order(rows, k);
        // std::sort is not stable, but in these cases rows that compare equal under k are
        // identical, so their order does not matter.
        std::sort(rows.begin(), rows.end(), [&](const auto &a, const auto &b) {
          return order_row_cmp(k, srow_of(a).data(), srow_of(b).data()) < 0;
        });
        // Checks that order_row_cmp, used for the presorting, orders the keys as the serial
        // operator does. Otherwise the merge would be fed input that breaks its precondition.
        ASSERT_EQ(keys_of(texts(imgs(rows))), keys_of(sorted));
      }
      producer(step, 5, 6, {}, PE{2, 0, 0}, 1, imgs(rows));
      start();
      // Compared in sequence without sorting, so this also checks the order of the output.
      EXPECT_EQ(texts(drain(s)), c.want);
      if (c.ties && !c.distinct) {
        EXPECT_EQ(keys_of(serial_order(c.rows, k, c.ties)), keys_of(c.want));
      }
      step = (uint16_t)(step + 10);
    }
}

TEST_F(OrderEjTest, EmptyInputsEndTheirOutput_AnUnknownTypeIsPrintedAndReadsNothing) {
  CmpItem *k = items({{0, TID_I4, 1, 0}});
  EjResult *s1 = sink(303, 1);
  order_stage(302, 0, 1, PE{2, 0, 0}, 2, row_cols({TID_I4, TID_CHAR}), k, true, 1, 1, 1);
  producer(301, 1, 6, {}, PE{2, 0, 0}, 1, {});
  EjResult *s2 = sink(313, 1);
  order_stage(312, 0, 1, PE{2, 0, 0}, 2, row_cols({TID_I4, TID_CHAR}), k, false, 0, 3, 2);
  // Each merge input needs its own ending producer, even without rows; the merge cannot finish
  // while one of its three inputs is still open.
  for (int i = 0; i < 3; ++i) producer(311, (uint8_t)(1 + i), 6, {}, PE{2, 0, 0}, (uint16_t)(i + 1), {});
  start();
  EXPECT_TRUE(drain(s1).empty());
  EXPECT_TRUE(drain(s2).empty());

  testing::internal::CaptureStdout();
  // No sink exists on step 323 and no producer feeds this stage, so it has to end by itself.
  order_stage(322, 0, 1, PE{2, 0, 0}, 2, row_cols({TID_I4, TID_CHAR}), k, false, 0, 1, 3);
  start();
  // The stage prints from its own run, not from this thread. The captured text is read only once
  // the stage has left the registry.
  ASSERT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrderEj type:3 error\r\n");
}

// --- Distinct ------------------------------------------------------------------

// Counts the stages that ended partitioned.
std::atomic<int> oe_partitioned{0};
// Stands in for DistinctEj in the pipeline so that a test can see whether a stage went over to
// partitions, which the rows alone do not show.
struct CountedDistinctEj : DistinctEj {
  using DistinctEj::DistinctEj;
  void clear(char *frame) override {
    // Read before the base clear, which may reset the stage's state. The counter is atomic because
    // several stages can end at the same time.
    if (parti_mode) oe_partitioned.fetch_add(1);
    DistinctEj::clear(frame);
  }
};

class DistinctEjTest : public OrderEjTest {
 protected:
  // Producers (two) hash both columns to `stages` distinct stages on
  // step + 1; their rows meet at the sink.
  std::vector<std::string> run(uint16_t step, const std::vector<std::vector<std::string>> &rows, int stages,
                               uint32_t buckets, uint8_t out_mode = 6) {
    // Each of the distinct stages sends to this one sink, so it expects `stages` senders.
    EjResult *s = sink((uint16_t)(step + 2), stages);
    std::vector<PE> d;
    for (int i = 0; i < stages; ++i) {
      d.push_back(PE{2, (uint8_t)i, 0});
      note((uint16_t)(step + 1), (uint8_t)i);
      make_test_stage<CountedDistinctEj>(0, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), (uint8_t)i, (uint16_t)1,
                                  out_mode, (int16_t)0, 0, (const PE *)nullptr, PE{2, 0, 0}, 0, (Eval **)nullptr, 2,
                                  row_cols({TID_CHAR, TID_CHAR}), (Eval *)nullptr, 2, buckets);
    }
    auto all = imgs(rows);
    // Rounds down, so with an odd count the second producer gets the extra row. With no rows both
    // halves are empty, and the producers just end.
    size_t half = all.size() / 2;
    // Hashing both columns sends equal rows to the same stage, whichever producer holds them. That
    // is what makes removing duplicates within each stage enough for the whole result.
    producer(step, 20, 1, d, PE{}, 1, std::vector<RowImg>(all.begin(), all.begin() + (long)half), {0, 1});
    producer(step, 21, 1, d, PE{}, 1, std::vector<RowImg>(all.begin() + (long)half, all.end()), {0, 1});
    start();
    return texts(drain(s));
  }
  std::vector<std::string> serial(const std::vector<std::vector<std::string>> &rows) {
    GrpListScan *ch = child_of(rows, {TID_CHAR, TID_CHAR});
    auto *d = new (plan_) Distinct(plan_, ch, evals({col(ch, 0, TID_CHAR), col(ch, 1, TID_CHAR)}), 2, 200, 7, 1);
    char *f = frame();
    auto got = rows_of(d, f, grp_int_text);
    d->stop(f);
    d->clean(f);
    return got;
  }
};

TEST_F(DistinctEjTest, SameRowsAsSerial_InMemoryAndPastTheWorkMemory) {
  // NULL and '' apart; then 10,000 distinct 300-byte values three times
  // over (3 MiB of entries against 1 MiB of work memory).
  std::vector<std::vector<std::string>> small = {{"a", "x"}, {"a", "x"}, {kGrpNull, "x"}, {"", "x"},
                                                 {kGrpNull, "x"}, {"a", kGrpNull}, {"", "x"}, {"a", kGrpNull}};
  std::vector<std::vector<std::string>> big;
  for (int i = 0; i < 30000; ++i) {
    // The second column follows i, not the value, so one value can give several distinct rows: i =
    // 0, 10000 and 20000 all hold "0" but carry NULL, "x" and an empty string.
    std::string v = std::to_string(i % 10000);
    v.resize(300, '.');
    big.push_back({v, i % 7 == 0 ? kGrpNull : i % 7 == 1 ? "" : "x"});
  }
  struct Case {
    const char *what;
    const std::vector<std::vector<std::string>> *rows;
    int32_t mb;
    // How many of the two stages have to end partitioned: none while the rows fit, both when they
    // do not.
    int partitioned;
  } cases[] = {{"small", &small, 32, 0}, {"big in memory", &big, 32, 0}, {"big spilled", &big, 1, 2}};
  uint16_t step = 400;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sga_with(c.mb);
    auto want = serial(*c.rows);
    oe_partitioned = 0;
    auto got = run(step, *c.rows, 2, 100);
    // A stage's clear can run after the sink has already got its last row, so the counter is
    // waited for, not read once.
    EXPECT_TRUE(wait_for([&] { return oe_partitioned.load() == c.partitioned; })) << oe_partitioned.load();
    // Rows from different stages arrive in no fixed order, so both sides are sorted first.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want);
    step = (uint16_t)(step + 10);
  }
}

// Rows whose stage hashes share their low six bits, as rows do that
// differ only above each word's lowest byte (their tags then share a
// stage too): a partition taken from those bits alone would hold all
// 3.1 MB of distinct rows against 1 MiB of work memory.
TEST_F(DistinctEjTest, RowsWhoseHashesShareTheirLowBitsSpreadOverThePartitions) {
  // Hashes both columns from 0 to get the tag, then hashes them again starting from that tag. The
  // test is only meaningful while this matches the stage's own computation.
  auto hash_of = [](const std::string &a, const std::string &b) {
    int32_t tag = tag_hash(tag_hash(0, a.data(), (int32_t)a.size()), b.data(), (int32_t)b.size());
    return (uint32_t)tag_hash(tag_hash(tag, a.data(), (int32_t)a.size()), b.data(), (int32_t)b.size());
  };
  std::vector<std::vector<std::string>> distinct;
  // Runs until enough rows are found, not for a fixed number of tries: about one value in 64
  // passes the test, so some 640,000 are hashed.
  for (int i = 0; distinct.size() < 10000; ++i) {
    std::string v = std::to_string(i);
    v.resize(300, '.');
    if ((hash_of(v, "x") & 63u) == 0) distinct.push_back({v, "x"});
  }
  std::vector<std::vector<std::string>> rows;
  // 7 shares no factor with 10,000, so any 10,000 rows in a row visit every distinct one once.
  // 25,000 rows hold each of them two or three times, with the repeats far apart.
  for (int i = 0; i < 25000; ++i) rows.push_back(distinct[(size_t)(i * 7) % distinct.size()]);
  sga_with(1);
  auto want = serial(rows);
  oe_partitioned = 0;
  auto got = run(600, rows, 1, 100);
  EXPECT_TRUE(wait_for([&] { return oe_partitioned.load() == 1; })) << oe_partitioned.load();
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got.size(), want.size());
  EXPECT_EQ(got, want);
}

TEST_F(DistinctEjTest, NoBucketsAndNoDestinationList_StillDeduplicate) {
  // A hash size divided by more than 200 PEs gives 0 buckets, and a stage
  // sending to its one dest_pe has no destination list: both once divided
  // by zero.
  std::vector<std::vector<std::string>> rows;
  // 500 rows cover all 85 pairs of i % 17 and i % 5. They leave 34 distinct rows: 17 values, each
  // once with "y" and once with NULL.
  for (int i = 0; i < 500; ++i) rows.push_back({std::to_string(i % 17), i % 5 ? "y" : kGrpNull});
  auto got = run(500, rows, 1, 0);
  std::sort(got.begin(), got.end());
  auto want = serial(rows);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(run(510, {}, 1, 0), std::vector<std::string>{});
}

// --- Sort grouping -----------------------------------------------------------------

class SortGrpEjTest : public OrderEjTest {
 protected:
  // GROUP BY text col 0 (g = 1) or nothing (g = 0): COUNT(DISTINCT col 1),
  // COUNT(col 1), MAX(col 1) over INTEGER col 1, HAVING MAX(col 1) IS NOT
  // NULL.
  std::vector<std::string> run(uint16_t step, const std::vector<std::vector<std::string>> &rows, int g,
                               int stages) {
    int32_t ids[3] = {agg("COUNT", SysTypeI4)->ordinal, agg("COUNT", SysTypeI4)->ordinal,
                      agg("MAX", SysTypeI4)->ordinal};
    // Zeroed, so only the first COUNT is DISTINCT. The second counts the same column with
    // duplicates, which shows whether the flag is kept per aggregate.
    auto *dist = (uint8_t *)mc_alloc0(plan_, 3);
    dist[0] = 1;
    // The outputs list the group keys first and then one argument per aggregate, so their number
    // has to be g + 3.
    Eval **outs = g ? evals({make_row_img_col(plan_, 1, 0, TID_CHAR), make_row_img_col(plan_, 1, 1, TID_I4),
                             make_row_img_col(plan_, 1, 1, TID_I4), make_row_img_col(plan_, 1, 1, TID_I4)})
                    : evals({make_row_img_col(plan_, 1, 1, TID_I4), make_row_img_col(plan_, 1, 1, TID_I4),
                             make_row_img_col(plan_, 1, 1, TID_I4)});
    // HAVING reads the finished output row, where the aggregates follow the keys. MAX is the third
    // of them, so it is column 3 with a key and column 2 without.
    Eval *having = make_notnul(plan_, make_row_img_col(plan_, 1, g + 2, TID_I4));
    CmpItem *k = g ? items({{0, TID_CHAR, 1, 0}}) : nullptr;
    EjResult *s = sink((uint16_t)(step + 2), stages);
    std::vector<PE> d;
    for (int i = 0; i < stages; ++i) {
      d.push_back(PE{2, (uint8_t)i, 0});
      note((uint16_t)(step + 1), (uint8_t)i);
      make_test_stage<SortGrpEj>(0, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), (uint8_t)i, (uint16_t)1,
                                 (uint8_t)6, (int16_t)0, 0, (const PE *)nullptr, PE{2, 0, 0}, 0, (Eval **)nullptr,
                                 g + 3, outs, having, g, k, 3, ids, dist, 1);
    }
    // Hashing the group key keeps each group whole on one stage; split groups would come out twice
    // with partial counts. It is the only producer, hence the sender count of 1 above.
    producer(step, 20, 1, d, PE{}, 1, imgs(rows), {0});
    start();
    auto got = texts(drain(s));
    std::sort(got.begin(), got.end());
    return got;
  }
  std::vector<std::string> serial(const std::vector<std::vector<std::string>> &rows, int g) {
    GrpListScan *ch = child_of(rows, {TID_CHAR, TID_I4});
    Eval *x = col(ch, 1, TID_I4);
    Eval **ex = g ? evals({col(ch, 0, TID_CHAR), x, x, x}) : evals({x, x, x});
    bool *dist = (bool *)mc_alloc0(plan_, 3);
    dist[0] = true;
    auto *sg = new (plan_) SortGroup(plan_, ch, g, 3, ex, g ? items({{0, TID_CHAR, 1, 0}}) : nullptr,
                                     aggrs({agg("COUNT", SysTypeI4), agg("COUNT", SysTypeI4), agg("MAX", SysTypeI4)}),
                                     dist, 10, 7, 1);
    // Set after construction because the filter reads the operator's own output cells, so the
    // operator has to exist first.
    sg->filter = make_notnul(plan_, make_scan_data(plan_, sg, g + 2, TID_I4));
    char *f = frame();
    auto got = rows_of(sg, f, grp_int_text);
    sg->stop(f);
    sg->clean(f);
    std::sort(got.begin(), got.end());
    return got;
  }
};

TEST_F(SortGrpEjTest, GroupsAsSerial_DistinctCountsNullKeysAndHaving) {
  // Key k<i % 13> (NULL for some rows), x = i % 4 or NULL; group "k5"
  // has only NULL arguments, so HAVING drops it alone.
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 400; ++i) {
    int key = i % 13;
    std::string k = key == 7 ? kGrpNull : "k" + std::to_string(key);
    rows.push_back({k, key == 5 || i % 11 == 0 ? kGrpNull : i4(i % 4)});
  }
  auto want = serial(rows, 1);
  // i % 13 gives 13 groups, one of them the NULL key that stands in for 7. Without "k5" 12 remain.
  ASSERT_EQ(want.size(), 12u);
  EXPECT_EQ(run(600, rows, 1, 2), want);
  // No key: one group over all rows; none over no rows.
  auto all = run(610, rows, 0, 1);
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(all, serial(rows, 0));
  EXPECT_EQ(run(620, {}, 0, 1), std::vector<std::string>{});
  EXPECT_EQ(run(630, {}, 1, 2), std::vector<std::string>{});
}

// --- Creation calls ------------------------------------------------------------------

DataEj *stage_at(uint64_t tid, uint16_t step, uint8_t lpu) {
  // The lock covers the lookup alone, and callers use the pointer after it is released. That holds
  // in these tests because the stages looked up are never fired, so they stay registered until
  // cancel_ejectors.
  MutexLock g(ej_stripe_mutex(ej_bucket(tid, step, lpu) % (uint32_t)eje_para_num));
  return get_data_ej(tid, step, lpu);
}

void expect_items(const CmpItem *got, const CmpItem *want) {
  for (; want; want = want->next, got = got->next) {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->col_no, want->col_no);
    EXPECT_EQ(got->dir, want->dir);
    EXPECT_EQ(got->type_id, want->type_id);
    EXPECT_EQ(got->nulls_first, want->nulls_first);
    EXPECT_EQ(got->cmp, want->cmp);
  }
  // Catches a list longer than the expected one. A shorter list already stops at the assertion in
  // the loop, which leaves only this helper, not the calling test.
  EXPECT_EQ(got, nullptr);
}

TEST_F(OrderEjTest, CallsToThisNode_BuildTheStagesADirectConstructionBuilds) {
  Eval **outs = row_cols({TID_I4, TID_CHAR});
  CmpItem *k = items({{0, TID_I4, 0, 1}, {1, TID_CHAR, 1, 0}});
  rfc_cre_order_ej(nullptr, PE{1, 3, 0}, tid_, 701, 702, 4, 6, 0, nullptr, PE{2, 0, 0}, 0, nullptr, 2, outs, nullptr,
                   k, true, true, 5, 3, 2);
  auto *o = dynamic_cast<OrderEj *>(stage_at(tid_, 701, 3));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->stage_kind, EJ_ORDER);
  EXPECT_EQ(o->owner_node, 1);
  // The calls pass a null transaction, which arrives as id 0.
  EXPECT_EQ(o->trans.trans_id, 0u);
  EXPECT_EQ(o->aim_input, 4);
  EXPECT_TRUE(o->distinct && o->sort_opt);
  EXPECT_EQ(o->ties_limit, 5);
  EXPECT_EQ(o->type, 2);
  EXPECT_EQ(o->in_num, 3);
  EXPECT_EQ(o->srcs.count(), 3u);
  // One open sender for each merge input, though the call gave only the number of sources.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(o->in[i].open_senders, 1);
  expect_items(o->sort_items, k);

  // The multi-node form: a stage for each entry of the list naming this
  // node, each with its lpu; a call without items carries none.
  PE list[2] = {{1, 0, 0}, {1, 1, 0}};
  rmc_cre_order_ej(nullptr, tid_, 711, 712, 1, 4, 2, list, PE{}, 0, nullptr, 2, outs, nullptr, nullptr, false, false,
                   0, 7, 1);
  int32_t ids[2] = {agg("COUNT", SysTypeI4)->ordinal, agg("MAX", SysTypeI4)->ordinal};
  uint8_t dist[2] = {1, 0};
  rmc_cre_sort_grp_ej(nullptr, tid_, 721, 722, 1, 4, 2, list, PE{}, 0, nullptr, 3,
                      evals({outs[1], outs[0], outs[0]}), make_notnul(plan_, outs[0]), 1, 2,
                      items({{0, TID_CHAR, 1, 0}}), ids, dist, 4);
  rfc_cre_distinct_ej(nullptr, PE{1, 2, 0}, tid_, 731, 732, 1, 6, 0, nullptr, PE{2, 0, 0}, 0, nullptr, 2, outs,
                      nullptr, 6, 0);
  rmc_cre_distinct_ej(nullptr, tid_, 741, 742, 1, 4, 2, list, PE{}, 0, nullptr, 2, outs, nullptr, 2, 777);
  for (uint8_t lpu : {0, 1}) {
    SCOPED_TRACE(lpu);
    auto *m = dynamic_cast<OrderEj *>(stage_at(tid_, 711, lpu));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->lpu, lpu);
    EXPECT_EQ(m->sort_items, nullptr);
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(m->in_num, 1);
    // The same argument for a local sort: 7 sources become 7 senders on a single input.
    EXPECT_EQ(m->in[0].open_senders, 7);
    EXPECT_EQ(m->out_pipes, 2);
    auto *g = dynamic_cast<SortGrpEj *>(stage_at(tid_, 721, lpu));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->stage_kind, EJ_SORT_GRP);
    EXPECT_EQ(g->grp_key_num, 1);
    EXPECT_EQ(g->aggr_num, 2);
    EXPECT_EQ(g->aggrs[0], agg("COUNT", SysTypeI4));
    EXPECT_EQ(g->aggrs[1], agg("MAX", SysTypeI4));
    EXPECT_EQ(g->aggr_distinct[0], 1);
    EXPECT_EQ(g->aggr_distinct[1], 0);
    EXPECT_EQ(g->in[0].open_senders, 4);
    ASSERT_NE(g->filter, nullptr);
    expect_items(g->sort_items, items({{0, TID_CHAR, 1, 0}}));
    auto *d = dynamic_cast<DistinctEj *>(stage_at(tid_, 741, lpu));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->bucket_num, 777u);
    EXPECT_EQ(d->in[0].open_senders, 2);
  }
  auto *d = dynamic_cast<DistinctEj *>(stage_at(tid_, 731, 2));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->stage_kind, EJ_DISTINCT);
  // The call passed 0 buckets; the stage raises that to 1, so a hash can always be reduced to a
  // bucket.
  EXPECT_EQ(d->bucket_num, 1u);
  EXPECT_EQ(d->in[0].open_senders, 6);

  EjeList l;
  // None of these stages was fired, so none ends by itself. The list has to name all eight, two
  // lpus on three steps and the two single ones, or the count below stays above 0.
  for (uint16_t step : {711, 721, 741})
    for (uint8_t lpu : {0, 1}) l.add({1, step, lpu});
  l.add({1, 701, 3});
  l.add({1, 731, 2});
  cancel_ejectors(l, 0, nullptr, tid_);
  EXPECT_EQ(ej_registered_count(), 0);
}

TEST_F(OrderEjTest, CreatedLocalSortOrdersByItsRebuiltCompareRoutines) {
  EjResult *out = sink(803, 1);
  CmpItem *k = items({{0, TID_I4, 0, 1}});
  rfc_cre_order_ej(nullptr, PE{1, 0, 0}, tid_, 802, 803, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 2,
                   row_cols({TID_I4, TID_CHAR}), nullptr, k, false, false, 0, 1, 1);
  auto rows = keyed_rows(200, 23, 6);
  producer(801, 4, 6, {}, PE{1, 0, 0}, 1, imgs(rows));
  // The creation call only registers the stage. It still has to be noted for start(), which
  // order_stage does by itself for stages built directly.
  note(802, 0);
  start();
  auto got = texts(drain(out));
  EXPECT_EQ(keys_of(got), keys_of(serial_order(rows, k)));
}

TEST_F(OrderEjTest, PayloadsNoSoundSenderWrites_BuildNothing) {
  // A sound head with two output columns, shared by the payloads below, so that each case fails by
  // what follows the head.
  EjHead h = ej_head_of(tid_, 901, 902, 1, 6, 0, nullptr, PE{1, 0, 0}, 0, nullptr, 2,
                        row_cols({TID_I4, TID_CHAR}), nullptr);
  h.lpu = 0;
  auto item = [](int32_t col, int32_t type) {
    // A sort item as it travels: 48 bytes with the column at 8, the direction at 12 and the type
    // id at 16. The rest stays zero, as the receiver looks up the comparator from the type.
    std::string img(48, '\0');
    memcpy(&img[8], &col, 4);
    int32_t dir = 1;
    memcpy(&img[12], &dir, 4);
    memcpy(&img[16], &type, 4);
    return img;
  };
  auto order = [&](int32_t n, std::string items_bytes, int32_t src_num, int32_t type) {
    // Copies its arguments but refers to h, which lives until the end of the test, past the last
    // call of these functions. The fields have to be written in the order in which the receiver
    // reads them.
    return [=, &h](MsgBuff **w) {
      ej_put_head(nullptr, w, h, false);
      msg_put_i4(w, n);
      msg_put_data(w, items_bytes.data(), (uint32_t)items_bytes.size());
      msg_put_bool(w, false);
      msg_put_bool(w, false);
      msg_put_i4(w, 0);
      msg_put_i4(w, src_num);
      msg_put_i4(w, type);
    };
  };
  int32_t count = agg("COUNT", SysTypeI4)->ordinal;
  auto sort_grp = [&](int32_t g, int32_t a, std::string items_bytes, std::vector<int32_t> ids, int32_t dist_len) {
    return [=, &h](MsgBuff **w) {
      ej_put_head(nullptr, w, h, false);
      msg_put_i4(w, g);
      msg_put_i4(w, a);
      msg_put_data(w, items_bytes.data(), (uint32_t)items_bytes.size());
      msg_put_data(w, ids.data(), (uint32_t)(ids.size() * 4));
      std::string d((size_t)dist_len, '\0');
      msg_put_data(w, d.data(), (uint32_t)d.size());
      msg_put_i4(w, 1);
    };
  };
  // Each case departs in one point from a payload that would build a stage. With two outputs,
  // columns 0 and 1 exist, so an item on column 2 is refused; and keys plus aggregates must make
  // 2, so 1 + 2 does not pass.
  struct Case {
    const char *what;
    int code;
    std::function<void(MsgBuff **)> fill;
  } cases[] = {
      {"item bytes for one of two items", RFC_CRE_ORDER_EJ, order(2, item(0, TID_I4), 1, 1)},
      {"an item of a type id naming no type", RFC_CRE_ORDER_EJ, order(1, item(0, 50), 1, 1)},
      {"an item over a column the rows lack", RFC_CRE_ORDER_EJ, order(1, item(2, TID_I4), 1, 1)},
      {"an order type other than 1 or 2", RFC_CRE_ORDER_EJ, order(1, item(0, TID_I4), 1, 3)},
      {"a sender count below 0", RFC_CRE_ORDER_EJ, order(1, item(0, TID_I4), -1, 1)},
      {"an aggregate ordinal of 0", RFC_CRE_SORT_GRP_EJ, sort_grp(1, 1, item(0, TID_I4), {0}, 1)},
      {"an aggregate ordinal past the table", RFC_CRE_SORT_GRP_EJ, sort_grp(1, 1, item(0, TID_I4), {100}, 1)},
      {"keys and aggregates that are not the outputs", RFC_CRE_SORT_GRP_EJ,
       sort_grp(1, 2, item(0, TID_I4), {count, count}, 2)},
      {"distinct flags for fewer aggregates", RFC_CRE_SORT_GRP_EJ, sort_grp(1, 1, item(0, TID_I4), {count}, 0)},
      {"a distinct payload cut short", RFC_CRE_DISTINCT_EJ,
       [&](MsgBuff **w) {
         ej_put_head(nullptr, w, h, false);
         msg_put_i4(w, 1);
       }},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CALL_ERR(MsgHold res(rfc_call_with(1, c.code, c.fill))), CallErr(3, 570)) << c.what;
    // Checked after each case, so a stage left behind half built is blamed on the payload that
    // caused it.
    EXPECT_EQ(ej_registered_count(), 0) << c.what;
  }
}

}  // namespace
