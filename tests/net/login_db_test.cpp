// login_database over cached databases and a password check that knows
// users U (password "pw"), V ("pw2") and Q (right password, session quota
// full): 284 for an offline database, 285 for a refused check; without a
// password the session's own name and kept digest are checked (a given
// name unused); the session and the thread take the database, user and
// schema, and the session count leaves the old database under the name it
// was counted by. A refusal counts as a failed login of the client's
// address and leaves the session's limits as they were.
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
#include "net/sess_mgr.h"
#include "net_env.h"
#include "text/md5.h"

namespace {

std::vector<std::string> db_moves;

bool known_user(int32_t db, const char *user, const uint8_t *digest, uint64_t, int32_t *id, int8_t *flag,
                QuotaCtl *quota) {
  struct Known {
    const char *name, *pass;
    int32_t id;
  } users[] = {{"U", "pw", 40}, {"V", "pw2", 60}, {"Q", "pw", 80}};
  for (const Known &k : users) {
    uint8_t want[MD5_DIGEST_LEN];
    str_md5(k.pass, strlen(k.pass), want);
    if (strcmp(user, k.name) != 0 || memcmp(digest, want, sizeof want) != 0) continue;
    *id = k.id + db;
    *flag = 9;
    quota->limit[QUOTA_SESSIONS] = 5;
    return true;
  }
  return false;
}

int forbid_count(uint64_t ip) {
  for (const ForbidRow &r : forbid_rows())
    if (r.ip == ip) return r.count;
  return 0;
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
  lif.check_session_quota = [](int32_t, const char *user) { return strcmp(user, "Q") != 0; };
  lif.dec_session_num = [](int32_t db, const char *user) {
    db_moves.push_back(std::to_string(db) + ":" + user);
  };
  // The user's label by database and login name.
  lif.usr_policy = [](int32_t db, const char *user) -> uint64_t { return (uint64_t)db << 48 | (uint64_t)user[0]; };
  set_login_if(&lif);
  ThdScope thd;
  const uint64_t ip = 0x0A0B0C0Du;
  PairSession s(ip);
  s.logged_in();
  s->db_id = 1;
  snprintf(s->user_name, sizeof s->user_name, "U");
  snprintf(s->curr_user_name, sizeof s->curr_user_name, "U");
  str_md5("pw", 2, s->pwd_digest);
  s->quota.limit[QUOTA_SESSIONS] = 3;
  s->user_flag = 1;
  s->policy.store(7);
  thd->dbc = s.get();
  thd->db_id = 1;
  thd->db_cs = &zm_charset_utf8_general_ci;
  db_moves.clear();
  const std::string long_name(DBC_NAME_LEN, 'U');

  struct Refusal {
    const char *db, *user, *pass;
    int err, counted;
  } refusals[] = {
      {"OLD72", nullptr, nullptr, OPEN_DB_ERR, 0},
      {"SHOP71", "U", "bad", LOGIN_CHK_ERR, 1},
      {"SHOP71", "X", "pw", LOGIN_CHK_ERR, 1},
      {"SHOP71", "Q", "pw", LOGIN_CHK_ERR, 1},  // the quota refuses after the password passed
      {"SHOP71", long_name.c_str(), "pw", LOGIN_CHK_ERR, 1},
  };
  for (const Refusal &r : refusals) {
    int before = forbid_count(ip);
    EXPECT_EQ(login_db_err(r.db, r.user, r.pass), r.err) << r.db << " " << r.user;
    EXPECT_EQ(forbid_count(ip), before + r.counted) << r.db << " " << r.user;
    EXPECT_EQ(s->db_id, 1u) << "a refusal leaves the session where it was";
    EXPECT_EQ(s->quota.limit[QUOTA_SESSIONS], 3) << r.user;
    EXPECT_EQ(s->user_flag, 1) << r.user;
    EXPECT_STREQ(s->curr_user_name, "U");
    EXPECT_EQ(s->policy.load(), 7u) << "a refusal leaves the session's label";
  }
  EXPECT_TRUE(db_moves.empty());

  // No password: the login name "U" and its digest; "X" is not used.
  EXPECT_EQ(login_db_err("SHOP71", "X", nullptr), 0);
  EXPECT_EQ(s->db_id, 71u);
  EXPECT_EQ(s->user_id, 111);
  EXPECT_EQ(s->curr_user_id, 111);
  EXPECT_EQ(s->schema_id, 111);
  EXPECT_EQ(s->policy.load(), 71ull << 48 | 'U') << "the session carries the new user's label";
  EXPECT_EQ(s->user_flag, 9);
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

  // Another user: the session is counted under V now, and a switch
  // without a password goes back to the login's own user.
  EXPECT_EQ(login_db_err("SHOP71", "V", "pw2"), 0);
  EXPECT_EQ(s->user_id, 131);
  EXPECT_STREQ(s->curr_user_name, "V");
  EXPECT_STREQ(s->user_name, "U");
  EXPECT_EQ(login_db_err("SHOP71", nullptr, nullptr), 0);
  EXPECT_EQ(s->user_id, 111);
  EXPECT_STREQ(s->curr_user_name, "U");
  EXPECT_EQ(db_moves, (std::vector<std::string>{"1:U", "71:U", "71:U", "71:V"}));
  thd->dbc = nullptr;
  set_login_if(nullptr);
}

}  // namespace
