// Iotlet row versions and changes: what readers at READ COMMITTED and at a
// snapshot level see of rows that writers on other threads insert, update
// and delete (the visible-version table), before and after the commit;
// updates padded to 42 bytes and refused when they do not fit; the
// roll-back of an insert, an update and a delete; key checks against
// active and committed deleters; the row lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <memory>
#include <thread>

#include "storage/btree/bt_idx.h"
#include "storage/heap/row_bi.h"
#include "storage/log/xlog.h"
#include "storage/recover/xrollback.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo_int.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/iot_env.h"
#include "tests/storage/txn_env.h"
#include "tests/storage/kill_rollback.h"

using namespace iot_test;
using txn_test::TxWorker;

namespace {

// Real transactions over the iotlet fixture; ended writers' undo is kept so
// that earlier snapshots can still read it.
class TxIotEnv {
 public:
  TxIotEnv() {
    undo_delay_free = 600000;  // put back by the undo fixture
    clear_never_visible();
  }
  ~TxIotEnv() { undo_maint_pass(LLONG_MAX / 4); }
  IotEnv iot;

 private:
  heap_test::HeapTxSystem tx_;
};

std::vector<uint8_t> iot_read_vi(Store *s, const ROWID &id) {
  IotCell c;
  copy_vi_brow(s, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &c.v);
  return c.bytes();
}
std::vector<uint8_t> iot_read_ai(Store *s, const ROWID &id) {
  IotCell c;
  copy_ai_brow(s, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &c.v);
  return c.bytes();
}
std::string iot_val(const std::vector<uint8_t> &r) { return r.empty() ? "<none>" : col_of(r.data(), 1); }

struct IotWriter {
  TxWorker w;
  IotWriter() {
    w.run([this] {
      init_trans(w.trans(), false);
      return 0;
    });
  }
  ~IotWriter() {
    w.run([this] { destroy_undo_log(w.trans()->undo_log); });
  }
  template <class F>
  auto run(F f) {
    return w.run(std::move(f));
  }
  void commit() { w.commit(); }
  ROWID insert(Store *s, const std::string &k, const std::string &v, int flags = 0) {
    return run([&] {
      ROWID id{};
      auto r = iot_brow(k, v);
      EXPECT_EQ(insert_iot_row(s, r.data(), kIotRaw, 1, id, flags), 0);
      return id;
    });
  }
  void update(Store *s, const ROWID &id, const std::string &v) {
    run([&] {
      Rec r({null_col(), null_col()});
      r.change(1, Col{v});
      EXPECT_EQ(update_iot_row(s, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &r.rec, 0), 0);
      return 0;
    });
  }
  void remove(Store *s, const ROWID &id, int flags = 0) {
    run([&] {
      EXPECT_EQ(delete_iot_row(s, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, flags), 0);
      return 0;
    });
  }
  std::vector<uint8_t> read(Store *s, const ROWID &id) {
    return run([&] { return iot_read_vi(s, id); });
  }
  int check(Store *s, const std::string &k) {
    return run([&] {
      Key1 key(k);
      return iot_check_ukey(s, &key.key, 1);
    });
  }

 private:
  static Col null_col() { return heap_test::null_col(); }
};

struct IotReader {
  TransCtl *t;
  explicit IotReader(int iso) : t(sto_thd(curr_thd)->curr_trans) {
    init_trans(t, true);
    t->iso_level = iso;
    t->check_tid = 0;
  }
  ~IotReader() { clean_trans(t); }
  void next_command() { alloc_pesudo_clock(t->cmd_clock, true); }
};

uint32_t iot_last_item_len(TransCtl *t) {
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  read_undo_item(pos, t->tid, &len);
  return len;
}

int iot_ucheck(Store *s, const std::string &k) {
  Key1 key(k);
  return iot_check_ukey(s, &key.key, 1);
}

ROWID iot_committed(Store *s, const std::string &k, const std::string &v) {
  IotWriter w;
  ROWID id = w.insert(s, k, v);
  w.commit();
  return id;
}

}  // namespace

