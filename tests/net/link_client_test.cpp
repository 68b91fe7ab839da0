// The link client's reply reader and send buffer against canned byte
// streams: the test writes what a server would send into one end of a
// socketpair and the client reads the other.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/err_of.h"
#include "net/link/dl_client.h"
#include "net/link/snapshot.h"
#include "net_env.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/geo_image.h"
#include "types/ttype.h"

namespace {

// Most significant byte first, so 7 becomes 00 00 00 07. The braces build the string from four
// chars, which keeps zero bytes that a C string would cut at.
std::string lk_be32(uint32_t v) { return {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string lk_be64(uint64_t v) { return lk_be32((uint32_t)(v >> 32)) + lk_be32((uint32_t)v); }
std::string lk_val(const std::string &b) { return lk_be32((uint32_t)b.size()) + b; }
// One column descriptor: the length-prefixed name, then three 32-bit words, of which the last is
// sent as zero throughout these tests.
std::string lk_desc(const std::string &name, int32_t type, int32_t prec = 0) {
  return lk_val(name) + lk_be32((uint32_t)type) + lk_be32((uint32_t)prec) + lk_be32(0);
}

// Owns both ends of a socketpair: the client code works on c.sock while the test plays the server
// through peer. Tests make a fresh pair for each exchange, so bytes left unread by one cannot leak
// into the next.
struct LkPair {
  RDBC c;
  int peer = -1;
  LkPair() {
    ensure_net();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    c.sock = sv[0];
    peer = sv[1];
    c.client_charset = &zm_charset_utf8_general_ci;
  }
  ~LkPair() {
    close(c.sock);
    // This body runs before c's own destructor, which therefore finds 0 here and not the number of
    // a descriptor already closed.
    c.sock = 0;
    close(peer);
  }
  // Feeding and reading happen on the same thread, so a whole reply has to be written before the
  // client is asked to read it.
  void feed(const std::string &b) { ASSERT_EQ(write(peer, b.data(), b.size()), (ssize_t)b.size()); }
  // Bytes waiting at the peer's end right now.
  std::string waiting() {
    std::string out;
    char buf[4096];
    pollfd p{peer, POLLIN, 0};
    // The zero timeout makes this return at once with an empty string when nothing was sent, which
    // is how a test shows that bytes are still held in the client's buffer. A closed other end
    // also polls as readable; the read then gives 0 and ends the loop.
    while (poll(&p, 1, 0) == 1) {
      ssize_t n = read(peer, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, (size_t)n);
    }
    return out;
  }
};

TEST(LinkClient, ReplyMessages) {
  ThdScope thd;
  struct Case {
    const char *what;
    std::string bytes;
    int is_ok, at_end, kind, count;
    // False in each row, even for E with its text: only the F message in SnapshotTrailerAndErrors
    // is expected to fill err_msg.
    bool has_msg;
  } cases[] = {
      {"error then end", "E" + lk_val("bad thing") + "K", 0, 1, 0, 0, false},
      {"update count", "U" + lk_be32(7) + "K", 1, 1, 3, 7, false},
      {"delete count after a skipped letter", "&12345678Z" "D" + lk_be32(3) + "K", 1, 1, 4, 3, false},
      {"result set", "A" + lk_be32(1) + lk_desc("C", TID_I4), 1, 0, 2, 1, false},
  };
  for (const Case &k : cases) {
    LkPair p;
    p.feed(k.bytes);
    DBLkResult *r = recv_results(&p.c);
    EXPECT_EQ(r->is_ok, k.is_ok) << k.what;
    EXPECT_EQ(r->at_end, k.at_end) << k.what;
    EXPECT_EQ(r->kind, k.kind) << k.what;
    // Each kind keeps its count in a member of its own; the error row has kind 0 and so compares 0
    // with 0.
    int count = k.kind == 3 ? r->update_num : k.kind == 4 ? r->delete_num : k.kind == 2 ? r->col_num : 0;
    EXPECT_EQ(count, k.count) << k.what;
    EXPECT_EQ(r->err_msg != nullptr, k.has_msg) << k.what;
    delete r;
  }
}

// One row of one column of `type` holding `bytes`: the error raised, and
// the cell through `check`.
template <class F>
int one_value(int32_t type, const std::string &bytes, F check) {
  LkPair p;
  p.feed("A" + lk_be32(1) + lk_desc("V", type) + "R" + lk_val(bytes) + "K");
  DBLkResult *r = recv_results(&p.c);
  // Only the row fetch is wrapped, so an expected error must come from reading the value; one
  // raised by recv_results would leave this function instead of being returned.
  int e = err_of([&] {
    Record *rec = dl_next_record(r);
    if (rec) check(&rec->vals[0]);
  });
  delete r;
  return e;
}

TEST(LinkClient, RowValuesByType) {
  ThdScope thd;
  EXPECT_EQ(one_value(TID_I4, lk_be32(0xFFFFFFFE), [](ZMVar *v) { EXPECT_EQ(var_get<int32_t>(v), -2); }), 0);
  EXPECT_EQ(one_value(TID_I8, lk_be64(1ull << 40), [](ZMVar *v) { EXPECT_EQ(var_get<int64_t>(v), 1ll << 40); }), 0);
  // The wire value is scaled by 1000 on the way in: 1500 is stored as 1500000.
  EXPECT_EQ(one_value(TID_DT, lk_be64(1500), [](ZMVar *v) { EXPECT_EQ(var_get<int64_t>(v), 1500000); }), 0);
  EXPECT_EQ(one_value(TID_BOOL, "T", [](ZMVar *v) { EXPECT_EQ(v->data.b[0], 1); }), 0);
  EXPECT_EQ(one_value(TID_NUM, "", [](ZMVar *v) { EXPECT_TRUE(var_is_null(v)); }), 0);
  // "1." and 61 zeros make 63 characters, the longest number text accepted here; one more zero
  // raises 571.
  std::string n63 = "1." + std::string(61, '0');
  EXPECT_EQ(one_value(TID_NUM, n63, [](ZMVar *v) { EXPECT_FALSE(var_is_null(v)); }), 0);
  EXPECT_EQ(one_value(TID_NUM, n63 + "0", [](ZMVar *) {}), 571);
  // A geometry: its box to host order, the rest as sent, behind a
  // kind-43 descriptor; shorter than its box is refused.
  std::string geo = lk_be64(0x3FF0000000000000ull) + std::string(24, '\0') + "tail";
  // 36 is the 32-byte box plus the four bytes of "tail". The first eight bytes are the big-endian
  // bit pattern of the double 1.0.
  EXPECT_EQ(one_value(TID_GEOM, geo, [](ZMVar *v) {
              auto *g = (const GeoLob *)v->data.ptr;
              ASSERT_EQ(g->kind, GEO_LOB_OWNED);
              ASSERT_EQ(g->len, 36u);
              double x;
              memcpy(&x, g->bytes, 8);
              EXPECT_EQ(x, 1.0);
              EXPECT_EQ(std::string(g->bytes + 32, 4), "tail");
            }),
            0);
  EXPECT_EQ(one_value(TID_POLYGON, std::string(31, 'x'), [](ZMVar *) {}), 570);
  // A fixed-size type with another length.
  EXPECT_EQ(one_value(TID_I4, "abc", [](ZMVar *) {}), 570);
  EXPECT_EQ(one_value(TID_I8, lk_be32(1), [](ZMVar *) {}), 570);
}

TEST(LinkClient, TextConvertedIntoTheDatabaseSet) {
  ThdScope thd;
  // The target set has to be in place before the row is read. Each character shrinks from three
  // bytes in UTF-8 to two in GBK, hence 300 bytes in and 200 out.
  thd->db_cs = &zm_charset_gbk_chinese_ci;
  std::string utf8;
  for (int i = 0; i < 100; ++i) utf8 += "\xE4\xB8\xAD";  // 300 bytes of U+4E2D
  int e = one_value(TID_CHAR, utf8, [](ZMVar *v) {
    ASSERT_EQ(var_len(v), 200u);
    EXPECT_EQ(std::string(var_ptr(v), 2), "\xD6\xD0");
  });
  EXPECT_EQ(e, 0);
}

TEST(LinkClient, SnapshotTrailerAndErrors) {
  ThdScope thd;
  LkPair p;
  // The explicit length 2 keeps the zero byte after the plus sign. T takes the place of K as the
  // end of the reply, and 0x100000002 does not fit 32 bits, so a position cut to its low half
  // would show up as 2.
  p.feed("A" + lk_be32(1) + lk_desc("#F", TID_CHAR, 1) + "R" + lk_val(std::string("+\0", 2)) + "T" + lk_be64(77) +
         lk_be64(0x100000002ull) + std::string(1, '\0'));
  DBLkResult *r = recv_results(&p.c);
  ASSERT_NE(dl_next_record(r), nullptr);
  // This second call is what reads the trailer, so the sync fields are checked only after it.
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_EQ(r->at_end, 1);
  EXPECT_EQ(r->sync_trans_id, 77);
  EXPECT_EQ(r->sync_pos, 0x100000002ll);
  delete r;

  LkPair q;
  q.feed("A" + lk_be32(1) + lk_desc("C", TID_I4) + "F" + lk_val("gone"));
  r = recv_results(&q.c);
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_EQ(r->is_ok, 0);
  // F stands where a row would be: it ends the fetch with a null record and clears is_ok, yet does
  // not count as the normal end of the reply.
  EXPECT_EQ(r->at_end, 0);
  EXPECT_STREQ(r->err_msg, "gone");
  delete r;
}

TEST(LinkClient, AnnouncedSizesBounded) {
  ThdScope thd;
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"column count", "A" + lk_be32(DL_MAX_COLS + 1)},
      {"negative column count", "A" + lk_be32(0xFFFFFFFF)},
      {"name length", "A" + lk_be32(1) + lk_be32(DL_MAX_NAME + 1)},
      {"message length", "E" + lk_be32(DL_MAX_MSG + 1)},
  };
  for (const Case &k : cases) {
    LkPair p;
    p.feed(k.bytes);
    // Nothing follows the announced size and the peer stays open, so 570 has to come from checking
    // the number itself, not from running out of data.
    EXPECT_EQ(err_of([&] { delete recv_results(&p.c); }), 570) << k.what;
  }
  LkPair p;
  // The oversized length belongs to a row value, so the header is read normally and the error
  // appears only at dl_next_record.
  p.feed("A" + lk_be32(1) + lk_desc("C", TID_CHAR) + "R" + lk_be32(0x7FFFFFFF));
  DBLkResult *r = recv_results(&p.c);
  EXPECT_EQ(err_of([&] { dl_next_record(r); }), 570);
  delete r;
  // A peer gone mid-reply.
  LkPair g;
  g.feed("U");
  close(g.peer);
  // Keeps the destructor from closing the same descriptor number again, which by then could belong
  // to another socket.
  g.peer = -1;
  EXPECT_EQ(err_of([&] { delete recv_results(&g.c); }), ERR_ABORT);
}

TEST(LinkClient, SendBufferAndLoginText) {
  ThdScope thd;
  LkPair p;
  std::string k1024(1024, 'a'), k1025(1025, 'b');
  dl_send(&p.c, k1024.data(), 1024);
  EXPECT_EQ(p.waiting(), "");
  // Exactly 1024 bytes are still held back; 1025 is the first size that goes out without a flush.
  EXPECT_EQ(p.c.send_len, 1024);
  dl_send(&p.c, k1025.data(), 1025);
  // The buffered bytes go first, then the large message in its own write.
  EXPECT_EQ(p.waiting(), k1024 + k1025);
  EXPECT_EQ(p.c.send_len, 0);
  dl_send(&p.c, "xy", 2);
  dl_flush(&p.c);
  EXPECT_EQ(p.waiting(), "xy");

  RDBC c;
  c.db_name = "SYSTEM";
  c.user = "U";
  c.password = "";
  c.char_set = "gbk_chinese_ci";
  c.has_char_set = true;
  EXPECT_EQ(dl_login_text(&c), "login database = SYSTEM user='U' password='' char_set = 'gbk_chinese_ci' "
                               "auto_commit = 'off' version = '201' return_schema = 'on'");
  uint8_t blocks[64];
  // Each 32-byte block carries up to 30 bytes of text, so 31 bytes need two blocks, 64 bytes in
  // all. The first ends in two bytes of 7; the second starts with the one remaining character,
  // '0', followed by zero fill, and ends in 7.
  EXPECT_EQ(insert_c7("0123456789012345678901234567890", 31, blocks), 64);
  EXPECT_EQ(blocks[30], 7);
  EXPECT_EQ(blocks[31], 7);
  EXPECT_EQ(blocks[32], '0');
  EXPECT_EQ(blocks[33], 0);
  EXPECT_EQ(blocks[63], 7);
}

}  // namespace

namespace {

TEST(SnapshotTimes, NextRefreshAfterNow) {
  const int64_t S = 1000000, now = 5000 * S;
  struct Case {
    int64_t start;
    // In seconds, while start and want are in units of which S makes one second. Zero and negative
    // values both fall back to 600.
    int32_t period;
    int64_t want;
  } cases[] = {
      {now + 7 * S, 60, now + 7 * S},                    // still ahead: kept
      {now - 3 * 60 * S - 5 * S, 60, now + 55 * S},      // three periods back: the first multiple after now
      {now - 3 * 60 * S, 60, now + 60 * S},              // exactly on a multiple: the next one
      {now - 1 * S, 0, now + 599 * S},                   // no period: the default 600 s
      {now, -4, now + 600 * S},
  };
  // For the second row, start is 185 s before now: three periods of 60 s reach only now - 5 s, so
  // the fourth is taken, giving now + 55 s. The result must lie strictly after now, which is why
  // an exact multiple moves on a full period.
  for (const Case &c : cases) EXPECT_EQ(snap_next_time(c.start, c.period, now), c.want) << c.start << " " << c.period;
}

}  // namespace
