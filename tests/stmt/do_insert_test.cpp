// INSERT into a table through a row door of the test's own (it keeps the
// rows and hands out positions): the "I" reply per VALUES row, INSERT ...
// SELECT's "U" count, array INSERT over parameter groups, the change
// limit and its exemption, RETURNING over the NEW row, multi-table INSERT
// (ALL and FIRST, ELSE, 1276) and the refusals of what is not built yet.
#include <map>

#include "base/setup.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "stmt/dml/do_insert.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tests/stmt/dml_env.h"
#include "text/base64.h"

namespace {

using namespace dml_test;

struct Stored {
  std::vector<std::vector<Val>> rows;
  int64_t next_pos = 100;
  std::string refuse;  // a first column with this text is not stored
};
Stored *g_stored = nullptr;

class DoInsertTest : public DmlTest {
 protected:
  void SetUp() override {
    DmlTest::SetUp();
    g_stored = &stored_;
    TabRowOpIf rif{};
    rif.insert_row = [](Table *t, Record *r, ROWID *rid, int) {
      std::vector<Val> row;
      for (int i = 0; i < t->field_num; ++i)
        row.push_back(var_is_null(&r->vals[i]) ? Val(nullptr) : Val(std::string(var_ptr(&r->vals[i]), var_len(&r->vals[i]))));
      if (!row.empty() && !row[0].null && row[0].bytes == g_stored->refuse) return;  // position stays -1
      g_stored->rows.push_back(row);
      *rid = ROWID{g_stored->next_pos++, 7};
    };
    set_tab_row_op_if(rif);
    tab_ = (Table *)mc_alloc0(plan_, sizeof(Table));
    tab_->field_num = 2;
    tab_->fields = (FieldInfo *)mc_alloc0(plan_, sizeof(FieldInfo) * 2);
    saved_limit_ = max_trans_modify.load();
  }
  void TearDown() override {
    max_trans_modify = saved_limit_;
    reset_tab_row_op_if();
    g_stored = nullptr;
    DmlTest::TearDown();
  }

  // An INSERT plan whose VALUES rows are the given expression arrays.
  InsertNode *insert_plan(std::vector<std::vector<Eval *>> rows, Scan *src = nullptr) {
    auto *p = (InsertNode *)mc_alloc0(plan_, sizeof(InsertNode));
    p->tag = 882;
    p->mem = plan_;
    p->limit = -1;
    p->table = tab_;
    p->col_num = 2;
    p->root = src;
    p->frame_len = ArrayScan::frame_len(2);
    PlanCell *prev = nullptr;
    for (auto &r : rows) {
      auto *vals = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 3);
      for (size_t i = 0; i < r.size(); ++i) vals[i] = r[i];
      auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
      cell->ptr = vals;
      if (prev)
        prev->next = cell;
      else
        p->rows = (List *)cell;
      prev = cell;
    }
    return p;
  }
  static std::string rowid_reply(int64_t pos) {
    ROWID rid{pos, 7};
    char text[32];
    size_t n = base64_encode(&rid, sizeof rid, text);
    EXPECT_EQ(n, 24u);
    return "I" + be32((int32_t)n) + std::string(text, n);
  }

  Stored stored_;
  Table *tab_ = nullptr;
  int32_t saved_limit_ = 0;
};

TEST_F(DoInsertTest, ValuesRows_OneRowidReplyEach) {
  InsertNode *p = insert_plan({{c_text("a"), c_text("b")}, {c_text("c"), nullptr}});
  do_insert_table(p);
  ASSERT_EQ(stored_.rows.size(), 2u);
  EXPECT_EQ(stored_.rows[0][1].bytes, "b");
  EXPECT_TRUE(stored_.rows[1][1].null);  // no value and no default: NULL
  EXPECT_EQ(wire_.out, rowid_reply(100) + rowid_reply(101));
  EXPECT_EQ(sess_.row_count, 2);
  EXPECT_EQ(trans_.modify_count, 2);
}

TEST_F(DoInsertTest, RowNotStored_NotCountedNoReply) {
  stored_.refuse = "skip";
  do_insert_table(insert_plan({{c_text("skip"), c_text("x")}, {c_text("keep"), c_text("y")}}));
  EXPECT_EQ(wire_.out, rowid_reply(100));
  EXPECT_EQ(sess_.row_count, 1);
}