TEST(IotRow, VisibleVersionTable) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  struct Case {
    const char *name;
    int change;          // 0 insert, 1 update, 2 delete, 3 delete without undo
    const char *before;  // what others see before the commit
    const char *after;   // after it
  } cases[] = {
      {"insert", 0, "<none>", "new"},
      {"update", 1, "old", "new"},
      {"delete", 2, "old", "<none>"},
      {"delete without undo", 3, "old", "<none>"},
  };
  int n = 0;
  for (int iso : {1, 3}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " iso " + std::to_string(iso));
      std::string key = iot_key((uint64_t)++n);
      ROWID id{};
      if (c.change != 0) id = iot_committed(s, key, "old");
      IotWriter w;
      if (c.change == 0) id = w.insert(s, key, "new");
      if (c.change == 1) w.update(s, id, "new");
      if (c.change >= 2) w.remove(s, id, c.change == 3 ? IOT_NO_UNDO : 0);
      EXPECT_EQ(iot_val(w.read(s, id)), c.change >= 2 ? "<none>" : "new") << "the writer sees its change";
      auto cur = iot_read_ai(s, id);
      if (c.change == 3) {
        EXPECT_EQ(iot_row_undo(cur.data()), -1);
      }
      IotReader r(iso);
      EXPECT_EQ(iot_val(iot_read_vi(s, id)), c.before);
      w.commit();
      if (iso >= 2) {
        EXPECT_EQ(iot_val(iot_read_vi(s, id)), c.before) << "committed after the snapshot";
        r.next_command();
      }
      EXPECT_EQ(iot_val(iot_read_vi(s, id)), c.after);
    }
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(IotRow, KeyChecksWeighDeleters) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  ROWID a = iot_committed(s, "a", "1");
  iot_committed(s, "b", "1");
  iot_committed(s, "b", "2");
  {
    IotWriter w;
    w.remove(s, a);
    EXPECT_EQ(w.check(s, "a"), 0) << "the deleter sees its delete";
    IotReader r(1);
    EXPECT_EQ(iot_ucheck(s, "a"), 1) << "an active deleter leaves the row live";
    EXPECT_EQ(iot_ucheck(s, "b"), 2) << "two live rows";
    w.commit();
    EXPECT_EQ(iot_ucheck(s, "a"), 0);
  }
  {
    IotWriter w;
    w.insert(s, "c", "x");
    IotReader r(1);
    EXPECT_EQ(iot_ucheck(s, "c"), 1) << "an uncommitted insert counts";
    w.commit();
  }
  {
    ROWID d = iot_committed(s, "d", "1");
    IotReader r(4);
    IotWriter w;
    w.remove(s, d);
    w.commit();
    EXPECT_EQ(iot_ucheck(s, "d"), 1) << "deleted after the snapshot: still live";
    r.next_command();
    EXPECT_EQ(iot_ucheck(s, "d"), 0);
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// NOWAIT (0) and WAIT n (ms) end with 874 while the owner holds on, and
// the owner's stamp stays.
TEST(IotRow, RowLockBoundedWait_874AndTheOwnerKept) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  ROWID id = iot_committed(s, "k", "v");
  auto blk = iot_rowid_blk(id.pos);
  auto slot = iot_rowid_slot(id.pos);
  IotWriter a;
  a.run([&] {
    lock_iot_row(s, blk, slot, (uint64_t)id.rec_id, -1);
    return 0;
  });
  const uint32_t owner = (uint32_t)(a.run([&] { return a.w.trans()->tid; }) & 0xFFFFFF);
  for (int wait : {0, 50}) {
    IotWriter b;
    int err = b.run([&] {
      try {
        lock_iot_row(s, blk, slot, (uint64_t)id.rec_id, wait);
      } catch (ZMEx &e) {
        return e.no;
      }
      return 0;
    });
    EXPECT_EQ(err, 874) << "wait " << wait;
    EXPECT_EQ(b.run([&] { return iot_row_lid(iot_read_ai(s, id).data()); }), owner) << "wait " << wait;
  }
  a.commit();
}

