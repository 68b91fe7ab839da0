// The undo of index entries a commit removed, over real heap and B-tree
// stores: the item puts its entry back once, whatever the leaf already
// holds; a piece split since the delete, or a piece full since, still
// takes it back; a commit refused after its deferred deletes is rolled
// back with every entry, and so is one the crash cut (the start-up
// rollback from the undo heads, with nothing but the stores).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "storage/btree/bt_undo.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/btree/tab_row.h"
#include "storage/recover/xrollback.h"
#include "storage/store/store_drop.h"
#include "storage/txn/rtrans_if.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_life.h"
#include "storage/undo/undo_int.h"
#include "tests/storage/bt_env.h"
#include "tests/storage/heap_env.h"
#include "tests/storage/heap_tx_env.h"
#include "tests/storage/kill_rollback.h"

using namespace heap_test;

namespace {

const uint8_t kUndoRaw[2] = {0, 0};
const IdxKeyCol kUndoCol0[1] = {{0, nullptr}};
const IdxKeyCol kUndoCol1[1] = {{1, nullptr}};

// The live entries of a piece as "key/position", sorted.
std::vector<std::string> live(const Store *s) {
  std::vector<std::string> out;
  for (const BtLeafRow &r : bt_leaf_rows(s))
    if (r.pos != -1) out.push_back(r.key + "/" + std::to_string(r.pos));
  std::sort(out.begin(), out.end());
  return out;
}

std::string ent(const std::string &key, int64_t pos) { return key + "/" + std::to_string(pos); }

// The item at the transaction's last undo position, as read back.
std::vector<uint8_t> last_item(TransCtl *t) {
  int64_t pos = t->last_undo_pos;
  uint32_t len = 0;
  uint8_t *it = read_undo_item(pos, t->tid, &len);
  EXPECT_NE(it, nullptr);
  if (!it) return {};
  std::vector<uint8_t> v(it, it + len);
  mc_free(curr_mem(), it);
  return v;
}

void apply(const std::vector<uint8_t> &item) { do_undo_item(item.data(), (uint32_t)item.size()); }

class BtUndoTest : public ::testing::Test {
 protected:
  HeapEnv env;

  void SetUp() override { init_btidx_undo(); }
  void TearDown() override {
    set_undo_handler(UK_BT_DEL, nullptr);
    set_bt_chain_if(BtChainIf{});
  }

  Store *piece(uint32_t gsto) {
    Store *s = env.new_store(STO_MAJOR, gsto);
    btlet_init_root_page(s, true, false);
    return s;
  }
  void put(Store *s, const std::string &key, int64_t pos) {
    auto r = bt_test::lrow1(pos, key);
    ASSERT_EQ(btlet_insert(s, r.data(), kUndoRaw, 1), 0);
  }
  // Deletes (key, pos) as a commit does; the item it registered.
  std::vector<uint8_t> del(Store *s, const std::string &key, int64_t pos) {
    auto r = bt_test::lrow1(pos, key);
    EXPECT_EQ(btlet_delete(s, r.data(), kUndoRaw, 1, env.trans()), 0);
    return last_item(env.trans());
  }
};

TEST_F(BtUndoTest, ItemPutsItsEntryBackOnce_AnEntryEqualInKeyAndPositionCounts) {
  // What the leaf holds besides when the item is applied: nothing (the
  // delete was made), the entry itself (a crash between the item and the
  // leaf change), and entries equal in one of the two only.
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, int64_t>> there;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, {ent("a", 1), ent("b", 2), ent("c", 3)}},
      {"the entry itself", {{"b", 2}}, {ent("a", 1), ent("b", 2), ent("c", 3)}},
      {"the key at another row", {{"b", 9}}, {ent("a", 1), ent("b", 2), ent("b", 9), ent("c", 3)}},
      {"another key at the row", {{"x", 2}}, {ent("a", 1), ent("b", 2), ent("c", 3), ent("x", 2)}},
  };
  uint32_t gsto = 600;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Store *s = piece(++gsto);
    put(s, "a", 1);
    put(s, "b", 2);
    put(s, "c", 3);
    std::vector<uint8_t> item = del(s, "b", 2);
    ASSERT_EQ(live(s), (std::vector<std::string>{ent("a", 1), ent("c", 3)}));
    for (auto &[k, p] : c.there) put(s, k, p);
    apply(item);
    EXPECT_EQ(live(s), c.want);
    apply(item);
    EXPECT_EQ(live(s), c.want) << "applied twice";
    EXPECT_EQ(btlet_check_irows(s, kUndoRaw, 1), (int)c.want.size());
  }
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// The chain door over the stores a split left: gstore -> current store,
// gstore -> next gstore.
std::map<uint32_t, Store *> chain_major_map;
std::map<uint32_t, uint32_t> chain_next_map;
Store *test_chain_major(uint32_t g) {
  auto it = chain_major_map.find(g);
  return it == chain_major_map.end() ? nullptr : it->second;
}
uint32_t test_chain_next(uint32_t g) {
  auto it = chain_next_map.find(g);
  return it == chain_next_map.end() ? 0 : it->second;
}

