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
#include "storage/store/row_num_watch.h"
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
    tab = TabRows{"T", ROWS_HEAP, heap, 0, idxs, 2, false, 0, 0, 0};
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

// The store's major copy has just moved here from node 2: the cached
// entry still names node 2, whose copy answers 1132, until the entry is
// read again from the master (when `refresh_helps`).
struct MovedHere {
  static inline bool stale = true, refresh_helps = true;
  static inline uint32_t here = 0;
  static inline int asked_there = 0;
  static bool elsewhere(uint32_t, uint16_t *node, uint32_t *sto_no) {
    *node = stale ? 2 : 1;
    *sto_no = stale ? 77 : here;
    return stale;
  }
  static int update(uint16_t, uint32_t, int16_t, int16_t, Record *, int) { return ++asked_there, HEAP_NOT_MAJOR; }
  static int del(uint16_t, uint32_t, int16_t, int16_t, int) { return ++asked_there, HEAP_NOT_MAJOR; }
  static void refresh(uint32_t) { stale = !refresh_helps; }
};

// An update or a delete that meets the old major re-reads the entry and
// goes to the new major; while no new major shows, it gives up with 1132
// on the 100th answer.
TEST_F(TabRowTest, UpdateAndDeleteFollowAMovedMajor) {
  struct Case {
    const char *name;
    bool refresh_helps;
    bool del;
    int err;
  };
  const Case cases[] = {
      {"update finds the new major", true, false, 0},
      {"delete finds the new major", true, true, 0},
      {"update gives up", false, false, 1132},
      {"delete gives up", false, true, 1132},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set_tab_row_remote_if(TabRowRemoteIf{});
    std::string key = std::string("k") + c.name;
    ROWID id = ins(key, "x");
    const int before = get_store_rownum(heap, true);
    MovedHere::stale = true;
    MovedHere::refresh_helps = c.refresh_helps;
    MovedHere::here = heap->store_no;
    MovedHere::asked_there = 0;
    TabRowRemoteIf rif{};
    rif.elsewhere = MovedHere::elsewhere;
    rif.update = MovedHere::update;
    rif.del = MovedHere::del;
    rif.refresh = MovedHere::refresh;
    set_tab_row_remote_if(rif);
    Rec old({Col{key}, Col{"x"}});
    Rec nw({Col{key + "2"}, Col{"x"}});
    nw.change(0, Col{key + "2"});
    int err = c.del ? ZM_ERR(delete_heap_table_row(&tab, id, &old.rec, 0))
                    : ZM_ERR(update_heap_table_row(&tab, id, &old.rec, &nw.rec, 0));
    set_tab_row_remote_if(TabRowRemoteIf{});
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(MovedHere::asked_there, c.err ? MAJOR_RETRY_LIMIT : 1);
    const bool done = c.err == 0;
    EXPECT_EQ(get_store_rownum(heap, true), before - (c.del && done ? 1 : 0));
    if (!c.del) {
      EXPECT_EQ(btidx_check_unique(&uk, &nw.rec, -1), done ? 1u : 0u);
    }
  }
}

// The heap store's copy on node 2 is switched away: its key checks answer
// 847 (level 7) until the entry is read again (`fails` times, -1 always);
// then the check counts `found` rows there.
struct SwitchedThere {
  static inline int fails = 0, asked = 0, refreshed = 0, err_no = 847, err_level = SYSEX;
  static inline int found = 0;
  static bool elsewhere(uint32_t, uint16_t *node, uint32_t *sto_no) {
    *node = 2;
    *sto_no = 77;
    return true;
  }
  static void no_copy(uint16_t, uint32_t, int16_t, int16_t, ZMVar *) { ADD_FAILURE() << "row read instead of a check"; }
  static int chk(uint16_t, uint32_t, const XVector1K &, int, int, const Key *, const int32_t *) {
    if (++asked <= fails || fails < 0) zm_raise(err_level, err_no);
    return found;
  }
  static void refresh(uint32_t) { ++refreshed; }
};

