// Remote index-organised-row calls to this node against a real iotlet,
// inside the caller's transaction: insert, the three copies, update,
// copy-and-delete and delete through positions made stale by rows that
// moved inside their block or into a later leaf; a gone record id (NULL
// cells, 802); a full iotlet (47, the no-row ROWID); a row over 1024 bytes
// (268 before the missing store's 847); import; requests whose row image or
// key types do not hold together (570).
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rfc_iot.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "tests/cluster/call_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/iot_env.h"
#include "types/zm_var.h"

using namespace iot_test;

void restore_msg_env();   // pipe_test.cpp

namespace {

constexpr int kIotCodes[] = {67, 68, 69, 75, 77, 79, 81, 83};

RfcFn iot_rfc_real[84];
void iot_rfc_wrapped(MsgRfc *req) {
  ensure_worker_sto();
  iot_rfc_real[call_code(req)](req);
}

class RfcIotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);   // charset numbers travel with the calls
    (void)cs;
    init_rfc_iot();
    for (int c : kIotCodes) {
      iot_rfc_real[c] = rfc_fn_now(c);
      set_rfc_fn(c, iot_rfc_wrapped);
    }
    undo_delay_free = 600000;
    t_ = sto_thd(curr_thd)->curr_trans;
    init_trans(t_, false);
    t_->iso_level = 1;
    begin_command(false);
    store_ = iot_.new_store();
  }
  void TearDown() override {
    if (t_->cmd_open) end_command();
    destroy_undo_log(t_->undo_log);
    clean_trans(t_);
    undo_maint_pass(LLONG_MAX / 4);
    for (int c : kIotCodes) set_rfc_fn(c, nullptr);
  }

  // Inserts through code 77; its status, the ROWID in `id`.
  int put(const std::string &key, const std::string &val, ROWID &id) {
    auto r = iot_brow(key, val);
    return rfc_insert_iot_row(1, store_->store_no, r.data(), kIotRaw, 1, id, 0);
  }
  static std::string val_of(const ZMVar &v) {
    if (var_is_null(&v)) return "<null>";
    return col_of((const uint8_t *)var_ptr(&v), 1);
  }
  std::string remote(int code, const ROWID &id) {
    IotCell c;
    const int16_t b = iot_rowid_blk(id.pos), s = iot_rowid_slot(id.pos);
    const uint64_t r = (uint64_t)id.rec_id;
    if (code == 67) rfc_copy_iot_vi(1, store_->store_no, b, s, r, &c.v);
    if (code == 68) rfc_copy_iot_ai(1, store_->store_no, b, s, r, &c.v);
    if (code == 69) rfc_copy_iot_bi(1, store_->store_no, b, s, r, &c.v);
    return val_of(c.v);
  }
  int update(const ROWID &id, const std::string &val) {
    ZMVar vals[2]{};
    var_point_bytes(&vals[1], val.data(), (uint32_t)val.size());
    vals[1].cap |= CF_CHANGED;
    Record rec{2, vals};
    return rfc_update_iot_row(1, store_->store_no, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos),
                              (uint64_t)id.rec_id, &rec, 0);
  }

  bool msg_env_ = (ensure_call_env(), restore_msg_env(), true);
  IotEnv iot_;
  heap_test::HeapTxSystem tx_;
  TransCtl *t_ = nullptr;
  Store *store_ = nullptr;
};

}  // namespace

TEST_F(RfcIotTest, ChangesAndCopies_ThroughStalePositions) {
  try {
    // "z" first, then keys below it: it moves right in block 0 and, once the
    // leaf splits, into a later leaf. "m" is updated before it moves.
    ROWID z{}, m{};
    ASSERT_EQ(put(iot_key(1000000), "zz", z), 0);
    ASSERT_EQ(put(iot_key(500000), "mm", m), 0);
    EXPECT_EQ(iot_rowid_blk(z.pos), 0);
    ASSERT_EQ(update(m, std::string(20, 'u')), 0);
    ROWID id{};
    for (uint64_t i = 0; i < 200; ++i) ASSERT_EQ(put(iot_key(i), std::string(200, 'f'), id), 0) << i;
    auto rows = leaf_rows(store_);
    auto where = [&](uint64_t rec) {
      for (const LeafRow &r : rows)
        if (r.rec_id == rec) return r;
      return LeafRow{};
    };
    ASSERT_GT(where((uint64_t)z.rec_id).blk, 0) << "z moved into a later leaf";
    ASSERT_NE(where((uint64_t)m.rec_id).slot, iot_rowid_slot(m.pos)) << "m moved";

    EXPECT_EQ(remote(68, z), "zz");
    EXPECT_EQ(remote(67, z), "zz") << "the caller's own insert is visible to it";
    EXPECT_EQ(remote(68, m), std::string(20, 'u'));
    EXPECT_EQ(remote(69, m), "mm") << "the before image from undo";

    // A slot beyond the block's rows goes straight to the scan.
    ROWID far = z;
    far.pos = iot_rowid_pos((uint32_t)((uint64_t)z.pos >> 32), 0, 0x7FF0);
    EXPECT_EQ(remote(68, far), "zz");

    // Copy-and-delete returns the image before the delete; then the row is
    // gone for the visible copy and for a second delete.
    IotCell del;
    EXPECT_EQ(rfc_copy_delete_iot_row(1, store_->store_no, iot_rowid_blk(z.pos), iot_rowid_slot(z.pos),
                                      (uint64_t)z.rec_id, &del.v, 0),
              0);
    EXPECT_EQ(val_of(del.v), "zz");
    EXPECT_EQ(remote(67, z), "<null>");
    EXPECT_EQ(rfc_delete_iot_row(1, store_->store_no, iot_rowid_blk(m.pos), iot_rowid_slot(m.pos),
                                 (uint64_t)m.rec_id, 0),
              0);
    EXPECT_EQ(remote(67, m), "<null>");
    EXPECT_EQ(where((uint64_t)m.rec_id).rec_id, (uint64_t)m.rec_id) << "delete-marked, still in the leaf";
  } catch (ZMEx &e) {
    FAIL() << "error " << e.no << " level " << e.level << " " << curr_thd->err_msg;
  }
}

