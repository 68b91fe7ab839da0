// The type, operator and method lists sent to a client: framing, values
// and cancelling after 200 rows.
#include <vector>

#include "text/charset.h"
#include "types_env.h"

namespace {

// Captures the byte stream that each list function writes to a fake session and decodes it back
// into column names and rows, so tests compare values instead of raw bytes. The decoder depends on
// exact framing: one wrong length shifts everything after it. Row counts are checked against the
// type table and the built-in operator and method totals. Input waiting in the fake session
// decides whether a long list is cut short.
class ListReplyTest : public TypesTest {};

// Reads a list reply: column names, then rows of values.
struct Reply {
  std::vector<std::string> cols;
  std::vector<std::vector<std::string>> rows;
};

uint32_t be32(const std::string &s, size_t at) {
  // Each byte is made unsigned before widening; a plain char of 0x80 or more could otherwise fill
  // the upper bits with ones.
  return (uint32_t)(uint8_t)s[at] << 24 | (uint32_t)(uint8_t)s[at + 1] << 16 |
         (uint32_t)(uint8_t)s[at + 2] << 8 | (uint8_t)s[at + 3];
}

Reply parse(const std::string &s) {
  Reply r;
  size_t p = 0;
  EXPECT_EQ(s[p++], 'A');
  uint32_t n = be32(s, p);
  p += 4;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t len = be32(s, p);
    r.cols.push_back(s.substr(p + 4, len));
    // Skips the length, the name and three 4-byte words: 4 + 11 + 12 = 27 bytes for DOMAIN_NAME.
    p += 4 + len + 12;
  }
  // Rows carry no count; they run to the end of the buffer, each opened by 'R' and holding n
  // length-prefixed values.
  while (p < s.size()) {
    EXPECT_EQ(s[p++], 'R');
    std::vector<std::string> row;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t len = be32(s, p);
      row.push_back(s.substr(p + 4, len));
      p += 4 + len;
    }
    r.rows.push_back(row);
  }
  return r;
}

}  // namespace

TEST_F(ListReplyTest, TypeList_OneRowPerSystemType) {
  FakeSession s;
  send_datatype_info(as_dbc(&s));
  Reply r = parse(s.out);
  EXPECT_EQ(r.cols, (std::vector<std::string>{"DOMAIN_NAME", "TYPE_UID", "TYPE_ID", "IS_SYS"}));
  int types = 0;
  // The type table has empty slots, and those must not produce rows.
  for (TType *t : sys_dtypes) types += t != nullptr;
  ASSERT_EQ((int)r.rows.size(), types);
  EXPECT_EQ(r.rows[0][0], "NULL");
  // Numbers travel as 4 big-endian bytes, so the expected string needs an explicit length to keep
  // its zero bytes.
  EXPECT_EQ(r.rows[0][1], std::string("\0\0\0\1", 4));
  EXPECT_EQ(r.rows[0][3], "T");
  EXPECT_EQ(r.rows.back()[0], "ROWID");
  // The column header: name, type id, length word, zero word.
  EXPECT_EQ(s.out.substr(1, 4), std::string("\0\0\0\4", 4));
  // Offset 20: tag and column count take 5 bytes, the name length 4 and DOMAIN_NAME 11. The length
  // word follows at 24.
  EXPECT_EQ(be32(s.out, 5 + 4 + 11), (uint32_t)TID_CHAR);
  EXPECT_EQ(be32(s.out, 5 + 4 + 11 + 4), 32u);
}

TEST_F(ListReplyTest, OperatorList_CancelledAfter200Rows) {
  FakeSession all;
  send_operator_info(as_dbc(&all));
  Reply r = parse(all.out);
  ASSERT_EQ((int)r.rows.size(), BUILDIN_OP_NUM);
  EXPECT_EQ(r.rows[0], (std::vector<std::string>{"%", "BIGINT", "BIGINT", "BIGINT", "T"}));
  EXPECT_EQ(all.flushes, 2);
  FakeSession cut;
  // A waiting "." stops the list at 200 rows, while the "x" further down is ignored and the list
  // runs to its end.
  cut.input = ".";
  send_operator_info(as_dbc(&cut));
  EXPECT_EQ(parse(cut.out).rows.size(), 200u);
  FakeSession other;
  other.input = "x";
  send_operator_info(as_dbc(&other));
  EXPECT_EQ(parse(other.out).rows.size(), (size_t)BUILDIN_OP_NUM);
}

TEST_F(ListReplyTest, MethodList_ParamsJoined) {
  FakeSession s;
  send_method_info(as_dbc(&s));
  Reply r = parse(s.out);
  ASSERT_EQ((int)r.rows.size(), BUILDIN_MTHD_NUM);
  bool seen = false;
  for (auto &row : r.rows) {
    // CHECK_AUTH has more than one parameter list, so the loop looks for the one with CHAR kind
    // and privilege and checks its count of 5.
    if (row[0] != "CHECK_AUTH" || row[4] != "T") continue;
    if (row[3] == "INTEGER,INTEGER,INTEGER,CHAR,CHAR") {
      EXPECT_EQ(row[2], std::string("\0\0\0\5", 4));
      seen = true;
    }
  }
  EXPECT_TRUE(seen);
}

TEST_F(ListReplyTest, Texts_InClientCharacterSet) {
  thd_->client_cs = &zm_charset_gbk_chinese_ci;
  FakeSession s;
  send_datatype_info(as_dbc(&s));
  // Reset before the assertions, since a failing ASSERT leaves the test at once and would keep GBK
  // set.
  thd_->client_cs = nullptr;
  Reply r = parse(s.out);
  ASSERT_FALSE(r.rows.empty());
  EXPECT_EQ(r.cols[0], "DOMAIN_NAME");  // ASCII is the same in GBK
  EXPECT_EQ(r.rows[1][0], "BOOLEAN");
}
