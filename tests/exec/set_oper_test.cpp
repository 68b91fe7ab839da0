// Set operations: every kind with and without ALL over duplicates, NULL
// and '', the empty-input rules, and the same rows past max_hash_mem.
#include <algorithm>
#include <map>

#include "exec/ops/set_oper.h"
#include "grp_spill_env.h"

namespace {

class SetOperTest : public GrpSpillTest {
 protected:
  static std::string so_text(int, const ZMVar &v) {
    return std::string(var_ptr(&v), std::min<uint32_t>(var_len(&v), 12));
  }
  GrpListScan *one_col(const std::vector<std::string> &vals) {
    std::vector<std::vector<std::string>> rows;
    for (auto &v : vals) rows.push_back({v});
    return child_of(rows, {TID_CHAR});
  }
  std::vector<std::string> sorted_rows(Scan *s, char *f) {
    auto r = rows_of(s, f, so_text);
    std::sort(r.begin(), r.end());
    return r;
  }
};

struct SetOpCase {
  SetOpT kind;
  bool all;
  std::vector<std::string> want;  // sorted; NULL is "-"
};

TEST_F(SetOperTest, EveryKind_DuplicatesNullsAndEmpty) {
  // Left: a three times, NULL, b, ''. Right: a twice, NULL twice, c.
  const std::vector<std::string> l = {"a", "a", kGrpNull, "b", "", "a"};
  const std::vector<std::string> r = {"a", kGrpNull, "c", kGrpNull, "a"};
  const SetOpCase cases[] = {
      {SETOP_UNION, false, {"", "-", "a", "b", "c"}},
      {SETOP_UNION, true, {"", "-", "-", "-", "a", "a", "a", "a", "a", "b", "c"}},
      {SETOP_INTERSECT, false, {"-", "a"}},
      {SETOP_INTERSECT, true, {"-", "a", "a"}},  // min(3, 2) and min(1, 2)
      {SETOP_EXCEPT, false, {"", "b"}},
      {SETOP_EXCEPT, true, {"", "a", "b"}},      // 3 - 2; NULL 1 - 2 is none
  };
  for (const SetOpCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " all " << c.all);
    auto *so = new (plan_) SetOper(plan_, one_col(l), one_col(r), c.kind, c.all, 3, 1);
    char *f = frame();
    EXPECT_EQ(sorted_rows(so, f), c.want);
    so->stop(f);
    // A second begin reads both inputs again and gives the same rows.
    EXPECT_EQ(sorted_rows(so, f), c.want) << "again";
    so->stop(f);
    so->clean(f);
  }
}

struct EmptyCase {
  SetOpT kind;
  bool all;
  bool left_empty, right_empty;
  bool begin;
  int right_begins;  // how often the right input was begun
  std::vector<std::string> want;
};

TEST_F(SetOperTest, EmptyInputs) {
  const EmptyCase cases[] = {
      {SETOP_UNION, false, true, true, false, 1, {}},
      {SETOP_UNION, true, true, true, false, 1, {}},
      {SETOP_UNION, true, true, false, true, 1, {"x", "y"}},
      {SETOP_UNION, true, false, true, true, 1, {"a", "a"}},
      {SETOP_INTERSECT, false, true, false, false, 0, {}},  // right never read
      {SETOP_EXCEPT, true, true, false, false, 0, {}},
      {SETOP_EXCEPT, false, false, true, true, 1, {"a"}},
      {SETOP_EXCEPT, true, false, true, true, 1, {"a", "a"}},
  };
  for (const EmptyCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " all " << c.all << " empty "
                                    << c.left_empty << c.right_empty);
    auto *l = one_col(c.left_empty ? std::vector<std::string>{} : std::vector<std::string>{"a", "a"});
    auto *r = one_col(c.right_empty ? std::vector<std::string>{} : std::vector<std::string>{"x", "y"});
    auto *so = new (plan_) SetOper(plan_, l, r, c.kind, c.all, 3, 1);
    char *f = frame();
    so->init(f);
    EXPECT_EQ(so->begin(f), c.begin);
    std::vector<std::string> got;
    if (c.begin)
      while (so->next(f)) got.push_back(so_text(0, scan_cells(so, f)[0]));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r->state<GrpListScan::State>(f)->begins, c.right_begins);
    so->stop(f);
    so->clean(f);
  }
}

TEST_F(SetOperTest, PastMaxHashMem_SameRows) {
  // Left: 6,000 distinct 300-byte values twice each; right: values 3,000
  // to 8,999 once. 1.8 MB of distinct rows against 1 MB of work memory.
  auto val = [](int i) {
    std::string v = std::to_string(i);
    v.resize(300, '.');
    return v;
  };
  std::vector<std::string> l, r;
  for (int i = 0; i < 12000; ++i) l.push_back(val(i % 6000));
  for (int i = 3000; i < 9000; ++i) r.push_back(val(i));
  const std::pair<SetOpT, bool> kinds[] = {{SETOP_UNION, false},     {SETOP_INTERSECT, false},
                                           {SETOP_EXCEPT, false},    {SETOP_INTERSECT, true},
                                           {SETOP_EXCEPT, true}};
  const size_t counts[] = {9000, 3000, 3000, 3000, 9000};
  for (size_t k = 0; k < std::size(kinds); ++k) {
    SCOPED_TRACE(testing::Message() << "kind " << kinds[k].first << " all " << kinds[k].second);
    std::vector<std::string> in_memory;
    for (int32_t mb : {32, 1}) {
      SCOPED_TRACE(mb);
      sga_with(mb);
      auto *so = new (plan_) SetOper(plan_, one_col(l), one_col(r), kinds[k].first, kinds[k].second, 3, 1);
      char *f = frame();
      auto got = sorted_rows(so, f);
      EXPECT_EQ(got.size(), counts[k]);
      if (mb == 32)
        in_memory = got;
      else
        EXPECT_EQ(got, in_memory);
      so->stop(f);
      so->clean(f);
    }
  }
}

