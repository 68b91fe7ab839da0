// The import rows pipe (44) to this node against a real heap store: a
// stream whose third row the store refuses stores the first two, answers
// 2 rows and their bytes, and drops the rest of the stream up to its end
// mark, even rows that would still fit; a frame that disagrees with its
// row image and a store not in use here are refused.
#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>
#include <vector>

#include "cluster/gstore/gimport.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"

using namespace heap_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

void import_wrapped(RpcPipe *p) {
  ensure_worker_sto();
  _rpc_import_rows(p);
}

class GImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_rpc_system(2047);
    set_rpc_code_fn(RPC_IMPORT_ROWS, import_wrapped);
    ends_ = rpc_pipe_num();
    undo_delay_free = 600000;
    t_ = sto_thd(curr_thd)->curr_trans;
    init_trans(t_, false);
    t_->iso_level = 1;
    begin_command(false);
  }
  void TearDown() override {
    // A called end releases its record after its end answer or error:
    // every pipe of the test is gone before the next set-up.
    for (int i = 0; i < 400 && rpc_pipe_num() != ends_; ++i) usleep(5000);
    EXPECT_EQ(rpc_pipe_num(), ends_) << "a pipe end was left behind";
    if (t_->cmd_open) end_command();
    destroy_undo_log(t_->undo_log);
    clean_trans(t_);
    undo_maint_pass(LLONG_MAX / 4);
    set_rpc_code_fn(RPC_IMPORT_ROWS, nullptr);
  }
  // Streams the rows (each framed with `frame[i]` when given) and returns
  // the answer: rows stored, bytes stored.
  static std::pair<uint32_t, uint32_t> stream(uint32_t sto, const std::vector<Row *> &rows,
                                              const std::vector<uint16_t> &frame = {}) {
    RpcPipe *p = rpc_begin(1, RPC_IMPORT_ROWS);
    try {
      rpc_send_val<uint32_t>(p, sto);
      rpc_send_val<int32_t>(p, 0);
      for (size_t i = 0; i < rows.size(); ++i) {
        uint16_t len = (uint16_t)row_len(rows[i]);
        rpc_send_val<uint16_t>(p, frame.empty() ? len : frame[i]);
        rpc_send(p, rows[i], frame.empty() ? len : frame[i]);
      }
      rpc_send_val<uint16_t>(p, 0);
      rpc_flush(p);
      uint32_t n = rpc_read_val<uint32_t>(p), bytes = rpc_read_val<uint32_t>(p);
      rpc_stop(p);
      return {n, bytes};
    } catch (ZMEx &) {
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
      }
      throw;
    }
  }
  static int32_t rows_in(Store *s) {
    MutexLock lk(store_latch(s->store_no));
    return s->row_num;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  TransCtl *t_ = nullptr;
  int ends_ = 0;
};

}  // namespace

TEST_F(GImportTest, RefusalAtRowThree_TwoStoredTheRestDropped) {
  // How many big rows one store takes: a store of the same size is
  // filled, then another is filled up to two rows before that.
  const int big = 40000;
  Store *probe = heap_.new_store();
  int fit = 0;
  for (ROWID id{}; import_heap_row(probe, row_of_len(big), 0, id, HF_LOCAL) == 0;) ++fit;
  ASSERT_GT(fit, 2);
  Store *s = heap_.new_store();
  for (int i = 0; i < fit - 2; ++i) {
    ROWID id{};
    ASSERT_EQ(import_heap_row(s, row_of_len(big), 0, id, HF_LOCAL), 0);
  }
  // Rows 1 and 2 fit, row 3 is refused, rows 4 and 5 would still fit.
  std::vector<Row *> rows{row_of_len(big), row_of_len(big), row_of_len(big), row_of_len(4), row_of_len(4)};
  std::pair<uint32_t, uint32_t> got{};
  ASSERT_EQ(CALL_ERR(got = stream(s->store_no, rows)), CallErr(0, 0)) << curr_thd->err_msg;
  EXPECT_EQ(got.first, 2u);
  EXPECT_EQ(got.second, (uint32_t)(row_len(rows[0]) + row_len(rows[1])));
  EXPECT_EQ(rows_in(s), fit) << "nothing after the first refusal is stored";
  // The pipe read the whole stream: the next import on the same node works.
  Store *fresh = heap_.new_store();
  ASSERT_EQ(CALL_ERR(got = stream(fresh->store_no, {row_of_len(10), row_of_len(20)})), CallErr(0, 0));
  EXPECT_EQ(got.first, 2u);
  EXPECT_EQ(rows_in(fresh), 2);
}

TEST_F(GImportTest, ForgedFramesAndMissingStore) {
  Store *s = heap_.new_store();
  Row *r = row_of_len(30);
  const uint16_t len = (uint16_t)row_len(r);
  EXPECT_EQ(CALL_ERR(stream(s->store_no, {r}, {(uint16_t)(len - 1)})).second, ERR_DATA_FORMAT)
      << "a frame shorter than its image";
  EXPECT_EQ(CALL_ERR(stream(s->store_no, {r}, {4})).second, ERR_DATA_FORMAT) << "shorter than a row's head";
  EXPECT_EQ(rows_in(s), 0);
  EXPECT_EQ(CALL_ERR(stream(0x7FFE0001u, {r})), CallErr(SYSEX, 847));
}
