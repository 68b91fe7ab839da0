// The hierarchical query stage: depth-first trees with the pseudo-columns,
// PRIOR and CONNECT_BY_ROOT; the same rows as the serial LevelTree; a row
// reached from two parents placed under each; cycles with and without
// NOCYCLE; the 1024-level limit; level-run numbers; empty inputs; the
// creation call to this node.
#include "exec/stages/ltree_ej.h"

#include "exec/ops/level_tree.h"
#include "exec/stages/window_calls.h"
#include "tree_stage_env.h"
#include "types/registry.h"

namespace {

using namespace tree_stage;

class LtreeEjTest : public TreeStageTest {
 protected:
  Eval *op(const char *text, Eval *l, Eval *r) {
    Operator *o = get_operator(text, SysTypeI4, SysTypeI4);
    EXPECT_NE(o, nullptr) << text;
    Eval *e = make_oper_node(mem_, o, l, r, nullptr);
    e->type = o->result->type_id;
    return e;
  }
  Eval *cur(int c) { return make_ltree_col(mem_, c, TID_I4); }
  Eval *prior(int c) { return make_prior_col(mem_, c, TID_I4); }

  struct Opts {
    bool start_roots = true;  // START WITH parent IS NULL
    bool nocycle = false;
    bool keys = true;         // PRIOR id = parent as a key pair; else PRIOR id = parent OR PRIOR id = parent2
    Eval *result_filter = nullptr;
  };
  // Input rows {id, parent[, parent2]}; tree columns 6 = id, 7 = parent,
  // 8 = parent2. Outputs: LEVEL, ISLEAF, ISCYCLE, id, PRIOR id,
  // CONNECT_BY_ROOT id, CONNECT_BY_SIBLINGS.
  static constexpr int kOut = 7;
  Eval **targets() {
    return list({cur(1), cur(3), cur(2), cur(6), prior(6), make_connect_by_root(mem_, 6, TID_I4), cur(4)});
  }
  Eval *connect_of(const Opts &o) {
    return o.keys ? op("=", prior(6), cur(7)) : make_bool_or(mem_, op("=", prior(6), cur(7)), op("=", prior(6), cur(8)));
  }
  LevelTreeEj *stage(const Opts &o, int cols = 2) {
    std::vector<Eval *> cs;
    for (int i = 0; i < cols; ++i) cs.push_back(in1(i));
    return make_test_stage<LevelTreeEj>(
        0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6, (int16_t)0, 0, nullptr, own(), 0,
        nullptr, kOut, targets(), nullptr, list(cs), cols, list({prior(6)}), list({cur(7)}), o.keys ? 1 : 0,
        connect_of(o), o.start_roots ? make_isnul(mem_, cur(7)) : nullptr, o.result_filter, o.nocycle, 1);
  }
  std::vector<IntRow> run(const std::vector<IntRow> &rows, int *err = nullptr) {
    EjResult *s = sink(3);
    producer(1, 2, rows);
    start({1, 2});
    if (err) {
      *err = error_of(s);
      return {};
    }
    return rows_of(s, kOut);
  }
  void next_query() {
    EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  }
  static std::vector<IntRow> chain(int n) {
    std::vector<IntRow> r{{1, NUL}};
    for (int i = 2; i <= n; ++i) r.push_back({i, i - 1});
    return r;
  }
};

// 1 (root) has children 3, 2 (in arrival order); 2 has 4; 5 is a second
// root; 9 hangs under a parent that is absent.
const std::vector<IntRow> kLtForest = {{1, NUL}, {3, 1}, {2, 1}, {4, 2}, {5, NUL}, {9, 8}};

TEST_F(LtreeEjTest, DepthFirst_PseudoColumns_LevelRuns) {
  stage({});
  // Children in arrival order; LEVEL, ISLEAF, ISCYCLE, id, PRIOR id, ROOT
  // id, level-run number (levels 1, 2, 2, 3, 1 -> 1, 2, 2, 3, 4).
  std::vector<IntRow> want = {{1, 0, 0, 1, NUL, 1, 1}, {2, 1, 0, 3, 1, 1, 2}, {2, 0, 0, 2, 1, 1, 2},
                              {3, 1, 0, 4, 2, 1, 3},   {1, 1, 0, 5, NUL, 5, 4}};
  EXPECT_EQ(run(kLtForest), want);
  next_query();
  // Levels 1, 2, 2, 3, 1 give runs 1, 2, 2, 3, 4, across two trees.
  stage({});
  std::vector<IntRow> got = run({{1, NUL}, {2, 1}, {3, 1}, {4, 3}, {5, NUL}});
  std::vector<int32_t> levels, runs;
  for (const IntRow &r : got) {
    levels.push_back(r[0]);
    runs.push_back(r[6]);
  }
  EXPECT_EQ(levels, (std::vector<int32_t>{1, 2, 2, 3, 1}));
  EXPECT_EQ(runs, (std::vector<int32_t>{1, 2, 2, 3, 4}));
}

TEST_F(LtreeEjTest, SameRowsAsTheSerialTree) {
  // Without START WITH every row heads a tree and is placed again in its
  // ancestors' trees; rows and order match the serial plan.
  for (bool roots : {true, false}) {
    SCOPED_TRACE(roots ? "START WITH" : "every row a root");
    RowsScan *ch = rows_scan(kLtForest, 2);
    Eval **tg = list({cur(1), cur(3), cur(2), cur(6), prior(6), make_connect_by_root(mem_, 6, TID_I4)});
    auto *serial = new (mem_) LevelTree(ch, list({col(ch, 0), col(ch, 1)}), 2, list({prior(6)}), list({cur(7)}), 1,
                                        op("=", prior(6), cur(7)), roots ? make_isnul(mem_, cur(7)) : nullptr,
                                        nullptr, tg, 6, false, (uint16_t)++steps_, 1);
    std::vector<IntRow> want = drain(serial);
    Opts o;
    o.start_roots = roots;
    stage(o);
    std::vector<IntRow> got = run(kLtForest);
    for (IntRow &r : got) r.pop_back();  // the serial tree numbers no level runs
    EXPECT_EQ(got, want);
    next_query();
  }
}

TEST_F(LtreeEjTest, RowReachedFromTwoParentsIsPlacedUnderEach) {
  // 4 is a child of both 2 and 3: it appears under each, and no cycle is
  // seen (only an ancestor reached again is one).
  for (bool nocycle : {false, true}) {
    Opts o;
    o.keys = false;
    o.nocycle = nocycle;
    stage(o, 3);
    std::vector<IntRow> got = run({{1, NUL, NUL}, {2, 1, NUL}, {3, 1, NUL}, {4, 2, 3}});
    std::vector<IntRow> want = {{1, 0, 0, 1, NUL, 1, 1}, {2, 0, 0, 2, 1, 1, 2}, {3, 1, 0, 4, 2, 1, 3},
                                {2, 0, 0, 3, 1, 1, 4},   {3, 1, 0, 4, 3, 1, 5}};
    EXPECT_EQ(got, want) << (nocycle ? "NOCYCLE" : "");
    next_query();
  }
}

TEST_F(LtreeEjTest, Cycles_ErrorOrMark) {
  struct Case {
    const char *name;
    std::vector<IntRow> rows;
    bool nocycle;
    int err;
    std::vector<IntRow> want;
  };
  // Every row is a root here (no START WITH).
  const std::vector<Case> cases = {
      {"self, no NOCYCLE", {{1, 1}}, false, 1152, {}},
      {"self, NOCYCLE", {{1, 1}}, true, 0, {{1, 1, 1, 1, NUL, 1, 1}}},
      {"A<->B, no NOCYCLE", {{1, 2}, {2, 1}}, false, 1152, {}},
      {"A<->B, NOCYCLE",
       {{1, 2}, {2, 1}},
       true,
       0,
       {{1, 0, 0, 1, NUL, 1, 1}, {2, 1, 1, 2, 1, 1, 2}, {1, 0, 0, 2, NUL, 2, 3}, {2, 1, 1, 1, 2, 2, 4}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opts o;
    o.start_roots = false;
    o.nocycle = c.nocycle;
    stage(o);
    if (c.err) {
      int err = 0;
      run(c.rows, &err);
      EXPECT_EQ(err, c.err);
    } else {
      EXPECT_EQ(run(c.rows), c.want);
    }
    next_query();
  }
}

TEST_F(LtreeEjTest, DepthLimitAndEmptyInputs) {
  stage({});
  std::vector<IntRow> got = run(chain(1024));
  ASSERT_EQ(got.size(), 1024u);
  EXPECT_EQ(got.back()[0], 1024);
  next_query();
  stage({});
  int err = 0;
  run(chain(1025), &err);
  EXPECT_EQ(err, 1153);
  next_query();
  // No rows, and no row passing START WITH: nothing, the output ended.
  stage({});
  EXPECT_TRUE(run({}).empty());
  next_query();
  stage({});
  EXPECT_TRUE(run({{2, 1}, {3, 2}}).empty());
}

TEST_F(LtreeEjTest, ResultFilterKeepsDescendants) {
  // LEVEL <> 2 drops the level-2 rows only; their children still come.
  Opts o;
  o.result_filter = op("<>", cur(1), make_const_node(mem_, [] {
                         static ZMVar v{};
                         var_set_scalar<int32_t>(&v, 2);
                         return &v;
                       }(), TID_I4));
  stage(o);
  std::vector<IntRow> got = run(kLtForest);
  std::vector<int32_t> ids;
  for (const IntRow &r : got) ids.push_back(r[3]);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 4, 5}));
}

