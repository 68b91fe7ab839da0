// Remote LOB store calls to this node against a real LOB store, inside the
// caller's transaction: allocation by call (112) and by pipe (31), data
// written and read by pipes 32 and 33 across sections, the index and meta
// calls (113-116), the control record saved and opened (111, 110), the
// sections given back (117); a copy that is not the major answers 1132
// with nothing done; a missing store raises 847 at level 7; an entry list
// that is not its count's length is refused (570).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_loblet.h"
#include "storage/lob/loblet.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"

using namespace heap_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

constexpr int kLobCodes[] = {110, 111, 112, 113, 114, 115, 116, 117};
constexpr int kLobPipes[] = {31, 32, 33};

RfcFn lob_real[RFC_CODE_NUM];
void lob_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  lob_real[call_code(req)](req);
}
RpcCodeFn lob_pipe_real[RPC_CODE_MAX + 1];
template <int C>
void lob_pipe_wrapped(RpcPipe *p) {
  ensure_worker_sto();
  lob_pipe_real[C](p);
}

std::string lob_bytes(int n, int seed) {
  std::string s((size_t)n, '\0');
  for (int i = 0; i < n; ++i) s[(size_t)i] = (char)((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

class RfcLobletTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_loblet();
    init_rpc_system(2047);
    init_rfc_loblet();
    for (int c : kLobCodes) {
      lob_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, lob_wrapped);
    }
    // The pipe handlers too, each run after the worker got storage's state.
    for (int c : kLobPipes) lob_pipe_real[c] = rpc_code_fn_now(c);
    set_rpc_code_fn(31, lob_pipe_wrapped<31>);
    set_rpc_code_fn(32, lob_pipe_wrapped<32>);
    set_rpc_code_fn(33, lob_pipe_wrapped<33>);
    undo_delay_free = 600000;
    t_ = sto_thd(curr_thd)->curr_trans;
    init_trans(t_, false);
    t_->iso_level = 1;
    begin_command(false);
    store_ = heap_.new_store_of(LOB_STORE, 600);
  }
  void TearDown() override {
    if (t_->cmd_open) end_command();
    destroy_undo_log(t_->undo_log);
    clean_trans(t_);
    undo_maint_pass(LLONG_MAX / 4);
    for (int c : kLobCodes) set_rfc_fn(c, nullptr);
    for (int c : kLobPipes) set_rpc_code_fn(c, nullptr);
    set_loblet_init_bmp_fn(nullptr);
  }
  uint32_t free_n() {
    uint32_t t = 0, f = 0;
    loblet_counts(store_, &t, &f);
    return f;
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  HeapEnv heap_;
  HeapTxSystem tx_;
  TransCtl *t_ = nullptr;
  Store *store_ = nullptr;
};

}  // namespace

