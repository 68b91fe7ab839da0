// XVector: entries stay where they were put across page growth, and
// addu keeps one entry per distinct value in first-seen order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/mem_ctx.h"
#include "base/xvector.h"
#include "base/thd.h"

namespace {

TEST(XVectorTest, AdduKeepsDistinctValuesInOrderAcrossPages) {
  // A thread record whose current context is a context of the test's own.
  if (!g_mem->alloc) init_mem_mgr();
  Thd *saved = curr_thd;
  auto *thd = (Thd *)calloc(1, sizeof(Thd));
  MemCtx *mem = create_link_mem(g_mem, false);
  thd->curr_mem = mem;
  curr_thd = thd;
  {
    XVector<unsigned short> v;
    // Node lists name nodes twice; 600 distinct values take three pages.
    std::vector<unsigned short> want;
    for (int round = 0; round < 2; ++round)
      for (unsigned short n = 1; n <= 600; ++n) {
        bool added = v.addu(n);
        EXPECT_EQ(added, round == 0) << n;
        if (round == 0) want.push_back(n);
      }
    const unsigned short *first = &v[0];
    ASSERT_EQ(v.count(), 600u);
    for (uint32_t i = 0; i < v.count(); ++i) EXPECT_EQ(v[i], want[i]);
    EXPECT_EQ(&v[0], first) << "entries never move";
    EXPECT_FALSE(v.addu(1));
    EXPECT_EQ(v.count(), 600u);
  }
  curr_thd = saved;
  free(thd);
  mem->clear(mem);
  mc_free(mc_owner(mem), mem);
}

}  // namespace
