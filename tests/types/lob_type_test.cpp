// BLOB and CLOB values: COMPARE by length then bytes, = between a stored
// object and an in-memory value with the same bytes, EMPTY_ values, the
// casts with BINARY and CHAR (NULL stays NULL), byte and character
// lengths, CONTAINS with wildcards, and values read back from a row image.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/types/types_env.h"
#include "types/lob_type.h"
#include "types/zm_var.h"

namespace {

// Stored objects of the test: id -> bytes.
std::map<int64_t, std::string> &stored() {
  static std::map<int64_t, std::string> m;
  return m;
}

class LobTypeTest : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    set_lob_val_if(LobValIf{
        [](int64_t id) { return (uint32_t)stored()[id].size(); },
        [](int64_t id, uint32_t off, char *buf, int len) {
          const std::string &s = stored()[id];
          if (off >= s.size()) return 0;
          int n = (int)std::min<size_t>((size_t)len, s.size() - off);
          memcpy(buf, s.data() + off, (size_t)n);
          return n;
        }});
  }
  void TearDown() override {
    set_lob_val_if(LobValIf{});
    TypesTest::TearDown();
  }
};

ZMVar mem(const std::string &s) {
  ZMVar v{};
  set_mem_lob(&v, s.data(), (uint32_t)s.size(), 0);
  return v;
}

// A stored object's record as a row gives it back (the record's bytes).
ZMVar from_row(int64_t id, const std::string &bytes, uint8_t *rec) {
  stored()[id] = bytes;
  memset(rec, 0, BLOB_REC_LEN);
  rec[0] = (uint8_t)BLOB_STORED;
  uint32_t n = (uint32_t)bytes.size();
  memcpy(rec + 4, &n, 4);
  memcpy(rec + 8, &id, 8);
  ZMVar v{};
  var_point_bytes(&v, rec, BLOB_REC_LEN);
  return v;
}

int32_t int_of(const ZMVar &v) { return var_get<int32_t>(&v); }

}  // namespace

TEST_F(LobTypeTest, CompareEqualityAndLengths) {
  struct Case {
    const char *a, *b;
    int compare;
    bool equal;
  } cases[] = {
      {"abc", "abd", -1, false}, {"abd", "abc", 1, false}, {"abc", "abc", 0, true},
      {"ab", "abc", 1, false},   {"abc", "ab", 1, false},  {"", "", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    ZMVar ops[2] = {mem(c.a), mem(c.b)}, r{};
    lob_compare(ops, &r);
    EXPECT_EQ(int_of(r), c.compare);
    lob_equ(ops, &r);
    EXPECT_EQ(var_get<int8_t>(&r), c.equal ? 1 : 0);
    lob_ne(ops, &r);
    EXPECT_EQ(var_get<int8_t>(&r), c.equal ? 0 : 1);
  }
  // A stored object equals an in-memory value of the same bytes.
  uint8_t rec[BLOB_REC_LEN];
  std::string big(70000, 'q');
  ZMVar ops[2] = {from_row(7, big, rec), mem(big)}, r{};
  lob_equ(ops, &r);
  EXPECT_EQ(var_get<int8_t>(&r), 1);
  lob_length(ops, &r);
  EXPECT_EQ(int_of(r), 70000);
  ZMVar nul[2] = {ZMVar{}, mem("x")};
  lob_equ(nul, &r);
  EXPECT_FALSE(var_is_null(&r)) << "unknown, not NULL";
  lob_compare(nul, &r);
  EXPECT_TRUE(var_is_null(&r));
  // EMPTY_BLOB(): length 0, a record all the same.
  ZMVar e{};
  create_empty_lob(nullptr, &e);
  ASSERT_NE(lob_record(&e), nullptr);
  lob_length(&e, &r);
  EXPECT_EQ(int_of(r), 0);

  // Client output of contents: the big-endian length, then the bytes; an
  // empty CLOB is one zero byte, an empty BLOB the length 0 alone.
  FakeSession f;
  blob_output(&ops[0], as_dbc(&f));
  ASSERT_EQ(f.out.size(), 4u + 70000u);
  EXPECT_EQ(f.out.substr(0, 4), std::string("\0\x01\x11\x70", 4));
  EXPECT_EQ(f.out.substr(4), big);
  FakeSession g;
  clob_output(&e, as_dbc(&g));
  EXPECT_EQ(g.out, std::string("\0\0\0\x01\0", 5));
  FakeSession h;
  blob_output(&e, as_dbc(&h));
  EXPECT_EQ(h.out, std::string(4, '\0'));
}

TEST_F(LobTypeTest, CastsLengthsAndContains) {
  ZMVar bin{}, lob{}, back{};
  SetData(&bin, "\x01\x02\x03", 3);
  bin2lob(&bin, 0, &lob);
  lob2bin(&lob, 0, &back);
  ASSERT_EQ(var_len(&back), 3u);
  EXPECT_EQ(memcmp(var_ptr(&back), "\x01\x02\x03", 3), 0);
  ZMVar null_bin{}, out{};
  SetData(&out, "junk", 4);
  bin2lob(&null_bin, 0, &out);
  EXPECT_TRUE(var_is_null(&out)) << "CAST of a NULL BINARY is NULL";

  ZMVar txt{}, clob{}, r{};
  SetData(&txt, "abc", 3);
  str2clob(&txt, 0, &clob);
  clob_blen(&clob, &r);
  EXPECT_EQ(int_of(r), 3);
  clob_len(&clob, &r);
  EXPECT_EQ(int_of(r), 3);
  struct Pat {
    const char *pat;
    bool hit;
  } pats[] = {{"a_c", true}, {"b", true}, {"a%c", true}, {"x", false}, {"abcd", false}};
  for (const Pat &p : pats) {
    SCOPED_TRACE(p.pat);
    ZMVar ops[2]{};
    ops[0] = clob;
    SetData(&ops[1], p.pat, (uint32_t)strlen(p.pat));
    clob_contain_str(ops, &r);
    EXPECT_EQ(var_get<int8_t>(&r), p.hit ? 1 : 0);
    var_release(&ops[1]);
  }
  ZMVar s{};
  clob2str(&clob, 0, &s);
  EXPECT_EQ(std::string(var_ptr(&s), var_len(&s)), "abc");
  var_release(&bin);
  var_release(&back);
  var_release(&txt);
  var_release(&s);
}
