// Bitmap piece range reads (bounds with values, flags of +1 and -1 first
// and after equal fields, bounds without slots, equal bounds) and the
// rebuild of the upper levels over a leaf chain written directly, into the
// root alone and into several levels.
#include <gtest/gtest.h>

#include "bmp_env.h"

using namespace bmp_test;
using bt_test::BtEnv;

TEST(BmpRead, RangeBounds_CaseTable) {
  BtEnv env(1);
  Store *s = env.new_store(150);
  ZM_OK(get_bmplet_info(0, s->store_no, 2));
  struct Put {
    const char *k1, *k2;
    int64_t pos;
  };
  for (const Put &p : {Put{"a", "1", 63}, Put{"a", "1", 0}, Put{"a", "2", 64}, Put{"b", "1", 700}, Put{"b", "1", 5},
                       Put{"c", "1", 9}}) {
    std::string a = p.k1, b = p.k2;
    auto r = bmp_row(p.pos, {&a, &b});
    ASSERT_EQ(bmplet_insert(s, r.data(), kRaw2, 2), 0);
  }
  using Slots = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char *id;
    Slots lo, hi;
    std::vector<int64_t> want;
  };
  const std::vector<int64_t> all{0, 63, 64, 5, 700, 9};
  const Case cases[] = {
      {"no slots: every bit, in key order", {}, {}, all},
      {"-1 and +1 alone", {{-1, ""}}, {{1, ""}}, all},
      {"low +1 first: nothing", {{1, ""}}, {}, {}},
      {"high -1 first: nothing", {}, {{-1, ""}}, {}},
      {"equal one-field bounds take that key's rows", {{0, "a"}}, {{0, "a"}}, {0, 63, 64}},
      {"a following +1 on the low bound excludes them", {{0, "a"}, {1, ""}}, {}, {5, 700, 9}},
      {"a following -1 on the high bound excludes them", {}, {{0, "b"}, {-1, ""}}, {0, 63, 64}},
      {"two-field bounds", {{0, "a"}, {0, "2"}}, {{0, "b"}, {0, "1"}}, {64, 5, 700}},
      {"a key between stored keys", {{0, "aa"}}, {{0, "bb"}}, {5, 700}},
      {"low above high: nothing", {{0, "b"}}, {{0, "a"}}, {}},
  };
  for (const Case &c : cases) {
    BmpBound lo(c.lo), hi(c.hi);
    EXPECT_EQ(bmp_read_range(s, lo, hi, 2), c.want) << c.id;
  }
  // A value slot of a type id with no compare routine is refused.
  BmpBound bad({{0, "a"}});
  bad.ent[0].type_id = 60;
  BmpBound none({});
  XVector1K v;
  EXPECT_EQ(ZM_ERR(bmplet_get_rowposs(s, &bad.key, &none.key, 2, &v)), 329);
  EXPECT_EQ(bt_test::held_latches(), 0);
}

namespace {

// Writes `leaves` leaves from block 1 as a bulk build would (build marker
// -1), `per` rows each of keys 0, 1, 2 ... padded by `pad`, the first leaf
// starting with the sentinel; returns the size the separators of the leaf
// level need, and the model.
int bmp_write_chain(Store *s, int leaves, int per, int pad, BmpModel &model) {
  s->root_blk_no = -1;
  int size = 0, key = 0;
  for (int b = 1; b <= leaves; ++b) {
    Buffer *buf = ipg_lock_blk(s, b, 2, BUFF_NEW);
    init_slotted_blk(buf->data, BMP_LEAF, 0, b < leaves ? (int16_t)(b + 1) : -1, 1);
    if (b == 1) {
      uint8_t sent[BMP_SENTINEL_LEN] = {};
      bmp_set_row_pos(sent, -1);
      bmp_wr16(sent, 16, BMP_SENTINEL_LEN);
      blk_insert_tup(buf->data, sent, BMP_SENTINEL_LEN);
    }
    for (int i = 0; i < per; ++i, ++key) {
      std::string k = bmp_pad_key_r(key, pad);
      auto r = bmp_row1(64 * key, k);
      r[8] = 0x81;  // positions 64 key and 64 key + 7
      blk_insert_tup(buf->data, r.data(), (int16_t)r.size());
      model[k] = {64 * key, 64 * key + 7};
    }
    int len = 0;
    const uint8_t *first = blk_get_tup(buf->data, 0, &len);
    uint8_t sep[BMP_MAX_ROW + 64];
    size += bmp_make_sep(first, true, (int16_t)b, 1, sep) + 4;
    unlock_buff(buf, 1, true);
  }
  s->hot_blk_no = (int16_t)leaves;
  return size;
}

}  // namespace

TEST(BmpRead, Rebuild_OneLevelAndSeveral) {
  BtEnv env(1);
  struct Case {
    const char *id;
    int leaves, per, pad;
    int root_type;
  };
  const Case cases[] = {
      {"one level: block 0 a type-10 root", 6, 20, 40, BMP_NLEAF1},
      {"two levels: type-10 blocks under a type-9 root", 70, 3, 400, BMP_NLEAF},
      {"three levels", 70, 3, 900, BMP_NLEAF},
  };
  uint32_t g = 160;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Store *s = env.new_store(g++);
    BmpModel model;
    int size = bmp_write_chain(s, c.leaves, c.per, c.pad, model);
    ZM_OK(bmplet_rebuild_nlblks(s, 1, size, true));
    EXPECT_EQ(s->root_blk_no, 0);
    auto root = bmp_blk_img(s, 0);
    const Block *r = (const Block *)root.data();
    EXPECT_EQ(blk_type(r), c.root_type);
    if (c.root_type == BMP_NLEAF) {
      // The type-10 level, reached down the left edge, chains left to right.
      int len = 0, first = bmp_nlrow_child(blk_get_tup(r, 0, &len)), n = 0;
      while (blk_type((const Block *)bmp_blk_img(s, first).data()) == BMP_NLEAF)
        first = bmp_nlrow_child(blk_get_tup((const Block *)bmp_blk_img(s, first).data(), 0, &len));
      for (int b = first; b > 0; b = blk_next((const Block *)bmp_blk_img(s, b).data())) {
        EXPECT_EQ(blk_type((const Block *)bmp_blk_img(s, b).data()), BMP_NLEAF1);
        // A tenth of each block stays free.
        EXPECT_GE(blk_free_size((const Block *)bmp_blk_img(s, b).data()), g_blk_size / 10);
        ++n;
      }
      EXPECT_GT(n, 1);
    }
    std::vector<std::string> errs;
    bmp_check_tree(s, errs);
    EXPECT_TRUE(errs.empty()) << errs[0];
    EXPECT_EQ(bmp_chain_model(s), model);
    for (int k : {0, c.leaves * c.per / 2, c.leaves * c.per - 1}) {
      std::string key = bmp_pad_key_r(k, c.pad);
      BmpBound b({{0, key}});
      EXPECT_EQ(bmp_read_range(s, b, b), (std::vector<int64_t>{64 * k, 64 * k + 7})) << k;
    }
    // Described and changed like any tree afterwards.
    ZM_OK(get_bmplet_info(0, s->store_no, 1));
    std::string key = bmp_pad_key_r(5, c.pad);
    EXPECT_EQ(bmp_ins(s, 64 * 5 + 1, key), 0);
    EXPECT_EQ(bmp_del(s, 64 * 5 + 7, key), 0);
    BmpBound b({{0, key}});
    EXPECT_EQ(bmp_read_range(s, b, b), (std::vector<int64_t>{320, 321}));
    EXPECT_EQ(bt_test::held_latches(), 0);
  }
}
