// login_database over cached databases and a password check that knows
// one user: 284 for an offline database, 285 for a refused check; without
// a password the session's own name and kept digest are checked (a given
// name unused); the session and the thread take the database, user and
// schema, and the session count leaves the old database.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_hash.h"
#include "net/login_db.h"
#include "net/login_if.h"
#include "net_env.h"
#include "text/md5.h"

namespace {

std::vector<std::string> db_moves;

bool known_user(int32_t db, const char *user, const uint8_t *digest, uint64_t, int32_t *id, int8_t *,
                QuotaCtl *) {
  uint8_t want[MD5_DIGEST_LEN];
  str_md5("pw", 2, want);
  if (strcmp(user, "U") != 0 || memcmp(digest, want, sizeof want) != 0) return false;
  *id = 40 + db;
  return true;
}

void add_db(int id, const char *name, bool online) {
  auto *rec = new (mc_alloc0(cata_mem, sizeof(DBInfo))) DBInfo();
  rec->db_id = id;
  snprintf(rec->name, sizeof rec->name, "%s", name);
  rec->online = online;
  rec->charset = &zm_charset_gbk_chinese_ci;
  cache_add_dbinfo(name, rec);
}

int login_db_err(const char *db, const char *user, const char *pass) {
  try {
    login_database(db, user, pass);
  } catch (ZMEx &e) {
    clear_error();
    return e.no;
  }
  return 0;
}

TEST(LoginDbTest, SwitchesOrRefuses) {
  ensure_net();
  static bool cache = [] {
    init_catalog_cache(1024);
    add_db(71, "SHOP71", true);
    add_db(72, "OLD72", false);
    return true;
  }();
  (void)cache;
  LoginIf lif{};
  lif.sys_check_login = known_user;
  lif.check_session_quota = [](int32_t, const char *) { return true; };
  lif.dec_session_num = [](int32_t db, const char *user) {
    db_moves.push_back(std::to_string(db) + ":" + user);
  };
  set_login_if(&lif);
  ThdScope thd;
  PairSession s;
  s.logged_in();
  s->db_id = 1;
  snprintf(s->user_name, sizeof s->user_name, "U");
  str_md5("pw", 2, s->pwd_digest);
  s->quota.limit[QUOTA_SESSIONS] = 3;
  thd->dbc = s.get();
  thd->db_id = 1;
  thd->db_cs = &zm_charset_utf8_general_ci;
  db_moves.clear();

  EXPECT_EQ(login_db_err("OLD72", nullptr, nullptr), OPEN_DB_ERR);
  EXPECT_EQ(login_db_err("SHOP71", "U", "bad"), LOGIN_CHK_ERR);
  EXPECT_EQ(login_db_err("SHOP71", "X", "pw"), LOGIN_CHK_ERR);
  EXPECT_EQ(s->db_id, 1u) << "a refusal leaves the session where it was";
  EXPECT_TRUE(db_moves.empty());

  // No password: the login name "U" and its digest; "X" is not used.
  EXPECT_EQ(login_db_err("SHOP71", "X", nullptr), 0);
  EXPECT_EQ(s->db_id, 71u);
  EXPECT_EQ(s->user_id, 111);
  EXPECT_EQ(s->curr_user_id, 111);
  EXPECT_EQ(s->schema_id, 111);
  EXPECT_EQ(s->db_charset, &zm_charset_gbk_chinese_ci);
  EXPECT_EQ(thd->db_id, 71);
  EXPECT_EQ(thd->user_id, 111);
  EXPECT_EQ(thd->schema_id, 111);
  EXPECT_EQ(thd->db_cs, &zm_charset_gbk_chinese_ci);
  EXPECT_EQ(db_moves, std::vector<std::string>{"1:U"});

  // Into the same database again: the thread's charset is left as it is.
  thd->db_cs = &zm_charset_utf8_general_ci;
  EXPECT_EQ(login_db_err("shop71", nullptr, "pw"), 0);
  EXPECT_EQ(thd->db_cs, &zm_charset_utf8_general_ci);
  EXPECT_EQ(db_moves, (std::vector<std::string>{"1:U", "71:U"}));
  thd->dbc = nullptr;
  set_login_if(nullptr);
}

}  // namespace
