// Insert controls over real chains of global stores on a one-node master:
// no controls below a hotspot count of 2; a short chain grown to the
// count, the control holding the chain's last stores in chain order; the
// round robin; the controls re-pointed after a truncate cut the chain
// back to its head; a partitioned table's slots kept apart; and a full
// store passed by, the chain growing behind it, once however many inserts
// saw it full.
#include <gtest/gtest.h>

#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/tab_insert_ctl.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "tests/cluster/gchain_env.h"

namespace {

struct CtlEnv {
  GcEnv gc;
  Table tab{};
  uint32_t heads[2] = {0, 0};
  CtlEnv() { tab.mem = (MemCtx *)create_link_mem(cata_mem, false); }
  ~CtlEnv() {
    tab.mem->clear(tab.mem);
    mc_free(mc_owner(tab.mem), tab.mem);
  }
  // A chain of `len` stores under a new head.
  static std::vector<uint32_t> chain(int len) { return gs_chain(len, (uint64_t)1 << 32 | 900); }
  void plain(uint32_t head, int hotspot) {
    tab.gsto_no = head;
    tab.gsto_nos = &tab.gsto_no;
    tab.parti_num = tab.subparti_num = 1;
    tab.hotspot_num = hotspot;
  }
  std::vector<uint32_t> ctl(int slot = 0) const {
    const InsertCtl *c = tab.insert_ctls[slot];
    return std::vector<uint32_t>(c->stores, c->stores + c->num);
  }
  static std::vector<uint32_t> walk(uint32_t head) {
    std::vector<uint32_t> v;
    for (uint32_t n = head; n != 0; n = get_next_gstore(n)) v.push_back(n);
    return v;
  }
};

TEST(InsertCtlTest, BuildRotateRepoint) {
  CtlEnv e;
  // Below 2: nothing, the head answers.
  std::vector<uint32_t> one = CtlEnv::chain(1);
  e.plain(one[0], 1);
  ZM_OK(build_insert_ctls(&e.tab));
  EXPECT_EQ(e.tab.insert_ctls, nullptr);
  ZM_OK(rebuild_insert_ctls(&e.tab));
  EXPECT_EQ(insert_ctl_store(&e.tab, 0), one[0]);
  EXPECT_EQ(CtlEnv::walk(one[0]).size(), 1u);

  // A chain of 1 with hotspot 3: two stores appended, all three held.
  e.plain(one[0], 3);
  ZM_OK(build_insert_ctls(&e.tab));
  ASSERT_NE(e.tab.insert_ctls, nullptr);
  std::vector<uint32_t> grown = CtlEnv::walk(one[0]);
  ASSERT_EQ(grown.size(), 3u);
  EXPECT_EQ(e.ctl(), grown);
  EXPECT_EQ(e.tab.insert_ctls[0]->next, 0);
  std::vector<uint32_t> order;
  for (int i = 0; i < 7; ++i) order.push_back(insert_ctl_store(&e.tab, 0));
  EXPECT_EQ(order, (std::vector<uint32_t>{grown[0], grown[1], grown[2], grown[0], grown[1], grown[2], grown[0]}));

  // A truncate keeps the head only: the control is grown and re-pointed,
  // its counter kept.
  ZM_OK(truncate_gstores(one[0]));
  ASSERT_EQ(CtlEnv::walk(one[0]).size(), 1u);
  ZM_OK(rebuild_insert_ctls(&e.tab));
  std::vector<uint32_t> again = CtlEnv::walk(one[0]);
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(e.ctl(), again);
  EXPECT_EQ(e.tab.insert_ctls[0]->next, 7);
  EXPECT_EQ(insert_ctl_store(&e.tab, 0), again[7 % 3]);
}

TEST(InsertCtlTest, LongChainsAndPartitions) {
  CtlEnv e;
  // A chain of 5 with hotspot 3: its stores 3, 4 and 5, nothing appended.
  std::vector<uint32_t> five = CtlEnv::chain(5);
  std::vector<uint32_t> two = CtlEnv::chain(2);
  e.heads[0] = five[0];
  e.heads[1] = two[0];
  e.tab.gsto_nos = e.heads;
  e.tab.parti_type = 1;
  e.tab.parti_num = 2;
  e.tab.subparti_num = 1;
  e.tab.hotspot_num = 3;
  ZM_OK(build_insert_ctls(&e.tab));
  EXPECT_EQ(e.ctl(0), (std::vector<uint32_t>{five[2], five[3], five[4]}));
  EXPECT_EQ(CtlEnv::walk(five[0]), five);
  std::vector<uint32_t> p1 = CtlEnv::walk(two[0]);
  ASSERT_EQ(p1.size(), 3u) << "the short slot grown on its own chain";
  EXPECT_EQ(e.ctl(1), p1);
  EXPECT_EQ(insert_ctl_store(&e.tab, 1), p1[0]);
  EXPECT_EQ(insert_ctl_store(&e.tab, 0), five[2]) << "each slot counts for itself";
}

TEST(InsertCtlTest, FullStoresGrowTheChain) {
  CtlEnv e;
  // Without controls the tail takes the rows; a full tail gets a successor.
  std::vector<uint32_t> two = CtlEnv::chain(2);
  e.plain(two[0], 1);
  EXPECT_EQ(insert_ctl_store(&e.tab, 0), two[1]);
  uint32_t next = 0;
  ZM_OK(next = insert_ctl_extend(&e.tab, 0, two[1]));
  EXPECT_EQ(CtlEnv::walk(two[0]), (std::vector<uint32_t>{two[0], two[1], next}));
  uint32_t seen = 0;
  ZM_OK(seen = insert_ctl_extend(&e.tab, 0, two[1]));
  EXPECT_EQ(seen, next) << "a second insert that saw the old tail full";
  EXPECT_EQ(CtlEnv::walk(two[0]).size(), 3u);
  EXPECT_EQ(insert_ctl_store(&e.tab, 0), next);

  // With controls the full entry is replaced by the new store.
  std::vector<uint32_t> one = CtlEnv::chain(1);
  e.plain(one[0], 2);
  ZM_OK(build_insert_ctls(&e.tab));
  std::vector<uint32_t> held = e.ctl();
  ZM_OK(next = insert_ctl_extend(&e.tab, 0, held[0]));
  EXPECT_EQ(e.ctl(), (std::vector<uint32_t>{next, held[1]}));
  EXPECT_EQ(CtlEnv::walk(one[0]).back(), next);
  size_t len = CtlEnv::walk(one[0]).size();
  uint32_t again = 0;
  ZM_OK(again = insert_ctl_extend(&e.tab, 0, held[0]));
  EXPECT_NE(again, held[0]) << "never the full store again";
  EXPECT_EQ(CtlEnv::walk(one[0]).size(), len) << "nothing appended twice";
}

}  // namespace
