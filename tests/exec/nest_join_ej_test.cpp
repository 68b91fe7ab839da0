// The nested-loop join stage between feed stages and a result sink: the
// inner, left and full forms against the pair-by-pair reference the
// serial joins are held to, with empty inputs, filters, a NULL condition,
// no condition at all, and the forms that read nothing.
#include "exec/stages/nest_join_ej.h"

#include "tests/exec/join_ej_env.h"

namespace {

class NestJoinEjTest : public JoinEjTest {
 protected:
  struct Got {
    std::vector<IntRow> rows;
    int err = 0;
    uint8_t early = 0;
  };
  // Inner rows to every stage, outer rows dealt in turn, as NestJoin's
  // children send them.
  Got run(const std::vector<IntRow> &P, const std::vector<IntRow> &B, int kind, Eval *cond, Eval *filter,
          int n = 1) {
    uint16_t step = next_step_;
    next_step_ = (uint16_t)(next_step_ + 4);
    EjResult *s = sink((uint16_t)(step + 2), n);
    for (int i = 0; i < n; ++i) {
      make_test_stage<NestJoinEj>(0, tid_, (uint16_t)(step + 1), (uint16_t)(step + 2), (uint8_t)i, (uint16_t)1,
                                  (uint8_t)6, (int16_t)0, n, pes(n), me_, 0, (Eval **)nullptr, 4, join_outs(),
                                  filter, cond, kind, 1, 1);
      add_started((uint16_t)(step + 1), (uint8_t)i);
    }
    feed(step, 10, (uint16_t)(step + 1), 1, 5, n, P);
    feed(step, 11, (uint16_t)(step + 1), 2, 4, n, B);
    start();
    Got g;
    g.rows = drain_sink(s, &g.err);
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    g.early = s->early_end.load();
    return g;
  }
  uint16_t next_step_ = 10;
};

TEST_F(NestJoinEjTest, InnerLeftFullMatchTheReference) {
  const std::vector<IntRow> none;
  struct Inputs {
    const char *name;
    std::vector<IntRow> P, B;
  };
  const std::vector<Inputs> inputs = {
      {"mixed", P_, B_}, {"empty inner", P_, none}, {"empty outer", none, B_}, {"both empty", none, none}};
  for (const Inputs &in : inputs)
    for (int kind = 0; kind <= 2; ++kind)
      for (bool with_filter : {false, true})
        // A full join's unmatched inner rows are only right on one stage.
        for (int n : {1, 2}) {
          if (kind == 2 && n > 1) continue;
          SCOPED_TRACE(testing::Message() << in.name << " kind " << kind << " filter " << with_filter << " n " << n);
          Eval *cond = kind == 0 && with_filter ? make_bool_and(mem_, key_eq(), resid()) : key_eq();
          Eval *flt = kind != 0 && with_filter ? resid() : nullptr;
          Got g = run(in.P, in.B, kind, cond, flt, n);
          EXPECT_EQ(g.err, 0);
          EXPECT_EQ(g.rows, reference(in.P, in.B, kind, with_filter));
        }
}

TEST_F(NestJoinEjTest, NoConditionIsACrossProduct_NullConditionMatchesNothing) {
  Got cross = run(P_, B_, 0, nullptr, nullptr, 2);
  EXPECT_EQ(cross.rows.size(), P_.size() * B_.size());
  Got null_cond = run(P_, B_, 2, unknown(), nullptr);
  EXPECT_EQ(null_cond.rows.size(), P_.size() + B_.size());
  for (const IntRow &r : null_cond.rows) EXPECT_TRUE(r[0] == NUL || r[2] == NUL);
}

TEST_F(NestJoinEjTest, FormsAboveFullReadNothing) {
  // More outer rows than the credit window carries: the feed ends only
  // because the stage answers them with discard receipts.
  std::vector<IntRow> P;
  for (int i = 0; i < 20000; ++i) P.push_back({i % 7, i});
  for (int kind : {3, 5}) {
    SCOPED_TRACE(kind);
    Got g = run(P, B_, kind, key_eq(), nullptr);
    EXPECT_EQ(g.err, 0);
    EXPECT_TRUE(g.rows.empty());
    EXPECT_EQ(g.early, 1);
  }
}

}  // namespace
