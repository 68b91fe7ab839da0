// Table row operations with index upkeep over real heap and B-tree stores:
// entries added with the row, a duplicate unique key refused with its own
// entry taken back, deletes that keep their entries until commit, key
// changes by update, reads by ROWID and counts with own changes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/setup.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/btree/tab_row.h"
#include "storage/txn/trans_life.h"
#include "tests/storage/heap_env.h"

using namespace heap_test;

namespace {

const uint8_t kTabRaw[2] = {0, 0};
const IdxKeyCol kCol0[1] = {{0, nullptr}};
const IdxKeyCol kCol1[1] = {{1, nullptr}};

std::map<uint32_t, Store *> &stores() {
  static std::map<uint32_t, Store *> m;
  return m;
}
Store *find_major(uint32_t g) {
  auto it = stores().find(g);
  return it == stores().end() ? nullptr : it->second;
}

class TabRowTest : public ::testing::Test {
 protected:
  HeapEnv env;
  Store *heap = nullptr;
  BtIdx uk{}, plain{};
  BtIdx *idxs[2] = {&uk, &plain};
  TabRows tab{};

  void SetUp() override {
    heap = env.new_store(STO_MAJOR, 500);
    stores().clear();
    stores()[500] = heap;
    set_major_store_fn(find_major);
    uk = BtIdx{"UK", {1, kCol0}, kTabRaw, make_piece(601), true, true, false};
    plain = BtIdx{"PLAIN", {1, kCol1}, kTabRaw, make_piece(602), false, true, false};
    tab = TabRows{"T", ROWS_HEAP, heap, 0, idxs, 2, false, 0};
  }
  void TearDown() override { set_major_store_fn(nullptr); }

  Store *make_piece(uint32_t g) {
    Store *s = env.new_store(STO_MAJOR, g);
    btlet_init_root_page(s, false, false);
    return s;
  }
  ROWID ins(const std::string &a, const std::string &b) {
    Rec r({Col{a}, Col{b}});
    return insert_heap_table(&tab, &r.rec, 0);
  }
  int ins_err(const std::string &a, const std::string &b) { return ZM_ERR(ins(a, b)); }
  void del(const ROWID &id, const std::string &a, const std::string &b) {
    Rec r({Col{a}, Col{b}});
    delete_heap_table_row(&tab, id, &r.rec, 0);
  }
  // The statement succeeds and the transaction's commit callbacks run.
  void commit_callbacks() {
    do_all_on_cmd_ok(env.trans());
    do_all_on_commit(env.trans());
  }
};

TEST_F(TabRowTest, InsertAddsAnEntryPerIndexAndADuplicateLeavesNone) {
  ins("a", "x");
  ins("b", "x");
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(btlet_check_irows(plain.sto), 2);
  EXPECT_EQ(ins_err("a", "y"), ERR_DUP_VAL_ON_INDEX);
  // The clashing insert's own entry is gone; the later index was not reached.
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(btlet_check_irows(plain.sto), 2);
  // A NULL leading key column gives no entry and no check.
  Rec r({null_col(), Col{"z"}});
  insert_heap_table(&tab, &r.rec, 0);
  Rec r2({null_col(), Col{"z"}});
  insert_heap_table(&tab, &r2.rec, 0);
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(btlet_check_irows(plain.sto), 4);
}

TEST_F(TabRowTest, UniqueChecksCountVisibleRowsOnly) {
  ROWID a = ins("a", "x");
  ins("b", "x");
  Rec ra({Col{"a"}, Col{"q"}});
  EXPECT_EQ(btidx_check_unique(&uk, &ra.rec, -1), 1u);
  EXPECT_EQ(btidx_check_unique(&uk, &ra.rec, a.pos), 0u);  // its own row
  Rec rc({Col{"c"}, Col{"q"}});
  EXPECT_EQ(btidx_check_unique(&uk, &rc.rec, -1), 0u);
  XVector1K out;
  EXPECT_EQ(get_uk_conflict_rowid(&uk, &ra.rec, out), 1u);
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0], a.pos);
  // A deleted row keeps its entry until commit but no longer counts: the
  // key can be inserted again.
  del(a, "a", "x");
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(get_uk_conflict_rowid(&uk, &ra.rec, out), 0u);
  EXPECT_EQ(out.size(), 1);
  EXPECT_EQ(ins_err("a", "y"), 0);
  uk.usable = false;
  EXPECT_EQ(ZM_ERR(btidx_check_unique(&uk, &ra.rec, -1)), 56);
}

