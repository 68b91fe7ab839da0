// The login's doors: each owner fills its own entries, and a later owner's
// table keeps the entries an earlier one set (the users' password check
// must survive the catalog filling the database lookup); an unfilled entry
// raises 245.
#include <gtest/gtest.h>

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "net/login_if.h"

namespace {

TEST(LoginIfTest, Owners_FillTheirOwnEntries) {
  if (!g_mem->alloc) init_mem_mgr();
  LoginIf users{};
  users.sys_check_login = [](int32_t, const char *, const uint8_t *, uint64_t, int32_t *id, int8_t *, QuotaCtl *) {
    *id = 7;
    return true;
  };
  LoginIf catalog{};
  catalog.get_db_info = [](const char *name, LoginDb *out) {
    out->db_id = 3;
    return strcmp(name, "D") == 0;
  };
  set_login_if(&users);
  set_login_if(&catalog);
  LoginDb db{};
  EXPECT_TRUE(login_get_db_info("D", &db));
  EXPECT_EQ(db.db_id, 3);
  int32_t id = 0;
  int8_t flag = 0;
  EXPECT_TRUE(login_sys_check(3, "U", nullptr, 0, &id, &flag, nullptr)) << "the first owner's entry stays";
  EXPECT_EQ(id, 7);
  int err = 0;
  try {
    login_run_logon_trigger(3);
  } catch (ZMEx &e) {
    err = e.no;
  }
  clear_error();
  EXPECT_EQ(err, ERR_NO_SUPPORT);
  set_login_if(nullptr);
  err = 0;
  try {
    login_get_db_info("D", &db);
  } catch (ZMEx &e) {
    err = e.no;
  }
  clear_error();
  EXPECT_EQ(err, ERR_NO_SUPPORT);
}

}  // namespace
