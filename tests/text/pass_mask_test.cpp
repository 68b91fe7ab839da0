// Secret masking of statement texts: every IDENTIFIED BY literal, USE's
// PASSWORD = value, CREATE ENCRYPTOR's key and a dump's ENCRYPTOR IS
// password go,
// quoted or bare, and no piece of a quoted password with a doubled quote
// is left behind.
#include <gtest/gtest.h>

#include <string>

#include "text/pass_mask.h"

namespace {

TEST(PassMaskTest, Cases) {
  struct Case {
    const char *in, *out;
    bool found;
  } cases[] = {
      {"CREATE USER U IDENTIFIED BY Secret1!", "CREATE USER U IDENTIFIED BY ******", true},
      {"alter user u identified  by 'a b';", "alter user u identified  by ******;", true},
      {"ALTER USER U IDENTIFIED BY 'it''s x' LOCK", "ALTER USER U IDENTIFIED BY ****** LOCK", true},
      {"ALTER USER U IDENTIFIED BY \"q\"\"q\"", "ALTER USER U IDENTIFIED BY ******", true},
      {"CREATE USER A IDENTIFIED BY p1; CREATE USER B IDENTIFIED BY p2",
       "CREATE USER A IDENTIFIED BY ******; CREATE USER B IDENTIFIED BY ******", true},
      {"ALTER USER U IDENTIFIED BY 'unclosed", "ALTER USER U IDENTIFIED BY ******", true},
      {"SELECT 'IDENTIFIED' FROM T", "SELECT 'IDENTIFIED' FROM T", false},
      {"SELECT XIDENTIFIED BY 1", "SELECT XIDENTIFIED BY 1", false},
      {"USE DB2 USER = U1 PASSWORD = 'pw'", "USE DB2 USER = U1 PASSWORD = ******", true},
      {"use db2 password=Pw9;", "use db2 password=******;", true},
      {"CREATE ENCRYPTOR 'e1' BY 'k''ey'", "CREATE ENCRYPTOR 'e1' BY ******", true},
      {"create encryptor E1 by K1", "create encryptor E1 by ******", true},
      {"BACKUP TABLE t TO '/B/t.dmp' ENCRYPTOR IS 'p''w' COMPRESS",
       "BACKUP TABLE t TO '/B/t.dmp' ENCRYPTOR IS ****** COMPRESS", true},
      {"restore table t from '/B/t.dmp' encryptor is pw1", "restore table t from '/B/t.dmp' encryptor is ******", true},
      // An encryptor named IS keeps the name and loses the key.
      {"CREATE ENCRYPTOR IS BY 'k1'", "CREATE ENCRYPTOR IS BY ******", true},
      // A column named PASSWORD is read, not set: nothing follows "=".
      {"SELECT PASSWORD FROM T", "SELECT PASSWORD FROM T", false},
      {"SELECT MYPASSWORD = 1", "SELECT MYPASSWORD = 1", false},
  };
  for (const Case &c : cases) {
    std::string t = c.in;
    EXPECT_EQ(mask_passwords(t), c.found) << c.in;
    EXPECT_EQ(t, c.out) << c.in;
  }
}

}  // namespace
