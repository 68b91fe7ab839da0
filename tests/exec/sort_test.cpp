// The sort engine: order and NULL placement in memory, spilled runs and
// merge passes, equal keys across runs, positioned reads, the item limit,
// memory and cancel errors, cleanup and reuse.
#include <algorithm>
#include <random>

#include "exec/sort.h"
#include "exec/sort_env.h"
#include "storage/btree/btlet.h"
#include "storage/sto_thd.h"

namespace {

class SortTest : public SpillTest {
 protected:
  // Rows {key, seq} (and a payload when given), sorted by the key list.
  Sort *sort_rows(CmpItem *keys, const std::vector<int32_t> &vals, const std::string &pad = "") {
    Sort *s = create_sort(mem_, SORT_SROW, 0);
    s->keys = keys;
    for (size_t i = 0; i < vals.size(); ++i) {
      auto c = int_cells({vals[i], (int32_t)i}, pad);
      sort_add_srow(s, c.data(), (int)c.size());
      free_cells(c);
    }
    do_sort(s);
    sort_begin(s);
    return s;
  }
  static std::vector<int32_t> read_col(Sort *s, int col) {
    std::vector<int32_t> out;
    while (const uint8_t *r = sort_next_row(s)) out.push_back(srow_int(r, col));
    return out;
  }
};

constexpr int32_t kNullKey = INT32_MIN;

TEST_F(SortTest, InMemory_DirectionsAndNullPlacement) {
  struct Case {
    const char *id;
    int dir, nulls_first;
    std::vector<int32_t> want;
  } cases[] = {
      {"asc default", 1, -1, {1, 2, 3, 3, kNullKey, kNullKey}},
      {"desc default", 0, -1, {kNullKey, kNullKey, 3, 3, 2, 1}},
      {"asc nulls first", 1, 1, {kNullKey, kNullKey, 1, 2, 3, 3}},
      {"desc nulls last", -1, 0, {3, 3, 2, 1, kNullKey, kNullKey}},
  };
  for (const Case &c : cases) {
    Sort *s = sort_rows(key(0, TID_I4, c.dir, c.nulls_first), {3, kNullKey, 1, 3, kNullKey, 2});
    EXPECT_EQ(read_col(s, 0), c.want) << c.id;
    EXPECT_FALSE(sort_spilled(s)) << c.id;
    delete_sort(s);
  }
}

TEST_F(SortTest, InMemory_SecondKeyAndAllEqual) {
  // Ties on the first key go by the second, descending.
  Sort *s = sort_rows(key(0, TID_I4, 1, -1, key(1, TID_I4, 0)), {7, 7, 7, 7, 7, 7, 7, 7, 7});
  EXPECT_EQ(read_col(s, 1), (std::vector<int32_t>{8, 7, 6, 5, 4, 3, 2, 1, 0}));
  delete_sort(s);
  // Items that all compare equal come back, all of them.
  s = sort_rows(key(0, TID_I4, 1), std::vector<int32_t>(1000, 4));
  std::vector<int32_t> seq = read_col(s, 1);
  std::sort(seq.begin(), seq.end());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seq[(size_t)i], i);
  delete_sort(s);
  // Empty, then one item.
  s = sort_rows(key(0, TID_I4, 1), {});
  EXPECT_EQ(sort_next_row(s), nullptr);
  delete_sort(s);
  s = sort_rows(key(0, TID_I4, 1), {42});
  EXPECT_EQ(read_col(s, 0), std::vector<int32_t>{42});
  delete_sort(s);
}

TEST_F(SortTest, Spilled_ThreeRunsTwoPasses_SameOrderAsInMemory) {
  // Rows of ~420 bytes against 1 MB of work memory: three runs.
  std::vector<int32_t> vals(6000);
  for (size_t i = 0; i < vals.size(); ++i) vals[i] = (int32_t)((i * 7919) % 6000);
  vals[17] = kNullKey;
  vals[4000] = kNullKey;
  std::string pad(400, 'x');
  Sort *s = sort_rows(key(0, TID_I4, 0), vals, pad);
  EXPECT_TRUE(sort_spilled(s));
  EXPECT_EQ(s->spill_runs, 3u);
  EXPECT_EQ(s->passes, 2u);
  EXPECT_EQ(s->file2, nullptr);
  std::vector<int32_t> got = read_col(s, 0);
  delete_sort(s);

  set_work_mem(64);
  Sort *m = sort_rows(key(0, TID_I4, 0), vals, pad);
  EXPECT_FALSE(sort_spilled(m));
  EXPECT_EQ(read_col(m, 0), got);
  ASSERT_EQ(got.size(), vals.size());
  EXPECT_EQ(got[0], kNullKey);
  EXPECT_EQ(got[1], kNullKey);
  EXPECT_EQ(got[2], 5999);
  delete_sort(m);
}

