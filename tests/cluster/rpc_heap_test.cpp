// Heap-row pipes 46-51 to this node against a real heap store, inside the
// caller's transaction: insert (a row longer than one message arrives
// whole), the three copies and copy-and-delete give what the local
// routines give; an update sends only the fields marked changed; the cell
// framing brings short out-of-line values inline and never takes the
// sender's ownership flags; forged lengths, counts and cells are refused
// with 570 before anything is allocated or stored, a missing store with
// 847 at level 7; a reply's sync report (its node ids as plain u16s)
// enters the named nodes into the caller's transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rpc_heap.h"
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

constexpr int kHeapPipes[] = {46, 47, 48, 49, 50, 51};
constexpr int kCellProbe = 63;   // reads one cell, answers what it became

RpcCodeFn heap_pipe_real[RPC_CODE_MAX + 1];
template <int C>
void heap_pipe_wrapped(RpcPipe *p) {
  ensure_worker_sto();
  heap_pipe_real[C](p);
}

// The called end of the probe: u32 length word, u32 capacity word, u8 own
// buffer, then the value's bytes.
void cell_probe(RpcPipe *p) {
  ZMVar v{};
  rpc_read_heap_cell(p, &v);
  rpc_send_val<uint32_t>(p, v.len);
  rpc_send_val<uint32_t>(p, v.cap);
  rpc_send_val<uint8_t>(p, v.buf != nullptr);
  uint32_t n = var_is_null(&v) ? 0 : var_len(&v);
  rpc_send_val<uint32_t>(p, n);
  if (n) rpc_send(p, var_ptr(&v), (int)n);
  var_release(&v);
  rpc_flush(p);
}

// A stand-in receiver of pipe 49 that reads the request and answers with
// the sync report in `fake_sync` (i32 n, two u16 nodes, u64 mask).
struct FakeSync {
  int32_t n;
  uint16_t nodes[2];
  uint64_t mask;
};
FakeSync fake_sync{};
void fake_insert(RpcPipe *p) {
  if (rpc_read_val<uint64_t>(p) != 0) {
    char rest[28];
    rpc_read(p, rest, (int)sizeof rest);
  }
  (void)rpc_read_val<uint32_t>(p);
  std::vector<char> row(rpc_read_val<uint32_t>(p));
  rpc_read(p, row.data(), (int)row.size());
  (void)rpc_read_val<int32_t>(p);   // pctfree and flags
  rpc_send_val<int32_t>(p, fake_sync.n);
  if (fake_sync.n) rpc_send(p, fake_sync.nodes, 4);
  rpc_send_val<uint64_t>(p, fake_sync.mask);
  rpc_send_val<int64_t>(p, 7);
  rpc_send_val<int64_t>(p, 8);
  rpc_send_val<int32_t>(p, 0);
  rpc_flush(p);
}

class RpcHeapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_rpc_system(2047);
    init_rpc_heap();
    for (int c : kHeapPipes) heap_pipe_real[c] = rpc_code_fn_now(c);
    set_rpc_code_fn(46, heap_pipe_wrapped<46>);
    set_rpc_code_fn(47, heap_pipe_wrapped<47>);
    set_rpc_code_fn(48, heap_pipe_wrapped<48>);
    set_rpc_code_fn(49, heap_pipe_wrapped<49>);
    set_rpc_code_fn(50, heap_pipe_wrapped<50>);
    set_rpc_code_fn(51, heap_pipe_wrapped<51>);
    set_rpc_code_fn(kCellProbe, cell_probe);
    ends_ = rpc_pipe_num();
    undo_delay_free = 600000;
    t_ = sto_thd(curr_thd)->curr_trans;
    init_trans(t_, false);
    t_->iso_level = 1;
    begin_command(false);
    store_ = heap_.new_store();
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
    for (int c : kHeapPipes) set_rpc_code_fn(c, nullptr);
    set_rpc_code_fn(kCellProbe, nullptr);
  }
  std::string local_ai(int64_t pos) {
    ZMVar v{};
    copy_ai_row(store_, heap_pos_blk(pos), heap_pos_slot(pos), &v);
    std::string s = var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
    var_release(&v);
    return s;
  }
  static std::string cell_str(ZMVar &v) {
    std::string s = var_is_null(&v) ? "<null>" : std::string(var_ptr(&v), var_len(&v));
    var_release(&v);
    return s;
  }
  // A pipe of `code` to this node whose request `fill` writes raw; the
  // (level, number) it ends with.
  template <class Fill>
  static CallErr raw_call(int code, Fill fill) {
    return CALL_ERR({
      RpcPipe *p = rpc_begin(1, code);
      try {
        fill(p);
        rpc_flush(p);
        rpc_stop(p);
      } catch (ZMEx &) {
        try {
          rpc_abort(p);
        } catch (ZMEx &) {
        }
        throw;
      }
    });
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  TransCtl *t_ = nullptr;
  int ends_ = 0;
  Store *store_ = nullptr;
};

}  // namespace

