// SET TRANSACTION READ ONLY / READ WRITE over TCP: taken as the first
// statement of a transaction (in a fresh session, after a COMMIT or a
// ROLLBACK), refused once the transaction holds locks; a read-only
// transaction refuses writes and still reads, and its end (or READ WRITE
// before anything ran) gives writes back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/err.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace {

class TransReadOnlyServer : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start_listening(srv)); }

  TempDir dir{false};
  ServerProc srv{dir.path()};
};

// The code the client sees for error `no`.
int wire_code(int no) { return err_info_tab[no].code; }

TEST_F(TransReadOnlyServer, TakenAsFirstStatementRefusesWritesUntilTheEnd) {
  ZmClient setup;
  ASSERT_NO_FATAL_FAILURE(sql_login(setup, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(setup, "CREATE TABLE ro (a INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(setup, "INSERT INTO ro VALUES (1)"));
  setup.close();

  struct Case {
    const char *name;
    std::vector<std::string> before;  // run after login, auto-commit off
  };
  const Case cases[] = {
      {"fresh session", {}},
      {"COMMIT with nothing open", {"COMMIT"}},
      {"ROLLBACK with nothing open", {"ROLLBACK"}},
      {"after a committed read", {"SELECT a FROM ro", "COMMIT"}},
      {"after a committed write", {"INSERT INTO ro VALUES (2)", "COMMIT"}},
      {"after a rolled back write", {"INSERT INTO ro VALUES (3)", "ROLLBACK"}},
      {"after BEGIN ... COMMIT", {"BEGIN", "INSERT INTO ro VALUES (4)", "COMMIT"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZmClient s;
    ASSERT_NO_FATAL_FAILURE(sql_login(s, dir.path()));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET AUTO COMMIT OFF"));
    for (const std::string &sql : c.before) ASSERT_NO_FATAL_FAILURE(sql_ok(s, sql));
    EXPECT_EQ(sql_text(s, "SHOW TRANS_READONLY"), "T") << "nothing changed yet";
    ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET TRANSACTION READ ONLY"));
    // Reads work; every kind of write is refused and changes nothing.
    const int64_t n = sql_one(s, "SELECT COUNT(*) FROM ro");
    EXPECT_GE(n, 1);
    for (const char *w : {"INSERT INTO ro VALUES (9)", "UPDATE ro SET a = 9", "DELETE FROM ro"})
      EXPECT_EQ(s.exec(w).code, wire_code(849)) << w;
    EXPECT_EQ(sql_one(s, "SELECT COUNT(*) FROM ro"), n);
    EXPECT_EQ(sql_one(s, "SELECT COUNT(*) FROM ro WHERE a = 9"), 0);
    // The mode ends with the transaction.
    ASSERT_NO_FATAL_FAILURE(sql_ok(s, "COMMIT"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s, "INSERT INTO ro VALUES (5)"));
    ASSERT_NO_FATAL_FAILURE(sql_ok(s, "COMMIT"));
    s.close();
  }
  EXPECT_TRUE(stop_clean(srv));
}

TEST_F(TransReadOnlyServer, RefusedOnceTheTransactionWroteAndReadWriteGivesWritesBack) {
  ZmClient s;
  ASSERT_NO_FATAL_FAILURE(sql_login(s, dir.path()));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "CREATE TABLE rw (a INTEGER)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET AUTO COMMIT OFF"));

  // A transaction that wrote holds its locks: no longer its first
  // statement, in either direction, and the refusal changes nothing.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "INSERT INTO rw VALUES (1)"));
  EXPECT_EQ(sql_text(s, "SHOW TRANS_READONLY"), "F");
  EXPECT_EQ(s.exec("SET TRANSACTION READ ONLY").code, wire_code(965));
  EXPECT_EQ(s.exec("SET TRANSACTION READ WRITE").code, wire_code(965));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "INSERT INTO rw VALUES (2)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "COMMIT"));
  EXPECT_EQ(sql_one(s, "SELECT COUNT(*) FROM rw"), 2);
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "COMMIT"));

  // READ WRITE before anything ran undoes READ ONLY.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET TRANSACTION READ ONLY"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET TRANSACTION READ WRITE"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "INSERT INTO rw VALUES (3)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "COMMIT"));

  // A refused write leaves the transaction read-only; ROLLBACK ends it.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET TRANSACTION READ ONLY"));
  EXPECT_EQ(s.exec("INSERT INTO rw VALUES (4)").code, wire_code(849));
  EXPECT_EQ(s.exec("INSERT INTO rw VALUES (4)").code, wire_code(849));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "ROLLBACK"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "INSERT INTO rw VALUES (4)"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "COMMIT"));

  // In auto-commit mode the transaction is the next statement: its write
  // is refused, and the one after starts anew.
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET AUTO COMMIT ON"));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "SET TRANSACTION READ ONLY"));
  EXPECT_EQ(s.exec("INSERT INTO rw VALUES (5)").code, wire_code(849));
  ASSERT_NO_FATAL_FAILURE(sql_ok(s, "INSERT INTO rw VALUES (6)"));
  EXPECT_EQ(sql_pairs(s, "SELECT a, a FROM rw"),
            (std::set<std::string>{"1 1", "2 2", "3 3", "4 4", "6 6"}));
  s.close();
  EXPECT_TRUE(stop_clean(srv));
}

}  // namespace
