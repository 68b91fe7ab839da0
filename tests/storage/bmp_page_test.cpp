// Bitmap piece pages: the fresh store, bit placement, the set-bit record of
// a window already there, one row per key and window, delete results, the
// leaf split's slot, NULL fields in separators, the full flag, refusals, a
// random workload against a model (order, bits, row count, range reads).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "base/mem_ctx.h"
#include "bmp_env.h"
#include "storage/bmp/bmp_redo.h"
#include "storage/log/xlog.h"
#include "storage/redo_if.h"
#include "wal_env.h"

using namespace bmp_test;
using bt_test::BtEnv;
using bt_test::kRaw;

namespace {

// Kinds of the redo records from `from` to the end of the log.
std::vector<int> bmp_kinds_since(uint64_t from) {
  // The walk below ends at the first null from read_x, so the log is flushed first to let records
  // that are still buffered be found.
  flush_redo_log(0);
  std::vector<int> out;
  uint64_t pos = from;
  // The loop has no step of its own: read_x moves pos on to the next record, and its null return
  // is the only way out.
  for (;;) {
    uint16_t len = 0;
    uint8_t *r = read_x(1, pos, &len);
    if (!r) break;
    out.push_back(redo_kind(r));
    // read_x hands over a buffer the caller has to free, so the kind is taken out before the
    // record goes back to the current memory context.
    mc_free(curr_mem(), r);
  }
  return out;
}

// The padding is the same for every key, so it leaves the numeric order alone and only makes rows
// long enough to fill a block after few inserts.
std::string bmp_pad_key(int v, int pad) {
  return bt_test::be_key((uint64_t)v) + std::string((size_t)pad, 'p');
}

}  // namespace

TEST(BmpPage, FreshStore_RootSentinelAndKeylessDescriptor) {
  BtEnv env(1);
  Store *s = env.new_store(91);
  uint8_t *d = nullptr;
  ZM_OK(d = get_bmplet_info(0, s->store_no, 1));
  ASSERT_TRUE(d);
  EXPECT_EQ(bmp_desc_gsto(d), 91u);
  EXPECT_EQ(bmp_desc_len(d), BMP_MIN_DESC_LEN);
  EXPECT_EQ(bmp_rd16(d, 6), 0);
  EXPECT_EQ(s->hot_blk_no, 1);
  EXPECT_EQ(s->root_blk_no, 0);
  auto root = bmp_blk_img(s, 0), leaf = bmp_blk_img(s, 1);
  const Block *r = (const Block *)root.data(), *l = (const Block *)leaf.data();
  EXPECT_EQ(blk_type(r), BMP_NLEAF1);
  EXPECT_EQ(blk_type(l), BMP_LEAF);
  EXPECT_EQ(blk_next(r), -1);
  EXPECT_EQ(blk_next(l), -1);
  EXPECT_EQ(blk_version(r), blk_version(l));
  ASSERT_EQ(blk_slot_num(r), 1);
  ASSERT_EQ(blk_slot_num(l), 1);
  int len = 0;
  const uint8_t *rr = blk_get_tup(r, 0, &len);
  // Read as little-endian fields: position 0 in the first eight bytes, child block 1, row length
  // 14, then a zero offset, which means the row has no key. The root row's position is 0, while
  // the leaf's sentinel below has -1.
  const uint8_t want_root[14] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 14, 0, 0, 0};
  ASSERT_EQ(len, 14);
  EXPECT_EQ(memcmp(rr, want_root, 14), 0);
  const uint8_t *lr = blk_get_tup(l, 0, &len);
  ASSERT_EQ(len, BMP_SENTINEL_LEN);
  EXPECT_EQ(bmp_row_pos(lr), -1);
  EXPECT_EQ(bmp_lrow_len(lr), 20);
  EXPECT_EQ(bmp_rd16(lr, 18), 0);
  // A second call formats nothing again.
  uint64_t lsn = s->lsn;
  ZM_OK(get_bmplet_info(0, s->store_no, 1));
  EXPECT_EQ(s->lsn, lsn);
  EXPECT_EQ(ZM_ERR(get_bmplet_info(0, 999999, 1)), 847);
  EXPECT_EQ(bt_test::held_latches(), 0);
}

