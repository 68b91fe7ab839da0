// The gstore control area of a master over real master spaces: the first
// start's layout on disk, creation from the free list, copy placement,
// release, growth by a page, loading with damaged slots, the check after
// recovery, and replay.
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "cluster/gstore/gstore.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/txn/trans_pool.h"
#include "tests/cluster/gstore_env.h"
#include "tests/storage/storage_env.h"
#include "tests/storage/sto_thd_scope.h"
#include "common/err_of.h"

namespace {

uint32_t u32_at(const std::string &s, size_t off) {
  uint32_t v = 0;
  memcpy(&v, s.data() + off, 4);
  return v;
}

// Storage with the master spaces GSYS1..G (numbers 1..G), the local system
// space and a data space, and a made-up cluster of `nodes` nodes. The test
// thread has a transaction: once another test has started the lock
// manager, creating a space takes its lock through it.
struct GsysEnv {
  StorageEnv env;
  GsCluster cl;
  StoThdScope thd;
  explicit GsysEnv(int grps, int nodes = 3, std::vector<uint16_t> servers = {2, 3}, int64_t gsys_max_mb = -1)
      : cl(grps, nodes, std::move(servers)) {
    thd_take_trans(thd.get(), my_node_id);
    setup(grps, gsys_max_mb);
  }
  ~GsysEnv() { thd_give_trans(thd.get()); }
  void setup(int grps, int64_t gsys_max_mb) {
    for (int g = 1; g <= grps; ++g) {
      std::string name = "GSYS" + std::to_string(g), path = "/CATA/" + name + ".SYS";
      Tablespace *ts = nullptr;
      ZM_OK(ts = make_space(name.c_str(), path.c_str(), SPACE_GSYS, 8, gsys_max_mb, 8));
      EXPECT_EQ(ts ? ts->number : 0, g);
    }
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("DATA1", "/DATA/DATA1.DBF", SPACE_DATA, 16, -1, 8));
    ZM_OK(init_stores());
    ZM_OK(sys_init_gstores());
  }
  std::string gsys_file(int g) { return env.os("XHOME/CATA/GSYS" + std::to_string(g) + ".SYS"); }
  GStore entry(uint32_t n) {
    GStore e{};
    cache_get_gstore(n, e);
    return e;
  }
  uint32_t first_free(int g) { return cache_get_gstore(g, 0)->next_no; }
  // Forgets the cache and loads it back from the spaces.
  void reload() {
    flush_all_buffs();
    init_gstore_mgr();
    ZM_OK(sys_load_all_gstores());
  }
  // Overwrites the gsto_no of position k of group g on disk.
  void damage(int g, int64_t k, uint32_t no) {
    int E = gstore_blk_entries();
    Buffer *b = lock_space_buff((uint32_t)g, (uint32_t)(k / E), 2, 0);
    ASSERT_NE(b, nullptr);
    memcpy(blk_bytes(b->data) + 12 + 88 * (k % E), &no, 4);
    unlock_buff(b, 1, true);
  }
};

TEST(GsysArea, FirstStartLaysOutEveryGroup) {
  GsysEnv t(3);
  for (int g = 1; g <= 3; ++g) {
    EXPECT_EQ(t.first_free(g), (uint32_t)(g + 200 * 3));
    EXPECT_EQ(cache_get_gstore(g, 199)->next_no, 0u);
    EXPECT_EQ(cache_get_gstore(g, 199)->gsto_no, (uint32_t)(g + 199 * 3));
    EXPECT_EQ(cache_get_gstore(g, 200)->next_no, (uint32_t)(g + 201 * 3));
    EXPECT_EQ(cache_get_gstore(g, 65535)->next_no, 0u);
    EXPECT_EQ(cache_get_gstore(g, 65535)->lsn, 0u);
  }
  // Number 7 is position 2 of group 1: byte 12 + 2 * 88 of block 0.
  std::string f1 = file_bytes(t.gsys_file(1), 0, 2 * 8192);
  EXPECT_EQ(u32_at(f1, 188), 7u);
  EXPECT_EQ(u32_at(f1, 12), 1u);
  EXPECT_EQ(u32_at(f1, 12 + 8), 601u) << "entry 0 names the first free number";
  // Position 92 opens block 1: number 2 + 92 * 3 in group 2.
  EXPECT_EQ(u32_at(file_bytes(t.gsys_file(2), 8192 + 12, 4), 0), 278u);
}

