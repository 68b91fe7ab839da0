// Audit definitions and records: the cache's level order and maintenance,
// AUDIT/NOAUDIT over a real SYS_AUDIT_DEFS store (masks, rows, notices to
// nobody on one node), removal on drop, loading, the choice of result
// tables, the stored statement text, and what a write does when a result
// table is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_notice.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/table/table.h"
#include "tests/catalog/sys_rows_env.h"
#include "text/charset.h"

using namespace sys_rows_test;

namespace {

constexpr int AUD_DB = 5;

struct CacheReset {
  explicit CacheReset(int buckets = 32, int parts = 32) {
    if (!g_mem->alloc) init_mem_mgr();
    EXPECT_TRUE(init_audit_mgr(buckets, parts));
  }
  ~CacheReset() { init_audit_mgr(32, 32); }
};

uint64_t pair_bits(int type, int setting) { return (uint64_t)setting << (2 * type); }

TEST(AuditCacheTest, Init_RefusesPartitionCountsOutsideRange) {
  CacheReset reset;
  EXPECT_FALSE(init_audit_mgr(4, 0));
  EXPECT_FALSE(init_audit_mgr(4, 257));
  EXPECT_FALSE(init_audit_mgr(0, 4));
  EXPECT_TRUE(init_audit_mgr(4, 256));
  EXPECT_TRUE(init_audit_mgr(32, 32));
}

// Lookups against one set of definitions; the first non-zero level
// decides and object levels count for types 16-19 and 21 only.
TEST(AuditCacheTest, Find_FirstNonZeroLevelDecides) {
  CacheReset reset;
  cache_add_audit(AUD_DB, 0, 0, pair_bits(19, 1));            // database: successful reads
  cache_add_audit(AUD_DB, 7, 0, pair_bits(19, 2) | pair_bits(3, 2));
  cache_add_audit(AUD_DB, 0, 900, pair_bits(20, 3) | pair_bits(16, 1));
  cache_add_audit(AUD_DB, 7, 900, pair_bits(16, 2) | pair_bits(21, 3));
  struct Case {
    int32_t user, obj;
    int type, want;
  } cases[] = {
      {7, 0, 19, 1},     // database level hides the user's failure setting
      {8, 0, 19, 1},
      {7, 0, 3, 2},      // user level
      {8, 0, 3, 0},
      {7, 900, 20, 0},   // LOCK TABLE never looks at object levels
      {7, 900, 16, 1},   // object level before user-and-object
      {8, 900, 16, 1},
      {7, 900, 21, 3},   // user-and-object level
      {8, 900, 21, 0},
      {7, 0, 21, 0},     // no object: object levels skipped
      {7, 901, 16, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(find_audit_def(AUD_DB, c.user, c.obj, c.type), c.want)
        << "user " << c.user << " obj " << c.obj << " type " << c.type;
  EXPECT_EQ(find_audit_def(AUD_DB + 1, 7, 0, 19), 0) << "another database";
}

TEST(AuditCacheTest, AddRemove_ExactBitsAndEntryFreedAtZero) {
  CacheReset reset;
  cache_add_audit(AUD_DB, 3, 0, pair_bits(6, 1));
  cache_add_audit(AUD_DB, 3, 0, pair_bits(6, 2));
  EXPECT_EQ(find_audit_def(AUD_DB, 3, 0, 6), 3);
  cache_remove_audit(AUD_DB, 3, 0, pair_bits(6, 1));
  EXPECT_EQ(find_audit_def(AUD_DB, 3, 0, 6), 2) << "the failure bit stays";
  cache_remove_audit(AUD_DB, 3, 0, pair_bits(6, 2));
  EXPECT_EQ(cache_get_audit(AUD_DB, 3, 0), 0u);
  cache_remove_audit(AUD_DB, 4, 0, pair_bits(6, 3));  // absent: ignored
  EXPECT_EQ(cache_get_audit(AUD_DB, 4, 0), 0u);
}

// One partition of one bucket: every entry shares a chain.
TEST(AuditCacheTest, RemoveDb_ClearsSharedChainOnlyForThatDatabase) {
  CacheReset reset(1, 1);
  for (int32_t u = 0; u < 6; u++) {
    cache_add_audit(AUD_DB, u, 0, 1);
    cache_add_audit(AUD_DB + 1, u, 0, 4);
  }
  cache_remove_db_audit(AUD_DB);
  for (int32_t u = 0; u < 6; u++) {
    EXPECT_EQ(cache_get_audit(AUD_DB, u, 0), 0u) << u;
    EXPECT_EQ(cache_get_audit(AUD_DB + 1, u, 0), 4u) << u;
  }
}

TEST(AuditRecTest, ItemsMaskAndTargets) {
  EXPECT_EQ(audit_items_mask(0x2, 3), 0xCull);             // LOGIN
  EXPECT_EQ(audit_items_mask(0x200000, 1), 1ull << 42);     // EXECUTE PROCEDURE
  EXPECT_EQ(audit_items_mask(0xF0000, 2), 0xAA00000000ull); // types 16-19, failures
  EXPECT_EQ(audit_items_mask(1ull << 31, 2), 2ull << 62);
  struct Case {
    int type;
    int32_t user;
    int want;  // bit 0 SYSAUDITOR's table, bit 1 SYSSSO's
  } cases[] = {{1, 3, 3}, {1, 50, 3}, {6, 1, 3}, {6, 3, 2}, {6, 2, 1}, {19, 50, 1}};
  for (const Case &c : cases) EXPECT_EQ(audit_targets(c.type, c.user), c.want) << c.type << "/" << c.user;
}

TEST(AuditRecTest, SqlText_MaskedAndCutAtWholeCharacter) {
  init_charsets();
  const CharSet *u8 = &zm_charset_utf8_general_ci;
  EXPECT_EQ(audit_sql_text(u8, u8, "ALTER USER A IDENTIFIED BY 'x''y z' LOCK"),
            "ALTER USER A IDENTIFIED BY ****** LOCK");
  // 1023 ASCII bytes then a 3-byte character: the character does not fit.
  std::string s(1023, 'a');
  s += "\xE4\xB8\xAD" "bbb";
  EXPECT_EQ(audit_sql_text(u8, u8, s.c_str()), std::string(1023, 'a'));
  std::string t(1021, 'a');
  t += "\xE4\xB8\xAD" "bbb";
  EXPECT_EQ(audit_sql_text(u8, u8, t.c_str()), t.substr(0, 1024));
}

// AUDIT and NOAUDIT rows, with result tables the door reports present.
class AuditDefsTest : public ::testing::Test {
 protected:
  AuditDefsTest() : env_({SYSTAB_AUDIT_DEFS}, 640) {
    AuditIf aif{};
    aif.open_result_table = [](int, int32_t) { return &fake_tab(); };
    aif.close_result_table = [](Table *) {};
    aif.run_internal_sql = [](int, int32_t, const char *) { FAIL() << "tables exist"; };
    set_audit_if(aif);
  }
  ~AuditDefsTest() override { reset_audit_if(); }
  static Table &fake_tab() {
    static Table t{};
    return t;
  }
  // The row's mask, or -1 when there is no row.
  int64_t row_mask(int32_t user, int32_t obj) {
    ZMVar ku{}, ko{};
    var_set_scalar<int32_t>(&ku, user);
    var_set_scalar<int32_t>(&ko, obj);
    CScan cs(AUD_DB, env_.table(SYSTAB_AUDIT_DEFS), "USER_ID", &ku, false);
    cs.add_key("OBJ_ID", &ko);
    if (!cs.begin() || !cs.next()) return -1;
    int64_t m = get_field_i8(&cs, "AUDIT_MASK");
    EXPECT_FALSE(cs.next()) << "one row per (db, user, object)";
    return m;
  }
  CacheReset reset_;
  SysRowsEnv env_;
};

TEST_F(AuditDefsTest, Audit_SettingsAccumulateNoauditClearsExactBits) {
  create_audit(AUD_DB, 7, 0, 1ull << 6, 1);
  create_audit(AUD_DB, 7, 0, 1ull << 6, 2);
  EXPECT_EQ(row_mask(7, 0), 3 << 12);
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 6), 3);
  drop_audit(AUD_DB, 7, 0, 1ull << 6, 1);
  EXPECT_EQ(row_mask(7, 0), 2 << 12) << "WHENEVER SUCCESSFUL leaves the failure bit";
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 6), 2);
  drop_audit(AUD_DB, 7, 0, 1ull << 6, 3);
  EXPECT_EQ(row_mask(7, 0), -1) << "the last bits take the row";
  EXPECT_EQ(cache_get_audit(AUD_DB, 7, 0), 0u);
  int deletes = env_.deletes;
  drop_audit(AUD_DB, 8, 0, 1ull << 6, 3);
  EXPECT_EQ(env_.deletes, deletes);
  EXPECT_EQ(row_mask(8, 0), -1);
}

