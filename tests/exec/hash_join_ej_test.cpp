// The hash join stage between feed stages and a result sink: every join
// form against the pair-by-pair reference the serial join is held to, on
// one and two processing elements, with hashed and broadcast inputs, a
// forced spill, a partition that does not fit, settings that would divide
// by 0, and an empty build side that never reads the probe side.
#include "exec/stages/hash_join_ej.h"

#include "base/setup.h"
#include "tests/exec/join_ej_env.h"
#include "types/tag_hash.h"

namespace {

// Records how many partitions the stage spilled to.
struct SpyHashJoinEj : HashJoinEj {
  using HashJoinEj::HashJoinEj;
  std::atomic<int> *parts = nullptr;
  void execute(char *frame) override {
    HashJoinEj::execute(frame);
    if (parts) parts->fetch_add(tab.parti_num);
  }
};

class HashJoinEjTest : public JoinEjTest {
 protected:
  struct Run {
    int kind;
    Eval *cond;
    Eval *filter;
    int n = 1;              // join stages (lpus 0..n-1)
    uint8_t inner_mode = 1; // the feeds' distribution kinds
    uint8_t outer_mode = 1;
    int pad = 0;            // bytes of text padding on the build rows
  };
  struct Got {
    std::vector<IntRow> rows;
    int err = 0;
    int parts = 0;
    uint8_t early = 0;
  };
  Got run(const std::vector<IntRow> &P, const std::vector<IntRow> &B, const Run &r) {
    uint16_t step = next_step_;
    next_step_ = (uint16_t)(next_step_ + 4);
    EjResult *s = sink((uint16_t)(step + 2), r.n);
    std::atomic<int> parts{0};
    for (int i = 0; i < r.n; ++i) {
      auto *j = make_test_stage<SpyHashJoinEj>(0, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), (uint8_t)i,
                                               (uint16_t)1, (uint8_t)6, (int16_t)0, r.n, pes(r.n), me_, 0,
                                               (Eval **)nullptr, 4, join_outs(), r.filter, 1,
                                               evals({slot_col(1, 0)}), evals({slot_col(2, 0)}), r.cond, r.kind,
                                               1, 1);
      j->parts = &parts;
      add_started((uint16_t)(step + 1), (uint8_t)i);
    }
    feed(step, 10, (uint16_t)(step + 1), 1, r.outer_mode, r.n, P);
    feed(step, 11, (uint16_t)(step + 1), 2, r.inner_mode, r.n, B, r.pad);
    start();
    Got g;
    g.rows = drain_sink(s, &g.err);
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    g.parts = parts.load();
    g.early = s->early_end.load();
    return g;
  }
  // Rows {k, v}: keys i % mod (NULL every 97th), values i.
  static std::vector<IntRow> many(int n, int mod, int shift = 0) {
    std::vector<IntRow> v;
    for (int i = 0; i < n; ++i) v.push_back({i % 97 == 5 ? NUL : i % mod + shift, i});
    return v;
  }
  uint16_t next_step_ = 10;
};

TEST_F(HashJoinEjTest, EveryFormMatchesTheReference) {
  const std::vector<IntRow> none;
  std::vector<IntRow> dupP, dupB;
  for (int i = 0; i < 40; ++i) {
    dupP.push_back({i % 3, i});
    dupB.push_back({i % 2, 100 - i});
  }
  struct Inputs {
    const char *name;
    std::vector<IntRow> P, B;
  };
  const std::vector<Inputs> inputs = {
      {"mixed", P_, B_}, {"empty inner", P_, none}, {"empty outer", none, B_}, {"both empty", none, none},
      {"duplicates", dupP, dupB}};
  for (const Inputs &in : inputs)
    for (int kind = 0; kind <= 4; ++kind)
      for (bool with_filter : {false, true})
        for (int n : {1, 2}) {
          SCOPED_TRACE(testing::Message() << in.name << " kind " << kind << " filter " << with_filter << " n " << n);
          // An inner join's filter is folded into its condition.
          Eval *cond = kind == 0 && with_filter ? make_bool_and(mem_, key_eq(), resid()) : key_eq();
          Eval *flt = kind != 0 && with_filter ? resid() : nullptr;
          Got g = run(in.P, in.B, {kind, cond, flt, n});
          EXPECT_EQ(g.err, 0);
          EXPECT_EQ(g.rows, reference(in.P, in.B, kind >= 4 ? 2 : kind, with_filter));
          EXPECT_EQ(g.parts, 0);
        }
}

TEST_F(HashJoinEjTest, InnerJoinIgnoresItsFilter_NullConditionDoesNotJoin) {
  Got g = run(P_, B_, {0, key_eq(), resid()});
  EXPECT_EQ(g.rows, reference(P_, B_, 0, false));
  // Equal keys but a condition that yields NULL: no pair, padded rows.
  Eval *null_cond = make_bool_and(mem_, key_eq(), unknown());
  Got left = run(P_, B_, {1, null_cond, nullptr});
  EXPECT_EQ(left.rows.size(), P_.size());
  for (const IntRow &r : left.rows) EXPECT_EQ(r[2], NUL);
}

