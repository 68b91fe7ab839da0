// The set-operation stage between two producers and a sink on this node,
// rows routed by their whole image: every operation with duplicates, NULL
// columns and empty sides against the set answer over the same rows, and
// a left side that spills.
#include "exec/stages/set_oper_ej.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "exec/tag_hash.h"
#include "tests/exec/link_ej_env.h"

namespace link_ej_test {
namespace {

// The distinct rows of `l` op `r` (UNION ALL: every row of both).
std::multiset<std::string> set_answer(int op, bool all, const std::vector<LkRow> &l, const std::vector<LkRow> &r) {
  std::multiset<std::string> out;
  if (op == SETOP_UNION && all) {
    for (auto &x : l) out.insert(line_of(x));
    for (auto &x : r) out.insert(line_of(x));
    return out;
  }
  std::set<std::string> left, right;
  for (auto &x : l) left.insert(line_of(x));
  for (auto &x : r) right.insert(line_of(x));
  for (auto &x : left)
    if (op == SETOP_UNION || (op == SETOP_INTERSECT) == (right.count(x) > 0)) out.insert(x);
  if (op == SETOP_UNION)
    for (auto &x : right)
      if (!left.count(x)) out.insert(x);
  return out;
}

class SetOperEjTest : public LinkEjTest {
 protected:
  void stage(int op, bool all, int right_senders = 1) {
    make_test_stage<SetOperEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0,
                               0, (const PE *)nullptr, me_, 0, (Eval **)nullptr, 0, (Eval **)nullptr,
                               (Eval *)nullptr, (int32_t)op, all, 1, right_senders);
  }
  std::pair<std::multiset<std::string>, int> go(int op, bool all, const std::vector<LkRow> &l,
                                                const std::vector<LkRow> &r) {
    EjResult *s = begin_query();
    stage(op, all);
    send(1, l, 3);
    send(2, r, 3);
    return run(s);
  }
  // UNION, INTERSECT and EXCEPT (each without ALL) over l and r give the
  // set answer and no error.
  void expect_set_answers(const std::vector<LkRow> &l, const std::vector<LkRow> &r) {
    for (int op : {SETOP_UNION, SETOP_INTERSECT, SETOP_EXCEPT}) {
      SCOPED_TRACE(op);
      auto want = set_answer(op, false, l, r);
      auto got = go(op, false, l, r);
      EXPECT_EQ(got.second, 0);
      EXPECT_EQ(got.first.size(), want.size());
      EXPECT_TRUE(got.first == want);
    }
  }
};

const std::vector<LkRow> kLeft = {{"1", "a"}, {"1", "a"}, {"1", "a"}, {"2", LK_NULL}, {"2", LK_NULL},
                                  {"3", "c"}, {"3", LK_NULL}, {LK_NULL, LK_NULL}};
const std::vector<LkRow> kRight = {{"1", "a"}, {"2", LK_NULL}, {"3", "x"}, {LK_NULL, LK_NULL}, {"4", "d"}};

TEST_F(SetOperEjTest, EveryOperationGivesTheSetAnswer) {
  struct Data {
    const char *name;
    std::vector<LkRow> l, r;
  } data[] = {{"both", kLeft, kRight}, {"empty right", kLeft, {}}, {"empty left", {}, kRight}, {"empty", {}, {}}};
  for (const Data &d : data)
    for (int op : {SETOP_UNION, SETOP_INTERSECT, SETOP_EXCEPT})
      for (bool all : {false, true}) {
        SCOPED_TRACE(std::string(d.name) + " op " + std::to_string(op) + " all " + std::to_string(all));
        auto got = go(op, all, d.l, d.r);
        EXPECT_EQ(got.second, 0);
        EXPECT_EQ(got.first, set_answer(op, all, d.l, d.r));
      }
  // Spelled out: three copies on the left and one on the right.
  EXPECT_EQ(go(SETOP_INTERSECT, true, kLeft, kRight).first, (std::multiset<std::string>{"1|a", "2|-", "-|-"}));
  EXPECT_EQ(go(SETOP_EXCEPT, false, kLeft, kRight).first, (std::multiset<std::string>{"3|c", "3|-"}));
}

TEST_F(SetOperEjTest, StageAnswersAsTheSerialOperator) {
  // The serial operator keeps the ALL forms' copies; the stage answers
  // them as the plain forms, so those compare with the plain serial form.
  for (int op : {SETOP_UNION, SETOP_INTERSECT, SETOP_EXCEPT})
    for (bool all : {false, true}) {
      SCOPED_TRACE("op " + std::to_string(op) + " all " + std::to_string(all));
      exec_reset_planning(&ex_);
      std::vector<std::unique_ptr<LkRowsScan>> in;
      in.emplace_back(new LkRowsScan(kLeft, 2, 1));
      in.emplace_back(new LkRowsScan(kRight, 2, 2));
      bool serial_all = all && op == SETOP_UNION;
      auto *so = new (plan_) SetOper(plan_, in[0].get(), in[1].get(), (SetOpT)op, serial_all, 3, 1);
      char *f = exec_new_frame(plan_, ex_.frame_len);
      so->init(f);
      std::multiset<std::string> serial;
      if (so->begin(f))
        while (so->next(f)) {
          ZMVar *c = scan_cells(so, f);
          LkRow r;
          for (int i = 0; i < 2; ++i)
            r.push_back(var_is_null(&c[i]) ? LK_NULL : std::string(var_ptr(&c[i]), var_len(&c[i])));
          serial.insert(line_of(r));
        }
      so->stop(f);
      so->clean(f);
      in[0]->clean(f);
      in[1]->clean(f);
      auto got = go(op, all, kLeft, kRight);
      EXPECT_EQ(got.second, 0);
      EXPECT_EQ(got.first, serial);
    }
}

using SetOperEjSpillTest = WithSpill<SetOperEjTest>;

// 6,000 rows of some 410 bytes, 4,500 of them distinct, spill to 16
// partitions of about 120 KB.
void spill_rows(std::vector<LkRow> &l, std::vector<LkRow> &r) {
  const std::string pad(400, 'p');
  for (int i = 0; i < 6000; ++i) {
    l.push_back({std::to_string(i % 4500), pad});
    if (i % 3 == 0) r.push_back({std::to_string(i), pad});
  }
}

TEST_F(SetOperEjSpillTest, LeftSideThatSpillsGivesTheRowsOfMemory) {
  std::vector<LkRow> l, r;
  spill_rows(l, r);
  const std::string pad(400, 'p');
  l.push_back({LK_NULL, pad});
  r.push_back({LK_NULL, pad});
  expect_set_answers(l, r);
}

// Holds every block of the pool, as a stage of the node allowed the whole
// pool (its limit capped to the pool's size) does.
struct PoolHog {
  SGACtl ctl;
  explicit PoolHog(MemCtx *mem) {
    init_sga_ctl(ctl, mem);
    while (alloc_sga_mem(ctl, 4096)) {
    }
  }
  ~PoolHog() {
    free_sga_mems(ctl);
    ctl.mem.clear(&ctl.mem);
  }
};

// The pool is held by another user: the stage spills at its 2001st row
// and each partition, well within the stage's own limit, still loads.
TEST_F(SetOperEjSpillTest, PartitionsLoadWhileAnotherHoldsThePool) {
  std::vector<LkRow> l, r;
  spill_rows(l, r);
  const int saved = max_hash_mem;
  max_hash_mem = 64;
  init_sga_mgr(64);
  {
    PoolHog hog(plan_);
    int32_t total, free_blks, largest, blk;
    get_sga_mem_info(&total, &free_blks, &largest, &blk);
    ASSERT_EQ(free_blks, 0);
    expect_set_answers(l, r);
  }
  max_hash_mem = saved;
  init_sga_mgr(64);
}

// Rows whose whole-row tags share their low six bits, as rows do that
// differ only in bytes above each word's lowest: every partition number
// taken from those bits alone is the same. 4,500 distinct rows of some
// 410 bytes (1.9 MB) over 16 partitions fit 1 MiB each, never in one.
TEST_F(SetOperEjSpillTest, RowsWhoseTagsShareTheirLowBitsSpreadOverThePartitions) {
  std::vector<LkRow> l, r;
  const std::string pad(400, 'p');
  for (int i = 0; l.size() < 4500; ++i) {
    LkRow row{std::to_string(i), pad};
    std::vector<uint8_t> img = srow_of(row);
    if (((uint32_t)tag_hash(0, img.data(), (int32_t)img.size()) & 63u) != 0) continue;
    l.push_back(row);
    if (l.size() % 3 == 0) r.push_back(row);
  }
  l.push_back(l.front());
  expect_set_answers(l, r);
}

// Sends its rows once let go.
struct GatedSender : RowSender {
  using RowSender::RowSender;
  std::atomic<bool> *go = nullptr;
  void execute(char *frame) override {
    while (!go->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    RowSender::execute(frame);
  }
};

// Once spilled, an EXCEPT stage waiting for its right rows holds no work
// memory: the rows it held are in its partition files, and the node's
// other stages need the pool.
TEST_F(SetOperEjSpillTest, SpilledStageGivesItsWorkMemoryBack) {
  std::vector<LkRow> l, r;
  spill_rows(l, r);
  EjResult *s = begin_query();
  stage(SETOP_EXCEPT, false);
  send(1, l, 3);
  std::atomic<bool> let_go{false};
  auto *d = (PE *)mc_alloc0(plan_, sizeof(PE));
  d[0] = me_;
  auto *right = make_test_stage<GatedSender>(0, tid_, (uint16_t)1, (uint16_t)2, (uint8_t)2, (uint16_t)2, (uint8_t)3,
                                             (int16_t)0, 1, d, PE{}, 0, cols({0}), 0, (Eval **)nullptr,
                                             (Eval *)nullptr, 0u);
  right->go = &let_go;
  for (const LkRow &x : r) right->rows.push_back(srow_of(x));
  bool reached = false, empty = false;
  int32_t total = 0, free_blks = 0, largest = 0, blk = 0;
  std::thread watch([&] {
    auto info = [&] { get_sga_mem_info(&total, &free_blks, &largest, &blk); };
    // The stage reached its limit (it spills at its next row) ...
    reached = wait_for([&] { return info(), (int64_t)largest * blk >= (1 << 20); });
    // ... and, its left side read, waits for the right with nothing held.
    empty = reached && wait_for([&] { return info(), free_blks == total; }, 5000);
    let_go.store(true, std::memory_order_release);
  });
  auto got = run(s);
  watch.join();
  EXPECT_TRUE(reached) << largest << " blocks at most";
  EXPECT_TRUE(empty) << free_blks << " of " << total << " blocks free";
  EXPECT_EQ(got.second, 0);
  EXPECT_TRUE(got.first == set_answer(SETOP_EXCEPT, false, l, r));
}

// Two partitions of 1 MiB for some 2.4 MB of distinct rows: a partition
// does not fit. The stage fails with 64 down the pipeline and frees its
// spill files once (they sit on its worker's held resources too).
TEST_F(SetOperEjSpillTest, PartitionThatCannotFitFailsWith64) {
  const int saved = hash_parti_num;
  hash_parti_num = 2;
  std::vector<LkRow> l, r;
  const std::string pad(400, 'p');
  for (int i = 0; i < 6000; ++i) l.push_back({std::to_string(i), pad});
  r.push_back({"1", pad});
  for (int op : {SETOP_UNION, SETOP_EXCEPT}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(go(op, false, l, r).second, 64);
  }
  hash_parti_num = saved;
  EXPECT_EQ(go(SETOP_INTERSECT, false, kLeft, kRight).first, set_answer(SETOP_INTERSECT, false, kLeft, kRight));
}

}  // namespace
}  // namespace link_ej_test
