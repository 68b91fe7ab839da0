// Remote heap-row calls to this node against a real heap store, inside the
// caller's transaction: insert (a row longer than one message's payload
// arrives whole), the three copies, copy-and-delete, delete of a gone row
// (802 as the result), update through the Record encoding, import, and a
// missing store (847 at level 7); the key checks of candidate rows (codes
// 70 and 71) with their key image and the refusal of a forged one.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cluster/remote/rfc_heap.h"
#include "cluster/remote/rfc_heap_chk.h"
#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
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
    init_rfc_heap_chk();
    for (int c : {64, 65, 66, 70, 71, 74, 76, 78, 80, 82}) {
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
    for (int c : {64, 65, 66, 70, 71, 74, 76, 78, 80, 82}) set_rfc_fn(c, nullptr);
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

namespace {

// A key of byte-string fields (NULL for a null Col), every value sent out
// of line when `ool`, else inline where it fits in 8 bytes; out-of-line
// values point into `cols`, which must outlive the key.
struct TestKey {
  std::vector<KeyEntry> ents;
  Key key{0, nullptr};
  TestKey(const std::vector<Col> &cols, bool ool) : ents(cols.size()) {
    for (size_t i = 0; i < cols.size(); ++i) {
      KeyEntry &e = ents[i];
      e.type_id = 33;
      if (cols[i].null) continue;
      const std::string &v = cols[i].v;
      if (ool || v.size() > 8) {
        e.val.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)v.size();
        e.val.data.ptr = (void *)v.data();
      } else {
        e.val.len = VF_NOT_NULL | (uint32_t)v.size();
        memcpy(e.val.data.b, v.data(), v.size());
      }
    }
    key = Key{(int32_t)ents.size(), ents.data()};
  }
};

}  // namespace

TEST_F(RfcHeapTest, KeyChecks_CountLiveRowsCarryingTheKey) {
  // Rows (A, B), the key on (B, A): three carry ('k', "a long value over
  // 8"), one ('k', NULL).
  const std::string lv = "a long value over 8";
  std::vector<int64_t> at;
  for (const std::vector<Col> &r : std::vector<std::vector<Col>>{{Col{lv}, Col{"k"}},
                                                                 {Col{lv}, Col{"k"}},
                                                                 {Col{"other"}, Col{"k"}},
                                                                 {null_col(), Col{"k"}},
                                                                 {Col{lv}, Col{"k"}}})
    at.push_back(put(store_, r));
  // The last one is deleted (by this transaction: its delete is seen).
  ASSERT_EQ(delete_heap_row(store_, heap_pos_blk(at[4]), heap_pos_slot(at[4]), 0), 0);
  XVector1K poss;
  for (int64_t p : at) poss.push_back(p);
  const int32_t cols[2] = {1, 0};
  struct Case {
    const char *what;
    std::vector<Col> key;
    bool ool;
    int from, to;
    int uk, fk;
  } cases[] = {
      {"all five, values inline where they fit", {Col{"k"}, Col{lv}}, false, 0, 5, 2, 1},
      {"all five, every value out of line", {Col{"k"}, Col{lv}}, true, 0, 5, 2, 1},
      {"a run without a live match", {Col{"k"}, Col{lv}}, false, 2, 5, 0, 0},
      {"an empty run", {Col{"k"}, Col{lv}}, false, 3, 3, 0, 0},
      {"an empty out-of-line value", {Col{""}, Col{lv}}, true, 0, 5, 0, 0},
      {"a NULL key field matches the NULL column", {Col{"k"}, null_col()}, false, 0, 5, 1, 1},
      {"a NULL leading field: rows without an entry", {null_col(), Col{lv}}, false, 0, 5, 0, 0},
      {"leading field only", {Col{"k"}}, false, 0, 5, 4, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestKey k(c.key, c.ool);
    int uk = -1, fk = -1;
    ASSERT_EQ(CALL_ERR(uk = rfc_heap_chk_uk(1, store_->store_no, poss, c.from, c.to, &k.key, cols)), CallErr(0, 0))
        << curr_thd->err_msg;
    ASSERT_EQ(CALL_ERR(fk = rfc_heap_chk_fk(1, store_->store_no, poss, c.from, c.to, &k.key, cols)), CallErr(0, 0));
    EXPECT_EQ(uk, c.uk);
    EXPECT_EQ(fk, c.fk);
  }
  // More positions than one chunk of the receiver's vector: the same rows
  // named again and again count each time.
  XVector1K many;
  for (int i = 0; i < 2500; ++i) many.push_back(at[(size_t)(i % 2)]);
  const std::vector<Col> full{Col{"k"}, Col{lv}};
  TestKey k(full, false);
  EXPECT_EQ(rfc_heap_chk_uk(1, store_->store_no, many, 0, 2500, &k.key, cols), 2500);
  EXPECT_EQ(CALL_ERR(rfc_heap_chk_uk(1, 0x7FFE0001u, poss, 0, 5, &k.key, cols)), CallErr(SYSEX, 847))
      << "a store not in use on the target";
}

TEST_F(RfcHeapTest, KeyChecks_ForgedKeyImageIsRefused) {
  int64_t p = put(store_, {Col{"k"}});
  // count, one position, then a key image of `n` fields in `len` bytes,
  // one out-of-line value of `vlen` bytes announced as `wlen`, and columns.
  auto call = [&](int32_t n, uint32_t len, uint32_t word, uint32_t vlen, uint32_t clen) {
    MsgHold res(rfc_call_with(1, 70, [&](MsgBuff **w) {
      rfc_put_trans_head(w);
      msg_put_ui4(w, store_->store_no);
      msg_put_i4(w, 1);
      msg_put_i8(w, p);
      std::vector<uint8_t> img(len, 0);
      if (len >= 4) memcpy(img.data(), &n, 4);
      if (len >= 8 + 32) {
        int32_t tid = 33;
        memcpy(img.data() + 8, &tid, 4);
        memcpy(img.data() + 16, &word, 4);
      }
      msg_put_data(w, img.data(), len);
      std::string v(vlen, 'k');
      if (word & VF_OUT_OF_LINE) msg_put_data(w, v.data(), vlen);
      std::vector<int32_t> cols(clen / 4 + 1, 0);
      msg_put_data(w, cols.data(), clen);
    }));
    return msg_get_i4(res.b);
  };
  const uint32_t ool1 = VF_NOT_NULL | VF_OUT_OF_LINE | 1;
  int r = -1;
  ASSERT_EQ(CALL_ERR(r = call(1, 40, ool1, 1, 4)), CallErr(0, 0)) << "the well-formed call";
  EXPECT_EQ(r, 1);
  struct Case {
    const char *what;
    int32_t n;
    uint32_t len, word, vlen, clen;
  } bad[] = {
      {"negative field count", -1, 40, ool1, 1, 4},
      {"more fields than a key holds", 65, 8 + 32 * 65, 0, 0, 4 * 65},
      {"image shorter than its fields", 1, 39, ool1, 1, 4},
      {"inline value over 8 bytes", 1, 40, VF_NOT_NULL | 9, 0, 4},
      {"out-of-line value not its slot's length", 1, 40, ool1, 2, 4},
      {"column list not the key's length", 1, 40, ool1, 1, 8},
  };
  for (const Case &c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CALL_ERR(call(c.n, c.len, c.word, c.vlen, c.clen)), CallErr(ERROR, ERR_CALL_MSG_SHORT));
  }
}

