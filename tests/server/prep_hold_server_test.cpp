// A prepared SELECT and the table it reads: while the statement is kept,
// DROP TABLE of the table waits for it (900 after ddl_timeout, 300 ms
// here) in another session and is refused in the statement's own (900,
// or 1114: a table the session uses), and the statement still runs with
// the same answer; once it is deallocated the drop goes through. Held
// whatever the plan's shape: a COUNT(*) answered without a scan, a
// window, a sub-query of an expression, a WITH item. A statement with
// untyped parameters is kept as text: the drop goes through and its next
// execution is refused (5021), never run over the dropped table.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

int code_of(int no) { return err_info_tab[no].code; }

// One unnamed IN parameter of type INTEGER.
std::string int_param(int32_t v) {
  return ZmClient::be32(1) + be16(0) + be16(1) + be16(5) + ZmClient::be32(4) + ZmClient::be32((uint32_t)v);
}

TEST(PrepHoldServer, KeptSelectHoldsItsTable) {
  TempDir dir(false);
  std::filesystem::create_directories(dir.path() + "/SETUP");
  write_file(dir.path() + "/SETUP/zamo.ini", "ddl_timeout = 300;\r\n");
  SqlServer s(dir.path());
  ASSERT_TRUE(s.open());
  ZmClient other;
  ASSERT_NO_FATAL_FAILURE(sql_login(other, dir.path()));
  struct Case {
    const char *select;
    bool params;
  };
  const Case cases[] = {
      {"SELECT SUM(a) FROM pt", false},
      {"SELECT a FROM pt", false},
      {"SELECT a FROM pt ORDER BY a", false},
      {"SELECT COUNT(*) FROM pt", false},
      {"SELECT TOP 1 a FROM pt", false},
      {"SELECT a, ROW_NUMBER() OVER (ORDER BY a) FROM pt", false},
      {"SELECT (SELECT MAX(a) FROM pt) FROM DUAL", false},
      {"SELECT 1 FROM DUAL WHERE EXISTS (SELECT a FROM pt)", false},
      {"SELECT x.a FROM pt x, pt y WHERE x.a = y.a", false},
      {"SELECT a FROM pt WHERE a = (SELECT MAX(a) FROM pt)", false},
      {"SELECT a FROM pt UNION SELECT a + 1 FROM pt", false},
      {"SELECT DISTINCT a FROM pt", false},
      {"SELECT a, COUNT(*) FROM pt GROUP BY a", false},
      {"WITH w AS (SELECT a FROM pt) SELECT a FROM w", false},
      {"WITH w AS (SELECT a FROM pt) SELECT x.a FROM w x, w y WHERE x.a = y.a", false},
      {"SELECT SUM(a) FROM pt WHERE a > ?", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.select);
    s.ok("CREATE TABLE pt (a INT)");
    s.ok("INSERT INTO pt VALUES (1), (2)");
    s.ok(std::string("PREPARE ph AS ") + k.select);
    auto rows = [&] {
      ZmResult r = k.params ? s.c.exec("? ph", int_param(0)) : s.c.exec("? ph");
      std::string out = r.ok() ? "" : "error " + std::to_string(r.code);
      for (size_t i = 0; i < r.rows.size(); ++i) out += r.text(i, 0) + ";";
      return out;
    };
    const std::string want = rows();
    EXPECT_EQ(want.find("error"), std::string::npos) << want;
    if (k.params) {
      // Kept as text and planned at each execution: the drop goes
      // through and the next execution finds no table.
      ZmResult d = other.exec("DROP TABLE pt");
      ASSERT_TRUE(d.ok()) << d.error;
      EXPECT_EQ(rows(), "error " + std::to_string(code_of(ERR_TAB_NO_EXIST)));
      s.ok("DEALLOCATE ph");
      continue;
    }
    EXPECT_EQ(other.exec("DROP TABLE pt").code, code_of(900));
    EXPECT_EQ(rows(), want);
    const int own = s.c.exec("DROP TABLE pt").code;
    EXPECT_TRUE(own == code_of(900) || own == code_of(1114)) << own;
    EXPECT_EQ(rows(), want);
    s.ok("DEALLOCATE ph");
    ZmResult d = other.exec("DROP TABLE pt");
    ASSERT_TRUE(d.ok()) << d.error;
  }
}

}  // namespace