TEST_F(DoInsertTest, InsertSelect_CountReply) {
  Rows rows = {{"1", "x"}, {"2", nullptr}};
  ArrayScan *scan = array_scan(&rows, 2);
  InsertNode *p = insert_plan({{make_scan_data(plan_, scan, 0, TID_CHAR), make_scan_data(plan_, scan, 1, TID_CHAR)}}, scan);
  do_insert_table(p);
  ASSERT_EQ(stored_.rows.size(), 2u);
  EXPECT_EQ(stored_.rows[1][0].bytes, "2");
  EXPECT_TRUE(stored_.rows[1][1].null);
  EXPECT_EQ(wire_.out, "U" + be32(2));
  EXPECT_EQ(scan->stops, 1);
}

TEST_F(DoInsertTest, ArrayInsert_OneRowPerGroupCountReply) {
  const int groups = 100;
  std::vector<ParamEntry> params((size_t)groups);
  std::vector<std::string> texts;
  for (int g = 0; g < groups; ++g) texts.push_back("g" + std::to_string(g));
  for (int g = 0; g < groups; ++g) {
    params[(size_t)g].type_id = TID_CHAR;
    SetData(&params[(size_t)g].val, texts[(size_t)g].data(), (uint32_t)texts[(size_t)g].size());
  }
  stored_.refuse = "g50";
  thd_->params = params.data();
  thd_->param_num = 1;
  thd_->param_rows = groups;
  do_insert_table(insert_plan({{make_param_node(plan_, TID_CHAR, nullptr, 0), c_text("k")}}));
  ASSERT_EQ(stored_.rows.size(), 99u);
  EXPECT_EQ(stored_.rows[0][0].bytes, "g0");
  EXPECT_EQ(stored_.rows[98][0].bytes, "g99");
  // Groups whose row was not stored are not counted.
  EXPECT_EQ(wire_.out, "U" + be32(99));
  EXPECT_EQ(thd_->param_rows, 0);
  EXPECT_EQ(thd_->params, params.data());
  for (auto &pe : params) var_release(&pe.val);
}

TEST_F(DoInsertTest, ArrayInsert_OnlyOneValuesRow) {
  ParamEntry pe{};
  thd_->params = &pe;
  thd_->param_num = 1;
  thd_->param_rows = 2;
  EXPECT_EQ(raised([&] { do_insert_table(insert_plan({{c_text("a"), c_text("b")}, {c_text("c"), c_text("d")}})); }),
            ERR_NO_SUPPORT);
  EXPECT_TRUE(stored_.rows.empty());
}

// At most max_trans_modify changes per transaction; WITH NO UNDO plans are
// exempt.
TEST_F(DoInsertTest, ChangeLimit_29AndExemption) {
  max_trans_modify = 2;
  auto three = [&] { return insert_plan({{c_text("a"), c_text("1")}, {c_text("b"), c_text("2")}, {c_text("c"), c_text("3")}}); };
  EXPECT_EQ(raised([&] { do_insert_table(three()); }), 29);
  EXPECT_EQ(stored_.rows.size(), 2u);
  trans_.modify_count = 0;
  stored_.rows.clear();
  InsertNode *p = three();
  p->flags = DML_NO_UNDO;
  do_insert_table(p);
  EXPECT_EQ(stored_.rows.size(), 3u);
}

TEST_F(DoInsertTest, Refusals) {
  tab_->is_sys = 1;
  EXPECT_EQ(raised([&] { do_insert_table(insert_plan({{c_text("a"), c_text("b")}})); }), ERR_INSERT_SYS_TAB);
  tab_->is_sys = 0;
  // A left-out column with a default: defaults are not compiled yet.
  int marker = 0;
  tab_->fields[1].def_val = &marker;
  EXPECT_EQ(raised([&] { do_insert_table(insert_plan({{c_text("a"), nullptr}})); }), ERR_NO_SUPPORT);
  tab_->fields[1].def_val = nullptr;
  EXPECT_TRUE(stored_.rows.empty());
}