TEST(IotRow, RowLockWaitsForTheOwnerAndChecksTheSnapshot) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  ROWID id = iot_committed(s, "k", "v");
  auto blk = iot_rowid_blk(id.pos);
  auto slot = iot_rowid_slot(id.pos);
  IotWriter a, b;
  a.run([&] {
    lock_iot_row(s, blk, slot, (uint64_t)id.rec_id, -1);
    return 0;
  });
  auto f = b.w.start([&] {
    lock_iot_row(s, blk, slot, (uint64_t)id.rec_id, -1);
    return iot_row_lid(iot_read_ai(s, id).data());
  });
  EXPECT_TRUE(txn_test::blocked(f)) << "the second locker waits for the owner";
  a.commit();
  EXPECT_EQ(f.get(), (uint32_t)(b.run([&] { return b.w.trans()->tid; }) & 0xFFFFFF));
  // A snapshot reader may not lock a row whose writer it does not see.
  IotReader r(3);
  IotWriter c;
  c.update(s, id, "w2");
  c.commit();
  int err = 0;
  try {
    lock_iot_row(s, blk, slot, (uint64_t)id.rec_id, -1);
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 372);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// The redo barrier up for the scope, as when the log runs short; a change
// still waiting at it after 5 s is let go and counted, so that the test
// fails rather than hangs.
class BarrierUp {
 public:
  BarrierUp() {
    xlog_barriar.store(1, std::memory_order_relaxed);
    dog_ = std::thread([this] {
      for (int i = 0; i < 500 && !done_.load(); ++i) usleep(10000);
      if (done_.load()) return;
      stuck_.store(true);
      xlog_barriar.store(0, std::memory_order_relaxed);
    });
  }
  ~BarrierUp() {
    done_.store(true);
    dog_.join();
    xlog_barriar.store(0, std::memory_order_relaxed);
  }
  bool stuck() const { return stuck_.load(); }

 private:
  std::atomic<bool> done_{false}, stuck_{false};
  std::thread dog_;
};