TEST_F(TabRowTest, DeletedEntriesGoAtCommit) {
  ROWID a = ins("a", "x");
  ins("b", "y");
  del(a, "a", "x");
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(btlet_check_irows(plain.sto), 2);
  commit_callbacks();
  EXPECT_EQ(btlet_check_irows(uk.sto), 1);
  EXPECT_EQ(btlet_check_irows(plain.sto), 1);
  // A second delete of the gone row changes nothing.
  del(a, "a", "x");
  commit_callbacks();
  EXPECT_EQ(btlet_check_irows(uk.sto), 1);
}

TEST_F(TabRowTest, TemporaryTableDeletesAtOnceAndCountsInMemory) {
  tab.count_rows = true;
  uk.temp = plain.temp = true;
  ROWID a = ins("a", "x");
  ins("b", "y");
  EXPECT_EQ(tab.mem_row_num, 2);
  del(a, "a", "x");
  EXPECT_EQ(btlet_check_irows(uk.sto), 1);
  EXPECT_EQ(tab.mem_row_num, 1);
}

TEST_F(TabRowTest, UpdateReplacesTheEntriesOfChangedKeysOnly) {
  ROWID a = ins("a", "x");
  ins("b", "y");
  Rec old({Col{"a"}, Col{"x"}});
  Rec nw({Col{"c"}, Col{"x"}});
  nw.change(0, Col{"c"});
  update_heap_table_row(&tab, a, &old.rec, &nw.rec, 0);
  commit_callbacks();
  // The unique index moved from a to c; the plain key did not change.
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(btlet_check_irows(plain.sto), 2);
  Rec rc({Col{"c"}, Col{"q"}});
  Rec ra({Col{"a"}, Col{"q"}});
  EXPECT_EQ(btidx_check_unique(&uk, &rc.rec, -1), 1u);
  EXPECT_EQ(btidx_check_unique(&uk, &ra.rec, -1), 0u);
  // Changing the key onto another row's: 12.
  Rec old2({Col{"c"}, Col{"x"}});
  Rec nw2({Col{"b"}, Col{"x"}});
  nw2.change(0, Col{"b"});
  EXPECT_EQ(ZM_ERR(update_heap_table_row(&tab, a, &old2.rec, &nw2.rec, 0)), ERR_DUP_VAL_ON_INDEX);
}

TEST_F(TabRowTest, ReadsByRowidAndOwnCounts) {
  ROWID a = ins("a", "x");
  ins("b", "y");
  ins("c", "z");
  del(a, "a", "x");
  EXPECT_EQ(get_store_rownum(heap, false), 0);
  EXPECT_EQ(get_store_rownum(heap, true), 2);
  ZMVar cell{};
  load_table_ai_row(&tab, a, &cell);
  EXPECT_FALSE(var_is_null(&cell));
  var_release(&cell);
  EXPECT_EQ(ZM_ERR(load_table_vi_row(&tab, ROWID{-1, 0}, &cell)), 540);
  TabRows file = tab;
  file.kind = ROWS_FILE;
  EXPECT_EQ(ZM_ERR(load_table_ai_row(&file, a, &cell)), 541);
  Rec r({Col{"d"}, Col{"w"}});
  EXPECT_EQ(ZM_ERR(insert_heap_table(&file, &r.rec, 0)), 410);
  // No major copy here: 847; no door: 245.
  stores().erase(500);
  EXPECT_EQ(ZM_ERR(load_table_ai_row(&tab, a, &cell)), 847);
  set_major_store_fn(nullptr);
  EXPECT_EQ(ZM_ERR(load_table_ai_row(&tab, a, &cell)), ERR_NO_SUPPORT);
}

}  // namespace

namespace {

TEST_F(TabRowTest, ReplacedRowsLeaveEveryIndexByTheirOwnKeys) {
  ins("a", "x");
  ins("b", "y");
  Rec nw({Col{"a"}, Col{"z"}});
  EXPECT_EQ(replace_uk_conflicts(&tab, &nw.rec, ROWS_REPLACE_DUP), 1);
  EXPECT_EQ(ZM_ERR(insert_heap_table(&tab, &nw.rec, 0)), 0);
  commit_callbacks();
  // The old row's plain entry "x" went, though the new row's plain key is "z".
  EXPECT_EQ(btlet_check_irows(uk.sto), 2);
  EXPECT_EQ(btlet_check_irows(plain.sto), 2);
  Rec probe({Col{"q"}, Col{"x"}});
  BtIdx by_plain = plain;
  by_plain.unique = true;
  EXPECT_EQ(btidx_check_unique(&by_plain, &probe.rec, -1), 0u);
  XVector1K out;
  EXPECT_EQ(get_uk_conflict_rowid(&uk, &nw.rec, out), 1u);
  // Nothing clashes: nothing deleted.
  Rec other({Col{"c"}, Col{"x"}});
  EXPECT_EQ(replace_uk_conflicts(&tab, &other.rec, ROWS_REPLACE_DUP), 0);
}

}  // namespace

