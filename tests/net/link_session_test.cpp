// Link sessions of both kinds without a remote server: an own-kind
// session that never logged in, and the Oracle kind over the production
// adapter (refuses) and over a small adapter of the test's that serves
// canned rows through the records the session classes read.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/err_of.h"
#include "net/link/ora_session.h"
#include "net/link/zamo_session.h"
#include "net_env.h"
#include "types/zm_var.h"

namespace {

struct Canned {
  OraColDesc name{(char *)"NAME", "VARCHAR2", 40, 1, 0, 0};
  OraColDesc amount{(char *)"AMOUNT", "NUMBER", 22, 2, 12, 3};
  OraColDesc *cols[2] = {&name, &amount};
  ZMVar cells[2]{};
  Record rec{2, cells};
  int served = 0, logins = 0, freed = 0;
} g_canned;

int fake_login(Conn_O *c, Conn_Attr *a) {
  ++g_canned.logins;
  if (strcmp(a->password, "right") != 0) return -1;
  c->logged_in = 1;
  return 0;
}
int fake_exec(Conn_O *, const char *, Results_O *r) {
  r->is_ok = 1;
  r->has_more = 1;
  r->col_num = 2;
  r->cols = g_canned.cols;
  return 0;
}
Record *fake_fetch(Conn_O *, Results_O *r) {
  if (g_canned.served == 2) {
    r->has_more = 0;
    return nullptr;
  }
  var_set_scalar<int32_t>(&g_canned.cells[1], ++g_canned.served);
  return &g_canned.rec;
}
void fake_free_result(Results_O *) { ++g_canned.freed; }
void fake_free_conn(Conn_O *) {}

const OraAdapter kFake{fake_login, fake_exec, fake_fetch, fake_free_result, fake_free_conn};

TEST(LinkSession, OwnKindWithoutLoginTouchesNothing) {
  ThdScope thd;
  ZamoSession s;
  EXPECT_EQ(s.DirectExcute("select 1"), nullptr);
  // Nothing listens on port 1: every try fails, and the error names the link.
  EXPECT_EQ(err_of([&] { s.Login("LK", "127.0.0.1", 1, "SYSTEM", "U", "P", nullptr); }), ERR_LINK_CONNECT);
  EXPECT_EQ(s.DirectExcute("select 1"), nullptr);
}

TEST(LinkSession, OracleKindProductionAdapterRefuses) {
  ThdScope thd;
  fflush(stdout);
  testing::internal::CaptureStdout();
  OracleSession s;
  EXPECT_FALSE(s.try_login("db.example", 1521, "ORCL", "scott", "tiger"));
  EXPECT_EQ(s.DirectExcute("select 1 from dual"), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Logined remote oracle database:ORCL failure!\r\n");
  EXPECT_EQ(err_of([&] { s.Login("ORA", "db.example", 1521, "ORCL", "scott", "tiger", nullptr); }),
            ERR_LINK_CONNECT);
}

TEST(LinkSession, OracleKindOverAnAdapter) {
  ThdScope thd;
  set_ora_adapter(&kFake);
  g_canned.served = 0;
  {
    OracleSession s;
    EXPECT_FALSE(s.try_login("h", 1, "D", "u", "wrong"));
    ASSERT_TRUE(s.try_login("h", 1, "D", "u", "right"));
    LinkResult *r = s.DirectExcute("SELECT * FROM T");
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->ResultIsOk());
    EXPECT_EQ(r->GetFieldNumber(), 2);
    EXPECT_STREQ(r->GetColName(0), "NAME");
    EXPECT_STREQ(r->GetColTypeName(1), "NUMBER");
    EXPECT_EQ(r->GetColPreciScale(0), 40);             // VARCHAR2: its length
    EXPECT_EQ(r->GetColPreciScale(1), 12 << 16 | 3);   // else precision and scale
    EXPECT_EQ(r->GetColName(2), nullptr);
    EXPECT_EQ(r->GetEffectNum(), 0);
    EXPECT_EQ(r->GetResultType(), 4);
    int n = 0;
    while (Record *rec = r->GetNextRecord()) n += var_get<int32_t>(&rec->vals[1]);
    EXPECT_EQ(n, 3);
    delete r;
    EXPECT_EQ(g_canned.freed, 1);
  }
  set_ora_adapter(nullptr);
}

}  // namespace
