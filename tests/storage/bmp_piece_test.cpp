// Bitmap piece lists and whole-piece splits: the pickers' bisections (a key
// equal to a piece's low key, one piece, unbounded range ends), list growth
// past 128, split additions and appends applied once; split_bmplet's two
// halves hold the old piece's rows, the first at least half of them, and
// the descriptor names the second half's first row.
#include <gtest/gtest.h>

#include "base/mem_ctx.h"
#include "bmp_env.h"
#include "storage/bmp/bmp_list.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/txn/lock.h"

using namespace bmp_test;
using bt_test::BtEnv;
using bt_test::kRaw;

namespace {

// A descriptor of global store g with low key `key` (none: key-less).
std::vector<uint8_t> bmp_desc(uint32_t g, const std::string *key) {
  std::vector<uint8_t> d;
  if (!key) {
    d.assign(BMP_MIN_DESC_LEN, 0);
    memcpy(d.data(), &g, 4);
    bmp_wr16(d.data(), 4, BMP_MIN_DESC_LEN);
    return d;
  }
  d.assign(8 + key->size(), 0);
  memcpy(d.data(), &g, 4);
  bmp_wr16(d.data(), 4, (int)d.size());
  bmp_wr16(d.data(), 6, 8);
  memcpy(d.data() + 8, key->data(), key->size());
  return d;
}

// A list of the key-less head (gstore 1) and pieces 2.. with the keys given.
struct BmpList {
  MemCtx *mem = curr_mem();
  BtParti p{1, 0, nullptr};
  explicit BmpList(const std::vector<std::string> &keys) {
    auto h = bmp_desc(1, nullptr);
    p.head_gsto_no = 0;  // the head's own append is refused below
    append_new_bmplet(&p, mem, h.data());
    p.head_gsto_no = 1;
    uint32_t g = 2;
    for (auto &k : keys) {
      auto d = bmp_desc(g++, &k);
      append_new_bmplet(&p, mem, d.data());
    }
  }
  ~BmpList() { free_btlet_list(&p); }
};

}  // namespace

TEST(BmpPieces, Pickers_CaseTable) {
  BtEnv env(1);
  BmpList l({"c", "f", "f", "k"});  // elements 0 (none), 1 c, 2 f, 3 f, 4 k
  struct Case {
    const char *key;
    int ins, del_start, del_end;
  };
  const Case cases[] = {
      {"a", 0, 0, 0}, {"c", 0, 0, 1}, {"d", 1, 1, 1}, {"f", 1, 1, 3}, {"g", 3, 3, 3}, {"k", 3, 3, 4}, {"z", 4, 4, 4},
  };
  for (const Case &c : cases) {
    auto r = bmp_row1(0, c.key);
    int s = -1, e = -1;
    EXPECT_EQ(bmp_ins_piece(&l.p, r.data(), kRaw, 1), c.ins) << c.key;
    bmp_del_pieces(&l.p, r.data(), kRaw, 1, &s, &e);
    EXPECT_EQ(s, c.del_start) << c.key;
    EXPECT_EQ(e, c.del_end) << c.key;
  }
  using Slots = std::vector<std::pair<int, std::string>>;
  struct Range {
    const char *id;
    Slots lo, hi;
    int start, end;
  };
  const Range ranges[] = {
      {"unbounded", {{-1, ""}}, {{1, ""}}, 0, 4},
      {"no slots", {}, {}, 0, 4},
      {"one key", {{0, "f"}}, {{0, "f"}}, 1, 3},
      {"between keys", {{0, "d"}}, {{0, "e"}}, 1, 1},
      {"to the end", {{0, "g"}}, {{1, ""}}, 3, 4},
      {"empty", {{1, ""}}, {{0, "a"}}, 4, 0},
  };
  for (const Range &r : ranges) {
    BmpBound lo(r.lo), hi(r.hi);
    int s = -1, e = -1;
    bmp_key_pieces(&l.p, &lo.key, &hi.key, kRaw, 1, &s, &e);
    EXPECT_EQ(s, r.start) << r.id;
    EXPECT_EQ(e, r.end) << r.id;
  }
  // One piece: element 0 whatever the key.
  BmpList one({});
  auto r = bmp_row1(0, "q");
  EXPECT_EQ(bmp_ins_piece(&one.p, r.data(), kRaw, 1), 0);
}

