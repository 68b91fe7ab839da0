// The temporary-file pool's maintenance thread for the spilling tests. The
// storage environment starts its threads before the fixture builds the
// pool, when the thread kind has no body yet, so without this no thread
// evicts or writes back temporary blocks: a spill larger than the pool
// would wait for a free block for ever, as it never would in the server.
#pragma once

#include <gtest/gtest.h>

#include "common/wait_for.h"
#include "runtime/thd_mgr.h"
#include "storage/block/buff_io.h"
#include "storage/block/lbuff.h"

class LbuffMaintThd {
 public:
  // After init_lbuff_mgr.
  void start() {
    int err = 0;
    begin_thread(THD_LBUFF_MAINT, 0, &err);
    ASSERT_TRUE(wait_for([] { return lbuff_thd_running(); })) << "temporary-pool thread";
    running_ = true;
  }
  // Before the pool or its spaces go.
  void stop() {
    if (!running_) return;
    stop_lbuff_thds();
    wait_wb_finish();
    running_ = false;
  }

 private:
  bool running_ = false;
};
