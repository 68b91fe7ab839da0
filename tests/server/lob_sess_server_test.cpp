// Large objects over TCP against a real server: locators sent under
// LOB_RET=DESCRIPTOR and read back in pieces with GET LOB (a 70,000-byte
// BLOB in 65,536 + 4,464 bytes, LIMIT 0, a multi-byte CLOB never cut
// inside a character, in the session's own and in another client
// character set), GET LOB refused with 1286 for a damaged locator, for
// another session's locator and once the sending transaction is over; and
// values streamed from the client ("S" and the token, then pieces) into an
// insert and an update, read back exactly, a stream that breaks its
// framing leaving nothing stored.
#include <poll.h>
#include <sys/socket.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "server/sql_session.h"

namespace lob_sess_test {

constexpr int CODE_BAD_LOCATOR = 3116;   // error 1286
constexpr int CODE_DUP_KEY = 13001;      // error 12

std::string lob_be32(uint32_t v) { return ZmClient::be32(v); }
std::string lob_be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

// One first-row parameter without a name.
std::string param(uint16_t type, const std::string &bytes) {
  return lob_be16(0) + lob_be16(1) + lob_be16(type) + lob_be32((uint32_t)bytes.size()) + bytes;
}

// Blocking reads of the raw reply on the client's socket.
class Wire {
 public:
  explicit Wire(ZmClient &c) : c_(c) {}
  bool take(void *p, size_t n) {
    char *d = (char *)p;
    while (n > 0) {
      pollfd pf{c_.fd(), POLLIN, 0};
      if (poll(&pf, 1, 120000) <= 0) return false;
      ssize_t r = recv(c_.fd(), d, n, 0);
      if (r <= 0) return false;
      d += r;
      n -= (size_t)r;
    }
    return true;
  }
  bool u32(uint32_t *v) {
    unsigned char b[4];
    if (!take(b, 4)) return false;
    *v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    return true;
  }
  bool text(std::string *t) {
    uint32_t n;
    if (!u32(&n) || n > (64u << 20)) return false;
    t->resize(n);
    return n == 0 || take(t->data(), n);
  }