// The fixture's own transaction (id 1000) changes rows; each undo item is
// taken back through the undo dispatcher.
TEST(IotRow, ChangesAndTheirRollBack) {
  IotEnv env;
  Store *s = env.new_store();
  TransCtl *t = env.heap.trans();
  ROWID id = env.put_ok(s, "key", "0123");
  auto ins = iot_read_ai(s, id);
  ASSERT_LT(ins.size(), 42u);
  int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
  // Update: the new image is stored in at least 42 bytes, logged so.
  size_t r0 = redo_log().size();
  {
    Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, Col{"abc"});
    ASSERT_EQ(update_iot_row(s, blk, slot, (uint64_t)id.rec_id, &r.rec, 0), 0);
    EXPECT_TRUE(var_is_null(&r.cells[0])) << "the caller's record comes back as it was";
  }
  EXPECT_EQ(heap_test::slot_bytes(s, blk, slot).size(), 42u);
  ASSERT_EQ(env.heap.kinds(XK_IOT_UPDATE, r0), 1);
  EXPECT_EQ(redo_log().back().size(), 32u + 42u);
  auto upd = iot_read_ai(s, id);
  EXPECT_EQ(col_of(upd.data(), 0), "key");
  EXPECT_EQ(col_of(upd.data(), 1), "abc");
  EXPECT_EQ(iot_rec_id(upd.data()), (uint64_t)id.rec_id) << "the record id is kept";
  EXPECT_NE(iot_row_undo(upd.data()), -1);
  EXPECT_EQ(iot_last_item_len(t), 60u + ins.size()) << "kind 111: 60 bytes and the old row";
  // Too long for the block: 47, the image unchanged.
  std::string big(900, 'B');
  for (int i = 0; i < 8; ++i) env.put_ok(s, "m" + std::to_string(i), big);
  {
    Rec r({heap_test::null_col(), heap_test::null_col()});
    r.change(1, Col{std::string(700, 'G')});
    int16_t b2 = blk, s2 = slot;
    ASSERT_EQ(s->hot_blk_no, 0) << "the fillers share the row's block";
    EXPECT_EQ(update_iot_row(s, b2, s2, (uint64_t)id.rec_id, &r.rec, 0), 47);
    EXPECT_EQ(iot_read_ai(s, id), upd);
    EXPECT_EQ(update_iot_row(s, b2, s2, 0x777777, &r.rec, 0), 802) << "no such row";
  }
  // Delete: marked, writer stamped; a second delete answers 0 and logs nothing.
  ASSERT_EQ(delete_iot_row(s, blk, slot, (uint64_t)id.rec_id, 0), 0);
  auto del = iot_read_ai(s, id);
  EXPECT_TRUE(iot_row_deleted(del.data()));
  EXPECT_EQ(iot_last_item_len(t), 68u) << "kind 112";
  size_t r1 = redo_log().size();
  EXPECT_EQ(delete_iot_row(s, blk, slot, (uint64_t)id.rec_id, 0), 0);
  EXPECT_EQ(redo_log().size(), r1);

  // Back, one item at a time, newest first: the delete, the eight filler
  // inserts, the update, the insert.
  int64_t pos = t->last_undo_pos;
  auto undo_one = [&] {
    uint32_t len = 0;
    int64_t p = pos;
    uint8_t *it = read_undo_item(p, t->tid, &len);
    ASSERT_NE(it, nullptr);
    pos = undo_prev(it);
    do_undo_item(it, len);
  };
  undo_one();
  auto back = iot_read_ai(s, id);
  EXPECT_FALSE(iot_row_deleted(back.data()));
  EXPECT_EQ(back, upd) << "writer and undo position restored with the mark";
  for (int i = 0; i < 8; ++i) undo_one();
  {
    // At recovery no checkpoint lowers the barrier until the roll-back
    // ends: the roll-back must not wait at it.
    BarrierUp up;
    undo_one();
    EXPECT_FALSE(up.stuck()) << "the update's roll-back waited at the redo barrier";
  }
  EXPECT_EQ(iot_read_ai(s, id), ins) << "the old image written back";
  undo_one();
  auto gone = iot_read_ai(s, id);
  EXPECT_TRUE(iot_row_deleted(gone.data()));
  EXPECT_EQ(iot_row_writer(gone.data()), 1u) << "deleted by a transaction every reader sees ended";
  EXPECT_EQ(iot_row_undo(gone.data()), -1);
  Key1 k("key");
  EXPECT_EQ(iot_check_ukey(s, &k.key, 1), 0);
  for (int i = 0; i < 8; ++i) {
    Key1 m("m" + std::to_string(i));
    EXPECT_EQ(iot_check_ukey(s, &m.key, 1), 0) << i;
  }
  // Replaying the roll-back's own records changes nothing more.
  std::vector<uint8_t> img = heap_test::blk_image(s, blk);
  replay_iot(r1);
  EXPECT_EQ(heap_test::blk_image(s, blk), img);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A rollback to a savepoint took a change of a row back, another