TEST_F(SortTest, Spilled_EqualKeysLaterRunFirst) {
  // Every row has key 1: the merge writes run 1's rows before run 0's.
  std::string pad(400, 'y');
  Sort *s = sort_rows(key(0, TID_I4, 1), std::vector<int32_t>(3000, 1), pad);
  ASSERT_EQ(s->spill_runs, 2u);
  std::vector<int32_t> seq = read_col(s, 1);
  ASSERT_EQ(seq.size(), 3000u);
  // Run 0 holds seq 0 .. k-1 and run 1 the rest: some split p leaves
  // exactly run 1's numbers before it and run 0's after it.
  const int n = (int)seq.size();
  std::vector<int32_t> suffix_max((size_t)n + 1, -1);
  for (int i = n - 1; i >= 0; --i) suffix_max[(size_t)i] = std::max(suffix_max[(size_t)i + 1], seq[(size_t)i]);
  int32_t prefix_min = INT32_MAX;
  int split = -1;
  for (int p = 1; p < n && split < 0; ++p) {
    prefix_min = std::min(prefix_min, seq[(size_t)p - 1]);
    if (prefix_min == n - p && suffix_max[(size_t)p] == n - p - 1) split = p;
  }
  EXPECT_GT(split, 0) << "run 1's rows come first";
  delete_sort(s);
}

TEST_F(SortTest, ScanPos_RemembersInMemoryAndSpilled) {
  for (int mb : {64, 1}) {
    set_work_mem(mb);
    std::vector<int32_t> vals(5000);
    for (size_t i = 0; i < vals.size(); ++i) vals[i] = (int32_t)(vals.size() - i);
    Sort *s = sort_rows(key(0, TID_I4, 1), vals, std::string(300, 'p'));
    EXPECT_EQ(sort_spilled(s), mb == 1);
    for (int i = 0; i < 1234; ++i) ASSERT_NE(sort_next_row(s), nullptr);
    SortPos at = sort_get_scan_pos(s);
    for (int i = 0; i < 2000; ++i) ASSERT_NE(sort_next_row(s), nullptr);
    const uint8_t *r = sort_set_scan_pos(s, at);
    ASSERT_NE(r, nullptr) << mb;
    EXPECT_EQ(srow_int(r, 0), 1234) << mb;
    EXPECT_EQ(srow_int(sort_next_row(s), 0), 1235) << mb;
    EXPECT_EQ(sort_set_scan_pos(s, SortPos{5000, 0}), nullptr);
    EXPECT_EQ(sort_next_row(s), nullptr);
    // A restart reads from the first item again.
    sort_begin(s);
    EXPECT_EQ(srow_int(sort_next_row(s), 0), 1) << mb;
    delete_sort(s);
  }
}

TEST_F(SortTest, ItemLimit_270AndSortEmptied) {
  struct Case {
    int len;
    int err;
  } cases[] = {{SORT_MAX_ITEM, 0}, {SORT_MAX_ITEM + 1, SORT_OBJ_OVERSIZE}};
  auto by_bytes = [](const void *a, int la, const void *b, int lb) {
    int r = memcmp(a, b, (size_t)std::min(la, lb));
    return r ? r : la - lb;
  };
  for (const Case &c : cases) {
    Sort *s = create_sort(mem_, SORT_DATA, 0);
    CmpItem k{};
    k.cmp = by_bytes;
    s->keys = &k;
    std::string small = "abc";
    ZM_OK(sort_add_data(s, 3, small.data()));
    std::string big((size_t)c.len, 'z');
    EXPECT_EQ(ZM_ERR(sort_add_data(s, c.len, big.data())), c.err) << c.len;
    EXPECT_EQ(s->total, c.err ? 0 : 2) << c.len;
    EXPECT_EQ(s->keys, &k);
    // Usable afterwards with the same keys.
    ZM_OK(sort_add_data(s, 2, "ab"));
    ZM_OK(do_sort(s));
    sort_begin(s);
    int len = 0;
    const uint8_t *d = sort_next_data(s, &len);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string((const char *)d, (size_t)len), "ab");
    delete_sort(s);
  }
  // A row image over the limit through the cell adder.
  Sort *s = create_sort(mem_, SORT_SROW, 0);
  s->keys = key(0, TID_I4, 1);
  auto c = int_cells({1}, std::string(65600, 'q'));
  EXPECT_EQ(ZM_ERR(sort_add_srow(s, c.data(), (int)c.size())), SORT_OBJ_OVERSIZE);
  free_cells(c);
  delete_sort(s);
}

