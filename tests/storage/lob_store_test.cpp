// The LOB segment store: the bitmap's layout and its allocation rules,
// data pieces across sections, index runs, the control record; replay of
// a workload's records over lost blocks (twice equals once, kind 36 only
// when newer); undo of data and control changes with their own redo; the
// versions readers see while a writer's change is not visible to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "storage/lob/loblet.h"
#include "storage/store/store.h"
#include "storage/svc_if.h"
#include "storage/txn/trans_visible.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/txn_env.h"

using namespace heap_test;
using txn_test::TxWorker;

namespace {

class LobEnv {
 public:
  LobEnv() { init_loblet(); }
  ~LobEnv() { set_loblet_init_bmp_fn(nullptr); }
  Store *new_store() { return heap.new_store_of(LOB_STORE); }
  HeapEnv heap;
};

std::vector<uint64_t> lob_take(Store *s, int n) {
  std::vector<uint64_t> v((size_t)n);
  int got = 0;
  EXPECT_EQ(loblet_alloc_blks(s, v.data(), n, &got), 0);
  v.resize((size_t)got);
  return v;
}

uint32_t lob_free_n(Store *s) {
  uint32_t t, f;
  loblet_counts(s, &t, &f);
  return f;
}

std::string lob_read_back(Store *s, const std::vector<uint64_t> &p, int len) {
  std::string out((size_t)len, '\0');
  int n = loblet_read_data(s, p.data(), (int)p.size(), (uint8_t *)out.data(), len);
  out.resize((size_t)n);
  return out;
}

// A block image without the backup mark (top bit of the type byte), which
// every release of a changed block sets.
std::vector<uint8_t> lob_blk(const Store *s, int b) {
  auto v = blk_image(s, b);
  v[10] &= 0x7F;
  return v;
}

std::string lob_bytes(int n, int seed) {
  std::string s((size_t)n, '\0');
  for (int i = 0; i < n; ++i) s[(size_t)i] = (char)('a' + (i * 7 + seed) % 26);
  return s;
}

// A LobCtl whose first section is `id`.
LobCtl lob_make_ctl(uint64_t id, uint32_t len) {
  LobCtl c{};
  c.undo_pos = -1;
  c.length = len;
  c.units = 1;
  c.direct[0] = id;
  return c;
}

}  // namespace