// transaction changed the row and committed, and a kill came before the
// first one wrote more undo: the start-up rollback meets the undone item
// as its newest and must leave the committed change alone.
TEST(IotRow, ChangeTakenBackBeforeAKill_LaterCommitStays) {
  for (bool del : {false, true}) {
    SCOPED_TRACE(del ? "delete" : "update");
    IotEnv env;
    Store *s = env.new_store();
    TransCtl *t = env.heap.trans();
    auto begin = [t](uint64_t tid) {
      if (t->undo_log) destroy_undo_log(t->undo_log);
      t->tid = t->root_tid = tid;
      t->last_undo_pos = UNDO_NONE;
    };
    begin(900);
    ROWID id = env.put_ok(s, "key", "by 900");
    const int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
    auto change = [&](const char *val, int flags) {
      if (del) {
        ASSERT_EQ(delete_iot_row(s, blk, slot, (uint64_t)id.rec_id, flags), 0);
        return;
      }
      Rec r({heap_test::null_col(), heap_test::null_col()});
      r.change(1, Col{val});
      ASSERT_EQ(update_iot_row(s, blk, slot, (uint64_t)id.rec_id, &r.rec, flags), 0);
    };
    begin(2001);
    uint8_t sp[UNDO_HEAD_LEN];
    init_undo_head(sp, UK_SAVEPOINT, t->tid, 1);
    reg_undo_item(t, sp, UNDO_HEAD_LEN);
    change("by 2001", 0);
    undo_trans_to(t, 1);
    t->tid = 2002;
    change("by 2002", IOT_NO_UNDO);
    t->tid = 2001;
    const auto committed = iot_read_ai(s, id);
    ASSERT_EQ(iot_row_writer(committed.data()), 2002u);

    ASSERT_NO_FATAL_FAILURE(roll_back_as_killed(t));
    EXPECT_EQ(iot_read_ai(s, id), committed);
  }
}

// An update that shrinks a row leaves its slot's length (and so the old
// image's room) as it was: rows inserted after it fill the block's free
// space, and the roll-back still puts the old image back (the fillers'
// roll-back only marks them, freeing nothing); also when more inserts
// split the block and move the row, its room moving with it.
TEST(IotRow, ShrunkRowRollsBackIntoAFullBlock) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "moved by a split" : "in its block");
    IotEnv env;
    Store *s = env.new_store();
    TransCtl *t = env.heap.trans();
    const std::string big(900, 'b');
    ROWID id = env.put_ok(s, "key", big);
    auto before = iot_read_ai(s, id);
    const int64_t undo0 = t->last_undo_pos;
    {
      Rec r({heap_test::null_col(), heap_test::null_col()});
      r.change(1, Col{"x"});
      ASSERT_EQ(update_iot_row(s, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &r.rec, 0), 0);
    }
    EXPECT_EQ(col_of(iot_read_ai(s, id).data(), 1), "x");
    const int filler = (int)iot_brow("f000", std::string(40, 'f')).size() - ROW_TAIL_PAD;
    int n = 0;
    for (; n < 400; ++n) {
      auto root = heap_test::blk_image(s, 0);
      if (blk_free_size((const Block *)root.data()) <= filler + 8) break;
      char k[8];
      snprintf(k, sizeof k, "f%03d", n);
      env.put_ok(s, k, std::string(40, 'f'));
    }
    ASSERT_EQ(s->hot_blk_no, 0) << "the fillers stay in the row's block";
    ASSERT_GT(n, 10);
    if (split) {
      for (int i = 0; i < 60; ++i) env.put_ok(s, "g" + std::to_string(1000 + i), std::string(40, 'g'));
      ASSERT_GT(s->hot_blk_no, 0) << "the leaf split";
      int16_t blk = iot_rowid_blk(id.pos), slot = iot_rowid_slot(id.pos);
      BuffHandle h(iot_repos(s, iot_lock_blk(s, blk, 2), &blk, &slot, (uint64_t)id.rec_id), 1, false);
      ASSERT_TRUE(h);
      EXPECT_NE(blk, iot_rowid_blk(id.pos)) << "the row moved";
    }
    ASSERT_NO_FATAL_FAILURE(undo_back_to(t, undo0));
    EXPECT_EQ(iot_read_ai(s, id), before) << "the old image written back";
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}