// RETURNING reads the NEW row of each row stored (a row the row layer did
// not store is not returned); the "I" replies stay as they are.
TEST_F(DoInsertTest, Returning_NewRowIntoVariables) {
  stored_.refuse = "c";
  InsertNode *p = insert_plan({{c_text("a"), c_text("1")}, {c_text("b"), c_text("2")}, {c_text("c"), c_text("3")}});
  p->targets = (Target *)mc_alloc0(plan_, sizeof(Target) * 2);
  p->targets[0] = Target{nullptr, TID_CHAR, -1, 0, make_new_data(plan_, 1, TID_CHAR, 0, 0), nullptr};
  p->target_num = 1;
  {
    IntoVars vars(p, plan_, 1);
    do_insert_table(p);
    EXPECT_EQ(vars.text(0), "2");
  }
  EXPECT_EQ(wire_.out, rowid_reply(100) + rowid_reply(101));
  EXPECT_EQ(exec_thd()->new_rec, nullptr);
}

// INSERT ALL / FIRST over a source of (id, w1, w2): w1 and w2 are the two
// WHEN conditions; clause 1 inserts into the first table, clause 2 into a
// second, ELSE into a third; each value read from the source's row.
TEST_F(DoInsertTest, MultiTable_AllFirstElse) {
  std::string t = "\x01", f = std::string(1, '\0');
  Rows src_rows = {{"r1", t, t}, {"r2", f, t}, {"r3", f, f}};
  struct Case {
    uint8_t all;
    std::vector<std::string> into[3];  // ids stored per table
  } cases[] = {
      {1, {{"r1"}, {"r1", "r2"}, {"r3"}}},
      {0, {{"r1"}, {"r2"}, {"r3"}}},
  };
  for (const Case &c : cases) {
    stored_.rows.clear();
    wire_ = Wire{};
    ArrayScan *s = array_scan(&src_rows, 3);
    SelectNode *src = select_plan(s, 1);
    InsertNode *ins[3];
    Table *tabs[3];
    for (int k = 0; k < 3; ++k) {
      tabs[k] = (Table *)mc_alloc0(plan_, sizeof(Table));
      tabs[k]->field_num = 2;
      tabs[k]->fields = (FieldInfo *)mc_alloc0(plan_, sizeof(FieldInfo) * 2);
      ins[k] = insert_plan({{make_scan_data(plan_, s, 0, TID_CHAR), c_text(std::to_string(k))}});
      ins[k]->table = tabs[k];
    }
    auto *m = (InsertMultiTabNode *)mc_alloc0(plan_, sizeof(InsertMultiTabNode));
    m->tag = PLAN_INSERT_MULTI;
    m->mem = plan_;
    m->root = (Scan *)src;
    m->all = c.all;
    m->when_num = 2;
    m->when_conds = (Eval **)mc_alloc0(plan_, sizeof(Eval *) * 2);
    m->when_inserts = (List **)mc_alloc0(plan_, sizeof(List *) * 2);
    for (int k = 0; k < 2; ++k) {
      m->when_conds[k] = make_scan_data(plan_, s, k + 1, TID_BOOL);
      auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
      cell->ptr = ins[k];
      m->when_inserts[k] = (List *)cell;
    }
    auto *cell = (PlanCell *)mc_alloc0(plan_, sizeof(PlanCell));
    cell->ptr = ins[2];
    m->else_inserts = (List *)cell;
    do_insert_multi_tab(m);
    size_t n = 0;
    for (int k = 0; k < 3; ++k) n += c.into[k].size();
    ASSERT_EQ(stored_.rows.size(), n) << (int)c.all;
    // The row door sees the rows in order; each carries its clause's number.
    std::vector<std::string> got[3];
    for (auto &r : stored_.rows) got[std::stoi(r[1].bytes)].push_back(r[0].bytes);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], c.into[k]) << (int)c.all << " table " << k;
    EXPECT_EQ(wire_.out, "U" + be32((int32_t)n));
    EXPECT_EQ(sess_.row_count, (int32_t)n);
  }
  // Array parameters: 1276 before any row.
  stored_.rows.clear();
  ParamEntry pe{};
  thd_->params = &pe;
  thd_->param_num = 1;
  thd_->param_rows = 2;
  InsertMultiTabNode m{};
  m.tag = PLAN_INSERT_MULTI;
  EXPECT_EQ(raised([&] { do_insert_multi_tab(&m); }), 1276);
  thd_->param_rows = 0;
  EXPECT_TRUE(stored_.rows.empty());
}

}  // namespace
