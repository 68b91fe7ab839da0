// The table row routines on a heap store whose major copy is "elsewhere":
// the door sends every insert, update, delete and read by ROWID as the
// remote heap calls (here to this node itself), with the local routines'
// answers, row counts and errors; a copy on this node makes no call.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "cluster/remote/rfc_heap.h"
#include "cluster/remote/rfc_tab_row.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/tab_row.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "types/zm_var.h"

using namespace heap_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

RfcFn real[83];
std::map<int, int> &calls() {
  static std::map<int, int> m;
  return m;
}
void counted(MsgRfc *req) {
  ensure_worker_sto();
  ++calls()[call_code(req)];
  real[call_code(req)](req);
}

// Where the door says the major copy is: another node (this one, reached
// by the calls) or here.
bool g_remote = true;
uint32_t g_sto_no = 0;
bool fake_elsewhere(uint32_t, uint16_t *node, uint32_t *sto_no) {
  *node = 1;
  *sto_no = g_sto_no;
  return g_remote;
}

constexpr int kCodes[] = {64, 65, 66, 74, 76, 78, 80, 82};

class RfcTabRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_rfc_heap();
    for (int c : kCodes) {
      real[c] = rfc_fn_now(c);
      set_rfc_fn(c, counted);
    }
    calls().clear();
    init_rfc_tab_row();
    TabRowRemoteIf rif = tab_row_remote_if();
    EXPECT_EQ(rif.elsewhere, &rfc_major_elsewhere);
    rif.elsewhere = fake_elsewhere;
    set_tab_row_remote_if(rif);
    undo_delay_free = 600000;
    t_ = sto_thd(curr_thd)->curr_trans;
    init_trans(t_, false);
    t_->iso_level = 1;
    begin_command(false);
    store_ = heap_.new_store();
    g_sto_no = store_->store_no;
    g_remote = true;
    tab_ = TabRows{"T", ROWS_HEAP, nullptr, 0, nullptr, 0, true, 5, 1, store_->store_no};
  }
  void TearDown() override {
    if (t_->cmd_open) end_command();
    destroy_undo_log(t_->undo_log);
    clean_trans(t_);
    undo_maint_pass(LLONG_MAX / 4);
    for (int c : kCodes) set_rfc_fn(c, nullptr);
    set_tab_row_remote_if(TabRowRemoteIf{});
  }
  std::string local_ai(const ROWID &id) {
    ZMVar v{};
    copy_ai_row(store_, heap_pos_blk(id.pos), heap_pos_slot(id.pos), &v);
    std::string s = var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
    var_release(&v);
    return s;
  }
  static std::string str(ZMVar &v) {
    std::string s = var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
    var_release(&v);
    return s;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  TransCtl *t_ = nullptr;
  Store *store_ = nullptr;
  TabRows tab_{};
};

}  // namespace

TEST_F(RfcTabRowTest, RowsElsewhereGoThroughTheRemoteCalls) {
  try {
    // Insert: code 76, the row in the target's store, counted.
    Rec a({Col{"abc"}, Col{std::string(3000, 'x')}});
    ROWID id = insert_heap_table(&tab_, &a.rec, 0);
    EXPECT_EQ(calls()[76], 1);
    EXPECT_EQ(tab_.mem_row_num, 6);
    const std::string stored = local_ai(id);
    ASSERT_NE(stored, "<null>");
    EXPECT_NE(stored.find(std::string(3000, 'x')), std::string::npos);

    // Reads by ROWID: 64 and 65, the same image.
    ZMVar vi{}, ai{};
    load_table_vi_row(&tab_, id, &vi);
    load_table_ai_row(&tab_, id, &ai);
    EXPECT_EQ(str(vi), stored);
    EXPECT_EQ(str(ai), stored);
    EXPECT_EQ(calls()[64], 1);
    EXPECT_EQ(calls()[65], 1);

    // Update: 78 with the changed field only.
    Rec b({Col{"abc"}, Col{"x"}});
    b.change(0, Col{"123456789"});
    update_heap_table_row(&tab_, id, &a.rec, &b.rec, 0);
    EXPECT_EQ(calls()[78], 1);
    const std::string now = local_ai(id);
    EXPECT_NE(now.find("123456789"), std::string::npos);
    EXPECT_EQ(now.find("abc"), std::string::npos);

    // Delete: 82, uncounted; a second delete of the gone row changes nothing.
    delete_heap_table_row(&tab_, id, &b.rec, 0);
    EXPECT_EQ(tab_.mem_row_num, 5);
    ZMVar gone{};
    load_table_vi_row(&tab_, id, &gone);
    EXPECT_EQ(str(gone), "<null>");
    delete_heap_table_row(&tab_, id, &b.rec, 0);
    EXPECT_EQ(calls()[82], 2);
    EXPECT_EQ(tab_.mem_row_num, 5);
  } catch (ZMEx &e) {
    FAIL() << "error " << e.no << " level " << e.level << " " << curr_thd->err_msg;
  }
}

TEST_F(RfcTabRowTest, LocalCopyMakesNoCallAndTargetErrorsComeBack) {
  // The major copy here: the local routines, no call.
  g_remote = false;
  TabRows here = tab_;
  here.heap = store_;
  Rec a({Col{"k"}, Col{"v"}});
  ROWID id = insert_heap_table(&here, &a.rec, 0);
  ZMVar v{};
  load_table_ai_row(&here, id, &v);
  EXPECT_NE(str(v), "<null>");
  delete_heap_table_row(&here, id, &a.rec, 0);
  EXPECT_TRUE(calls().empty());

  // A store number the target does not use: 847 at level 7 from the
  // target, nothing counted; no node and no store at all: the same here.
  g_remote = true;
  g_sto_no = 0x7FFE0001u;
  TabRows bad = tab_;
  bad.heap_sto_no = g_sto_no;
  Rec b({Col{"k"}, Col{"v"}});
  EXPECT_EQ(CALL_ERR(insert_heap_table(&bad, &b.rec, 0)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(load_table_ai_row(&bad, id, &v)), CallErr(SYSEX, 847));
  EXPECT_EQ(bad.mem_row_num, 5);
  TabRows none = tab_;
  none.heap_node = 0;
  EXPECT_EQ(CALL_ERR(insert_heap_table(&none, &b.rec, 0)), CallErr(SYSEX, 847));
}