TEST_F(AuditDefsTest, DropObjectAndUser_RemoveRowsAndEntries) {
  create_audit(AUD_DB, 0, 900, 0xF0000, 3);
  create_audit(AUD_DB, 7, 900, 1ull << 21, 3);
  create_audit(AUD_DB, 7, 0, 1ull << 3, 1);
  del_obj_audits(AUD_DB, 900);
  EXPECT_EQ(row_mask(0, 900), -1);
  EXPECT_EQ(row_mask(7, 900), -1);
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 900, 16), 0);
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 3), 1);
  del_user_audits(AUD_DB, 7);
  EXPECT_EQ(row_mask(7, 0), -1);
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 3), 0);
}

TEST_F(AuditDefsTest, LoadAndNotice_RebuildTheCacheFromRows) {
  create_audit(AUD_DB, 7, 0, 1ull << 3, 1);
  create_audit(AUD_DB, 0, 0, 1ull << 1, 3);
  init_audit_mgr(32, 32);  // a node that has not opened the database yet
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 3), 0);
  load_all_audits(AUD_DB);
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 3), 1);
  EXPECT_EQ(find_audit_def(AUD_DB, 9, 0, 1), 3);
  on_audit_notify(DDL_ACT_AUDIT_DROP, AUD_DB, 7, 0, 0);
  EXPECT_EQ(find_audit_def(AUD_DB, 7, 0, 3), 0) << "entries named by the user's rows cleared";
  EXPECT_EQ(row_mask(7, 0), 1ll << 6) << "a receiver deletes no rows";
  on_audit_notify(DDL_ACT_AUDIT_ADD, AUD_DB, 4, 0, pair_bits(9, 2));
  EXPECT_EQ(find_audit_def(AUD_DB, 4, 0, 9), 2);
  on_audit_notify(DDL_ACT_AUDIT_DEL, AUD_DB, 4, 0, pair_bits(9, 2));
  EXPECT_EQ(find_audit_def(AUD_DB, 4, 0, 9), 0);
  on_audit_notify(26, AUD_DB, 4, 0, pair_bits(9, 2));
  EXPECT_EQ(find_audit_def(AUD_DB, 4, 0, 9), 0) << "other actions ignored";
}

