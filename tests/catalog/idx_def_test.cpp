// Index definitions: the kind chosen by word or by the first column's
// type, the checks of each kind (a table of statements and their errors),
// the key text and its re-parse, and the lookups over a table's indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/idx_def.h"
#include "catalog/table/table_mgr.h"
#include "cata_env.h"
#include "types/ttype.h"

using namespace cata_test;

namespace {

struct Col {
  const char *name;
  const char *type;
  int scale;
};

// A heap table of the given columns, with the types' ids and compares.
struct IdxTab {
  // Indexes from new_index() keep the address of t, so an IdxTab must stay where it is once one of
  // them exists.
  Table t{};
  explicit IdxTab(const std::vector<Col> &cols) {
    // The type table is filled once per process, by the first IdxTab built, and ahead of the
    // get_sys_type() calls in the loop below.
    static bool types = [] {
      init_dtype_tab();
      return true;
    }();
    (void)types;
    t.mem = (MemCtx *)create_link_mem(cata_mem, true);
    t.field_num = (int)cols.size();
    t.fields = (FieldInfo *)mc_alloc0(t.mem, (uint32_t)(sizeof(FieldInfo) * cols.size()));
    for (size_t i = 0; i < cols.size(); ++i) {
      FieldInfo &f = t.fields[i];
      f.name = mc_strdup(t.mem, cols[i].name);
      // The column name is copied into the table's memory, but type_name keeps the caller's
      // pointer, so the types must be string literals or outlive the table. An unknown type leaves
      // type null and gives type_id 0.
      f.type_name = cols[i].type;
      f.type = get_sys_type(cols[i].type);
      f.type_id = f.type ? f.type->type_id : 0;
      f.is_lob = f.type ? f.type->is_lob : 0;
      f.scale = cols[i].scale;
    }
  }
  Index *new_index(int id = 1) {
    auto *x = (Index *)mc_alloc0(t.mem, sizeof(Index));
    x->mem = (MemCtx *)create_link_mem(t.mem, true);
    x->index_id = id;
    x->table = &t;
    return x;
  }
};

// Column order matters, because the tests use positions: G is field 4 and Q"T is field 7. C6 and
// C5 declare 1100 together and are refused with 917, while C6 and B declare 620 and pass.
IdxTab demo() {
  return IdxTab({{"A", "INTEGER", 0},
                 {"B", "CHAR", 20},
                 {"C6", "CHAR", 600},
                 {"C5", "CHAR", 500},
                 {"G", "POLYGON", 0},
                 {"P", "POINT", 0},
                 {"DOC", "CLOB", 0},
                 {"Q\"T", "INTEGER", 0}});
}

TEST(IdxDefTest, FormIndexCases) {
  CataEnv env;
  reset_idx_func_if();
  IdxTab tab = demo();
  ASSERT_NE(tab.t.fields[4].type, nullptr);
  // The value 1 is no readable address, so the cases that carry it must fail before anything reads
  // through it.
  const void *fn = (const void *)1;  // a function element (analysis not built: 245)
  struct Case {
    const char *kind;
    std::vector<IdxElem> elems;
    const char *vocable;
    int word_len;
    int err;
    // Compared when err is 0; the failing cases hold -1 as a filler.
    int type;
  } cases[] = {
      {"BTREE", {{"A", nullptr, false}, {"b", nullptr, true}}, nullptr, 0, 0, IDX_BTREE},
      {"bitmap", {{"A", nullptr, false}}, nullptr, 0, 0, IDX_BITMAP},
      {"DEFAULT", {{"G", nullptr, false}}, nullptr, 0, 0, IDX_RTREE},
      {"DEFAULT", {{"P", nullptr, false}}, nullptr, 0, 288, -1},
      {"DEFAULT", {{"A", nullptr, false}}, nullptr, 0, 0, IDX_BTREE},
      {"HASH", {{"A", nullptr, false}}, nullptr, 0, 235, -1},
      {"BTREE", {{"NOPE", nullptr, false}}, nullptr, 0, 220, -1},
      {"BTREE", {{"C6", nullptr, false}, {"C5", nullptr, false}}, nullptr, 0, 917, -1},
      {"BTREE", {{"C6", nullptr, false}, {"B", nullptr, false}}, nullptr, 0, 0, IDX_BTREE},
      {"BTREE", {{"A", nullptr, false}, {"B", nullptr, false}, {"a", nullptr, false}}, nullptr, 0, 443, -1},
      {"BTREE", {{"UPPER", fn, false}}, nullptr, 0, 245, -1},
      {"RTREE", {{"G", nullptr, false}, {"A", nullptr, false}}, nullptr, 0, 238, -1},
      {"RTREE", {{"ST_X", fn, false}}, nullptr, 0, 1056, -1},
      {"RTREE", {{"A", nullptr, false}}, nullptr, 0, 288, -1},
      {"FULLTEXT", {{"B", nullptr, false}, {"DOC", nullptr, false}}, nullptr, 4, 290, -1},
      {"FULL_TEXT", {{"F", fn, false}}, nullptr, 4, 1057, -1},
      {"FULLTEXT", {{"A", nullptr, false}}, nullptr, 4, 289, -1},
      {"FULLTEXT", {{"DOC", nullptr, false}}, nullptr, 0, 90, -1},
      {"FULLTEXT", {{"DOC", nullptr, false}}, nullptr, 4, 0, IDX_FULLTEXT},
      {"FULLTEXT", {{"B", nullptr, false}}, "DICT", 0, 245, -1},
      // A vocable name never leaves the dictionary directory.
      {"FULLTEXT", {{"B", nullptr, false}}, "../../etc/passwd", 0, 816, -1},
      {"FULLTEXT", {{"B", nullptr, false}}, "/tmp/DICT", 0, 816, -1},
      {"FULLTEXT", {{"B", nullptr, false}}, "..", 0, 816, -1},
      {"FULLTEXT", {{"B", nullptr, false}}, "SUB\\DICT", 0, 816, -1},
  };
  int n = 0;
  for (const Case &c : cases) {
    // A fresh index for every case keeps what a failed form_index() left behind out of the next
    // one. Its id is the case number, counted from 1, as printed on failure.
    Index *x = tab.new_index(++n);
    IdxDefStmt s{c.kind, (int)c.elems.size(), c.elems.data(), nullptr, nullptr, c.vocable, c.word_len, 1};
    EXPECT_EQ(CATA_ERR(form_index(&tab.t, x, s)), c.err) << "case " << n;
    if (c.err == 0) {
      EXPECT_EQ(x->index_type, c.type) << "case " << n;
    }
  }
}

TEST(IdxDefTest, KeyTextRoundTrip) {
  CataEnv env;
  reset_idx_func_if();
  IdxTab tab = demo();
  Index *x = tab.new_index();
  // The third name is typed in lower case and still has to find the column Q"T.
  IdxElem e[] = {{"A", nullptr, false}, {"B", nullptr, true}, {"q\"t", nullptr, false}};
  form_index(&tab.t, x, IdxDefStmt{"BTREE", 3, e, nullptr, nullptr, nullptr, 0, 0});
  ASSERT_EQ(x->key_num, 3);
  EXPECT_EQ(x->keys[1].is_desc, 1);
  EXPECT_NE(x->keys[0].cmp_func, nullptr);
  // Key columns are zero-based positions in the table, so the eighth column is 7.
  EXPECT_EQ(x->key_cols[2], 7);
  std::string text = index_key2str(x);
  // The text carries the table's spelling, not the typed one: q"t comes back as Q"T with its inner
  // quote doubled. DESC follows a descending key, and an ascending one gets no word.
  EXPECT_EQ(text, "\"A\",\"B\" DESC,\"Q\"\"T\"");

  Index *y = tab.new_index(2);
  // The key count is stored by hand before this parse, whereas parse_parti_keys() in the Lookups
  // test fills in its own count.
  y->key_num = 3;
  parse_index_keys(&tab.t, y, text.c_str());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(y->keys[i].field_no, x->keys[i].field_no) << i;
    EXPECT_EQ(y->keys[i].is_desc, x->keys[i].is_desc) << i;
    EXPECT_EQ(y->keys[i].type_id, x->keys[i].type_id) << i;
  }
  EXPECT_EQ(index_key2str(y), text);
  // A function entry needs the analysis layer; an unknown column is 220.
  Index *z = tab.new_index(3);
  // The first entry is a good column, so the error comes from the second. z is then used again,
  // which is fine as just the error numbers are checked.
  EXPECT_EQ(CATA_ERR(parse_index_keys(&tab.t, z, "\"A\",UPPER(\"B\")")), 245);
  EXPECT_EQ(CATA_ERR(parse_index_keys(&tab.t, z, "\"NOPE\"")), 220);
}

