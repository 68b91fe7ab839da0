// Row compression: the keep rule (compressible rows shrink, others stay as
// built), the compressed layout, exact round trips of the whole Row and of
// its SRow part, the debug switch and a malformed block.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "storage/heap/row_compress.h"

namespace {

using Bytes = std::vector<uint8_t>;

ZMVar bytes_var(const std::string &s) {
  ZMVar v{};
  v.data.ptr = (void *)s.data();
  v.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)s.size();
  return v;
}
Bytes img(const void *p, int len) { return Bytes((const uint8_t *)p, (const uint8_t *)p + len); }
int be16(const uint8_t *p) { return (p[0] << 8) | p[1]; }

class RowCompressTest : public ::testing::Test {
 protected:
  ThdScope thd;
  // An uncompressed heap row of the given column texts and its bytes.
  Row *plain(std::vector<std::string> &cols, Bytes &bytes) {
    std::vector<ZMVar> v;
    for (auto &c : cols) v.push_back(bytes_var(c));
    Record rec{(uint16_t)v.size(), v.data()};
    Row *r = make_heap_row(curr_mem(), &rec, false);
    bytes = img(r, row_len(r));
    return r;
  }
};

TEST_F(RowCompressTest, KeepRule) {
  std::mt19937 rnd(7);
  std::string noise(600, 0);
  for (auto &c : noise) c = (char)rnd();
  struct Case {
    const char *what;
    std::vector<std::string> cols;
    bool shrinks;
  };
  std::vector<Case> cases = {
      {"repetitive text", {std::string(1000, 'a'), "tail"}, true},
      {"random bytes", {noise}, false},
      {"21-byte row (one data byte after offset 20)", {""}, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes orig;
    Row *r = plain(c.cols, orig);
    Row *out = row_compress(curr_mem(), r, (int)orig.size());
    const uint8_t *o = (const uint8_t *)out;
    if (!c.shrinks) {
      EXPECT_EQ(out, r);
      EXPECT_EQ(img(out, (int)orig.size()), orig);
      EXPECT_FALSE(o[18] & SR_COMPRESSED);
      continue;
    }
    ASSERT_NE(out, r);
    int k = be16(o + 20);
    EXPECT_EQ(o[18], orig[18] | SR_COMPRESSED);
    EXPECT_EQ(o[19], orig[19]);
    EXPECT_EQ(be16(o + 22), (int)orig.size() - 20);
    EXPECT_EQ(img(o + 24, 4), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(row_len(out), 28 + k);
    EXPECT_LT((k + 8) * 5, ((int)orig.size() - 20) * 4);
    EXPECT_EQ(img(o, 18), img(orig.data(), 18));
  }
}

TEST_F(RowCompressTest, RoundTripsOfRowAndSRow) {
  std::vector<std::string> cols = {std::string(300, 'x'), "middle", std::string(700, 'y')};
  Bytes orig;
  Row *r = plain(cols, orig);
  Row *c = row_compress(curr_mem(), r, (int)orig.size());
  uint8_t *cb = (uint8_t *)c;
  ASSERT_TRUE(cb[18] & SR_COMPRESSED);
  // Writer fields are filled after compression and must come back as stored.
  const uint8_t writer[10] = {0, 0, 0, 0, 0x12, 0x34, 0, 0, 0x56, 0};
  memcpy(cb + 8, writer, 10);
  cb[18] |= ROW_DELETED;
  Bytes want = orig;
  memcpy(want.data() + 8, writer, 10);
  want[18] |= ROW_DELETED;

  ZMVar cell{};
  EXPECT_EQ(row_decompress(c, &cell), (int)orig.size() - 20);
  EXPECT_EQ(img(var_ptr(&cell), (int)orig.size()), want);
  // The cell's buffer is reused for the next expansion.
  char *buf = cell.buf;
  EXPECT_EQ(row_decompress(c, &cell), (int)orig.size() - 20);
  EXPECT_EQ(cell.buf, buf);

  ZMVar sc{};
  EXPECT_EQ(row_decompress((SRow *)(cb + 18), &sc), (int)orig.size() - 20);
  EXPECT_EQ(img(var_ptr(&sc), (int)orig.size() - 18), Bytes(want.begin() + 18, want.end()));
  var_release(&cell);
  var_release(&sc);

  // A damaged block comes back as a negative count.
  cb[28] = 0xFF;
  cb[29] = 0xFF;
  ZMVar bad{};
  EXPECT_LT(row_decompress(c, &bad), 0);
  var_release(&bad);
}

TEST_F(RowCompressTest, BuilderCompressesWhenAskedOrByDebugSwitch) {
  std::string big(2000, 'z');
  ZMVar v = bytes_var(big);
  Record rec{1, &v};
  auto compressed = [](Row *r) { return (row_srow(r)[0] & SR_COMPRESSED) != 0; };
  EXPECT_FALSE(compressed(make_heap_row(curr_mem(), &rec, false)));
  EXPECT_TRUE(compressed(make_heap_row(curr_mem(), &rec, true)));
  int32_t saved = debug_flag.load();
  debug_flag = saved | 4;
  EXPECT_TRUE(compressed(make_heap_row(curr_mem(), &rec, false)));
  debug_flag = saved;
}

}  // namespace
