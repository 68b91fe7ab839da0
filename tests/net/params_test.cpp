// Request parameter blocks, one-column results, OUT parameters and the
// optimizer-mode text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "net/net_params.h"
#include "net_env.h"
#include "types/geo_image.h"
#include "types/ttype.h"

namespace {

// One first-row parameter: no name, mode, type, length, bytes.
std::string param(int16_t type, int32_t len, const std::string &bytes = "", int16_t mode = 1) {
  return be16(0) + be16((uint16_t)mode) + be16((uint16_t)type) + be32((uint32_t)len) + bytes;
}

struct Read {
  ZMParam *params = nullptr;
  int count = -1, rows = -1;
  int err = 0;
};

Read read_block(PairSession &ps, const std::string &block) {
  ps.put(block);
  curr_thd->dbc = ps.get();
  Read r;
  try {
    r.params = net_read_params(ps.get(), &r.count, &r.rows);
  } catch (ZMEx &e) {
    r.err = e.no;
  }
  curr_thd->dbc = nullptr;
  return r;
}

TEST(NetParams, Header_CountsAndLimits) {
  ThdScope thd;
  struct Case {
    uint32_t header;
    int err, count, rows;
  } cases[] = {
      {0, 0, 0, 0},                        // no parameters: null array
      {3u << 16, 0, 0, 3},                 // N = 0: empty array
      {0x80000000u | 1, 573, 0, 0},        // top bit
      {1u << 16 | 2049, 573, 0, 0},        // N above 2048
      {1601u << 16 | 2048, 573, 0, 0},     // R x N = 3,278,848
  };
  for (const Case &c : cases) {
    PairSession ps;
    Read r = read_block(ps, be32(c.header));
    EXPECT_EQ(r.err, c.err) << std::hex << c.header;
    if (c.err) continue;
    EXPECT_EQ(r.count, c.count) << std::hex << c.header;
    EXPECT_EQ(r.rows, c.rows) << std::hex << c.header;
    EXPECT_EQ(r.params == nullptr, c.header == 0) << std::hex << c.header;
  }
  // R = 0 reads exactly one row: the bytes after it stay unread.
  PairSession ps;
  Read r = read_block(ps, be32(1) + param(TID_I4, 4, be32(7)) + "?");
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(r.rows, 1);
  EXPECT_EQ(var_get<int32_t>(&r.params[0].value), 7);
  char next = 0;
  ps->read(ps.get(), &next, 1);
  EXPECT_EQ(next, '?');
}

TEST(NetParams, Values_ByTypeAndLength) {
  ThdScope thd;
  struct Case {
    const char *id;
    int16_t type;
    int32_t len;
    std::string bytes;
    bool empty_as_null;
    int err;           // 572: refused, session broken
    bool null;
    std::string text;  // CHAR: the stored text
  } cases[] = {
      {"int4", TID_I4, 4, be32(0x01020304), false, 0, false, ""},
      {"int-len2", TID_I4, 2, "ab", false, 572, false, ""},
      {"int-len0", TID_I4, 0, "", false, 0, true, ""},
      {"int-neg", TID_I4, -1, "", false, 572, false, ""},
      {"blob-neg", TID_BLOB, -1, "", false, 0, true, ""},
      {"geom-31", TID_GEOM, 31, std::string(31, 'x'), false, 572, false, ""},
      {"geom-32", TID_GEOM, 32, std::string(32, '\0'), false, 0, false, ""},
      {"geom-0", TID_GEOM, 0, "", false, 0, true, ""},
      {"char-zeros-null", TID_CHAR, 3, std::string(3, '\0'), true, 0, true, ""},
      {"char-zeros-empty", TID_CHAR, 3, std::string(3, '\0'), false, 0, false, ""},
      {"char-len0", TID_CHAR, 0, "", false, 0, true, ""},
      {"char-ab", TID_CHAR, 4, std::string("ab\0\0", 4), false, 0, false, "ab"},
      {"numeric", TID_NUM, 4, "1234", false, 572, false, ""},
      {"lob-token-7", 44, 7, "1234567", false, 572, false, ""},
  };
  for (const Case &c : cases) {
    PairSession ps;
    ps->empty_str_as_null = c.empty_as_null;
    Read r = read_block(ps, be32(1) + param(c.type, c.len, c.bytes));
    EXPECT_EQ(r.err, c.err) << c.id;
    if (c.err) {
      // A broken block leaves the session unlinked and marked.
      EXPECT_EQ(ps->alive, 0) << c.id;
      EXPECT_EQ(ps->link.next, nullptr) << c.id;
      continue;
    }
    ZMVar *v = &r.params[0].value;
    EXPECT_EQ(var_is_null(v), c.null) << c.id;
    if (c.type == TID_CHAR && !c.null) {
      EXPECT_EQ(std::string(var_ptr(v), var_len(v)), c.text) << c.id;
    }
  }
}

TEST(NetParams, Values_HostOrder) {
  ThdScope thd;
  PairSession ps;
  std::string box;
  for (int i = 1; i <= 4; ++i) {
    double d = i;
    uint64_t u;
    memcpy(&u, &d, 8);
    box += be32((uint32_t)(u >> 32)) + be32((uint32_t)u);
  }
  Read r = read_block(ps, be32(3) + param(TID_I8, 8, be32(1) + be32(2)) + param(TID_BOX, 32, box) +
                              param(TID_DTZ, 10, be32(0) + be32(5) + be16((uint16_t)-480)));
  ASSERT_EQ(r.err, 0);
  EXPECT_EQ(var_get<int64_t>(&r.params[0].value), (int64_t)1 << 32 | 2);
  const double *b = (const double *)var_ptr(&r.params[1].value);
  EXPECT_EQ(b[0], 1.0);
  EXPECT_EQ(b[3], 4.0);
  const char *dtz = var_ptr(&r.params[2].value);
  EXPECT_EQ(var_len(&r.params[2].value), 10u);
  int64_t t;
  int16_t z;
  memcpy(&t, dtz, 8);
  memcpy(&z, dtz + 8, 2);
  EXPECT_EQ(t, 5);
  EXPECT_EQ(z, -480);
}

// Rows 2..R in chunks; version 301 carries a type byte per value.
TEST(NetParams, Bulk_ChunksAndTypeBytes) {
  ThdScope thd;
  for (int version : {100, 301}) {
    PairSession ps;
    ps->client_version = version;
    std::string chunk;
    if (version == 301) chunk += (char)TID_I8;
    chunk += be32(version == 301 ? 8 : 4) + (version == 301 ? be32(0) + be32(9) : be32(9));
    if (version == 301) chunk += (char)TID_I4;
    chunk += be32(4) + be32(10);
    Read r = read_block(ps, be32(3u << 16 | 1) + param(TID_I4, 4, be32(8)) + be32((uint32_t)chunk.size()) + chunk);
    ASSERT_EQ(r.err, 0) << version;
    EXPECT_EQ(r.rows, 3);
    EXPECT_EQ(r.params[1].type_id, version == 301 ? TID_I8 : TID_I4);
    EXPECT_EQ(version == 301 ? var_get<int64_t>(&r.params[1].value) : var_get<int32_t>(&r.params[1].value), 9);
    EXPECT_EQ(var_get<int32_t>(&r.params[2].value), 10);
  }
}

// Chunks a client can forge: each is refused before anything is read past
// the message.
TEST(NetParams, Bulk_MalformedChunksRefused) {
  ThdScope thd;
  std::string head = be32(2u << 16 | 1) + param(TID_CHAR, 1, "a");
  struct Case {
    const char *id;
    std::string rest;
  } cases[] = {
      {"value-past-chunk", be32(8) + be32(100) + "abcd"},
      {"negative-chunk", be32(0xFFFFFFF0u)},
      {"oversized-chunk", be32(0x7FFFFFFFu)},
      {"length-cut", be32(2) + "ab"},
      {"too-many-values", be32(10) + be32(1) + "a" + be32(1) + "b"},
      {"fixed-len-mismatch", ""},
  };
  for (const Case &c : cases) {
    PairSession ps;
    std::string block = c.rest.empty() ? be32(2u << 16 | 1) + param(TID_I4, 4, be32(1)) + be32(6) + be32(2) + "xy"
                                        : head + c.rest;
    Read r = read_block(ps, block);
    EXPECT_EQ(r.err, 572) << c.id;
    EXPECT_EQ(ps->alive, 0) << c.id;
  }
}

TEST(NetParams, OutParams_Records) {
  ThdScope thd;
  PairSession ps;
  ZMParam p[4] = {};
  p[0].type_id = TID_BOOL;
  p[0].mode = PARAM_OUT;
  var_set_scalar(&p[0].value, (int32_t)1);
  p[1].type_id = TID_I4;
  p[1].mode = PARAM_OUT;
  p[2].type_id = TID_I4;   // IN only: no record
  p[2].mode = 1;
  p[3].type_id = TID_CHAR;
  p[3].mode = PARAM_OUT | 1;
  mcSetStr(curr_mem(), &p[3].value, "", 0);
  send_qry_out_params(ps.get(), p, 4);
  ps->flush(ps.get());
  std::string want = "P" + be32(0) + be32(TID_BOOL) + be32(1) + "T" + "P" + be32(1) + be32(TID_I4) + be32(0) + "P" +
                     be32(3) + be32(TID_CHAR) + be32(1) + std::string(1, '\0');
  EXPECT_EQ(ps.take(want.size()), want);
}

TEST(NetParams, OneColumnResult) {
  ThdScope thd;
  PairSession ps;
  ps->client_charset = &zm_charset_utf8_general_ci;
  send_int_var(ps.get(), "N", 5);
  ps->char_results = 1;
  send_long_var(ps.get(), "L", -12);
  ps->flush(ps.get());
  std::string col = std::string("A") + be32(1) + be32(1);
  std::string want = col + "N" + be32(TID_I4) + be32(0xFFFFFFFFu) + be32(0) + "R" + be32(4) + be32(5) + col + "L" +
                     be32(TID_I8) + be32(0xFFFFFFFFu) + be32(0) + "R" + be32(3) + "-12";
  EXPECT_EQ(ps.take(want.size()), want);
}

TEST(NetParams, OptimizerMode) {
  ThdScope thd;
  struct Case {
    const char *text;
    int mode, err;
  } cases[] = {
      {"FIRST_ROWS(25)", 25, 0}, {"first_rows", 1, 0}, {"FIRST_ROWS( 7 )", 7, 0}, {"FIRST_ROWS(x)", 0, 0},
      {"All_Rows", 0, 0},        {"ALL_ROW", 0, 556},  {"", 0, 556},              {"FIRST_ROWS(-3)", -3, 0},
  };
  for (const Case &c : cases) {
    int got = -99, err = 0;
    try {
      got = parse_opti_mode(c.text);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(got, c.mode) << c.text;
    }
  }
}

// A streamed large object: "S" and the token go out, the pieces come in
// until a length of 0; a sink that fails still leaves the stream read to
// its end, so the session's next bytes are the next request; a negative
// length breaks the session.
TEST(NetParams, StreamLob_PiecesDrainedOnError) {
  ThdScope thd;
  PairSession ps;
  const uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 0xFF};
  auto collect = [](void *arg, const char *b, int n) { static_cast<std::string *>(arg)->append(b, (size_t)n); };
  std::string big(70000, 'z');
  ps.put(be32(3) + "abc" + be32((uint32_t)big.size()) + big + be32(0) + "NEXT");
  std::string got;
  EXPECT_EQ(net_recv_stream_lob(ps.get(), token, collect, &got, UINT32_MAX), (int64_t)(3 + big.size()));
  EXPECT_EQ(got, "abc" + big);
  EXPECT_EQ(ps.take(9), "S" + std::string((const char *)token, 8));
  char next[4];
  ps->read(ps.get(), next, 4);
  EXPECT_EQ(std::string(next, 4), "NEXT");