// Result rows: each table gets what the routing rule gives it, NODEID only
// in the thirteen-column shape; a missing table loses the record without
// failing the caller.
class AuditRowsTest : public ::testing::Test {
 protected:
  struct Written {
    Table *tab;
    std::vector<std::string> cols;
    std::string ip;  // "-" for NULL
  };
  static uint32_t &sess_ip() {
    static uint32_t ip;
    return ip;
  }
  static std::vector<Written> &written() {
    static std::vector<Written> w;
    return w;
  }
  static Table *make_tab(int cols) {
    static const char *names[] = {"SCHEMA_ID", "USER_ID", "OBJ_ID",  "OBJ_NAME", "OBJ_TYPE",   "ACTION", "SUCCESS",
                                  "IP",        "SQL_TEXT", "ERR_INFO", "OPTIME",   "AUDIT_TYPE", "NODEID"};
    auto *t = new Table{};
    t->field_num = cols;
    t->fields = new FieldInfo[13]{};
    for (int i = 0; i < cols; i++) t->fields[i].name = names[i];
    return t;
  }
  AuditRowsTest() {
    if (!g_mem->alloc) init_mem_mgr();
    tabs_[0] = make_tab(13);  // SYSAUDITOR's, made by AUDIT
    tabs_[1] = make_tab(12);  // SYSSSO's, made with the database
    tab_of() = tabs_;
    written().clear();
    AuditIf aif{};
    aif.open_result_table = [](int, int32_t schema) { return schema == 3 ? tab_of()[0] : tab_of()[1]; };
    aif.close_result_table = [](Table *) {};
    sess_ip() = 0;
    aif.session_client_ip = [] { return sess_ip(); };
    aif.import_row = [](Table *t, Record *r) {
      Written w{t, {}, "-"};
      for (int i = 0; i < r->col_num; i++)
        w.cols.push_back(var_is_null(&r->vals[i]) ? "-" : std::string(t->fields[i].name));
      if (!var_is_null(&r->vals[7])) w.ip.assign(var_ptr(&r->vals[7]), var_len(&r->vals[7]));
      written().push_back(w);
    };
    set_audit_if(aif);
  }
  ~AuditRowsTest() override {
    reset_audit_if();
    for (Table *t : tabs_) {
      delete[] t->fields;
      delete t;
    }
  }
  static Table **&tab_of() {
    static Table **p;
    return p;
  }
  Table *tabs_[2];
};