TEST(LobStore, FreshBitmapAndAllocationRules) {
  LobEnv env;
  Store *s = env.new_store();
  int n = lob_blks();
  EXPECT_EQ(lob_sec_size(), 2045);
  EXPECT_EQ(lob_data_room(), 2029);
  EXPECT_EQ(lob_idx_ents(), 253);
  auto img = blk_image(s, 0);
  EXPECT_EQ(img[10] & 0x7F, 17);
  uint32_t total, fr;
  loblet_counts(s, &total, &fr);
  EXPECT_EQ(total, (uint32_t)(4 * n - 4));
  EXPECT_EQ(fr, total);
  EXPECT_EQ(img[20 + n / 2 - 1], 0xF0);
  EXPECT_EQ(env.heap.kinds(34), 1);

  // First byte 0x05 (block 1 sections 0 and 2 in use): three more take
  // bits 1, 3 and 4.
  auto all = lob_take(s, 8);
  ASSERT_EQ(all.size(), 8u);
  ASSERT_EQ(loblet_free_blks(s, all.data() + 1, 1), 0);
  ASSERT_EQ(loblet_free_blks(s, all.data() + 3, 5), 0);
  EXPECT_EQ(lob_free_n(s), total - 2);
  auto three = lob_take(s, 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0], lob_pos(s->gsto_no, 1, 1, 0));
  EXPECT_EQ(three[1], lob_pos(s->gsto_no, 1, 3, 0));
  EXPECT_EQ(three[2], lob_pos(s->gsto_no, 2, 0, 0));

  // Freeing blocks 3 and 4 (one bitmap byte) is one record; a section
  // already free changes no count.
  auto more = lob_take(s, 8);
  size_t before = redo_log().size();
  uint32_t f0 = lob_free_n(s);
  std::vector<uint64_t> b34;
  for (uint64_t p : more)
    if (lob_pos_blk(p) == 3 || lob_pos_blk(p) == 4) b34.push_back(p);
  ASSERT_GE(b34.size(), 2u);
  ASSERT_EQ(loblet_free_blks(s, b34.data(), (int)b34.size()), 0);
  EXPECT_EQ(env.heap.kinds(36, before), 1);
  EXPECT_EQ(lob_free_n(s), f0 + b34.size());
  ASSERT_EQ(loblet_free_blks(s, b34.data(), 1), 0);
  EXPECT_EQ(lob_free_n(s), f0 + b34.size());

  // Over-asking takes what is free and says so.
  uint32_t left = lob_free_n(s);
  std::vector<uint64_t> big(4 * (size_t)n);
  int got = -1;
  ASSERT_EQ(loblet_alloc_blks(s, big.data(), (int)big.size(), &got), 0);
  EXPECT_EQ((uint32_t)got, left);
  EXPECT_EQ(lob_free_n(s), 0u);
  for (int i = 0; i < got; ++i) EXPECT_LT(lob_pos_blk(big[(size_t)i]), n) << "no section past the chunk";

  // Emptied (as TRUNCATE empties a store), the store has a fresh bitmap
  // and takes objects again.
  zero_store(s->store_no);
  EXPECT_EQ(lob_free_n(s), total);
  EXPECT_EQ(lob_take(s, 3).size(), 3u);

  // Bad positions and a store of another type.
  uint64_t bad[] = {lob_pos(s->gsto_no, n, 0, 0), lob_pos(s->gsto_no, 1, 4, 0), lob_pos(s->gsto_no, 0, 0, 0)};
  for (uint64_t p : bad) {
    SCOPED_TRACE(p);
    EXPECT_THROW(loblet_init_meta(s, p), ZMEx);
  }
  Store *heap = env.heap.new_store();
  int dummy;
  EXPECT_THROW(loblet_alloc_blks(heap, big.data(), 1, &dummy), ZMEx);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(LobStore, DataIndexAndControlRecordRoundTrip) {
  LobEnv env;
  Store *s = env.new_store();
  auto p = lob_take(s, 6);
  int room = lob_data_room();
  // A piece starting at offset 100 fills the rest of its section, then
  // goes on at offset 0 of the next ones.
  std::string v = lob_bytes(3 * room, 3);
  std::vector<uint64_t> w = {p[0] | 100, p[1], p[2], p[3]};
  int written = 0;
  ASSERT_EQ(loblet_write_data(s, w.data(), 4, (const uint8_t *)v.data(), (int)v.size(), &written, 0), 0);
  EXPECT_EQ(written, (int)v.size());
  EXPECT_EQ(lob_read_back(s, w, (int)v.size()), v);
  EXPECT_EQ(lob_read_back(s, {p[1]}, room), v.substr((size_t)(room - 100), (size_t)room));
  EXPECT_EQ(env.heap.kinds(39), 4) << "one record per section piece";
  // Offset past the data room.
  uint64_t past = p[4] | (uint64_t)room;
  EXPECT_THROW(loblet_write_data(s, &past, 1, (const uint8_t *)"x", 1, &written, 0), ZMEx);

  ASSERT_EQ(loblet_init_meta(s, p[4]), 0);
  std::vector<uint64_t> ents = {11, 22, 33};
  ASSERT_EQ(loblet_reg_lob_idx(s, p[4], 250, ents.data(), 3), 0);
  std::vector<uint64_t> got(4);
  ASSERT_EQ(loblet_get_lob_idx(s, p[4], 249, got.data(), 4), 0);
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 11, 22, 33}));
  uint64_t one = 7;
  ASSERT_EQ(loblet_get_lob_meta_idx(s, p[4], 251, &one), 0);
  EXPECT_EQ(one, 22u);
  EXPECT_THROW(loblet_reg_lob_idx(s, p[4], 252, ents.data(), 2), ZMEx) << "past the section";

  LobCtl c = lob_make_ctl(p[5], 42);
  ASSERT_EQ(loblet_save_lob_ctl(s, c, LOB_NO_UNDO), 0);
  LobCtl r{};
  ASSERT_EQ(loblet_open_lob(s, p[5], &r, false), 0);
  EXPECT_EQ(r.length, 42u);
  EXPECT_EQ(r.undo_pos, -1);
  EXPECT_EQ(lob_ctl_writer(r), env.heap.tid());
  ASSERT_EQ(loblet_open_lob(s, p[5], &r, true), 0);
  EXPECT_EQ(lob_ctl_claimant(r), (uint32_t)(env.heap.tid() & 0xFFFFFF));

  // Not the major copy: 1132 and nothing done.
  set_store_state(s->store_no, STO_MIRROR);
  one = 9;
  EXPECT_EQ(loblet_get_lob_meta_idx(s, p[4], 251, &one), LOB_NOT_MAJOR);
  EXPECT_EQ(one, 0u);
  int taken = 5;
  EXPECT_EQ(loblet_alloc_blks(s, got.data(), 1, &taken), LOB_NOT_MAJOR);
  EXPECT_EQ(taken, 0);
  set_store_state(s->store_no, STO_MAJOR);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