TEST_F(RpcHeapTest, InsertCopiesAndCopyDelete_AsTheLocalRoutines) {
  for (int len : {20, ENV_MSG_SIZE * 3}) {
    SCOPED_TRACE(len);
    Row *row = row_of_len(len);
    ROWID id{0, 0};
    int r = -1;
    ASSERT_EQ(CALL_ERR(r = rpc_insert_heap_row(1, store_->store_no, row, 0, id, 0)), CallErr(0, 0))
        << curr_thd->err_msg;
    ASSERT_EQ(r, 0);
    ASSERT_NE(id.pos, 0);
    const int16_t blk = heap_pos_blk(id.pos), slot = heap_pos_slot(id.pos);
    const std::string stored = local_ai(id.pos);
    ASSERT_NE(stored, "<null>");
    ZMVar ai{}, vi{}, bi{};
    rpc_copy_heap_ai(1, store_->store_no, blk, slot, &ai);
    EXPECT_EQ(cell_str(ai), stored);
    rpc_copy_heap_vi(1, store_->store_no, blk, slot, &vi);
    EXPECT_EQ(cell_str(vi), stored) << "the caller's own insert is visible to it";
    rpc_copy_heap_bi(1, store_->store_no, blk, slot, &bi);
    ZMVar local_bi{};
    {
      Buffer *b = lock_store_buff(store_, blk, 1);
      copy_bi_row(store_, b, slot, &local_bi);
      unlock_buff(b, 1, false);
    }
    EXPECT_EQ(cell_str(bi), cell_str(local_bi));

    ZMVar del{};
    EXPECT_EQ(rpc_copy_delete_heap_row(1, store_->store_no, blk, slot, &del, 0), 0);
    EXPECT_EQ(cell_str(del), stored) << "the image before the delete";
    rpc_copy_heap_vi(1, store_->store_no, blk, slot, &vi);
    EXPECT_EQ(cell_str(vi), "<null>");
  }
}

TEST_F(RpcHeapTest, Update_SendsOnlyChangedFields) {
  int64_t pos = put(store_, {Col{"abc"}, Col{"x"}, Col{"keep"}});
  Rec rec({Col{"abc"}, Col{"x"}, Col{"other"}});   // field 2: a length, no mark
  rec.change(0, Col{"123456789"});
  rec.change(1, null_col());
  int r = -1;
  ASSERT_EQ(CALL_ERR(r = rpc_update_heap_row(1, store_->store_no, heap_pos_blk(pos), heap_pos_slot(pos), &rec.rec,
                                             0)),
            CallErr(0, 0))
      << curr_thd->err_msg;
  EXPECT_EQ(r, 0);
  const std::string img = local_ai(pos);
  EXPECT_NE(img.find("123456789"), std::string::npos);
  EXPECT_NE(img.find("keep"), std::string::npos) << "an unmarked field is not sent";
  EXPECT_EQ(img.find("other"), std::string::npos);
  EXPECT_EQ(img.find("abc"), std::string::npos);
  EXPECT_EQ(img.find('x'), std::string::npos) << "field 1 became NULL";
}