TEST_F(RfcLobletTest, PrimitivesOnTheMajorCopy) {
  try {
    const uint32_t free0 = free_n();
    // 6 sections by call, 150 by pipe.
    std::vector<uint64_t> p(6), q(150);
    int got = 0;
    ASSERT_EQ(rfc_loblet_alloc_blks(1, store_->store_no, p.data(), 6, got), 0);
    ASSERT_EQ(got, 6);
    ASSERT_EQ(rpc_loblet_alloc_blks(1, store_->store_no, q.data(), 150, got), 0);
    ASSERT_EQ(got, 150);
    EXPECT_EQ(free_n(), free0 - 156);
    for (uint64_t x : q) EXPECT_EQ(lob_pos_gsto(x), 600u);

    // Data from offset 100 of the first section over the next ones, read
    // whole, then only a part.
    const int room = lob_data_room();
    std::string v = lob_bytes(120 * room, 1);
    std::vector<uint64_t> w(q.begin(), q.begin() + 121);
    w[0] |= 100;
    int written = 0;
    ASSERT_EQ(rpc_loblet_write_data(1, store_->store_no, w.data(), 121, v.data(), (int)v.size(), written, 0), 0);
    EXPECT_EQ(written, (int)v.size());
    std::string back(v.size(), '\0');
    EXPECT_EQ(rpc_loblet_read_data(1, store_->store_no, w.data(), 121, back.data(), (int)v.size()), (int)v.size());
    EXPECT_TRUE(back == v);
    EXPECT_EQ(rpc_loblet_read_data(1, store_->store_no, w.data(), 121, back.data(), 5000), 5000);
    EXPECT_TRUE(back.substr(0, 5000) == v.substr(0, 5000));
    // Positions that hold fewer bytes than wanted: what they hold.
    EXPECT_EQ(rpc_loblet_read_data(1, store_->store_no, w.data(), 2, back.data(), 3 * room), 2 * room - 100);
    EXPECT_TRUE(back.substr(0, (size_t)(2 * room - 100)) == v.substr(0, (size_t)(2 * room - 100)));

    // Index section: entries in, read back, one by the meta call.
    ASSERT_EQ(rfc_loblet_init_meta(1, store_->store_no, (int64_t)p[4]), 0);
    std::vector<uint64_t> ents = {11, 22, 33};
    ASSERT_EQ(rfc_loblet_reg_lob_idx(1, store_->store_no, (int64_t)p[4], 250, ents.data(), 3), 0);
    std::vector<uint64_t> idx(4, 9);
    ASSERT_EQ(rfc_loblet_get_lob_idx(1, store_->store_no, (int64_t)p[4], 249, idx.data(), 4), 0);
    EXPECT_EQ(idx, (std::vector<uint64_t>{0, 11, 22, 33}));
    uint64_t one = 0;
    ASSERT_EQ(rfc_loblet_get_lob_meta_idx(1, store_->store_no, (int64_t)p[4], 251, one), 0);
    EXPECT_EQ(one, 22u);

    // The control record, saved and opened in the caller's transaction.
    LobCtl c{};
    c.undo_pos = -1;
    c.length = 42;
    c.units = 1;
    c.direct[0] = p[5];
    ASSERT_EQ(rfc_loblet_save_lob_ctl(1, store_->store_no, &c, LOB_NO_UNDO), 0);
    LobCtl r{};
    ASSERT_EQ(rfc_loblet_open_lob(1, store_->store_no, (int64_t)p[5], r, true), 0);
    EXPECT_EQ(r.length, 42u);
    EXPECT_EQ(r.direct[0], p[5]);
    EXPECT_EQ(lob_ctl_claimant(r), (uint32_t)(t_->tid & 0xFFFFFF)) << "claimed by the caller's transaction";

    // Not the major copy: 1132, nothing done, an all-zero record.
    set_store_state(store_->store_no, STO_MIRROR);
    EXPECT_EQ(rfc_loblet_open_lob(1, store_->store_no, (int64_t)p[5], r, false), LOB_NOT_MAJOR);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.direct[0], 0u);
    got = 7;
    EXPECT_EQ(rfc_loblet_alloc_blks(1, store_->store_no, idx.data(), 1, got), LOB_NOT_MAJOR);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(rpc_loblet_alloc_blks(1, store_->store_no, idx.data(), 1, got), LOB_NOT_MAJOR);
    EXPECT_EQ(got, 0);
    idx.assign(4, 9);
    EXPECT_EQ(rfc_loblet_get_lob_idx(1, store_->store_no, (int64_t)p[4], 249, idx.data(), 4), LOB_NOT_MAJOR);
    EXPECT_EQ(idx, (std::vector<uint64_t>(4, 9))) << "nothing copied out";
    EXPECT_EQ(rpc_loblet_write_data(1, store_->store_no, w.data(), 2, "xy", 2, written, 0), LOB_NOT_MAJOR);
    set_store_state(store_->store_no, STO_MAJOR);
    EXPECT_EQ(lob_bytes(1, 1)[0], [&] {
      char b = 0;
      rpc_loblet_read_data(1, store_->store_no, w.data(), 1, &b, 1);
      return b;
    }()) << "the refused write changed nothing";

    // Every section back.
    std::vector<uint64_t> all(p);
    all.insert(all.end(), q.begin(), q.end());
    for (uint64_t &x : all) x = lob_pos_base(x);
    ASSERT_EQ(rfc_loblet_free_blks(1, store_->store_no, all.data(), (int)all.size()), 0);
    EXPECT_EQ(free_n(), free0);
  } catch (ZMEx &e) {
    FAIL() << "error " << e.no << " level " << e.level << " " << curr_thd->err_msg;
  }
}

TEST_F(RfcLobletTest, MissingStoreAndForgedListsAreRefused) {
  const uint32_t none = 0x7FFE0001u;
  uint64_t pos[2] = {0, 0};
  int got = 0;
  LobCtl r{};
  char b[4];
  EXPECT_EQ(CALL_ERR(rfc_loblet_open_lob(1, none, 1, r, false)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(rfc_loblet_alloc_blks(1, none, pos, 1, got)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(rpc_loblet_alloc_blks(1, none, pos, 1, got)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(rpc_loblet_read_data(1, none, pos, 1, b, 4)), CallErr(SYSEX, 847));
  // An index registration whose list holds one entry but claims two.
  auto forged = [&](int code, int claimed, int sent) {
    MsgHold res(rfc_call_with(1, code, [&](MsgBuff **w) {
      msg_put_ui4(w, store_->store_no);
      if (code == 115) {
        msg_put_i8(w, 0);
        msg_put_i4(w, 0);
      }
      msg_put_i4(w, claimed);
      std::vector<uint64_t> e((size_t)sent, 0);
      msg_put_data(w, e.data(), (uint32_t)sent * 8);
    }));
  };
  EXPECT_EQ(CALL_ERR(forged(115, 2, 1)), CallErr(ERROR, 570));
  EXPECT_EQ(CALL_ERR(forged(117, 1, 2)), CallErr(ERROR, 570));
  EXPECT_EQ(CALL_ERR(forged(117, -1, 0)), CallErr(ERROR, 570));
}
