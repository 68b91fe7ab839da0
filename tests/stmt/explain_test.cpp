// Tests of the EXPLAIN texts over hand-built operator trees: line heads,
// operator spellings, numbers without decimals, WITH and multi-table
// INSERT layouts, the level cap, and the verbose numbering, Tips and
// sub-query sections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/table/table.h"
#include "stmt/dml/dml_explain.h"
#include "sql/plan/plan_node.h"
#include "tests/exec/exec_env.h"
#include "exec/stages/ej_collector.h"
#include "exec/ops/nest_join.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/hash_link.h"
#include "exec/ops/level_tree.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sub_qry.h"
#include "exec/ops/with_qry.h"
#include "exec/ops/with_ref.h"
#include "exec/scan/rt_idx_scan.h"
#include "exec/scan/seq_scan.h"

namespace {

// Fixture for trees built by hand in plan memory. Each operator is created with its step and side
// numbers, its estimates are then written straight into est_cost and est_rows, and the text of the
// finished tree is compared byte for byte. Nothing is executed, so scans can carry null for
// everything the printer does not read.
class ExplainTest : public ExecTest {
 protected:
  // Only the name and the id are filled; the rest stays zero. The name pointer is stored without
  // copying, so the caller's string must outlive the plan, which the literals passed here do.
  Table *table(const char *name, int32_t id) {
    auto *t = (Table *)mc_alloc0(plan_, sizeof(Table));
    t->name = (char *)name;
    t->obj_id = id;
    return t;
  }
  // The table id is 40 plus the step, so scans with different steps get different ids. A filter
  // given as flt is what the verbose text reports as scan_filter; without one the scan adds no
  // Tips line.
  SeqScan *seq(const char *name, uint16_t step, uint8_t side, double cost, double rows, Eval *flt = nullptr) {
    auto *s = new (plan_) SeqScan(table(name, 40 + step), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                  nullptr, flt, nullptr, false, step, side);
    s->est_cost = cost;
    s->est_rows = rows;
    return s;
  }
  // Chains the items in order and returns null for an empty vector, which stands for an empty
  // list.
  List *cells(std::vector<void *> items) {
    PlanCell *head = nullptr, *prev = nullptr;
    for (void *p : items) {
      auto *c = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
      c->ptr = p;
      if (prev) prev->next = c;
      else head = c;
      prev = c;
    }
    // Only the first cell carries the tail pointer, and it can be set only once the last cell is
    // known.
    if (head) head->tail = prev;
    return (List *)head;
  }
  // The explain functions return a buffer the caller has to free, so the text is copied into a
  // std::string first and the buffer is then given back to the memory context that owns it.
  std::string text_of(const DMLNode *plan, bool verbose = false) {
    char *t = verbose ? explain_verbose_text(plan) : explain_text(plan);
    std::string s(t);
    mc_free(mc_owner(t), t);
    return s;
  }
  // Wraps a bare tree in a stack SelectNode. The zeroed node has no WITH list, so the text is the
  // tree alone, and tag 884 must be set because the printer is handed only a DMLNode.
  std::string tree_of(const Scan *root) {
    SelectNode n{};
    n.tag = 884;
    n.root = (Scan *)root;
    return text_of(&n);
  }
};

TEST_F(ExplainTest, OneScan_OneLineRounded) {
  // 2.6 prints as 3, 0.4 as 0.
  EXPECT_EQ(tree_of(seq("T1", 1, 1, 2.6, 0.4)), "1   SeqScan[(1 1) cost=3,result_num=0](table=T1)");
  // With the table pointer cleared the line has no name to show and falls back to tab_id, printed
  // under the key table_id.
  SeqScan *s = seq("T1", 2, 1, 10, 10);
  s->table = nullptr;
  s->tab_id = 77;
  EXPECT_EQ(tree_of(s), "1   SeqScan[(2 1) cost=10,result_num=10](table_id=77)");
}

TEST_F(ExplainTest, Joins_InputsOnLevelTwo) {
  struct Case {
    int32_t kind;
    bool hash;
    const char *name;
  } cases[] = {
      {0, false, "NestJoin"},          {1, false, "NestJoin Left Outer"},  {2, false, "NestJoin Full Outer"},
      {0, true, "HashJoin"},           {1, true, "HashJoin Left Outer"},   {2, true, "HashJoin Full Outer"},
      {3, true, "HashJoin Right Outer"},
  };
  // The estimate 12.5 is an exact half and must print as 12, while 2.6 prints as 3 in the one-scan
  // test, so the number is neither truncated nor rounded up at a half. Kind 3, the right outer
  // join, is listed for the hash join only.
  for (const Case &c : cases) {
    Scan *l = seq("A", 1, 1, 1, 5);
    Scan *r = seq("B", 2, 2, 1, 7);
    Scan *j = c.hash ? (Scan *)new (plan_) HashJoin(plan_, 0, nullptr, l, r, 0, nullptr, nullptr, nullptr,
                                                     nullptr, c.kind, 3, 1)
                     : (Scan *)new (plan_) NestJoin(plan_, 0, nullptr, l, r, nullptr, nullptr, c.kind, false, 3, 1);
    j->est_cost = 12.5;
    j->est_rows = 35;
    EXPECT_EQ(tree_of(j), std::string("1   ") + c.name +
                              "[(3 1) cost=12,result_num=35]"
                              "\r\n2     SeqScan[(1 1) cost=1,result_num=5](table=A)"
                              "\r\n2     SeqScan[(2 2) cost=1,result_num=7](table=B)")
        << c.name;
  }
}

TEST_F(ExplainTest, SetOperations_Spellings) {
  struct Case {
    SetOpT kind;
    bool all;
    const char *name;
  } cases[] = {{SETOP_UNION, false, "Union"},
               {SETOP_UNION, true, "Union All"},
               {SETOP_INTERSECT, false, "Intersect"},
               {SETOP_EXCEPT, false, "Except"}};
  for (const Case &c : cases) {
    auto *s = new (plan_) SetOper(plan_, seq("A", 1, 1, 0, 0), seq("B", 2, 2, 0, 0), c.kind, c.all, 3, 1);
    s->est_cost = 0;
    s->est_rows = 0;
    std::string got = tree_of(s);
    // Only the part before the bracket is compared, so this test pins the spelling and leaves the
    // numbers and inputs to the other tests.
    EXPECT_EQ(got.substr(0, got.find('[')), std::string("1   ") + c.name) << c.name;
  }
}

TEST_F(ExplainTest, KindsWithoutReaderOrText) {
  // A kind with no text shows its head only; a subtree below it is not
  // reachable without a reader.
  auto *sq = new (plan_) SubQry(plan_, seq("A", 1, 1, 1, 1), 0, nullptr, nullptr, nullptr, 2, 1);
  // Only the tag changes; the object is still a SubQry with a real scan below it. The expected
  // text, a bare head, therefore also shows that the printer did not descend into that scan.
  sq->tag = T_FuncTScan;
  EXPECT_EQ(tree_of(sq), "1   ");
}

// A collector shows the tree its stages run.
TEST_F(ExplainTest, CollectorShowsTheTreeBelowIt) {
  auto *coll = new (plan_) EjCollector(plan_, seq("A", 1, 1, 1, 1), nullptr, 0);
  EXPECT_EQ(tree_of(coll), "1   EjCollector \r\n2     SeqScan[(1 1) cost=1,result_num=1](table=A)");
}

// The index-organised scans read their table like the heap scans.
TEST_F(ExplainTest, IotScans_NameTheirTable) {
  SeqScan *s = seq("T9", 1, 1, 2, 3);
  // The object remains a SeqScan and just its tag is swapped, so the operator name in the text
  // must come from the tag.
  s->tag = T_IotSeqScan;
  EXPECT_EQ(tree_of(s), "1   IotSeqScan[(1 1) cost=2,result_num=3](table=T9)");
  s->tag = T_IotIdxScan;
  EXPECT_EQ(tree_of(s), "1   IotIdxScan[(1 1) cost=2,result_num=3](table=T9)");
}

// An R-tree scan names its table and index (with its own spelling), or
// their ids for a temporary table's.
TEST_F(ExplainTest, RtIdxScan_TableAndIndexOrIds) {
  Index ix{};
  ix.db_id = 1;
  ix.table_id = 51;
  ix.index_id = 52;
  ix.index_name = (char *)"RX";
  ix.table = table("G", 51);
  auto *r = new (plan_) RtIdxScan(plan_, &ix, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                  nullptr, false, 3, 1);
  r->est_cost = 4;
  r->est_rows = 5;
  EXPECT_EQ(tree_of(r), "1   RtdxScan[(3 1) cost=4,result_num=5](table=G,index=RX)");
  // Both scans are built over this one Index, so it is turned into a temporary table's index only
  // after the first scan's text has been taken.
  ix.temp_type = TEMP_LOCAL;
  // No estimates are assigned to this scan, hence the zeros in its expected line.
  auto *t = new (plan_) RtIdxScan(plan_, &ix, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                  nullptr, false, 3, 1);
  EXPECT_EQ(tree_of(t), "1   RtIdxScan[(3 1) cost=0,result_num=0](tab_id=51,idx_id=52)");
}

// Hierarchies and sub-query links show their inputs: a link's outer input
// first, then the sub-query's SubQuery (swap 1 hashes the outer rows).
TEST_F(ExplainTest, LinksAndHierarchies_Inputs) {
  auto *lt = new (plan_) LevelTree(seq("A", 1, 1, 1, 1), nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                   nullptr, 0, false, 2, 1);
  EXPECT_EQ(tree_of(lt), "1   ConnectBy  \r\n2     SeqScan[(1 1) cost=1,result_num=1](table=A)");
  auto *sq = new (plan_) SubQry(plan_, seq("B", 1, 1, 0, 9), 0, nullptr, nullptr, nullptr, 2, 2);
  sq->est_rows = 9;
  // The link's est_rows is not set here, yet result_num=2 is expected: it equals the estimate of
  // the outer scan A, not the 9 of the sub-query.
  auto *hl = new (plan_) HashLink(plan_, SLK_EXISTS, 0, seq("A", 4, 1, 0, 2), sq, 0, nullptr, nullptr, nullptr,
                                  nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 5, 1);
  hl->est_cost = 3;
  EXPECT_EQ(tree_of(hl),
            "1   HashLink[(5 1) cost=3,result_num=2,dir=1]"
            "\r\n2     SeqScan[(4 1) cost=0,result_num=2](table=A)"
            "\r\n2     SubQuery[(2 2) cost=0,result_num=9]"
            "\r\n3       SeqScan[(1 1) cost=0,result_num=9](table=B)");
}

TEST_F(ExplainTest, DeepPlan_LevelStopsAt200) {
  Scan *s = seq("T", 1, 1, 1, 1);
  // The scan plus 249 wrappers make a chain of 250 operators, one line each, which passes the
  // level cap by 50 lines.
  for (int i = 0; i < 249; ++i) s = new (plan_) SubQry(plan_, s, 0, nullptr, nullptr, nullptr, (uint16_t)(i + 2), 1);
  std::string t = tree_of(s);
  // Line k (from 1) carries level k up to 200, then stays at 200.
  size_t pos = 0;
  int line = 0;
  while (true) {
    size_t next = t.find("\r\n", pos);
    std::string l = t.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    ++line;
    int level = line < 200 ? line : 200;
    std::string head = std::to_string(level);
    int width = line == 1 ? 4 : 2 * level + 2;
    head.resize((size_t)width, ' ');
    ASSERT_EQ(l.substr(0, (size_t)width), head) << "line " << line;
    // A non-blank right after the head proves that the padding is exactly that wide and not wider.
    ASSERT_NE(l[(size_t)width], ' ') << "line " << line;
    if (next == std::string::npos) break;
    pos = next + 2;
  }
  EXPECT_EQ(line, 250);
  EXPECT_NE(t.find("SeqScan"), std::string::npos);
}

TEST_F(ExplainTest, WithQueries_SectionsThenMainQuery) {
  Scan *wplan = seq("W", 1, 1, 4, 4);
  auto *wq = new (plan_) WithQry(plan_, 0, nullptr, wplan, 2);
  wq->name = "Q1";
  auto *ref = new (plan_) WithRef(plan_, 0, nullptr, wq, nullptr, 3, 1);
  ref->est_cost = 1;
  ref->est_rows = 4;
  SelectNode n{};
  n.tag = 884;
  n.root = ref;
  // The WITH query's own tree is printed in its section; the WithRef in the main tree shows just
  // the name, so W's scan appears once.
  n.withs = cells({wq});
  EXPECT_EQ(text_of(&n),
            "With Query(Q1)\r\n"
            "1   SeqScan[(1 1) cost=4,result_num=4](table=W)\r\n"
            "Main Query\r\n"
            "1   WithRef[(3 1) cost=1,result_num=4](WithQry=Q1)");
  // No tree: an empty text.
  n.root = nullptr;
  // The WITH list is still set here, so a missing main tree suppresses the WITH sections too.
  EXPECT_EQ(text_of(&n), "");
}

TEST_F(ExplainTest, MultiTableInsert_IntoLinesThenSource) {
  // Returns void pointers because cells takes them. The three nodes share id 9, which does no harm
  // as the INTO lines print names.
  auto ins = [&](const char *name) {
    auto *i = (InsertNode *)mc_alloc0(plan_, sizeof(InsertNode));
    i->tag = 882;
    i->table = table(name, 9);
    return (void *)i;
  };
  SelectNode src{};
  src.tag = 884;
  src.root = seq("S", 1, 1, 2, 3);
  InsertMultiTabNode m{};
  m.tag = 883;
  m.when_num = 2;
  List *whens[2] = {cells({ins("A")}), cells({ins("B")})};
  // One list per WHEN branch, as many as when_num says; the ELSE list is separate and its INTO
  // line comes after theirs.
  m.when_inserts = whens;
  m.else_inserts = cells({ins("C")});
  // The source is a whole SelectNode stored through a Scan pointer. Its tree starts at level 3,
  // one below the INTO lines.
  m.root = (Scan *)&src;
  EXPECT_EQ(text_of(&m),
            "1   Insert Multi-Table"
            "\r\n2     INTO A\r\n2     INTO B\r\n2     INTO C"
            "\r\n3       SeqScan[(1 1) cost=2,result_num=3](table=S)");
  // Verbosely the source's lines count from 3, its first head 8 wide.
  EXPECT_EQ(text_of(&m, true),
            "1   Insert Multi-Table"
            "\r\n2     INTO A\r\n2     INTO B\r\n2     INTO C"
            "\r\n3       SeqScan[(1 1) cost=2,result_num=3](table=S)"
            "\r\n-----------------------Tips--------------------------\r\n\r\n");
}

// A filter printer for the verbose tests: a filter Eval of kind EV_CONST
// prints "C"; the sub-query marker (kind EV_SUBLINK) prints its label and
// records a one-scan plan.
Scan *g_sub_tree;
// Stands in for the planner's printer. The label takes the counter's value before it is raised, so
// two markers in one text get different labels, and each registers g_sub_tree under its label to
// be printed as a section later.
void fake_filter_text(const Eval *f, XString &out, VerbSubs *subs, uint32_t &counter) {
  if (f->kind != EV_SUBLINK) {
    out += "C";
    return;
  }
  std::string label = "SublkExpr_" + std::to_string(counter++);
  out += "EXISTS(";
  out += label.c_str();
  out += ")";
  verb_add_sub(subs, g_sub_tree, label.c_str());
}

TEST_F(ExplainTest, Verbose_NumbersTipsAndSubQuerySections) {
  SelectNode n{};
  n.tag = 884;
  n.root = seq("T1", 1, 1, 1, 1);
  // No filter at all: the Tips part is empty.
  EXPECT_EQ(text_of(&n, true),
            "1   SeqScan[(1 1) cost=1,result_num=1](table=T1)"
            "\r\n-----------------------Tips--------------------------\r\n\r\n");
  // The planner's printer shows a compiled filter without a kept source
  // as "?".
  n.root = seq("T1", 1, 1, 1, 1, c_bool(1));
  EXPECT_EQ(text_of(&n, true),
            "1   SeqScan[(1 1) cost=1,result_num=1](table=T1)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   scan_filter: ?\r\n"
            "\r\n");

  set_explain_filter_text(fake_filter_text);
  Eval *sub = c_bool(1);
  // A plain constant is turned into a sub-query marker by its kind alone, which is all
  // fake_filter_text looks at. The same Eval serves as the join filter and as B's filter, so it is
  // printed twice and yields two labels and two sections.
  sub->kind = EV_SUBLINK;
  // The sub-query's scan has a filter of its own, so each section must end with its own Tips part,
  // numbered from 1 again.
  g_sub_tree = seq("S", 1, 1, 1, 1, c_bool(1));
  Scan *l = seq("A", 1, 1, 1, 1, c_bool(1));
  Scan *r = seq("B", 2, 2, 1, 1, sub);
  auto *j = new (plan_) NestJoin(plan_, 0, nullptr, l, r, sub, nullptr, 0, false, 3, 1);
  j->est_cost = 0;
  j->est_rows = 0;
  n.root = j;
  std::string got = text_of(&n, true);
  // The fake printer is removed before the comparison so that it does not stay installed for later
  // explains.
  set_explain_filter_text(nullptr);
  EXPECT_EQ(got,
            "1   NestJoin[(3 1) cost=0,result_num=0]"
            "\r\n2     SeqScan[(1 1) cost=1,result_num=1](table=A)"
            "\r\n3     SeqScan[(2 2) cost=1,result_num=1](table=B)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   join_filter: EXISTS(SublkExpr_1)\r\n"
            "2   scan_filter: C\r\n"
            "3   scan_filter: EXISTS(SublkExpr_2)\r\n"
            "\r\n"
            "SublkExpr_1:\r\n"
            "1   SeqScan[(1 1) cost=1,result_num=1](table=S)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   scan_filter: C\r\n"
            "\r\n"
            "SublkExpr_2:\r\n"
            "1   SeqScan[(1 1) cost=1,result_num=1](table=S)"
            "\r\n-----------------------Tips--------------------------\r\n"
            "1   scan_filter: C\r\n"
            "\r\n");
}

TEST_F(ExplainTest, Heads) {
  char b[EXPLAIN_HEAD_BYTES];
  head_str(b, 1);
  EXPECT_STREQ(b, "1   ");
  head_str(b, 2);
  EXPECT_STREQ(b, "\r\n2     ");
  head_str(b, 250);
  // Level 250 is held at 200: the line break takes 2 bytes and the head 2 * 200 + 2 = 402.
  EXPECT_EQ(strlen(b), 2u + 402);
  // The third argument replaces the number shown while the level still sets the width: 17 and six
  // blanks fill the 8 columns of level 3.
  head_str(b, 3, 17);
  EXPECT_STREQ(b, "\r\n17      ");
  head_tips(b, 7);
  EXPECT_STREQ(b, "7   ");
  // A Tips head is four characters at most, so a longer number loses its last digits.
  head_tips(b, 123456);
  EXPECT_STREQ(b, "1234");
}

}  // namespace