// An old image that finds no room is never dropped: the roll-back fails
// with 47 and its item stays undone, the row as it was.
TEST(IotRow, AnOldImageWithoutRoomFailsTheRollBack) {
  IotEnv env;
  Store *s = env.new_store();
  TransCtl *t = env.heap.trans();
  ROWID id = env.put_ok(s, "key", "v");
  const int filler = (int)iot_brow("f000", std::string(40, 'f')).size() - ROW_TAIL_PAD;
  for (int n = 0; n < 400; ++n) {
    auto root = heap_test::blk_image(s, 0);
    if (blk_free_size((const Block *)root.data()) <= filler + 8) break;
    char k[8];
    snprintf(k, sizeof k, "f%03d", n);
    env.put_ok(s, k, std::string(40, 'f'));
  }
  ASSERT_EQ(s->hot_blk_no, 0);
  auto now = iot_read_ai(s, id);
  // An item whose old image the slot never held.
  auto old = iot_brow("key", std::string(900, 'o'));
  memcpy(old.data(), now.data(), 6);
  std::vector<uint8_t> cur = now;
  undo_reg_iot_update(s->store_no, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), old.data(), cur.data());
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  uint8_t *it = read_undo_item(pos, t->tid, &len);
  ASSERT_NE(it, nullptr);
  int err = 0;
  try {
    do_undo_item(it, len);
  } catch (ZMEx &e) {
    err = e.no;
  }
  EXPECT_EQ(err, 47);
  EXPECT_EQ(iot_read_ai(s, id), now);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// Writers on four threads insert into one iotlet at once (in place under
// the change lock IX, splits under X) while a checker counts keys: every
// row lands once, in key order, and every key is found.
TEST(IotRow, ConcurrentInsertsAndChecks) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  iot_committed(s, iot_key(0), "first");
  constexpr int kWriters = 4, kRows = 250;
  std::vector<std::unique_ptr<IotWriter>> ws;
  for (int i = 0; i < kWriters; ++i) ws.push_back(std::make_unique<IotWriter>());
  std::vector<std::future<int>> done;
  std::string pad(180, 'p');
  for (int w = 0; w < kWriters; ++w)
    done.push_back(ws[(size_t)w]->w.start([&, w] {
      int bad = 0;
      for (int i = 0; i < kRows; ++i) {
        auto r = iot_brow(iot_key((uint64_t)(i * kWriters + w + 1) * 2654435761u % 1000003), pad);
        ROWID id{};
        try {
          bad += insert_iot_row(s, r.data(), kIotRaw, 1, id, 0) != 0;
        } catch (ZMEx &) {
          ++bad;
        }
      }
      return bad;
    }));
  int seen = 0;
  while (seen < 200) {
    Key1 k(iot_key(0));
    EXPECT_EQ(iot_check_ukey(s, &k.key, 1), 1);
    ++seen;
  }
  for (auto &f : done) EXPECT_EQ(f.get(), 0);
  for (auto &w : ws) w->commit();
  auto rows = leaf_rows(s);
  ASSERT_EQ(rows.size(), (size_t)(kWriters * kRows + 1));
  for (size_t i = 1; i < rows.size(); ++i) ASSERT_LE(rows[i - 1].key, rows[i].key) << i;
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kRows; i += 17) {
      Key1 k(iot_key((uint64_t)(i * kWriters + w + 1) * 2654435761u % 1000003));
      EXPECT_GE(iot_check_ukey(s, &k.key, 1), 1);
    }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// An active writer's row whose undo chain can no longer be read: readers
// that need the older version get 565 with nothing held.
TEST(IotRow, UnreadableChainRaises565) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  ROWID id = iot_committed(s, "k", "old");
  IotWriter w;
  w.update(s, id, "dirty");
  Buffer *b = iot_lock_blk(s, iot_rowid_blk(id.pos), 2);
  int len = 0;
  uint8_t *row = (uint8_t *)blk_get_tup(b->data, iot_rowid_slot(id.pos), &len);
  int64_t saved = iot_row_undo(row);
  iot_set_row_undo(row, UNDO_NO_OLDER);
  unlock_buff(b, 1, true);
  for (int iso : {1, 3}) {
    SCOPED_TRACE(iso);
    IotReader r(iso);
    int no = 0;
    try {
      iot_read_vi(s, id);
    } catch (ZMEx &e) {
      no = e.no;
    }
    EXPECT_EQ(no, 565);
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
  b = iot_lock_blk(s, iot_rowid_blk(id.pos), 2);
  row = (uint8_t *)blk_get_tup(b->data, iot_rowid_slot(id.pos), &len);
  iot_set_row_undo(row, saved);
  unlock_buff(b, 1, true);
  IotReader r(1);
  EXPECT_EQ(iot_val(iot_read_vi(s, id)), "old");
}