TEST_F(BtUndoTest, PieceSplitSinceTheDelete_EntryGoesIntoTheHalfOfItsKey) {
  // The deleted key in the lower and in the upper half of the split.
  for (uint64_t gone : {uint64_t(5), uint64_t(95)}) {
    SCOPED_TRACE(gone);
    const uint32_t g = 700 + (uint32_t)gone, g2 = 800 + (uint32_t)gone;
    Store *from = piece(g);
    for (uint64_t i = 0; i < 100; ++i) put(from, bt_test::be_key(i), (int64_t)i + 1);
    std::vector<uint8_t> item = del(from, bt_test::be_key(gone), (int64_t)gone + 1);
    // The split as the master makes it: the global store keeps its number
    // with a new store for the lower half, a new global store takes the
    // upper half, and the old store waits for its drop.
    Store *lo = env.new_store(STO_MAJOR, g), *hi = env.new_store(STO_MAJOR, g2);
    uint8_t *desc = split_btlet(from, lo, hi, 1);
    mc_free(mc_owner(desc), desc);
    delay_drop_store(from->store_no);
    chain_major_map = {{g, lo}, {g2, hi}};
    chain_next_map = {{g, g2}};
    set_bt_chain_if(BtChainIf{test_chain_next, test_chain_major});
    const std::vector<std::string> from_before = live(from), lo_before = live(lo), hi_before = live(hi);
    ASSERT_EQ(lo_before.size() + hi_before.size(), 99u);
    apply(item);
    apply(item);
    EXPECT_EQ(live(from), from_before) << "the left store is not changed";
    Store *half = gone < 50 ? lo : hi;
    std::vector<std::string> want = half == lo ? lo_before : hi_before;
    want.push_back(ent(bt_test::be_key(gone), (int64_t)gone + 1));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(live(half), want);
    EXPECT_EQ(live(half == lo ? hi : lo), half == lo ? hi_before : lo_before);
    EXPECT_EQ(btlet_check_irows(half, kUndoRaw, 1), (int)want.size()) << "order kept";
  }
}

TEST_F(BtUndoTest, PieceFullSinceTheDelete_EntryGoesIntoTheKeptBlocks) {
  Store *s = piece(900);
  const std::string key = bt_test::be_key(7);
  for (int64_t p = 1; p <= 50; ++p) put(s, key, p);
  std::vector<uint8_t> item = del(s, key, 20);
  // Rows of the same key and later positions go after the deleted one's
  // place, into the leaves it left, until the piece takes no more.
  int64_t p = 1000;
  for (;; ++p) {
    auto r = bt_test::lrow1(p, key);
    int res = btlet_insert(s, r.data(), kUndoRaw, 1);
    if (res == ERR_DISK_SPACE) break;
    ASSERT_EQ(res, 0);
  }
  ASSERT_TRUE(s->copy_flags & STO_C_FULL);
  size_t n = live(s).size();
  apply(item);
  std::vector<std::string> now = live(s);
  EXPECT_EQ(now.size(), n + 1);
  EXPECT_TRUE(std::binary_search(now.begin(), now.end(), ent(key, 20)));
  EXPECT_EQ(btlet_check_irows(s, kUndoRaw, 1), (int)n + 1);
  auto r = bt_test::lrow1(p + 1, key);
  EXPECT_EQ(btlet_insert(s, r.data(), kUndoRaw, 1), ERR_DISK_SPACE) << "other inserts still find it full";
}

