// LevelTree: depth-first output with LEVEL, CONNECT_BY_ISLEAF,
// CONNECT_BY_ISCYCLE, PRIOR and CONNECT_BY_ROOT; START WITH and its
// absence; cycles with and without NOCYCLE; sibling order; the 63-level
// limit; the filter applied after the build; LEVEL inside the connect
// condition; a condition without keys; a second pass.
#include "exec/ops/level_tree.h"

#include <functional>
#include <vector>

#include "base/err.h"
#include "op_env.h"
#include "types/registry.h"

namespace {

// Rows {id, parent}; carried columns 6 = id, 7 = parent.
class LevelTreeTest : public OpTest {
 protected:
  void SetUp() override {
    OpTest::SetUp();
    clear_error();
  }
  Eval *op(const char *text, Eval *l, Eval *r) {
    Operator *o = get_operator(text, SysTypeI4, SysTypeI4);
    EXPECT_NE(o, nullptr) << text;
    Eval *e = make_oper_node(mem_, o, l, r, nullptr);
    e->type = o->result->type_id;
    return e;
  }
  Eval *num(int32_t v) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, v);
    return make_const_node(mem_, &c, TID_I4);
  }
  Eval **list(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  Eval *cur(int c) { return make_ltree_col(mem_, c, c == 5 ? TID_I8 : TID_I4); }
  Eval *prior(int c) { return make_prior_col(mem_, c, TID_I4); }

  struct Opts {
    bool start_roots = true;      // START WITH parent IS NULL
    bool nocycle = false;
    bool keys = true;             // PRIOR id = parent as a key pair
    Eval *extra_connect = nullptr;  // ANDed into CONNECT BY
    Eval *filter = nullptr;
    CmpItem *siblings = nullptr;
  };
  // Targets: LEVEL, ISLEAF, ISCYCLE, id, PRIOR id, CONNECT_BY_ROOT id.
  LevelTree *tree(const std::vector<IntRow> &rows, const Opts &o) {
    RowsScan *ch = rows_scan(rows, 2);
    Eval *connect = o.keys ? op("=", prior(6), cur(7)) : op("<", prior(6), cur(6));
    if (o.extra_connect) connect = make_bool_and(mem_, connect, o.extra_connect);
    Eval *start = o.start_roots ? make_isnul(mem_, col(ch, 1)) : nullptr;
    Eval **tgts = list({cur(1), cur(3), cur(2), cur(6), prior(6), make_connect_by_root(mem_, 6, TID_I4)});
    int kn = o.keys ? 1 : 0;
    return new (mem_) LevelTree(ch, list({col(ch, 0), col(ch, 1)}), 2, list({prior(6)}), list({cur(7)}), kn,
                                connect, start, o.filter, o.siblings, tgts, 6, o.nocycle,
                                (uint16_t)++steps_, 1);
  }
  int err_of(const std::function<void()> &f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
  // A chain 1 <- 2 <- ... <- n.
  static std::vector<IntRow> chain(int n) {
    std::vector<IntRow> r{{1, NUL}};
    for (int i = 2; i <= n; ++i) r.push_back({i, i - 1});
    return r;
  }
};

// 1 (root) has children 2, 3 (arrival order 3 first); 2 has 4; 5 is a
// second root with no children; 9 hangs under a parent that is absent.
const std::vector<IntRow> kForest = {{1, NUL}, {3, 1}, {2, 1}, {4, 2}, {5, NUL}, {9, 8}};

TEST_F(LevelTreeTest, DepthFirst_PseudoColumns_PriorAndRoot) {
  auto out = drain(tree(kForest, {}));
  // LEVEL, ISLEAF, ISCYCLE, id, PRIOR id, ROOT id.
  std::vector<IntRow> want = {{1, 0, 0, 1, NUL, 1}, {2, 1, 0, 3, 1, 1}, {2, 0, 0, 2, 1, 1},
                              {3, 1, 0, 4, 2, 1},   {1, 1, 0, 5, NUL, 5}};
  EXPECT_EQ(out, want);
}

TEST_F(LevelTreeTest, StartWithCases) {
  // Without START WITH every row is a root, and is output again under
  // each parent it links to.
  Opts all;
  all.start_roots = false;
  auto out = drain(tree({{1, NUL}, {2, 1}}, all));
  std::vector<IntRow> want = {{1, 0, 0, 1, NUL, 1}, {2, 1, 0, 2, 1, 1}, {1, 1, 0, 2, NUL, 2}};
  EXPECT_EQ(out, want);
  // No row satisfies START WITH: begin is true, no row comes.
  EXPECT_TRUE(drain(tree({{2, 1}, {3, 2}}, {})).empty());
  // An empty child.
  EXPECT_TRUE(drain(tree({}, {})).empty());
}

TEST_F(LevelTreeTest, Cycles_ErrorOrMark) {
  struct Case {
    const char *name;
    std::vector<IntRow> rows;
    bool nocycle;
    int err;
    std::vector<IntRow> want;
  };
  // A self link: rows {1, 1} with START WITH id = 1 (all rows are roots
  // here: the root filter is off and the single row starts).
  std::vector<Case> cases = {
      {"self, no NOCYCLE", {{1, 1}}, false, 1152, {}},
      {"self, NOCYCLE", {{1, 1}}, true, 0, {{1, 1, 1, 1, NUL, 1}}},
      // A <-> B from A: B is a leaf whose only child closes the cycle.
      {"A<->B, no NOCYCLE", {{1, 2}, {2, 1}}, false, 1152, {}},
      {"A<->B, NOCYCLE", {{1, 2}, {2, 1}}, true, 0, {{1, 0, 0, 1, NUL, 1}, {2, 1, 1, 2, 1, 1}}},
  };
  for (const Case &c : cases) {
    Opts o;
    o.start_roots = false;
    o.nocycle = c.nocycle;
    // START WITH id = 1.
    LevelTree *t = tree(c.rows, o);
    t->start_cond = op("=", col(t->child, 0), num(1));
    std::vector<IntRow> out;
    char *f = frame();
    t->init(f);
    int e = err_of([&] { out = pass(t, f); });
    t->stop(f);
    t->clean(f);
    EXPECT_EQ(e, c.err) << c.name;
    if (!c.err) {
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

TEST_F(LevelTreeTest, SiblingOrder_SortsRootsAndChildren) {
  Opts o;
  o.start_roots = false;
  // Descending on id; roots are every row, so restrict to parent IS NULL.
  o.siblings = key(6, TID_I4, -1);
  LevelTree *t = tree({{1, NUL}, {2, 1}, {3, 1}, {4, 1}, {5, NUL}, {6, 3}, {7, 3}}, o);
  t->start_cond = make_isnul(mem_, col(t->child, 1));
  std::vector<int32_t> ids;
  for (const IntRow &r : drain(t)) ids.push_back(r[3]);
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 1, 4, 3, 7, 6, 2}));
}

TEST_F(LevelTreeTest, SixtyThreeLevels_SixtyFourthRaises1153) {
  auto out = drain(tree(chain(63), {}));
  ASSERT_EQ(out.size(), 63u);
  EXPECT_EQ(out.back()[0], 63);
  EXPECT_EQ(out.back()[1], 1);
  EXPECT_EQ(out.back()[5], 1);
  LevelTree *t = tree(chain(64), {});
  char *f = frame();
  t->init(f);
  EXPECT_EQ(err_of([&] { pass(t, f); }), 1153);
  t->stop(f);
  t->clean(f);
}

TEST_F(LevelTreeTest, FilterAfterBuild_KeepsDescendants) {
  // Filter id <> 2: row 2 goes, its child 4 stays at level 3.
  Opts o;
  o.filter = op("<>", cur(6), num(2));
  auto out = drain(tree(kForest, o));
  std::vector<IntRow> want = {{1, 0, 0, 1, NUL, 1}, {2, 1, 0, 3, 1, 1}, {3, 1, 0, 4, 2, 1},
                              {1, 1, 0, 5, NUL, 5}};
  EXPECT_EQ(out, want);
}

TEST_F(LevelTreeTest, LevelInConnect_StopsTheSearch) {
  Opts o;
  o.extra_connect = op("<=", cur(1), num(3));
  auto out = drain(tree(chain(10), o));
  ASSERT_EQ(out.size(), 3u);
  // The last row found no child: it is a leaf.
  EXPECT_EQ(out[2][0], 3);
  EXPECT_EQ(out[2][1], 1);
}

TEST_F(LevelTreeTest, NoKeys_EveryRowTestedAgainstEveryParent) {
  // CONNECT BY PRIOR id < id from root 1 over 1, 2, 3: 1, 2, 3 under 2, 3.
  Opts o;
  o.keys = false;
  o.start_roots = false;
  LevelTree *t = tree({{1, NUL}, {2, NUL}, {3, NUL}}, o);
  t->start_cond = op("=", col(t->child, 0), num(1));
  std::vector<int32_t> ids, levels;
  for (const IntRow &r : drain(t)) {
    ids.push_back(r[3]);
    levels.push_back(r[0]);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 3}));
  EXPECT_EQ(levels, (std::vector<int32_t>{1, 2, 3, 2}));
}