// The exact row count: the rows the counting transaction sees over a
// chain of several leaves, its own uncommitted inserts and deletes
// included, another's only once committed (at a snapshot level: once its
// snapshot moves on).
TEST(IotRow, VisibleRowCountOverTheLeafChain) {
  TxIotEnv env;
  Store *s = env.iot.new_store();
  EXPECT_EQ(iotlet_visible_rows(s), 0) << "no root yet";
  const std::string pad(300, 'p');
  std::vector<ROWID> ids;
  {
    IotWriter w;
    for (int i = 0; i < 80; ++i) ids.push_back(w.insert(s, iot_key((uint64_t)i * 2), pad));
    w.commit();
  }
  ASSERT_GT(s->hot_blk_no, 2) << "the rows span several leaves";
  IotWriter w;
  w.remove(s, ids[0]);
  w.remove(s, ids[79]);
  for (int i = 0; i < 5; ++i) w.insert(s, iot_key((uint64_t)i * 2 + 1), pad);
  EXPECT_EQ(w.run([&] { return iotlet_visible_rows(s); }), 83) << "the writer's own changes";
  for (int iso : {1, 3}) {
    SCOPED_TRACE(iso);
    IotReader r(iso);
    EXPECT_EQ(iotlet_visible_rows(s), 80) << "another's open changes";
  }
  IotReader snap(3);
  w.commit();
  EXPECT_EQ(iotlet_visible_rows(s), 80) << "committed after the snapshot";
  snap.next_command();
  EXPECT_EQ(iotlet_visible_rows(s), 83);
  EXPECT_EQ(iotlet_get_irow_num(s) - 1, 85) << "the stored rows keep the delete-marked ones";
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// Two transactions insert one key through the table operation (which has
// no check before the insert): the second, finding the first's row still
// uncommitted, takes its own back with 12; after the first commits the
// key is refused the same way, and one row stands.
std::atomic<uint32_t> dup_sto{0};
TEST(IotRow, TwoInsertsOfOneKeyNeverBothStand) {
  TxIotEnv env;
  Store *s = env.iot.new_store(620);
  dup_sto = s->store_no;
  set_bt_piece_if(BtPieceIf{[](uint32_t, bool, uint16_t *node, uint32_t *no, uint32_t *split) {
                              *node = (uint16_t)my_node_id;
                              *no = dup_sto.load();
                              *split = 0;
                            },
                            nullptr});
  void *lets[1] = {get_iotlet_info(0, s->store_no, 1)};
  BtParti list{620, 1, lets};
  IotTab tab{"T", 1, kIotRaw, &list, 1, 0, 0, 0, 0, nullptr, nullptr, nullptr};
  auto put = [&](IotWriter &w, const std::string &v) {
    return w.run([&] {
      try {
        Rec r({Col{"k"}, Col{v}});
        insert_iot_table(&tab, 0, &r.rec, 0);
        return 0;
      } catch (ZMEx &e) {
        return e.no;
      }
    });
  };
  IotWriter a, b, c;
  EXPECT_EQ(put(a, "a"), 0);
  EXPECT_EQ(put(b, "b"), 12) << "an uncommitted row of the key";
  a.commit();
  b.commit();
  EXPECT_EQ(put(c, "c"), 12) << "a committed row of the key";
  c.commit();
  IotReader r(1);
  EXPECT_EQ(iot_ucheck(s, "k"), 1);
  set_bt_piece_if(BtPieceIf{});
  EXPECT_EQ(curr_thd->latch_num, 0);
}
