// Ftlet pages: the fresh store, row layouts, appends, inserts into full
// rows with their pushed-out items, deletes, prefix reads, splits, the
// full store, the word order and a random workload against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <map>
#include <random>
#include <set>

#include "ft_env.h"
#include "storage/btree/bt_int.h"

using namespace ft_test;
using bt_test::bt_blk_image;
using bt_test::held_latches;

namespace {

class FtletPage : public ::testing::Test {
 protected:
  explicit FtletPage(int chunk_mb = 1) : env_(chunk_mb) {}
  bt_test::BtEnv env_;
  wal_test::WalEnv wal_;
  Store *fresh() {
    Store *s = env_.new_store();
    get_ftlet_info(0, s->store_no);
    return s;
  }
  const Block *blk(const Store *s, int b, std::vector<uint8_t> &img) {
    img = bt_blk_image(s, b);
    return (const Block *)img.data();
  }
  std::vector<int64_t> read(Store *s, const std::string &t) {
    std::vector<int64_t> v;
    ftlet_get_rowposs(s, (const uint8_t *)t.data(), (int)t.size(), v);
    std::sort(v.begin(), v.end());
    return v;
  }
};

TEST_F(FtletPage, FreshStoreAndRowLayouts) {
  Store *s = env_.new_store();
  uint8_t *d = get_ftlet_info(0, s->store_no);
  uint32_t g;
  memcpy(&g, d, 4);
  EXPECT_EQ(g, s->gsto_no);
  EXPECT_EQ(d[4] | d[5] << 8, 0);
  std::vector<uint8_t> i0, i1;
  const Block *root = blk(s, 0, i0), *leaf = blk(s, 1, i1);
  EXPECT_EQ(blk_type(root), FT_NLEAF1);
  EXPECT_EQ(blk_type(leaf), FT_LEAF);
  int len = 0;
  const uint8_t *r = blk_get_tup(root, 0, &len);
  ASSERT_EQ(len, 14);
  EXPECT_EQ(ft_nlrow_pos(r), 0);
  EXPECT_EQ(ft_nlrow_child(r), 1);
  EXPECT_EQ(ft_nlrow_wlen(r), 0);
  r = blk_get_tup(leaf, 0, &len);
  ASSERT_EQ(len, 4);
  EXPECT_EQ(std::vector<uint8_t>(r, r + 4), std::vector<uint8_t>(4, 0));
  // Formatted once: a second call keeps the blocks.
  uint64_t v = blk_version(leaf);
  get_ftlet_info(0, s->store_no);
  EXPECT_EQ(blk_version(blk(s, 1, i1)), v);

  struct Case {
    std::string word;
    int status;
    std::vector<uint8_t> head;
  };
  const std::string w1023(1023, 'W');
  for (const Case &c : {Case{"ab", 0, {0x81, 0x00}}, Case{w1023, 0, {0xC1, 0xFF}},
                        Case{std::string(1024, 'X'), 15, {}}, Case{"", 15, {}}}) {
    SCOPED_TRACE(c.word.size());
    int res = -1;
    try {
      res = ft_ins(s, c.word, 100, 3);
    } catch (ZMEx &e) {
      res = e.no;
    }
    ASSERT_EQ(res, c.status);
    if (c.status) continue;
    for (const FtRow &row : ft_leaf_rows(s))
      if (row.word == c.word) {
        EXPECT_EQ(row.items, (std::vector<FtItem>{{100, 3}}));
      }
    std::vector<uint8_t> img;
    const Block *lb = blk(s, 1, img);
    for (int i = 1; i < blk_slot_num(lb); ++i) {
      const uint8_t *t = blk_get_tup(lb, i, &len);
      if (ft_lrow_wlen(t) != (int)c.word.size()) continue;
      EXPECT_EQ(len, (int)c.word.size() + 12);
      EXPECT_EQ(std::vector<uint8_t>(t, t + 2), c.head);
    }
  }
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(FtletPage, AppendsFullRowsAndEqualPositions) {
  Store *s = fresh();
  for (int i = 1; i <= 31; ++i) ASSERT_EQ(ft_ins(s, "w", 10 * i, 2), 0);
  auto mark = xlog_put_pos.load();
  ASSERT_EQ(ft_ins(s, "w", 1000, 5), 0);  // the 32nd item, in place
  EXPECT_EQ(ft_kinds(ft_records(mark), 62, 69), (std::vector<int>{67}));
  mark = xlog_put_pos.load();
  ASSERT_EQ(ft_ins(s, "w", 2000, 200), 0);  // above the full row: a new row, count capped
  EXPECT_EQ(ft_kinds(ft_records(mark), 62, 69), (std::vector<int>{64}));
  auto rows = ft_leaf_rows(s);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].items.size(), 32u);
  EXPECT_EQ(rows[2].items, (std::vector<FtItem>{{2000, 127}}));

