// Executor hashing: the hash routines' fixed values, the bucket-count
// rule, and the collection of HashSpill: rows held outside the SGA up to
// 2,000, the switch to partition mode only when the SGA runs dry, spill
// records read back with their stored hashes, and 64 for a partition that
// does not fit.
#include <algorithm>
#include <cstring>

#include "exec/hash_row.h"
#include "exec/op_env.h"
#include "exec/tag_hash.h"
#include "exec/vfile.h"
#include "storage/heap/row_image.h"
#include "types/decimal.h"
#include "types/numeric_type.h"

namespace {

TEST(HashRoutinesTest, TagHash_FixedValues) {
  struct Case {
    std::string bytes;
    int32_t want;
  } cases[] = {{"abc", 136320}, {"abcd", 368810938}, {"abcde", -792396025}, {"\xff", -1}};
  for (const Case &c : cases) EXPECT_EQ(tag_hash(0, c.bytes.data(), (int32_t)c.bytes.size()), c.want) << c.bytes;
  int32_t h = tag_hash(0, "abc", 3);
  EXPECT_EQ(tag_hash(h, "", 0), h);
  // Integer keys 1 and 1315423912 hash alike: users compare keys too.
  int32_t one = 1, big = 1315423912;
  EXPECT_EQ(tag_hash(0, &one, 4), tag_hash(0, &big, 4));
}

TEST(HashRoutinesTest, NumHash_ScaleAndSignFree_RSHash) {
  auto dec = [](const char *t) {
    Decimal d{};
    EXPECT_EQ(str2numeric(t, (int)strlen(t), &d, DEC_UNCONSTRAINED), DEC_OK) << t;
    return d;
  };
  Decimal a = dec("1.5"), b = dec("1.50"), c = dec("-1.5"), d = dec("1.6");
  int32_t ha = num_hash(0, &a, DEC_LEN);
  EXPECT_EQ(num_hash(0, &b, DEC_LEN), ha);
  EXPECT_EQ(num_hash(0, &c, DEC_LEN), ha);
  EXPECT_NE(num_hash(0, &d, DEC_LEN), ha);
  // Trailing zero bytes of the magnitude do not count.
  EXPECT_EQ(num_hash(0, &a, 3), ha);
  EXPECT_EQ(RSHash("abc", 3), -8483516011083912532LL);
  EXPECT_EQ(RSHash("", 0), 0);
}

// DOUBLE and REAL keys meet by value: -0.0 hashes and compares as 0.0;
// other values, and the same bytes taken as KEY_BYTES, keep their bytes.
TEST(HashRoutinesTest, FloatKeys_NegativeZeroIsZero) {
  EXPECT_EQ(key_kind_of(TID_R8), KEY_FLOAT);
  EXPECT_EQ(key_kind_of(TID_R4), KEY_FLOAT);
  EXPECT_EQ(key_kind_of(TID_NUM), KEY_NUMERIC);
  EXPECT_EQ(key_kind_of(TID_I4), KEY_BYTES);
  struct Case {
    double a, b;
    bool equal;
  } cases[] = {{0.0, -0.0, true}, {1.5, 1.5, true}, {1.5, -1.5, false}, {0.0, 1e-300, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    float fa = (float)c.a, fb = (float)c.b;
    bool f_equal = c.equal || fa == fb;  // 1e-300 is 0 as a REAL
    EXPECT_EQ(key_equal(&c.a, 8, &c.b, 8, KEY_FLOAT), c.equal);
    EXPECT_EQ(key_equal(&fa, 4, &fb, 4, KEY_FLOAT), f_equal);
    EXPECT_EQ(hash_key_bytes(7, &c.a, 8, KEY_FLOAT) == hash_key_bytes(7, &c.b, 8, KEY_FLOAT), c.equal);
    if (f_equal) {
      EXPECT_EQ(hash_key_bytes(7, &fa, 4, KEY_FLOAT), hash_key_bytes(7, &fb, 4, KEY_FLOAT));
    }
  }
  double z = 0.0, nz = -0.0;
  EXPECT_FALSE(key_equal(&z, 8, &nz, 8, KEY_BYTES));
  EXPECT_EQ(hash_key_bytes(0, &nz, 8, KEY_BYTES), tag_hash(0, &nz, 8));
}

TEST(HashRoutinesTest, BucketCountRule) {
  int32_t saved = max_hash_size;
  struct Case {
    int64_t rows;
    uint32_t want;
  } cases[] = {{0, 10}, {9999, 10009}, {10000, 5010}, {5999980, 3000000}, {9000000, 3000000}};
  for (const Case &c : cases) EXPECT_EQ(hash_bucket_num(c.rows), c.want) << c.rows;
  max_hash_size = 100;
  EXPECT_EQ(hash_bucket_num(20000), 100u);
  max_hash_size = saved;
}

class HashSpillTest : public OpTest {
 protected:
  void add_rows(HashSpill *hs, int from, int to, const std::string &pad) {
    for (int i = from; i < to; ++i) {
      auto c = int_cells({i}, pad);
      int32_t h = hash_cell(0, &c[0], false);
      hs_add(hs, h, c.data(), (int)c.size());
      free_cells(c);
    }
  }
};

TEST_F(HashSpillTest, First2000RowsNeedNoSga) {
  set_work_mem(0);  // the SGA has no block at all
  HashSpill hs;
  hs_init(&hs, 1);
  add_rows(&hs, 0, HASH_MEM_ROWS, "x");
  EXPECT_FALSE(hs_parti_mode(&hs));
  EXPECT_EQ(hs.num, HASH_MEM_ROWS);
  hs_make_table(&hs, 0);
  EXPECT_EQ(hs.bucket_num, 2010u);
  // Row 2,001 asks the SGA: partition mode, every row in a file.
  add_rows(&hs, HASH_MEM_ROWS, HASH_MEM_ROWS + 1, "x");
  ASSERT_TRUE(hs_parti_mode(&hs));
  EXPECT_EQ(hs.parti_num, hash_parti_num.load());
  uint32_t total = 0;
  for (int k = 0; k < hs.parti_num; ++k) total += hs.partis[k].cnt1;
  EXPECT_EQ(total, (uint32_t)HASH_MEM_ROWS + 1);
  hs_release(&hs);
}

TEST_F(HashSpillTest, Partitions_KeepHashesAndRows_OversizePartitionGives64) {
  HashSpill hs;
  hs_init(&hs, 2);
  add_rows(&hs, 0, 6000, std::string(300, 'p'));  // ~1.9 MB against 1 MB
  ASSERT_TRUE(hs_parti_mode(&hs));
  hs_release_buffs(&hs);
  std::vector<bool> seen(6000);
  for (int k = 0; k < hs.parti_num; ++k) {
    hs_load_parti(&hs, k, 10);
    EXPECT_EQ(hs.num, hs.partis[k].cnt1);
    for (uint32_t b = 0; b < hs.bucket_num; ++b)
      for (HashRow *e = hs.buckets[b]; e; e = hrow_next(e)) {
        int32_t v = srow_int(hrow_srow(e), 0);
        ZMVar c{};
        var_set_scalar<int32_t>(&c, v);
        EXPECT_EQ(hrow_hash(e), hash_cell(0, &c, false));
        EXPECT_EQ(hash_parti(hrow_hash(e), (uint32_t)hs.parti_num), (uint32_t)k);
        EXPECT_FALSE(hrow_matched(e));
        seen[(size_t)v] = true;
      }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 6000);
  hs_release(&hs);
  EXPECT_FALSE(hs_parti_mode(&hs));

  // One partition: it cannot fit either.
  int32_t saved = hash_parti_num;
  hash_parti_num = 1;
  hs_init(&hs, 1);
  add_rows(&hs, 0, 6000, std::string(300, 'p'));
  ASSERT_EQ(hs.parti_num, 1);
  EXPECT_EQ(ZM_ERR(hs_load_parti(&hs, 0, 10)), ERR_MEM_ALLOC);
  hs_release(&hs);
  hash_parti_num = saved;
}

// Rows whose hashes share their low bits (keys that are multiples of 256
// beside a fixed text) spread over the partitions, so each loads within
// the work memory that one partition of all of them would overrun.
TEST_F(HashSpillTest, HashesAlikeInTheirLowBitsSpreadOverThePartitions) {
  HashSpill hs;
  hs_init(&hs, 1);
  const std::string pad(300, 'p');
  for (int i = 0; i < 6000; ++i) {
    auto c = int_cells({i * 256}, pad);
    hs_add(&hs, hash_cell(0, &c[0], false), c.data(), (int)c.size());
    free_cells(c);
  }
  ASSERT_TRUE(hs_parti_mode(&hs));
  hs_release_buffs(&hs);
  uint32_t most = 0, rows = 0;
  for (int k = 0; k < hs.parti_num; ++k) {
    most = std::max(most, hs.partis[k].cnt1);
    rows += hs.partis[k].cnt1;
  }
  EXPECT_EQ(rows, 6000u);
  EXPECT_LT(most, 3u * 6000u / (uint32_t)hs.parti_num) << "one partition took most rows";
  for (int k = 0; k < hs.parti_num; ++k) ASSERT_EQ(ZM_ERR(hs_load_parti(&hs, k, 10)), 0) << "partition " << k;
  hs_release(&hs);
}

// A table whose first column is NUMERIC meets equal values of any scale
// and sign of zero, for rows of cells (hs_insert, hs_find) and for row
// images (hs_find_image, which the partition loads use); the INTEGER
// column still compares by its bytes.
TEST_F(HashSpillTest, NumericColumnsMeetByValue) {
  struct Row {
    const char *num;  // "-0" is zero with the sign bit
    int32_t tag;
  };
  auto cells = [](const Row &r) {
    Decimal d{};
    bool neg_zero = strcmp(r.num, "-0") == 0;
    EXPECT_EQ(str2numeric(neg_zero ? "0.00" : r.num, neg_zero ? 4 : (int)strlen(r.num), &d, DEC_UNCONSTRAINED),
              DEC_OK);
    if (neg_zero) d.flags |= DEC_SIGN;
    std::vector<ZMVar> c = int_cells({0, r.tag});
    c[0] = ZMVar{};
    var_set_decimal(&c[0], &d);
    return c;
  };
  static const uint8_t kNumCols[] = {1, 0};
  const Row rows[] = {{"1.5", 7}, {"1.50", 7}, {"0.000", 7}, {"-0", 7}, {"1.5", 8}, {"1.500", 8}};
  struct Case {
    const uint8_t *num_cols;
    int64_t entries;
  } cases[] = {{kNumCols, 3}, {nullptr, 6}};
  for (const Case &k : cases) {
    HashSpill hs;
    hs_init(&hs, 1);
    hs.num_cols = k.num_cols;
    hs_start_table(&hs, 10);
    for (const Row &r : rows) {
      auto c = cells(r);
      hs_insert(&hs, hash_row_cells(c.data(), 2, k.num_cols), c.data(), 2, true);
      free_cells(c);
    }
    EXPECT_EQ(hs.num, k.entries);
    if (k.num_cols) {
      const Row probes[] = {{"1.5000", 7}, {"-0", 7}, {"1.5", 9}, {"1.6", 7}};
      const bool found[] = {true, true, false, false};
      for (size_t i = 0; i < 4; ++i) {
        auto c = cells(probes[i]);
        int32_t h = hash_row_cells(c.data(), 2, k.num_cols);
        EXPECT_EQ(hs_find(&hs, h, c.data(), 2, false) != nullptr, found[i]) << probes[i].num;
        int len = 0;
        SRow *img = make_srow(c.data(), 2, len);
        EXPECT_EQ(hs_find_image(&hs, h, srow_bytes(img), len, false) != nullptr, found[i]) << probes[i].num;
        mc_free(mc_owner(img), img);
        free_cells(c);
      }
    }
    hs_release(&hs);
  }
}

}  // namespace
