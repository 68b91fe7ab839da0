// The administration grammar's values that the tree dump does not show
// or that need many cases: profile items (kind in the tag word), the
// encryptor number range (1170), transaction numbers written as FCONST,
// isolation-level texts owned by each statement, and the 32-bit limit of
// CREATE DATABASE ... MAX SIZE.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"

namespace {

class ParseAdminTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

// Turns an internal error number, an index into err_info_tab, into the code that a recorded error
// carries.
int code(int no) { return err_info_tab[no].code; }

}  // namespace

TEST_F(ParseAdminTest, ProfileItems_KindAndValue) {
  ParseOutcome r = parse_sql(
      "CREATE PROFILE p LIMIT SESSION_PER_USER 3 CPU_PER_CALL DEFAULT MAX_STORE_NUM 7 "
      "FAILED_LOGIN_ATTEMPTS UNLIMITED PASSWORD_LOCK_TIME 1");
  ASSERT_EQ(r.raised, 0);
  auto *n = (CreateProfileStmt *)r.stmts->data.ptr;
  struct Want {
    // DEFAULT is stored as 0 and UNLIMITED as -1; other limits keep the number written.
    int kind, value;
  } want[] = {{1, 3}, {3, 0}, {10, 7}, {15, -1}, {17, 1}};
  // The length must be asserted before the loop, because the loop walks the parsed list and
  // indexes want by position; a sixth item would read past its end.
  ASSERT_EQ(length(n->items), 5);
  int i = 0;
  for (List *c = n->items; c; c = c->next, ++i) {
    auto *item = (ProfileItem *)c->data.ptr;
    EXPECT_EQ((int)item->tag, want[i].kind) << i;
    EXPECT_EQ(item->value, want[i].value) << i;
  }
}

// The cases sit on both edges: 2 and 255 are accepted, 1 and 256 refused.
TEST_F(ParseAdminTest, EncryptorNumber_Range) {
  struct Case {
    const char *text;
    bool refused;
  } cases[] = {
      {"ENCRYPT TABLE t BY 1", true},        {"ENCRYPT TABLE t BY 2", false},
      {"ENCRYPT TABLE t BY 255", false},     {"ENCRYPT TABLE t BY 256", true},
      {"ENCRYPT DATABASE BY 0", true},       {"ENCRYPT USER u BY 4096", true},
      {"ENCRYPT USER u BY 100 CASCADE", false},
  };
  for (const Case &c : cases) {
    ParseOutcome r = parse_sql(c.text);
    // A refused number still yields a statement: the range error is recorded beside the tree,
    // unlike a parse that ends without a list.
    ASSERT_NE(r.stmts, nullptr) << c.text;
    if (c.refused) {
      ASSERT_EQ(r.errors.size(), 1u) << c.text;
      EXPECT_EQ(r.errors[0].code, code(1170)) << c.text;
    } else {
      EXPECT_TRUE(r.errors.empty()) << c.text;
    }
  }
}

// Numbers too large for 32 bits, such as 9999999999, must arrive whole in the 64-bit fields. A
// fraction is cut off, not rounded: 10000000000.75 gives 10000000000. With no range written, the
// statement holds 0 and -1.
TEST_F(ParseAdminTest, TransactionNumbers_IconstAndFconst) {
  struct Case {
    const char *range;
    int64_t from, to;
  } cases[] = {
      {"", 0, -1},
      {"TRANSACTION BETWEEN 5 AND 9", 5, 9},
      {"TRANSACTION BETWEEN 5 AND 1234567890123", 5, 1234567890123},
      {"TRANSACTION BETWEEN 9999999999 AND 10000000000.75", 9999999999, 10000000000},
  };
  for (const Case &c : cases) {
    std::string text = std::string("EXPORT TABLE t ") + c.range;
    ParseOutcome r = parse_sql(text.c_str());
    ASSERT_EQ(r.raised, 0) << text;
    auto *b = (BackupStmt *)r.stmts->data.ptr;
    EXPECT_EQ(b->from_trans, c.from) << text;
    EXPECT_EQ(b->to_trans, c.to) << text;
  }
  // ICONST has no sign here.
  EXPECT_EQ(parse_sql("EXPORT TABLE t TRANSACTION BETWEEN -3 AND 4").raised, ERR_PARSE);
  // The same wide number is checked through RESTORE, which keeps it in a different statement type.
  ParseOutcome r = parse_sql("RESTORE SYSTEM FROM '/b' UNTIL TRANSACTION 99999999999");
  ASSERT_EQ(r.raised, 0);
  EXPECT_EQ(((ImportStmt *)r.stmts->data.ptr)->until_trans, 99999999999);
}

TEST_F(ParseAdminTest, IsolationLevels_OwnTextPerStatement) {
  ParseOutcome r = parse_sql(
      "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE; SET TRANSACTION ISOLATION LEVEL READ ONLY");
  ASSERT_EQ(r.raised, 0);
  auto *a = (VariableSetStmt *)r.stmts->data.ptr;
  auto *b = (VariableSetStmt *)r.stmts->next->data.ptr;
  EXPECT_STREQ(a->value, "4");
  EXPECT_STREQ(b->value, "0");
  // Comparing the pointers, not the characters, shows that each statement has its own text; with
  // one shared buffer the second statement would overwrite the first one's level.
  EXPECT_NE(a->value, b->value);
}

TEST_F(ParseAdminTest, DatabaseMaxSize_FitsOrIsRefused) {
  struct Case {
    const char *size;
    // The limit is 2147483647 bytes. 2047 M is 2047 x 1048576 = 2146435072 and fits, while 2 G is
    // 2147483648, one byte too many. 4194304 K is exactly 2^32, which would wrap to 0 in 32 bits
    // and look valid, so it shows that the size is checked before it is narrowed.
    int32_t bytes;  // -1: refused with error 73
  } cases[] = {
      {"100 M", 104857600}, {"1 G", 1073741824}, {"2047 M", 2146435072},
      {"2 G", -1},          {"4194304 K", -1},
  };
  for (const Case &c : cases) {
    std::string text = std::string("CREATE DATABASE d MAX SIZE ") + c.size;
    ParseOutcome r = parse_sql(text.c_str());
    ASSERT_NE(r.stmts, nullptr) << text;
    // No accepted size here is negative, so -1 can mark the refused cases.
    if (c.bytes < 0) {
      ASSERT_EQ(r.errors.size(), 1u) << text;
      EXPECT_EQ(r.errors[0].code, code(ERR_DATA_LEN)) << text;
    } else {
      EXPECT_TRUE(r.errors.empty()) << text;
      EXPECT_EQ(((CreatedbStmt *)r.stmts->data.ptr)->max_size, c.bytes) << text;
    }
  }
}