TEST(IdxDefTest, Lookups) {
  CataEnv env;
  IdxTab tab({{"X", "INTEGER", 0}, {"Y", "INTEGER", 0}, {"Z", "INTEGER", 0}});
  auto make = [&](int id, std::vector<IdxElem> el) {
    Index *x = tab.new_index(id);
    form_index(&tab.t, x, IdxDefStmt{"BTREE", (int)el.size(), el.data(), nullptr, nullptr, nullptr, 0, 0});
    return x;
  };
  Index *xz = make(1, {{"X", nullptr, false}, {"Z", nullptr, false}});
  Index *yxz = make(2, {{"Y", nullptr, false}, {"X", nullptr, false}, {"Z", nullptr, false}});
  Index *x1 = make(3, {{"X", nullptr, false}});
  Index *x2 = make(4, {{"X", nullptr, false}});
  x2->is_unique = 1;
  // The order of this list decides ties in find_index().
  Index *list[] = {xz, yxz, x1, x2};
  tab.t.indexes = list;
  tab.t.idx_num = 4;
  // Fields 1 and 0 are Y and X, the first two keys of yxz; a request may be shorter than the index
  // it finds.
  int32_t yx[] = {1, 0};
  EXPECT_EQ(find_index(&tab.t, yx, 2), yxz);
  // Three indexes start with X. The first in the list wins, although x1 has X as its whole key.
  int32_t xonly[] = {0};
  EXPECT_EQ(find_index(&tab.t, xonly, 1), xz) << "first on a tie";
  // Z is a key of xz and of yxz but leads neither, so no index serves it.
  int32_t zonly[] = {2};
  EXPECT_EQ(find_index(&tab.t, zonly, 1), nullptr);
  Index *two[] = {x1, x2};
  tab.t.indexes = two;
  tab.t.idx_num = 2;
  EXPECT_EQ(find_index(&tab.t, xonly, 1), x1);
  EXPECT_EQ(find_index_by_keys(&tab.t, "\"x\""), x1);
  // x1 has the same key and stands first, but it is not marked unique, so the search goes on to
  // x2.
  EXPECT_EQ(find_puk_index(&tab.t, "\"X\""), x2);
  // With this global at 0 the lower-case name no longer matches column X. It is set back to 1 at
  // once, because later lookups here, such as the one for "x" in yxz, use lower case too.
  g_cata_caps = 0;
  EXPECT_EQ(find_index_by_keys(&tab.t, "\"x\""), nullptr);
  g_cata_caps = 1;
  // The 4 is an index id, not a place in the list, which now holds two entries.
  EXPECT_EQ(find_index(&tab.t, 4), x2);
  // The result is the place within the index's keys: X is second in (Y, X, Z), hence 1, though it
  // is field 0 of the table.
  EXPECT_EQ(get_idx_field_no(yxz, "x"), 1);
  EXPECT_EQ(get_idx_field_no(yxz, "W"), -1);

  Index *p = tab.new_index(9);
  parse_parti_keys(p, "\"Z\",\"Y\"");
  ASSERT_EQ(p->parti_key_num, 2);
  // Partition keys hold table positions in the order of the text, so Z comes first as 2.
  EXPECT_EQ(p->parti_keys[0], 2);
  parse_subparti_keys(p, "");
  EXPECT_EQ(p->subparti_keys, nullptr);
  EXPECT_EQ(CATA_ERR(parse_parti_keys(p, "W")), 220);
}

}  // namespace