  ps.put(be32(2) + "de" + be32(2) + "fg" + be32(0) + "MORE");
  auto failing = [](void *, const char *, int) { zm_raise(ERROR, 245); };
  try {
    net_recv_stream_lob(ps.get(), token, failing, nullptr, UINT32_MAX);
    ADD_FAILURE() << "the sink's error is raised";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 245);
  }
  ps->read(ps.get(), next, 4);
  EXPECT_EQ(std::string(next, 4), "MORE");

  ps.put(be32(0xFFFFFFF0u));
  curr_thd->dbc = ps.get();
  try {
    net_recv_stream_lob(ps.get(), token, collect, &got, UINT32_MAX);
    ADD_FAILURE() << "a negative length breaks the session";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 572);
  }
  curr_thd->dbc = nullptr;
  EXPECT_EQ(ps->alive, 0);
}

// The stream's bound: a client whose pieces add up past max_len gets 57
// once the stream is read to its end, the sink never sees a byte past the
// bound, and the next request's bytes are in place. Pieces of 2^31 - 1
// bytes each sum past 2^32 in a 32-bit count, where a wrapped sum would
// look small; the payload is not sent for real (the session's read serves
// it without bytes), only the framing.
struct ScriptItem {
  std::string bytes;      // served as they are
  uint64_t blank = 0;     // or this many bytes left as the buffer holds them
};
std::vector<ScriptItem> *script_items;

