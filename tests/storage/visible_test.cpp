// Row-version visibility: what a reader at READ COMMITTED and at the
// snapshot levels sees of writers that are active, ended with a commit
// clock on either side of its snapshot, below its check id, preparing,
// or left unfinished by a crash; and the before images rebuilt from undo
// chains of heap and index-organised rows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "storage/heap/row_bi.h"
#include "storage/log/xrec.h"
#include "storage/sto_thd.h"
#include "storage/txn/trans_visible.h"
#include "storage/undo/undo.h"
#include "types/zm_var.h"
#include "txn_env.h"

using namespace txn_test;

namespace {

// A reader: a read-only transaction in the calling thread's own record.
struct VisReader {
  TransCtl *t;
  explicit VisReader(int iso) : t(sto_thd(curr_thd)->own_trans) {
    init_trans(t, true);
    t->iso_level = iso;
  }
  ~VisReader() { clean_trans(t); }
};

// A writer on a worker thread: begun (own lock X, begin record), ended on
// request with the commit clock given.
struct VisWriter {
  TxWorker w;
  uint64_t tid = 0;
  VisWriter() {
    tid = w.run([this] {
      init_trans(w.trans(), false);
      return w.trans()->tid;
    });
  }
  void end(uint64_t clock) {
    w.run([this, clock] {
      w.trans()->commit_clock = clock;
      clean_trans(w.trans());
    });
  }
  std::future<void> end_async(uint64_t clock) {
    return w.start([this, clock] {
      w.trans()->commit_clock = clock;
      clean_trans(w.trans());
    });
  }
};

}  // namespace

TEST(VisibleTest, ReadCommitted_OnlyActiveWritersHidden) {
  TxEnv env;
  VisWriter w;
  VisReader r(1);
  EXPECT_TRUE(is_visible_trans(r.t->tid)) << "its own work";
  EXPECT_FALSE(is_visible_trans(w.tid)) << "uncommitted insert is invisible";
  // Ended after the reader's snapshot: READ COMMITTED sees it anyway.
  w.end(r.t->cmd_clock + 1000);
  EXPECT_TRUE(is_visible_trans(w.tid));
  // An id that never ran (bit clear) and an old one below the oldest active.
  EXPECT_TRUE(is_visible_trans(w.tid + 100));
  EXPECT_TRUE(is_visible_trans(1));
}

TEST(VisibleTest, Snapshot_CommitClockAgainstCmdClock) {
  TxEnv env;
  for (int iso : {2, 3, 4}) {
    SCOPED_TRACE(iso);
    VisWriter before, at, after, active;
    VisReader r(iso);
    uint64_t snap = r.t->cmd_clock;
    ASSERT_GT(snap, 1u);
    r.t->check_tid = 0;    // no cluster-wide floor: the clocks decide
    before.end(snap - 1);
    at.end(snap);
    after.end(snap + 1);
    EXPECT_TRUE(is_visible_trans(before.tid)) << "committed below the snapshot";
    EXPECT_FALSE(is_visible_trans(at.tid)) << "committed at the snapshot";
    EXPECT_FALSE(is_visible_trans(after.tid)) << "committed after the snapshot";
    EXPECT_FALSE(is_visible_trans(active.tid)) << "still active";
    EXPECT_TRUE(is_visible_trans(r.t->tid)) << "its own work";
    // Below the reader's check id every writer is visible, whatever its
    // clock; at it the clock decides again.
    r.t->check_tid = after.tid + 1;
    EXPECT_TRUE(is_visible_trans(after.tid));
    r.t->check_tid = after.tid;
    EXPECT_FALSE(is_visible_trans(after.tid));
    // A new command clock of a later statement sees the later commit.
    r.t->cmd_clock = snap + 2;
    EXPECT_TRUE(is_visible_trans(after.tid));
    active.end(snap + 3);
  }
}

TEST(VisibleTest, Snapshot_PreparingWriterIsWaitedFor) {
  TxEnv env;
  VisWriter w;
  VisReader r(2);
  r.t->check_tid = 0;
  uint64_t snap = r.t->cmd_clock;
  w.w.run([&] { w.w.trans()->state.store(2, std::memory_order_release); });
  // Ends 100 ms into the reader's wait, committed below the snapshot.
  auto t0 = std::chrono::steady_clock::now();
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w.end(snap - 1);
  });
  EXPECT_TRUE(is_visible_trans(w.tid));
  ender.join();
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(100)) << "the ender slept 100 ms after t0";
  EXPECT_LT(waited, std::chrono::milliseconds(1900));
}

