// A cursor's held resources across requests: what its operators take while
// the thread runs the cursor stays the cursor's when the request ends (the
// request handler runs the thread's held-resource list), and goes back only
// when the cursor releases it. Before, the SGA blocks of a suspended
// hashing or sorting operator were freed at the end of the request that
// took them, and a later FETCH read freed memory.
#include <gtest/gtest.h>

#include "base/mem_ctx.h"
#include "common/test_dir.h"
#include "runtime/held_res.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "stmt/sess/cur_run.h"
#include "tests/runtime/thd_env.h"

namespace {

int32_t free_blocks() {
  int32_t total, free_b, largest, blk;
  get_sga_mem_info(&total, &free_b, &largest, &blk);
  return free_b;
}

uint32_t whole_block() {
  int32_t total, free_b, largest, blk;
  get_sga_mem_info(&total, &free_b, &largest, &blk);
  return (uint32_t)blk * 2 / 3 - 100;
}

int g_released = 0;
void count_release(HeldRes *) { ++g_released; }

class CurRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_thd_mgr();
    saved_share_ = ena_share_sga;
    ena_share_sga = 0;
    init_sga_mgr(64);
    init_sga_ctl(ctl_, nullptr);
    cur_held_init(&held_);
    g_released = 0;
  }
  void TearDown() override {
    free_sga_mems(ctl_);
    run_held_res(thd_.get());
    ena_share_sga = saved_share_;
  }
  ThdScope thd_;
  SGACtl ctl_{};
  HeldRes held_{};
  uint8_t saved_share_ = 0;
};

TEST_F(CurRunTest, SgaBlocks_StayWithCursorAfterRequestEnd) {
  const int32_t free0 = free_blocks();
  for (int request = 1; request <= 3; ++request) {
    {
      CurRun run(&held_, curr_mem(), nullptr, 0, false);
      ASSERT_NE(alloc_sga_mem(ctl_, whole_block()), nullptr) << "request " << request;
    }
    run_held_res(thd_.get());  // the request's end
    EXPECT_EQ(free_blocks(), free0 - request) << "request " << request;
  }
  cur_release_held(&held_);
  EXPECT_EQ(free_blocks(), free0);
}

TEST_F(CurRunTest, ThreadEntries_StayWithThread) {
  HeldRes own{nullptr, nullptr, count_release};
  add_held_res(thd_.get(), &own);
  const int32_t free0 = free_blocks();
  {
    CurRun run(&held_, curr_mem(), nullptr, 0, false);
    // The operator frees its block itself while on the cursor.
    ASSERT_NE(alloc_sga_mem(ctl_, whole_block()), nullptr);
    free_sga_mems(ctl_);
    init_sga_ctl(ctl_, nullptr);
  }
  EXPECT_EQ(free_blocks(), free0);
  EXPECT_EQ(held_.next, &held_);
  run_held_res(thd_.get());
  EXPECT_EQ(g_released, 1);
}

TEST_F(CurRunTest, Error_RestoresThreadAndKeepsEntries) {
  Thd *t = thd_.get();
  MemCtx *mem0 = t->curr_mem;
  int dummy_params = 0;
  BinMem *cur_mem = create_bin_mem(mem0, 2048, false);
  const int32_t free0 = free_blocks();
  try {
    CurRun run(&held_, cur_mem, &dummy_params, 2, true);
    EXPECT_EQ(t->curr_mem, cur_mem);
    EXPECT_EQ(t->params, &dummy_params);
    EXPECT_EQ(t->param_num, 2);
    ASSERT_NE(alloc_sga_mem(ctl_, whole_block()), nullptr);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(t->curr_mem, mem0);
  EXPECT_EQ(t->params, nullptr);
  EXPECT_EQ(t->param_num, 0);
  run_held_res(t);
  EXPECT_EQ(free_blocks(), free0 - 1);
  cur_release_held(&held_);
  EXPECT_EQ(free_blocks(), free0);
  cur_mem->clear(cur_mem);
  mc_free(mc_owner(cur_mem), cur_mem);
}

}  // namespace