// A unique or foreign-key check whose candidate's store is not in use on
// the node named is checked again after a refresh of the entry; while the
// store stays missing the 847 stands after as many tries as a moved
// major's 1132; another error is not retried.
TEST_F(TabRowTest, KeyChecksThereFollowASwitchedStore) {
  struct Case {
    const char *name;
    bool fkey;
    int fails, level, no;
    int asked, refreshed;
    uint32_t got;
    int err;
  };
  const Case cases[] = {
      {"unique: one 847, then the check", false, 1, SYSEX, 847, 2, 1, 1, 0},
      {"foreign key: one 847, then the check", true, 1, SYSEX, 847, 2, 1, 1, 0},
      {"unique: 847 stays", false, -1, SYSEX, 847, MAJOR_RETRY_LIMIT, MAJOR_RETRY_LIMIT - 1, 0, 847},
      {"foreign key: 847 stays", true, -1, SYSEX, 847, MAJOR_RETRY_LIMIT, MAJOR_RETRY_LIMIT - 1, 0, 847},
      {"847 at level 3 is not a switch", false, -1, ERROR, 847, 1, 0, 0, 847},
      {"another error", true, -1, SYSEX, 570, 1, 0, 0, 570},
  };
  ins("a", "x");
  const std::string a = "a";
  KeyEntry ent{};
  ent.type_id = uk.types[0];
  ent.val.len = VF_NOT_NULL | VF_OUT_OF_LINE | (uint32_t)a.size();
  ent.val.data.ptr = (void *)a.data();
  Key key{1, &ent};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SwitchedThere::fails = c.fails;
    SwitchedThere::err_level = c.level;
    SwitchedThere::err_no = c.no;
    SwitchedThere::asked = SwitchedThere::refreshed = 0;
    SwitchedThere::found = 1;
    TabRowRemoteIf rif{};
    rif.elsewhere = SwitchedThere::elsewhere;
    rif.copy_vi = rif.copy_ai = SwitchedThere::no_copy;
    rif.chk_uk = rif.chk_fk = SwitchedThere::chk;
    rif.refresh = SwitchedThere::refresh;
    set_tab_row_remote_if(rif);
    uint32_t got = 0;
    int err = 0, level = 0;
    try {
      got = c.fkey ? btidx_check_fkey(&uk, &key) : btidx_check_unique(&uk, &key, -1);
    } catch (ZMEx &e) {
      err = e.no;
      level = e.level;
      clear_error();
    }
    set_tab_row_remote_if(TabRowRemoteIf{});
    EXPECT_EQ(err, c.err);
    if (c.err) {
      EXPECT_EQ(level, c.level) << "the answer's own level";
    }
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(SwitchedThere::asked, c.asked);
    EXPECT_EQ(SwitchedThere::refreshed, c.refreshed);
  }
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
// The per-store record alone: each case's steps, then what a snapshot
// reader at clock 11 and a reader without a snapshot are told.
TEST(RowNumWatchTest, VouchesOnlyForCountsEveryReaderSees) {
  enum Step { APPLY, COMMIT10, COMMIT11, ABORT, LOST, LOST_KNOWN, FORGET, RESET };
  struct Case {
    const char *what;
    std::vector<Step> steps;
    bool snapshot_11, plain;
  };
  const Case cases[] = {
      {"nothing known (a restart)", {}, false, false},
      {"committed before the snapshot", {APPLY, COMMIT10}, true, true},
      {"committed at the snapshot clock", {APPLY, COMMIT11}, false, true},
      {"a commit under way", {APPLY, COMMIT10, APPLY}, false, false},
      {"two commits, one still under way", {APPLY, APPLY, COMMIT10}, false, false},
      {"a commit that applied its count and rolled back", {APPLY, ABORT, APPLY, COMMIT10}, false, false},
      {"rows imported on a copy", {LOST}, false, false},
      {"the log replayed over a known count", {APPLY, COMMIT10, LOST_KNOWN}, false, false},
      {"the log replayed over an unknown one stays unknown", {LOST_KNOWN, APPLY, COMMIT10}, true, true},
      {"emptied, then nothing", {APPLY, COMMIT10, FORGET}, false, false},
      {"emptied during a commit", {APPLY, FORGET, COMMIT10}, false, false},
      {"emptied, then a new commit", {LOST, FORGET, APPLY, COMMIT10}, true, true},
      {"forgotten by a restart", {APPLY, COMMIT10, RESET}, false, false},
  };
  const uint32_t sto = 7001;
  for (const Case &c : cases) {
    row_num_watch_reset();
    for (Step st : c.steps) switch (st) {
        case APPLY: row_num_watch_apply(sto); break;
        case COMMIT10: row_num_watch_end(sto, true, 10); break;
        case COMMIT11: row_num_watch_end(sto, true, 11); break;
        case ABORT: row_num_watch_end(sto, false, 0); break;
        case LOST: row_num_watch_lost(sto, true); break;
        case LOST_KNOWN: row_num_watch_lost(sto, false); break;
        case FORGET: row_num_watch_forget(sto); break;
        case RESET: row_num_watch_reset(); break;
      }
    EXPECT_EQ(row_num_watch_exact(sto, true, 11), c.snapshot_11) << c.what;
    EXPECT_EQ(row_num_watch_exact(sto, false, 0), c.plain) << c.what;
    // Another store's record is its own.
    EXPECT_FALSE(row_num_watch_exact(sto + 64, false, 0)) << c.what;
  }
  row_num_watch_reset();
}

