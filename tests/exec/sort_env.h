// Test set-up of the sort and hash operators: the storage home with a
// temporary space for spill files, the type tables, an SGA pool of small
// shared blocks with `max_hash_mem` as the test asks (so a few thousand
// rows spill), and helpers to build key lists and integer rows.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "common/types_init.h"
#include "exec/exec_thd.h"
#include "exec/sort.h"
#include "lbuff_maint_env.h"
#include "setup_trans.h"
#include "runtime/held_res.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "storage/block/lbuff.h"
#include "storage/heap/row_image.h"
#include "storage/storage_env.h"
#include "storage/store/tmp_store.h"
#include "storage/svc_if.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"
#include "types/ttype.h"
#include "types/zm_var.h"

class SpillTest : public ::testing::Test {
 protected:
  StorageEnv env_;
  LbuffMaintThd lmaint_;
  ExecThd ex_{};
  LinkMem *mem_ = nullptr;
  uint8_t saved_share_ = 0;
  int32_t saved_hash_ = 0;
  SetupTrans trans_;

  void SetUp() override {
    static bool types_done = [] {
      ensure_types();
      init_charsets();
      return true;
    }();
    (void)types_done;
    trans_.take();
    set_space_num(258);
    ZM_OK(make_space("LSYS1", "/CATA/LSYS1.SYS", SPACE_LSYS, 8, -1, 8));
    ZM_OK(make_space("TEMP1", "/TEMP/TEMP1.DBF", SPACE_TEMP, 8, 256));
    ZM_OK(init_stores());
    init_lbuff_mgr(16);
    lmaint_.start();
    init_tmp_store_mgr();
    saved_share_ = ena_share_sga;
    saved_hash_ = max_hash_mem;
    set_work_mem(1);
    mem_ = create_link_mem(g_mem, false);
    curr_thd->exec = &ex_;
    exec_reset_planning(&ex_);
  }
  void TearDown() override {
    curr_thd->exec = nullptr;
    mem_->clear(mem_);
    mc_free(mc_owner(mem_), mem_);
    ena_share_sga = saved_share_;
    max_hash_mem = saved_hash_;
    init_sga_mgr(0);
    lmaint_.stop();
    set_tmp_store_if(TmpStoreIf{nullptr, nullptr, nullptr});
    set_thd_body(THD_LBUFF_MAINT, nullptr);
    trans_.give();
  }
  // A pool of 8 KiB blocks, at most `mb` MB per operator (0: a pool with
  // no block at all).
  static void set_work_mem(int mb) {
    ena_share_sga = 1;
    max_hash_mem = mb > 0 ? mb : 1;
    init_sga_mgr(mb > 0 ? 64 : 0);
  }

  CmpItem *key(int col, int32_t type, int dir, int nulls_first = -1, CmpItem *next = nullptr) {
    auto *k = (CmpItem *)mc_alloc0(mem_, sizeof(CmpItem));
    k->col_no = col;
    k->dir = dir;
    k->type_id = (uint32_t)type;
    k->cmp = get_type_by_id(type)->cmp_func;
    // Default placement: NULL is the greatest value.
    k->nulls_first = (uint8_t)(nulls_first < 0 ? dir <= 0 : nulls_first);
    k->next = next;
    return k;
  }
};

// Cells of one row: INTEGER columns (nullopt-like: INT32_MIN stands for
// NULL) and an optional text payload as the last column.
inline std::vector<ZMVar> int_cells(const std::vector<int32_t> &ints, const std::string &pad = "") {
  std::vector<ZMVar> v(ints.size() + (pad.empty() ? 0 : 1));
  for (size_t i = 0; i < ints.size(); ++i) {
    v[i] = ZMVar{};
    if (ints[i] != INT32_MIN) var_set_scalar<int32_t>(&v[i], ints[i]);
  }
  if (!pad.empty()) {
    v.back() = ZMVar{};
    SetData(&v.back(), pad.data(), (uint32_t)pad.size());
  }
  return v;
}
inline void free_cells(std::vector<ZMVar> &v) {
  for (auto &c : v) var_release(&c);
}

// INTEGER field `col` of an SRow image; INT32_MIN when NULL.
inline int32_t srow_int(const uint8_t *row, int col) {
  const uint8_t *p;
  int len;
  if (!srow_field(row, col, &p, &len)) return INT32_MIN;
  int32_t x;
  memcpy(&x, p, 4);
  return x;
}