TEST(GsysArea, CreationTakesTheFreeListAndReleaseReturnsTheChainLastFirst) {
  GsysEnv t(1);
  GStore out{};
  uint32_t a = 0, b = 0, c = 0;
  ZM_OK(a = sys_create_gstore(0, 5, 0, 1, 0, &out, 0, 0));
  EXPECT_EQ(a, 201u);
  EXPECT_EQ(t.first_free(1), 202u);
  EXPECT_TRUE(out.is_head());
  EXPECT_EQ(out.head_no, a);
  EXPECT_EQ(out.lsn, 1u);
  ZM_OK(b = sys_create_gstore(0, 5, a, 1, 0, nullptr, 0, 0));
  ZM_OK(c = sys_create_gstore(0, 5, a, 1, 0, nullptr, 0, 0));
  EXPECT_FALSE(t.entry(b).is_head());
  EXPECT_EQ(t.entry(c).head_no, a);
  // link the chain as the chain calls do: a -> b -> c
  GStore ea = t.entry(a), eb = t.entry(b);
  ea.next_no = b;
  ea.head_no = c;
  eb.next_no = c;
  cache_set_gstore(ea);
  cache_set_gstore(eb);
  EXPECT_TRUE(check_gstore_obj_key(b, 5));
  EXPECT_TRUE(check_gstore_obj_key(b, 0));
  EXPECT_FALSE(check_gstore_obj_key(b, 6));
  EXPECT_FALSE(check_gstore_obj_key(150, 0)) << "reserved";
  EXPECT_FALSE(check_gstore_obj_key(300, 0)) << "free";
  uint64_t lsn0 = cache_get_gstore(1, 0)->lsn;
  release_gstore_ctls(a);
  EXPECT_EQ(t.first_free(1), c);
  EXPECT_EQ(t.entry(c).next_no, b);
  EXPECT_EQ(t.entry(b).next_no, a);
  EXPECT_EQ(t.entry(a).next_no, 204u);
  EXPECT_EQ(t.entry(a).lsn, 2u);
  EXPECT_FALSE(t.entry(a).present());
  EXPECT_EQ(cache_get_gstore(1, 0)->lsn, lsn0 + 3);
  // The chain's last entry is taken first, and all of it is on disk.
  t.reload();
  EXPECT_EQ(t.first_free(1), c);
  ZM_OK(sys_check_all_gstores());
  uint32_t n = 0;
  ZM_OK(n = sys_create_gstore(0, 9, 0, 1, 0, nullptr, 0, 0));
  EXPECT_EQ(n, c);
  EXPECT_EQ(t.entry(c).lsn, 3u);
}

TEST(GsysArea, PlacementAimsAtMinOfAskedNodesAndThree) {
  struct Case {
    const char *name;
    int nodes;
    std::vector<uint16_t> servers;
    std::vector<int> dead;
    int asked, type, preset, zone_nodes;
    int store_num;
    std::vector<int> states;   // per copy
  } cases[] = {
      {"3 asked, 2 nodes", 2, {1, 2}, {}, 3, 0, 0, 0, 2, {1, 2, 0}},
      {"3 asked, 2 of 3 alive", 3, {1, 2, 3}, {3}, 3, 0, 0, 0, 3, {1, 2, 3}},
      {"3 asked, 3 alive", 3, {1, 2, 3}, {}, 3, 0, 0, 0, 3, {1, 2, 2}},
      {"temporary with preset node", 3, {1, 2, 3}, {}, 3, 1, 2, 0, 3, {1, 0, 0}},
      {"zone of one node", 3, {1, 2, 3}, {}, 2, 0, 0, 1, 2, {1, 2, 0}},
  };
  for (const Case &c : cases) {
    GsysEnv t(1, c.nodes, c.servers);
    for (int d : c.dead) t.cl.node(d).state = NODE_DEAD;
    int zone = 0;
    if (c.zone_nodes) {
      t.cl.zone(1).num = 1;
      t.cl.zone(1).nodes[0] = 3;
      zone = 1;
    }
    GStore e{};
    ZM_OK(sys_create_gstore((uint16_t)c.preset, 7, 0, c.asked, c.type, &e, 0, zone));
    EXPECT_EQ(e.store_num(), c.store_num) << c.name;
    EXPECT_EQ(e.store_type(), c.type) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.copy_sta(i), c.states[i]) << c.name << " copy " << i;
    for (int i = 0; i < 3; ++i)
      if (c.states[i] == 1 || c.states[i] == 2) {
        EXPECT_NE(e.node_id[i], 0) << c.name;
        EXPECT_NE(e.store_no[i], 0u) << c.name;
        for (int j = 0; j < i; ++j) EXPECT_NE(e.node_id[i], e.node_id[j]) << c.name;
      }
    if (c.preset) {
      EXPECT_EQ(e.node_id[0], c.preset);
    }
    if (c.zone_nodes) {
      EXPECT_EQ(e.node_id[0], 3) << "first copy from the zone";
    }
    EXPECT_EQ(t.entry(e.gsto_no).store_sta(), e.store_sta());
  }
}

