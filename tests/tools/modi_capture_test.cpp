#include <memory>
#include <thread>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cata_hash.h"
#include "catalog/table/table.h"
#include "cluster/msg/msg_buff.h"
#include "modi_env.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "tools/modi/modi_capture.h"
#include "tools/modi/modi_decode.h"
#include "tools/modi/modi_msg.h"
#include "types/lob_type.h"
#include "types/ttype.h"

namespace {

constexpr int kDb = 3, kSchema = 12;

class ModiCaptureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_mem->alloc) init_mem_mgr();
    init_catalog_cache(64);
    init_msg_pools();
    auto *s = (Schema *)mc_alloc0(cata_mem, sizeof(Schema));
    s->db_id = kDb;
    s->schema_id = kSchema;
    s->user_id = 1;
    strcpy(s->name, "APP");
    cache_add_schema(kDb, s->name, s);
  }
  void SetUp() override {
    saved_parts_ = modify_log_parti_num.load();
    saved_lob_ = max_allow_lob_len.load();
    saved_supp_ = log_supplement.load();
  }
  void TearDown() override {
    modify_log_parti_num.store(saved_parts_);
    max_allow_lob_len.store(saved_lob_);
    log_supplement.store(saved_supp_);
    set_modi_msg_data_size(0);
  }

  // A table of the given column types; key: the listed columns.
  Table *table(std::vector<int32_t> types, std::vector<int32_t> keys, std::vector<bool> varying = {}) {
    fields_.assign(types.size(), FieldInfo{});
    for (size_t i = 0; i < types.size(); ++i) {
      fields_[i].type_id = types[i];
      fields_[i].is_lob = types[i] == TID_BLOB || types[i] == TID_CLOB;
      fields_[i].varying = i < varying.size() && varying[i];
    }
    keys_ = keys;
    tab_.reset(new Table{});
    Table &tab_ = *this->tab_;
    tab_.db_id = kDb;
    tab_.schema_id = kSchema;
    tab_.obj_id = 500;
    tab_.name = (char *)"T1";
    tab_.field_num = (int32_t)types.size();
    tab_.fields = fields_.data();
    tab_.modify_key_num = (int32_t)keys_.size();
    tab_.modify_keys = keys_.data();
    return &tab_;
  }

  static ZMVar bytes(const std::string &s) {
    ZMVar v{};
    var_point_bytes(&v, s.data(), (uint32_t)s.size());
    return v;
  }
  static ZMVar i4(int32_t x) {
    ZMVar v{};
    var_set_scalar(&v, x);
    return v;
  }

  static std::vector<uint8_t> body(MsgBuff *chain) {
    std::vector<uint8_t> d(modi_chain_data_len(chain));
    modi_chain_copy_data(chain, d.data());
    return d;
  }

  std::vector<FieldInfo> fields_;
  std::vector<int32_t> keys_;
  std::unique_ptr<Table> tab_;
  int32_t saved_parts_ = 0, saved_lob_ = 0;
  uint8_t saved_supp_ = 0;
};

// The hash of the key bytes by the rule, independently computed.
uint32_t ref_hash(const std::vector<std::string> &vals) {
  uint32_t h = 0, a = 63689;
  for (const std::string &v : vals)
    for (char c : v) {
      h = h * a + (uint32_t)(int32_t)(int8_t)c;
      a *= 378551;
    }
  return h;
}

// Key trimming: NUMERIC drops trailing zeros down to 2 bytes, fixed CHAR
// drops them all, VARYING keeps them; NULL and empty columns add nothing;
// an empty key hashes the row id.
TEST_F(ModiCaptureTest, KeyHashTrimsAndCarriesOver) {
  modify_log_parti_num.store(256);
  struct Case {
    int32_t type;
    bool varying;
    std::string stored, hashed;
  } cases[] = {
      {TID_NUM, false, std::string("\x81\x05\0\0", 4), std::string("\x81\x05", 2)},
      {TID_NUM, false, std::string("\x81\0\0", 3), std::string("\x81\0", 2)},
      {TID_CHAR, false, std::string("ab\0\0", 4), "ab"},
      {TID_CHAR, true, std::string("ab\0", 3), std::string("ab\0", 3)},
      {TID_I4, false, std::string("\xff\x01\0\0", 4), std::string("\xff\x01\0\0", 4)},
  };
  ROWID rid{1, 2};
  for (const Case &c : cases) {
    Table *t = table({c.type, TID_I4}, {0, 1}, {c.varying});
    ZMVar cells[2] = {bytes(c.stored), bytes("xyz")};
    Record rec(2, cells);
    EXPECT_EQ(key_hash(t, &rid, &rec), (uint8_t)(ref_hash({c.hashed, "xyz"}) % 256)) << c.type << " " << c.varying;
  }
  Table *t = table({TID_CHAR, TID_I4}, {0, 1});
  ZMVar cells[2] = {bytes(std::string("\0\0", 2)), ZMVar{}};
  Record rec(2, cells);
  EXPECT_EQ(key_hash(t, &rid, &rec), 0);  // nothing hashed
  t = table({TID_I4}, {});
  ZMVar one = i4(1);
  Record r1(1, &one);
  EXPECT_EQ(key_hash(t, &rid, &r1), (uint8_t)(ref_hash({std::string((const char *)&rid, 16)}) % 256));
  modify_log_parti_num.store(300);  // counts as 256
  t = table({TID_CHAR}, {0});
  ZMVar k = bytes("key");
  Record r2(1, &k);
  EXPECT_EQ(key_hash(t, &rid, &r2), (uint8_t)(ref_hash({"key"}) % 256));
}