int script_read(DBC *, void *buf, int n) {
  auto &items = *script_items;
  int done = 0;
  while (done < n) {
    if (items.empty()) abort();
    ScriptItem &it = items.front();
    if (it.blank > 0) {
      uint64_t k = std::min<uint64_t>(it.blank, (uint64_t)(n - done));
      it.blank -= k;
      done += (int)k;
    } else {
      size_t k = std::min(it.bytes.size(), (size_t)(n - done));
      memcpy((char *)buf + done, it.bytes.data(), k);
      it.bytes.erase(0, k);
      done += (int)k;
    }
    if (it.blank == 0 && it.bytes.empty()) items.erase(items.begin());
  }
  return n;
}

TEST(NetParams, StreamLob_BoundedWithoutWrap) {
  ThdScope thd;
  PairSession ps;
  const uint8_t token[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  constexpr uint32_t BIG = 0x7FFFFFFFu;
  struct Case {
    const char *id;
    std::vector<ScriptItem> items;
    uint64_t max_len;
    int err;
    uint64_t sunk;
  } cases[] = {
      {"at-the-bound", {{be32(60)}, {"", 60}, {be32(40)}, {"", 40}, {be32(0)}}, 100, 0, 100},
      {"one-past", {{be32(60)}, {"", 60}, {be32(41)}, {"", 41}, {be32(0)}}, 100, 57, 60},
      {"three-big-pieces",
       {{be32(BIG)}, {"", BIG}, {be32(BIG)}, {"", BIG}, {be32(BIG)}, {"", BIG}, {be32(0)}},
       UINT32_MAX, 57, 2ull * BIG},
  };
  for (Case &c : cases) {
    c.items.push_back({"NEXT"});
    script_items = &c.items;
    auto real_read = ps->read;
    ps->read = script_read;
    uint64_t sunk = 0;
    auto count = [](void *arg, const char *, int n) { *static_cast<uint64_t *>(arg) += (uint64_t)n; };
    int err = 0;
    int64_t total = -1;
    try {
      total = net_recv_stream_lob(ps.get(), token, count, &sunk, c.max_len);
    } catch (ZMEx &e) {
      err = e.no;
    }
    char next[4];
    script_read(ps.get(), next, 4);
    ps->read = real_read;
    EXPECT_EQ(err, c.err) << c.id;
    EXPECT_LE(sunk, c.max_len) << c.id;
    // Whole 64 KiB slices reach the sink; the one crossing the bound does not.
    if (c.err == 0) {
      EXPECT_EQ(total, (int64_t)c.sunk) << c.id;
      EXPECT_EQ(sunk, c.sunk) << c.id;
    } else {
      EXPECT_GE(sunk + 65536, c.sunk) << c.id;
      EXPECT_LE(sunk, c.sunk) << c.id;
    }
    EXPECT_EQ(std::string(next, 4), "NEXT") << c.id;
    EXPECT_TRUE(c.items.empty()) << c.id;
  }
}

}  // namespace
