// The grouping tests that spill: temporary stores and the temp-file buffer
// pool under the spill files, beside the grouping fixture.
#pragma once

#include "grp_env.h"
#include "lbuff_maint_env.h"
#include "setup_trans.h"
#include "runtime/held_res.h"
#include "storage/block/lbuff.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "storage/storage_env.h"

class GrpSpillTest : public GrpTest {
 protected:
  StorageEnv env_;
  LbuffMaintThd lmaint_;
  SetupTrans trans_;
  void SetUp() override {
    trans_.take();
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 8, 64));
    ZM_OK(init_stores());
    init_lbuff_mgr(8);
    lmaint_.start();
    init_tmp_store_mgr();
    GrpTest::SetUp();
    // The storage's own thread record is the current one: it plans and
    // runs with the fixture's executor record.
    curr_thd->exec = &ex_;
  }
  void TearDown() override {
    lmaint_.stop();
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
    set_thd_body(THD_LBUFF_MAINT, nullptr);
    curr_thd->exec = nullptr;
    GrpTest::TearDown();
    trans_.give();
  }
};
