// Row images: golden bytes of SRow, heap Row, BRow and hash rows (offset
// widths, column counts, null room, CHAR padding, NUMERIC cut, inline
// large objects), the length limit with error 230 and NOT NULL with 134.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "runtime/sga.h"
#include "storage/heap/row_image.h"
#include "types/ttype.h"

namespace {

using Bytes = std::vector<uint8_t>;

ZMVar null_var() { return ZMVar{}; }
ZMVar i4_var(int32_t x) {
  ZMVar v{};
  var_set_scalar(&v, x);
  return v;
}
// A value of the given bytes (inline up to 8, else out of line in the
// test's own storage, which outlives the cell).
ZMVar image_var(const std::string &s) {
  ZMVar v{};
  if (s.size() <= 8) {
    memcpy(v.data.c, s.data(), s.size());
    v.len = VF_NOT_NULL | (uint32_t)s.size();
  } else {
    v.data.ptr = (void *)s.data();
    v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)s.size();
  }
  return v;
}

Bytes bytes_of(const void *p, int len) { return Bytes((const uint8_t *)p, (const uint8_t *)p + len); }

template <typename F>
int raised_no(F f, int *level = nullptr) {
  try {
    f();
  } catch (ZMEx &e) {
    if (level) *level = e.level;
    return e.no;
  }
  return 0;
}

class RowImageTest : public ::testing::Test {
 protected:
  ThdScope thd;
};

