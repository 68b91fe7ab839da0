// BLOB and CLOB values: COMPARE by length then bytes, = between a stored
// object and an in-memory value with the same bytes, EMPTY_ values, the
// casts with BINARY and CHAR (NULL stays NULL), byte and character
// lengths, CONTAINS with wildcards, values read back from a row image, the
// client output as contents and as descriptors, and character sets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/thd.h"
#include "tests/types/types_env.h"
#include "text/charset.h"
#include "types/lob_type.h"
#include "types/sess_io.h"
#include "types/sess_lob_if.h"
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
  // Two stored objects differing past the first 65,536-byte piece.
  uint8_t rec2[BLOB_REC_LEN], rec3[BLOB_REC_LEN];
  std::string later = big;
  later[66000] = 'r';
  ZMVar two[2] = {from_row(8, big, rec2), from_row(9, later, rec3)};
  lob_compare(two, &r);
  EXPECT_EQ(int_of(r), -1);
  std::swap(two[0], two[1]);
  lob_compare(two, &r);
  EXPECT_EQ(int_of(r), 1);
  lob_equ(two, &r);
  EXPECT_EQ(var_get<int8_t>(&r), 0);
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

namespace {

// The session's descriptor mode and the ids it recorded.
struct LobSess {
  bool descri = false;
  std::vector<int64_t> ids;
};
LobSess lob_sess;

void use_lob_sess(bool descri) {
  lob_sess = LobSess{descri, {}};
  SessLobIf lif{};
  lif.descri = [](DBC *) { return lob_sess.descri; };
  lif.sent = [](DBC *, int64_t id) { lob_sess.ids.push_back(id); };
  set_sess_lob_if(lif);
}

std::string be4(uint32_t n) {
  return std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
}

class LobOutTest : public LobTypeTest {
 protected:
  void TearDown() override {
    set_sess_lob_if(SessLobIf{});
    LobTypeTest::TearDown();
  }
};

}  // namespace

// The client output in both modes: NULL, no record, empty, in-memory and
// stored values of both types; a stored object goes out as a descriptor,
// its id recorded in the session.
TEST_F(LobOutTest, ContentsAndDescriptors) {
  uint8_t rec[BLOB_REC_LEN];
  const int64_t id = 0x0102030405060708;
  // The base64 text of the id's 8 bytes as stored (little-endian).
  const std::string b64 = "CAcGBQQDAgE=";
  enum Val { NUL, NOREC, EMPTY, MEM, STORED };
  struct Case {
    Val val;
    bool clob, descri;
    std::string out;
  } cases[] = {
      {NUL, false, false, be4(0)},
      {NUL, true, true, be4(0)},
      {NOREC, false, false, be4(1) + std::string(1, '\0')},
      {NOREC, false, true, be4(2) + "b" + std::string(1, '\0')},
      {NOREC, true, true, be4(2) + "c" + std::string(1, '\0')},
      {EMPTY, false, false, be4(0)},
      {EMPTY, false, true, be4(1) + "b"},
      {EMPTY, true, false, be4(1) + std::string(1, '\0')},
      {EMPTY, true, true, be4(2) + "c" + std::string(1, '\0')},
      {MEM, false, false, be4(3) + "xyz"},
      {MEM, false, true, be4(4) + "bxyz"},
      {MEM, true, true, be4(4) + "cxyz"},
      {STORED, false, false, be4(5) + "hello"},
      {STORED, false, true, be4(15) + "B" + b64 + " 5"},
      {STORED, true, true, be4(15) + "C" + b64 + " 5"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.val) + (c.clob ? " clob" : " blob") + (c.descri ? " descri" : ""));
    use_lob_sess(c.descri);
    ZMVar v{};
    if (c.val == NOREC) SetData(&v, "", 0);
    if (c.val == EMPTY) create_empty_lob(nullptr, &v);
    if (c.val == MEM) v = mem("xyz");
    if (c.val == STORED) v = from_row(id, "hello", rec);
    FakeSession f;
    (c.clob ? clob_output : blob_output)(&v, as_dbc(&f));
    EXPECT_EQ(f.out, c.out);
    if (c.val == STORED && c.descri) {
      EXPECT_EQ(lob_sess.ids, std::vector<int64_t>{id});
    }
    if (c.val == NOREC) var_release(&v);
  }
  // 13 characters, the blank and the digits of the length.
  uint8_t big[BLOB_REC_LEN];
  ZMVar b = from_row(9, std::string(70000, 'z'), big);
  use_lob_sess(true);
  FakeSession f;
  blob_output(&b, as_dbc(&f));
  EXPECT_EQ(f.out.size(), 4u + 13u + 1u + 5u);
  EXPECT_EQ(f.out.substr(17), " 70000");
  ZMVar s = from_row(id, "hello", rec);
  // A CLOB in a set of its own: the twelfth character is its number.
  use_lob_sess(true);
  rec[3] = 5;
  FakeSession h;
  clob_output(&s, as_dbc(&h));
  EXPECT_EQ(h.out, be4(15) + "C" + b64.substr(0, 11) + "\x05" + " 5");
}

