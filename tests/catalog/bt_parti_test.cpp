// A partitioned index's upkeep over real pieces: each row's index row goes
// to the list its route names, and a delete deferred to commit finds its
// list by the list's head store even when the lists were renumbered in
// between (a partition added before it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/table/idx_open_if.h"
#include "catalog/table/tab_row_ops.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "storage/btree/bt_idx.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_life.h"
#include "tests/catalog/one_key_index.h"
#include "tests/cluster/gchain_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/bt_leaf_rows.h"
#include "tests/storage/heap_env.h"

using namespace bt_test;

namespace {

// Odd keys to list 1, even ones to list 0: the last byte of the key.
int32_t odd_even(const BtIdx *, const Record *rec) {
  const auto *b = (const uint8_t *)var_ptr(&rec->vals[0]);
  return b[var_len(&rec->vals[0]) - 1] & 1;
}

std::vector<std::string> keys_in(uint32_t head) {
  std::vector<std::string> out;
  for (const BtLeafRow &r : bt_leaf_rows(major_store_of(head))) out.push_back(r.key);
  return out;
}

struct BtPartiEnv {
  GcEnv gc;
  BtPartiEnv() {
    // The commit's deletes register undo: without undo spaces here, into
    // the redo log, which keeps nothing in these tests (the storage set-up
    // puts the setting back).
    use_undo_space = 0;
    install_tab_row_ops();
  }
  ~BtPartiEnv() {
    set_bt_piece_if(BtPieceIf{});
    set_major_store_fn(nullptr);
    set_btidx_open_fn(nullptr);
    reset_tab_row_op_if();
  }
  Index *list(int32_t id) { return open_one_key_index(5, 77, id, "IX", create_gstore((uint64_t)5 << 32 | 77, 1, 0, 0, 0)); }
};

}  // namespace

TEST(BtPartiTest, RowsGoToTheirList_DeferredDeleteFollowsItsListAfterRenumbering) {
  BtPartiEnv env;
  Index *l0 = env.list(3), *l1 = env.list(4), *fresh = env.list(5);
  uint32_t h0 = l0->idx_partis[0].head_gsto_no, h1 = l1->idx_partis[0].head_gsto_no;
  BtParti two[2] = {l0->idx_partis[0], l1->idx_partis[0]};
  BtIdx bt = *l0->bt_idx;
  bt.lists = two;
  bt.list_num = 2;
  bt.rec_list = odd_even;
  bt.owner = &bt;

  heap_test::Rec even({heap_test::Col{be_key(2)}}), odd({heap_test::Col{be_key(3)}});
  insert_btidx(&bt, &even.rec, 2 << 8);
  insert_btidx(&bt, &odd.rec, 3 << 8);
  EXPECT_EQ(keys_in(h0), std::vector<std::string>{be_key(2)});
  EXPECT_EQ(keys_in(h1), std::vector<std::string>{be_key(3)});

  // The odd row's delete waits for the commit (its callbacks); meanwhile a list goes in
  // before both, so list 1 is now the even keys' list.
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  ASSERT_NE(t, nullptr);
  delete_btidx(&bt, &odd.rec, 3 << 8);
  do_all_on_cmd_ok(t);
  BtParti three[3] = {fresh->idx_partis[0], two[0], two[1]};
  bt.lists = three;
  bt.list_num = 3;
  EXPECT_EQ(keys_in(h1), std::vector<std::string>{be_key(3)}) << "deleted before the commit";
  do_all_on_commit(t);
  EXPECT_TRUE(keys_in(h1).empty());
  EXPECT_EQ(keys_in(h0), std::vector<std::string>{be_key(2)});
}
