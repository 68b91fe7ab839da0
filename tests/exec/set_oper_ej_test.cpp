// The set-operation stage between two producers and a sink on this node,
// rows routed by their whole image: every operation with duplicates, NULL
// columns and empty sides against the set answer over the same rows, and
// a left side that spills.
#include "exec/stages/set_oper_ej.h"

#include <set>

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

using SetOperEjSpillTest = WithSpill<SetOperEjTest>;

TEST_F(SetOperEjSpillTest, LeftSideThatSpillsGivesTheRowsOfMemory) {
  std::vector<LkRow> l, r;
  const std::string pad(400, 'p');
  for (int i = 0; i < 6000; ++i) {
    l.push_back({std::to_string(i % 4500), pad});
    if (i % 3 == 0) r.push_back({std::to_string(i), pad});
  }
  l.push_back({LK_NULL, pad});
  r.push_back({LK_NULL, pad});
  for (int op : {SETOP_UNION, SETOP_INTERSECT, SETOP_EXCEPT}) {
    SCOPED_TRACE(op);
    auto want = set_answer(op, false, l, r);
    auto got = go(op, false, l, r);
    EXPECT_EQ(got.second, 0);
    EXPECT_EQ(got.first.size(), want.size());
    EXPECT_TRUE(got.first == want);
  }
}

}  // namespace
}  // namespace link_ej_test