// Each case gets a store of its own, so rows, states and failures of one case don't reach the
// next. A failed ASSERT inside a case returns from its lambda only; the latch check after it still
// runs.
TEST(BmpPage, SingleChanges_CaseTable) {
  BtEnv env(1);
  wal_test::WalEnv wal;
  struct Case {
    const char *id;
    std::function<void(Store *)> run;
  };
  const Case cases[] = {
      {"bit 63 of window m is bit 7 of byte 7",
       [](Store *s) {
         // Position 383 splits into window base 320 and bit 63. The bits start at byte 8 of the
         // row, low byte first, so bit 63 is 0x80 in byte 15.
         ASSERT_EQ(bmp_ins(s, 64 * 5 + 63, "k"), 0);
         auto e = bmp_entries(s);
         ASSERT_EQ(e.size(), 1u);
         EXPECT_EQ(e[0].base, 320);
         EXPECT_EQ(e[0].bits, 1ull << 63);
         auto img = bmp_blk_img(s, e[0].blk);
         int len = 0;
         const uint8_t *r = blk_get_tup((const Block *)img.data(), e[0].slot, &len);
         EXPECT_EQ(r[8 + 7], 0x80);
       }},
      {"a second position of the window logs only a set-bit record",
       [](Store *s) {
         // Position 130 creates the row of base 128 with bit 2. The log position is taken after
         // that, so only the change for 129, bit 1 of the same row, is counted.
         ASSERT_EQ(bmp_ins(s, 130, "k"), 0);
         uint64_t p0 = xlog_put_pos;
         ASSERT_EQ(bmp_ins(s, 129, "k"), 0);
         EXPECT_EQ(bmp_kinds_since(p0), std::vector<int>{XK_BMP_SET_BIT});
         auto e = bmp_entries(s);
         ASSERT_EQ(e.size(), 1u);
         EXPECT_EQ(e[0].bits, (1ull << 1) | (1ull << 2));
       }},
      {"equal keys of other windows keep their own rows, by base",
       [](Store *s) {
         // The bases are 192, 0, 64 and 0, inserted out of order; 10 and 11 share one row. Bases
         // have to sort as numbers: a64 comes before a192, though as text it would come after.
         for (int64_t p : {200, 10, 70, 11}) ASSERT_EQ(bmp_ins(s, p, "a"), 0);
         ASSERT_EQ(bmp_ins(s, 5, "b"), 0);
         auto e = bmp_entries(s);
         ASSERT_EQ(e.size(), 4u);
         EXPECT_EQ(e[0].key + std::to_string(e[0].base), "a0");
         EXPECT_EQ(e[1].key + std::to_string(e[1].base), "a64");
         EXPECT_EQ(e[2].key + std::to_string(e[2].base), "a192");
         EXPECT_EQ(e[3].key + std::to_string(e[3].base), "b0");
         EXPECT_EQ(e[0].bits, (1ull << 10) | (1ull << 11));
       }},
      {"delete: 802 without the window's row, 0 for a clear bit",
       [](Store *s) {
         ASSERT_EQ(bmp_ins(s, 10, "a"), 0);
         // Three ways to miss: position 100 is in window 64, where "a" has no row; "b" sorts after
         // every row; "0" sorts before "a", so only the sentinel precedes it.
         EXPECT_EQ(bmp_del(s, 100, "a"), 802);
         EXPECT_EQ(bmp_del(s, 10, "b"), 802);
         EXPECT_EQ(bmp_del(s, 10, "0"), 802);
         uint64_t p0 = xlog_put_pos;
         // Bit 11 was never set, but position 10 made the row of window 0, so the row is found and
         // the result is 0, not 802.
         EXPECT_EQ(bmp_del(s, 11, "a"), 0);
         EXPECT_EQ(bmp_kinds_since(p0), std::vector<int>{XK_BMP_CLR_BIT}) << "logged whatever the bit was";
         // This clears the row's last bit. Deletes leave such empty rows in the chain, which is
         // why bmp_chain_model drops keys without positions before a comparison.
         EXPECT_EQ(bmp_del(s, 10, "a"), 0);
         auto e = bmp_entries(s);
         ASSERT_EQ(e.size(), 1u) << "a row without bits stays";
         EXPECT_EQ(e[0].bits, 0u);
       }},
      {"not the major copy: 1132",
       [](Store *s) {
         ASSERT_EQ(bmp_ins(s, 1, "a"), 0);
         set_store_state(s->store_no, STO_MIRROR);
         // 1132 comes back as a plain result, whereas the type id and row length refusals below
         // are read through ZM_ERR.
         EXPECT_EQ(bmp_ins(s, 2, "a"), 1132);
         EXPECT_EQ(bmp_del(s, 1, "a"), 1132);
         set_store_state(s->store_no, STO_MAJOR);
       }},
      {"a type id above 47 is refused",
       [](Store *s) {
         auto r = bmp_row1(1, "a");
         const uint8_t bad[1] = {48};
         EXPECT_EQ(ZM_ERR(bmplet_insert(s, r.data(), bad, 1)), 329);
         EXPECT_EQ(ZM_ERR(bmplet_delete(s, r.data(), bad, 1)), 329);
       }},
      {"a row above 1024 bytes is refused",
       [](Store *s) {
         // The row is 18 bytes of head, 2 of offset and 1100 of key, 1120 in all.
         auto r = bmp_row1(1, std::string(1100, 'x'));
         EXPECT_EQ(ZM_ERR(bmplet_insert(s, r.data(), kRaw, 1)), 15);
       }},
  };
  uint32_t g = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Store *s = env.new_store(g++);
    ZM_OK(get_bmplet_info(0, s->store_no, 1));
    c.run(s);
    EXPECT_EQ(bt_test::held_latches(), 0);
  }
}