TEST(LobStore, ReplayRebuildsLostBlocksAndTwiceEqualsOnce) {
  LobEnv env;
  Store *s = env.new_store();
  auto p = lob_take(s, 9);
  std::string v = lob_bytes(2 * lob_data_room() + 77, 5);
  int written = 0;
  ASSERT_EQ(loblet_write_data(s, p.data(), 3, (const uint8_t *)v.data(), (int)v.size(), &written, 0), 0);
  ASSERT_EQ(loblet_init_meta(s, p[3]), 0);
  ASSERT_EQ(loblet_reg_lob_idx(s, p[3], 0, p.data() + 4, 4), 0);
  ASSERT_EQ(loblet_save_lob_ctl(s, lob_make_ctl(p[8], 5), 0), 0);
  ASSERT_EQ(loblet_free_blks(s, p.data() + 6, 2), 0);
  int nb = 4;
  std::vector<std::vector<uint8_t>> want;
  for (int b = 0; b < nb; ++b) want.push_back(lob_blk(s, b));
  uint64_t lsn = s->lsn;
  auto log = redo_log();

  auto replay_all = [&] {
    for (auto &r : log) {
      uint16_t k = redo_kind(r.data());
      if (k >= 34 && k <= 39) {
        EXPECT_TRUE(do_redo_item(r.data())) << k;
      }
    }
  };
  for (int b = 0; b < nb; ++b) {
    Buffer *buf = lock_store_buff(s, b, 2);
    memset(buf->data, 0, (size_t)g_blk_size);
    unlock_buff(buf, 1, true);
  }
  s->lsn = 1;
  replay_all();
  for (int b = 0; b < nb; ++b) EXPECT_EQ(lob_blk(s, b), want[(size_t)b]) << "block " << b;
  EXPECT_EQ(s->lsn, lsn);
  replay_all();
  for (int b = 0; b < nb; ++b) EXPECT_EQ(lob_blk(s, b), want[(size_t)b]) << "again, block " << b;

  // A kind-36 record no newer than the bitmap changes nothing.
  std::vector<uint8_t> old36;
  for (auto &r : log)
    if (redo_kind(r.data()) == 36) old36 = r;
  ASSERT_FALSE(old36.empty());
  old36[24] = 0;  // would clear the byte
  uint16_t fr = 1;
  memcpy(old36.data() + 20, &fr, 2);
  EXPECT_TRUE(do_redo_item(old36.data()));
  EXPECT_EQ(lob_blk(s, 0), want[0]);
  // A record of a store that is not here.
  std::vector<uint8_t> other = log.back();
  uint32_t none = 99999;
  memcpy(other.data() + 16, &none, 4);
  EXPECT_FALSE(do_redo_item(other.data()));
}