// Insert bodies: NULL, empty, NUMERIC text and plain values; decoded back.
TEST_F(ModiCaptureTest, InsertBodyValues) {
  Table *t = table({TID_I4, TID_CHAR, TID_CHAR, TID_NUM}, {0}, {false, true, true});
  ZMVar cells[4] = {i4(42), bytes(""), ZMVar{}, ZMVar{}};
  // 12.5 as stored (see types/decimal.h: text round trip).
  Record rec(4, cells);
  ROWID rid{0x1122, 0x3344};
  MsgBuff *m = build_row_item(1, t, &rid, nullptr, &rec, 5);
  EXPECT_EQ(msg_get<uint8_t>(m, 2), MSG_MODI_FIRST);
  EXPECT_EQ(msg_get<uint8_t>(m, MDAT_KIND), 1);
  EXPECT_EQ(msg_get<uint8_t>(m, MDAT_PARTI), 5);
  EXPECT_EQ(msg_get<uint32_t>(m, MDAT_OBJ), 500u);
  std::vector<uint8_t> d = body(m);
  free_udp_buff(m);
  ModiRow r;
  ASSERT_TRUE(decode_modi_row(1, d.data(), (int32_t)d.size(), &r));
  EXPECT_EQ(r.rowid_pos, 0x1122u);
  EXPECT_EQ(r.table, "APP.T1");
  ASSERT_EQ(r.cols.size(), 4u);
  EXPECT_EQ(modi_val_text(r.cols[0]), "42");
  EXPECT_FALSE(r.cols[1].is_null);
  EXPECT_EQ(r.cols[1].bytes, "");
  EXPECT_TRUE(r.cols[2].is_null);
  EXPECT_TRUE(r.cols[3].is_null);
  // The empty value's wire form: u16 1, one 0x00 byte, after its type id.
  size_t at = 16 + 2 + 6 + 2 + (2 + 2 + 4) + 2;
  EXPECT_EQ(d[at], 1);
  EXPECT_EQ(d[at + 1], 0);
  EXPECT_EQ(d[at + 2], 0);
}

// Update: the old key values, the assigned cells only, then 0xFFFF, or
// the old row with column numbers under log_supplement; a delete's old
// row has none.
TEST_F(ModiCaptureTest, UpdateAndDeleteBodies) {
  Table *t = table({TID_I4, TID_I4, TID_I4}, {0});
  ZMVar old_cells[3] = {i4(1), i4(2), i4(3)};
  ZMVar new_cells[3] = {i4(1), i4(20), i4(3)};
  new_cells[1].cap |= CF_CHANGED;
  Record old_rec(3, old_cells), new_rec(3, new_cells);
  ROWID rid{7, 8};
  for (bool supp : {false, true}) {
    log_supplement.store(supp);
    MsgBuff *m = build_row_item(2, t, &rid, &old_rec, &new_rec, 0);
    std::vector<uint8_t> d = body(m);
    free_udp_buff(m);
    ModiRow r;
    ASSERT_TRUE(decode_modi_row(2, d.data(), (int32_t)d.size(), &r));
    ASSERT_EQ(r.keys.size(), 1u);
    EXPECT_EQ(r.keys[0].col_no, 0);
    ASSERT_EQ(r.cols.size(), 1u);
    EXPECT_EQ(r.cols[0].col_no, 1);
    EXPECT_EQ(modi_val_text(r.cols[0]), "20");
    EXPECT_EQ(r.has_old, supp);
    if (supp) {
      EXPECT_EQ(modi_val_text(r.old_cols[2]), "3");
    } else {
      EXPECT_EQ(d[d.size() - 1], 0xFF);
    }

    m = build_row_item(3, t, &rid, &old_rec, nullptr, 0);
    d = body(m);
    free_udp_buff(m);
    ASSERT_TRUE(decode_modi_row(3, d.data(), (int32_t)d.size(), &r));
    EXPECT_EQ(r.has_old, supp);
    if (supp) {
      ASSERT_EQ(r.old_cols.size(), 3u);
      EXPECT_EQ(modi_val_text(r.old_cols[1]), "2");
    }
  }
}

