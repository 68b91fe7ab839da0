// Remote index-organised-row calls to this node against a real iotlet,
// inside the caller's transaction: insert, the three copies, update,
// copy-and-delete and delete through positions made stale by rows that
// moved inside their block or into a later leaf; a gone record id (NULL
// cells, 802); a full iotlet (47, the no-row ROWID); a row over 1024 bytes
// (268 before the missing store's 847); import; requests whose row image or
// key types do not hold together (570). The split of a full iotlet over
// pipes with an open writer's rows (this node's or node 2's), read at two
// isolation levels before and after its end; one whose commit fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "cluster/call/rfc.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/remote/rfc_iot.h"
#include "cluster/remote/rfc_iot_chk.h"
#include "cluster/remote/rfc_iot_split.h"
#include "cluster/remote/rpc_iot_build.h"
#include "cluster/glock/gdl.h"
#include "cluster/rtrans/rtrans.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "cluster/gstore/gstore.h"
#include "base/mutex.h"
#include "storage/btree/bt_idx.h"
#include "storage/heap/row_image.h"
#include "storage/iot/iot.h"
#include "storage/txn/pclock.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"
#include "tests/cluster/call_env.h"
#include "tests/cluster/iot_call_env.h"
#include "tests/cluster/one_copy.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/iot_env.h"
#include "tests/storage/refused_commit.h"
#include "tests/storage/tx_worker.h"
#include "types/zm_var.h"

using namespace iot_test;