TEST_F(AuditRowsTest, Routing_ByTypeAndUser) {
  insert_audit_row(1, AUD_DB, 0, 0, "SYSAUDITOR", 0, 44, 3, true, 0x0A000001);
  ASSERT_EQ(written().size(), 2u) << "a login of SYSAUDITOR goes to both tables";
  EXPECT_EQ(written()[0].cols[7], "IP");
  EXPECT_EQ(written()[0].cols[12], "NODEID");
  EXPECT_EQ(written()[1].cols.size(), 12u);
  written().clear();
  insert_audit_row(6, AUD_DB, 4, 9000, "T", 5, 10, 3, true, 0);
  ASSERT_EQ(written().size(), 1u);
  EXPECT_EQ(written()[0].tab, tabs_[1]) << "SYSAUDITOR's statements only in SYSSSO's table";
  EXPECT_EQ(written()[0].cols[7], "-") << "no address outside a login without a connection";
  written().clear();
  insert_audit_row(6, AUD_DB, 4, 9000, "T", 5, 10, 50, true, 0);
  ASSERT_EQ(written().size(), 1u);
  EXPECT_EQ(written()[0].tab, tabs_[0]);
  written().clear();
  insert_audit_row(6, AUD_DB, 4, 9000, "T", 5, 10, 1, false, 0);
  ASSERT_EQ(written().size(), 2u) << "SYSDBA's statements in both";
}

// IP: the session's network address for every record; a login without
// one takes the address the login check was handed; otherwise NULL.
TEST_F(AuditRowsTest, IpColumn_SessionAddressElseLoginAddress) {
  struct Case {
    const char *what;
    uint32_t sess, login_addr;
    int type;
    const char *want;
  } cases[] = {
      {"statement over the network", 0xC0A80107, 0, 6, "192.168.1.7"},
      {"statement without a network session", 0, 0x0A000001, 6, "-"},
      {"login without a session address", 0, 0x0A000001, 1, "10.0.0.1"},
      {"login with one", 0xC0A80107, 0x0A000001, 1, "192.168.1.7"},
      {"login without any", 0, 0, 1, "-"},
  };
  for (const Case &c : cases) {
    written().clear();
    sess_ip() = c.sess;
    insert_audit_row(c.type, AUD_DB, 0, 0, "U", 0, 44, 50, true, c.login_addr);
    ASSERT_FALSE(written().empty()) << c.what;
    for (const Written &w : written()) EXPECT_EQ(w.ip, c.want) << c.what;
  }
}