TEST(BmpPieces, ListChanges_AppliedOnceAndGrownBy128) {
  BtEnv env(1);
  BmpList l({});
  std::vector<std::string> keys;
  for (int i = 0; i < 127; ++i) keys.push_back(bt_test::be_key((uint64_t)(10 * (i + 1))));
  for (size_t i = 0; i < keys.size(); ++i) {
    auto d = bmp_desc((uint32_t)(2 + i), &keys[i]);
    EXPECT_TRUE(append_new_bmplet(&l.p, l.mem, d.data()));
  }
  ASSERT_EQ(l.p.let_num, 128);
  void **before = l.p.lets;
  // Appending the head or the last again changes nothing.
  auto head = bmp_desc(1, nullptr), last = bmp_desc(128, &keys.back());
  EXPECT_FALSE(append_new_bmplet(&l.p, l.mem, head.data()));
  EXPECT_FALSE(append_new_bmplet(&l.p, l.mem, last.data()));
  // The 129th element: a split of piece 5 (key 40), applied once.
  std::string k = bt_test::be_key(45);
  auto half = bmp_desc(900, &k);
  EXPECT_TRUE(add_new_split_bmplet(&l.p, l.mem, 5, half.data()));
  EXPECT_FALSE(add_new_split_bmplet(&l.p, l.mem, 5, half.data())) << "announced twice";
  EXPECT_FALSE(add_new_split_bmplet(&l.p, l.mem, 7777, half.data())) << "a piece not listed";
  EXPECT_EQ(l.p.let_num, 129);
  EXPECT_NE(l.p.lets, before) << "grown to 256";
  EXPECT_EQ(bmp_desc_gsto((const uint8_t *)l.p.lets[5]), 900u);
  auto r = bmp_row1(0, bt_test::be_key(46));
  EXPECT_EQ(bmp_ins_piece(&l.p, r.data(), kRaw, 1), 5);
}

TEST(BmpPieces, SplitBmplet_HalvesHoldEveryRow) {
  BtEnv env(1);
  Store *from = env.new_store(170), *lo = env.new_store(170), *hi = env.new_store(171);
  ZM_OK(get_bmplet_info(0, from->store_no, 1));
  BmpModel model;
  int i = 0;
  for (; bmp_ins(from, 64 * i + 3, bmp_pad_key_r(i % 97, 300)) == 0 && i < 5000; ++i)
    model[bmp_pad_key_r(i % 97, 300)].insert(64 * i + 3);
  ASSERT_TRUE(from->copy_flags & STO_C_FULL) << "filled to the full flag";
  const auto old = bmp_entries(from);
  uint8_t *d = nullptr;
  {
    IpgStoreLock x(from->store_no, LOCK_X);
    ZM_OK(d = split_bmplet(from, lo, hi, 1));
  }
  ASSERT_TRUE(d);
  auto a = bmp_entries(lo), b = bmp_entries(hi);
  EXPECT_EQ(a.size() + b.size(), old.size());
  EXPECT_GE(a.size() + 1, (old.size() + 1) / 2) << "the first half has at least half the rows";
  EXPECT_EQ(bmp_desc_gsto(d), 171u);
  int len = 0;
  const uint8_t *k = bmp_key_field(bmp_desc_key(d), 0, 1, &len);
  EXPECT_EQ(std::string((const char *)k, (size_t)len), b[0].key);
  mc_free(curr_mem(), d);
  for (Store *s : {lo, hi}) {
    std::vector<std::string> errs;
    bmp_check_tree(s, errs);
    EXPECT_TRUE(errs.empty()) << errs[0];
    EXPECT_EQ(s->root_blk_no, 0);
    EXPECT_FALSE(s->copy_flags & STO_C_FULL);
  }
  BmpModel both = bmp_chain_model(lo);
  for (auto &[key, pos] : bmp_chain_model(hi)) both[key].insert(pos.begin(), pos.end());
  EXPECT_EQ(both, model);
  // Both halves take inserts again; the old piece is unchanged.
  EXPECT_EQ(bmp_ins(lo, 1, bmp_pad_key_r(0, 300)), 0);
  EXPECT_EQ(bmp_ins(hi, 2, bmp_pad_key_r(96, 300)), 0);
  EXPECT_EQ(bmp_entries(from).size(), old.size());
  EXPECT_EQ(bt_test::held_latches(), 0);
}