// A participant that answers every action, refusing the prepare while
// `refuse` is set.
struct RefusingPeer {
  static inline bool refuse = true;
  static void send(TransCtl *t, int action, int) {
    MutexLock g(trans_op_mutex(t));
    t->rt_sent = t->rt_done = 0;
    for (TransStub *s = t->participants; s; s = s->next) {
      ++t->rt_sent;
      s->stub_state = action == RT_PREPARE && refuse ? STUB_REFUSED : STUB_ANSWERED;
      ++t->rt_done;
    }
  }
  static bool alive(uint16_t) { return true; }
  RefusingPeer() {
    refuse = true;
    set_rtrans_if({send, nullptr, alive, nullptr});
  }
  ~RefusingPeer() { set_rtrans_if({nullptr, nullptr, nullptr, nullptr}); }
  static void join(TransCtl *t) {
    TransStub *s = alloc_trans_stub();
    s->node = 2;
    MutexLock g(trans_op_mutex(t));
    s->next = t->participants;
    t->participants = s;
  }
};

// A table of two indexes (unique on column 0, plain on column 1) whose rows
// are changed by one transaction and then taken back.
class BtUndoTableTest : public BtUndoTest {
 protected:
  HeapTxSystem tx;
  Store *heap = nullptr;
  BtIdx uk{}, plain{};
  BtIdx *idxs[2] = {&uk, &plain};
  TabRows tab{};
  std::vector<ROWID> ids;
  std::vector<std::vector<uint8_t>> images;

  static inline Store *heap_major = nullptr;
  static Store *find_heap(uint32_t g) { return g == 500 ? heap_major : nullptr; }

  void SetUp() override {
    BtUndoTest::SetUp();
    heap = heap_major = env.new_store(STO_MAJOR, 500);
    set_major_store_fn(find_heap);
    uk = BtIdx{"UK", {1, kUndoCol0}, kUndoRaw, piece(601), true, true, false};
    plain = BtIdx{"PLAIN", {1, kUndoCol1}, kUndoRaw, piece(602), false, true, false};
    tab = TabRows{"T", ROWS_HEAP, heap, 0, idxs, 2, false, 0, 0, 0};
  }
  void TearDown() override {
    set_major_store_fn(nullptr);
    BtUndoTest::TearDown();
  }

  static std::string a_of(int i) { return "a" + std::to_string(1000 + i); }
  static std::string b_of(int i) { return "b" + std::to_string(1000 + i % 7); }
  // The row as stored, less the lid bytes a change taken back leaves.
  std::vector<uint8_t> image(const ROWID &id) {
    auto v = whole_row(heap, pos_blk(id.pos), pos_slot(id.pos));
    if (v.size() > 16) std::fill(v.begin() + 14, v.begin() + 17, 0);
    return v;
  }
  // n rows committed.
  void fill(int n) {
    begin_trans(false);
    for (int i = 0; i < n; ++i) {
      Rec r({Col{a_of(i)}, Col{b_of(i)}});
      ids.push_back(insert_heap_table(&tab, &r.rec, 0));
    }
    commit_trans();
    for (const ROWID &id : ids) images.push_back(image(id));
  }
  // Every third row's unique key changed, every third deleted.
  void change_rows() {
    for (size_t i = 0; i < ids.size(); ++i) {
      Rec old({Col{a_of((int)i)}, Col{b_of((int)i)}});
      if (i % 3 == 0) {
        Rec nw({Col{"z" + a_of((int)i)}, Col{b_of((int)i)}});
        nw.change(0, Col{"z" + a_of((int)i)});
        update_heap_table_row(&tab, ids[i], &old.rec, &nw.rec, 0);
      } else if (i % 3 == 1) {
        delete_heap_table_row(&tab, ids[i], &old.rec, 0);
      }
    }
  }
  // Every row as before the change, and each index holding its entry
  // exactly once (entries of the keys the change brought may stay behind,
  // as a rolled-back insert leaves them).
  void check_taken_back() {
    std::vector<std::string> u = live(uk.sto), p = live(plain.sto);
    for (size_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(image(ids[i]), images[i]);
      EXPECT_EQ(std::count(u.begin(), u.end(), ent(a_of((int)i), ids[i].pos)), 1);
      EXPECT_EQ(std::count(p.begin(), p.end(), ent(b_of((int)i), ids[i].pos)), 1);
    }
  }
};