TEST_F(LevelTreeTest, SecondBegin_RebuildsFromNewInput) {
  LevelTree *t = tree(kForest, {});
  char *f = frame();
  t->init(f);
  auto a = pass(t, f);
  auto b = pass(t, f);  // begin without stop: the earlier rows are dropped
  t->stop(f);
  auto c = pass(t, f);
  t->stop(f);
  t->clean(f);
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(((RowsScan *)t->child)->begins, 3);
}

TEST_F(LevelTreeTest, RowOverLimit_230) {
  // Two carried values of 35,000 bytes: the hierarchy row would pass
  // 59,999 bytes.
  RowsScan *ch = rows_scan({}, 2);
  ch->raw = {{std::string(35000, 'x'), std::string(35000, 'y')}};
  Eval *connect = op("=", prior(6), cur(7));
  auto *t = new (mem_) LevelTree(ch, list({make_scan_data(mem_, ch, 0, TID_CHAR), make_scan_data(mem_, ch, 1, TID_CHAR)}),
                                 2, list({prior(6)}), list({cur(7)}), 1, connect, nullptr, nullptr,
                                 list({cur(1)}), 1, false, (uint16_t)++steps_, 1);
  char *f = frame();
  t->init(f);
  EXPECT_EQ(err_of([&] { pass(t, f); }), 230);
  EXPECT_EQ(ch->stops, 1);
  t->stop(f);
  t->clean(f);
}

}  // namespace