  // Below the full row's last item: it enters in place and the last item
  // (1000, 5) becomes a row of its own.
  mark = xlog_put_pos.load();
  const std::string ws = "w";
  Word w = ft_word(ws, 9);
  ASSERT_EQ(ftlet_insert_item(s, &w, 55), 0);
  EXPECT_EQ(ft_kinds(ft_records(mark), 62, 69), (std::vector<int>{68, 64}));
  EXPECT_EQ(w.count, 5);
  rows = ft_leaf_rows(s);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].items[5], (FtItem{55, 9}));
  EXPECT_EQ(rows[1].items.back(), (FtItem{310, 2}));
  EXPECT_EQ(rows[2].items, (std::vector<FtItem>{{1000, 5}}));

  // Equal positions: appended after the equal item, inserted before it.
  ASSERT_EQ(ft_ins(s, "e", 7, 1), 0);
  ASSERT_EQ(ft_ins(s, "e", 7, 2), 0);
  rows = ft_leaf_rows(s);
  auto it = std::find_if(rows.begin(), rows.end(), [](const FtRow &r) { return r.word == "e"; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->items, (std::vector<FtItem>{{7, 1}, {7, 2}}));
  ASSERT_EQ(ft_ins(s, "w", 10, 8), 0);  // into the full row, before the equal (10, 2)
  rows = ft_leaf_rows(s);
  it = std::find_if(rows.begin(), rows.end(), [](const FtRow &r) { return r.word == "w"; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->items[0], (FtItem{10, 8}));
  EXPECT_EQ(it->items[1], (FtItem{10, 2}));

  // Each item keeps its place after all this: the row chain in word and
  // position order.
  for (size_t i = 1; i < rows.size(); ++i) {
    int c = ft_word_cmp((const uint8_t *)rows[i - 1].word.data(), (int)rows[i - 1].word.size(),
                        (const uint8_t *)rows[i].word.data(), (int)rows[i].word.size());
    ASSERT_LE(c, 0);
    if (c == 0 && !rows[i - 1].items.empty()) {
      ASSERT_LE(ft_decode(rows[i - 1].items.back().stored), ft_decode(rows[i].items[0].stored));
    }
  }
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(FtletPage, DeletesAndPrefixReads) {
  Store *s = fresh();
  for (auto &[w, p] : std::vector<std::pair<std::string, int64_t>>{
           {"ab", 1}, {"abc", 2}, {"abc", 3}, {"abd", 4}, {"a", 5}, {"b", 6}, {"ab", 7}})
    ASSERT_EQ(ft_ins(s, w, p), 0);
  EXPECT_EQ(read(s, "ab"), (std::vector<int64_t>{1, 2, 3, 4, 7}));
  EXPECT_EQ(read(s, "abc"), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(read(s, ""), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(read(s, "abx"), (std::vector<int64_t>{}));
  EXPECT_EQ(ft_del(s, "abc", 3), 0);
  EXPECT_EQ(ft_del(s, "abc", 3), 802);
  EXPECT_EQ(ft_del(s, "abc", 4), 802);
  EXPECT_EQ(read(s, "ab"), (std::vector<int64_t>{1, 2, 4, 7}));
  auto rows = ft_leaf_rows(s);
  auto it = std::find_if(rows.begin(), rows.end(), [](const FtRow &r) { return r.word == "abc"; });
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(it->items, (std::vector<FtItem>{{2, 1}, {-5, 1}}));
  // A pushed-out deleted item keeps its mark in its new row.
  for (int i = 10; i < 41; ++i) ASSERT_EQ(ft_ins(s, "abc", i), 0);  // 33 items in two rows
  EXPECT_EQ(ft_del(s, "abc", 40), 0);
  ASSERT_EQ(ft_ins(s, "abc", 1), 0);
  rows = ft_leaf_rows(s);
  std::vector<FtItem> all;
  for (auto &r : rows)
    if (r.word == "abc") all.insert(all.end(), r.items.begin(), r.items.end());
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const FtItem &i) { return i.stored < 0; }), 2);
  EXPECT_EQ(ftlet_get_irow_num(s), (uint32_t)rows.size());
  uint8_t empty[12] = {};
  EXPECT_EQ(ZM_ERR(ftlet_delete(s, empty)), 15);
  EXPECT_EQ(held_latches(), 0);
}

// Random positions leave many short rows: a chunk of 8 MiB holds them.
class FtletBig : public FtletPage {
 protected:
  FtletBig() : FtletPage(8) {}
};

TEST_F(FtletBig, SplitsAndRandomWorkload) {
  Store *s = fresh();
  std::mt19937 rng(5);
  std::map<std::string, std::multiset<int64_t>> model;
  std::string pad(600, 'p');
  int64_t pos = 1;
  bool root_split_seen = false;
  for (int i = 0; i < 3000; ++i) {
    std::string w = std::to_string(rng() % 300) + pad;
    int64_t p = (int64_t)(rng() % 100000) + 1;
    ASSERT_EQ(ft_ins(s, w, p), 0) << i;
    model[w].insert(p);
    if (!root_split_seen) {
      std::vector<uint8_t> img;
      const Block *root = blk(s, 0, img);
      if (blk_type(root) == FT_NLEAF) {
        root_split_seen = true;
        // The first root split: two rows to L and R, L's next R, R's 0,
        // the sentinel still first in block 1.
        ASSERT_EQ(blk_slot_num(root), 2);
        int len = 0;
        int l = ft_nlrow_child(blk_get_tup(root, 0, &len)), r = ft_nlrow_child(blk_get_tup(root, 1, &len));
        std::vector<uint8_t> li, ri, b1;
        EXPECT_EQ(blk_next(blk(s, l, li)), r);
        EXPECT_EQ(blk_next(blk(s, r, ri)), 0);
        EXPECT_EQ(blk_get_tup(blk(s, 1, b1), 0, &len)[0], 0);
        EXPECT_EQ(len, 4);
      }
    }
    ++pos;
  }
  EXPECT_TRUE(root_split_seen);
  for (int i = 0; i < 500; ++i) {
    auto it = model.begin();
    std::advance(it, rng() % model.size());
    if (it->second.empty()) continue;
    int64_t p = *it->second.begin();
    int r = ft_del(s, it->first, p);
    ASSERT_EQ(r, 0);
    it->second.erase(it->second.find(p));
  }
  for (const char *prefix : {"", "1", "12", "399", "7"}) {
    std::vector<int64_t> want;
    for (auto &[w, ps] : model)
      if (w.compare(0, strlen(prefix), prefix) == 0) want.insert(want.end(), ps.begin(), ps.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(read(s, prefix), want) << prefix;
  }
  // The rows of one word cover ranges that follow each other (the leaf
  // search of a delete relies on it).
  auto rows = ft_leaf_rows(s);
  for (size_t j = 1; j < rows.size(); ++j)
    if (rows[j].word == rows[j - 1].word) {
      ASSERT_LE(ft_decode(rows[j - 1].items.back().stored), ft_decode(rows[j].items[0].stored)) << j;
    }
  EXPECT_EQ(ftlet_get_irow_num(s), (uint32_t)rows.size());
  EXPECT_EQ(held_latches(), 0);
}

TEST_F(FtletPage, FullStoreAnswers47) {
  struct Case {
    int free_blks;
    int want;
  };
  for (const Case &c : {Case{10, 0}, Case{9, 47}}) {
    SCOPED_TRACE(c.free_blks);
    Store *s = fresh();
    s->hot_blk_no = (int16_t)(blks_per_chunk() - 1 - c.free_blks);
    int16_t hot = s->hot_blk_no;
    std::string pad(500, 'q');
    int res = 0;
    for (int i = 0; i < 100 && res == 0 && s->hot_blk_no == hot; ++i) res = ft_ins(s, std::to_string(1000 + i) + pad, i + 1);
    EXPECT_EQ(res, c.want);
    if (c.want == 47) {
      EXPECT_TRUE(s->copy_flags & STO_C_FULL);
      EXPECT_EQ(ft_ins(s, "a", 1), 47);
      EXPECT_EQ(ft_del(s, "1000" + pad, 1), 0);  // deletes go on
      EXPECT_EQ(read(s, "1001"), (std::vector<int64_t>{2}));
    }
  }
  // A word's full row that cannot grow, in a block without room and fewer
  // than 10 spare blocks: 47 with nothing changed and the flag clear.
  Store *s = fresh();
  for (int i = 0; i < 32; ++i) ASSERT_EQ(ft_ins(s, "k", 2 * i + 2), 0);
  std::vector<uint8_t> img;
  for (int n = 0; blk_free_size(blk(s, 1, img)) > 17; ++n) {
    int f = blk_free_size(blk(s, 1, img));
    std::string w;
    if (f - 26 >= 5) {
      w = "z" + std::to_string(1000 + n);
      w.resize((size_t)std::min(1000, f - 26), 'y');
    } else {
      w = std::string(1, (char)('A' + n % 26));
    }
    ASSERT_EQ(ft_ins(s, w, 1), 0);
  }
  ASSERT_EQ(s->hot_blk_no, 1) << "the leaf filled without a split";
  s->hot_blk_no = (int16_t)(blks_per_chunk() - 1 - 9);
  auto before = ft_masked(bt_blk_image(s, 1));
  EXPECT_EQ(ft_ins(s, "k", 3), 47);
  EXPECT_EQ(ft_masked(bt_blk_image(s, 1)), before);
  EXPECT_FALSE(s->copy_flags & STO_C_FULL);
  EXPECT_EQ(held_latches(), 0);
}

TEST(FtletOrder, WiCmp) {
  auto val = [](const std::string &w) {
    std::vector<uint8_t> v(4 + w.size());
    uint16_t l = (uint16_t)w.size();
    memcpy(v.data() + 2, &l, 2);
    memcpy(v.data() + 4, w.data(), w.size());
    return v;
  };
  auto a = val("ab"), b = val("abc"), c = val("b"), hi = val("\xff");
  EXPECT_EQ(wi_cmp(a.data(), 0, b.data(), 0), -1);
  EXPECT_EQ(wi_cmp(b.data(), 0, a.data(), 0), 1);
  EXPECT_EQ(wi_cmp(b.data(), 0, c.data(), 0), -1);
  EXPECT_EQ(wi_cmp(c.data(), 0, hi.data(), 0), -1);  // unsigned bytes
  EXPECT_EQ(wi_cmp(a.data(), 0, a.data(), 0), 0);
  EXPECT_EQ(wi_cmp(nullptr, 0, a.data(), 0), 1);
  EXPECT_EQ(wi_cmp(a.data(), 0, nullptr, 0), -1);
  EXPECT_EQ(wi_cmp(nullptr, 0, nullptr, 0), 0);
}

}  // namespace

namespace {

// Leaves written as a bulk build does (from block 1, rows in word order),
// then the upper levels rebuilt over them.
class FtletRebuild : public FtletPage {
 protected:
  FtletRebuild() : FtletPage(8) {}
  // n rows of 500-byte words into fresh leaves; the separator bytes of the
  // leaf level.
  int fill(Store *s, int n) {
    get_ftlet_info(0, s->store_no);
    s->root_blk_no = -1;
    std::string pad(500, 'b');
    int size = 0;
    Buffer *b = bt_lock_blk(s, 1, 2);
    for (int i = 0; i < n; ++i) {
      std::string w = std::to_string(100000 + i) + pad;
      uint8_t row[600];
      int len = ft_make_lrow((const uint8_t *)w.data(), (int)w.size(), i + 1, 1, row);
      if (len + 4 >= blk_free_size(b->data)) {
        int16_t nb = bt_take_blk(s);
        set_blk_next(b->data, nb);
        unlock_buff(b, 1, true);
        b = bt_lock_blk(s, nb, 2, BUFF_NEW);
        bt_format_blk(s, b->data, FT_LEAF, -1, 0);
      }
      if (blk_slot_num(b->data) == 0) size += (int)w.size() + 16;
      blk_insert_tup(b->data, row, (int16_t)len);
    }
    unlock_buff(b, 1, true);
    return size + 16;
  }
};

TEST_F(FtletRebuild, OneOrTwoLevels) {
  struct Case {
    int rows;
    int root_type;
  };
  for (const Case &c : {Case{40, FT_NLEAF1}, Case{3000, FT_NLEAF}}) {
    SCOPED_TRACE(c.rows);
    Store *s = env_.new_store();
    int size = fill(s, c.rows);
    EXPECT_EQ(ZM_ERR(get_ftlet_info(0, s->store_no)), 329) << "refused while the build fills it";
    ASSERT_EQ(ftlet_rebuild_nlblks(s, size, true), 0);
    EXPECT_EQ(s->root_blk_no, 0);
    std::vector<uint8_t> img;
    const Block *root = blk(s, 0, img);
    EXPECT_EQ(blk_type(root), c.root_type);
    if (c.root_type == FT_NLEAF) {
      // Type-13 blocks chained left to right under the root.
      int len = 0, child = ft_nlrow_child(blk_get_tup(root, 0, &len)), n = 0;
      for (std::vector<uint8_t> ci; child > 0; ++n) {
        const Block *cb = blk(s, child, ci);
        EXPECT_EQ(blk_type(cb), FT_NLEAF1);
        child = blk_next(cb);
      }
      EXPECT_EQ(n, blk_slot_num(root));
    }
    EXPECT_EQ(ftlet_get_irow_num(s), (uint32_t)c.rows + 1);
    EXPECT_EQ(read(s, "100007"), (std::vector<int64_t>{8}));
    EXPECT_EQ(read(s, "1000").size(), std::min(c.rows, 100) + 0u);
    // The rebuilt tree takes inserts.
    ASSERT_EQ(ft_ins(s, "100007" + std::string(500, 'b'), 99999), 0);
    EXPECT_EQ(read(s, "100007"), (std::vector<int64_t>{8, 99999}));
    EXPECT_EQ(held_latches(), 0);
  }
}

}  // namespace

namespace {

// Ascending positions under random words, deletes drawn from all live
// items (the shape of the row upkeep's load).
TEST_F(FtletBig, AscendingPositionsRandomDeletes) {
  Store *s = fresh();
  std::mt19937 rng(9);
  std::vector<std::pair<std::string, int64_t>> live;
  for (int i = 1; i <= 6000; ++i) {
    if (!live.empty() && rng() % 4 == 0) {
      size_t at = rng() % live.size();
      ASSERT_EQ(ft_del(s, live[at].first, live[at].second), 0) << i;
      live.erase(live.begin() + (long)at);
      continue;
    }
    std::string w = "W" + std::to_string(rng() % 48) + std::string(160, 'a');
    ASSERT_EQ(ft_ins(s, w, i, (uint16_t)(1 + rng() % 5)), 0) << i;
    live.emplace_back(w, i);
  }
  std::vector<int64_t> want;
  for (auto &[w, p] : live) want.push_back(p);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(read(s, "W"), want);
}

}  // namespace

namespace {

// A full ftlet split into two new stores by whole leaf blocks: every item
// in one of them, in order, the first part at least half the rows, the
// descriptor naming the second part's first row.
TEST_F(FtletBig, SplitIntoTwoStores) {
  Store *s = fresh();
  std::mt19937 rng(12);
  std::string pad(300, 's');
  std::vector<std::string> words;
  for (int i = 1; i <= 3000; ++i) {
    words.push_back(std::to_string(rng() % 500) + pad);
    ASSERT_EQ(ft_ins(s, words.back(), i), 0);
  }
  for (int i = 1; i <= 3000; i += 7) ASSERT_EQ(ft_del(s, words[(size_t)i - 1], i), 0);  // marked items travel too
  auto before = ft_leaf_rows(s);
  Store *a = env_.new_store(90), *b = env_.new_store(91);
  uint8_t *d = nullptr;
  ZM_OK(d = split_ftlet(s, a, b));
  ASSERT_NE(d, nullptr);
  auto ra = ft_leaf_rows(a), rb = ft_leaf_rows(b);
  EXPECT_GE(ra.size() * 2, before.size());
  ASSERT_FALSE(rb.empty());
  uint32_t g;
  uint16_t wl;
  memcpy(&g, d, 4);
  memcpy(&wl, d + 4, 2);
  EXPECT_EQ(g, b->gsto_no);
  EXPECT_EQ(std::string((const char *)d + 6, wl), rb[0].word);
  // The rows in the same order, split between the two.
  std::vector<ft_test::FtRow> joined = ra;
  joined.insert(joined.end(), rb.begin(), rb.end());
  ASSERT_EQ(joined.size(), before.size());
  for (size_t i = 0; i < joined.size(); ++i) {
    EXPECT_EQ(joined[i].word, before[i].word);
    EXPECT_EQ(joined[i].items, before[i].items);
  }
  // Both are usable trees: reads and inserts work.
  EXPECT_EQ(read(a, "").size() + read(b, "").size(), read(s, "").size());
  EXPECT_EQ(ft_ins(b, rb[0].word, 999999), 0);
  EXPECT_EQ(a->root_blk_no, 0);
  EXPECT_EQ(held_latches(), 0);
  // A store of a single leaf cannot be halved.
  Store *one = fresh();
  ASSERT_EQ(ft_ins(one, "x", 1), 0);
  Store *c = env_.new_store(92), *e = env_.new_store(93);
  EXPECT_EQ(ZM_ERR(split_ftlet(one, c, e)), 47);
  EXPECT_EQ(held_latches(), 0);
}

}  // namespace

namespace {

// Writers of one ftlet at once (inserts that split, deletes) and a reader:
// every item lands once, and the reads never fail.
TEST_F(FtletBig, ConcurrentWritersAndReader) {
  Store *s = fresh();
  constexpr int kThreads = 4, kEach = 2000;
  std::atomic<int> bad{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      StoThdScope thd;
      std::mt19937 rng((unsigned)t + 1);
      std::string pad(200, 'c');
      for (int i = 0; i < kEach; ++i) {
        int64_t p = (int64_t)t * kEach + i + 1;
        std::string w = std::to_string(rng() % 300) + pad;
        try {
          if (ft_ins(s, w, p) != 0) ++bad;
          if (i % 5 == 0 && ft_del(s, w, p) != 0) ++bad;
        } catch (ZMEx &) {
          ++bad;
        }
      }
    });
  std::thread reader([&] {
    StoThdScope thd;
    while (!done.load()) {
      try {
        std::vector<int64_t> v;
        ftlet_get_rowposs(s, (const uint8_t *)"1", 1, v);
      } catch (ZMEx &) {
        ++bad;
      }
    }
  });
  for (auto &t : ts) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  std::vector<int64_t> want;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      if (i % 5 != 0) want.push_back((int64_t)t * kEach + i + 1);
  EXPECT_EQ(read(s, ""), want);
  EXPECT_EQ(held_latches(), 0);
}

}  // namespace