TEST(GsysArea, FirstCopyGivesUpAfterAFullTurnAndNothingIsTaken) {
  GsysEnv t(1, 3, {2, 3});
  t.cl.node(2).state = NODE_DEAD;
  t.cl.node(3).state = NODE_DEAD;
  uint32_t free0 = t.first_free(1);
  EXPECT_EQ(err_of([] { sys_create_gstore(0, 5, 0, 2, 0, nullptr, 0, 0); }), 847);
  EXPECT_EQ(t.first_free(1), free0);
  EXPECT_FALSE(t.entry(free0).present());
  // Creations that all fail count as misses too; the last one's own
  // error, its text included, is the one raised.
  t.cl.node(2).state = NODE_ALIVE;
  GStoreRemoteIf rif{};
  rif.create_store = [](uint16_t, uint32_t, int, int, int) -> uint32_t {
    zm_raise(ERROR, ERR_TAB_NO_EXIST, "far_away");
    return 0;
  };
  set_gstore_remote_if(rif);
  EXPECT_EQ(err_of([] { sys_create_gstore(0, 5, 0, 2, 0, nullptr, 0, 0); }), ERR_TAB_NO_EXIST);
  EXPECT_EQ(curr_thd->err_no, ERR_TAB_NO_EXIST);
  EXPECT_NE(strstr(curr_thd->err_msg, "far_away"), nullptr) << curr_thd->err_msg;
  EXPECT_EQ(t.first_free(1), free0);
  // A node for a new copy: none but the holders alive.
  GStore e = gs_entry(900, 1, {{2, 1}});
  EXPECT_EQ(sys_alloc_store_nid(e), 0);
  t.cl.node(3).state = NODE_ALIVE;
  EXPECT_EQ(sys_alloc_store_nid(e), 3);
  GStore no_major = gs_entry(901, 1, {{2, 2}});
  EXPECT_EQ(err_of([&] { sys_alloc_store_nid(no_major); }), 847);
}

TEST(GsysArea, GrowthAddsAPageWhoseEntriesAllReachTheDisk) {
  GsysEnv t(1);
  // Empty the free list as if page 0 were used up.
  GStore e0 = *cache_get_gstore(1, 0);
  e0.next_no = 0;
  cache_set_gstore(e0);
  ZM_OK(save_gstore_ctl1(e0, true, false));
  int32_t chunks0 = all_spaces[1].load()->total_chunks.load();
  uint32_t n = 0;
  ZM_OK(n = sys_create_gstore(0, 5, 0, 1, 0, nullptr, 0, 0));
  EXPECT_EQ(n, 1u + 65536u);
  EXPECT_EQ(t.first_free(1), 1u + 65537u);
  EXPECT_EQ(gstore_tabs[1]->page_num.load(), 2);
  // Blocks of 131072 entries, counted with the ceiling, fit the space.
  int64_t blks = (131072 + 91) / 92;
  EXPECT_GT(all_spaces[1].load()->total_chunks.load(), chunks0);
  EXPECT_GE((int64_t)all_spaces[1].load()->total_chunks.load() * blks_per_chunk(), blks);
  t.reload();
  EXPECT_EQ(gstore_tabs[1]->page_num.load(), 2);
  EXPECT_EQ(cache_get_gstore(1, 131071)->gsto_no, 131072u);
  EXPECT_EQ(cache_get_gstore(1, 131071)->lsn, 1u);
  EXPECT_TRUE(t.entry(n).present());
  ZM_OK(sys_check_all_gstores());
}

