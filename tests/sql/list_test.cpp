// List operations and Value nodes: the head's tail after every kind of
// change, reading past the ends, sorted insert, joining and longVal.
#include <gtest/gtest.h>

#include <vector>

#include "common/test_dir.h"
#include "base/err.h"
#include "sql/nodes/nodes.h"

namespace {

// Reads data.ival from every cell, so it suits integer lists only; a null list gives an empty
// vector.
std::vector<int> ints(const List *l) {
  std::vector<int> v;
  for (; l; l = l->next) v.push_back(l->data.ival);
  return v;
}

// Starts from null, the empty list, so the first lappendi creates the head and its result must be
// kept.
List *int_list(std::initializer_list<int> values) {
  List *l = nullptr;
  for (int v : values) l = lappendi(l, v);
  return l;
}

class ListTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

}  // namespace

// Positions count from 0, so 30 is found at 2 and nth(3) is already past the end. The subset check
// ignores order, and the empty list is a subset of itself.
TEST_F(ListTest, Read_EmptyAndOutOfRange) {
  List *l = int_list({10, 20, 30});
  EXPECT_EQ(length(nullptr), 0);
  EXPECT_EQ(nth(0, nullptr), nullptr);
  EXPECT_EQ(nthi(-5, l), 10);  // n <= 0 reads the first cell
  EXPECT_EQ(nthi(2, l), 30);
  EXPECT_EQ(nth(3, l), nullptr);
  EXPECT_EQ(int_member_no(30, l), 2);
  EXPECT_EQ(int_member_no(31, l), -1);
  EXPECT_EQ(int_member_no(1, nullptr), -1);
  EXPECT_TRUE(is_subseti(nullptr, nullptr));
  EXPECT_TRUE(is_subseti(int_list({30, 10}), l));
  EXPECT_FALSE(is_subseti(int_list({30, 11}), l));
  EXPECT_FALSE(is_subseti(l, nullptr));
}

// The head remembers the tail, and appending 99 shows whether that is still right. After 3 is
// removed from {1, 2, 3}, a stale tail would hang 99 on the detached cell and the list would read
// {1, 2}.
TEST_F(ListTest, Append_AfterEveryChangeLandsAtTheEnd) {
  struct Case {
    const char *id;
    List *(*change)(List *);
    std::vector<int> expect;  // after the change and appending 99
  } cases[] = {
      {"lcons", [](List *l) { return lconsi(0, l); }, {0, 1, 2, 3, 99}},
      {"remove last", [](List *l) { return lremovei(3, l); }, {1, 2, 99}},
      {"remove head", [](List *l) { return lremovei(1, l); }, {2, 3, 99}},
      {"remove absent", [](List *l) { return lremovei(7, l); }, {1, 2, 3, 99}},
      {"truncate 2", [](List *l) { return ltruncate(2, l); }, {1, 2, 99}},
      {"truncate 5", [](List *l) { return ltruncate(5, l); }, {1, 2, 3, 99}},
      {"truncate 0", [](List *l) { return ltruncate(0, l); }, {99}},
      {"concat", [](List *l) { return lconc(l, int_list({4, 5})); }, {1, 2, 3, 4, 5, 99}},
      {"concat into empty", [](List *) { return lconc(nullptr, int_list({4})); }, {4, 99}},
      {"linserti at end", [](List *l) { return linserti(l, 9); }, {1, 2, 3, 9, 99}},
      {"linserti inside", [](List *l) { return linserti(l, 2); }, {1, 2, 2, 3, 99}},
  };
  for (const Case &c : cases) {
    // The changes work on the cells in place, so each row gets a new list.
    List *l = c.change(int_list({1, 2, 3}));
    l = lappendi(l, 99);
    EXPECT_EQ(ints(l), c.expect) << c.id;
  }
}

TEST_F(ListTest, RemoveOnlyCell_GivesEmptyList) {
  int x = 0;
  // The cell holds the address of x, and lremove is given that same pointer to match.
  List *l = lappend(nullptr, &x);
  EXPECT_EQ(lremove(&x, l), nullptr);
}

TEST_F(ListTest, Linserti_NewestOfEqualFirstAndExtendable) {
  List *a = int_list({3, 5, 7});
  // Kept before the insert to tell the two equal cells apart: the new 5 must sit in front, with
  // the old cell relinked behind it rather than copied.
  List *old_five = a->next;
  a = linserti(a, 5);
  EXPECT_EQ(ints(a), (std::vector<int>{3, 5, 5, 7}));
  EXPECT_NE(a->next, old_five);
  EXPECT_EQ(a->next->next, old_five);
  // A list made by linserti has no tail; mc_lappend still appends at the end.
  List *b = linserti(nullptr, 4);
  // 2 sorts before 4, so the returned head changes; using the old pointer would lose the new cell.
  b = linserti(b, 2);
  b = linserti(b, 9);
  int marker = 0;
  b = mc_lappend(curr_mem(), b, &marker);
  ASSERT_EQ(length(b), 4);
  EXPECT_EQ(nth(3, b), &marker);
  // The fourth cell holds a pointer, so only the first three are read as integers.
  EXPECT_EQ((std::vector<int>{nthi(0, b), nthi(1, b), nthi(2, b)}), (std::vector<int>{2, 4, 9}));
}

// Joining a list to itself would link its last cell back to its head and make a cycle. The raise
// has to come before any relinking, which the final check on the contents confirms.
TEST_F(ListTest, Concat_WithItselfRaises21) {
  List *l = int_list({1});
  try {
    lconc(l, l);
    FAIL() << "no raise";
  } catch (ZMEx1 &e) {
    EXPECT_EQ(e.no, ERR_NCONC);
  }
  EXPECT_EQ(ints(l), std::vector<int>{1});
}

TEST_F(ListTest, FreeListD_ReleasesCellsAndData) {
  List *l = nullptr;
  // Each data pointer comes from the same context, since freeListD releases the data along with
  // the cells.
  for (int i = 0; i < 100; ++i) l = lappend(l, mc_alloc(curr_mem(), 64));
  uint64_t held = thd_->own_mem.held;
  freeListD(l);
  // Everything went back to the context; it keeps its pieces.
  EXPECT_EQ(thd_->own_mem.held, held);
  List *again = int_list({1, 2});
  EXPECT_EQ(ints(again), (std::vector<int>{1, 2}));
}

// A minus sign negates even between digits, so "1-2" joins to 12 and gives -12. Another foreign
// character makes the whole result 0, not the digits read so far. 9999999999 needs more than 32
// bits.
TEST_F(ListTest, LongVal_TextRules) {
  struct {
    const char *text;
    int64_t expect;
  } cases[] = {{"12", 12}, {"-12", -12}, {"1-2", -12}, {"12a", 0}, {"", 0},
               {"9999999999", 9999999999LL}};
  for (auto &c : cases) {
    Value *v = makeString(const_cast<char *>(c.text));
    EXPECT_EQ(longVal(v), c.expect) << c.text;
  }
  EXPECT_EQ(longVal(makeInteger(7)), 7);
  EXPECT_EQ(makeNumeric(const_cast<char *>("1.5"))->tag, T_Numeric);
}