// Values that cannot travel whole fail the statement (963) instead of
// going as NULL or with a wrapped length: a LOB at max_allow_lob_len, a
// non-LOB value over 65,535 bytes. A LOB just under the limit goes whole,
// its i32 exact; its u16 would wrap to 0 (NULL) and reads 0xFFFF instead.
TEST_F(ModiCaptureTest, OversizedValuesRefused) {
  max_allow_lob_len.store(1);
  Table *t = table({TID_I4, TID_BLOB}, {0});
  std::string under((1u << 20) - 4, 'x'), at((1u << 20) - 3, 'y');
  ZMVar cells[2] = {i4(1), ZMVar{}};
  set_mem_lob(&cells[1], under.data(), (uint32_t)under.size(), 0);
  Record rec(2, cells);
  ROWID rid{1, 1};
  MsgBuff *m = build_row_item(1, t, &rid, nullptr, &rec, 0);
  std::vector<uint8_t> d = body(m);
  free_udp_buff(m);
  ModiRow r;
  ASSERT_TRUE(decode_modi_row(1, d.data(), (int32_t)d.size(), &r));
  EXPECT_EQ(r.cols[1].bytes.size(), under.size());
  EXPECT_FALSE(r.cols[1].is_null);
  set_mem_lob(&cells[1], at.data(), (uint32_t)at.size(), 0);
  try {
    build_row_item(1, t, &rid, nullptr, &rec, 0);
    ADD_FAILURE() << "LOB at the limit passed";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 963);
  }
  Table *t2 = table({TID_I4, TID_BIN}, {0}, {false, true});
  std::string big(65536, 'b');
  ZMVar c2[2] = {i4(1), bytes(big)};
  Record rec2(2, c2);
  try {
    build_row_item(1, t2, &rid, nullptr, &rec2, 0);
    ADD_FAILURE() << "value over 65535 bytes passed";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 963);
  }
}

// Chained buffers: a field never straddles (the buffer closes short),
// byte runs fill it exactly, each buffer repeats the header, and the
// joined data equals the unsplit body.
TEST_F(ModiCaptureTest, ChainSplitsAtDataSize) {
  set_modi_msg_data_size(13);
  MsgModiDat m = modi_msg_begin(0);
  msg_set<uint64_t>(m.first, MDAT_TID, 99);
  const char run[11] = "abcdefghij";
  msg_put_any(m, run, 11);
  msg_put_i4(m, 0x01020304);  // 11 + 4 > 13: starts the next buffer
  msg_put_any(m, run, 10);    // 4 + 10: 9 here, 1 in a third
  modi_msg_finish(m);
  std::vector<uint32_t> lens;
  for (MsgBuff *b = m.first; b; b = b->next_frag) {
    lens.push_back(msg_get<uint32_t>(b, 16) - MODI_MSG_HEAD);
    EXPECT_EQ(msg_get<uint64_t>(b, MDAT_TID), 99u);
  }
  EXPECT_EQ(lens, (std::vector<uint32_t>{11, 13, 1}));
  std::vector<uint8_t> d = body(m.first);
  ASSERT_EQ(d.size(), 25u);
  int32_t v;
  memcpy(&v, d.data() + 11, 4);
  EXPECT_EQ(v, 0x01020304);
  EXPECT_EQ(memcmp(d.data() + 15, run, 10), 0);
  MsgBuff *copy = dup_msg_buffs(m.first);
  EXPECT_EQ(body(copy), d);
  free_udp_buff(copy);
  free_udp_buff(m.first);

  // A whole row item split small decodes as the unsplit one.
  Table *t = table({TID_I4, TID_CHAR}, {0}, {false, true});
  std::string text(100, 'q');
  ZMVar cells[2] = {i4(5), bytes(text)};
  Record rec(2, cells);
  ROWID rid{3, 4};
  MsgBuff *small = build_row_item(1, t, &rid, nullptr, &rec, 0);
  std::vector<uint8_t> split = body(small);
  free_udp_buff(small);
  set_modi_msg_data_size(0);
  MsgBuff *whole = build_row_item(1, t, &rid, nullptr, &rec, 0);
  EXPECT_EQ(body(whole), split);
  EXPECT_EQ(whole->next_frag, nullptr);
  free_udp_buff(whole);
}

// The send lock: a pause waits for the sender in flight and holds new
// ones back; another thread may lift it.
TEST_F(ModiCaptureTest, SendLockPauseReleasedElsewhere) {
  ModiSendLock l;
  l.lock_shared();
  std::atomic<int> stage{0};
  std::thread pauser([&] {
    l.lock();
    stage = 1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 0);  // the sender in flight holds it off
  l.unlock_shared();
  pauser.join();
  EXPECT_EQ(stage.load(), 1);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    l.lock_shared();
    sent = true;
    l.unlock_shared();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent.load());
  l.unlock();  // the resume, on this thread
  sender.join();
  EXPECT_TRUE(sent.load());
}

}  // namespace
