// HashJoin over list inputs: the four kinds against a pair-by-pair
// reference (NULL keys, duplicates, colliding hashes, a residual filter),
// partition mode giving the memory mode's rows, an oversize partition,
// rescans, constant filters and the matched count.
#include "exec/join_env.h"
#include "exec/ops/hash_join.h"

namespace {

class HashJoinTest : public JoinTest {
 protected:
  HashJoin *hash_join(const std::vector<IntRow> &P, const std::vector<IntRow> &B, int kind, bool resid,
                      RowsScan **pp = nullptr, RowsScan **bp = nullptr) {
    RowsScan *p = rows_scan(P, 2), *b = rows_scan(B, 2);
    if (pp) *pp = p;
    if (bp) *bp = b;
    Eval **pk = cols_of({{p, 0}}), **bk = cols_of({{b, 0}});
    Eval *cond = oper("=", col(p, 0), col(b, 0));
    Eval *r = resid ? oper(">", col(b, 1), col(p, 1)) : nullptr;
    return new (mem_) HashJoin(mem_, 4, targets(p, b), p, b, 1, pk, bk, cond, r, kind, (uint16_t)++steps_, 1);
  }
};

TEST_F(HashJoinTest, Kinds_AgainstReference) {
  for (int kind = 0; kind <= 3; ++kind)
    for (bool resid : {false, true}) {
      EXPECT_EQ(sorted(drain(hash_join(P_, B_, kind, resid))), reference(P_, B_, kind, resid))
          << "kind " << kind << " resid " << resid;
    }
}

TEST_F(HashJoinTest, EmptyInputs) {
  for (int kind = 0; kind <= 3; ++kind) {
    EXPECT_EQ(sorted(drain(hash_join(P_, {}, kind, false))), reference(P_, {}, kind, false)) << kind;
    EXPECT_EQ(sorted(drain(hash_join({}, B_, kind, false))), reference({}, B_, kind, false)) << kind;
  }
  // Inner join over an empty build input never reads the probe input.
  RowsScan *p;
  HashJoin *j = hash_join(P_, {}, 0, false, &p);
  drain(j);
  EXPECT_EQ(p->begins, 0);
}

TEST_F(HashJoinTest, PartitionModeEqualsMemoryMode_OversizePartitionGives64) {
  // Build rows of ~300 bytes: 1 MB of work memory does not hold them.
  std::vector<IntRow> P, B;
  for (int i = 0; i < 4000; ++i) P.push_back({i % 1500, i});
  for (int i = 0; i < 6000; ++i) B.push_back({(i * 7) % 2000, i % 5000});
  auto run = [&](int kind) {
    HashJoin *j = hash_join(P, B, kind, true);
    auto *b = (RowsScan *)j->build;
    for (auto &r : B) b->raw.push_back({std::string((const char *)&r[0], 4), std::string((const char *)&r[1], 4) + std::string(300, 'b')});
    // Only the first 4 bytes of B.v are compared: read them as INTEGER.
    b->rows.clear();
    char *f = frame();
    j->init(f);
    std::vector<IntRow> out = pass(j, f);
    bool parti = hs_parti_mode(&j->st(f)->hs);
    j->stop(f);
    j->clean(f);
    return std::make_pair(sorted(out), parti);
  };
  for (int kind = 0; kind <= 3; ++kind) {
    set_work_mem(64);
    auto mem = run(kind);
    EXPECT_FALSE(mem.second);
    set_work_mem(1);
    auto parti = run(kind);
    EXPECT_TRUE(parti.second) << kind;
    EXPECT_EQ(parti.first.size(), mem.first.size()) << kind;
    EXPECT_TRUE(parti.first == mem.first) << kind;
  }
  int32_t saved = hash_parti_num;
  hash_parti_num = 1;
  HashJoin *j = hash_join(P, B, 0, false);
  for (auto &r : B) ((RowsScan *)j->build)->raw.push_back({std::string((const char *)&r[0], 4), std::string(300, 'b')});
  char *f = frame();
  j->init(f);
  EXPECT_EQ(ZM_ERR(j->begin(f)), ERR_MEM_ALLOC);
  j->stop(f);
  j->clean(f);
  hash_parti_num = saved;
}

TEST_F(HashJoinTest, Rescan_ReusesTableAndResetsMarks) {
  for (int kind : {0, 2, 3}) {
    RowsScan *p, *b;
    HashJoin *j = hash_join(P_, B_, kind, false, &p, &b);
    char *f = frame();
    j->init(f);
    std::vector<IntRow> want = reference(P_, B_, kind, false);
    EXPECT_EQ(sorted(pass(j, f)), want) << kind;
    // Begin again in the middle of a pass: same rows, the build input
    // not read again, unmatched build rows not lost to stale marks.
    ASSERT_TRUE(j->begin(f));
    ASSERT_TRUE(j->next(f));
    EXPECT_EQ(sorted(pass(j, f)), want) << kind;
    EXPECT_EQ(b->begins, 1) << kind;
    j->stop(f);
    EXPECT_EQ(sorted(pass(j, f)), want) << kind;
    EXPECT_EQ(b->begins, 2) << kind;
    j->stop(f);
    j->clean(f);
  }
}

TEST_F(HashJoinTest, ConstantFilters_AndMatchedCount) {
  RowsScan *p = rows_scan(P_, 2), *b = rows_scan(B_, 2);
  ZMVar f0{};
  var_set_bool(&f0, 0);
  Eval *no = make_const_node(mem_, &f0, TID_BOOL);
  for (int kind = 0; kind <= 3; ++kind) {
    auto *j = new (mem_) HashJoin(mem_, 4, targets(p, b), p, b, 1, cols_of({{p, 0}}), cols_of({{b, 0}}),
                                  oper("=", col(p, 0), col(b, 0)), no, kind, (uint16_t)++steps_, 1);
    EXPECT_TRUE(drain(j).empty()) << kind;
  }
  // A constant-false condition ends an inner join but null-extends a left one.
  auto *inner = new (mem_) HashJoin(mem_, 4, targets(p, b), p, b, 1, cols_of({{p, 0}}), cols_of({{b, 0}}), no,
                                    nullptr, 0, (uint16_t)++steps_, 1);
  EXPECT_TRUE(drain(inner).empty());
  auto *left = new (mem_) HashJoin(mem_, 4, targets(p, b), p, b, 1, cols_of({{p, 0}}), cols_of({{b, 0}}), no,
                                   nullptr, 1, (uint16_t)++steps_, 1);
  EXPECT_EQ(drain(left).size(), P_.size());
  // matched: positive on joined rows, 0 on null-extended ones.
  HashJoin *j = hash_join(P_, B_, 2, false);
  char *f = frame();
  j->init(f);
  ASSERT_TRUE(j->begin(f));
  while (j->next(f)) {
    ZMVar *c = scan_cells(j, f);
    bool joined = !var_is_null(&c[0]) && !var_is_null(&c[2]);
    EXPECT_EQ(j->get_matched(f) > 0, joined);
  }
  j->stop(f);
  j->clean(f);
}

}  // namespace