// The fault: the rollback of a commit refused after its deletes brought
// the rows back without their entries.
TEST_F(BtUndoTableTest, PrepareRefusedAfterTheDeletes_RollbackKeepsEveryEntry) {
  RefusingPeer peer;
  fill(30);
  begin_trans(false);
  change_rows();
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  RefusingPeer::join(t);
  EXPECT_EQ(ZM_ERR(commit_trans()), 1125);
  ASSERT_TRUE(t->active);
  // The deferred deletes ran before the refusal.
  EXPECT_EQ(live(uk.sto).size(), 30u - 10u);
  rollback_trans();
  check_taken_back();
  RefusingPeer::refuse = false;
  commit_trans();
  EXPECT_FALSE(t->active);
  check_taken_back();
  EXPECT_EQ(curr_thd->latch_num, 0);
}

// An index writer keeps its pieces' change lock until its transaction
// ends, committed or rolled back: a copy image or a major hand-over (X on
// it) never carries, or moves away from, entries still to be settled.
TEST_F(BtUndoTableTest, WriterKeepsEachPieceChangeLockUntilItsTransactionEnds) {
  int next = 0;
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    begin_trans(false);
    for (int i = 0; i < 3; ++i, ++next) {
      Rec r({Col{a_of(next)}, Col{b_of(next)}});
      insert_heap_table(&tab, &r.rec, 0);
    }
    for (BtIdx *x : idxs)
      EXPECT_TRUE(trans_holds_lock(LOCK_KIND_STORE_INS | x->sto->store_no)) << x->name;
    EXPECT_FALSE(trans_holds_lock(LOCK_KIND_STORE | uk.sto->store_no)) << "the store lock is taken per change";
    if (!commit) rollback_trans();
    commit_trans();
    for (BtIdx *x : idxs) EXPECT_FALSE(trans_holds_lock(LOCK_KIND_STORE_INS | x->sto->store_no)) << x->name;
  }
}

TEST_F(BtUndoTableTest, CrashAfterTheDeletes_StartUpRollbackPutsEntriesBack) {
  fill(30);
  begin_trans(false);
  change_rows();
  TransCtl *t = sto_thd(curr_thd)->curr_trans;
  // The commit up to its record: the statement's end, then the callbacks.
  do_all_on_cmd_ok(t);
  do_all_on_commit(t);
  ASSERT_EQ(live(uk.sto).size(), 30u - 10u);
  // The crash: no record owns the log; the start-up rollback finds the
  // transaction by its undo head and knows nothing but the stores.
  const uint64_t tid = t->tid;
  ASSERT_NO_FATAL_FAILURE(roll_back_as_killed(t, tid));
  check_taken_back();
  // The record is ended as a rolled-back one.
  t->tid = tid;
  t->last_undo_pos = UNDO_NONE;
  rollback_trans();
  commit_trans();
  EXPECT_EQ(curr_thd->latch_num, 0);
}

}  // namespace
