// The window stage against the serial Window over the same rows: several
// groups with different partitions (arrival order), one sorted group
// (sort order), one group without order (one partition, arrival order),
// NULL partition keys, an empty input, sorts past work memory, a filter
// on the output row; and
// the creation call to this node building a stage that answers the same.
#include "exec/stages/window_ej.h"

#include <functional>

#include "exec/ops/wind_frame.h"
#include "exec/stages/window_calls.h"
#include "tree_stage_env.h"
#include "types/registry.h"

namespace {

using namespace tree_stage;

struct WinEjGrp {
  std::vector<int> parts, orders;   // input columns; a negative order: -c - 1 descending
  std::vector<int> args;            // argument columns
  std::vector<std::pair<int32_t, const char *>> funs;  // kind, aggregate name (kind 9)
};

class WindowEjTest : public TreeStageTest {
 protected:
  WindGrp group(const WinEjGrp &s, const std::function<Eval *(int)> &colf) {
    WindGrp g{};
    int32_t n = (int32_t)(s.parts.size() + s.orders.size() + s.args.size());
    g.keys = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (size_t)(n + 1)));
    int32_t k = 0;
    CmpItem *items = nullptr, **tail = &items;
    for (int c : s.parts) {
      g.keys[k] = colf(c);
      *tail = key(k + 1, TID_I4, 1, 0);
      tail = &(*tail)->next;
      ++k;
    }
    for (int c : s.orders) {
      int dir = c < 0 ? -1 : 1;
      g.keys[k] = colf(c < 0 ? -c - 1 : c);
      *tail = key(k + 1, TID_I4, dir);
      tail = &(*tail)->next;
      ++k;
    }
    int32_t first_arg = k;
    for (int c : s.args) g.keys[k++] = colf(c);
    g.cmp = items;
    g.key_num = n;
    g.parti_num = (int32_t)s.parts.size();
    g.order_num = (int32_t)(s.parts.size() + s.orders.size());
    g.fun_num = (int32_t)s.funs.size();
    g.funs = (WindFun *)mc_alloc0(mem_, (uint32_t)(sizeof(WindFun) * (s.funs.size() + 1)));
    for (size_t i = 0; i < s.funs.size(); ++i) {
      WindFun &f = g.funs[i];
      f.kind = s.funs[i].first;
      f.first_order_col = g.parti_num + 1;
      f.start_off = WF_UNBOUNDED_START;
      f.end_off = WF_UNBOUNDED_END;
      f.offset = 1;
      f.ntile = 1;
      if (f.kind == WF_AGGR) {
        f.arg_col = first_arg + 1;
        f.aggr_no = get_aggregate(s.funs[i].second, SysTypeI4)->ordinal;
        // The default frame of an ordered group ends at the current row's peers.
        if (!s.orders.empty()) {
          f.end_off = 0;
          f.peer = 1;
        }
      }
    }
    return g;
  }
  WindGrp *groups(const std::vector<WinEjGrp> &specs, const std::function<Eval *(int)> &colf, int *funs) {
    auto *g = (WindGrp *)mc_alloc0(mem_, (uint32_t)(sizeof(WindGrp) * specs.size()));
    *funs = 0;
    for (size_t i = 0; i < specs.size(); ++i) {
      g[i] = group(specs[i], colf);
      *funs += g[i].fun_num;
    }
    return g;
  }
  std::vector<IntRow> serial(const std::vector<IntRow> &rows, int cols, const std::vector<WinEjGrp> &specs,
                             std::vector<int> pass) {
    RowsScan *ch = rows_scan(rows, cols);
    int funs;
    WindGrp *g = groups(specs, [&](int c) { return col(ch, c); }, &funs);
    auto **p = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (pass.size() + 1)));
    for (size_t i = 0; i < pass.size(); ++i) p[i] = col(ch, pass[i]);
    auto *w = new (mem_) Window(mem_, ch, p, (int32_t)pass.size(), g, (int32_t)specs.size(), (uint16_t)++steps_, 1);
    return drain(w);
  }
  WindowEj *stage(const std::vector<WinEjGrp> &specs, std::vector<int> pass, Eval *filter = nullptr) {
    int funs;
    WindGrp *g = groups(specs, [&](int c) { return in1(c); }, &funs);
    std::vector<Eval *> ex;
    for (int c : pass) ex.push_back(in1(c));
    return make_test_stage<WindowEj>(0, tid_, (uint16_t)2, (uint16_t)3, (uint8_t)0, (uint16_t)1, (uint8_t)6,
                                     (int16_t)0, 0, nullptr, own(), 0, nullptr, funs + (int)pass.size(), nullptr,
                                     filter, list(ex), (int)pass.size(), (int)specs.size(), g, 1);
  }
  std::vector<IntRow> run(const std::vector<IntRow> &rows, int out_cols) {
    EjResult *s = sink(3);
    producer(1, 2, rows);
    start({1, 2});
    return rows_of(s, out_cols);
  }
};

