// The split of a whole iotlet into two new local stores and the roll-back
// of changes made before it: every row moves, in order, with its record
// id, delete mark and versions; each half is a well-formed iotlet that
// takes further inserts; an open transaction's insert, update and delete
// made on the old store are taken back where the rows went, through the
// chain door, leaving the frozen old store alone.
#include <gtest/gtest.h>

#include <map>

#include "storage/store/store_drop.h"
#include "tests/storage/iot_env.h"

using namespace iot_test;

namespace {

std::atomic<Store *> split_lo{nullptr}, split_hi{nullptr};

uint32_t split_next(uint32_t g) { return g == 700 ? 701 : 0; }
Store *split_major(uint32_t g) { return g == 700 ? split_lo.load() : g == 701 ? split_hi.load() : nullptr; }

struct ChainDoor {
  explicit ChainDoor(bool on) {
    if (on) set_iot_chain_if(IotChainIf{split_next, split_major});
  }
  ~ChainDoor() {
    set_iot_chain_if(IotChainIf{});
    split_lo = split_hi = nullptr;
  }
};

std::string key_at(int i) { return iot_key(1000 + (uint64_t)i * 3); }

// Rows of both halves by record id, with the store they are in.
struct Moved {
  LeafRow row;
  Store *in;
};
std::map<uint64_t, Moved> rows_of(Store *lo, Store *hi) {
  std::map<uint64_t, Moved> out;
  for (Store *s : {lo, hi})
    for (const LeafRow &r : leaf_rows(s)) out[r.rec_id] = Moved{r, s};
  return out;
}

std::string value_in(Store *s, const LeafRow &r) {
  auto b = heap_test::slot_bytes(s, r.blk, r.slot);
  return b.empty() ? "<none>" : col_of(b.data(), 1);
}

}  // namespace

TEST(IotSplit, EveryRowMovesInOrderAndBothHalvesWork) {
  IotEnv env;
  Store *a = env.new_store(700);
  const int n = 600;
  std::string val(60, 'v');
  for (int i = 0; i < n; ++i) env.put_ok(a, key_at(i), val);
  ROWID gone = env.put_ok(a, key_at(n), val);
  ASSERT_EQ(delete_iot_row(a, iot_rowid_blk(gone.pos), iot_rowid_slot(gone.pos), (uint64_t)gone.rec_id, 0), 0);
  auto before = leaf_rows(a);
  ASSERT_EQ(before.size(), (size_t)n + 1);
  ASSERT_GT(a->hot_blk_no, 4) << "several leaves and an upper level";
  std::vector<uint8_t> a0 = heap_test::blk_image(a, 0);

  Store *lo = env.new_store(700), *hi = env.new_store(701);
  size_t r0 = redo_log().size();
  uint8_t *desc = split_iotlet(a, lo, hi, 1, kIotRaw);
  auto l = leaf_rows(lo), h = leaf_rows(hi);
  ASSERT_EQ(l.size() + h.size(), before.size());
  EXPECT_EQ(l.size(), before.size() / 2);
  for (size_t i = 0; i < before.size(); ++i) {
    const LeafRow &m = i < l.size() ? l[i] : h[i - l.size()];
    EXPECT_EQ(m.key, before[i].key) << i;
    EXPECT_EQ(m.rec_id, before[i].rec_id) << i;
    EXPECT_EQ(m.deleted, before[i].deleted) << i;
  }
  EXPECT_GT(env.heap.kinds(18, r0), 2) << "every new block logged whole";
  // A position taken before the split still finds its row in the lower
  // half, also where the packed leaves put it left of that position.
  int left = 0, lost = 0;
  for (size_t i = 0; i < l.size(); ++i) {
    if (before[i].blk <= l[i].blk) continue;
    ++left;
    IotCell c;
    copy_ai_brow(lo, (int16_t)before[i].blk, (int16_t)before[i].slot, before[i].rec_id, &c.v);
    lost += var_is_null(&c.v) || col_of(c.bytes().data(), 0) != before[i].key;
  }
  EXPECT_GT(left, 0);
  EXPECT_EQ(lost, 0);
  // The descriptor names the upper half by its first row.
  BtKeyRow d = bt_desc_key(desc);
  ASSERT_FALSE(bt_is_min(d));
  int dl = 0;
  const uint8_t *dk = bt_key_col(d, 0, 1, &dl);
  EXPECT_EQ(std::string((const char *)dk, (size_t)dl), h.front().key);
  EXPECT_EQ(bt_desc_gsto(desc), 701u);
  // Both halves: the lower one starts with the minimum row, the upper one
  // with its lowest row, which names it when its descriptor is read again;
  // every live key found, inserts and their splits go on; the old store is
  // as it was.
  auto lo0 = heap_test::slot_bytes(lo, 0, 0), hi0 = heap_test::slot_bytes(hi, 0, 0);
  ASSERT_FALSE(lo0.empty());
  ASSERT_FALSE(hi0.empty());
  EXPECT_TRUE(iot_row_is_min(lo0.data()));
  EXPECT_EQ(col_of(hi0.data(), 0), h.front().key);
  {
    uint8_t *again = get_iotlet_info(0, hi->store_no, 1);
    EXPECT_EQ(bt_desc_len(again), bt_desc_len(desc));
    EXPECT_EQ(memcmp(again, desc, (size_t)bt_desc_len(desc)), 0) << "the descriptor read again is the split's";
    mc_free(curr_mem(), again);
  }
  for (int i = 0; i <= n; i += 37) {
    Key1 k(key_at(i));
    EXPECT_EQ(iot_check_ukey(lo, &k.key, 1) + iot_check_ukey(hi, &k.key, 1), i == n ? 0 : 1) << i;
  }
  for (int i = 0; i < 300; ++i) env.put_ok(i % 2 ? hi : lo, key_at(i) + "x", val);
  Key1 late(key_at(299) + "x");
  EXPECT_EQ(iot_check_ukey(hi, &late.key, 1), 1);
  EXPECT_EQ(heap_test::blk_image(a, 0), a0);
  mc_free(curr_mem(), desc);
  EXPECT_EQ(curr_thd->latch_num, 0);

  Store *tiny = env.new_store(702), *t1 = env.new_store(702), *t2 = env.new_store(703);
  env.put_ok(tiny, "only");
  try {
    split_iotlet(tiny, t1, t2, 1, kIotRaw);
    ADD_FAILURE() << "one row cannot be split";
  } catch (ZMEx &e) {
    EXPECT_EQ(e.no, 47);
  }
}

