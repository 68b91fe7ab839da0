// The queue importer of index-organised tables over a real table of two
// iotlets (the second from key "m"), its rows stored by the ten import
// tasks in the importing transaction: every row once, in the piece of its
// key; a duplicate key fails the import at flush (12) and the
// transaction's undo takes every imported row back, so the keys are free
// again; a producer whose tasks have all failed never waits for ever; a
// file table is refused (245).
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/btree/bt_idx.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/runtime/thd_env.h"
#include "tests/storage/iot_env.h"
#include "tools/import/tab_import.h"

using namespace iot_test;

namespace {

std::atomic<uint32_t> imp2_sto_a{0}, imp2_sto_b{0};

void imp2_local_major(uint32_t gsto, bool, uint16_t *node, uint32_t *store_no, uint32_t *split) {
  *node = (uint16_t)my_node_id;
  *store_no = gsto == 920 ? imp2_sto_a.load() : imp2_sto_b.load();
  *split = 0;
}

int imp2_err_of(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    clear_error();
    return e.no;
  }
  return 0;
}

class TableImport2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_task_pool();
    set_task_handler(TASK_IMPORT, [](void *d) {
      ensure_worker_sto();
      run_import_task(d);
    });
    install_tab_row_ops();
    set_bt_piece_if(BtPieceIf{imp2_local_major, nullptr});
    a_ = env_.new_store(920);
    b_ = env_.new_store(921);
    imp2_sto_a = a_->store_no;
    imp2_sto_b = b_->store_no;
    mem_ = (MemCtx *)create_link_mem(cata_mem, false);
    lets_ = (void **)mc_alloc0(mem_, sizeof(void *) * 2);
    lets_[0] = get_iotlet_info(0, a_->store_no, 1);
    get_iotlet_info(0, b_->store_no, 1);
    auto low = iot_brow("m", "");
    lets_[1] = make_iotlet(low.data(), 921, 1);
    tab_ = (Table *)mc_alloc0(mem_, sizeof(Table));
    tab_->name = mc_strdup(mem_, "T");
    tab_->table_type = TAB_IOT;
    tab_->acl_mask = 15;
    tab_->field_num = 2;
    tab_->parti_num = tab_->subparti_num = 1;
    tab_->fields = (FieldInfo *)mc_alloc0(mem_, sizeof(FieldInfo) * 2);
    tab_->fields[0].name = mc_strdup(mem_, "K");
    tab_->fields[0].not_null = 1;
    tab_->fields[1].name = mc_strdup(mem_, "V");
    Index *x = (Index *)mc_alloc0(mem_, sizeof(Index));
    x->table = tab_;
    x->mem = mem_;
    x->key_num = 1;
    x->key_cols = key_cols_;
    x->key_types = key_types_;
    x->is_primary = 1;
    x->usable = 1;
    x->parti_num = x->subparti_num = 1;
    x->idx_partis = &list_;
    list_ = BtParti{920, 2, lets_};
    tab_->iot_index = x;
  }
  void TearDown() override {
    set_task_handler(TASK_IMPORT, nullptr);
    set_bt_piece_if(BtPieceIf{});
    set_major_store_fn(nullptr);
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
    mem_->clear(mem_);
    mc_free(mc_owner(mem_), mem_);
  }

  // Imports (key, value) rows through a TableImport2; the error of flush.
  int import(const std::vector<std::string> &keys) {
    return imp2_err_of([&] {
      TableImport *imp = new TableImport2(tab_);
      try {
        for (const std::string &k : keys) {
          heap_test::Rec r({heap_test::Col{k}, heap_test::Col{"v" + k}});
          imp->insert(&r.rec);
        }
        imp->flush();
      } catch (...) {
        delete imp;
        throw;
      }
      delete imp;
    });
  }
  // The live keys of a piece, in chain order.
  static std::vector<std::string> live_keys(const Store *s) {
    std::vector<std::string> v;
    for (const LeafRow &r : leaf_rows(s))
      if (!r.deleted) v.push_back(r.key);
    return v;
  }
  int live(const std::string &k) {
    Key1 key(k);
    IotTab t{"T", 1, kIotRaw, &list_, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    return iot_check_unique(&t, 0, &key.key);
  }
  // Keys on both sides of "m", in no order.
  static std::vector<std::string> keys_of(int n, int salt) {
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(std::string(1, (char)('a' + (i * 7 + salt) % 26)) + iot_key((uint64_t)i));
    return v;
  }

  IotEnv env_;
  Store *a_ = nullptr, *b_ = nullptr;
  MemCtx *mem_ = nullptr;
  void **lets_ = nullptr;
  BtParti list_{};
  int32_t key_cols_[1] = {0};
  uint8_t key_types_[1] = {0};
  Table *tab_ = nullptr;
};

TEST_F(TableImport2Test, EveryRowOnce_InThePieceOfItsKey) {
  // More rows than the queue holds, so the producer waits for the tasks,
  // and enough for leaf splits in both pieces.
  const std::vector<std::string> keys = keys_of(5000, 3);
  ASSERT_EQ(import(keys), 0);
  std::vector<std::string> in_a = live_keys(a_), in_b = live_keys(b_);
  std::set<std::string> want(keys.begin(), keys.end());
  EXPECT_EQ(in_a.size() + in_b.size(), keys.size()) << "every row once";
  std::set<std::string> got(in_a.begin(), in_a.end());
  got.insert(in_b.begin(), in_b.end());
  EXPECT_EQ(got, want);
  for (const std::string &k : in_a) EXPECT_LT(k, "m");
  for (const std::string &k : in_b) EXPECT_GE(k, "m");
  EXPECT_TRUE(std::is_sorted(in_a.begin(), in_a.end())) << "key order in the leaf chain";
  EXPECT_TRUE(std::is_sorted(in_b.begin(), in_b.end()));
  EXPECT_EQ(live(keys[17]), 1);
}

TEST_F(TableImport2Test, DuplicateKey_FailsAtFlushAndTheRollbackFreesEveryKey) {
  TransCtl *tr = env_.heap.trans();
  int64_t mark = tr->last_undo_pos;
  std::vector<std::string> keys = keys_of(3000, 5);
  keys.insert(keys.begin() + 2000, keys[10]);
  EXPECT_EQ(import(keys), 12) << "the task's error reaches flush";
  undo_back_to(tr, mark);
  for (size_t i = 0; i < keys.size(); i += 97) EXPECT_EQ(live(keys[i]), 0) << i << ": taken back";
  keys.erase(keys.begin() + 2000);
  ASSERT_EQ(import(keys), 0) << "the keys are free again";
  EXPECT_EQ(live_keys(a_).size() + live_keys(b_).size(), keys.size());
}

TEST_F(TableImport2Test, EveryTaskFailed_TheProducerStillEnds) {
  // One key over and over, far more rows than the queue holds: the first
  // row stands, the second fails its task and the import, and the tasks
  // keep taking the rest off without storing them.
  std::vector<std::string> keys(3 * IMPORT2_SLOTS, std::string(1, 'k'));
  EXPECT_EQ(import(keys), 12);
  EXPECT_EQ(live("k"), 1) << "the first row stands until the rollback";
}

TEST_F(TableImport2Test, AFileTable_IsRefused) {
  tab_->table_type = TAB_LOG_FILE;
  EXPECT_EQ(imp2_err_of([&] { delete new TableImport2(tab_); }), 245);
}

}  // namespace
