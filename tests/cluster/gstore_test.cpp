// The gstore cache: where numbers live, newer-lsn-wins stores, clears,
// the lock-free snapshot under a writer, batched call 6 and the copy a
// reader is given.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cluster/gstore/gstore.h"
#include "base/err.h"
#include "tests/cluster/gstore_env.h"
#include "common/err_of.h"

namespace {

TEST(GStoreEntry, LayoutAndBits) {
  GStore e{};
  e.set_head(true);
  e.set_store_type(5);
  e.set_split_num(9);
  e.set_copy_sta(0, 1);
  e.set_copy_sta(2, 3);
  e.set_store_num(3);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(&e);
  // The head flag is bit 0, the store type starts at bit 1 and the split number at bit 4: 1 + 10 +
  // 144 = 155.
  EXPECT_EQ(b[28], 1 | 5 << 1 | 9 << 4);
  // Copy states take two bits each from bit 0, with the store number count above them at bit 6: 1
  // + 48 + 192 = 241. The unset copy 1 leaves bits 2 and 3 zero.
  EXPECT_EQ(b[29], 1 | 3 << 4 | 3 << 6);
  EXPECT_EQ(e.copy_sta(1), 0);
  // Going from 1 to 2 shows that the setter clears the old bits; merely or-ing them in would give
  // 3.
  e.set_copy_sta(0, 2);
  EXPECT_EQ(e.copy_sta(0), 2);
  EXPECT_EQ(e.store_num(), 3);
  EXPECT_TRUE(e.is_head());
}

TEST(GStoreCache, NumbersFindTheirTableAndPosition) {
  struct Case {
    int grps;
    uint32_t n;
    int tab, pos;
  } cases[] = {{1, 1, 1, 0}, {1, 5, 1, 4}, {3, 7, 1, 2}, {3, 8, 2, 2}, {3, 9, 3, 2}, {2, 2 + 2 * 70000, 2, 70000}};
  // Numbers are dealt round the groups: the table is (n - 1) % grps + 1 and the position (n - 1) /
  // grps. With 3 groups, 8 gives 7 % 3 + 1 = 2 and 7 / 3 = 2.
  for (const Case &c : cases) {
    GsCluster cl(c.grps, 1, {1});
    cache_set_gstore(gs_entry(c.n, 1));
    GStore *p = cache_get_gstore(c.tab, c.pos);
    ASSERT_NE(p, nullptr) << c.n;
    EXPECT_EQ(p, cache_get_gstore(c.n));
    EXPECT_EQ(p->gsto_no, c.n);
    // The page count reaches just far enough to hold the position.
    EXPECT_EQ(gstore_tabs[c.tab]->page_num.load(), c.pos / GSTO_PAGE + 1);
  }
}

TEST(GStoreCache, AbsentPagesAndTemporaryNumbersAreNeverTouched) {
  GsCluster cl(3, 1, {1});
  GStore out = gs_entry(99, 5);
  EXPECT_EQ(cache_get_gstore(7u), nullptr);
  EXPECT_FALSE(cache_get_gstore(7u, out));
  EXPECT_EQ(out.gsto_no, 99u) << "left as it was";
  EXPECT_EQ(get_cache_store_no(7), 0u);
  EXPECT_FALSE(lock_cache_get_gstore(7, out));
  // The 9s are markers: a lookup that finds no page must leave the caller's variables alone.
  uint8_t num = 9, sta = 9;
  uint16_t nodes[3] = {9, 9, 9};
  uint32_t stores[3] = {9, 9, 9}, split = 9;
  cache_pick_copy_info(7, num, sta, nodes, stores, split);
  EXPECT_EQ(num, 9);
  EXPECT_EQ(nodes[0], 9);
  cache_set_gstore(gs_entry(0xC0000001u, 1));
  cache_renew_gstore(gs_entry(0xC0000001u, 1));
  // Neither the reads nor the two stores of a temporary number may have allocated a page.
  for (int g = 1; g <= 3; ++g) EXPECT_EQ(gstore_tabs[g]->page_num.load(), 0);
  EXPECT_EQ(cache_get_gstore(0xC0000001u), nullptr);
}

// A given entry is refused only when its lsn is below the cached one; an equal lsn is stored. The
// cached dup_sto_no stays either way, so 77 must outlast the 5 that comes with the new entry.
TEST(GStoreCache, NewerLsnWinsAndDupStoreSurvives) {
  struct Case {
    uint64_t cached, given;
    bool stored;
  } cases[] = {{5, 4, false}, {5, 5, true}, {5, 6, true}, {0, 0, true}};
  for (const Case &c : cases) {
    GsCluster cl(1, 3, {1});
    GStore old = gs_entry(10, c.cached, {{2, 1}});
    cache_set_gstore(old);
    cache_get_gstore(10u)->dup_sto_no = 77;
    GStore nw = gs_entry(10, c.given, {{3, 1}});
    nw.dup_sto_no = 5;
    EXPECT_EQ(cache_renew_gstore(nw), c.stored);
    GStore got{};
    ASSERT_TRUE(cache_get_gstore(10, got));
    EXPECT_EQ(got.node_id[0], c.stored ? 3 : 2) << c.cached << "/" << c.given;
    EXPECT_EQ(got.dup_sto_no, 77u);
    // update behaves the same over a present entry
    cache_set_gstore(old);
    cache_update_gstore(nw);
    ASSERT_TRUE(cache_get_gstore(10, got));
    EXPECT_EQ(got.node_id[0], c.stored ? 3 : 2);
    // The entry `old` carries dup_sto_no 0, so finding 77 here shows that cache_set_gstore keeps
    // the cached value too.
    EXPECT_EQ(got.dup_sto_no, 77u);
    EXPECT_EQ(get_cache_store_no(10), 77u);
  }
}

TEST(GStoreCache, UpdateNeedsAPresentEntryRenewAllocates) {
  GsCluster cl(2, 3, {1});
  cache_update_gstore(gs_entry(4, 1));
  EXPECT_EQ(gstore_tabs[2]->page_num.load(), 0) << "update never allocates";
  EXPECT_TRUE(cache_renew_gstore(gs_entry(4, 1)));
  GStore free_one = gs_entry(2, 3, {});
  cache_set_gstore(free_one);   // a free entry: store_num 0
  cache_update_gstore(gs_entry(2, 9));
  GStore got{};
  // The getter returns false for a free entry but still fills the output, unlike the absent page
  // case. The lsn is still 3, so the update with lsn 9 was ignored.
  EXPECT_FALSE(cache_get_gstore(2, got));
  EXPECT_EQ(got.lsn, 3u);
  EXPECT_TRUE(cache_get_gstore(4, got));
}

TEST(GStoreCache, ClearZeroesAndChainClearSparesMasters) {
  GsCluster cl(1, 3, {1});
  // chain 10 -> 11 -> 12, 13 outside
  for (uint32_t n : {10u, 11u, 12u, 13u}) {
    GStore e = gs_entry(n, 1);
    // A next_no of 0 ends the chain, so clearing from 10 stops after 12.
    e.next_no = n < 12 ? n + 1 : 0;
    cache_set_gstore(e);
  }
  cache_get_gstore(10u)->dup_sto_no = 3;
  cache_clear_gstores(10);   // this node is the group's master: nothing
  GStore got{};
  EXPECT_TRUE(cache_get_gstore(10, got));
  cl.grp(1) = {2, 3};        // now neither master
  cache_clear_gstores(10);
  for (uint32_t n : {10u, 11u, 12u}) EXPECT_FALSE(cache_get_gstore(n, got)) << n;
  // A clear wipes the duplicate store number as well, though ordinary stores keep it.
  EXPECT_EQ(get_cache_store_no(10), 0u);
  EXPECT_TRUE(cache_get_gstore(13, got));
  cache_clear_gstore(13);
  GStore zero{};
  // The page stays allocated after a clear, so the pointer is valid and the entry is all zero
  // bytes.
  EXPECT_EQ(memcmp(cache_get_gstore(13u), &zero, sizeof zero), 0);
}

TEST(GStoreCache, BatchedRenewEchoesTheHead) {
  GsCluster cl(1, 3, {1});
  uint8_t arg[16 + sizeof(GStore)], reply[16] = {};
  // The argument is a 16-byte head followed by the entry. Distinct bytes 1 to 16 let the
  // comparison catch a misplaced echo.
  for (int i = 0; i < 16; ++i) arg[i] = (uint8_t)(i + 1);
  GStore e = gs_entry(40, 2);
  memcpy(arg + 16, &e, sizeof e);
  EXPECT_EQ(on_rbc_renew_gstore(2, arg, reply), 16);
  EXPECT_EQ(memcmp(arg, reply, 16), 0);
  GStore got{};
  EXPECT_TRUE(cache_get_gstore(40, got));
  EXPECT_EQ(got.lsn, 2u);
}

// A writer stores ever newer versions of one entry, as a master does;
// every snapshot must be one version whole (each field derived from the
// same version number).
GStore numbered(uint64_t v) {
  GStore e = gs_entry(50, v, {{1, 1}, {2, 2}, {3, 2}});
  for (int i = 0; i < 3; ++i) {
    // Cut to 16 bits, this repeats every 65536 versions: 1 and 65537 both give 3 for copy 0. The
    // encry_id set below then differs, 0 against 1.
    e.node_id[i] = (uint16_t)(v * 3 + i);
    e.store_no[i] = (uint32_t)(v * 7 + i);
  }
  e.set_split_num((int)(v & 15));
  // The rest of the version in the words' other bytes, so no word repeats.
  e.encry_id = (uint8_t)(v >> 16);
  e.zone_id = (uint8_t)((v >> 24) & 0x7F);
  return e;
}

TEST(GStoreCache, SnapshotIsNeverTornUnderAWriter) {
  GsCluster cl(1, 3, {1});
  // Version 1 is stored before the thread starts, so the first snapshot already finds an entry.
  cache_set_gstore(numbered(1));
  std::atomic<bool> stop{false};
  std::thread w([&] {
    // Relaxed order is enough because the flag only ends the loop and passes no data.
    for (uint64_t v = 2; !stop.load(std::memory_order_relaxed); ++v) cache_set_gstore(numbered(v));
  });
  int bad = 0;
  for (int i = 0; i < 200000; ++i) {
    uint8_t num = 0, sta = 0;
    uint16_t nodes[3];
    uint32_t stores[3], split = 0;
    cache_pick_copy_info(50, num, sta, nodes, stores, split);
    // The version is recovered from one field and the others are checked against it. If stores[0]
    // is 35, v is 5 and nodes[1] must be 16; a 19 there would come from version 6.
    uint64_t v = stores[0] / 7;
    GStore e = numbered(v);
    bool same = num == e.store_num() && sta == e.store_sta() && split == (uint32_t)e.split_num();
    for (int k = 0; k < 3; ++k) same = same && nodes[k] == e.node_id[k] && stores[k] == e.store_no[k];
    bad += !same;
  }
  stop = true;
  // The join must come before the cluster goes out of scope, as the writer uses its cache.
  // Mismatches are counted, not asserted, so the loop cannot return early past it.
  w.join();
  EXPECT_EQ(bad, 0);
}

TmpGStoreInfoFn tmp_fn = [](uint32_t n, uint16_t *node, uint32_t *sto, uint64_t *key) {
  if (n != 0xC0000005u) return false;
  *node = 1;
  *sto = 0xC0000010u;
  *key = 42;
  return true;
};

// The order is the local duplicate, then a local copy in state 1 or 2, then the copy in state 1 on
// another node. A remote copy in state 2 is never chosen, and with nothing left the call raises
// 847.
TEST(GStoreCopy, ReaderChoosesLocalDuplicateLocalCopyThenMajor) {
  GsCluster cl(1, 3, {1, 2, 3});
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> copies;
    uint32_t dup;
    int node;     // expected, 0: error 847
    uint32_t store;
  } cases[] = {
      {"local copy beats remote major", {{2, 1}, {1, 2}}, 0, 1, 101},
      {"remote major", {{3, 2}, {2, 1}}, 0, 2, 101},
      {"only a remote copy in state 2", {{2, 2}, {3, 3}}, 0, 0, 0},
      {"local duplicate over local copy", {{1, 1}}, 555, 1, 555},
      {"local failed copy is not read", {{1, 3}, {3, 1}}, 0, 3, 101},
      {"no copies", {}, 0, 0, 0},
  };
  for (const Case &c : cases) {
    cache_clear_gstore(20);
    GStore e = gs_entry(20, 1, c.copies);
    cache_set_gstore(e);
    // Set in the cache after the store, because storing an entry does not carry its dup_sto_no
    // over.
    cache_get_gstore(20u)->dup_sto_no = c.dup;
    uint16_t node = 0;
    uint32_t sto = 0;
    int err = err_of([&] { get_copy_info2(20, node, sto, 0); });
    if (c.node == 0) {
      EXPECT_EQ(err, 847) << c.name;
    } else {
      EXPECT_EQ(err, 0) << c.name;
      EXPECT_EQ(node, c.node) << c.name;
      EXPECT_EQ(sto, c.store) << c.name;
    }
  }
  // A major on a node out of service is no copy to read.
  cache_set_gstore(gs_entry(21, 1, {{3, 1}}));
  // The entry's only copy is in state 1 on node 3, so once that node is dead no choice remains.
  cl.node(3).state = NODE_DEAD;
  uint16_t node = 0;
  uint32_t sto = 0;
  EXPECT_EQ(err_of([&] { get_copy_info2(21, node, sto, 0); }), 847);
  // Temporary numbers go to their own table.
  EXPECT_EQ(err_of([&] { get_copy_info2(0xC0000005u, node, sto, 0); }), 847);
  set_tmp_gstore_info_fn(tmp_fn);
  EXPECT_EQ(err_of([&] { get_copy_info2(0xC0000005u, node, sto, 0); }), 0);
  EXPECT_EQ(node, 1);
  EXPECT_EQ(sto, 0xC0000010u);
  EXPECT_TRUE(check_gstore_obj_key(0xC0000005u, 42));
  EXPECT_FALSE(check_gstore_obj_key(0xC0000005u, 43));
  // The registration is global and GsCluster does not undo it, so it is reset here for later
  // tests.
  set_tmp_gstore_info_fn(nullptr);
}

TEST(GStoreCopy, ActingMasterFollowsTheOutOfRoleFlag) {
  GsCluster cl(2, 3, {1});
  cl.grp(2) = {2, 3};
  EXPECT_EQ(gstore_acting_master(2), 2);
  // Flagging the group's first node passes the role to its second, 3. Group 1 has node 1 first and
  // is unaffected.
  cl.node(2).flags |= NODE_STANDBY;
  EXPECT_EQ(gstore_acting_master(2), 3);
  EXPECT_EQ(gstore_acting_master(1), 1);
}

}  // namespace
