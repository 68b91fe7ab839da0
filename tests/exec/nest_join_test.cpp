// NestJoin over list inputs: the kinds (right as left with the inputs
// exchanged) against a pair-by-pair reference, with and without the row
// cache, 1,000 cached rows and the 1,001st spilled, the matched values,
// constant filters, the inner kind's residual filter, and a cancellation
// that comes while cached inner rows are rejected.
#include <chrono>
#include <thread>

#include "exec/join_env.h"
#include "exec/ops/nest_join.h"
#include "storage/sto_thd.h"

namespace {

class NestJoinTest : public JoinTest {
 protected:
  // Outer P, inner B; for kind 3 the operator makes B the outer input.
  NestJoin *nest_join(const std::vector<IntRow> &P, const std::vector<IntRow> &B, int kind, bool resid,
                      bool cached, RowsScan **pp = nullptr, RowsScan **bp = nullptr) {
    RowsScan *p = rows_scan(P, 2), *b = rows_scan(B, 2);
    if (pp) *pp = p;
    if (bp) *bp = b;
    Eval *cond = oper("=", col(p, 0), col(b, 0));
    Eval *r = resid ? oper(">", col(b, 1), col(p, 1)) : nullptr;
    return new (mem_) NestJoin(mem_, 4, targets(p, b), p, b, cond, r, kind, cached, (uint16_t)++steps_, 1);
  }
};

TEST_F(NestJoinTest, Kinds_AgainstReference) {
  for (bool cached : {true, false})
    for (int kind = 0; kind <= 3; ++kind) {
      if (kind == 2 && !cached) continue;
      for (bool resid : {false, true})
        for (int empty = 0; empty < 3; ++empty) {
          std::vector<IntRow> P = empty == 1 ? std::vector<IntRow>{} : P_;
          std::vector<IntRow> B = empty == 2 ? std::vector<IntRow>{} : B_;
          // A right join keeps the rows of the input given as inner: B.
          EXPECT_EQ(sorted(drain(nest_join(P, B, kind, resid, cached))), reference(P, B, kind, resid))
              << "kind " << kind << " resid " << resid << " cached " << cached << " empty " << empty;
        }
    }
}

TEST_F(NestJoinTest, Cache_1000RowsInMemory_1001stSpilled) {
  for (int n : {1000, 1001, 2500}) {
    std::vector<IntRow> B;
    for (int i = 0; i < n; ++i) B.push_back({i % 700, i});
    std::vector<IntRow> P = {{0, -1}, {699, -1}, {NUL, 0}, {5000, 0}};
    for (int kind : {1, 2}) {
      NestJoin *j = nest_join(P, B, kind, false, true);
      char *f = frame();
      j->init(f);
      std::vector<IntRow> got = pass(j, f);
      NestJoin::State *s = j->st(f);
      EXPECT_EQ(s->cache_num, std::min(n, NL_CACHE_ROWS)) << n;
      EXPECT_EQ(s->spill != nullptr, n > NL_CACHE_ROWS) << n;
      EXPECT_EQ(sorted(got), reference(P, B, kind, false)) << n << " kind " << kind;
      j->stop(f);
      EXPECT_EQ(j->st(f)->spill, nullptr);
      j->clean(f);
    }
  }
}

// Rows from the cache come without a child's own check: a cancellation
// that arrives while the condition rejects them (from another thread, as a
// canceller stores it) stops the join at the next 1,024th cached row,
// within the call to next() that it interrupts.
TEST_F(NestJoinTest, CancelWhileCachedRowsRejected_Stops) {
  std::vector<IntRow> B, P;
  for (int i = 0; i < 2000; ++i) B.push_back({-1 - i, i});
  for (int i = 0; i < 50000; ++i) P.push_back({i, i});
  NestJoin *j = nest_join(P, B, 0, false, true);
  char *f = frame();
  j->init(f);
  ASSERT_TRUE(j->begin(f));
  std::atomic<int32_t> &code = sto_thd(curr_thd)->cancel_code;
  std::thread canceller([&code] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    code.store(CANCEL_KILLED, std::memory_order_release);
  });
  EXPECT_EQ(ZM_ERR(j->next(f)), ERR_ABORT) << "no pair matches: only the cancellation ends the call";
  canceller.join();
  EXPECT_EQ(code.load(), 0);
  j->stop(f);
  j->clean(f);
}

TEST_F(NestJoinTest, Matched_FirstAndRepeatedInnerRow) {
  // Inner row {1, 20} is joined by two outer rows: 1 then 2; null
  // extension reports 0.
  NestJoin *j = nest_join({{1, 0}, {1, 1}, {9, 2}}, {{1, 20}, {3, 30}}, 1, false, true);
  char *f = frame();
  j->init(f);
  ASSERT_TRUE(j->begin(f));
  std::vector<int> matched;
  while (j->next(f)) matched.push_back(j->get_matched(f));
  EXPECT_EQ(matched, (std::vector<int>{1, 2, 0}));
  j->stop(f);
  j->clean(f);
}

TEST_F(NestJoinTest, ConstantFalse_ReadsNoInput) {
  ZMVar f0{};
  var_set_bool(&f0, 0);
  Eval *no = make_const_node(mem_, &f0, TID_BOOL);
  RowsScan *p = rows_scan(P_, 2), *b = rows_scan(B_, 2);
  auto *byresid = new (mem_) NestJoin(mem_, 4, targets(p, b), p, b, nullptr, no, 1, true, (uint16_t)++steps_, 1);
  EXPECT_TRUE(drain(byresid).empty());
  auto *bycond = new (mem_) NestJoin(mem_, 4, targets(p, b), p, b, no, nullptr, 0, true, (uint16_t)++steps_, 1);
  EXPECT_TRUE(drain(bycond).empty());
  EXPECT_EQ(p->begins + b->begins, 0);
}

TEST_F(NestJoinTest, Rescan_WithoutStopFreesEarlierCache) {
  RowsScan *p, *b;
  NestJoin *j = nest_join(P_, B_, 1, false, true, &p, &b);
  char *f = frame();
  j->init(f);
  std::vector<IntRow> want = reference(P_, B_, 1, false);
  EXPECT_EQ(sorted(pass(j, f)), want);
  EXPECT_EQ(sorted(pass(j, f)), want);
  EXPECT_EQ(j->st(f)->cache_num, (int32_t)B_.size());
  j->stop(f);
  j->clean(f);
}

}  // namespace
