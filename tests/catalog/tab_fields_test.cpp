// Column loading from catalog rows: range and type failures, domains
// (type, default, scale, NOT NULL, check with "VALUE" replaced), serial
// columns, statistics that do not convert, histogram texts; the doors
// answer 245 until their layers fill them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/table_mgr.h"
#include "base/thd.h"
#include "cata_env.h"
#include "common/err_of.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

using namespace cata_test;

namespace {

std::vector<std::string> checks_seen;
std::vector<std::string> defaults_seen;
// db/schema/user of the thread while each default compiled.
std::vector<std::vector<int32_t>> identities_seen;
int64_t temp_seq_start = 0;
Sequence *const SEQ = (Sequence *)0x1000;
Sequence *const TEMP_SEQ = (Sequence *)0x2000;

struct FieldsEnv : CataEnv {
  FieldsEnv() {
    static bool types = [] {
      init_dtype_tab();
      init_converts_map();
      return true;
    }();
    (void)types;
    checks_seen.clear();
    defaults_seen.clear();
    identities_seen.clear();
    TabFieldIf f{};
    f.get_domain = [](int32_t, int32_t id) -> DomainInfo {
      if (id == 7) return DomainInfo{7, "BIGINT", "42", 0, 1, "\"VALUE\" > 0 AND \"VALUE\" < 9"};
      return DomainInfo{};
    };
    f.parse_default_val = [](MemCtx *, const char *t, TType *, int32_t) -> void * {
      defaults_seen.push_back(t);
      identities_seen.push_back({curr_thd->db_id, curr_thd->schema_id, curr_thd->user_id});
      if (strcmp(t, "FAIL") == 0) zm_raise(ERROR, 90);
      return (void *)1;
    };
    f.make_check_val = [](Table *, const char *t) -> void * {
      checks_seen.push_back(t);
      return (void *)2;
    };
    f.add_constraint = [](Table *, void *) {};
    f.open_sequence = [](int32_t, int32_t id) -> Sequence * { return id == 3 ? SEQ : nullptr; };
    f.create_temp_sequence = [](MemCtx *, int64_t start, int64_t) -> Sequence * {
      temp_seq_start = start;
      return TEMP_SEQ;
    };
    set_tab_field_if(f);
  }
  ~FieldsEnv() { reset_tab_field_if(); }
};

struct Tab {
  Table t{};
  std::vector<const char *> checks;
  explicit Tab(int n, int temp = TEMP_NONE) : checks((size_t)n) {
    t.mem = (MemCtx *)create_link_mem(cata_mem, true);
    t.name = mc_strdup(t.mem, "T1");
    t.temp_type = temp;
    t.field_num = n;
    t.fields = (FieldInfo *)mc_alloc0(t.mem, (uint32_t)(sizeof(FieldInfo) * (size_t)n));
  }
};

ColRow col(const char *name, int no, const char *type) {
  ColRow r{};
  r.col_name = name;
  r.col_no = no;
  r.type_name = type;
  return r;
}

TEST(TabFieldsTest, RowRangeAndUnknownType) {
  FieldsEnv env;
  Tab t(2);
  EXPECT_FALSE(load_field_row(&t.t, col("A", 2, "INTEGER"), t.checks.data()));  // COL_NO = field_num
  EXPECT_FALSE(load_field_row(&t.t, col("A", -1, "INTEGER"), t.checks.data()));
  EXPECT_FALSE(load_field_row(&t.t, col("A", 0, "NO_SUCH_TYPE"), t.checks.data()));
  ColRow r = col("A", 1, "VARCHAR");
  r.varying = 1;
  r.scale = 20;
  r.timestamp_t = 0;
  ASSERT_TRUE(load_field_row(&t.t, r, t.checks.data()));
  const FieldInfo &f = t.t.fields[1];
  EXPECT_STREQ(f.name, "A");
  EXPECT_EQ(f.preset_len, 0);
  EXPECT_EQ(f.ts_kind, 'n');
  EXPECT_EQ(f.def_val, nullptr);
  EXPECT_FALSE(f.is_lob);
  ASSERT_TRUE(load_field_row(&t.t, col("DOC", 0, "CLOB"), t.checks.data()));
  EXPECT_TRUE(t.t.fields[0].is_lob);
}

TEST(TabFieldsTest, DomainAndSerial) {
  FieldsEnv env;
  Tab t(3);
  ColRow q = col("QTY", 0, "INTEGER");
  q.domain_id = 7;   // BIGINT, default 42, NOT NULL, a check
  q.scale = 5;
  ASSERT_TRUE(load_field_row(&t.t, q, t.checks.data()));
  EXPECT_STREQ(t.t.fields[0].type_name, "BIGINT");
  EXPECT_EQ(t.t.fields[0].not_null, 1);
  EXPECT_EQ(t.t.fields[0].scale, 0);
  ASSERT_EQ(defaults_seen, std::vector<std::string>{"42"});
  ColRow g = col("GONE", 1, "INTEGER");
  g.domain_id = 8;   // no such domain: the column's own attributes stay
  g.not_null = 1;
  ASSERT_TRUE(load_field_row(&t.t, g, t.checks.data()));
  EXPECT_STREQ(t.t.fields[1].type_name, "INTEGER");
  EXPECT_EQ(t.t.fields[1].not_null, 1);
  ColRow s = col("ID", 2, "INTEGER");
  s.is_serial = 1;
  s.serial_id = 3;
  ASSERT_TRUE(load_field_row(&t.t, s, t.checks.data()));
  EXPECT_EQ(t.t.fields[2].not_null, 1);
  EXPECT_EQ(t.t.fields[2].serial, SEQ);
  add_domain_checks(&t.t, t.checks.data());
  EXPECT_EQ(checks_seen, std::vector<std::string>{"\"QTY\" > 0 AND \"QTY\" < 9"});

  // A temporary table's serial column gets its own sequence from 1.
  Tab tmp(1, TEMP_LOCAL);
  temp_seq_start = 0;
  s.col_no = 0;
  ASSERT_TRUE(load_field_row(&tmp.t, s, tmp.checks.data()));
  EXPECT_EQ(tmp.t.fields[0].serial, TEMP_SEQ);
  EXPECT_EQ(temp_seq_start, 1);
}

// A quote inside the column name is doubled in the check text.
TEST(TabFieldsTest, CheckQuotesTheName) {
  FieldsEnv env;
  Tab t(1);
  ColRow q = col("A\"B", 0, "INTEGER");
  q.domain_id = 7;
  ASSERT_TRUE(load_field_row(&t.t, q, t.checks.data()));
  add_domain_checks(&t.t, t.checks.data());
  EXPECT_EQ(checks_seen, std::vector<std::string>{"\"A\"\"B\" > 0 AND \"A\"\"B\" < 9"});
}

TEST(TabFieldsTest, Statistics) {
  FieldsEnv env;
  Tab t(2);
  ColRow r = col("N", 0, "INTEGER");
  r.max_val = "not a number";
  r.min_val = "-17";
  r.repet_rate = 0.5;
  r.histogram = "3[1.5,2.5]";
  ASSERT_TRUE(load_field_row(&t.t, r, t.checks.data()));
  const FieldInfo &f = t.t.fields[0];
  EXPECT_TRUE(var_is_null(&f.max_val));
  ASSERT_FALSE(var_is_null(&f.min_val));
  EXPECT_EQ(var_get<int32_t>(&f.min_val), -17);
  EXPECT_EQ(f.repet_rate, 0.5);
  ASSERT_NE(f.histogram, nullptr);
  int32_t cnt;
  double v[2];
  memcpy(&cnt, f.histogram, 4);
  memcpy(v, (char *)f.histogram + 8, sizeof v);
  EXPECT_EQ(cnt, 2);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 2.5);

