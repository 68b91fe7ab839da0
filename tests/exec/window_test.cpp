// Window: ranking, NTILE, LEAD/LAG, ROWS and RANGE frames, the ordered
// default frame and its peers, aggregates over frames (DISTINCT, MEDIAN,
// running totals), output order with one and with several groups, the
// partition memory limit, offsets and their errors.
#include "exec/ops/window.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/err.h"
#include "exec/ops/wind_frame.h"
#include "op_env.h"
#include "types/decimal.h"
#include "types/registry.h"

namespace {

// Builds Window operators over small integer scans, runs them to the end and compares every output
// row as text. The helpers chain: fun and aggr describe one function, group lays out keys and
// arguments for a set of functions, window puts the groups over a child scan, and rows_of drives
// init, begin, next, stop and clean. A rendered row holds the function results first, in group
// order, and then the passed-through columns, so the expected strings read in that order.
class WindowTest : public OpTest {
 protected:
  void SetUp() override {
    OpTest::SetUp();
    clear_error();
  }
  // Defaults to a whole-partition frame and an offset of 1. P is the number of partition columns;
  // key positions count from 1, so the first order key follows them at P + 1. arg_col is such a
  // position too, and 0 stands for no argument.
  WindFun fun(int32_t kind, int32_t P, int32_t arg_col = 0) {
    WindFun f{};
    f.kind = kind;
    f.arg_col = arg_col;
    f.first_order_col = P + 1;
    f.start_off = WF_UNBOUNDED_START;
    f.end_off = WF_UNBOUNDED_END;
    f.offset = 1;
    f.ntile = 1;
    return f;
  }
  // The aggregate is looked up by name and argument type, so arg must match the type of the key
  // that arg_col points at: a SysTypeNum aggregate needs an argument made by num_of.
  WindFun aggr(const char *name, TType *arg, int32_t P, int32_t arg_col) {
    WindFun f = fun(WF_AGGR, P, arg_col);
    f.aggr_no = get_aggregate(name, arg)->ordinal;
    return f;
  }
  // A group over child columns: partition columns, order columns (a
  // negative column number orders descending), argument Evals.
  WindGrp group(Scan *ch, std::vector<int> parts, std::vector<int> orders, std::vector<Eval *> args,
                std::vector<WindFun> funs) {
    WindGrp g{};
    int32_t n = (int32_t)(parts.size() + orders.size() + args.size());
    // One slot more than needed keeps the allocation above zero bytes when a group has no keys.
    g.keys = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (n + 1)));
    int32_t k = 0;
    // tail points at the link to fill next, so items are appended in key order: partition columns
    // first, then order columns.
    CmpItem *items = nullptr, **tail = &items;
    for (int c : parts) {
      g.keys[k] = col(ch, c);
      *tail = key(k + 1, TID_I4, 1, 0);
      tail = &(*tail)->next;
      ++k;
    }
    for (int c : orders) {
      int dir = c < 0 ? -1 : 1;
      // Descending columns are coded as -c - 1, because column 0 has no negative: -1 is column 0
      // descending and -2 is column 1 descending.
      g.keys[k] = col(ch, c < 0 ? -c - 1 : c);
      *tail = key(k + 1, TID_I4, dir);
      tail = &(*tail)->next;
      ++k;
    }
    // Arguments come after all sort keys and get no compare item, so they never affect the order.
    // With one partition and one order column the first argument sits at position 3, which is what
    // callers pass as arg_col.
    for (Eval *a : args) g.keys[k++] = a;
    g.cmp = items;
    g.key_num = n;
    g.parti_num = (int32_t)parts.size();
    // This is a running count that includes the partition columns: one partition and one order
    // column give 2, not 1.
    g.order_num = (int32_t)(parts.size() + orders.size());
    g.fun_num = (int32_t)funs.size();
    g.funs = (WindFun *)mc_alloc0(mem_, (uint32_t)(sizeof(WindFun) * (funs.size() + 1)));
    for (size_t i = 0; i < funs.size(); ++i) g.funs[i] = funs[i];
    return g;
  }
  Window *window(Scan *ch, std::vector<WindGrp> grps, std::vector<int> pass_cols) {
    // The vectors end with this call while the Window works on plain arrays, so groups and
    // pass-through columns are copied into memory from mem_.
    auto *g = (WindGrp *)mc_alloc0(mem_, (uint32_t)(sizeof(WindGrp) * grps.size()));
    for (size_t i = 0; i < grps.size(); ++i) g[i] = grps[i];
    auto **p = (Eval **)mc_alloc0(mem_, (uint32_t)(sizeof(Eval *) * (pass_cols.size() + 1)));
    for (size_t i = 0; i < pass_cols.size(); ++i) p[i] = col(ch, pass_cols[i]);
    return new (mem_) Window(mem_, ch, p, (int32_t)pass_cols.size(), g, (int32_t)grps.size(),
                             (uint16_t)++steps_, 1);
  }
  // NULL is shown as "-", which keeps it apart from a real 0. The type id must match the cell,
  // since it decides how the value is read.
  static std::string text(const ZMVar *v, int32_t tid) {
    if (var_is_null(v)) return "-";
    switch (tid) {
      case TID_I8: return std::to_string(var_get<int64_t>(v));
      case TID_NUM: {
        char buf[64];
        int n = numeric2str(var_ptr(v), (int)var_len(v), buf);
        return std::string(buf, (size_t)n);
      }
      default: return std::to_string(var_get<int32_t>(v));
    }
  }
  // Every row as "a|b|c", output value i rendered as types[i].
  std::vector<std::string> rows_of(Window *w, std::vector<int32_t> types) {
    char *f = frame();
    w->init(f);
    std::vector<std::string> out;
    int err = raised([&] {
      EXPECT_TRUE(w->begin(f));
      while (w->next(f)) {
        std::string r;
        for (int i = 0; i < w->target_num; ++i) {
          if (i) r += "|";
          // Columns past the end of types are read as 4-byte integers, so a test lists types only
          // up to its last BIGINT or NUMERIC column.
          r += text(&scan_cells(w, f)[i], i < (int)types.size() ? types[i] : TID_I4);
        }
        out.push_back(r);
      }
      // Asking again after the end must still answer false.
      EXPECT_FALSE(w->next(f));
    });
    // A non-fatal check, so stop and clean run even after an error.
    EXPECT_EQ(err, 0);
    w->stop(f);
    w->clean(f);
    return out;
  }
  Eval *num_of(Scan *ch, int c) {
    Eval *e = make_cast_node(mem_, col(ch, c), TID_I4, TID_NUM, -1);
    e->type = TID_NUM;
    return e;
  }
  // key - n (or + n) over the window key, as a RANGE bound.
  Eval *bound(const char *op, int32_t n) {
    Operator *o = get_operator(op, SysTypeI4, SysTypeI4);
    ZMVar c{};
    var_set_scalar<int32_t>(&c, n);
    return make_oper_node(mem_, o, make_window_key(mem_, TID_I4), make_const_node(mem_, &c, TID_I4), nullptr);
  }
  // Returns the number of the ZMEx thrown, or 0 if nothing was thrown; other exception types pass
  // through.
  int raised(const std::function<void()> &f) {
    try {
      f();
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
};

// In partition 1 the order values are 10, 10, 20: row numbers run 1, 2, 3, ranks 1, 1, 3 and dense
// ranks 1, 1, 2. The NULL partition comes last and starts counting afresh.
TEST_F(WindowTest, Ranking_PerPartition_TiesInArrivalOrder) {
  // (p, x, id): partition p, order x; ties keep arrival order (id).
  auto *ch = rows_scan({{1, 20, 1}, {1, 10, 2}, {2, 5, 3}, {1, 10, 4}, {NUL, 7, 5}}, 3);
  WindGrp g = group(ch, {0}, {1}, {}, {fun(WF_ROW_NUMBER, 1), fun(WF_RANK, 1), fun(WF_DENSE_RANK, 1)});
  auto got = rows_of(window(ch, {g}, {0, 1, 2}), {});
  EXPECT_EQ(got, (std::vector<std::string>{"1|1|1|1|10|2", "2|1|1|1|10|4", "3|3|2|1|20|1",
                                           "1|1|1|2|5|3", "1|1|1|-|7|5"}));
}

// Ten rows in 3 buckets leave a remainder of 1, which goes to the first bucket: sizes 4, 3, 3.
// With 3 rows and 5 buckets, the last two stay empty.
TEST_F(WindowTest, Ntile_BucketSizes) {
  struct Case {
    int rows, n;
    std::vector<std::string> want;
  } cases[] = {
      {10, 3, {"1", "1", "1", "1", "2", "2", "2", "3", "3", "3"}},
      {3, 5, {"1", "2", "3"}},
      {4, 4, {"1", "2", "3", "4"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<IntRow> in;
    for (int i = 0; i < c.rows; ++i) in.push_back({i});
    auto *ch = rows_scan(in, 1);
    WindFun f = fun(WF_NTILE, 0);
    f.ntile = c.n;
    EXPECT_EQ(rows_of(window(ch, {group(ch, {}, {0}, {}, {f})}, {}), {}), c.want);
  }
}

TEST_F(WindowTest, LeadLag_OffsetsAndDefaults) {
  auto *ch = rows_scan({{3}, {1}, {4}, {2}}, 1);
  WindFun lead = fun(WF_LEAD, 0, 2), lag = fun(WF_LAG, 0, 2);
  lead.offset = 2;
  // Only lead gets a default, so running off the partition gives 0 for lead and NULL for lag. In
  // order 1, 2, 3, 4, lead by 2 yields 3, 4, 0, 0.
  var_set_scalar<int32_t>(&lead.def_val, 0);
  WindGrp g = group(ch, {}, {0}, {col(ch, 0)}, {lead, lag});
  EXPECT_EQ(rows_of(window(ch, {g}, {0}), {}),
            (std::vector<std::string>{"3|-|1", "4|1|2", "0|2|3", "0|3|4"}));
}

TEST_F(WindowTest, RowsFrames_EmptyAndClipped) {
  // Order by x over 1..4; MIN, MAX, COUNT, FIRST_VALUE, LAST_VALUE.
  auto *ch = rows_scan({{1}, {2}, {3}, {4}}, 1);
  // start counts rows before the current one and end counts rows after it; a negative number
  // points the other way. So -1, 3 at row 1 covers rows 2 to 4, and 2, -2 at row 3 covers just row
  // 1. An empty frame gives COUNT 0 and NULL for the others.
  struct Case {
    const char *id;
    int32_t start, end;
    std::vector<std::string> want;
  } cases[] = {
      {"1 preceding .. 1 following", 1, 1, {"1|2|2|1|2", "1|3|3|1|3", "2|4|3|2|4", "3|4|2|3|4"}},
      {"1 following .. 3 following", -1, 3, {"2|4|3|2|4", "3|4|2|3|4", "4|4|1|4|4", "-|-|0|-|-"}},
      {"2 preceding .. 2 preceding", 2, -2, {"-|-|0|-|-", "-|-|0|-|-", "1|1|1|1|1", "2|2|1|2|2"}},
      {"unbounded preceding .. unbounded preceding", WF_UNBOUNDED_START, WF_UNBOUNDED_START,
       {"-|-|0|-|-", "-|-|0|-|-", "-|-|0|-|-", "-|-|0|-|-"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<WindFun> fs = {aggr("MIN", SysTypeI4, 0, 2), aggr("MAX", SysTypeI4, 0, 2),
                               aggr("COUNT", SysTypeI4, 0, 2), fun(WF_FIRST_VALUE, 0, 2),
                               fun(WF_LAST_VALUE, 0, 2)};
    for (auto &f : fs) {
      f.frame_flags = WFR_ROWS | WFR_BETWEEN;
      f.start_off = c.start;
      f.end_off = c.end;
    }
    WindGrp g = group(ch, {}, {0}, {col(ch, 0)}, fs);
    EXPECT_EQ(rows_of(window(ch, {g}, {}), {TID_I4, TID_I4, TID_I8}), c.want);
  }
}

TEST_F(WindowTest, OrderedDefault_RunningTotalReachesPeers) {
  // SUM and COUNT with the peer flag; LAST_VALUE reaches the last peer too.
  auto *ch = rows_scan({{10, 1}, {20, 2}, {10, 3}, {30, 4}}, 2);
  WindFun sum = aggr("SUM", SysTypeNum, 0, 2), cnt = aggr("COUNT", SysTypeI4, 0, 3),
          last = fun(WF_LAST_VALUE, 0, 3);
  for (WindFun *f : {&sum, &cnt, &last}) {
    // The frame ends at the current row, and peer stretches it to the last row with an equal key.
    // Both rows with 10 therefore show sum 20, count 2 and last value 3.
    f->end_off = 0;
    f->peer = 1;
  }
  WindGrp g = group(ch, {}, {0}, {num_of(ch, 0), col(ch, 1)}, {sum, cnt, last});
  EXPECT_EQ(rows_of(window(ch, {g}, {1}), {TID_NUM, TID_I8, TID_I4}),
            (std::vector<std::string>{"20|2|3|1", "20|2|3|3", "40|3|2|2", "70|4|4|4"}));
}

// With a reach of 1 on each side, key 2 among 1, 2, 4 covers 1 to 3 and sees 1 and 2, while key 4
// covers 3 to 5 and sees only itself. NULL keys see only each other, so MIN and MAX are NULL
// there.
TEST_F(WindowTest, RangeFrames_BothDirections) {
  struct Case {
    const char *id;
    std::vector<IntRow> rows;
    bool desc;
    std::vector<std::string> want;  // MIN|MAX|x
  } cases[] = {
      {"ascending 1, 2, 4", {{4}, {1}, {2}}, false, {"1|2|1", "1|2|2", "4|4|4"}},
      {"descending 4, 2, 1", {{1}, {4}, {2}}, true, {"4|4|4", "1|2|2", "1|2|1"}},
      {"with NULL keys", {{NUL}, {1}, {NUL}, {3}}, false, {"1|1|1", "3|3|3", "-|-|-", "-|-|-"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    auto *ch = rows_scan(c.rows, 1);
    std::vector<WindFun> fs = {aggr("MIN", SysTypeI4, 0, 2), aggr("MAX", SysTypeI4, 0, 2)};
    for (auto &f : fs) {
      f.frame_flags = WFR_RANGE | WFR_BETWEEN | WFR_S_PREC | WFR_E_FOLL;
      f.start_off = f.end_off = 0;
      // Stored as the planner does: over a descending key the end first.
      Eval *start = bound(c.desc ? "+" : "-", 1), *end = bound(c.desc ? "-" : "+", 1);
      // After the swap bound1 is key - 1 and bound2 is key + 1 in both directions, so bound1 is
      // the lower value even when the frame starts at the higher one.
      f.bound1 = c.desc ? end : start;
      f.bound2 = c.desc ? start : end;
    }
    WindGrp g = group(ch, {}, {c.desc ? -1 : 0}, {col(ch, 0)}, fs);
    EXPECT_EQ(rows_of(window(ch, {g}, {0}), {}), c.want);
  }
}

// Peers must agree on both keys: (1, 1) occurs three times and counts 3. Comparing the first key
// alone would give 4.
TEST_F(WindowTest, RangeCurrentRow_PeersOnTwoKeys) {
  // RANGE BETWEEN CURRENT ROW AND CURRENT ROW over (a, b): the peers.
  auto *ch = rows_scan({{1, 1, 1}, {1, 2, 2}, {1, 1, 3}, {2, 1, 4}, {1, 1, 5}}, 3);
  WindFun cnt = aggr("COUNT", SysTypeI4, 0, 3);
  cnt.frame_flags = WFR_RANGE | WFR_BETWEEN | WFR_S_CURRENT | WFR_E_CURRENT;
  WindGrp g = group(ch, {}, {0, 1}, {col(ch, 2)}, {cnt});
  EXPECT_EQ(rows_of(window(ch, {g}, {2}), {TID_I8}),
            (std::vector<std::string>{"3|1", "3|3", "3|5", "1|2", "1|4"}));
}

TEST_F(WindowTest, DistinctAndMedianOverFrames) {
  // A whole-partition frame per p: COUNT(DISTINCT x) and MEDIAN(x).
  auto *ch = rows_scan({{1, 5}, {1, NUL}, {1, 5}, {1, 7}, {2, 1}, {2, 2}, {2, 3}, {2, 10}, {2, 20}}, 2);
  // Both arguments come from column 1, once as integer at position 2 and once cast to NUMERIC at
  // position 3. In partition 1 the NULL is skipped: 5, 5, 7 have two distinct values and median 5.
  WindFun cd = aggr("COUNT", SysTypeI4, 1, 2), med = aggr("MEDIAN", SysTypeNum, 1, 3);
  cd.distinct = 1;
  WindGrp g = group(ch, {0}, {}, {col(ch, 1), num_of(ch, 1)}, {cd, med});
  auto got = rows_of(window(ch, {g}, {0}), {TID_I8, TID_NUM});
  ASSERT_EQ(got.size(), 9u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[(size_t)i], "2|5|1");
  for (int i = 4; i < 9; ++i) EXPECT_EQ(got[(size_t)i], "5|3|2");
  // Median of four values: the mean of the middle two.
  auto *ch4 = rows_scan({{1}, {4}, {2}, {10}}, 1);
  WindGrp g4 = group(ch4, {}, {}, {num_of(ch4, 0)}, {aggr("MEDIAN", SysTypeNum, 0, 1)});
  EXPECT_EQ(rows_of(window(ch4, {g4}, {}), {TID_NUM})[0], "3");
}

TEST_F(WindowTest, TwoGroups_ArrivalOrder_ManyRowsSpill) {
  // ROW_NUMBER by x ascending and by x descending within x % 4; enough
  // rows that the sorts spill at 1 MB of work memory.
  std::vector<IntRow> in;
  const int n = 30000;
  for (int i = 0; i < n; ++i) {
    // 7919 shares no factor with 30000, so x takes each value from 0 to 29999 once and each x % 4
    // partition holds 7500 rows.
    int x = (i * 7919) % n;
    in.push_back({x % 4, x});
  }
  auto *ch = rows_scan(in, 2);
  WindGrp up = group(ch, {0}, {1}, {}, {fun(WF_ROW_NUMBER, 1)});
  WindGrp down = group(ch, {0}, {-2}, {}, {fun(WF_ROW_NUMBER, 1)});
  auto got = rows_of(window(ch, {up, down}, {1}), {});
  ASSERT_EQ(got.size(), (size_t)n);
  for (int i = 0; i < n; i += 997) {
    int x = (i * 7919) % n;
    // Two groups with different orders leave rows in arrival order, so got[i] belongs to input row
    // i. For x = 7919, x / 4 is 1979: 1980th ascending and 5521st descending.
    EXPECT_EQ(got[(size_t)i], std::to_string(x / 4 + 1) + "|" + std::to_string(n / 4 - x / 4) + "|" + std::to_string(x));
  }
}

// The same number of rows fails as one partition and passes as 16 partitions of 3750, so the limit
// applies to a partition and not to the whole input.
TEST_F(WindowTest, PartitionOverWorkMemory_1040_SmallPartitionsPass) {
  std::vector<IntRow> one, many;
  const int n = 60000;
  for (int i = 0; i < n; ++i) {
    one.push_back({0, i});
    many.push_back({i % 16, i});
  }
  auto *big = rows_scan(one, 2);
  Window *w = window(big, {group(big, {0}, {1}, {}, {fun(WF_ROW_NUMBER, 1)})}, {});
  char *f = frame();
  w->init(f);
  EXPECT_EQ(raised([&] {
              w->begin(f);
              while (w->next(f)) {
              }
            }),
            1040);
  w->stop(f);
  w->clean(f);
  auto *ok = rows_scan(many, 2);
  auto got = rows_of(window(ok, {group(ok, {0}, {1}, {}, {fun(WF_ROW_NUMBER, 1)})}, {1}), {});
  ASSERT_EQ(got.size(), (size_t)n);
  // Partition 0 holds 0, 16, 32 and so on, so its second row carries 16.
  EXPECT_EQ(got[1], "2|16");
}

TEST_F(WindowTest, EmptyInput_AndBeginAgain) {
  auto *none = rows_scan({}, 1);
  EXPECT_TRUE(rows_of(window(none, {group(none, {}, {0}, {}, {fun(WF_ROW_NUMBER, 0)})}, {0}), {}).empty());
  auto *ch = rows_scan({{2}, {1}}, 1);
  Window *w = window(ch, {group(ch, {}, {0}, {}, {fun(WF_ROW_NUMBER, 0)})}, {0});
  char *f = frame();
  w->init(f);
  for (int pass_no = 0; pass_no < 2; ++pass_no) {
    // The second begin follows an unfinished pass without stop.
    ASSERT_TRUE(w->begin(f));
    ASSERT_TRUE(w->next(f));
    EXPECT_EQ(var_get<int32_t>(&scan_cells(w, f)[0]), 1);
    EXPECT_EQ(var_get<int32_t>(&scan_cells(w, f)[1]), 1);
  }
  w->stop(f);
  w->clean(f);
  // The child is begun once per pass, so the second pass reads its input again instead of
  // continuing the first.
  EXPECT_EQ(ch->begins, 2);
}

TEST_F(WindowTest, Offsets_Errors) {
  struct Case {
    const char *id;
    int32_t tid;
    double value;  // NaN: NULL
    int err;
    int32_t rows;
  } cases[] = {
      {"int", TID_I4, 3, 0, 3},
      {"null", TID_I4, NAN, 1249, 0},
      {"negative", TID_I8, -1, 1248, 0},
      {"double 2.5", TID_R8, 2.5, 1232, 0},
      {"double 2", TID_R8, 2, 0, 2},
      {"too large", TID_I8, 2147483648.0, 1232, 0},
      {"text", TID_CHAR, 1, 1232, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.id);
    ZMVar v{};
    if (!std::isnan(c.value)) {
      if (c.tid == TID_I4) var_set_scalar<int32_t>(&v, (int32_t)c.value);
      else if (c.tid == TID_I8) var_set_scalar<int64_t>(&v, (int64_t)c.value);
      else if (c.tid == TID_R8) var_set_scalar<double>(&v, c.value);
      else SetData(&v, "1", 1);
    }
    // Starts at a value no valid case expects, so a call that sets nothing cannot pass the row
    // check.
    int32_t got = -1;
    EXPECT_EQ(raised([&] { got = get_rows_offset(c.tid, &v); }), c.err);
    if (!c.err) {
      EXPECT_EQ(got, c.rows);
    }
    var_release(&v);
  }
  // NUMERIC: whole numbers only.
  for (auto [text, err] : {std::pair{"4", 0}, {"2.5", 1232}, {"-3", 1248}}) {
    SCOPED_TRACE(text);
    Decimal d;
    ASSERT_EQ(str2numeric(text, (int)strlen(text), &d, -1), DEC_OK);
    ZMVar v{};
    SetData(&v, &d, (uint32_t)decimal_cell_len(&d));
    EXPECT_EQ(raised([&] { get_rows_offset(TID_NUM, &v); }), err);
    var_release(&v);
  }
  // A negative RANGE offset.
  auto *ch = rows_scan({{1}, {2}}, 1);
  WindFun f = aggr("COUNT", SysTypeI4, 0, 2);
  f.frame_flags = WFR_RANGE | WFR_BETWEEN | WFR_S_PREC | WFR_E_CURRENT;
  // Subtracting -1 gives key + 1, which puts a PRECEDING start after the current row; this is
  // refused with 1232, whereas a negative ROWS offset gives 1248.
  f.bound1 = bound("-", -1);
  Window *w = window(ch, {group(ch, {}, {0}, {col(ch, 0)}, {f})}, {});
  char *fr = frame();
  w->init(fr);
  EXPECT_EQ(raised([&] {
              w->begin(fr);
              w->next(fr);
            }),
            1232);
  w->stop(fr);
  w->clean(fr);
}

}  // namespace