// A large object held in memory (a kind-42 or kind-43 descriptor: kind,
// length, pointer to the bytes) reaches the target as the bytes a row keeps
// for it, so the remote update stores what the local one does, never the
// sender's pointer.
TEST_F(RfcHeapTest, Update_LobHeldInMemoryArrivesAsItsStoredBytes) {
  struct MemLobDesc {
    uint32_t kind;
    uint32_t len;
    const char *bytes;
  };
  const std::string text(122, 'b');
  for (uint32_t kind : {42u, 43u}) {
    SCOPED_TRACE(kind);
    MemLobDesc lob{kind, (uint32_t)text.size(), text.data()};
    auto lob_cell = [&](ZMVar *vals) {
      vals[0] = ZMVar{};
      vals[0].data.ptr = &lob;
      vals[0].len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | (uint32_t)sizeof lob;
      vals[0].cap = CF_CHANGED;
      vals[1] = ZMVar{};
    };
    ROWID remote{0, 0}, local{0, 0};
    ASSERT_EQ(rfc_insert_heap_row(1, store_->store_no, make_row({Col{"abc"}, Col{"x"}}), 0, remote, 0), 0);
    ASSERT_EQ(rfc_insert_heap_row(1, store_->store_no, make_row({Col{"abc"}, Col{"x"}}), 0, local, 0), 0);
    ZMVar rv[2], lv[2];
    lob_cell(rv);
    lob_cell(lv);
    Record rrec{2, rv}, lrec{2, lv};
    ASSERT_EQ(CALL_ERR(EXPECT_EQ(rfc_update_heap_row(1, store_->store_no, heap_pos_blk(remote.pos),
                                                       heap_pos_slot(remote.pos), &rrec, 0),
                                   0)),
              CallErr(0, 0));
    ASSERT_EQ(update_heap_row(store_, heap_pos_blk(local.pos), heap_pos_slot(local.pos), &lrec, 0), 0);

    auto field0 = [&](int64_t pos) {
      ZMVar v{};
      copy_ai_row(store_, heap_pos_blk(pos), heap_pos_slot(pos), &v);
      if (var_is_null(&v)) return std::string("<no row>");
      const uint8_t *d = nullptr;
      int n = 0;
      if (!srow_field((const uint8_t *)var_ptr(&v) + ROW_HEAD_LEN, 0, &d, &n)) return std::string("<null>");
      return std::string((const char *)d, (size_t)n);
    };
    const std::string got = field0(remote.pos);
    EXPECT_EQ(got, field0(local.pos));
    // Kept in the row: kind 40, the length, then the bytes themselves.
    ASSERT_EQ(got.size(), 8 + text.size());
    EXPECT_EQ((uint8_t)got[0], 40);
    EXPECT_EQ(got.substr(8), text);
  }
}