TEST_F(SortTest, Errors_NoWorkMemoryAndCancel) {
  set_work_mem(0);
  Sort *s = create_sort(mem_, SORT_SROW, 0);
  s->keys = key(0, TID_I4, 1);
  auto c = int_cells({1, 2});
  EXPECT_EQ(ZM_ERR(sort_add_srow(s, c.data(), 2)), 1040);
  EXPECT_EQ(s->total, 0);
  delete_sort(s);

  set_work_mem(1);
  s = sort_rows(key(0, TID_I4, 1), {});
  ZM_OK(sort_add_srow(s, c.data(), 2));
  sto_thd(curr_thd)->cancel_code = 101;
  EXPECT_EQ(ZM_ERR(do_sort(s)), ERR_ABORT);
  EXPECT_EQ(s->total, 0);
  // Another cancel code is dropped.
  ZM_OK(sort_add_srow(s, c.data(), 2));
  sto_thd(curr_thd)->cancel_code = 7;
  ZM_OK(do_sort(s));
  EXPECT_EQ(sto_thd(curr_thd)->cancel_code.load(), 0);
  free_cells(c);
  delete_sort(s);
}

// A cancellation that comes while a large run is sorted in memory stops
// the sort before it ends (error 1, the sort emptied), not when it is read.
TEST_F(SortTest, CancelDuringInMemorySort_StopsIt) {
  static int calls;
  calls = 0;
  CmpItem k{};
  // The cancel code arrives after the first partitions.
  k.cmp = [](const void *a, int la, const void *b, int lb) {
    if (++calls == 20000) sto_thd(curr_thd)->cancel_code = CANCEL_KILLED;
    int r = memcmp(a, b, (size_t)std::min(la, lb));
    return r ? r : la - lb;
  };
  Sort *s = create_sort(mem_, SORT_DATA, 0);
  s->keys = &k;
  std::mt19937 rng(9);
  for (int i = 0; i < 40000; ++i) {
    uint32_t v = rng();
    ZM_OK(sort_add_data(s, 4, &v));
  }
  EXPECT_EQ(ZM_ERR(do_sort(s)), ERR_ABORT);
  EXPECT_LT(calls, 200000) << "stopped early, not at the end of the sort";
  EXPECT_EQ(s->total, 0);
  EXPECT_EQ(sto_thd(curr_thd)->cancel_code.load(), 0) << "the code was taken";
  // The same sort works again.
  ZM_OK(sort_add_data(s, 2, "ab"));
  ZM_OK(do_sort(s));
  delete_sort(s);
}

TEST_F(SortTest, Cleanup_SortsAgainWithSameKeys) {
  std::vector<int32_t> vals(4000);
  std::mt19937 rng(5);
  for (auto &v : vals) v = (int32_t)(rng() % 100000);
  Sort *s = sort_rows(key(0, TID_I4, 1), vals, std::string(400, 'c'));
  ASSERT_TRUE(sort_spilled(s));
  cleanup_sort(s);
  EXPECT_FALSE(sort_spilled(s));
  EXPECT_EQ(s->file1, nullptr);
  for (int32_t v : {5, 3, 4}) {
    auto c = int_cells({v, 0});
    sort_add_srow(s, c.data(), 2);
    free_cells(c);
  }
  do_sort(s);
  sort_begin(s);
  EXPECT_EQ(read_col(s, 0), (std::vector<int32_t>{3, 4, 5}));
  delete_sort(s);
}

