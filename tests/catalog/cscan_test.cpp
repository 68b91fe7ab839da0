// The catalog cursor's compile step and the row setters, over system
// tables built from the built-in definitions: the index choice with the
// name-index setting on and off, error 654 for DB_ID and key columns,
// and the setters' NULL, empty, inline and copied forms with error 308.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cata_env.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_table.h"
#include "catalog/table/table.h"
#include "storage/heap/row_image.h"
#include "text/charset.h"
#include "types/ttype.h"

using namespace cata_test;

namespace {

// The system table at `pos` with its system indexes (built once).
Table *sys_tab(int pos) {
  static Table *tabs[SYS_TAB_NUM] = {};
  static bool types = [] {
    init_dtype_tab();
    return true;
  }();
  (void)types;
  if (!tabs[pos]) {
    Table *t = build_sys_table(sys_tab_def(pos));
    auto defs = get_sys_idx_defs(t->name);
    t->indexes = (Index **)mc_alloc0(cata_mem, (uint32_t)(sizeof(Index *) * (defs.size() + 1)));
    for (const SysIdxDef *d : defs) t->indexes[t->idx_num++] = build_sys_index(t, d);
    tabs[pos] = t;
  }
  return tabs[pos];
}

struct SettingScope {
  explicit SettingScope(bool on) : saved(enable_sys_name_idx) { enable_sys_name_idx = on; }
  ~SettingScope() { enable_sys_name_idx = saved; }
  uint8_t saved;
};

ZMVar text_var(const char *s) {
  ZMVar v{};
  SetData(&v, s, (uint32_t)strlen(s));
  return v;
}

}  // namespace

TEST(CScanTest, IndexChoice) {
  CataEnv env;
  struct Case {
    int pos;
    int db;
    const char *key;
    bool name_idx;
    const char *index;  // null: sequential
    int search;
  } cases[] = {
      {SYSTAB_TABLES, 5, "TABLE_ID", true, "TAB_IDX2", 2},
      {SYSTAB_TABLES, 5, "TABLE_NAME", true, "TAB_IDX1", 2},
      {SYSTAB_TABLES, 5, "TABLE_NAME", false, "TAB_IDX2", 1},
      {SYSTAB_TABLES, 5, "table_name", true, "TAB_IDX1", 2},
      {SYSTAB_TABLES, 5, nullptr, true, "TAB_IDX1", 1},      // first met on equal counts
      {SYSTAB_USERS, 5, "ALIAS", false, "ALIAS_IDX", 2},     // id 174 is no name index
      {SYSTAB_USERS, 5, "USER_NAME", false, "ALIAS_IDX", 1},
      {SYSTAB_USERS, 0, "USER_NAME", true, nullptr, 0},      // no DB_ID key: sequential
      {SYSTAB_USERS, 0, "DB_ID", true, "USER_IDX", 1},
      {SYSTAB_USERS, 0, nullptr, true, nullptr, 0},
      {22, 5, "JOB_ID", true, nullptr, 0},                    // SYS_JOBS has no index
      {24, 0, "SNAPSHOT_ID", true, nullptr, 0},               // SYS_SNAPSRCS
  };
  for (const Case &c : cases) {
    SettingScope s(c.name_idx);
    ZMVar v = text_var("X");
    std::unique_ptr<CScan> cs(new CScan(c.db, sys_tab(c.pos), c.key, &v, false));
    std::string got = cs->index() ? cs->index()->index_name : "";
    EXPECT_EQ(got, c.index ? c.index : "") << c.pos << " " << (c.key ? c.key : "-") << " " << c.name_idx;
    EXPECT_EQ(cs->search_keys(), c.search) << c.pos << " " << (c.key ? c.key : "-");
    var_release(&v);
  }
}

TEST(CScanTest, MissingColumns) {
  CataEnv env;
  ZMVar v{};
  var_set_scalar<int32_t>(&v, 7);
  // SYS_SNAPSRCS has no DB_ID: a database id fails, id 0 works.
  EXPECT_EQ(CATA_ERR(delete new CScan(1, sys_tab(24), nullptr, nullptr, false)), 654);
  EXPECT_EQ(CATA_ERR(delete new CScan(0, sys_tab(24), "SNAPSHOT_ID", &v, false)), 0);
  EXPECT_EQ(CATA_ERR(delete new CScan(1, sys_tab(SYSTAB_TABLES), "NO_SUCH", &v, false)), 654);
  {
    g_cata_caps = 0;
    EXPECT_EQ(CATA_ERR(delete new CScan(1, sys_tab(SYSTAB_TABLES), "table_id", &v, false)), 654);
    g_cata_caps = 1;
  }
  std::unique_ptr<CScan> cs(new CScan(1, sys_tab(SYSTAB_TABLES), "TABLE_ID", &v, false));
  EXPECT_EQ(CATA_ERR(cs->add_key("NO_SUCH", &v)), 654);
  EXPECT_EQ(CATA_ERR(cs->add_key("TABLE_TYPE", &v)), 0);
  EXPECT_EQ(cs->key_num(), 3);
  EXPECT_EQ(cs->index()->index_id, 153) << "add_key leaves the index choice alone";
}