 private:
  ZmClient &c_;
};

struct Piece {
  uint32_t count;      // the object's bytes
  std::string bytes;   // as sent
};

struct LobReply {
  int code = 0;        // the error's code; -1 a broken reply
  std::string name;
  uint32_t type = 0;
  std::vector<Piece> pieces;
  std::string all() const {
    std::string s;
    for (const Piece &p : pieces) s += p.bytes;
    return s;
  }
};

// Error frames and the end byte after a failure: the code of the first.
int read_error_tail(Wire &w, char first) {
  int code = -1;
  for (char m = first;; ) {
    if (m == 'K') return code;
    if (m != 'E' && m != 'W') return -1;
    std::string t;
    if (!w.text(&t)) return -1;
    if (m == 'E' && code == -1 && t.compare(0, 2, "[E") == 0) code = atoi(t.c_str() + 2);
    if (!w.take(&m, 1)) return -1;
  }
}

LobReply get_lob(ZmClient &c, const std::string &locator, uint32_t offset, int32_t limit) {
  LobReply r;
  std::string sql = "GET LOB '" + locator + "' OFFSET " + std::to_string(offset) + " LIMIT " + std::to_string(limit);
  if (!c.put("?" + lob_be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + lob_be32(0))) {
    r.code = -1;
    return r;
  }
  Wire w(c);
  char m;
  uint32_t n, prec, attr;
  if (!w.take(&m, 1)) return r.code = -1, r;
  if (m != 'A') return r.code = read_error_tail(w, m), r;
  if (!w.u32(&n) || n != 1 || !w.text(&r.name) || !w.u32(&r.type) || !w.u32(&prec) || !w.u32(&attr) ||
      !w.take(&m, 1) || m != 'R')
    return r.code = -1, r;
  for (;;) {
    Piece p;
    if (!w.u32(&p.count)) return r.code = -1, r;
    if (p.count == 0) break;
    if (!w.text(&p.bytes)) return r.code = -1, r;
    r.pieces.push_back(std::move(p));
  }
  if (!w.take(&m, 1) || m != 'K') r.code = -1;
  return r;
}

// A piece the test client sends as the length 0x80000000 alone.
const std::string BAD_LENGTH = "!bad";

// A request whose parameters are streamed: each "S" names a token, answered
// with that token's pieces and a 0; the code of the reply (0 success).
// Pieces of a negative length are sent as they are.
int exec_streaming(ZmClient &c, const std::string &sql, const std::string &params,
                   const std::map<std::string, std::vector<std::string>> &streams, int *asked = nullptr) {
  if (!c.put("?" + lob_be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + params)) return -1;
  Wire w(c);
  if (asked) *asked = 0;
  for (;;) {
    char m;
    if (!w.take(&m, 1)) return -1;
    switch (m) {
      case 'S': {
        std::string token(8, '\0');
        if (!w.take(token.data(), 8)) return -1;
        auto it = streams.find(token);
        if (it == streams.end()) {
          ADD_FAILURE() << "asked for an unknown token " << testing::PrintToString(token);
          return -1;
        }
        if (asked) ++*asked;
        std::string out;
        for (const std::string &piece : it->second) {
          if (piece == BAD_LENGTH) out += lob_be32(0x80000000u);
          else out += lob_be32((uint32_t)piece.size()) + piece;
        }
        if (!c.put(out + lob_be32(0))) return -1;
        break;
      }
      case 'U':
      case 'D': {
        uint32_t n;
        if (!w.u32(&n)) return -1;
        break;
      }
      case 'I': {
        std::string t;
        if (!w.text(&t)) return -1;
        break;
      }
      case 'K':
        return 0;
      default:
        if (m != 'E') ADD_FAILURE() << "unexpected reply byte " << (int)m;
        return read_error_tail(w, m);
    }
  }
}

// "a" and then n GBK characters 中 (0xD6 0xD0).
std::string gbk_text(int n) {
  std::string s = "a";
  for (int i = 0; i < n; ++i) s += "\xD6\xD0";
  return s;
}
std::string utf8_text(int n) {
  std::string s = "a";
  for (int i = 0; i < n; ++i) s += "\xE4\xB8\xAD";
  return s;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

class LobSessServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir(false);
    srv_ = new ServerProc(dir_->path());
    ASSERT_TRUE(start_listening(*srv_));
    ZmClient c;
    ASSERT_NO_FATAL_FAILURE(sql_login(c, dir_->path()));
    sql_ok(c, "CREATE TABLE lt (k INTEGER PRIMARY KEY, b BLOB, c CLOB)");
    ZmResult r = c.exec("INSERT INTO lt VALUES (1, ?, ?)", lob_be32(2) + param(34, pattern(70000, 1)) +
                                                              param(32, gbk_text(40000)));
    ASSERT_TRUE(r.ok()) << r.error;
  }
  static void TearDownTestSuite() {
    delete srv_;
    delete dir_;
  }
  // A session that asks for descriptors, outside autocommit.
  void login_descri(ZmClient &c, const std::string &extra = "") {
    ASSERT_TRUE(c.connect(listen_port_of(dir_->path())));
    ASSERT_TRUE(sysdba_login(c, dir_->path(), "SYSTEM", "LOB_RET=DESCRIPTOR AUTO_COMMIT=OFF " + extra))
        << c.refusal();
  }
  // The locators of row k's BLOB and CLOB.
  std::pair<std::string, std::string> locators(ZmClient &c, int k) {
    ZmResult r = c.exec("SELECT b, c FROM lt WHERE k = " + std::to_string(k));
    EXPECT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
    if (!r.ok() || r.rows.size() != 1 || !r.rows[0][0] || !r.rows[0][1]) return {};
    return {*r.rows[0][0], *r.rows[0][1]};
  }