// Rows {int with ties and NULLs, text of up to 8 bytes or longer with
// shared prefixes, seq}: the first key is decoded once per item and the
// rest compared from the items, in the sort and in the merges. Every key
// list ends in seq, a total order: spilled must equal in memory, and each
// neighbour pair must be in order under sort_cmp.
TEST_F(SortTest, FirstKeyShortcut_TiesNullsAndTextMatchFullOrder) {
  std::mt19937 rng(11);
  const int n = 5000;
  std::vector<int32_t> ints(n);
  std::vector<std::string> texts(n);
  // Case, blanks and punctuation the collation weighs apart from byte order,
  // texts the word cannot hold (a non-ASCII byte, a control byte) beside
  // ones equal to them under the collation, and integers at their limits.
  const char *stems[] = {"b",    "ab",    "abcdefgh", "abcdefghi", "abcdefgh-long-key-", "zz", "AB", "ab ",
                         "Ab  x", "a\xC3\xA9", "ae",      "aE\x01",   "~",                  " ",  "A_b", "ab\t",
                         "ABCDEFGHI", "abcdefghI-", "abcdefghi\xC3\xA9", "abcdefghi\x01"};
  const int32_t limits[] = {INT32_MAX, INT32_MIN + 1, -1, 0, 1 << 30};
  for (int i = 0; i < n; ++i) {
    ints[(size_t)i] = rng() % 13 == 0  ? kNullKey
                      : rng() % 9 == 0 ? limits[rng() % 5]
                                       : (int32_t)(rng() % 50) - 25;
    texts[(size_t)i] = stems[rng() % (sizeof stems / sizeof *stems)];
    if (rng() % 2) texts[(size_t)i] += std::to_string(rng() % 40);
  }
  auto sorted = [&](CmpItem *keys, int mb) {
    set_work_mem(mb);
    Sort *s = create_sort(mem_, SORT_SROW, 0);
    s->keys = keys;
    const std::string pad(700, 'p');
    for (int i = 0; i < n; ++i) {
      ZMVar c[4]{};
      if (ints[(size_t)i] != kNullKey) var_set_scalar<int32_t>(&c[0], ints[(size_t)i]);
      SetData(&c[1], texts[(size_t)i].data(), (uint32_t)texts[(size_t)i].size());
      var_set_scalar<int32_t>(&c[2], i);
      SetData(&c[3], pad.data(), (uint32_t)pad.size());
      sort_add_srow(s, c, 4);
      for (auto &v : c) var_release(&v);
    }
    do_sort(s);
    EXPECT_EQ(sort_spilled(s), mb == 1);
    if (mb == 1) {
      EXPECT_GE(s->passes, 2u);
    }
    sort_begin(s);
    std::vector<int32_t> seq;
    std::vector<uint8_t> prev;
    while (const uint8_t *r = sort_next_row(s)) {
      if (!prev.empty()) {
        EXPECT_LE(sort_cmp(s, prev.data(), r), 0) << "after seq " << seq.back();
      }
      prev.assign(r, r + srow_len(r));
      seq.push_back(srow_int(r, 2));
    }
    delete_sort(s);
    return seq;
  };
  struct Case {
    const char *id;
    CmpItem *keys;
  } cases[] = {
      {"int asc, text desc", key(0, TID_I4, 1, -1, key(1, TID_CHAR, 0, -1, key(2, TID_I4, 1)))},
      {"int desc nulls last, text asc", key(0, TID_I4, 0, 0, key(1, TID_CHAR, 1, -1, key(2, TID_I4, 1)))},
      {"text asc, int asc nulls first", key(1, TID_CHAR, 1, -1, key(0, TID_I4, 1, 1, key(2, TID_I4, 0)))},
      {"text desc, seq", key(1, TID_CHAR, 0, -1, key(2, TID_I4, 1))},
  };
  for (const Case &c : cases) {
    std::vector<int32_t> mem = sorted(c.keys, 64);
    ASSERT_EQ(mem.size(), (size_t)n) << c.id;
    EXPECT_EQ(sorted(c.keys, 1), mem) << c.id;
    std::vector<int32_t> perm = mem;
    std::sort(perm.begin(), perm.end());
    for (int i = 0; i < n; ++i) ASSERT_EQ(perm[(size_t)i], i) << c.id;
  }
}

// B-tree leaf rows: two INTEGER key columns, the second NULL in one row.
TEST_F(SortTest, BtreeLeafRows_KeysAndNull) {
  auto lrow = [](int64_t pos, int32_t a, int32_t b) {
    std::vector<uint8_t> r(10 + 4 + 8);
    memcpy(r.data(), &pos, 8);
    int16_t len = (int16_t)(b == kNullKey ? 18 : 22);
    r.resize((size_t)len);
    memcpy(r.data() + 8, &len, 2);
    int16_t o0 = 14, o1 = (int16_t)(b == kNullKey ? -18 : 18);
    memcpy(r.data() + 10, &o0, 2);
    memcpy(r.data() + 12, &o1, 2);
    memcpy(r.data() + 14, &a, 4);
    if (b != kNullKey) memcpy(r.data() + 18, &b, 4);
    return r;
  };
  Sort *s = create_sort(mem_, SORT_BTROW, 0);
  s->keys = key(0, TID_I4, 1, -1, key(1, TID_I4, 1));
  std::vector<std::vector<uint8_t>> rows = {lrow(1, 2, 5), lrow(2, 1, 9), lrow(3, 2, kNullKey), lrow(4, 2, 3)};
  for (auto &r : rows) sort_add_btrow(s, r.data());
  do_sort(s);
  sort_begin(s);
  std::vector<int64_t> order;
  while (const uint8_t *r = sort_next_row(s)) order.push_back(bt_lrow_pos(r));
  EXPECT_EQ(order, (std::vector<int64_t>{2, 4, 1, 3}));
  delete_sort(s);
}

}  // namespace