  struct Case {
    const char *text;
    int count;  // -1: no histogram
  } cases[] = {{"2[1,2,3]", 2}, {"0[]", 0}, {"4", -1}, {"2[7]", 1}, {nullptr, -1}};
  for (const Case &c : cases) {
    void *h = parse_histogram(t.t.mem, c.text);
    if (c.count < 0) {
      EXPECT_EQ(h, nullptr) << (c.text ? c.text : "(null)");
      continue;
    }
    ASSERT_NE(h, nullptr) << c.text;
    memcpy(&cnt, h, 4);
    EXPECT_EQ(cnt, c.count) << c.text;
  }
}

// Until their layers fill the door, a domain, a default or a serial column
// raises 245; a plain column needs none of them.
TEST(TabFieldsTest, DoorsNotReady) {
  CataEnv env;
  static bool types = [] {
    init_dtype_tab();
    return true;
  }();
  (void)types;
  reset_tab_field_if();
  Tab t(1);
  ColRow r = col("A", 0, "INTEGER");
  EXPECT_TRUE(load_field_row(&t.t, r, t.checks.data()));
  ColRow d = r;
  d.domain_id = 1;
  EXPECT_EQ(CATA_ERR(load_field_row(&t.t, d, t.checks.data())), 245);
  ColRow v = r;
  v.def_val = "1";
  EXPECT_EQ(CATA_ERR(load_field_row(&t.t, v, t.checks.data())), 245);
  ColRow s = r;
  s.is_serial = 1;
  EXPECT_EQ(CATA_ERR(load_field_row(&t.t, s, t.checks.data())), 245);

  // Layers fill their own members one after another: a later fill of the
  // sequences keeps the default compiler filled before it.
  TabFieldIf defaults{};
  defaults.parse_default_val = [](MemCtx *, const char *, TType *, int32_t) -> void * { return (void *)1; };
  set_tab_field_if(defaults);
  TabFieldIf seqs{};
  seqs.open_sequence = [](int32_t, int32_t) -> Sequence * { return nullptr; };
  set_tab_field_if(seqs);
  Tab t2(1);
  EXPECT_TRUE(load_field_row(&t2.t, v, t2.checks.data()));
  EXPECT_EQ(CATA_ERR(load_field_row(&t2.t, d, t2.checks.data())), 245) << "the domain door stays unfilled";
  reset_tab_field_if();
}

}  // namespace