  static TempDir *dir_;
  static ServerProc *srv_;
};
TempDir *LobSessServer::dir_ = nullptr;
ServerProc *LobSessServer::srv_ = nullptr;

TEST_F(LobSessServer, GetLob_BlobPiecesAndLimitZero) {
  ZmClient c;
  login_descri(c);
  auto [b, cl] = locators(c, 1);
  ASSERT_EQ(b.size(), 19u) << b;
  EXPECT_EQ(b[0], 'B');
  EXPECT_EQ(b.substr(13), " 70000");
  const std::string want = pattern(70000, 1);
  struct Case {
    uint32_t offset;
    int32_t limit;
    std::vector<uint32_t> pieces;
  } cases[] = {
      {0, 100000, {65536, 4464}},
      {0, 0, {}},
      {0, 65536, {65536}},
      {69000, 5000, {1000}},
      {1, 70000, {65536, 4463}},
      {70000, 10, {}},
  };
  for (const Case &k : cases) {
    LobReply r = get_lob(c, b, k.offset, k.limit);
    ASSERT_EQ(r.code, 0) << k.offset << "/" << k.limit;
    EXPECT_EQ(r.name, "LOBDATA");
    EXPECT_EQ(r.type, 33u);
    std::vector<uint32_t> counts;
    for (const Piece &p : r.pieces) {
      counts.push_back(p.count);
      EXPECT_EQ(p.bytes.size(), p.count);
    }
    EXPECT_EQ(counts, k.pieces) << k.offset << "/" << k.limit;
    size_t n = 0;
    for (uint32_t x : k.pieces) n += x;
    EXPECT_TRUE(r.all() == want.substr(k.offset, n)) << k.offset << "/" << k.limit;
  }
  sql_ok(c, "COMMIT");
}

TEST_F(LobSessServer, GetLob_ClobWholeCharactersInAnyClientCharset) {
  // The text was sent as GBK ("a" and 40,000 two-byte characters) and is
  // kept in the database's UTF-8: 1 + 120,000 bytes. From offset 1, 65,536
  // bytes end inside a character.
  ZmClient probe;
  login_descri(probe);
  ASSERT_EQ(sql_one(probe, "SELECT BLENGTH(c) FROM lt WHERE k = 1"), 120001) << "the test database is UTF-8";
  const std::string gbk = gbk_text(40000), utf8 = utf8_text(40000);
  struct Case {
    const char *extra;
    const std::string *text;   // in the client's character set
    size_t char_len;
  } cases[] = {
      {"", &gbk, 2},
      {"CHAR_SET=UTF8", &utf8, 3},
  };
  for (const Case &k : cases) {
    ZmClient c;
    login_descri(c, k.extra);
    auto [b, cl] = locators(c, 1);
    ASSERT_EQ(cl[0], 'C') << cl;
    EXPECT_EQ(cl.substr(13), " 120001");
    LobReply r = get_lob(c, cl, 1, 100000);
    ASSERT_EQ(r.code, 0) << k.extra;
    EXPECT_EQ(r.name, "CLOBDATA");
    EXPECT_EQ(r.type, 30u);
    // 65,535 bytes of whole characters, the cut one carried; then what the
    // limit leaves, its last cut character not sent.
    std::vector<uint32_t> counts;
    for (const Piece &p : r.pieces) {
      counts.push_back(p.count);
      EXPECT_EQ(p.bytes.size() % k.char_len, 0u) << k.extra;
      EXPECT_EQ(p.bytes.size() / k.char_len, p.count / 3) << k.extra;
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{65535, 34464})) << k.extra;
    EXPECT_TRUE(r.all() == k.text->substr(1, 33333 * k.char_len)) << k.extra << ": " << r.all().size() << " bytes";
    // A limit that ends inside a character: the cut character is not sent.
    r = get_lob(c, cl, 1, 5);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.pieces.size(), 1u);
    EXPECT_EQ(r.pieces[0].count, 3u);
    EXPECT_EQ(r.pieces[0].bytes, k.text->substr(1, k.char_len)) << k.extra;
    // The whole text from offset 0: the pieces join to it.
    r = get_lob(c, cl, 0, 200000);
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(r.all() == *k.text) << k.extra;
    sql_ok(c, "COMMIT");
  }
  sql_ok(probe, "COMMIT");
}