TEST(CScanTest, Setters) {
  CataEnv env;
  Table *t = sys_tab(SYSTAB_SCHEMAS);
  std::vector<ZMVar> cells((size_t)t->field_num);
  Record rec{(uint16_t)t->field_num, cells.data()};
  memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
  auto cell = [&](const char *c) { return &cells[(size_t)table_col_no(t, c)]; };

  set_field_str(&rec, t, "SCHEMA_NAME", "");
  EXPECT_FALSE(var_is_null(cell("SCHEMA_NAME")));
  EXPECT_EQ(var_len(cell("SCHEMA_NAME")), 0u);
  EXPECT_TRUE(cell("SCHEMA_NAME")->cap & CF_CHANGED);

  set_field_str(&rec, t, "COMMENTS", nullptr);
  EXPECT_TRUE(var_is_null(cell("COMMENTS")));
  EXPECT_TRUE(cell("COMMENTS")->cap & CF_CHANGED) << "a NULL that must be stored carries the mark";

  set_field_data(&rec, t, "RESERVED1", "abc", 0);
  EXPECT_TRUE(var_is_null(cell("RESERVED1")));
  EXPECT_TRUE(cell("RESERVED1")->cap & CF_CHANGED);

  struct Case {
    const char *text;
    bool out_of_line;
  } texts[] = {{"ABCDEFGH", false}, {"ABCDEFGHI", true}};
  for (const Case &c : texts) {
    std::string src = c.text;
    set_field_str(&rec, t, "RESERVED2", src.c_str());
    ZMVar *v = cell("RESERVED2");
    EXPECT_EQ(bool(v->len & VF_OUT_OF_LINE), c.out_of_line) << c.text;
    EXPECT_EQ(std::string(var_ptr(v), var_len(v)), c.text);
    src[0] = 'Z';  // the cell keeps its own copy
    EXPECT_EQ(var_ptr(v)[0], 'A');
  }

  set_field_i4(&rec, t, "SCHEMA_ID", 1048577);
  EXPECT_EQ(var_get<int32_t>(cell("SCHEMA_ID")), 1048577);
  EXPECT_EQ(var_len(cell("SCHEMA_ID")), 4u);
  set_field_bool(&rec, t, "IS_SYS", 7);
  EXPECT_EQ(cell("IS_SYS")->data.b[0], 7) << "stored as given";

  // A missing column: 308 at level 7, the record untouched.
  ZMVar before = *cell("SCHEMA_ID");
  try {
    set_field_i4(&rec, t, "NO_SUCH", 1);
    ADD_FAILURE() << "no error";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 308);
    EXPECT_EQ(e.level, 7);
  }
  EXPECT_EQ(memcmp(&before, cell("SCHEMA_ID"), sizeof before), 0);
}

// The converting setters: the database's character set for dbstr, the
// client's for the large-object descriptor; no conversion when the set is
// UTF-8 already (dbstr then copies as set_field_str does; clob points at
// the caller's own text, kind 42), a converted copy (kind 43) otherwise.
TEST(CScanTest, ConvertingSetters) {
  CataEnv env;
  Table *t = sys_tab(SYSTAB_SCHEMAS);
  std::vector<ZMVar> cells((size_t)t->field_num);
  Record rec{(uint16_t)t->field_num, cells.data()};
  memset(cells.data(), 0, sizeof(ZMVar) * cells.size());
  ZMVar *name = &cells[(size_t)table_col_no(t, "SCHEMA_NAME")];
  ZMVar *comm = &cells[(size_t)table_col_no(t, "COMMENTS")];
  struct Lob {
    uint32_t kind_flags, len;
    const char *bytes;
  };
  const std::string utf8 = "\xE4\xB8\xAD-schema";  // U+4E2D then ASCII
  const std::string gbk = "\xD6\xD0-schema";
  struct Case {
    const CharSet *cs;
    const std::string &src;
    int kind;
  } cases[] = {{&zm_charset_utf8_general_ci, utf8, 42}, {nullptr, utf8, 42}, {&zm_charset_gbk_chinese_ci, gbk, 43}};
  Thd *thd = env.thd();
  for (const Case &c : cases) {
    thd->db_cs = c.cs;
    thd->client_cs = c.cs;
    std::string src = c.src;
    set_field_dbstr(&rec, t, "SCHEMA_NAME", src.c_str());
    EXPECT_EQ(std::string(var_ptr(name), var_len(name)), utf8);
    EXPECT_TRUE(name->cap & CF_CHANGED);
    EXPECT_EQ(src, c.src) << "the caller's text is left as it was";

    set_field_clob(&rec, t, "COMMENTS", src.c_str());
    ASSERT_TRUE(comm->len & VF_OBJECT);
    const Lob *b = (const Lob *)comm->data.ptr;
    EXPECT_EQ((int)(b->kind_flags & 0xFFFFFF), c.kind);
    EXPECT_EQ(std::string(b->bytes, b->len), utf8);
    EXPECT_EQ(b->bytes == src.c_str(), c.kind == 42) << "kind 42 is the caller's own text";
    EXPECT_TRUE(comm->cap & CF_CHANGED);
  }
  set_field_dbstr(&rec, t, "SCHEMA_NAME", nullptr);
  set_field_clob(&rec, t, "COMMENTS", nullptr);
  EXPECT_TRUE(var_is_null(name) && (name->cap & CF_CHANGED));
  EXPECT_TRUE(var_is_null(comm) && (comm->cap & CF_CHANGED));
  EXPECT_EQ(CATA_ERR(set_field_dbstr(&rec, t, "NO_SUCH", gbk.c_str())), 308);
  EXPECT_EQ(CATA_ERR(set_field_clob(&rec, t, "NO_SUCH", gbk.c_str())), 308);
  thd->db_cs = nullptr;
  thd->client_cs = nullptr;
}
