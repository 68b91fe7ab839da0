// Remote heap-row calls to this node against a real heap store, inside the
// caller's transaction: insert (a row longer than one message's payload
// arrives whole), the three copies, copy-and-delete, delete of a gone row
// (802 as the result), update through the Record encoding, import, and a
// missing store (847 at level 7).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cluster/remote/rfc_heap.h"
#include "cluster/rtrans/rtrans.h"
#include "storage/heap/heap.h"
#include "storage/heap/heap_read.h"
#include "storage/heap/row_image.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"
#include "types/zm_var.h"

using namespace heap_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

// The heap receivers, each run after the worker got storage's state (a
// worker started by another test's environment may lack it).
RfcFn heap_real[83];
void heap_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  heap_real[call_code(req)](req);
}

class RfcHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_rfc_heap();
    for (int c : {64, 65, 66, 74, 76, 78, 80, 82}) {
      heap_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, heap_wrapped);
    }
    undo_delay_free = 600000;
    t_ = sto_thd(curr_thd)->curr_trans;
    init_trans(t_, false);
    t_->iso_level = 1;
    begin_command(false);
    store_ = heap_.new_store();
  }
  void TearDown() override {
    if (t_->cmd_open) end_command();
    destroy_undo_log(t_->undo_log);
    clean_trans(t_);
    undo_maint_pass(LLONG_MAX / 4);
    for (int c : {64, 65, 66, 74, 76, 78, 80, 82}) set_rfc_fn(c, nullptr);
  }
  // The current image of a row, read here.
  std::string local_ai(int64_t pos) {
    ZMVar v{};
    copy_ai_row(store_, heap_pos_blk(pos), heap_pos_slot(pos), &v);
    return var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
  }
  static std::string cell_str(const ZMVar &v) {
    return var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  TransCtl *t_ = nullptr;
  Store *store_ = nullptr;
};

}  // namespace

TEST_F(RfcHeapTest, InsertCopyAndDelete_AsTheLocalRoutines) {
  // A short row, and one longer than one message's payload.
  for (int len : {20, ENV_MSG_SIZE * 2}) {
    SCOPED_TRACE(len);
    try {
    Row *row = row_of_len(len);
    ROWID id{0, 0};
    ASSERT_EQ(CALL_ERR(EXPECT_EQ(rfc_insert_heap_row(1, store_->store_no, row, 0, id, 0), 0)), CallErr(0, 0));
    ASSERT_NE(id.pos, 0);
    const std::string stored = local_ai(id.pos);
    ASSERT_NE(stored, "<null>");
    ZMVar ai{}, vi{};
    rfc_copy_heap_ai(1, store_->store_no, heap_pos_blk(id.pos), heap_pos_slot(id.pos), &ai);
    EXPECT_EQ(cell_str(ai), stored);
    rfc_copy_heap_vi(1, store_->store_no, heap_pos_blk(id.pos), heap_pos_slot(id.pos), &vi);
    EXPECT_EQ(cell_str(vi), stored) << "the caller's own insert is visible to it";

    // Copy-and-delete gives the image before the delete.
    ZMVar del{};
    EXPECT_EQ(rfc_copy_delete_heap_row(1, store_->store_no, heap_pos_blk(id.pos), heap_pos_slot(id.pos), &del, 0), 0);
    EXPECT_EQ(cell_str(del), stored);
    rfc_copy_heap_vi(1, store_->store_no, heap_pos_blk(id.pos), heap_pos_slot(id.pos), &vi);
    EXPECT_TRUE(var_is_null(&vi)) << "deleted: NULL";
    EXPECT_EQ(rfc_delete_heap_row(1, store_->store_no, heap_pos_blk(id.pos), heap_pos_slot(id.pos), 0), HEAP_NO_ROW);
    } catch (ZMEx &e) {
      FAIL() << "error " << e.no << " level " << e.level << " " << curr_thd->err_msg;
    }
  }
}

TEST_F(RfcHeapTest, Update_RecordEncodingCarriesChangedAndNullFields) {
  Row *row = make_row({Col{"abc"}, Col{"x"}});
  ROWID id{0, 0};
  ASSERT_EQ(rfc_insert_heap_row(1, store_->store_no, row, 0, id, 0), 0);
  // Field 0 becomes a 9-byte value (out of line on the way), field 1 NULL.
  ZMVar vals[2]{};
  var_point_bytes(&vals[0], "123456789", 9);
  vals[0].cap |= CF_CHANGED;
  var_set_null(&vals[1]);
  vals[1].cap |= CF_CHANGED;
  Record rec{2, vals};
  ASSERT_EQ(CALL_ERR(EXPECT_EQ(rfc_update_heap_row(1, store_->store_no, heap_pos_blk(id.pos),
                                                     heap_pos_slot(id.pos), &rec, 0),
                                 0)),
            CallErr(0, 0));
  ZMVar v{};
  copy_ai_row(store_, heap_pos_blk(id.pos), heap_pos_slot(id.pos), &v);
  ASSERT_FALSE(var_is_null(&v));
  // The new value is stored, the old ones are gone.
  const std::string img(var_ptr(&v), var_len(&v));
  EXPECT_NE(img.find("123456789"), std::string::npos);
  EXPECT_EQ(img.find("abc"), std::string::npos);
  EXPECT_EQ(img.find('x'), std::string::npos);
}

TEST_F(RfcHeapTest, ImportAndMissingStore) {
  ROWID id{0, 0};
  Row *row = row_of_len(30);
  EXPECT_EQ(rfc_import_heap_row(1, store_->store_no, row, 0, id, 0), 0);
  EXPECT_NE(local_ai(id.pos), "<null>");
  ZMVar v{};
  EXPECT_EQ(CALL_ERR(rfc_copy_heap_ai(1, 0x7FFE0001u, 0, 0, &v)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(rfc_delete_heap_row(1, 0x7FFE0001u, 0, 0, 0)), CallErr(SYSEX, 847));
}