TEST(LobStore, UndoRestoresHeadBytesAndControlRecord) {
  LobEnv env;
  Store *s = env.new_store();
  auto p = lob_take(s, 2);
  std::string v1 = lob_bytes(300, 1), v2 = lob_bytes(120, 2);
  int written = 0;
  ASSERT_EQ(loblet_write_data(s, p.data(), 1, (const uint8_t *)v1.data(), 300, &written, LOB_NO_UNDO), 0);
  auto before = blk_image(s, lob_pos_blk(p[0]));
  uint64_t at = p[0] | 50;
  ASSERT_EQ(loblet_write_data(s, &at, 1, (const uint8_t *)v2.data(), 120, &written, 0), 0);
  TransCtl *t = env.heap.trans();
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  ASSERT_NE(read_undo_item(pos, t->tid, &len), nullptr);
  EXPECT_EQ(len, 64u + 120u);
  size_t mark = redo_log().size();
  undo_last(t);
  EXPECT_EQ(env.heap.kinds(39, mark), 1) << "the restored state is logged";
  auto after = blk_image(s, lob_pos_blk(p[0]));
  int sec = 12 + lob_pos_sec(p[0]) * lob_sec_size();
  EXPECT_TRUE(std::equal(after.begin() + sec, after.begin() + sec + lob_sec_size(), before.begin() + sec))
      << "head and bytes as before the write";
  EXPECT_EQ(lob_read_back(s, {p[0]}, 300), v1);

  ASSERT_EQ(loblet_save_lob_ctl(s, lob_make_ctl(p[1], 10), LOB_NO_UNDO), 0);
  ASSERT_EQ(loblet_save_lob_ctl(s, lob_make_ctl(p[1], 999), 0), 0);
  mark = redo_log().size();
  undo_last(t);
  EXPECT_EQ(env.heap.kinds(37, mark), 1);
  LobCtl r{};
  ASSERT_EQ(loblet_open_lob(s, p[1], &r, false), 0);
  EXPECT_EQ(r.length, 10u);
  EXPECT_EQ(r.undo_pos, -1);
}

namespace {

class LobReadEnv {
 public:
  LobReadEnv() {
    undo_delay_free = 600000;
    clear_never_visible();
  }
  ~LobReadEnv() { undo_maint_pass(LLONG_MAX / 4); }
  LobEnv lob;

 private:
  HeapTxSystem tx_;
};

struct LobWriter {
  TxWorker w;
  LobWriter() {
    w.run([this] {
      init_trans(w.trans(), false);
      return 0;
    });
  }
  ~LobWriter() {
    w.run([this] { destroy_undo_log(w.trans()->undo_log); });
  }
};

}  // namespace

TEST(LobStore, ReaderBeforeTheWriteSeesTheOldVersion) {
  LobReadEnv env;
  Store *s = env.lob.new_store();
  auto p = lob_take(s, 2);
  std::string v1 = lob_bytes(1000, 1), v2 = lob_bytes(200, 9);
  {
    LobWriter w0;
    w0.w.run([&] {
      int n = 0;
      EXPECT_EQ(loblet_write_data(s, p.data(), 1, (const uint8_t *)v1.data(), 1000, &n, 0), 0);
      EXPECT_EQ(loblet_save_lob_ctl(s, lob_make_ctl(p[1], 1000), 0), 0);
      return 0;
    });
    w0.w.commit();
  }
  TransCtl *rt = sto_thd(curr_thd)->curr_trans;
  init_trans(rt, true);
  rt->iso_level = 2;
  rt->check_tid = 0;
  LobWriter w;
  w.w.run([&] {
    int n = 0;
    uint64_t at = p[0] | 900;  // starts inside the range read below
    EXPECT_EQ(loblet_write_data(s, &at, 1, (const uint8_t *)v2.data(), 200, &n, 0), 0);
    LobCtl c = lob_make_ctl(p[1], 1100);
    EXPECT_EQ(loblet_save_lob_ctl(s, c, 0), 0);
    return 0;
  });
  std::string expect = v1;
  EXPECT_EQ(lob_read_back(s, {p[0] | 800}, 200), expect.substr(800, 200));
  LobCtl r{};
  ASSERT_EQ(loblet_open_lob(s, p[1], &r, false), 0);
  EXPECT_EQ(r.length, 1000u) << "the record as it was";
  w.w.commit();
  EXPECT_EQ(lob_read_back(s, {p[0] | 800}, 200), expect.substr(800, 200)) << "committed after the snapshot";
  alloc_pesudo_clock(rt->cmd_clock, true);
  expect.replace(900, 100, v2.substr(0, 100));
  EXPECT_EQ(lob_read_back(s, {p[0] | 800}, 200), expect.substr(800, 200)) << "a later snapshot";
  clean_trans(rt);
}