TEST(BmpPage, Separators_FromLeafAndNonLeafRows) {
  BtEnv env(1);  // the descriptor's memory context
  std::string a = "abc", c = "z";
  auto leaf = bmp_row(640, {&a, nullptr, &c});
  // Offsets: 24 (a), -27 (NULL), 27 (z); total 28.
  ASSERT_EQ(bmp_rd16(leaf.data(), 20), -27);
  uint8_t sep[64];
  // A leaf row's head is 18 bytes and a separator's is 12, so the length goes from 28 to 22 and
  // each offset drops by 6, as 24 to 18.
  int len = bmp_make_sep(leaf.data(), true, 7, 3, sep);
  EXPECT_EQ(len, 22);
  EXPECT_EQ(bmp_row_pos(sep), 640);
  EXPECT_EQ(bmp_nlrow_child(sep), 7);
  EXPECT_EQ(bmp_nlrow_len(sep), 22);
  EXPECT_EQ(bmp_rd16(sep, 12), 18);
  EXPECT_EQ(bmp_rd16(sep, 14), -21) << "a NULL field keeps its sign, 6 less";
  EXPECT_EQ(bmp_rd16(sep, 16), 21);
  EXPECT_EQ(memcmp(sep + 18, "abcz", 4), 0);
  uint8_t up[64];
  // Between non-leaf rows nothing shifts. The 12 bytes compared from offset 10 are the length,
  // three offsets and the four key bytes; just the child number changes.
  EXPECT_EQ(bmp_make_sep(sep, false, 9, 3, up), 22);
  EXPECT_EQ(bmp_nlrow_child(up), 9);
  EXPECT_EQ(memcmp(up + 10, sep + 10, 12), 0);
  uint8_t sent[BMP_SENTINEL_LEN] = {};
  bmp_set_row_pos(sent, -1);
  bmp_wr16(sent, 16, BMP_SENTINEL_LEN);
  // The sentinel's first offset is 0, so no key is copied even though three fields are asked for,
  // and the position -1 is carried over.
  EXPECT_EQ(bmp_make_sep(sent, true, 1, 3, up), BMP_MIN_NLROW_LEN);
  EXPECT_EQ(bmp_row_pos(up), -1);
  EXPECT_EQ(bmp_rd16(up, 12), 0);
  // The descriptor of the leaf row: offsets 12 less.
  uint8_t *d = make_bmplet(leaf.data(), 5, 3);
  EXPECT_EQ(bmp_desc_len(d), 16);
  EXPECT_EQ(bmp_rd16(d, 6), 12);
  EXPECT_EQ(bmp_rd16(d, 8), -15);
  EXPECT_EQ(bmp_rd16(d, 10), 15);
  EXPECT_EQ(memcmp(d + 12, "abcz", 4), 0);
  mc_free(curr_mem(), d);
}