// A default compiles as the table's owner in the table's schema when the
// opening thread works in another schema, and the thread's own identity
// comes back after the compile, also when it fails.
TEST(TabFieldsTest, DefaultCompiledAsTheTableOwner) {
  FieldsEnv env;
  Tab t(2);
  t.t.db_id = 3;
  t.t.schema_id = 40;
  t.t.user_id = 41;
  Thd *thd = curr_thd;
  const int32_t db = thd->db_id, schema = thd->schema_id, user = thd->user_id;
  const CharSet *cs = thd->db_cs;
  ColRow a = col("A", 0, "INTEGER");
  a.def_val = "7";
  ColRow b = col("B", 1, "INTEGER");
  b.def_val = "FAIL";
  ASSERT_TRUE(load_field_row(&t.t, a, t.checks.data()));
  EXPECT_NE(err_of([&] { load_field_row(&t.t, b, t.checks.data()); }), 0);
  const std::vector<int32_t> owner = {3, 40, 41};
  EXPECT_EQ(identities_seen, (std::vector<std::vector<int32_t>>{owner, owner}));
  EXPECT_EQ(std::vector<int32_t>({thd->db_id, thd->schema_id, thd->user_id}), std::vector<int32_t>({db, schema, user}));
  EXPECT_EQ(thd->db_cs, cs);
  // In the table's own schema nothing is switched.
  identities_seen.clear();
  thd->schema_id = 40;
  ASSERT_TRUE(load_field_row(&t.t, a, t.checks.data()));
  EXPECT_EQ(identities_seen, (std::vector<std::vector<int32_t>>{{db, 40, user}}));
  thd->schema_id = schema;
}