TEST_F(RowImageTest, SRowGoldenImages) {
  std::string s255(255, 'x'), s256(256, 'y');
  struct Case {
    const char *what;
    std::vector<ZMVar> vals;
    Bytes head;  // expected bytes before the data area
    Bytes data;  // expected data area
  };
  std::vector<Case> cases = {
      {"int, text, null", {i4_var(0x01020304), image_var("ab"), null_var()},
       {0xC0, 0x00, 0x04, 6, 4, 6}, {0x04, 0x03, 0x02, 0x01, 'a', 'b'}},
      {"D = 255 keeps 1-byte offsets", {image_var(s255)}, {0x40, 0x00, 0x00, 0xFF},
       Bytes(s255.begin(), s255.end())},
      {"D = 256 widens every offset", {image_var(s256)}, {0x60, 0x00, 0x00, 0x01, 0x00},
       Bytes(s256.begin(), s256.end())},
      {"wide offsets in every entry", {image_var("k"), image_var(s255)},
       {0xA0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01},
       [&] {
         std::string k = "k" + s255;
         return Bytes(k.begin(), k.end());
       }()},
      {"all null", {null_var(), null_var()}, {0x80, 0x00, 0x03, 0, 0}, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    int len = 0;
    SRow *s = make_srow(c.vals.data(), (int)c.vals.size(), len);
    Bytes want = c.head;
    want.insert(want.end(), c.data.begin(), c.data.end());
    ASSERT_EQ(len, (int)want.size());
    EXPECT_EQ(bytes_of(s, len), want);
    EXPECT_EQ(srow_len(srow_bytes(s)), len);
    mc_free(curr_mem(), s);
  }
}

TEST_F(RowImageTest, ColumnCountsAndFieldReads) {
  for (int n : {1, 4, 255, 256, 1023}) {
    SCOPED_TRACE(n);
    std::vector<ZMVar> vals;
    for (int i = 0; i < n; ++i) vals.push_back(i % 3 == 2 ? null_var() : i4_var(i));
    int len = 0;
    const uint8_t *s = srow_bytes(make_srow(vals.data(), n, len));
    EXPECT_EQ(s[0] >> 6, n & 3);
    EXPECT_EQ(s[1], (n >> 2) & 0xFF);
    EXPECT_EQ(srow_col_num(s), n);
    for (int i = 0; i < n; ++i) {
      const uint8_t *p;
      int l;
      bool present = srow_field(s, i, &p, &l);
      ASSERT_EQ(present, i % 3 != 2) << i;
      if (present) {
        ASSERT_EQ(l, 4);
        int32_t x;
        memcpy(&x, p, 4);
        EXPECT_EQ(x, i);
      } else {
        EXPECT_EQ(l, 0);
      }
    }
  }
  std::vector<ZMVar> too_many(1024, i4_var(1));
  int len;
  EXPECT_EQ(raised_no([&] { make_srow(too_many.data(), 1024, len); }), 230);
}

TEST_F(RowImageTest, MinimumDataLengthsOfTheBuilders) {
  // No columns: the head bytes and the builder's minimum zero data area.
  int len = 0;
  SRow *s = make_srow((ZMVar *)nullptr, 0, len);
  EXPECT_EQ(bytes_of(s, len), (Bytes{0, 0}));
  Record rec{0, nullptr};
  s = make_srow(curr_mem(), &rec);
  EXPECT_EQ(bytes_of(s, 4), (Bytes{0, 0, 0, 0}));

  // A one-byte field under minimum 2 reads back as 2 bytes.
  ZMVar one = image_var("z");
  Record r1{1, &one};
  s = make_srow(curr_mem(), &r1);
  EXPECT_EQ(bytes_of(s, 5), (Bytes{0x40, 0, 0, 2, 'z'}));
  const uint8_t *p;
  int l;
  srow_field(srow_bytes(s), 0, &p, &l);
  EXPECT_EQ(l, 2);

  // Into a cell: inline up to 8 bytes, else the cell's own buffer.
  ZMVar out{};
  s = make_srow(&one, 1, &out);
  EXPECT_EQ(var_len(&out), 5u);
  EXPECT_FALSE(out.len & VF_OUT_OF_LINE);
  EXPECT_EQ((void *)s, (void *)out.data.c);
  EXPECT_EQ(bytes_of(var_ptr(&out), 5), (Bytes{0x40, 0, 0, 1, 'z'}));
  std::string ten(10, 'q');
  ZMVar tv = image_var(ten);
  s = make_srow(&tv, 1, &out);
  EXPECT_TRUE(out.len & VF_OUT_OF_LINE);
  EXPECT_EQ(var_len(&out), 14u);
  EXPECT_EQ(bytes_of(var_ptr(&out), 4), (Bytes{0x40, 0, 0, 10}));
  var_release(&out);

  // Into a caller's buffer when it is large enough, else a new block.
  char buf[16];
  len = sizeof buf;
  EXPECT_EQ((void *)make_srow(&tv, 1, buf, len), (void *)buf);
  EXPECT_EQ(len, 14);
  len = 8;
  EXPECT_NE((void *)make_srow(&tv, 1, buf, len), (void *)buf);
  EXPECT_EQ(len, 14);
  // With no minimum: a one-byte last value behind a NULL reads back as
  // one byte (rows sent to other nodes read 'z' and a pad byte).
  ZMVar two[2] = {null_var(), image_var("z")};
  len = sizeof buf;
  s = make_srow(two, 2, buf, len);
  EXPECT_TRUE(srow_is_null(srow_bytes(s), 0));
  EXPECT_TRUE(srow_field(srow_bytes(s), 1, &p, &l));
  EXPECT_EQ(std::string((const char *)p, (size_t)l), "z");
}

// 59,999 bytes including the image's head are built; 60,000 raise error
// 230 at level 3.
TEST_F(RowImageTest, LengthLimitIncludesTheHead) {
  struct Case {
    const char *what;
    int head;  // bytes of the image around a one-column SRow of 5 head bytes
    std::function<int(Record *)> build;
  };
  std::vector<Case> cases = {
      {"SRow", 0, [](Record *r) { int l; make_srow(r->vals, 1, l); return l; }},
      {"Row", ROW_HEAD_LEN,
       [](Record *r) { return row_len(make_heap_row(curr_mem(), r, false)); }},
      {"BRow", BROW_HEAD_LEN, [](Record *r) { return brow_len(make_iot_row(curr_mem(), r)); }},
      {"hash row", 0,
       [](Record *r) {
         uint8_t *h = make_hash_row(curr_mem(), r);
         return srow_len(h + HROW_HEAD_LEN);
       }},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string fits((size_t)(ROW_MAX_LEN - c.head - 5), 'f');
    ZMVar v = image_var(fits);
    Record rec{1, &v};
    EXPECT_EQ(c.build(&rec), ROW_MAX_LEN);
    std::string over = fits + "!";
    v = image_var(over);
    int level = 0;
    EXPECT_EQ(raised_no([&] { c.build(&rec); }, &level), 230);
    EXPECT_EQ(level, 3);
  }
}

TEST_F(RowImageTest, HeapRowGoldenImage) {
  // INTEGER NOT NULL, CHAR(10) (preset 10), VARCHAR (VARYING, preset 0),
  // INTEGER, NUMERIC (preset 3), a deleted column.
  RowColDef cols[] = {
      {"ID", 3, false, true, false, false, 0, 4},
      {"NAME", TID_CHAR, false, false, false, false, 10, 10},
      {"NOTE", TID_CHAR, true, false, false, false, 20, 0},
      {"QTY", 3, false, false, false, false, 0, 4},
      {"AMT", TID_NUM, false, false, false, false, 0, 3},
      {"OLD", 3, false, false, false, true, 0, 4},
  };
  RowTabDef tab{6, cols, false};
  ZMVar vals[] = {i4_var(7), image_var("ab"), null_var(), null_var(), image_var("\x11\x22\x33\x44\x55"),
                  i4_var(9)};
  Record rec{6, vals};
  Row *r = make_heap_row(curr_mem(), &tab, &rec, false);
  Bytes want = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // no undo
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                    // writer, lid, spare
                0x80, 0x01,                                      // 6 columns
                0x2C,                                            // nulls: 2, 3, 5
                21, 4, 14, 14, 18, 21,                           // D and starts
                7, 0, 0, 0,                                      // ID
                'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0,                // NAME padded
                0, 0, 0, 0,                                      // QTY null room
                0x11, 0x22, 0x33};                               // AMT cut
  ASSERT_EQ(row_len(r), (int)want.size());
  EXPECT_EQ(bytes_of(r, row_len(r) + ROW_TAIL_PAD), [&] {
    Bytes w = want;
    w.resize(w.size() + ROW_TAIL_PAD, 0);  // the overflow writers' spare link
    return w;
  }());

  // A NOT NULL or serial column left null: error 134, unless rows are
  // being transferred by a rebuild.
  vals[0] = null_var();
  int level = 0;
  EXPECT_EQ(raised_no([&] { make_heap_row(curr_mem(), &tab, &rec, false); }, &level), 134);
  EXPECT_EQ(level, 3);
  cols[0].not_null = false;
  cols[0].is_serial = true;
  EXPECT_EQ(raised_no([&] { make_heap_row(curr_mem(), &tab, &rec, false); }), 134);
  tab.row_transfer = true;
  EXPECT_EQ(raised_no([&] { make_heap_row(curr_mem(), &tab, &rec, false); }), 0);

  // CHAR longer than its preset keeps every byte.
  tab.row_transfer = false;
  vals[0] = i4_var(1);
  std::string longer = "abcdefghijkl";
  vals[1] = image_var(longer);
  r = make_heap_row(curr_mem(), &tab, &rec, false);
  const uint8_t *p;
  int l;
  ASSERT_TRUE(srow_field(row_srow(r), 1, &p, &l));
  EXPECT_EQ(std::string((const char *)p, l), longer);
}