// A writer still preparing after the first 2-second round may yet commit
// below the snapshot: the reader waits on rather than take it as
// invisible, and the commit decides.
TEST(VisibleTest, Snapshot_PreparingWriterIsWaitedForPastTheFirstRound) {
  TxEnv env;
  VisWriter w;
  VisReader r(3);
  r.t->check_tid = 0;
  uint64_t snap = r.t->cmd_clock;
  w.w.run([&] { w.w.trans()->state.store(2, std::memory_order_release); });
  auto t0 = std::chrono::steady_clock::now();
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(PREPARE_WAIT_MS + 500));
    w.end(snap - 1);
  });
  EXPECT_TRUE(is_visible_trans(w.tid));
  ender.join();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(PREPARE_WAIT_MS + 500));
}

// The wait on a preparing writer ends when the reader is killed.
TEST(VisibleTest, Snapshot_KillEndsTheWaitOnAPreparingWriter) {
  TxEnv env;
  VisWriter w;
  w.w.run([&] { w.w.trans()->state.store(2, std::memory_order_release); });
  TxWorker reader;
  std::atomic<Thd *> thd{nullptr};
  uint64_t rtid = reader.run([&] {
    init_trans(reader.trans(), true);
    reader.trans()->iso_level = 3;
    reader.trans()->check_tid = 0;
    thd = curr_thd;
    return reader.trans()->tid;
  });
  auto waiting = reader.start([&] {
    int no = 0;
    try {
      is_visible_trans(w.tid);
    } catch (ZMEx &e) {
      no = e.no;
      clear_error();
    }
    clean_trans(reader.trans());
    return no;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // What a kill leaves on a thread whose wait it cannot end at once: the
  // next round sees it.
  sto_thd(thd.load())->cancel_code.store(CANCEL_KILLED, std::memory_order_release);
  ASSERT_EQ(waiting.wait_for(std::chrono::milliseconds(3 * PREPARE_WAIT_MS)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), 1);
  (void)rtid;
  w.end(1);
}

TEST(VisibleTest, UnfinishedByCrash_NeverVisible) {
  TxEnv env;
  clear_never_visible();
  VisWriter a, b;
  uint64_t ta = a.tid, tb = b.tid;
  // Both ended before the reader starts (as after a restart): a without a
  // commit clock (lost with the crash: clock 0), b left unfinished.
  a.end(0);
  b.end(0);
  set_trans_never_visible(tb);
  set_trans_never_visible(tb);   // twice: one entry
  EXPECT_TRUE(trans_never_visible(tb));
  EXPECT_FALSE(trans_never_visible(ta));
  EXPECT_FALSE(trans_never_visible(tb + 1));
  // One that never reached the commit-clock log gets the clock that no
  // snapshot passes.
  set_trans_never_visible(tb + 50);
  uint64_t clock = 0;
  get_trans_commit_clock(tb + 50, clock);
  EXPECT_EQ(clock, NEVER_COMMIT_CLOCK);
  for (int iso : {1, 2, 4}) {
    SCOPED_TRACE(iso);
    VisReader r(iso);
    r.t->check_tid = tb + 1;    // the floor after a restart lies above both
    EXPECT_TRUE(is_visible_trans(ta)) << "a committed transaction whose clock was lost";
    EXPECT_FALSE(is_visible_trans(tb)) << "a transaction the crash left unfinished";
    r.t->check_tid = 0;
    EXPECT_TRUE(is_visible_trans(ta));
    EXPECT_FALSE(is_visible_trans(tb));
  }
  clear_never_visible();
}

// --- Before images ------------------------------------------------------------

namespace {

// Writers with made-up ids that are not active: visible to a snapshot
// reader exactly when their commit clock is below its command clock.
struct Versions {
  VisReader r{2};
  uint64_t snap;
  uint64_t vis = 900001, vis2 = 900002, invis = 900003, invis2 = 900004;
  Versions() : snap(r.t->cmd_clock) {
    r.t->check_tid = 0;
    use_undo_space = 0;     // items kept in the redo log: positions are redo positions
    reg_trans_commit(vis, snap - 2);
    reg_trans_commit(vis2, snap - 1);
    reg_trans_commit(invis, snap + 1);
    reg_trans_commit(invis2, snap + 2);
  }
};

// A heap row image: undo position, writer, and two 1-byte-offset columns.
std::vector<uint8_t> heap_row(int64_t undo, uint64_t writer, const std::string &c0, const std::string &c1) {
  std::vector<uint8_t> r(18, 0);
  memcpy(r.data(), &undo, 8);
  for (int i = 0; i < 6; ++i) r[8 + i] = (uint8_t)(writer >> (8 * (5 - i)));
  r.push_back(0x80);                               // 2 columns, narrow offsets
  r.push_back(0);
  r.push_back(0);                                  // null bitmap
  r.push_back((uint8_t)(c0.size() + c1.size()));   // data length
  r.push_back((uint8_t)c0.size());                 // start of column 1
  r.insert(r.end(), c0.begin(), c0.end());
  r.insert(r.end(), c1.begin(), c1.end());
  return r;
}

int64_t put_item(std::vector<uint8_t> it) { return (int64_t)reg_redo_item(it.data(), (uint16_t)it.size()); }

std::vector<uint8_t> head(uint16_t kind, uint64_t tid, size_t len) {
  std::vector<uint8_t> it(len, 0);
  init_undo_head(it.data(), kind, tid, 1);
  xwr64(it.data(), UI_PREV, (uint64_t)-1);
  return it;
}
int64_t ins_item(uint16_t kind, uint64_t inserter) { return put_item(head(kind, inserter, 40)); }
int64_t replace_item(uint64_t tid, const std::vector<uint8_t> &img, int at = 46) {
  std::vector<uint8_t> it = head(at == 46 ? UK_HEAP_REPLACE : UK_IOT_UPDATE, tid, (size_t)at);
  xwr16(it.data(), at - 2, (uint16_t)img.size());
  it.insert(it.end(), img.begin(), img.end());
  return put_item(it);
}
int64_t del_item(uint16_t kind, uint64_t tid, int64_t older, uint64_t older_tid) {
  std::vector<uint8_t> it = head(kind, tid, 60);
  xwr64(it.data(), kind == UK_HEAP_DEL ? 52 : 44, (uint64_t)older);
  xwr64(it.data(), 36, older_tid);
  return put_item(it);
}

std::vector<uint8_t> bytes_of(const ZMVar *v) {
  const uint8_t *p = (const uint8_t *)var_ptr(v);
  return std::vector<uint8_t>(p, p + var_len(v));
}

}  // namespace

TEST(VisibleTest, BeforeImage_HeapChains) {
  TxEnv env;
  Versions w;
  std::vector<uint8_t> cur = heap_row(0, w.invis, "NEW!", "cc");
  std::vector<uint8_t> v0 = heap_row(-1, w.vis, "OLD0", "aa");
  int64_t a0 = replace_item(w.invis2, v0);                       // older: v0 by a visible writer
  std::vector<uint8_t> v1 = heap_row(a0, w.invis2, "OLD1", "bb");
  int64_t a1 = replace_item(w.invis, v1);                        // older: v1 by an invisible one
  int64_t lone = replace_item(w.invis, heap_row(-1, w.invis2, "GONE", "zz"));
  int64_t ins_inv = ins_item(UK_HEAP_INSERT, w.invis);
  int64_t ins_vis = ins_item(UK_HEAP_INSERT, w.vis);
  int64_t del = del_item(UK_HEAP_DEL, w.invis, -1, w.vis);
  struct Case {
    const char *what;
    int64_t pos;
    int want;
    std::vector<uint8_t> image;   // empty: the current image stays
  } cases[] = {
      {"one replace back to a visible version", a0, 1, v0},
      {"two replaces back", a1, 1, v0},
      {"chain ends before a visible version", lone, 0, {}},
      {"uncommitted insert is invisible", ins_inv, 0, {}},
      {"insert by a visible writer", ins_vis, 1, {}},
      {"uncommitted delete shows the old image", del, 1, cur},
      {"no older version", UNDO_NONE, 0, cur},
      {"older version unknown", UNDO_NO_OLDER, -1, cur},
      {"item gone", (int64_t)xlog_put_pos.load() + 4096, -1, cur},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ZMVar v = {};
    SetData(&v, cur.data(), (uint32_t)cur.size());
    EXPECT_EQ(undo_read_bi_row(c.pos, w.invis, &v), c.want);
    if (!c.image.empty()) {
      EXPECT_EQ(bytes_of(&v), c.image);
    }
  }
  // Bounds instead of the reader's rule: [low, high) of writer ids.
  ZMVar v = {};
  SetData(&v, cur.data(), (uint32_t)cur.size());
  EXPECT_EQ(undo_read_bi_row(a1, w.invis, w.invis2, w.invis2 + 1, &v), 1) << "v1's writer is in bounds";
  EXPECT_EQ(bytes_of(&v), v1);
  EXPECT_EQ(undo_read_bi_row(a1, w.invis, w.invis2 + 1, w.invis2 + 10, &v), 0) << "below the low bound";
}

// The caller judged the current writer unseen; it may commit before the
// walk looks at its older versions. Its own insert under its own delete
// must then still read as no version, not as a row no moment held.
TEST(VisibleTest, BeforeImage_WriterJudgedUnseenStaysUnseen) {
  TxEnv env;
  Versions w;
  std::vector<uint8_t> cur = heap_row(0, w.vis, "GONE", "xx");
  int64_t heap_ins = ins_item(UK_HEAP_INSERT, w.vis);
  int64_t heap_del = del_item(UK_HEAP_DEL, w.vis, heap_ins, w.vis);
  int64_t iot_ins = ins_item(UK_IOT_INSERT, w.vis);
  int64_t iot_del = del_item(UK_IOT_DEL, w.vis, iot_ins, w.vis);
  // An earlier version of its own, with nothing older.
  int64_t own_earlier = replace_item(w.vis, heap_row(-1, w.vis, "OWN", "zz"));
  ZMVar v = {};
  SetData(&v, cur.data(), (uint32_t)cur.size());
  EXPECT_EQ(undo_read_bi_row(heap_ins, w.vis, &v), 0) << "its own insert";
  EXPECT_EQ(undo_read_bi_row(heap_del, w.vis, &v), 0) << "its delete over its insert";
  EXPECT_EQ(undo_read_bi_row(own_earlier, w.vis, &v), 0) << "its earlier version";
  EXPECT_EQ(undo_read_bi_brow(iot_ins, w.vis, &v), 0) << "index-organised insert";
  EXPECT_EQ(undo_read_bi_brow(iot_del, w.vis, &v), 0) << "index-organised delete over its insert";
  EXPECT_TRUE(undo_read_iot_bis(iot_del, w.vis).empty());
  // Another writer's version below it is judged on its own.
  int64_t other = del_item(UK_HEAP_DEL, w.vis, ins_item(UK_HEAP_INSERT, w.vis2), w.vis2);
  EXPECT_EQ(undo_read_bi_row(other, w.vis, &v), 1);
}

TEST(VisibleTest, BeforeImage_PartialUpdateRestoresColumns) {
  TxEnv env;
  Versions w;
  std::vector<uint8_t> cur = heap_row(0, w.invis, "NEW!", "cc");
  // Column 0 back to "OLD!", column 1 back to NULL, older version by vis
  // at undo position 42.
  std::vector<uint8_t> it = head(UK_PART_UPDATE, w.invis, 62);
  xwr64(it.data(), 44, 42);
  xwr64(it.data(), 52, w.vis);
  xwr16(it.data(), 60, 2);
  uint8_t ent[8];
  xwr16(ent, 0, 0);
  xwr16(ent, 2, 4);
  xwr16(ent, 4, 1);
  xwr16(ent, 6, 0xFFFF);
  it.insert(it.end(), ent, ent + 8);
  for (char ch : std::string("OLD!")) it.push_back((uint8_t)ch);
  int64_t a = put_item(it);
  ZMVar v = {};
  SetData(&v, cur.data(), (uint32_t)cur.size());
  ASSERT_EQ(undo_read_bi_row(a, w.invis, &v), 1);
  std::vector<uint8_t> got = bytes_of(&v);
  std::vector<uint8_t> want = heap_row(42, w.invis, "OLD!", "cc");
  want[20] |= 2;    // column 1 NULL
  EXPECT_EQ(got, want);
}

TEST(VisibleTest, BeforeImage_IndexOrganisedChains) {
  TxEnv env;
  Versions w;
  // A BRow: record id, undo position, writer, lid and an SRow of no data.
  auto brow = [](int64_t undo, uint64_t writer, uint8_t tag) {
    std::vector<uint8_t> r(24, 0);
    r[5] = tag;
    memcpy(r.data() + 6, &undo, 8);
    for (int i = 0; i < 6; ++i) r[14 + i] = (uint8_t)(writer >> (8 * (5 - i)));
    r.push_back(0x40);    // 1 column
    r.push_back(0);
    r.push_back(0);
    r.push_back(1);
    r.push_back(tag);
    return r;
  };
  std::vector<uint8_t> cur = brow(0, w.invis, 9), old = brow(-1, w.vis, 1);
  int64_t up = replace_item(w.invis, old, 54);
  int64_t mk = del_item(UK_IOT_DEL, w.invis, -1, w.vis);
  int64_t ins = ins_item(UK_IOT_INSERT, w.invis);
  int64_t heap = ins_item(UK_HEAP_INSERT, w.vis);
  ZMVar v = {};
  SetData(&v, cur.data(), (uint32_t)cur.size());
  EXPECT_EQ(undo_read_bi_brow(up, w.invis, &v), 1);
  EXPECT_EQ(bytes_of(&v), old);
  EXPECT_EQ(undo_read_bi_brow(mk, w.invis, &v), 1) << "uncommitted delete mark";
  EXPECT_EQ(undo_read_bi_brow(ins, w.invis, &v), 0) << "uncommitted insert";
  EXPECT_EQ(undo_read_bi_brow(heap, w.invis, &v), 0) << "another kind ends the walk";
  // The items another node needs: the update whose older version is visible.
  std::vector<uint8_t *> items = undo_read_iot_bis(up, w.invis);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(xrd16(items[0], 0), 54 + old.size());
  EXPECT_EQ(undo_kind(items[0] + 4), UK_IOT_UPDATE);
  EXPECT_TRUE(undo_read_iot_bis(UNDO_NO_OLDER, w.invis).empty());
}