TEST_F(LtreeEjTest, CreationCallBuildsTheSameStage) {
  // Without START WITH and result filter: two null expressions travel.
  char *f = frame();
  Eval **no_outs = targets();
  ASSERT_EQ(CALL_ERR(rfc_cre_ltree_ej(f, own(), tid_, 2, 3, 1, 6, 0, nullptr, own(), 0, nullptr, kOut, no_outs,
                                      nullptr, list({in1(0), in1(1)}), 2, list({prior(6)}), list({cur(7)}), 1,
                                      op("=", prior(6), cur(7)), nullptr, nullptr, true, 1)),
            CallErr(0, 0));
  auto *s = (LevelTreeEj *)get_data_ej(tid_, 2, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->start_cond, nullptr);
  EXPECT_EQ(s->result_filter, nullptr);
  EXPECT_EQ(s->no_cycle, 1);
  EXPECT_EQ(s->pair_num, 1);
  EXPECT_EQ(s->stage_kind, 0u);
  EXPECT_EQ(run({{1, NUL}, {2, 1}}), (std::vector<IntRow>{{1, 0, 0, 1, NUL, 1, 1},
                                                          {2, 1, 0, 2, 1, 1, 2},
                                                          {1, 1, 0, 2, NUL, 2, 3}}));
}

}  // namespace