TEST_F(LobSessServer, GetLob_RefusedLocators) {
  ZmClient a, b, auto_c;
  login_descri(a);
  login_descri(b);
  auto [bl, cl] = locators(a, 1);
  ASSERT_EQ(bl.size(), 19u);
  // Damaged: each character of the id changed in turn (to one that
  // differs in a bit the id keeps), the kind letter, text that is no
  // locator.
  std::vector<std::string> damaged = {"X" + bl.substr(1), "Bnot-a-locator 10", "B", ""};
  for (size_t i = 1; i <= 12; ++i) {
    std::string d = bl;
    d[i] = d[i] == 'Q' ? 'A' : 'Q';
    damaged.push_back(d);
  }
  for (const std::string &d : damaged) EXPECT_EQ(get_lob(a, d, 0, 10).code, CODE_BAD_LOCATOR) << d;
  EXPECT_EQ(get_lob(a, bl, 0, 10).code, 0) << "the session's own locator still reads";
  // Another session's locator, although that session has an open
  // transaction too.
  EXPECT_TRUE(b.exec("SELECT k FROM lt").ok());
  EXPECT_EQ(get_lob(b, bl, 0, 10).code, CODE_BAD_LOCATOR);
  EXPECT_EQ(get_lob(b, cl, 0, 0).code, CODE_BAD_LOCATOR);
  // Once the transaction that sent it has ended.
  sql_ok(a, "COMMIT");
  EXPECT_EQ(get_lob(a, bl, 0, 10).code, CODE_BAD_LOCATOR);
  sql_ok(b, "COMMIT");
  // Under autocommit each query's transaction ends with it.
  ASSERT_TRUE(auto_c.connect(listen_port_of(dir_->path())));
  ASSERT_TRUE(sysdba_login(auto_c, dir_->path(), "SYSTEM", "LOB_RET=DESCRIPTOR")) << auto_c.refusal();
  auto [al, acl] = locators(auto_c, 1);
  EXPECT_EQ(al, bl) << "the locator text is the object's";
  EXPECT_EQ(get_lob(auto_c, al, 0, 10).code, CODE_BAD_LOCATOR);
  sql_ok(auto_c, "BEGIN");
  al = locators(auto_c, 1).first;
  EXPECT_EQ(get_lob(auto_c, al, 0, 10).code, 0);
  sql_ok(auto_c, "COMMIT");
}