TEST_F(RpcHeapTest, CellFraming_InlineShortValuesNoForeignFlags) {
  struct Case {
    const char *what;
    uint32_t len, cap;
    std::string bytes;   // sent after the image when out of line
    bool inline_data;    // the 8 bytes of the data word hold `bytes`
    CallErr err;
    uint32_t want_len;
    bool want_buf;
  } cases[] = {
      {"8 bytes out of line arrive inline", VF_NOT_NULL | VF_OUT_OF_LINE | 8, 0, "12345678", false, {0, 0},
       VF_NOT_NULL | 8, false},
      {"9 bytes out of line: an own buffer", VF_NOT_NULL | VF_OUT_OF_LINE | 9, 0, "123456789", false, {0, 0},
       VF_NOT_NULL | VF_OUT_OF_LINE | 9, true},
      {"a claimed object is not taken", VF_NOT_NULL | 4, CF_OWNS_OBJECT | CF_DELETED, "abcd", true, {0, 0},
       VF_NOT_NULL | 4, false},
      {"an object cell is refused", VF_NOT_NULL | VF_OBJECT | 8, 0, "", true, {ERROR, 570}, 0, false},
      {"a reference is refused", VF_NOT_NULL | VF_REF | 8, 0, "", true, {ERROR, 570}, 0, false},
      {"inline past the data word", VF_NOT_NULL | 9, 0, "", true, {ERROR, 570}, 0, false},
      {"longer than any row, before allocating", VF_NOT_NULL | VF_OUT_OF_LINE | (HEAP_MAX_STORED + 1), 0, "",
       false, {ERROR, 570}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t got_len = 0, got_cap = 0, n = 0;
    uint8_t buf = 0;
    std::string back;
    CallErr e = CALL_ERR({
      RpcPipe *p = rpc_begin(1, kCellProbe);
      try {
        ZMVar head{};
        head.len = c.len;
        head.cap = c.cap;
        if (c.inline_data)
          memcpy(head.data.b, c.bytes.data(), c.bytes.size());
        else
          head.data.u64 = 0x1122334455667788ull;   // a foreign address
        head.buf = (char *)0x5566;
        rpc_send(p, &head, (int)sizeof head);
        if (!c.inline_data && !c.bytes.empty()) rpc_send(p, c.bytes.data(), (int)c.bytes.size());
        rpc_flush(p);
        got_len = rpc_read_val<uint32_t>(p);
        got_cap = rpc_read_val<uint32_t>(p);
        buf = rpc_read_val<uint8_t>(p);
        n = rpc_read_val<uint32_t>(p);
        back.resize(n);
        if (n) rpc_read(p, back.data(), (int)n);
        rpc_stop(p);
      } catch (ZMEx &) {
        try {
          rpc_abort(p);
        } catch (ZMEx &) {
        }
        throw;
      }
    });
    ASSERT_EQ(e, c.err);
    if (c.err.first) continue;
    EXPECT_EQ(got_len, c.want_len);
    EXPECT_FALSE(got_cap & CF_OWNS_OBJECT);
    EXPECT_EQ(got_cap & CF_DELETED, c.cap & CF_DELETED);
    EXPECT_EQ(buf != 0, c.want_buf);
    EXPECT_EQ(back, c.bytes);
  }
}

TEST_F(RpcHeapTest, ForgedRequestsAndMissingStore) {
  int64_t pos = put(store_, {Col{"abc"}});
  const uint32_t sto = store_->store_no;
  Row *row = row_of_len(30);
  const uint32_t rlen = (uint32_t)row_len(row);
  const uint32_t none = 0x7FFE0001u;
  auto header0 = [](RpcPipe *p) { rpc_send_val<uint64_t>(p, 0); };
  auto insert = [&](uint32_t store, uint32_t len, uint32_t sent) {
    return raw_call(49, [&](RpcPipe *p) {
      header0(p);
      rpc_send_val<uint32_t>(p, store);
      rpc_send_val<uint32_t>(p, len);
      rpc_send(p, row, (int)sent);
      rpc_send_val<int16_t>(p, 0);
      rpc_send_val<int16_t>(p, 0);
    });
  };
  EXPECT_EQ(insert(sto, 0x7FFFFFFFu, rlen), CallErr(ERROR, 570)) << "a length past any row, nothing allocated";
  EXPECT_EQ(insert(sto, 4, 4), CallErr(ERROR, 570)) << "shorter than a row's head";
  EXPECT_EQ(insert(sto, rlen - 1, rlen - 1), CallErr(ERROR, 570)) << "the image's own length differs";
  EXPECT_EQ(insert(none, rlen, rlen), CallErr(SYSEX, 847));
  // A transaction header naming no node, then an update whose field is
  // outside its count.
  EXPECT_EQ(raw_call(47,
                     [&](RpcPipe *p) {
                       rpc_send_val<uint64_t>(p, 77);
                       rpc_send_val<uint64_t>(p, 0);
                       rpc_send_val<uint16_t>(p, 0);
                       char rest[24] = {};
                       rpc_send(p, rest, (int)sizeof rest);
                     }),
            CallErr(ERROR, 570));
  struct Upd {
    const char *what;
    int16_t n, sent, field;
  } upds[] = {{"negative count", -1, 0, 0}, {"more sent than fields", 1, 2, 0}, {"field past the count", 1, 1, 1}};
  for (const Upd &u : upds) {
    SCOPED_TRACE(u.what);
    EXPECT_EQ(raw_call(50,
                       [&](RpcPipe *p) {
                         header0(p);
                         rpc_send_val<uint32_t>(p, sto);
                         rpc_send_val<int16_t>(p, heap_pos_blk(pos));
                         rpc_send_val<int16_t>(p, heap_pos_slot(pos));
                         rpc_send_val<int16_t>(p, 0);
                         rpc_send_val<int16_t>(p, u.n);
                         rpc_send_val<int16_t>(p, u.sent);
                         rpc_send_val<int16_t>(p, u.field);
                         rpc_send_val<uint8_t>(p, 1);
                         rpc_send_val<uint16_t>(p, 0);
                       }),
              CallErr(ERROR, 570));
  }
  EXPECT_EQ(local_ai(pos).find("abc") != std::string::npos, true) << "nothing was changed";
  ZMVar v{};
  EXPECT_EQ(CALL_ERR(rpc_copy_heap_ai(1, none, 0, 0, &v)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(rpc_copy_delete_heap_row(1, none, 0, 0, &v, 0)), CallErr(SYSEX, 847));
}

TEST_F(RpcHeapTest, SyncReport_PlainNodeIdsMergedIntoTheTransaction) {
  set_rpc_code_fn(49, fake_insert);
  struct Stubs {
    TransCtl *t;
    std::vector<uint16_t> take() {
      std::vector<uint16_t> v;
      TransStub *s;
      {
        MutexLock g(trans_op_mutex(t));
        s = t->participants;
        t->participants = nullptr;
      }
      while (s) {
        TransStub *n = s->next;
        v.push_back(s->node);
        free_trans_stub(s);
        s = n;
      }
      std::sort(v.begin(), v.end());
      return v;
    }
    ~Stubs() { take(); }
  } stubs{t_};
  Row *row = row_of_len(20);
  ROWID id{0, 0};
  // Two copy nodes, then node 3 again and node 4 in the mask (bits 2, 3):
  // each named node other than this one joins once, each counts once.
  fake_sync = FakeSync{2, {2, 3}, 0xCull};
  const int32_t want0 = t_->sync_want;
  ASSERT_EQ(CALL_ERR(EXPECT_EQ(rpc_insert_heap_row(1, store_->store_no, row, 0, id, 0), 0)), CallErr(0, 0));
  EXPECT_EQ(id.pos, 7);
  EXPECT_EQ(id.rec_id, 8);
  EXPECT_EQ(stubs.take(), (std::vector<uint16_t>{2, 3, 4}));
  EXPECT_EQ(t_->sync_want - want0, 4);
  // No copy node: nothing but the mask follows the count.
  fake_sync = FakeSync{0, {0, 0}, 0x2ull};
  ASSERT_EQ(CALL_ERR(rpc_insert_heap_row(1, store_->store_no, row, 0, id, 0)), CallErr(0, 0));
  EXPECT_EQ(stubs.take(), (std::vector<uint16_t>{2}));
  // A count outside 0..2 is refused.
  fake_sync = FakeSync{3, {2, 3}, 0};
  EXPECT_EQ(CALL_ERR(rpc_insert_heap_row(1, store_->store_no, row, 0, id, 0)), CallErr(ERROR, 570));
  // No copy node acknowledges anything here: the command would wait.
  MutexLock g(trans_op_mutex(t_));
  t_->sync_want = want0;
}