TEST(GsysArea, GrowthThatCannotExtendTheSpaceFailsAndKeepsTheFreeList) {
  GsysEnv t(1, 3, {2, 3}, 8);
  GStore e0 = *cache_get_gstore(1, 0);
  e0.next_no = 0;
  cache_set_gstore(e0);
  EXPECT_EQ(err_of([] { sys_create_gstore(0, 5, 0, 1, 0, nullptr, 0, 0); }), 1144);
  EXPECT_EQ(t.first_free(1), 0u);
  EXPECT_EQ(gstore_tabs[1]->page_num.load(), 1);
}

TEST(GsysArea, LoadTakesEveryFittingSlotAndTheCheckNamesTheDamage) {
  GsysEnv t(3);
  uint32_t n = 0;
  ZM_OK(n = sys_create_gstore(0, 1, 0, 1, 0, nullptr, 0, 0));
  EXPECT_EQ(n, 601u);
  t.damage(1, 5, 12345);
  t.reload();
  EXPECT_EQ(cache_get_gstore(1, 5)->gsto_no, 0u);
  EXPECT_EQ(cache_get_gstore(1, 6)->gsto_no, 19u) << "slots past the misfit still load";
  EXPECT_TRUE(t.entry(601).present());
  EXPECT_EQ(cache_get_gstore(2, 65535)->gsto_no, 2u + 65535u * 3u);
  EXPECT_EQ(err_of([] { sys_check_all_gstores(); }), 328);
  t.damage(1, 5, 16);
  t.reload();
  ZM_OK(sys_check_all_gstores());
  // A free list that runs into a reserved number stops the start too.
  GStore e0 = *cache_get_gstore(2, 0);
  e0.next_no = 2 + 3 * 3;
  cache_set_gstore(e0);
  EXPECT_EQ(err_of([] { sys_check_all_gstores(); }), 328);
}

TEST(GsysArea, UnfinishedGrowthIsGivenUpByTheCheck) {
  GsysEnv t(1);
  // Half of page 1 reached the area, entry 0 did not.
  for (int64_t k = 65536; k < 65536 + 1000; ++k) {
    GStore e{};
    e.gsto_no = (uint32_t)(1 + k);
    e.lsn = 1;
    e.next_no = (uint32_t)(2 + k);
    cache_set_gstore(e);
  }
  EXPECT_EQ(gstore_tabs[1]->page_num.load(), 2);
  ZM_OK(sys_check_all_gstores());
  EXPECT_EQ(gstore_tabs[1]->page_num.load(), 1);
  GStore e0 = *cache_get_gstore(1, 0);
  e0.next_no = 0;
  cache_set_gstore(e0);
  uint32_t n = 0;
  ZM_OK(n = sys_create_gstore(0, 5, 0, 1, 0, nullptr, 0, 0));
  EXPECT_EQ(n, 65537u);
  ZM_OK(sys_check_all_gstores());
}

TEST(GsysArea, ReplayStoresEntriesInCacheAndSlots) {
  GsysEnv t(1);
  XSaveGStore2 x{};
  x.kind = XK_SAVE_GSTORE2;
  x.e[0] = *cache_get_gstore(1, 0);
  x.e[0].lsn = 9;
  x.e[1] = gs_entry(250, 4, {{2, 1}});
  x.e[1].dup_sto_no = 66;
  EXPECT_EQ(redo_save_gstore2(reinterpret_cast<const uint8_t *>(&x)), 1);
  EXPECT_EQ(t.entry(250).lsn, 4u);
  EXPECT_EQ(cache_get_gstore(1, 0)->lsn, 9u);
  t.reload();
  EXPECT_EQ(t.entry(250).lsn, 4u);
  EXPECT_EQ(t.entry(250).dup_sto_no, 0u) << "duplicates live in memory only";
  EXPECT_EQ(cache_get_gstore(1, 0)->lsn, 9u);
}

}  // namespace