// {partition, order value, id}
const std::vector<IntRow> kWinEjRows = {{1, 30, 0}, {2, 10, 1}, {1, 10, 2}, {NUL, 5, 3}, {2, 20, 4},
                                   {1, 20, 5}, {NUL, 7, 6}, {1, 10, 7}, {3, NUL, 8}};

TEST_F(WindowEjTest, MatchesTheSerialWindow) {
  struct Case {
    const char *name;
    std::vector<WinEjGrp> groups;
  };
  const std::vector<Case> cases = {
      {"two groups, different partitions",
       {{{0}, {1}, {1}, {{WF_ROW_NUMBER, nullptr}, {WF_AGGR, "SUM"}}},
        {{}, {-2}, {}, {{WF_RANK, nullptr}, {WF_DENSE_RANK, nullptr}}}}},
      {"three groups", {{{0}, {}, {1}, {{WF_AGGR, "COUNT"}}}, {{}, {2}, {}, {{WF_ROW_NUMBER, nullptr}}},
                        {{1}, {2}, {}, {{WF_RANK, nullptr}}}}},
      {"one sorted group, no partition", {{{}, {1, 2}, {}, {{WF_ROW_NUMBER, nullptr}, {WF_RANK, nullptr}}}}},
      {"one partitioned group", {{{0}, {-3}, {1}, {{WF_ROW_NUMBER, nullptr}, {WF_AGGR, "MAX"}}}}},
      {"one group without order", {{{}, {}, {1}, {{WF_AGGR, "SUM"}}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IntRow> want = serial(kWinEjRows, 3, c.groups, {0, 1, 2});
    stage(c.groups, {0, 1, 2});
    int funs = 0;
    for (const WinEjGrp &g : c.groups) funs += (int)g.funs.size();
    std::vector<IntRow> got = run(kWinEjRows, funs + 3);
    EXPECT_EQ(got, want);
    ASSERT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  }
}

TEST_F(WindowEjTest, OrderOfOutput_NullPartitions_Empty) {
  // One group without order: one partition, arrival order (the count of
  // non-NULL arguments beside every row).
  stage({{{}, {}, {1}, {{WF_AGGR, "COUNT"}}}}, {2});
  std::vector<IntRow> got = run({{0, 5, 1}, {0, NUL, 2}, {0, 9, 3}}, 2);
  EXPECT_EQ(got, (std::vector<IntRow>{{2, 1}, {2, 2}, {2, 3}}));
  drop_test_sinks(sinks_);

  // NULL partition keys are one partition; one sorted group leaves in its
  // order (partition NULLs last, then the order key).
  tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  stage({{{0}, {1}, {}, {{WF_ROW_NUMBER, nullptr}}}}, {2});
  got = run({{NUL, 2, 0}, {1, 1, 1}, {NUL, 1, 2}, {1, 0, 3}}, 2);
  EXPECT_EQ(got, (std::vector<IntRow>{{1, 3}, {2, 1}, {1, 2}, {2, 0}}));
  drop_test_sinks(sinks_);

  // No rows: nothing, and the output still ends.
  tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  stage({{{}, {1}, {}, {{WF_ROW_NUMBER, nullptr}}}}, {0});
  EXPECT_TRUE(run({}, 2).empty());
}

TEST_F(WindowEjTest, SpilledSortsGiveTheSerialAnswer) {
  // Past the 1 MB work memory each group's sort spills; many ties, so the
  // arrival tie rule is seen across merged runs. Partitions stay small:
  // the serial operator holds one partition in work memory.
  std::vector<IntRow> rows;
  for (int i = 0; i < 100000; ++i) rows.push_back({i % 50, (i * 37) % 101, i});
  const std::vector<std::vector<WinEjGrp>> cases = {
      {{{0}, {1}, {1}, {{WF_ROW_NUMBER, nullptr}, {WF_AGGR, "SUM"}}}, {{1}, {-1}, {}, {{WF_RANK, nullptr}}}},
      {{{1}, {}, {}, {{WF_ROW_NUMBER, nullptr}}}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<IntRow> want = serial(rows, 3, cases[k], {2});
    stage(cases[k], {2});
    int funs = 0;
    for (const WinEjGrp &g : cases[k]) funs += (int)g.funs.size();
    EXPECT_EQ(run(rows, funs + 1), want);
    ASSERT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }));
    drop_test_sinks(sinks_);
    tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  }
}

TEST_F(WindowEjTest, FilterDropsOnlyItsRows) {
  // ROW_NUMBER over id, kept when above 2 (the output row in the input-1 slot).
  Operator *gt = get_operator(">", SysTypeI4, SysTypeI4);
  ASSERT_NE(gt, nullptr);
  ZMVar two{};
  var_set_scalar<int32_t>(&two, 2);
  Eval *rn = make_cast_node(mem_, make_prior_col(mem_, 0, TID_I8), TID_I8, TID_I4, 0);
  Eval *cond = make_oper_node(mem_, gt, rn, make_const_node(mem_, &two, TID_I4), nullptr);
  cond->type = gt->result->type_id;
  stage({{{}, {0}, {}, {{WF_ROW_NUMBER, nullptr}}}}, {0}, cond);
  std::vector<IntRow> got = run({{40}, {10}, {30}, {20}}, 2);
  EXPECT_EQ(got, (std::vector<IntRow>{{3, 30}, {4, 40}}));
}

TEST_F(WindowEjTest, AnInputErrorReachesTheDestination) {
  stage({{{}, {0}, {}, {{WF_ROW_NUMBER, nullptr}}}}, {0});
  EjResult *s = sink(3);
  RowsEj *p = producer(1, 2, std::vector<IntRow>{{1}, {2}});
  p->fail_no = 1040;
  start({1, 2});
  EXPECT_EQ(error_of(s), 1040);
}

TEST_F(WindowEjTest, CreationCallBuildsTheSameStage) {
  std::vector<WinEjGrp> specs = {{{0}, {1}, {1}, {{WF_ROW_NUMBER, nullptr}, {WF_AGGR, "SUM"}}},
                                {{}, {-2}, {}, {{WF_RANK, nullptr}}}};
  std::vector<IntRow> want = serial(kWinEjRows, 3, specs, {0, 2});
  int funs;
  WindGrp *g = groups(specs, [&](int c) { return in1(c); }, &funs);
  char *f = frame();
  Eval **no_outs = list(std::vector<Eval *>((size_t)funs + 5, nullptr));
  ASSERT_EQ(CALL_ERR(rfc_cre_window_ej(f, own(), tid_, 2, 3, 1, 6, 0, nullptr, own(), 0, nullptr, funs + 2,
                                       no_outs, nullptr, list({in1(0), in1(2)}), 2, 2, g, 1)),
            CallErr(0, 0));
  ASSERT_NE(get_data_ej(tid_, 2, 0), nullptr);
  EXPECT_EQ(run(kWinEjRows, funs + 2), want);

  // A malformed payload (an output count that does not match) is refused
  // with 570 and builds nothing.
  tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  int no = 0;
  try {
    rfc_cre_window_ej(f, own(), tid_, 2, 3, 1, 6, 0, nullptr, own(), 0, nullptr, funs + 5, no_outs, nullptr,
                      list({in1(0), in1(2)}), 2, 2, g, 1);
  } catch (ZMEx &e) {
    no = e.no;
  }
  EXPECT_EQ(no, 570);
  // The first stage leaves the registry on its own thread once its rows are out.
  EXPECT_TRUE(wait_for([&] { return ej_registered_count() == (int)sinks_.size(); }))
      << ej_registered_count() << " registered";

  // The multi-node form builds one on every PE of its list naming this node.
  drop_test_sinks(sinks_);
  tid_ = (uint64_t)my_node_id << 24 | (0x900000 + tid_seq.fetch_add(1));
  PE d = own();
  ASSERT_EQ(CALL_ERR(rmc_cre_window_ej(f, tid_, 2, 3, 1, 6, 1, &d, own(), 0, nullptr, funs + 2, no_outs, nullptr,
                                       list({in1(0), in1(2)}), 2, 2, g, 1)),
            CallErr(0, 0));
  ASSERT_NE(get_data_ej(tid_, 2, 0), nullptr);
  EXPECT_EQ(run(kWinEjRows, funs + 2), want);
}

}  // namespace