// Character sets: lengths count characters of the database's set (three
// GBK characters: LENGTH 3, BLENGTH 6); a text held in another set comes
// back converted by CAST to CHAR and goes to the client in the client's
// set; with character-set byte 0 nothing is converted.
TEST_F(LobOutTest, CharacterSets) {
  const char *gbk3 = "\xD6\xD0\xCE\xC4\xCA\xFD";   // three two-byte GBK characters
  const char *utf3 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\x95\xB0";
  init_charsets();
  const CharSet *gbk = &zm_charset_gbk_chinese_ci, *utf8 = &zm_charset_utf8_general_ci;
  thd_->db_cs = gbk;
  thd_->client_cs = gbk;
  ZMVar c{}, r{};
  set_mem_lob(&c, gbk3, 6, 0);
  clob_len(&c, &r);
  EXPECT_EQ(int_of(r), 3);
  clob_blen(&c, &r);
  EXPECT_EQ(int_of(r), 6);

  struct Case {
    const char *text;
    int len;
    uint8_t cs;
    const CharSet *client;
    std::string as_char, to_client;
  } cases[] = {
      {gbk3, 6, 0, gbk, gbk3, gbk3},                                     // the database's set
      {utf3, 9, (uint8_t)utf8->registry_index, gbk, gbk3, gbk3},         // UTF-8 text
      {gbk3, 6, (uint8_t)gbk->registry_index, utf8, gbk3, utf3},         // a UTF-8 client
      {utf3, 9, (uint8_t)utf8->registry_index, utf8, gbk3, utf3},        // both UTF-8
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.len + 10 * k.cs);
    thd_->client_cs = k.client;
    ZMVar v{}, s{};
    set_mem_lob(&v, k.text, (uint32_t)k.len, k.cs);
    clob2str(&v, 0, &s);
    EXPECT_EQ(text_of(&s), k.as_char);
    var_release(&s);
    use_lob_sess(false);
    FakeSession f;
    clob_output(&v, as_dbc(&f));
    EXPECT_EQ(f.out, be4((uint32_t)k.to_client.size()) + k.to_client);
  }
  thd_->db_cs = nullptr;
  thd_->client_cs = nullptr;
}

// LobDPtr: in-memory and in-row values give their bytes in place; a stored
// object is read in and the cell becomes an in-memory value with the
// object's length (a length of 0 there would store it as empty); an empty
// stored object gives null and leaves the cell alone.
TEST_F(LobTypeTest, LobDPtrReadsStoredObjectsIn) {
  uint8_t rec[BLOB_REC_LEN], empty[BLOB_REC_LEN];
  std::string big(5000, 'k');
  ZMVar s = from_row(21, big, rec), e = from_row(22, "", empty), m = mem("abc");
  const char *p = LobDPtr(&s);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 5000), big);
  const uint8_t *r = lob_record(&s);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(lob_rec_kind(r), BLOB_BY_PTR_OWNED);
  EXPECT_EQ(lob_rec_len(r), 5000u);
  EXPECT_EQ(LobDPtr(&s), p) << "now in memory: the same bytes";
  EXPECT_EQ(LobDPtr(&e), nullptr);
  EXPECT_EQ(lob_rec_kind(lob_record(&e)), BLOB_STORED);
  EXPECT_EQ(std::string(LobDPtr(&m), 3), "abc");
  ZMVar nul{};
  EXPECT_EQ(LobDPtr(&nul), nullptr);
}