// An open transaction inserts, updates and deletes; the iotlet is split
// and the old store left for its delayed drop; the transaction's undo,
// item by item as the recovery's roll-back also applies it, reaches the
// rows in the halves. Without the chain door the items are passed over
// and the frozen store is not changed either.
TEST(IotSplit, RollbackAfterTheSplitReachesTheMovedRows) {
  for (bool door : {true, false}) {
    SCOPED_TRACE(door ? "with the chain door" : "without it");
    IotEnv env;
    ChainDoor cd(door);
    TransCtl *t = env.heap.trans();
    Store *a = env.new_store(700);
    const int n = 400;
    std::vector<ROWID> base;
    for (int i = 0; i < n; ++i) {
      auto r = iot_brow(key_at(i), "old" + std::to_string(i));
      ROWID id{};
      ASSERT_EQ(insert_iot_row(a, r.data(), kIotRaw, 1, id, IOT_NO_UNDO), 0);
      base.push_back(id);
    }
    int64_t start = t->last_undo_pos;
    // Inserts between the base rows, an update of every 7th row (to a
    // shorter value, so a split could not make room for the old one), a
    // delete of every 11th.
    std::vector<ROWID> added;
    for (int i = 0; i < n; i += 5) added.push_back(env.put_ok(a, key_at(i) + "+", "new"));
    for (int i = 0; i < n; i += 7) {
      Rec r({heap_test::null_col(), heap_test::null_col()});
      r.change(1, Col{"u"});
      const ROWID &id = base[(size_t)i];
      ASSERT_EQ(update_iot_row(a, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &r.rec, 0), 0);
    }
    for (int i = 3; i < n; i += 11) {
      const ROWID &id = base[(size_t)i];
      ASSERT_EQ(delete_iot_row(a, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, 0), 0);
    }
    Store *lo = env.new_store(700), *hi = env.new_store(701);
    mc_free(curr_mem(), split_iotlet(a, lo, hi, 1, kIotRaw));
    split_lo = lo;
    split_hi = hi;
    delay_drop_store(a->store_no);
    ASSERT_TRUE(a->store_flags & STO_F_DELAY);
    std::vector<std::vector<uint8_t>> frozen;
    for (int b = 0; b <= a->hot_blk_no; ++b) frozen.push_back(heap_test::blk_image(a, b));

    undo_back_to(t, start);
    for (int b = 0; b <= a->hot_blk_no; ++b) EXPECT_EQ(heap_test::blk_image(a, b), frozen[(size_t)b]) << b;
    auto rows = rows_of(lo, hi);
    ASSERT_EQ(rows.size(), (size_t)n + added.size());
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const Moved &m = rows.at((uint64_t)base[(size_t)i].rec_id);
      bool changed = i % 7 == 0 || i % 11 == 3;
      std::string want = door || !changed ? "old" + std::to_string(i) : "";
      bool want_del = !door && i % 11 == 3;
      if (door || !changed) {
        wrong += value_in(m.in, m.row) != want || m.row.deleted != want_del;
      } else {
        // Passed over: the change stands as the split copied it.
        wrong += m.row.deleted != want_del;
      }
    }
    EXPECT_EQ(wrong, 0);
    for (const ROWID &id : added) {
      const Moved &m = rows.at((uint64_t)id.rec_id);
      EXPECT_EQ(m.row.deleted, door) << m.row.key;
      if (door) {
        auto b = heap_test::slot_bytes(m.in, m.row.blk, m.row.slot);
        EXPECT_EQ(iot_row_writer(b.data()), 1u) << "deleted by a transaction every reader sees ended";
      }
    }
    if (door) {
      for (int i = 0; i < n; i += 5) {
        Key1 k(key_at(i) + "+");
        EXPECT_EQ(iot_check_ukey(lo, &k.key, 1) + iot_check_ukey(hi, &k.key, 1), 0) << i;
      }
    }
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}