// The stored count through a commit's steps, as the reader's own
// transaction reads it: the count it gets is the committed rows and its
// own changes.
TEST_F(TabRowTest, SnapshotCountOnlyWhereTheStoredCountIsTheReaders) {
  TransCtl *t = env.trans();
  row_num_watch_reset();
  t->active = 1;
  t->iso_level = 3;
  t->cmd_clock = 100;
  int64_t n = -1;
  ins("a", "x");
  ins("b", "y");
  EXPECT_FALSE(get_snapshot_store_rownum(heap, n)) << "nothing committed since start";
  fold_cmd_row_deltas(t);
  commit_row_deltas(t);
  EXPECT_FALSE(get_snapshot_store_rownum(heap, n)) << "applied, not yet visible";
  t->commit_clock = 100;
  end_row_num_watch(t, true);
  EXPECT_FALSE(get_snapshot_store_rownum(heap, n)) << "committed at the snapshot clock";
  t->cmd_clock = 101;
  ASSERT_TRUE(get_snapshot_store_rownum(heap, n));
  EXPECT_EQ(n, 2);
  ROWID c = ins("c", "z");
  ASSERT_TRUE(get_snapshot_store_rownum(heap, n)) << "own changes only";
  EXPECT_EQ(n, 3);
  struct Level {
    int32_t iso;
    bool exact;
  };
  for (Level lv : {Level{0, false}, Level{1, true}, Level{2, true}, Level{4, true}}) {
    t->iso_level = lv.iso;
    EXPECT_EQ(get_snapshot_store_rownum(heap, n), lv.exact) << "level " << lv.iso;
  }
  t->active = 0;
  EXPECT_FALSE(get_snapshot_store_rownum(heap, n)) << "no transaction";
  // A commit that applied its count and then rolled back leaves a count
  // nobody sees.
  t->active = 1;
  del(c, "c", "z");
  fold_cmd_row_deltas(t);
  commit_row_deltas(t);
  end_row_num_watch(t, false);
  t->cmd_clock = 1000;
  EXPECT_FALSE(get_snapshot_store_rownum(heap, n)) << "a count left by a rolled-back commit";
  t->active = 0;
  t->iso_level = 1;
  row_num_watch_reset();
}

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