TEST(BmpPage, LeafSplit_RowAtKeptCountGoesToNewBlockSlot0) {
  BtEnv env(1);
  Store *s = env.new_store(120);
  ZM_OK(get_bmplet_info(0, s->store_no, 1));
  // Rows of keys 2, 4, 6 ... in leaf 1 (slot i holds key 2i), until full.
  int i = 1;
  for (;; ++i) {
    auto r = bmp_row1(0, bmp_pad_key(2 * i, 300));
    if ((int)r.size() + 4 >= blk_free_size((const Block *)bmp_blk_img(s, 1).data())) break;
    ASSERT_EQ(bmplet_insert(s, r.data(), kRaw, 1), 0);
  }
  ASSERT_EQ(s->hot_blk_no, 1) << "no split yet";
  // Slots 0 to k - 1 stay and the rest move. Slot 0 is the sentinel, so with k = 5 key 8 is in
  // slot 4 and key 10 in slot 5; key 9 then belongs exactly at the boundary.
  int k = ipg_split_keep((const Block *)bmp_blk_img(s, 1).data());
  ASSERT_GT(k, 1);
  // Key 2k - 1 belongs at slot k.
  auto r = bmp_row1(0, bmp_pad_key(2 * k - 1, 300));
  {
    // The split needs the store lock in X mode. The inner scope drops it before the pages are read
    // again below.
    IpgStoreLock x(s->store_no, LOCK_X);
    VStack st;
    vstack_clear(&st);
    BuffHandle leaf(bmp_find_insert_page(s, r.data(), kRaw, 1, &st), 1, true);
    int blk = 0, h = 0;
    vstack_pop(&st, &blk, &h);
    ASSERT_EQ(blk, 1);
    // The stack's top entry names the last row not above the new key, so the row goes in one slot
    // later. Popping it leaves just the ancestors for bmp_split_insert, which also takes over the
    // leaf through give().
    ASSERT_EQ(h + 1, k);
    bmp_set_row_pos(r.data(), 0);
    ZM_OK(bmp_split_insert(s, &st, 1, (int16_t)k, leaf.give(), r.data(), 1));
  }
  auto e = bmp_entries(s);
  int q = blk_next((const Block *)bmp_blk_img(s, 1).data());
  ASSERT_GT(q, 1);
  bool found = false;
  for (auto &x : e)
    if (x.key == bmp_pad_key(2 * k - 1, 300)) {
      EXPECT_EQ(x.blk, q);
      EXPECT_EQ(x.slot, 0);
      found = true;
    }
  EXPECT_TRUE(found);
  std::vector<std::string> errs;
  bmp_check_tree(s, errs);
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST(BmpPage, FullChunk_47UnderTenSpareBlocksAndAtOnceAfter) {
  BtEnv env(1);
  Store *s = env.new_store(121);
  ZM_OK(get_bmplet_info(0, s->store_no, 1));
  const int B = blks_per_chunk();
  int res = 0, i = 0;
  // Every round uses a new key and a new window, so each insert adds a long row and none merely
  // sets a bit.
  for (; i < 100000 && res == 0; ++i) ZM_OK(res = bmp_ins(s, 64 * i, bmp_pad_key(i, 700)));
  ASSERT_EQ(res, ERR_DISK_SPACE);
  EXPECT_GE(s->hot_blk_no, B - IPG_MIN_FREE_BLKS);
  EXPECT_LT(s->hot_blk_no, B - 1) << "the reserve is left";
  EXPECT_TRUE(s->copy_flags & STO_C_FULL);
  auto before = bmp_entries(s);
  // Every later insert answers 47 at once, even one that would fit or only
  // set a bit; deletes still work.
  EXPECT_EQ(bmp_ins(s, 1, bmp_pad_key(0, 700)), ERR_DISK_SPACE);
  EXPECT_EQ(bmp_ins(s, 7, "tiny"), ERR_DISK_SPACE);
  EXPECT_EQ(bmp_entries(s).size(), before.size());
  EXPECT_EQ(bmp_del(s, 0, bmp_pad_key(0, 700)), 0);
  std::vector<std::string> errs;
  bmp_check_tree(s, errs);
  EXPECT_TRUE(errs.empty()) << errs[0];
  // The extra one is the sentinel, which bmp_entries skips. The delete above cleared a bit but
  // kept its row, so the count from before it still holds.
  EXPECT_EQ((int)bmplet_get_irow_num(s), (int)before.size() + 1);
  EXPECT_EQ(bt_test::held_latches(), 0);
}

TEST(BmpPage, RandomWorkload_MatchesModel) {
  BtEnv env(8);
  Store *s = env.new_store(122);
  ZM_OK(get_bmplet_info(0, s->store_no, 1));
  std::mt19937_64 rng(7);
  BmpModel model;
  const int keys = 150;
  for (int i = 0; i < 20000; ++i) {
    int k = (int)(rng() % keys);
    int64_t pos = (int64_t)(rng() % 6000);
    std::string key = bmp_pad_key(k, 120);
    if (rng() % 4 == 0) {
      int res = -1;
      ZM_OK(res = bmp_del(s, pos, key));
      // The count check comes first because model[key] would otherwise add an empty entry for an
      // absent key. When the position isn't held, both results are right: 0 if the window's row
      // exists, 802 if it doesn't.
      bool had = model.count(key) && model[key].count(pos);
      if (had) {
        ASSERT_EQ(res, 0);
      } else {
        ASSERT_TRUE(res == 0 || res == 802) << res;
      }
      if (model.count(key)) {
        model[key].erase(pos);
        // An emptied key has to go, since the final comparison is against a chain model without
        // empty keys.
        if (model[key].empty()) model.erase(key);
      }
    } else {
      int res = -1;
      ZM_OK(res = bmp_ins(s, pos, key));
      ASSERT_EQ(res, 0) << i;
      model[key].insert(pos);
    }
  }
  // This type means the root's children are themselves non-leaves, so the checks below cover a
  // tree of at least three levels.
  ASSERT_EQ(blk_type((const Block *)bmp_blk_img(s, 0).data()), BMP_NLEAF) << "the root split";
  std::vector<std::string> errs;
  bmp_check_tree(s, errs);
  EXPECT_TRUE(errs.empty()) << errs[0];
  EXPECT_EQ(bmp_chain_model(s), model);
  EXPECT_EQ((int)bmplet_get_irow_num(s), (int)bmp_entries(s).size() + 1);
  // Each key's range read equals its positions, in order.
  for (int k = 0; k < keys; k += 7) {
    std::string key = bmp_pad_key(k, 120);
    // One bound serves as both ends, so the range is inclusive and must return this key alone. A
    // key with no positions left expects an empty result.
    BmpBound b({{0, key}});
    auto got = bmp_read_range(s, b, b);
    std::vector<int64_t> want;
    if (model.count(key)) want.assign(model[key].begin(), model[key].end());
    EXPECT_EQ(got, want) << k;
  }
  EXPECT_EQ(bt_test::held_latches(), 0);
}

// Writers side by side on one piece: in-place changes under the store lock
// IX, splits under X; every bit of every thread ends where it belongs.
TEST(BmpPage, ConcurrentWriters_EveryBitWhereItBelongs) {
  BtEnv env(8);
  Store *s = env.new_store(123);
  ZM_OK(get_bmplet_info(0, s->store_no, 1));
  constexpr int kThreads = 4, kEach = 3000;
  std::vector<BmpModel> models(kThreads);
  std::atomic<int> errors{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      StoThdScope scope;
      std::mt19937_64 rng((uint64_t)t + 1);
      for (int i = 0; i < kEach; ++i) {
        // Each thread owns the positions of its residue: no two clear or
        // set the same bit.
        int64_t pos = (int64_t)(rng() % 5000) * kThreads + t;
        // The key follows from the position, so a position has one key whichever round draws it.
        // Threads still meet in the same rows: positions 1 and 38 belong to threads 1 and 2, yet
        // share key 1 and window 0.
        std::string key = bmp_pad_key(pos % 37, 150);
        try {
          if (i % 3 == 2) {
            int r = bmp_del(s, pos, key);
            if (r != 0 && r != 802) ++errors;
            models[(size_t)t][key].erase(pos);
          } else {
            if (bmp_ins(s, pos, key) != 0) ++errors;
            models[(size_t)t][key].insert(pos);
          }
        } catch (ZMEx &) {
          // An exception leaving a thread's function would end the whole process, so it is counted
          // instead.
          ++errors;
        }
      }
    });
  // The models and pages are read without locks from here on, which is sound only once all writers
  // have been joined.
  for (auto &th : ts) th.join();
  EXPECT_EQ(errors.load(), 0);
  BmpModel all;
  // Positions never overlap between threads, so a plain union is the expected state. Deletes can
  // leave empty sets behind through operator[], and these are skipped.
  for (auto &m : models)
    for (auto &[k, v] : m)
      if (!v.empty()) all[k].insert(v.begin(), v.end());
  EXPECT_EQ(bmp_chain_model(s), all);
  std::vector<std::string> errs;
  bmp_check_tree(s, errs);
  EXPECT_TRUE(errs.empty()) << errs[0];
}