namespace {

int tab_err_of(const std::function<void()> &f) {
  try {
    f();
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

}  // namespace

void restore_msg_env();   // pipe_test.cpp

namespace {

class RfcIotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool cs = (init_charsets(), true);   // charset numbers travel with the calls
    (void)cs;
    init_rfc_iot();
    for (int c : kIotCodes) wrap_iot_call(c);
    undo_delay_free = 600000;
    t_ = begin_iot_trans();
    store_ = iot_.new_store();
  }
  void TearDown() override {
    if (t_->cmd_open) end_command();
    destroy_undo_log(t_->undo_log);
    clean_trans(t_);
    undo_maint_pass(LLONG_MAX / 4);
    for (int c : kIotCodes) set_rfc_fn(c, nullptr);
    set_iot_remote_if(IotRemoteIf{});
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
    ValUpdate u(val);
    return rfc_update_iot_row(1, store_->store_no, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos),
                              (uint64_t)id.rec_id, &u.rec, 0);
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

namespace {

// A one-column key of raw bytes, every value inline where it fits unless
// `ool`.
struct WireKey1 {
  KeyEntry e{};
  Key key{1, &e};
  std::string v;
  WireKey1(const std::string &s, bool ool, int bound = 0) : v(s) {
    e.type_id = 0;
    e.bound = bound;
    if (ool || v.size() > 8) {
      e.val.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)v.size();
      e.val.data.ptr = v.empty() ? nullptr : (void *)v.data();
    } else {
      e.val.len = VF_NOT_NULL | (uint32_t)v.size();
      memcpy(e.val.data.b, v.data(), v.size());
    }
  }
};

}  // namespace

TEST_F(RfcIotTest, KeyChecks_CountRowsCarryingTheKey) {
  init_rfc_iot_chk();
  for (int c : {72, 73}) wrap_iot_call(c);
  const std::string lv = "a key longer than 8";
  ROWID id{}, gone{};
  ASSERT_EQ(put(lv, "1", id), 0);
  ASSERT_EQ(put("k", "1", id), 0);
  ASSERT_EQ(put("gone", "1", gone), 0);
  // Deleted by the caller's own transaction: no longer counted.
  ASSERT_EQ(rfc_delete_iot_row(1, store_->store_no, 0, 0, (uint64_t)gone.rec_id, 0), 0);
  struct Case {
    const char *what;
    std::string key;
    bool ool;
    int bound;
    int want;
  } cases[] = {
      {"inline key", "k", false, 0, 1},
      {"the same key out of line", "k", true, 0, 1},
      {"a long key", lv, false, 0, 1},
      {"no such key", "kk", false, 0, 0},
      {"an empty out-of-line value", "", true, 0, 0},
      {"deleted by the caller", "gone", false, 0, 0},
      {"the override says below every row", "k", false, -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WireKey1 k(c.key, c.ool, c.bound);
    EXPECT_EQ(CALL_ERR(EXPECT_EQ(rfc_iot_chk_uk(1, store_->store_no, &k.key, 1), c.want)), CallErr(0, 0));
    EXPECT_EQ(CALL_ERR(EXPECT_EQ(rfc_iot_chk_fk(1, store_->store_no, &k.key, 1), c.want)), CallErr(0, 0));
  }
  // A second row of the key (another store's rows are not counted): 2.
  ASSERT_EQ(put("k", "2", id), 0);
  WireKey1 k("k", false);
  EXPECT_EQ(rfc_iot_chk_uk(1, store_->store_no, &k.key, 1), 2);
  // A store not in use there: 847 at level 7, for the caller to refresh.
  EXPECT_EQ(CALL_ERR(rfc_iot_chk_uk(1, 0x7FFE0001u, &k.key, 1)), CallErr(SYSEX, 847));
  // Key counts out of range are refused.
  EXPECT_EQ(CALL_ERR(rfc_iot_chk_uk(1, store_->store_no, &k.key, 0)), CallErr(ERROR, 570));
  KeyEntry bad = k.e;
  bad.type_id = 48;
  Key badk{1, &bad};
  EXPECT_EQ(CALL_ERR(rfc_iot_chk_uk(1, store_->store_no, &badk, 1)), CallErr(ERROR, 570));
  for (int c : {72, 73}) set_rfc_fn(c, nullptr);
}

namespace {

// The table routines over two iotlets whose major copies the pieces' door
// puts on node 2; the remote door forwards each call to this node (node 1)
// and counts it by code.
std::atomic<uint32_t> rt_sto_a{0}, rt_sto_b{0};
std::atomic<int> rt_lookups{0}, rt_refreshes{0}, rt_calls[84];
std::atomic<int> rt_fail_chk{0};   // checks still to answer 847 at level 7
IotRemoteIf rt_real{};

void rt_major(uint32_t gsto, bool refresh, uint16_t *node, uint32_t *store_no, uint32_t *split) {
  rt_lookups.fetch_add(1);
  if (refresh) rt_refreshes.fetch_add(1);
  *node = 2;
  *store_no = gsto == 900 ? rt_sto_a.load() : rt_sto_b.load();
  *split = 0;
}

IotRemoteIf rt_door() {
  IotRemoteIf d{};
  d.copy_vi = [](uint16_t, uint32_t s, int16_t b, int16_t sl, uint64_t r, ZMVar *c) {
    rt_calls[67]++;
    rt_real.copy_vi(1, s, b, sl, r, c);
  };
  d.copy_ai = [](uint16_t, uint32_t s, int16_t b, int16_t sl, uint64_t r, ZMVar *c) {
    rt_calls[68]++;
    rt_real.copy_ai(1, s, b, sl, r, c);
  };
  d.import = [](uint16_t, uint32_t s, const uint8_t *row, const uint8_t *t, uint8_t k, ROWID &id) {
    rt_calls[75]++;
    return rt_real.import(1, s, row, t, k, id);
  };
  d.insert = [](uint16_t, uint32_t s, const uint8_t *row, const uint8_t *t, uint8_t k, ROWID &id, int f) {
    rt_calls[77]++;
    return rt_real.insert(1, s, row, t, k, id, f);
  };
  d.update = [](uint16_t, uint32_t s, int16_t b, int16_t sl, uint64_t r, Record *rec, int f) {
    rt_calls[79]++;
    return rt_real.update(1, s, b, sl, r, rec, f);
  };
  d.copy_del = [](uint16_t, uint32_t s, int16_t b, int16_t sl, uint64_t r, ZMVar *c, int f) {
    rt_calls[81]++;
    return rt_real.copy_del(1, s, b, sl, r, c, f);
  };
  d.del = [](uint16_t, uint32_t s, int16_t b, int16_t sl, uint64_t r, int f) {
    rt_calls[83]++;
    return rt_real.del(1, s, b, sl, r, f);
  };
  d.chk_uk = [](uint16_t, uint32_t s, const Key *key, int k) {
    rt_calls[72]++;
    return rt_real.chk_uk(1, rt_fail_chk.fetch_sub(1) > 0 ? 0x7FFE0001u : s, key, k);
  };
  d.chk_fk = [](uint16_t, uint32_t s, const Key *key, int k) {
    rt_calls[73]++;
    return rt_real.chk_fk(1, s, key, k);
  };
  return d;
}

class RfcIotTabTest : public RfcIotTest {
 protected:
  void SetUp() override {
    RfcIotTest::SetUp();
    init_rfc_iot_chk();
    for (int c : {72, 73}) wrap_iot_call(c);
    rt_real = iot_remote_if_now();
    ASSERT_EQ(rt_real.insert, &rfc_insert_iot_row);
    set_iot_remote_if(rt_door());
    a_ = iot_.new_store(900);
    b_ = iot_.new_store(901);
    rt_sto_a = a_->store_no;
    rt_sto_b = b_->store_no;
    lets_[0] = get_iotlet_info(0, a_->store_no, 1);
    get_iotlet_info(0, b_->store_no, 1);
    auto low = iot_brow("m", "");
    lets_[1] = make_iotlet(low.data(), 901, 1);
    list_ = BtParti{900, 2, lets_};
    tab_ = IotTab{"T", 1, kIotRaw, &list_, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    set_bt_piece_if(BtPieceIf{rt_major, nullptr});
    for (auto &c : rt_calls) c = 0;
    rt_fail_chk = 0;
  }
  void TearDown() override {
    set_bt_piece_if(BtPieceIf{});
    for (int c : {72, 73}) set_rfc_fn(c, nullptr);
    RfcIotTest::TearDown();
  }
  ROWID insert(const std::string &k, const std::string &v) {
    heap_test::Rec r({Col{k}, Col{v}});
    return insert_iot_table(&tab_, 0, &r.rec, 0);
  }
  std::string read(const ROWID &id) {
    IotCell c;
    load_iot_vi_row(&tab_, id, &c.v);
    return val_of(c.v);
  }
  int check(const std::string &k, bool fk = false) {
    Key1 key(k);
    return fk ? iot_check_fkey(&tab_, 0, &key.key) : iot_check_unique(&tab_, 0, &key.key);
  }
  static uint32_t gsto_of(const ROWID &id) { return (uint32_t)((uint64_t)id.pos >> 32); }

  Store *a_ = nullptr, *b_ = nullptr;
  void *lets_[2] = {};
  BtParti list_{};
  IotTab tab_{};
};

}  // namespace

TEST_F(RfcIotTabTest, TableRoutinesReachIotletsElsewhere) {
  try {
    ROWID b = insert("b", "first");
    EXPECT_EQ(gsto_of(b), 900u);
    EXPECT_EQ(gsto_of(insert("z", "1")), 901u);
    EXPECT_EQ(rt_calls[77], 2);
    EXPECT_EQ(rt_calls[72], 2) << "each insert's key checked after it";
    // Rows in front of "b" split its leaf and move it: the stale ROWID
    // still reaches it.
    for (int i = 0; i < 300; ++i) insert("a" + iot_key((uint64_t)i), std::string(100, 'x'));
    ASSERT_GT(a_->hot_blk_no, 1);
    EXPECT_EQ(read(b), "first");
    EXPECT_GT(rt_calls[67], 0);

    heap_test::Rec keep({heap_test::null_col(), heap_test::null_col()});
    keep.change(1, Col{"second"});
    ROWID after = update_iot_table_row(&tab_, 0, b, &keep.rec, 0);
    EXPECT_EQ(after.rec_id, b.rec_id) << "a non-key update keeps the row";
    EXPECT_EQ(rt_calls[79], 1);
    EXPECT_EQ(read(b), "second");

    // A new key: copy-and-delete there, then a new insert (into the other
    // iotlet); unset columns come from the old image.
    heap_test::Rec rekey({heap_test::null_col(), heap_test::null_col()});
    rekey.change(0, Col{"y"});
    ROWID moved = update_iot_table_row(&tab_, 0, after, &rekey.rec, 0);
    EXPECT_EQ(rt_calls[81], 1);
    EXPECT_EQ(gsto_of(moved), 901u);
    EXPECT_EQ(read(moved), "second");
    EXPECT_EQ(read(b), "<null>");
    EXPECT_EQ(tab_err_of([&] { update_iot_table_row(&tab_, 0, b, &rekey.rec, 0); }), 802);

    delete_iot_table_row(&tab_, moved, 0);
    EXPECT_EQ(rt_calls[83], 1);
    EXPECT_EQ(read(moved), "<null>");
    EXPECT_EQ(tab_err_of([&] { delete_iot_table_row(&tab_, ROWID{moved.pos, moved.rec_id + 100000}, 0); }), 802);

    auto q = iot_brow("q", "imported");
    import_iot_table(&tab_, 0, q.data());
    EXPECT_EQ(rt_calls[75], 1);
    EXPECT_EQ(check("q", true), 1);
    EXPECT_EQ(rt_calls[73], 1);
  } catch (ZMEx &e) {
    FAIL() << "error " << e.no << " level " << e.level << " " << curr_thd->err_msg;
  }
}

TEST_F(RfcIotTabTest, KeyChecksOverCandidatesAndRetries) {
  // Unique and parent checks of keys whose iotlets are both on node 2,
  // each step changing the rows there first. "m" is the low key of the
  // second iotlet: both may hold it, both are asked (codes 72 and 73),
  // and a row in the first candidate counts as much as one in the
  // second. A parent count of 0 is what the constraint layer refuses
  // with 233; a unique count above 0 makes the insert's check refuse it
  // with 12.
  std::map<std::string, ROWID> in_a, in_b;
  auto add = [](Store *s, std::map<std::string, ROWID> &ids, const std::string &k) {
    auto r = iot_brow(k, "v");
    ASSERT_EQ(insert_iot_row(s, r.data(), kIotRaw, 1, ids[k], 0), 0);
  };
  auto drop = [](Store *s, std::map<std::string, ROWID> &ids, const std::string &k) {
    ASSERT_EQ(delete_iot_row(s, 0, 0, (uint64_t)ids[k].rec_id, 0), 0);
  };
  struct Step {
    const char *what;
    std::function<void()> change;
    std::string key;
    int want;    // rows counted by both checks
    int asked;   // iotlets asked by each
  } steps[] = {
      {"no row of the key", [] {}, "c", 0, 1},
      {"a row in the only candidate", [&] { add(a_, in_a, "c"); }, "c", 1, 1},
      {"no row in either candidate", [] {}, "m", 0, 2},
      {"a row in the first of two candidates", [&] { add(a_, in_a, "m"); }, "m", 1, 2},
      {"a row in each", [&] { add(b_, in_b, "m"); }, "m", 2, 2},
      {"the first one deleted", [&] { drop(a_, in_a, "m"); }, "m", 1, 2},
      {"both deleted", [&] { drop(b_, in_b, "m"); }, "m", 0, 2},
      {"a row in the second iotlet only", [&] { add(b_, in_b, "y"); }, "y", 1, 1},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    for (bool fk : {false, true}) {
      const int code = fk ? 73 : 72;
      rt_calls[code] = 0;
      EXPECT_EQ(check(s.key, fk), s.want) << code;
      EXPECT_EQ(rt_calls[code], s.asked) << code;
    }
    if (s.want == 1) {
      EXPECT_EQ(tab_err_of([&] { insert(s.key, "again"); }), 12);
      EXPECT_EQ(check(s.key), 1) << "the refused row taken out again";
    }
  }

  // A store in switch there: asked again after a refresh of the copy map.
  rt_fail_chk = 2;
  rt_refreshes = 0;
  EXPECT_EQ(check("z"), 0);
  EXPECT_EQ(rt_refreshes.load(), 2);

  // A copy that is no longer the major one: the update waits and asks
  // again, 100 times, then 1132; the row is unchanged.
  ROWID z = insert("z", "kept");
  {
    MutexLock lk(store_latch(b_->store_no));
    set_state_bits(b_, STO_MIRROR);
  }
  heap_test::Rec r({heap_test::null_col(), heap_test::null_col()});
  r.change(1, Col{"changed"});
  rt_calls[79] = 0;
  EXPECT_EQ(CALL_ERR(update_iot_table_row(&tab_, 0, z, &r.rec, 0)), CallErr(ERROR, 1132));
  EXPECT_EQ(rt_calls[79], 100);
  {
    MutexLock lk(store_latch(b_->store_no));
    set_state_bits(b_, STO_MAJOR);
  }
  EXPECT_EQ(read(z), "kept");
}

// Every keyed row of a store by key: writer, undo position, deleted, value.
struct SplitRow {
  uint64_t writer;
  int64_t undo;
  bool deleted;
  std::string val;
};
std::map<std::string, SplitRow> split_rows_of(const Store *s) {
  std::map<std::string, SplitRow> out;
  if (s->root_blk_no < 0) return out;
  for (int blk = 0, n = 0; blk >= 0 && n < 1000; ++n) {
    auto img = heap_test::blk_image(s, blk);
    const Block *b = (const Block *)img.data();
    for (int i = 0; i < blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      if (!r || iot_row_is_min(r)) continue;
      out[col_of(r, 0)] = {iot_row_writer(r), iot_row_undo(r), iot_row_deleted(r), col_of(r, 1)};
    }
    blk = blk_next(b) > 0 ? blk_next(b) : -1;
  }
  return out;
}

namespace {

// Where a key's row is: the store and its record id.
struct RowHome {
  Store *s;
  uint64_t rec_id;
};

// A reader in a transaction of its own on another thread, at isolation
// `iso`, its command's snapshot taken at its begin.
class SplitReader {
 public:
  explicit SplitReader(int iso) {
    w_.run([&] {
      TransCtl *t = w_.trans();
      init_trans(t, true);
      t->iso_level = iso;
      begin_command(true);
    });
  }
  ~SplitReader() {
    w_.run([&] {
      end_command();
      commit_trans(w_.trans());
      destroy_undo_log(w_.trans()->undo_log);
    });
  }
  void new_snapshot() {
    w_.run([] {
      end_command();
      begin_command(true);
    });
  }
  // What it sees of every key: by the local routine and through call 67,
  // which must agree; "<null>" for no version.
  std::map<std::string, std::string> read(const std::map<std::string, RowHome> &rows) {
    return w_.run([&] {
      std::map<std::string, std::string> out;
      for (const auto &[key, at] : rows) {
        IotCell local, called;
        copy_vi_brow(at.s, 0, 0, at.rec_id, &local.v);
        rfc_copy_iot_vi(1, at.s->store_no, 0, 0, at.rec_id, &called.v);
        std::string v = var_is_null(&local.v) ? "<null>" : col_of((const uint8_t *)var_ptr(&local.v), 1);
        std::string c = var_is_null(&called.v) ? "<null>" : col_of((const uint8_t *)var_ptr(&called.v), 1);
        out[key] = v == c ? v : "local " + v + ", call 67 " + c;
      }
      return out;
    });
  }
  int64_t visible_rows(Store *a, Store *b) {
    return w_.run([&] { return iotlet_visible_rows(a) + iotlet_visible_rows(b); });
  }

 private:
  txn_test::TxWorker w_;
};

// Node 2 as the root of its transactions: call 7 (a node that took rows of
// one of them made known to it) answered done; the answers of this node's
// proxies to its control messages counted.
class Node2Root {
 public:
  explicit Node2Root(ThreeNodes &net) : net_(net), th_([this] { loop(); }) {}
  ~Node2Root() {
    stop_ = true;
    th_.join();
  }
  int stubs() const { return stubs_.load(); }
  // Sends `action` for `tid` and waits (at most 10 s) for the proxy's
  // answer.
  bool ask(uint64_t tid, int action, uint64_t clock = 0) {
    const int before = answers(tid);
    rt_from(2, tid, action, 0, clock);
    for (int i = 0; i < 10000; ++i) {
      if (answers(tid) > before) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  int answers(uint64_t tid) {
    std::lock_guard<std::mutex> g(net_.mu);
    int n = 0;
    for (MsgBuff *b : net_.sent)
      n += b->head.dst == 2 && b->head.kind == MSG_RTRANS && msg_get<int32_t>(b, RT_ACTION_OFF) == RT_DONE &&
           msg_get<uint64_t>(b, RT_TID_OFF) == tid;
    return n;
  }
  void loop() {
    CallThdScope thd;
    std::set<MsgBuff *> seen;
    while (!stop_) {
      std::vector<MsgBuff *> todo;
      {
        std::lock_guard<std::mutex> g(net_.mu);
        for (MsgBuff *b : net_.sent)
          if (b->head.dst == 2 && b->head.kind == MSG_RFC_REQ && call_code(b) == 7 && seen.insert(b).second)
            todo.push_back(b);
      }
      for (MsgBuff *b : todo) {
        answer_as(2, b, MSG_RFC_RES);
        ++stubs_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ThreeNodes &net_;
  std::atomic<bool> stop_{false};
  std::atomic<int> stubs_{0};
  std::thread th_;
};

}  // namespace

// A writer left open over rows of a full iotlet while it splits: its rows
// travel bound to it with their before images, readers at READ COMMITTED
// and CONSISTENCY READ see on the new copies only what was committed until
// it ends, and its rollback takes back exactly its changes there while its
// commit makes them visible. The writer is this node's own transaction, or
// node 2's through its proxy here, which that node learns of (call 7) and
// ends by its control messages.
TEST_F(RfcIotTest, SplitStreamsToLiveCopiesWithOpenWritersUndo) {
  wrap_iot_split();
  init_trans_proxy(8192, 4);
  // Put back for the other tests of the binary, however the test ends.
  struct Doors {
    ~Doors() {
      unwrap_iot_split();
      set_rtrans_if({nullptr, nullptr, nullptr, nullptr});
      set_rtrans_stub_fn(nullptr);
      set_rtrans_commited_fn(nullptr);
      set_gdl_rtrans_fn(nullptr);
    }
  } doors;
  ThreeNodes nodes;
  nodes.set_state(3, NODE_DEAD);
  Node2Root node2(nodes);
  const std::string base(60, 'v');
  // Rows 10-19 updated twice, 250-259 deleted, 300-339 inserted by the
  // open writer.
  auto updated = [](uint64_t i) { return i >= 10 && i < 20; };
  auto deleted = [](uint64_t i) { return i >= 250 && i < 260; };
  auto inserted = [](uint64_t i) { return i >= 300; };
  auto committed_view = [&](uint64_t i) { return inserted(i) ? std::string("<null>") : base; };
  auto changed_view = [&](uint64_t i) {
    return deleted(i) ? std::string("<null>") : updated(i) ? std::string("second") : base;
  };
  enum Outcome { ROLLBACK, COMMIT };
  const struct Case {
    const char *what;
    uint16_t origin;
    Outcome outcome;
  } cases[] = {
      {"this node's writer, rollback", 1, ROLLBACK},
      {"this node's writer, commit", 1, COMMIT},
      {"node 2's writer, rollback", 2, ROLLBACK},
      {"node 2's writer, commit", 2, COMMIT},
  };
  uint64_t root_tid = 5000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = c.outcome;
    store_ = iot_.new_store();
    ROWID id{};
    std::vector<ROWID> ids;
    for (uint64_t i = 0; i < 300; ++i) {
      ASSERT_EQ(put(iot_key(i), base, id), 0);
      ids.push_back(id);
    }
    end_command();
    ASSERT_EQ(CALL_ERR(commit_trans(t_)), CallErr(0, 0));
    t_ = begin_iot_trans();
    TransCtl *w = t_;
    if (c.origin == 2) {
      // Node 2's requests bind its proxy here.
      ASSERT_EQ(CALL_ERR(touch_proxy_trans(2, 2, ++root_tid, 0, 0, 1, 1, false, false, 0)), CallErr(0, 0));
      w = sto_thd(curr_thd)->curr_trans;
      ASSERT_NE(w, t_);
    }
    for (uint64_t i = 300; i < 340; ++i) ASSERT_EQ(put(iot_key(i), base, id), 0);
    for (uint64_t i = 10; i < 20; ++i) {
      ASSERT_EQ(update(ids[i], "first"), 0);
      ASSERT_EQ(update(ids[i], "second"), 0);
    }
    for (uint64_t i = 250; i < 260; ++i)
      ASSERT_EQ(rfc_delete_iot_row(1, store_->store_no, iot_rowid_blk(ids[i].pos), iot_rowid_slot(ids[i].pos),
                                   (uint64_t)ids[i].rec_id, 0),
                0);
    const uint64_t writer = w->tid;
    bind_trans(t_);
    const int stubs = node2.stubs();

    Store *lo = iot_.new_store(700), *down = iot_.new_store(700), *hi = iot_.new_store(701);
    GStore first = one_copy_entry(700, lo->store_no), second = one_copy_entry(701, hi->store_no);
    // A second copy of `first` on a node out of service: no stream to it.
    first.set_store_num(2);
    first.set_copy_sta(1, GSTO_COPY);
    first.node_id[1] = 3;
    first.store_no[1] = down->store_no;

    // No live copy of `second`: refused, the iotlet still the major copy.
    GStore away = one_copy_entry(701, hi->store_no, 3);
    EXPECT_EQ(CALL_ERR(rfc_split_iotlet(1, store_->store_no, first, away, 1, kIotRaw)), CallErr(ERROR, 847));
    EXPECT_EQ(store_state(store_), STO_MAJOR);
    EXPECT_EQ(CALL_ERR(rfc_split_iotlet(1, 0x7FFE0001u, first, second, 1, kIotRaw)), CallErr(SYSEX, 847));

    uint8_t *desc = nullptr;
    ASSERT_EQ(CALL_ERR(desc = rfc_split_iotlet(1, store_->store_no, first, second, 1, kIotRaw)), CallErr(0, 0));
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(bt_desc_gsto(desc), 701u);
    EXPECT_EQ(store_state(store_), STO_MIRROR) << "writers that chose the old copy choose again";
    EXPECT_LT(down->root_blk_no, 0) << "the copy out of service got no stream";
    auto a = split_rows_of(lo), b = split_rows_of(hi);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(a.size() + b.size(), 340u) << "every row in one half";
    EXPECT_LT(a.rbegin()->first, b.begin()->first);
    int len = 0;
    const uint8_t *low = bt_key_col(bt_desc_key(desc), 0, 1, &len);
    EXPECT_EQ(std::string((const char *)low, (size_t)len), b.begin()->first);
    mc_free(curr_mem(), desc);
    if (c.origin == 2) {
      EXPECT_GT(node2.stubs(), stubs) << "node 2 told of the receiving node";
    } else {
      EXPECT_EQ(node2.stubs(), stubs);
    }

    auto all = a;
    all.insert(b.begin(), b.end());
    for (uint64_t i = 0; i < 340; ++i) {
      const SplitRow &r = all.at(iot_key(i));
      if (updated(i) || deleted(i) || inserted(i)) {
        EXPECT_EQ(r.writer, writer) << i;
        EXPECT_NE(r.undo, -1) << i << ": its last before image here";
      } else {
        EXPECT_EQ(r.writer, 1u) << i << ": committed for every reader";
      }
      if (updated(i)) {
        EXPECT_EQ(r.val, "second") << i;
      }
      EXPECT_EQ(r.deleted, deleted(i)) << i;
    }

    std::map<std::string, RowHome> homes;
    for (Store *s : {lo, hi})
      for (const LeafRow &r : leaf_rows(s)) homes[r.key] = RowHome{s, r.rec_id};
    ASSERT_EQ(homes.size(), 340u);
    // Readers see neither the open writer's new rows nor miss its old ones.
    auto expect_view = [&](SplitReader &rd, const std::function<std::string(uint64_t)> &want, const char *when) {
      SCOPED_TRACE(when);
      auto seen = rd.read(homes);
      int64_t n = 0;
      for (uint64_t i = 0; i < 340; ++i) {
        std::string w = want(i);
        n += w != "<null>";
        EXPECT_EQ(seen.at(iot_key(i)), w) << i;
      }
      EXPECT_EQ(rd.visible_rows(lo, hi), n);
    };
    SplitReader rc(1), cr(2);
    expect_view(rc, committed_view, "READ COMMITTED, writer open");
    expect_view(cr, committed_view, "CONSISTENCY READ, writer open");

    end_command();
    if (c.origin == 1 && outcome == ROLLBACK) {
      ASSERT_EQ(CALL_ERR(abort_trans(t_)), CallErr(0, 0));
    } else if (c.origin == 1) {
      ASSERT_EQ(CALL_ERR(commit_trans(t_)), CallErr(0, 0));
    } else {
      // As the root ends it: a rollback first when rolled back, then the
      // prepare and the commit with the root's clock.
      const uint64_t tid = root_tid;
      uint64_t clock = NEVER_COMMIT_CLOCK;
      if (outcome == ROLLBACK) {
        ASSERT_TRUE(node2.ask(tid, RT_ROLLBACK));
      } else {
        alloc_pesudo_clock(clock, false);
      }
      ASSERT_TRUE(node2.ask(tid, RT_PREPARE));
      ASSERT_TRUE(node2.ask(tid, RT_COMMIT, clock));
      EXPECT_EQ(find_proxy_trans(2, tid), nullptr);
      ASSERT_EQ(CALL_ERR(commit_trans(t_)), CallErr(0, 0));
    }
    const std::function<std::string(uint64_t)> after =
        outcome == ROLLBACK ? std::function<std::string(uint64_t)>(committed_view) : changed_view;
    expect_view(cr, committed_view, "CONSISTENCY READ, snapshot of before the end");
    expect_view(rc, after, "READ COMMITTED, writer ended");
    cr.new_snapshot();
    expect_view(cr, after, "CONSISTENCY READ, snapshot of after the end");
    if (outcome == ROLLBACK) {
      // Taken back to the committed rows: delete marks gone from its
      // deletes, its inserts marked.
      auto a2 = split_rows_of(lo), b2 = split_rows_of(hi);
      a2.insert(b2.begin(), b2.end());
      for (uint64_t i = 0; i < 340; ++i) {
        const SplitRow &r = a2.at(iot_key(i));
        EXPECT_EQ(r.deleted, inserted(i)) << i;
        if (!inserted(i)) {
          EXPECT_EQ(r.val, base) << i;
        }
        if (deleted(i)) {
          EXPECT_EQ(r.writer, 1u) << i << ": back to the committed writer";
        }
      }
    }
    t_ = begin_iot_trans();
  }
}

// The split asked by call 86 streams the halves in a transaction of the
// worker's own, and that commit fails when a participant refuses its
// prepare: the call raises, and the worker's record ends rolled back, or
// its next call would join it, its locks free for others; the iotlet
// keeps every row as it was and stays the major copy, which writers use.
TEST_F(RfcIotTest, SplitWhoseCommitFailsEndsRolledBack) {
  wrap_iot_split();
  struct Doors {
    ~Doors() { unwrap_iot_split(); }
  } doors;
  ThreeNodes nodes;
  const std::string base(60, 'v');
  ROWID id{};
  for (uint64_t i = 0; i < 300; ++i) ASSERT_EQ(put(iot_key(i), base, id), 0);
  end_command();
  ASSERT_EQ(CALL_ERR(commit_trans(t_)), CallErr(0, 0));
  t_ = begin_iot_trans();
  Store *lo = iot_.new_store(700), *hi = iot_.new_store(701);
  GStore first = one_copy_entry(700, lo->store_no), second = one_copy_entry(701, hi->store_no);
  {
    RefusedSplitCommit fail;
    EXPECT_EQ(CALL_ERR(rfc_split_iotlet(1, store_->store_no, first, second, 1, kIotRaw)), CallErr(ERROR, 1125))
        << "a refused prepare answered as a split done";
  }
  ASSERT_TRUE(RefusedSplitCommit::refused) << "the split's commit met the participant";
  const uint64_t tid = RefusedSplitCommit::tid;
  ASSERT_NE(tid, 0u);
  ASSERT_NE(tid, t_->tid) << "the split committed the worker's own transaction";
  EXPECT_FALSE(trans_id_active(tid)) << "the worker's record ended";
  const std::vector<uint64_t> &held = RefusedSplitCommit::held;
  EXPECT_NE(std::find(held.begin(), held.end(), trans_own_lock_id(tid)), held.end());
  txn_test::TxWorker other;
  uint64_t other_tid = 9000;
  for (uint64_t l : held) EXPECT_TRUE(RefusedSplitCommit::free_for(other, ++other_tid, l)) << std::hex << l;
  auto rows = split_rows_of(store_);
  ASSERT_EQ(rows.size(), 300u);
  for (uint64_t i = 0; i < 300; ++i) {
    const SplitRow &r = rows.at(iot_key(i));
    EXPECT_FALSE(r.deleted) << i;
    EXPECT_EQ(r.val, base) << i;
  }
  EXPECT_EQ(store_state(store_), STO_MAJOR) << "no chain names the new copies";
  EXPECT_EQ(put(iot_key(300), base, id), 0);
}

// Streams whose records do not hold together are refused (570) before any
// row of them is stored.
TEST_F(RfcIotTest, MalformedSplitStreams_570) {
  init_rpc_system(2047);
  set_rpc_code_fn(RPC_BUILD_IOT, [](RpcPipe *p) {
    ensure_worker_sto();
    _rpc_build_iot(p);
  });
  ThreeNodes nodes;
  auto good = iot_brow(iot_key(1), "v");
  auto w16 = [](std::vector<uint8_t> &o, int16_t v) { o.insert(o.end(), {(uint8_t)v, (uint8_t)(v >> 8)}); };
  auto writer = [&](std::vector<uint8_t> &o, int16_t node) {
    w16(o, node);
    uint64_t tid = 77;
    o.insert(o.end(), (uint8_t *)&tid, (uint8_t *)&tid + 8);
    o.insert(o.end(), 8, 0);   // savepoint, isolation, command
  };
  auto row = [&](std::vector<uint8_t> &o, const std::vector<uint8_t> &r, int16_t len) {
    w16(o, len);
    o.insert(o.end(), r.begin(), r.end());
  };
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> body;
  };
  const Case cases[] = {
      {"row shorter than a row head", [&](auto &o) { w16(o, -1), row(o, std::vector<uint8_t>(10, 0), 10); }},
      {"row length beyond its image", [&](auto &o) {
         auto r = good;
         r.resize(30);
         w16(o, -1), row(o, r, 30);
       }},
      {"writer of node 0 inside an undo list", [&](auto &o) {
         writer(o, 1);
         w16(o, 1);   // one item
         std::vector<uint8_t> it(52, 0);
         it[0] = 110;
         w16(o, 52);
         o.insert(o.end(), it.begin(), it.end());
         writer(o, 0);
         row(o, good, (int16_t)good.size());
       }},
      {"undo item of an unknown kind", [&](auto &o) {
         writer(o, 1);
         w16(o, 1);
         std::vector<uint8_t> it(52, 0);
         it[0] = 99;
         w16(o, 52);
         o.insert(o.end(), it.begin(), it.end());
       }},
      {"writer node beyond the cluster", [&](auto &o) { writer(o, 40); }},
  };
  for (const Case &c : cases) {
    Store *s = iot_.new_store(702);
    std::vector<uint8_t> body;
    c.body(body);
    int got = tab_err_of([&] {
      RpcPipe *p = rpc_begin(1, RPC_BUILD_IOT);
      struct Abort {
        RpcPipe *p;
        ~Abort() {
          if (p) try {
              rpc_abort(p);
            } catch (ZMEx &) {
            }
        }
      } ab{p};
      rpc_send_val<uint32_t>(p, s->store_no);
      rpc_send_val<uint8_t>(p, 1);
      rpc_send(p, kIotRaw, 1);
      rpc_send(p, body.data(), (int)body.size());
      rpc_send_val<int16_t>(p, 0);
      rpc_flush(p);
      (void)rpc_read_val<int16_t>(p);
      ab.p = nullptr;
      rpc_stop(p);
    });
    EXPECT_EQ(got, 570) << c.what;
    EXPECT_TRUE(leaf_rows(s).empty()) << c.what;
  }
  set_rpc_code_fn(RPC_BUILD_IOT, nullptr);
}