// Partitions whose left rows cannot fit in 1 MiB (one or two of them):
// the rows the table cannot take, and the right rows that mark none of
// its entries, are sorted and counted, so every kind still gives the
// multiset answer. Left: value i (i < 6,000) 1 + i % 3 times; right:
// 3,000 to 8,999, 1 + i % 2 times; NULL twice left, three times right.
TEST_F(SetOperTest, PartitionsThatCannotFit_SortTheRest_SameRows) {
  auto val = [](int i) {
    std::string v = std::to_string(i);
    v.resize(300, '.');
    return v;
  };
  std::vector<std::string> l, r;
  for (int pass = 0; pass < 3; ++pass)
    for (int i = 0; i < 6000; ++i)
      if (pass <= i % 3) l.push_back(val(i));
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 3000; i < 9000; ++i)
      if (pass <= i % 2) r.push_back(val(i));
  for (int i = 0; i < 3; ++i) {
    if (i < 2) l.push_back(kGrpNull);
    r.push_back(kGrpNull);
  }
  std::map<std::string, std::pair<int, int>> counts;  // text: left, right copies
  for (auto &v : l) ++counts[v == kGrpNull ? "-" : v.substr(0, 12)].first;
  for (auto &v : r) ++counts[v == kGrpNull ? "-" : v.substr(0, 12)].second;
  const std::pair<SetOpT, bool> kinds[] = {{SETOP_UNION, false},  {SETOP_INTERSECT, false},
                                           {SETOP_EXCEPT, false}, {SETOP_INTERSECT, true},
                                           {SETOP_EXCEPT, true}};
  for (auto [kind, all] : kinds) {
    std::vector<std::string> want;
    for (auto &[v, nm] : counts) {
      auto [n, m] = nm;
      int times = kind == SETOP_UNION       ? 1
                  : kind == SETOP_INTERSECT ? (all ? std::min(n, m) : n && m)
                                            : (all ? std::max(n - m, 0) : n && !m);
      want.insert(want.end(), (size_t)times, v);
    }
    std::sort(want.begin(), want.end());
    for (int32_t partis : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " all " << all << " partitions " << partis);
      sga_with(partis ? 1 : 32);
      hash_parti_num = partis ? partis : 16;
      auto *so = new (plan_) SetOper(plan_, one_col(l), one_col(r), kind, all, 3, 1);
      char *f = frame();
      EXPECT_EQ(sorted_rows(so, f), want);
      so->stop(f);
      so->clean(f);
    }
  }
  hash_parti_num = 16;
}

// NUMERIC and DOUBLE columns meet by value in memory, in partitions and
// among the sorted rest of a partition that cannot fit: copy c of value i
// is i.5 with c + 1 (left) or c + 2 (right) zeros, beside 0.0 or -0.0 and
// a 300-byte text naming i. Left: i < 6,000, 1 + i % 3 copies; right:
// 3,000 to 8,999, 1 + i % 2 copies.
TEST_F(SetOperTest, ValueColumnsPastMaxHashMem_MeetByValue) {
  auto row = [](int i, int zeros) {
    std::string pad = std::to_string(i) + "|";
    pad.resize(300, '.');
    return std::vector<std::string>{grp_num_img(std::to_string(i) + ".5" + std::string((size_t)zeros, '0')),
                                    grp_img<double>(zeros % 2 ? -0.0 : 0.0), pad};
  };
  std::vector<std::vector<std::string>> l, r;
  std::vector<int> nl(9000, 0), nr(9000, 0);
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 6000; ++i)
      if (c <= i % 3) l.push_back(row(i, c + 1)), ++nl[(size_t)i];
  for (int c = 0; c < 2; ++c)
    for (int i = 3000; i < 9000; ++i)
      if (c <= i % 2) r.push_back(row(i, c + 2)), ++nr[(size_t)i];
  static uint8_t kinds[] = {KEY_NUMERIC, KEY_FLOAT, KEY_BYTES};
  const std::vector<int32_t> types = {TID_NUM, TID_R8, TID_CHAR};
  const std::pair<SetOpT, bool> ops[] = {{SETOP_UNION, false},  {SETOP_INTERSECT, false},
                                         {SETOP_EXCEPT, false}, {SETOP_INTERSECT, true},
                                         {SETOP_EXCEPT, true}};
  for (auto [kind, all] : ops) {
    std::vector<int> want(9000);
    for (size_t i = 0; i < want.size(); ++i) {
      int n = nl[i], m = nr[i];
      want[i] = kind == SETOP_UNION       ? (n || m)
                : kind == SETOP_INTERSECT ? (all ? std::min(n, m) : n && m)
                                          : (all ? std::max(n - m, 0) : n && !m);
    }
    for (int32_t partis : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " all " << all << " partitions " << partis);
      sga_with(partis ? 1 : 32);
      hash_parti_num = partis ? partis : 16;
      auto *so = new (plan_) SetOper(plan_, child_of(l, types), child_of(r, types), kind, all, 3, 1);
      so->num_cols = kinds;
      char *f = frame();
      std::vector<int> got(9000, 0);
      for (const std::string &t : rows_of(so, f, [](int i, const ZMVar &v) {
             return i == 2 ? std::string(var_ptr(&v), 12) : std::string();
           }))
        ++got[(size_t)std::stoi(t.substr(2))];
      EXPECT_EQ(got, want);
      so->stop(f);
      so->clean(f);
    }
  }
  hash_parti_num = 16;
}

}  // namespace