TEST_F(LobSessServer, Stream_InsertAndUpdateReadBackExactly) {
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir_->path()));
  const std::string tb(8, '\x01'), tc("\x02\x00\x03\x00\xFF\xFE\x10\x20", 8);
  std::string b1 = pattern(100000, 2), b2 = "x", b3 = pattern(30000, 3);
  std::string c1 = gbk_text(3000);
  std::map<std::string, std::vector<std::string>> s = {{tb, {b1, b2, b3}}, {tc, {c1}}};
  int asked = 0;
  ASSERT_EQ(exec_streaming(c, "INSERT INTO lt VALUES (2, ?, ?)", lob_be32(2) + param(44, tb) + param(44, tc), s, &asked),
            0) << srv_->output();
  EXPECT_EQ(asked, 2);
  ZmResult r = c.exec("SELECT b, LENGTH(b), LENGTH(c), BLENGTH(c) FROM lt WHERE k = 2");
  ASSERT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
  EXPECT_TRUE(*r.rows[0][0] == b1 + b2 + b3);
  EXPECT_EQ(r.text(0, 1), "130001");
  // The GBK text is kept in the database's UTF-8, and reads back as GBK.
  EXPECT_EQ(r.text(0, 2), "3001");
  EXPECT_EQ(r.text(0, 3), "9001");
  {
    ZmClient d;
    login_descri(d);
    LobReply g = get_lob(d, locators(d, 2).second, 0, 100000);
    ASSERT_EQ(g.code, 0);
    EXPECT_TRUE(g.all() == c1) << g.all().size();
    sql_ok(d, "COMMIT");
  }
  // A character cut between two pieces converts whole.
  s = {{tc, {c1.substr(0, 2), c1.substr(2, 1), c1.substr(3)}}};
  ASSERT_EQ(exec_streaming(c, "UPDATE lt SET c = ? WHERE k = 2", lob_be32(1) + param(44, tc), s), 0);
  EXPECT_EQ(sql_one(c, "SELECT BLENGTH(c) FROM lt WHERE k = 2"), 9001);

  // A shorter value streamed over the stored object: nothing of the old
  // bytes is left past its end; then a longer one.
  for (size_t n : {5000u, 200000u}) {
    std::string v = pattern(n, (unsigned)n);
    s = {{tb, {v.substr(0, n / 2), v.substr(n / 2)}}};
    ASSERT_EQ(exec_streaming(c, "UPDATE lt SET b = ? WHERE k = 2", lob_be32(1) + param(44, tb), s), 0) << n;
    r = c.exec("SELECT b, LENGTH(b) FROM lt WHERE k = 2");
    ASSERT_TRUE(r.ok() && r.rows.size() == 1) << r.error;
    EXPECT_TRUE(*r.rows[0][0] == v) << n;
    EXPECT_EQ(r.text(0, 1), std::to_string(n));
  }
  // An empty stream.
  s = {{tb, {}}};
  ASSERT_EQ(exec_streaming(c, "UPDATE lt SET b = ? WHERE k = 2", lob_be32(1) + param(44, tb), s), 0);
  EXPECT_EQ(sql_one(c, "SELECT LENGTH(b) FROM lt WHERE k = 2"), 0);
}

TEST_F(LobSessServer, Stream_RefusedStatementsStoreNothing) {
  ZmClient c;
  ASSERT_NO_FATAL_FAILURE(sql_login(c, dir_->path()));
  const std::string tb(8, '\x07');
  std::map<std::string, std::vector<std::string>> s = {{tb, {pattern(90000, 5)}}};
  int64_t rows = sql_one(c, "SELECT COUNT(*) FROM lt");
  // The row is refused before its value is asked for: nothing is
  // streamed, and the session goes on in step.
  int asked = -1;
  EXPECT_EQ(exec_streaming(c, "INSERT INTO lt VALUES (1, ?, NULL)", lob_be32(1) + param(44, tb), s, &asked),
            CODE_DUP_KEY);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(sql_one(c, "SELECT COUNT(*) FROM lt"), rows);
  EXPECT_EQ(sql_one(c, "SELECT LENGTH(b) FROM lt WHERE k = 1"), 70000);

  // A piece longer than a length can say breaks the session, and the
  // transaction goes with it.
  s = {{tb, {pattern(1000, 6), BAD_LENGTH}}};
  exec_streaming(c, "INSERT INTO lt VALUES (9, ?, NULL)", lob_be32(1) + param(44, tb), s);
  EXPECT_TRUE(c.closed_by_server(30000));
  ZmClient d;
  ASSERT_NO_FATAL_FAILURE(sql_login(d, dir_->path()));
  EXPECT_EQ(sql_one(d, "SELECT COUNT(*) FROM lt WHERE k = 9"), 0);
}

}  // namespace lob_sess_test
