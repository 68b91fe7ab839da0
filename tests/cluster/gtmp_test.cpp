// Temporary gstores: numbering from 0xC0000000 by blocks of 1024, the
// free queue (last freed, first reused), truncation that keeps the head,
// the error when every number is in use, and the gstore calls that send
// temporary numbers here.
#include <gtest/gtest.h>

#include "cluster/gstore/gcall.h"
#include "storage/store/store.h"
#include "tests/cluster/gchain_env.h"

namespace {

// Is store n in use (a dropped or freed record stays addressable).

constexpr int TMP_TYPE = 1;

// Stands in for the temporary stores where a test makes more gstores than
// the temporary space has chunks: records numbered like temporary stores,
// never dropped.
struct FakeTmpStores {
  static inline Store recs[2 * TMP_GSTO_BLK + 8];
  static inline int used = 0;
  FakeTmpStores() {
    used = 0;
    set_tmp_store_if(TmpStoreIf{nullptr, [](uint32_t gsto_no, int, int, uint32_t, uint32_t, int) -> Store * {
                                  Store *s = &recs[used];
                                  s->store_no = TMP_STORE_BASE + 0x100000u + (uint32_t)used++;
                                  s->gsto_no = gsto_no;
                                  return s;
                                },
                                nullptr});
  }
};

uint32_t make(uint64_t obj = 7, uint32_t head = 0) {
  GStore *e = nullptr;
  [&] { ZM_OK(e = create_tmp_gstore(obj, head, TMP_TYPE, 0)); }();
  return e ? e->gsto_no : 0;
}

TEST(GTmp, NumbersStartAtTheBaseAndGrowByBlocks) {
  GcEnv t;
  EXPECT_EQ(tmp_gstore_blk_num(), 1);
  uint32_t first = make();
  EXPECT_EQ(first, 0xC0000000u);
  GStore *e = get_tmp_gstore(first);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->is_head());
  EXPECT_EQ(e->head_no, first);
  EXPECT_EQ(e->store_num(), 1);
  EXPECT_EQ(e->copy_sta(0), GSTO_MAJOR);
  EXPECT_EQ(e->node_id[0], 1);
  EXPECT_GE(e->store_no[0], TMP_STORE_BASE);
  EXPECT_TRUE(store_live(e->store_no[0]));
  EXPECT_EQ(make(), 0xC0000001u);
  FakeTmpStores fake;
  for (int i = 2; i < TMP_GSTO_BLK; ++i) make();
  EXPECT_EQ(make(), 0xC0000400u) << "the 1025th number opens block 1";
  EXPECT_EQ(tmp_gstore_blk_num(), 2);
  // Lookups of free entries and of blocks that do not exist find nothing.
  EXPECT_EQ(get_tmp_gstore(0xC0000401u), nullptr);
  EXPECT_EQ(get_tmp_gstore(0xC0000800u), nullptr);
  EXPECT_EQ(get_tmp_gstore(0xFFFFFFFFu), nullptr);
}

TEST(GTmp, DropFreesTheChainLastFreedFirst) {
  GcEnv t;
  uint32_t a = make();
  uint32_t b = append_tmp_gstore(a, a);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(get_tmp_gstore(a)->head_no, b) << "the head names the tail";
  EXPECT_EQ(get_tmp_gstore(a)->next_no, b);
  EXPECT_EQ(get_tmp_gstore(b)->head_no, a);
  EXPECT_FALSE(get_tmp_gstore(b)->is_head());
  uint32_t sa = get_tmp_gstore(a)->store_no[0], sb = get_tmp_gstore(b)->store_no[0];
  drop_tmp_gstores(a);
  EXPECT_EQ(get_tmp_gstore(a), nullptr);
  EXPECT_EQ(get_tmp_gstore(b), nullptr);
  EXPECT_FALSE(store_live(sa));
  EXPECT_FALSE(store_live(sb));
  EXPECT_EQ(make(), b);
  EXPECT_EQ(make(), a);
}

TEST(GTmp, TruncateKeepsTheEmptiedHead) {
  GcEnv t;
  uint32_t a = make();
  uint32_t b = append_tmp_gstore(a, a);
  uint32_t c = append_tmp_gstore(a, b);
  uint32_t sa = get_tmp_gstore(a)->store_no[0];
  truncate_tmp_gstores(a);
  GStore *h = get_tmp_gstore(a);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->head_no, a);
  EXPECT_EQ(h->next_no, 0u);
  EXPECT_EQ(h->store_no[0], sa);
  EXPECT_TRUE(store_live(sa)) << "the head's store is emptied, not dropped";
  EXPECT_EQ(get_tmp_gstore(b), nullptr);
  EXPECT_EQ(get_tmp_gstore(c), nullptr);
  EXPECT_EQ(make(), c);
  // A chain of one only empties its store.
  truncate_tmp_gstores(a);
  EXPECT_NE(get_tmp_gstore(a), nullptr);
}

TEST(GTmp, ExhaustedNumbersRaiseAndFreedOnesServeAgain) {
  GcEnv t;
  FakeTmpStores fake;
  set_tmp_gstore_blk_limit(1);
  std::vector<uint32_t> all;
  for (int i = 0; i < TMP_GSTO_BLK; ++i) all.push_back(make());
  int level = 0, no = 0;
  try {
    create_tmp_gstore(7, 0, TMP_TYPE, 0);
  } catch (ZMEx &e) {
    level = e.level;
    no = e.no;
  }
  EXPECT_EQ(level, 3);
  EXPECT_EQ(no, ERR_CRE_TAB_SEG);
  drop_tmp_gstores(all[5]);
  EXPECT_EQ(make(), all[5]);
}

TEST(GTmp, GstoreCallsKeepTemporaryNumbersOnTheNode) {
  GcEnv t;
  uint32_t h = 0;
  ZM_OK(h = create_gstore(9, 3, TMP_TYPE, 0, 0));
  EXPECT_EQ(h, 0xC0000000u);
  GStore e{};
  EXPECT_TRUE(get_gstore(h, e));
  EXPECT_EQ(e.obj_id, 9u);
  uint32_t n = 0;
  ZM_OK(n = append_gstore(h, 0, &e));
  EXPECT_EQ(n, h + 1);
  EXPECT_EQ(e.gsto_no, n);
  EXPECT_EQ(get_tail_gstore(h), n);
  EXPECT_EQ(get_next_gstore(h), n);
  EXPECT_EQ(get_head_gstore(n), h);
  uint16_t node = 0;
  uint32_t sto = 0, split = 0;
  ZM_OK(get_major_info(n, node, sto, split));
  EXPECT_EQ(node, 1);
  EXPECT_EQ(sto, get_tmp_gstore(n)->store_no[0]);
  EXPECT_EQ(check_store_used(n, 1, sto), 1);
  uint16_t cn = 0;
  uint32_t cs = 0;
  ZM_OK(get_copy_info2(n, cn, cs, 0));
  EXPECT_EQ(cs, sto) << "the copy choice finds the temporary entry";
  // A temporary chain is dropped at once, never listed for later.
  delay_drop_gstores(h);
  EXPECT_EQ(delay_drop_gstore_count(), 0);
  EXPECT_FALSE(get_gstore(h, e));
  EXPECT_EQ(e.gsto_no, 0u);
}

}  // namespace