TEST_F(HashJoinEjTest, BroadcastBuildSideOnTwoStages) {
  // Inner rows to every stage with their hash, outer rows dealt in turn.
  std::vector<IntRow> P = many(300, 20), B = many(50, 25);
  Got g = run(P, B, {0, key_eq(), nullptr, 2, 7, 8});
  EXPECT_EQ(g.rows, reference(P, B, 0, false));
}

TEST_F(HashJoinEjTest, EmptyBuildSideEndsInnerAndRightEarly) {
  // Enough probe rows to pass the credit window many times: only discard
  // receipts let the feed end.
  std::vector<IntRow> P = many(20000, 50);
  for (int kind : {0, 3}) {
    SCOPED_TRACE(kind);
    Got g = run(P, {}, {kind, key_eq(), nullptr});
    EXPECT_EQ(g.err, 0);
    EXPECT_TRUE(g.rows.empty());
    EXPECT_EQ(g.early, 1);
  }
  Got left = run(P, {}, {1, key_eq(), nullptr});
  EXPECT_EQ(left.rows.size(), P.size());
  EXPECT_EQ(left.early, 0);
}

TEST_F(HashJoinEjTest, SpillGivesTheSameRowsInEveryForm) {
  // 1 MB of work memory: 6,000 build rows of 400 bytes a stage do not fit.
  std::vector<IntRow> B = many(12000, 3000), P = many(4000, 3500, -200);
  for (int kind = 0; kind <= 3; ++kind)
    for (bool with_filter : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " filter " << with_filter);
      Eval *cond = kind == 0 && with_filter ? make_bool_and(mem_, key_eq(), resid()) : key_eq();
      Eval *flt = kind != 0 && with_filter ? resid() : nullptr;
      set_work_mem(1);
      Got spill = run(P, B, {kind, cond, flt, 2, 1, 1, 400});
      EXPECT_EQ(spill.err, 0);
      EXPECT_EQ(spill.parts, 2 * hash_parti_num.load());
      EXPECT_EQ(spill.rows, reference(P, B, kind, with_filter));
    }
}

// Join keys whose tags share their low six bits, as keys do that differ
// only above each word's lowest byte: a partition taken from those bits
// alone holds all 2.5 MB of build rows against 1 MiB of work memory; 16
// partitions of some 160 KB each load.
TEST_F(HashJoinEjTest, KeysWhoseTagsShareTheirLowBitsSpreadOverThePartitions) {
  std::vector<int32_t> keys;
  for (int32_t k = 1; keys.size() < 3000; ++k) {
    std::vector<ZMVar> c = int_cells({k});
    auto tag = (uint32_t)tag_hash(0, var_ptr(&c[0]), (int32_t)var_len(&c[0]));
    free_cells(c);
    if ((tag & 63u) == 0) keys.push_back(k);
  }
  std::vector<IntRow> B, P;
  for (int i = 0; i < 6000; ++i) B.push_back({keys[(size_t)i % keys.size()], i});
  // A quarter of the probe keys match nothing.
  for (int i = 0; i < 4000; ++i) P.push_back({keys[(size_t)(i * 7) % keys.size()] + (i % 4 == 3), i});
  for (int kind = 0; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    set_work_mem(1);
    Got g = run(P, B, {kind, key_eq(), nullptr, 1, 1, 1, 400});
    EXPECT_EQ(g.err, 0);
    EXPECT_EQ(g.parts, hash_parti_num.load());
    EXPECT_EQ(g.rows, reference(P, B, kind, false));
  }
}

TEST_F(HashJoinEjTest, PartitionThatDoesNotFitRaises64) {
  int32_t saved = hash_parti_num;
  hash_parti_num = 1;
  set_work_mem(1);
  Got g = run(many(100, 50), many(12000, 3000), {0, key_eq(), nullptr, 1, 1, 1, 200});
  hash_parti_num = saved;
  EXPECT_EQ(g.err, ERR_MEM_ALLOC);
}

TEST_F(HashJoinEjTest, SettingsBelowTheirFloorsAreRaised) {
  // 0 partitions or 0 buckets would divide by 0. One partition holds
  // all that did not fit: a clean 64, not a crash.
  int32_t saved_p = hash_parti_num, saved_s = max_hash_size;
  std::vector<IntRow> B = many(12000, 3000), P = many(500, 3500);
  hash_parti_num = 0;
  set_work_mem(1);
  Got spill = run(P, B, {2, key_eq(), nullptr, 1, 1, 1, 200});
  hash_parti_num = saved_p;
  EXPECT_EQ(spill.err, ERR_MEM_ALLOC);
  max_hash_size = 0;
  set_work_mem(64);
  Got mem = run(P, B, {2, key_eq(), nullptr});
  max_hash_size = saved_s;
  EXPECT_EQ(mem.parts, 0);
  EXPECT_EQ(mem.rows, reference(P, B, 2, false));
}

}  // namespace