namespace {

// A constraint walk as the catalog runs it: the unique key of column 0
// (when `with_uk`), then a check that column 1 is not "bad".
struct Walk {
  BtIdx *uk;
  Record *rec;
  bool with_uk;
};
void walk_of(void *a) {
  auto *w = (Walk *)a;
  if (w->with_uk && btidx_check_unique(w->uk, w->rec, -1) != 0) zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
  const ZMVar &c = w->rec->vals[1];
  if (var_len(&c) == 3 && memcmp(var_ptr(&c), "bad", 3) == 0) zm_raise(ERROR, ERR_CONSTRAINT);
}

struct FlagCase {
  const char *what;
  int flags;
  bool with_uk;
  const char *k0, *k1;
  int err;      // raised by the walk, 0 none
  bool store;   // the walk's answer when it raises nothing
  int rows;     // live rows of the unique index afterwards
};

TEST_F(TabRowTest, ReplaceAndSkipFlagsOverTheConstraintWalk) {
  const FlagCase cases[] = {
      {"no flag: the clash raises", 0, true, "a", "y", ERR_DUP_VAL_ON_INDEX, false, 2},
      {"replace: the clashing row goes, the row is stored", ROWS_REPLACE_DUP, true, "a", "y", 0, true, 2},
      {"replace: a later constraint is still checked", ROWS_REPLACE_DUP, true, "a", "bad", ERR_CONSTRAINT, false, 1},
      {"replace and skip: after a replacement a violation raises", ROWS_REPLACE_DUP | ROWS_SKIP_BAD, true, "a", "bad",
       ERR_CONSTRAINT, false, 1},
      {"skip: a clash skips, nothing deleted", ROWS_SKIP_BAD, true, "a", "y", 0, false, 2},
      {"skip: a failed check skips", ROWS_SKIP_BAD, true, "c", "bad", 0, false, 2},
      {"replace: a unique index no constraint names is cleared too", ROWS_REPLACE_DUP, false, "a", "y", 0, true, 2},
  };
  for (const FlagCase &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    ins("a", "x");
    ins("b", "x");
    Rec nw({Col{c.k0}, Col{c.k1}});
    Walk w{&uk, &nw.rec, c.with_uk};
    bool store = false;
    EXPECT_EQ(ZM_ERR(store = insert_cons_walk(&tab, &nw.rec, c.flags, walk_of, &w)), c.err);
    if (c.err == 0) {
      EXPECT_EQ(store, c.store);
    }
    if (store) insert_heap_table(&tab, &nw.rec, c.flags);
    commit_callbacks();
    EXPECT_EQ(btlet_check_irows(uk.sto), c.rows);
    TearDown();
  }
}

}  // namespace

namespace {

TEST_F(TabRowTest, OwnCountAcrossASavepoint) {
  TransCtl *t = env.trans();
  ins("a", "x");
  ROWID b = ins("b", "y");
  ins("c", "z");
  // The statement ends at level 0, a savepoint opens level 1, a delete
  // follows in it.
  fold_cmd_row_deltas(t);
  int32_t saved = t->sp_level;
  t->sp_level = saved + 1;
  del(b, "b", "y");
  EXPECT_EQ(get_store_rownum(heap, true), 2);
  fold_cmd_row_deltas(t);
  EXPECT_EQ(get_store_rownum(heap, true), 2);
  EXPECT_EQ(get_store_rownum(heap, false), 0);
  t->sp_level = saved;
}

}  // namespace

namespace {

// idx_delay_del_limit 2: a commit with five deferred deletes of one plain
// index runs four; a unique index's deletes always run and still count.
TEST_F(TabRowTest, DelayedDeleteLimitStopsPlainIndexesOnly) {
  struct Limit {
    Limit() { idx_delay_del_limit.store(2); }
    ~Limit() { idx_delay_del_limit.store(0); }
  } limit;
  BtIdx *only_plain[1] = {&plain};
  struct Case {
    BtIdx **idxs;
    int n;
    int uk_left, plain_left;
  };
  for (const Case &c : {Case{only_plain, 1, 0, 1}, Case{idxs, 2, 0, 3}}) {
    SetUp();
    tab.idxs = c.idxs;
    tab.idx_num = c.n;
    std::vector<ROWID> ids;
    const char *ks[5] = {"a", "b", "c", "d", "e"};
    for (const char *k : ks) ids.push_back(ins(k, k));
    for (int i = 0; i < 5; ++i) del(ids[(size_t)i], ks[i], ks[i]);
    commit_callbacks();
    if (c.n == 2) {
      EXPECT_EQ(btlet_check_irows(uk.sto), c.uk_left);
    }
    EXPECT_EQ(btlet_check_irows(plain.sto), c.plain_left);
    TearDown();
  }
}

}  // namespace