TEST_F(AuditRowsTest, MissingResultTable_WritesNothing) {
  AuditIf aif{};
  aif.open_result_table = [](int, int32_t schema) { return schema == 3 ? (Table *)nullptr : tab_of()[1]; };
  set_audit_if(aif);
  insert_audit_row(6, AUD_DB, 4, 9000, "T", 5, 10, 2, true, 0);
  EXPECT_TRUE(written().empty());
}

// Notices from another node as the dispatcher hands them over: decoded
// from the wire (a BIGINT value arrives out of line), routed by action,
// the audit argument taken as the user; other actions are left alone.
TEST(SecurityNoticeTest, ActionsReachTheirCaches) {
  CacheReset reset;
  ASSERT_TRUE(init_auth_mgr(32, 32, 32, 32));
  auto deliver = [](int obj, int action, int arg, const ZMVar *value) {
    std::vector<uint8_t> m = pack_ddl_notice(AUD_DB, obj, action, arg, value);
    DdlNotice d{};
    EXPECT_TRUE(unpack_ddl_notice(m.data(), (int)m.size(), d));
    return on_security_notice(d.db_id, d.obj_id, d.action, d.arg, d.has_value ? &d.value : nullptr);
  };
  ZMVar bits{};
  var_set_scalar<int64_t>(&bits, (int64_t)(pair_bits(19, 3) | pair_bits(31, 1)));
  EXPECT_TRUE(deliver(900, DDL_ACT_AUDIT_ADD, 7, &bits));
  EXPECT_EQ(cache_get_audit(AUD_DB, 7, 900), pair_bits(19, 3) | pair_bits(31, 1));
  EXPECT_EQ(cache_get_audit(AUD_DB, 900, 7), 0u);
  var_set_scalar<int64_t>(&bits, (int64_t)pair_bits(19, 1));
  EXPECT_TRUE(deliver(900, DDL_ACT_AUDIT_DEL, 7, &bits));
  EXPECT_EQ(cache_get_audit(AUD_DB, 7, 900), pair_bits(19, 2) | pair_bits(31, 1));

  std::vector<uint8_t> an = pack_auth_not(AUTH_GRANTED, AUD_DB, 7, 900, 5, 0x5, nullptr);
  ZMVar v{};
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)an.size();
  v.data.ptr = an.data();
  EXPECT_TRUE(deliver(0, DDL_ACT_AUTH, 0, &v));
  EXPECT_EQ(get_auth_mask(AUD_DB, 7, 900, 5), 0x5u);
  EXPECT_TRUE(deliver(0, DDL_ACT_AUTH, 0, nullptr)) << "no AuthNot: nothing to apply";

  // A user dropped elsewhere: only this node's entries of that user go.
  cache_add_audit(AUD_DB, 7, 0, pair_bits(3, 3));
  cache_add_audit(AUD_DB, 8, 900, pair_bits(19, 3));
  an = pack_auth_not(AUTH_USER_DROPPED, AUD_DB, 7, 0, 0, 0, "U7");
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)an.size();
  v.data.ptr = an.data();
  EXPECT_TRUE(deliver(0, DDL_ACT_AUTH, 0, &v));
  EXPECT_EQ(cache_get_audit(AUD_DB, 7, 900), 0u);
  EXPECT_EQ(cache_get_audit(AUD_DB, 7, 0), 0u);
  EXPECT_EQ(cache_get_audit(AUD_DB, 8, 900), pair_bits(19, 3));

  for (int other : {7, 11, 26, 32, 60})
    EXPECT_FALSE(on_security_notice(AUD_DB, 900, other, 7, &bits)) << other;
}

TEST(AuditDoorTest, UnfilledDoor_Raises245) {
  if (!g_mem->alloc) init_mem_mgr();
  reset_audit_if();
  try {
    insert_audit_row(6, AUD_DB, 4, 9000, "T", 5, 10, 2, true, 0);
    FAIL() << "no error";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, ERR_NO_SUPPORT);
  }
  clear_error();
}

}  // namespace