TEST_F(RfcIotTest, GoneRecordId_NullCellsAnd802) {
  ROWID id{};
  ASSERT_EQ(put(iot_key(7), "seven", id), 0);
  ROWID gone = id;
  gone.rec_id = (int64_t)(iot_rec_ids.load() + 1000);
  for (int code : {67, 68, 69}) EXPECT_EQ(remote(code, gone), "<null>") << code;
  EXPECT_EQ(update(gone, "x"), IOT_NOT_FOUND);
  IotCell c;
  EXPECT_EQ(rfc_copy_delete_iot_row(1, store_->store_no, 0, 0, (uint64_t)gone.rec_id, &c.v, 0), IOT_NOT_FOUND);
  EXPECT_EQ(rfc_delete_iot_row(1, store_->store_no, 0, 0, (uint64_t)gone.rec_id, 0), IOT_NOT_FOUND);
  // Only the low 48 bits name the row.
  ROWID high = id;
  high.rec_id = (int64_t)((uint64_t)id.rec_id | 0xABCD000000000000ull);
  EXPECT_EQ(remote(68, high), "seven");
}

TEST_F(RfcIotTest, FullIotletOversizeRowAndImport) {
  // 1025 bytes: 268 at level 3, tested before the store (a missing store
  // with a sound row: 847 at level 7).
  ROWID id{};
  auto big = iot_brow(iot_key(1), std::string(1100, 'b'));
  ASSERT_GT(GetRowLen(big.data()), IOT_MAX_ROW);
  EXPECT_EQ(CALL_ERR(rfc_insert_iot_row(1, store_->store_no, big.data(), kIotRaw, 1, id, 0)), CallErr(ERROR, 268));
  EXPECT_EQ(CALL_ERR(rfc_insert_iot_row(1, 0x7FFE0001u, big.data(), kIotRaw, 1, id, 0)), CallErr(ERROR, 268));
  auto small = iot_brow(iot_key(1), "s");
  EXPECT_EQ(CALL_ERR(rfc_insert_iot_row(1, 0x7FFE0001u, small.data(), kIotRaw, 1, id, 0)), CallErr(SYSEX, 847));
  EXPECT_EQ(CALL_ERR(rfc_import_iot_row(1, 0x7FFE0001u, small.data(), kIotRaw, 1, id)), CallErr(SYSEX, 847));

  // Import stores the row as given.
  ASSERT_EQ(rfc_import_iot_row(1, store_->store_no, small.data(), kIotRaw, 1, id), 0);
  EXPECT_EQ(remote(68, id), "s");

  // Filled through the calls until the iotlet is full: 47, the no-row ROWID.
  int st = 0;
  uint64_t i = 0;
  while ((st = put(iot_key(2 + i * 7919 % 100003), std::string(700, 'f'), id)) == 0) ++i;
  EXPECT_EQ(st, IOT_FULL);
  EXPECT_EQ(id.pos, -1);
  EXPECT_EQ(id.rec_id, IOT_NO_REC);
}

namespace {

// A hand-built insert request (code 77) from its parts.
int raw_insert(uint32_t sto_no, const std::vector<uint8_t> &row, uint32_t row_len, uint8_t k,
               const std::vector<uint8_t> &types) {
  rfc_trans_join(1);
  MsgHold res(rfc_call_with(1, 77, [&](MsgBuff **w) {
    rfc_put_trans_head(w);
    rfc_put_charset(w);
    msg_put_ui4(w, sto_no);
    msg_put_i2(w, 0);
    msg_put_data(w, row.data(), row_len);
    msg_put_any(w, &k, 1);
    msg_put_data(w, types.data(), (uint32_t)types.size());
  }));
  rfc_merge_sync_report(res.b);
  (void)msg_get_i8(res.b);   // the ROWID
  (void)msg_get_i8(res.b);
  return msg_get_i4(res.b);
}

}  // namespace

TEST_F(RfcIotTest, MalformedInsertRequests_570) {
  auto row = iot_brow(iot_key(3), "three");
  const uint32_t len = (uint32_t)GetRowLen(row.data());
  struct Case {
    const char *what;
    uint32_t row_len;
    uint8_t k;
    std::vector<uint8_t> types;
    CallErr want;
  } cases[] = {
      {"sound", len, 1, {0}, {0, 0}},
      {"image cut short", len - 1, 1, {0}, {ERROR, 570}},
      {"image with a byte more", len + 1, 1, {0}, {ERROR, 570}},
      {"head alone", 20, 1, {0}, {ERROR, 570}},
      {"key count beside its types", len, 2, {0}, {ERROR, 570}},
      {"no key", len, 0, {}, {ERROR, 570}},
      {"type id out of range", len, 1, {48}, {ERROR, 570}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    row.resize(len + 8, 0);
    EXPECT_EQ(CALL_ERR(EXPECT_EQ(raw_insert(store_->store_no, row, c.row_len, c.k, c.types), 0)), c.want);
  }
  EXPECT_EQ(leaf_rows(store_).size(), 1u) << "only the sound request stored a row";
}
