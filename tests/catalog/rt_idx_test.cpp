// R-tree piece lists: a split notice puts the new piece right after the
// split one, once however often it comes; a split piece not in the list
// changes nothing; the list grows past its 128 slots.
#include <gtest/gtest.h>

#include <vector>

#include "base/mem_ctx.h"
#include "catalog/table/rt_idx.h"
#include "catalog/table/table.h"
#include "cata_env.h"
#include "storage/rtree/rtree.h"

using namespace cata_test;

namespace {

std::vector<uint8_t> rti_desc(uint32_t g) {
  std::vector<uint8_t> d(RTLET_DESC_LEN, 0);
  memcpy(d.data(), &g, 4);
  return d;
}

std::vector<uint32_t> rti_list(const Index &x) {
  std::vector<uint32_t> out;
  for (int i = 0; i < x.idx_partis[0].let_num; ++i) out.push_back(rtlet_gsto((const uint8_t *)x.idx_partis[0].lets[i]));
  return out;
}

TEST(RtIdxList, SplitNoticeAppliedOnce) {
  CataEnv env;
  Index x{};
  x.mem = (MemCtx *)create_link_mem(cata_mem, true);
  x.index_type = IDX_RTREE;
  x.parti_num = x.subparti_num = 1;
  x.idx_partis = (IdxParti *)mc_alloc0(x.mem, sizeof(IdxParti));
  for (uint32_t g : {10u, 20u}) {
    auto d = rti_desc(g);
    if (x.idx_partis[0].let_num == 0) {
      x.idx_partis[0].lets = (void **)mc_alloc0(x.mem, sizeof(void *) * 128);
      x.idx_partis[0].head_gsto_no = g;
    }
    void *c = mc_alloc(x.mem, RTLET_DESC_LEN);
    memcpy(c, d.data(), RTLET_DESC_LEN);
    x.idx_partis[0].lets[x.idx_partis[0].let_num++] = c;
  }
  auto n15 = rti_desc(15);
  EXPECT_TRUE(add_new_split_rtlet(&x, 0, 10, n15.data(), nullptr, nullptr));
  EXPECT_FALSE(add_new_split_rtlet(&x, 0, 10, n15.data(), nullptr, nullptr)) << "the notice again";
  EXPECT_EQ(rti_list(x), (std::vector<uint32_t>{10, 15, 20}));
  auto n99 = rti_desc(99);
  EXPECT_FALSE(add_new_split_rtlet(&x, 0, 77, n99.data(), nullptr, nullptr)) << "a piece not listed";
  // Past 128 pieces the array grows, the order kept.
  for (uint32_t g = 21; g < 221; ++g) {
    auto d = rti_desc(g);
    ASSERT_TRUE(add_new_split_rtlet(&x, 0, g - 1, d.data(), nullptr, nullptr)) << g;
  }
  auto l = rti_list(x);
  ASSERT_EQ(l.size(), 203u);
  EXPECT_EQ(l[3], 21u);
  EXPECT_EQ(l.back(), 220u);
  EXPECT_EQ(l[202 - 1], 219u);
  EXPECT_EQ(l[2], 20u);
  x.mem->clear(x.mem);
  mc_free(mc_owner(x.mem), x.mem);
}

}  // namespace