TEST_F(RowImageTest, ObjectValues) {
  // A large object held by pointer becomes an inline kind-40 image.
  std::string body = "hello";
  uint8_t blob[16] = {42, 0, 0, 0, 5, 0, 0, 0};
  const char *bp = body.data();
  memcpy(blob + 8, &bp, 8);
  ZMVar lob{};
  lob.len = VF_NOT_NULL | VF_OBJECT | VF_OUT_OF_LINE | 16;
  lob.data.ptr = blob;
  // A record value (tag 1003) is stored as null without data.
  int32_t rec_obj[2] = {1003, 0};
  ZMVar recv{};
  recv.len = VF_NOT_NULL | VF_OBJECT | VF_OUT_OF_LINE | 8;
  recv.data.ptr = rec_obj;
  ZMVar vals[] = {lob, recv, i4_var(3)};
  EXPECT_EQ(count_vars_len(vals, 3), 13 + 0 + 4);
  int len;
  SRow *s = make_srow(vals, 3, len);
  EXPECT_EQ(bytes_of(s, len), (Bytes{0xC0, 0x00, 0x02, 17, 13, 13,  //
                                40, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 3, 0, 0, 0}));

  // A user-defined-type value with no procedural runtime to pack it.
  int32_t udt[2] = {1001, 0};
  ZMVar u{};
  u.len = VF_NOT_NULL | VF_OBJECT | VF_OUT_OF_LINE | 8;
  u.data.ptr = udt;
  EXPECT_EQ(raised_no([&] { make_srow(&u, 1, len); }), 245);
}

TEST_F(RowImageTest, IotRowAndUpdateCompletion) {
  std::string long_old = "a longer old value";
  ZMVar vals[] = {i4_var(1), image_var("two"), image_var(long_old), i4_var(4)};
  Record rec{4, vals};
  BRow *old = make_iot_row(curr_mem(), &rec);
  const uint8_t *o = (const uint8_t *)old;
  EXPECT_EQ(bytes_of(o, 24), (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(brow_len(old), 24 + 2 + 1 + 4 + 4 + 3 + 18 + 4);

  // Only column 1 assigned; column 3 explicitly set to NULL (changed
  // mark); the others keep the old bytes.
  ZMVar nv[4] = {null_var(), image_var("TWO!"), null_var(), null_var()};
  nv[3].cap |= CF_CHANGED;
  Record nrec{4, nv};
  BRow *nw = make_iot_row(curr_mem(), old, &nrec);
  const uint8_t *s = (const uint8_t *)nw + BROW_HEAD_LEN;
  std::vector<std::string> want = {std::string("\x01\0\0\0", 4), "TWO!", long_old};
  for (int i = 0; i < 3; ++i) {
    const uint8_t *p;
    int l;
    ASSERT_TRUE(srow_field(s, i, &p, &l)) << i;
    EXPECT_EQ(std::string((const char *)p, l), want[i]) << i;
  }
  EXPECT_TRUE(srow_is_null(s, 3));
}

TEST_F(RowImageTest, HashRows) {
  ZMVar vals[] = {i4_var(5), image_var("hi")};
  Record rec{2, vals};
  uint8_t *h = make_hash_row(curr_mem(), &rec);
  EXPECT_EQ(bytes_of(h, 12 + 2 + 1 + 2 + 6), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                               0x80, 0, 0, 6, 4, 5, 0, 0, 0, 'h', 'i'}));
  SGACtl sga;
  init_sga_ctl(sga, curr_mem());
  // Without a pool, the work memory gives nothing: null, no error.
  uint8_t *hs = make_hash_row(sga, &rec);
  if (hs) {
    EXPECT_EQ(bytes_of(hs + 12, 11), bytes_of(h + 12, 11));
  }
  free_sga_mems(sga);
}

}  // namespace