// Sections taken with undo go back when the transaction rolls back, many
// times over, leaving the bitmap as it was; a grown control record gets
// its units and index back.
TEST(LobStore, RolledBackAllocationsGiveTheirSectionsBack) {
  LobEnv env;
  Store *s = env.new_store();
  TransCtl *t = env.heap.trans();
  auto kept = lob_take(s, 3);
  ASSERT_EQ(kept.size(), 3u);
  LobCtl c = lob_make_ctl(kept[0], 5);
  ASSERT_EQ(loblet_save_lob_ctl(s, c, LOB_NO_UNDO), 0);
  undo_trans(t);  // nothing of the above had undo
  auto bmp_before = lob_blk(s, 0);
  uint32_t f0 = lob_free_n(s);
  for (int want : {1, 7, 129, 300}) {
    SCOPED_TRACE(want);
    for (int round = 0; round < 3; ++round) {
      std::vector<uint64_t> p((size_t)want);
      int got = 0;
      ASSERT_EQ(loblet_alloc_blks(s, p.data(), want, &got, LOB_ALLOC_UNDO), 0);
      ASSERT_EQ(got, want);
      EXPECT_EQ(lob_free_n(s), f0 - (uint32_t)want);
      for (uint64_t k : kept) EXPECT_EQ(std::count(p.begin(), p.end(), k), 0);
      ASSERT_EQ(loblet_save_grow_undo(s, kept[0]), 0);
      LobCtl g = c;
      g.units = 9;
      g.direct[1] = p[0];
      g.idx1 = p.back();
      ASSERT_EQ(loblet_save_lob_ctl(s, g, 0), 0);
      size_t mark = redo_log().size();
      undo_trans(t);
      EXPECT_GE(env.heap.kinds(36, mark), 1) << "the give-back is logged";
      EXPECT_EQ(lob_free_n(s), f0);
      auto now = lob_blk(s, 0);
      EXPECT_TRUE(std::equal(now.begin() + 12, now.end(), bmp_before.begin() + 12)) << "bitmap as it was";
      LobCtl r{};
      ASSERT_EQ(loblet_open_lob(s, kept[0], &r, false), 0);
      EXPECT_EQ(r.length, 5u);
      EXPECT_EQ(r.units, 1u);
      EXPECT_EQ(r.direct[1], 0u);
      EXPECT_EQ(r.idx1, 0u);
    }
  }
  // Without the flag nothing is listed: the sections stay taken.
  std::vector<uint64_t> p(4);
  int got = 0;
  ASSERT_EQ(loblet_alloc_blks(s, p.data(), 4, &got), 0);
  undo_trans(t);
  EXPECT_EQ(lob_free_n(s), f0 - 4);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A second writer of a LOB waits while the claimant's transaction runs,
// then takes the record as the claimant committed it.
TEST(LobStore, SecondWriterWaitsForTheClaimant) {
  LobReadEnv env;
  Store *s = env.lob.new_store();
  auto p = lob_take(s, 1);
  {
    LobWriter w0;
    w0.w.run([&] { return loblet_save_lob_ctl(s, lob_make_ctl(p[0], 10), 0); });
    w0.w.commit();
  }
  LobWriter a, b;
  EXPECT_EQ(a.w.run([&] {
    LobCtl c{};
    int r = loblet_open_lob(s, p[0], &c, true);
    c.length = 20;
    return r + loblet_save_lob_ctl(s, c, 0);
  }),
            0);
  std::atomic<bool> taken{false};
  auto second = b.w.start([&] {
    LobCtl c{};
    int r = loblet_open_lob(s, p[0], &c, true);
    taken.store(true, std::memory_order_release);
    return r == 0 ? (int)c.length : -1;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken.load(std::memory_order_acquire)) << "the second writer waits for the claimant";
  a.w.commit();
  EXPECT_EQ(second.get(), 20);
  b.w.commit();
}

// A reader whose snapshot predates every writer of a section or a control
// record reaches no visible version: 565, never another transaction's
// bytes.
TEST(LobStore, NoVisibleVersionRaises565) {
  LobReadEnv env;
  Store *s = env.lob.new_store();
  auto p = lob_take(s, 2);
  std::string v1 = lob_bytes(300, 1), v2 = lob_bytes(100, 2);
  TransCtl *rt = sto_thd(curr_thd)->curr_trans;
  init_trans(rt, true);
  rt->iso_level = 2;
  rt->check_tid = 0;
  LobWriter w0, w1;
  // The first fill without undo, as a new object's, then a change with it.
  w0.w.run([&] {
    int n = 0;
    EXPECT_EQ(loblet_write_data(s, p.data(), 1, (const uint8_t *)v1.data(), 300, &n, LOB_NO_UNDO), 0);
    EXPECT_EQ(loblet_save_lob_ctl(s, lob_make_ctl(p[1], 300), LOB_NO_UNDO), 0);
    return 0;
  });
  w1.w.run([&] {
    int n = 0;
    uint64_t at = p[0] | 50;
    return loblet_write_data(s, &at, 1, (const uint8_t *)v2.data(), 100, &n, 0);
  });
  std::string out(200, '\0');
  uint64_t from = p[0] | 20;
  EXPECT_EQ(ZM_ERR(loblet_read_data(s, &from, 1, (uint8_t *)out.data(), 200)), 565);
  LobCtl r{};
  EXPECT_EQ(ZM_ERR(loblet_open_lob(s, p[1], &r, false)), 565);
  w0.w.commit();
  w1.w.commit();
  clean_trans(rt);
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// The sections of a committed deletion: logged (kind 96), freed and marked
// done (kind 97, after every bitmap record of the free); the recovery's
// table keeps a record only while its mark is missing, so sections taken
// again after a marked free are never freed twice; it finishes a record
// alone, and gives up the records of a transaction that did not commit.
TEST(LobStore, DeletionRecordsFreeOnceAndRecoveryFinishesWhatACrashCut) {
  LobEnv env;
  Store *s = env.new_store();
  MemCtx *mem = curr_mem();
  clear_lob_frees();
  auto sorted_take = [&](int n) {
    auto v = lob_take(s, n);
    std::sort(v.begin(), v.end());
    return v;
  };
  auto one_rec = [&](uint64_t tid, const std::vector<uint64_t> &secs) {
    std::vector<uint8_t *> r = lob_free_records(tid, s, secs, mem);
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? nullptr : r[0];
  };
  auto replay_from = [&](size_t from) {
    auto log = redo_log();
    for (size_t i = from; i < log.size(); ++i) {
      uint16_t k = redo_kind(log[i].data());
      if (k == XK_LOB_FREE || k == XK_LOB_FREED) {
        EXPECT_TRUE(do_redo_item(log[i].data())) << k;
      }
    }
  };

  // A deletion that ends: contiguous sections are one run, a gap makes two.
  auto a = sorted_take(12);
  std::vector<uint64_t> gap(a.begin(), a.end());
  gap.erase(gap.begin() + 5);
  uint8_t *ra = one_rec(77, gap);
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(redo_get<uint32_t>(ra, 24), 2u) << "runs";
  EXPECT_EQ(redo_get<uint32_t>(ra, 28), 11u) << "sections";
  size_t mark = redo_log().size();
  uint32_t f0 = lob_free_n(s);
  lob_log_free(ra);
  ASSERT_EQ(lob_free_logged(ra, false), 0);
  EXPECT_EQ(lob_free_n(s), f0 + 11);
  ASSERT_GE(redo_log().size(), mark + 3);
  EXPECT_EQ(redo_kind(redo_log()[mark].data()), XK_LOB_FREE);
  EXPECT_EQ(redo_kind(redo_log().back().data()), XK_LOB_FREED) << "the mark follows every bitmap record";
  EXPECT_GE(env.heap.kinds(36, mark), 1);
  replay_from(mark);
  EXPECT_TRUE(lob_pending_free_tids().empty()) << "a marked record is done";

  // A crash right after the commit record: the record alone. Meanwhile the
  // sections the first deletion freed were taken again.
  auto b = sorted_take(6);
  uint8_t *rb = one_rec(78, b);
  mark = redo_log().size();
  lob_log_free(rb);
  auto reused = lob_take(s, 11);
  replay_from(mark);
  ASSERT_EQ(lob_pending_free_tids(), std::vector<uint64_t>{78});
  uint32_t f1 = lob_free_n(s);
  finish_lob_frees(78);
  EXPECT_EQ(lob_free_n(s), f1 + 6) << "only its own sections";
  EXPECT_TRUE(lob_pending_free_tids().empty());
  std::vector<uint64_t> again((size_t)lob_blks() * 4);
  int got = 0;
  ASSERT_EQ(loblet_alloc_blks(s, again.data(), (int)again.size(), &got), 0);
  for (uint64_t r : reused) EXPECT_EQ(std::count(again.begin(), again.begin() + got, r), 0) << "still taken";
  ASSERT_EQ(loblet_free_blks(s, again.data(), got), 0);
  // A second recovery over the same records: the finish's own mark ends it.
  replay_from(mark);
  EXPECT_TRUE(lob_pending_free_tids().empty());

  // A transaction that did not commit: its records are given up, its
  // sections stay taken, and a later replay of the records finds them so.
  auto c = sorted_take(5);
  uint8_t *rc = one_rec(79, c);
  mark = redo_log().size();
  lob_log_free(rc);
  replay_from(mark);
  uint32_t f2 = lob_free_n(s);
  drop_lob_frees(79);
  EXPECT_EQ(lob_free_n(s), f2);
  EXPECT_TRUE(lob_pending_free_tids().empty());
  replay_from(mark);
  EXPECT_TRUE(lob_pending_free_tids().empty()) << "given up for good";

  // A record of another global store or of a store that is not here is
  // passed over.
  uint8_t *rd = one_rec(80, c);
  redo_put<uint32_t>(rd, 20, s->gsto_no + 1);
  EXPECT_EQ(lob_free_logged(rd, false), 0);
  redo_put<uint32_t>(rd, 16, 99999);
  EXPECT_EQ(lob_free_logged(rd, false), 0);
  EXPECT_EQ(lob_free_n(s), f2);
  clear_lob_frees();
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// A roll-back at run time gives a write's sections back and marks it
// (kind 98) before anyone can take them again; when a crash then makes the
// recovery roll the same item back (the transaction's end record lost),
// the replayed mark keeps it from freeing sections another object took
// since. Without its mark (the crash came first) the item is rolled back.
TEST(LobStore, SectionsGivenBackByARollBackAreNotFreedAgainByRecovery) {
  LobEnv env;
  Store *s = env.new_store();
  TransCtl *t = env.heap.trans();
  clear_lob_frees();
  auto item_of = [&](int64_t pos) {
    uint32_t len = 0;
    uint8_t *it = read_undo_item(pos, t->tid, &len);
    EXPECT_NE(it, nullptr);
    return std::vector<uint8_t>(it, it + (it ? len : 0));
  };
  std::vector<uint64_t> p(5);
  int got = 0;
  ASSERT_EQ(loblet_alloc_blks(s, p.data(), 5, &got, LOB_ALLOC_UNDO), 0);
  auto item = item_of(t->last_undo_pos);
  ASSERT_FALSE(item.empty());
  uint32_t f0 = lob_free_n(s);
  size_t mark = redo_log().size();
  undo_trans(t);
  EXPECT_EQ(lob_free_n(s), f0 + 5);
  ASSERT_EQ(env.heap.kinds(XK_LOB_GIVEN_BACK, mark), 1);
  EXPECT_EQ(redo_kind(redo_log().back().data()), XK_LOB_GIVEN_BACK) << "after the bitmap records";
  // Another object takes them.
  auto other = lob_take(s, 5);
  EXPECT_EQ(std::vector<uint64_t>(other.begin(), other.end()), p);
  uint32_t f1 = lob_free_n(s);
  // The recovery: replay, then the same item rolled back again.
  for (size_t i = mark; i < redo_log().size(); ++i)
    if (redo_kind(redo_log()[i].data()) == XK_LOB_GIVEN_BACK) {
      EXPECT_TRUE(do_redo_item(redo_log()[i].data()));
    }
  do_undo_item(item.data(), (uint32_t)item.size());
  EXPECT_EQ(lob_free_n(s), f1) << "the other object keeps its sections";
  // An item whose give-back the replay did not meet goes back.
  clear_lob_frees();
  do_undo_item(item.data(), (uint32_t)item.size());
  EXPECT_EQ(lob_free_n(s), f1 + 5);
  clear_lob_frees();
  EXPECT_EQ(curr_thd->latch_num, 0);
}
