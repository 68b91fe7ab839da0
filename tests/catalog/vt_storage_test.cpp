// The row makers of the storage and transaction tables over a real storage
// fixture: mode lists and participant texts; the tablespace and data-file
// rows (sizes in whole MB, a limit below 1 MB kept as it is); the stores
// that belong to a global store (and not the others); the cached global
// stores; the active transactions with a proxy told apart; the lock table
// seen as items, holds and waiters while one transaction waits for
// another.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/err.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/sys_table.h"
#include "catalog/systab/vt_storage.h"
#include "storage/file/space_tab.h"
#include "storage/heap/row_image.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "cluster/glock/glock.h"
#include "cluster/glock/glock_int.h"
#include "tests/catalog/sys_rows_env.h"
#include "tests/storage/tx_worker.h"

using sys_rows_test::SysRowsEnv;

namespace {

// The rows a maker appended, each as column name -> text (NULL absent).
using VtRowMap = std::map<std::string, std::string>;
// Collects what one maker appends. The def must be the table whose layout the maker writes,
// because fields are read by column position and then filed under that column's name.
struct VtSink {
  const SysTabDef *def;
  std::vector<VtRowMap> rows;
  // A static function with an untyped argument, as SysRowSink pairs a plain function pointer with
  // a pointer handed back on each call. The third parameter is ignored.
  static void add(void *arg, const void *srow, int) {
    auto *s = (VtSink *)arg;
    VtRowMap m;
    for (int i = 0; i < s->def->col_num; ++i) {
      const uint8_t *d = nullptr;
      int len = 0;
      // The bytes are stored raw, so number columns need as<T> to be read. A NULL leaves no key,
      // which lets count() tell it from an empty text; indexing with [] would insert an empty
      // entry and blur the two.
      if (srow_field((const uint8_t *)srow, i, &d, &len)) m[s->def->cols[i].name] = std::string((const char *)d, (size_t)len);
    }
    s->rows.push_back(m);
  }
};

template <class T>
T as(const std::string &s) {
  // The value starts at zero and at most sizeof(T) bytes are copied, so a field shorter than T
  // leaves the remaining bytes zero and an absent column reads as 0. A check against 0 therefore
  // does not prove that the column was present.
  T v{};
  memcpy(&v, s.data(), s.size() < sizeof v ? s.size() : sizeof v);
  return v;
}

// Opens the virtual tables the makers lay their rows out by.
struct VtLayouts {
  std::vector<int> poses;
  // Fills the global sys_tables slots that the makers need, and notes each position for the
  // destructor. Any previous content of a slot is overwritten, not saved.
  VtLayouts() {
    for (const char *n : {"SYS_TABLESPACES", "SYS_DATAFILES", "SYS_STORES", "SYS_FREE_STORES", "SYS_LGSTORES",
                          "SYS_TRANS", "SYS_LOCKS", "SYS_LOWNERS", "SYS_LWAITERS", "SYS_GLOCKS", "SYS_GOWNERS",
                          "SYS_GWAITERS"}) {
      int p = sys_tab_pos(n);
      sys_tables[p] = build_sys_table(sys_tab_def(p));
      poses.push_back(p);
    }
  }
  // Clears just the slots filled above. The tests declare this object after the environment, so
  // the slots are emptied before the environment is torn down.
  ~VtLayouts() {
    for (int p : poses) sys_tables[p] = nullptr;
  }
};

// Runs one maker and returns its rows. It also checks that the count the maker reports equals the
// number of rows it really appended, so each call below tests that agreement too.
std::vector<VtRowMap> run_maker(int64_t (*maker)(MemCtx *, const SysRowSink &), const char *table) {
  VtSink s{find_sys_tab_def(0, table), {}};
  SysRowSink out{VtSink::add, &s};
  int64_t n = maker(curr_mem(), out);
  EXPECT_EQ(n, (int64_t)s.rows.size()) << table;
  return s.rows;
}

}  // namespace

TEST(VtStorageTest, ModeListsAndParticipantTexts) {
  struct {
    // Each mode is one bit: 2 is S, 4 X, 8 IS, 16 IX and 32 SIX. So 18 = 16 + 2 gives "S,IX", and
    // 62 sets all five. Bit 0 stands for no mode, which is why mask 1 gives an empty text.
    uint16_t mask;
    const char *text;
  } modes[] = {{0, ""}, {2, "S"}, {6, "S,X"}, {32, "SIX"}, {18, "S,IX"}, {62, "S,X,IS,IX,SIX"}, {1, ""}};
  char buf[32];
  for (const auto &c : modes) EXPECT_STREQ(lock_mode_list(c.mask, buf), c.text) << c.mask;

  // A chain of 100 stubs with nodes 100 to 199, all three digits long, so the place where the text
  // fills up can be worked out exactly.
  std::vector<TransStub> stubs(100);
  for (size_t i = 0; i < stubs.size(); ++i) {
    stubs[i].node = (uint16_t)(100 + i);
    stubs[i].next = i + 1 < stubs.size() ? &stubs[i + 1] : nullptr;
  }
  char text[300];
  trans_stubs_text(nullptr, text);
  EXPECT_STREQ(text, "");
  // Cuts the chain after two stubs for the short case; the link is put back before the long one.
  stubs[1].next = nullptr;
  trans_stubs_text(&stubs[0], text);
  EXPECT_STREQ(text, "100,101");
  stubs[1].next = &stubs[2];
  // Each "1xx," counts 5: 49 fit (245), later ones are skipped, but the
  // last stub, printed without its comma, still fits (249).
  trans_stubs_text(&stubs[0], text);
  // The written text has 4 characters per "1xx,", so offset 188 skips 47 entries, nodes 100 to
  // 146. What remains is 147 and 148, the last of the 49 that fit, and then 199 from the end of
  // the chain.
  EXPECT_EQ(std::string(text).substr(188), "147,148,199");
  stubs[99].node = 1000;  // now the last does not fit either
  trans_stubs_text(&stubs[0], text);
  // The four-digit node counts 5, which takes 245 to 250, one step past the 249 that still fitted.
  // The 49 earlier entries stay, at 4 characters each: 196.
  EXPECT_EQ(strlen(text), 49u * 4);
  EXPECT_EQ(text[strlen(text) - 1], ',') << "ends with a comma when the last stub was dropped";
}

TEST(VtStorageTest, SpacesStoresAndCachedGlobalStores) {
  SysRowsEnv env({SYSTAB_SCHEMAS}, 810);
  VtLayouts lay;
  Store *plain = env.heap.new_store(STO_MAJOR, 0);  // an overflow-like store: no global store

  std::vector<VtRowMap> sp = run_maker(sys_spaces_rows_maker, "SYS_TABLESPACES");
  std::map<std::string, VtRowMap> by_name;
  // Indexed by name so that the checks do not depend on the order in which the maker visits the
  // spaces.
  for (auto &r : sp) by_name[r["SPACE_NAME"]] = r;
  ASSERT_TRUE(by_name.count("LSYS1") && by_name.count("DATA1"));
  EXPECT_EQ(by_name["LSYS1"]["SPACE_TYPE"], "LSYS_SPACE");
  EXPECT_EQ(as<int64_t>(by_name["LSYS1"]["FREE_CHUNK_NUM"]), 0) << "no bitmap, no free count";
  EXPECT_EQ(by_name["DATA1"]["SPACE_TYPE"], "DATA_SPACE");
  EXPECT_EQ(as<int32_t>(by_name["DATA1"]["DATAFILE_NUM"]), 1);
  EXPECT_EQ(as<uint8_t>(by_name["DATA1"]["MEDIA_ERROR"]), 0);

  Tablespace *data = find_tablespace("DATA1");
  ASSERT_NE(data, nullptr);
  DataFile *f = data->files;
  // The limit is changed on the live data file, so the old value is kept and put back after the
  // loop.
  int64_t keep = f->max_size.load();
  struct {
    int64_t max;
    int64_t shown;
  } limits[] = {{-1, -1}, {1000LL << 20, 1000}, {1500000, 1}};
  for (const auto &c : limits) {
    f->max_size = c.max;
    for (auto &r : run_maker(sys_dfile_rows_maker, "SYS_DATAFILES")) {
      // Other spaces have data files too, and their limits were not touched.
      if (as<int32_t>(r["SPACE_ID"]) != data->number) continue;
      EXPECT_EQ(as<int64_t>(r["MAX_SIZE"]), c.shown) << c.max;
      EXPECT_EQ(as<int32_t>(r["FILE_NO"]), 1);
      EXPECT_EQ(as<int64_t>(r["CURR_SIZE"]), f->size.load() / (1 << 20));
      EXPECT_EQ(r.count("RESERVED1"), 0u);
    }
  }
  f->max_size = keep;

  // The checks sit inside a loop that would pass on an empty result, so this flag proves that the
  // row for global store 810 was seen.
  bool listed = false;
  for (auto &r : run_maker(sys_stores_rows_maker, "SYS_STORES")) {
    EXPECT_NE(as<int32_t>(r["GSTO_NO"]), 0);
    EXPECT_NE(as<uint32_t>(r["STORE_NO"]), plain->store_no) << "a store of no global store is not listed";
    if (as<int32_t>(r["GSTO_NO"]) == 810) {
      listed = true;
      EXPECT_EQ(as<int32_t>(r["STORE_STA"]), STO_MAJOR);
      EXPECT_EQ(as<int32_t>(r["BLK_SIZE"]), g_blk_size);
    }
  }
  EXPECT_TRUE(listed);
  for (auto &r : run_maker(sys_free_stores_rows_maker, "SYS_FREE_STORES"))
    EXPECT_EQ(as<int32_t>(r["STORE_STA"]), STO_FREE);

  bool cached = false;
  for (auto &r : run_maker(sys_lgstores_rows_maker, "SYS_LGSTORES"))
    if (as<int32_t>(r["GSTO_NO"]) == 810) {
      cached = true;
      EXPECT_EQ(as<int32_t>(r["NODE_ID1"]), 1);
      EXPECT_EQ(as<int32_t>(r["STORE_NUM"]), 1);
      EXPECT_EQ(as<int32_t>(r["HEAD_NO"]), 810) << "a head shows its own number";
      // Both counts must be 0 for the sum to be 0, so this one line checks that the two columns
      // are NULL.
      EXPECT_EQ(r.count("ENCRY_ID") + r.count("REP_CLOCK"), 0u);
    }
  EXPECT_TRUE(cached);
}

TEST(VtStorageTest, TransactionsAndLocks) {
  SysRowsEnv env({SYSTAB_SCHEMAS}, 820);
  VtLayouts lay;
  uint64_t me = env.heap.tid();
  txn_test::TxWorker proxy;
  // A second transaction, on a worker thread. Its root is set to node 3 and transaction 777, and
  // the view should then report it as a proxy with those two values in R_NODE and R_TRANSID.
  uint64_t ptid = proxy.run([&] {
    init_trans(proxy.trans(), false);
    proxy.trans()->root_node = 3;
    proxy.trans()->root_tid = 777;
    return proxy.trans()->tid;
  });
  std::map<uint64_t, VtRowMap> trans;
  for (auto &r : run_maker(sys_trans_rows_maker, "SYS_TRANS")) trans[as<uint64_t>(r["TRANID"])] = r;
  ASSERT_TRUE(trans.count(me) && trans.count(ptid));
  EXPECT_EQ(as<uint8_t>(trans[me]["IS_PROXY"]), 0);
  EXPECT_EQ(trans[me]["RSTUBS"], "");
  EXPECT_EQ(as<uint8_t>(trans[ptid]["IS_PROXY"]), 1);
  EXPECT_EQ(as<int32_t>(trans[ptid]["R_NODE"]), 3);
  EXPECT_EQ(as<int64_t>(trans[ptid]["R_TRANSID"]), 777);

  // This transaction holds S; the other waits for X.
  const uint64_t id = 0x2000000500000009ull;
  ASSERT_EQ(lock(id, LOCK_S, 0), 1);
  auto waiting = proxy.start([&] { return lock(id, LOCK_X, -1); });
  // The waiter has to be queued before the lock views are read, or SYS_LWAITERS would have nothing
  // to show.
  ASSERT_TRUE(txn_test::blocked(waiting, 100));
  int32_t waiter_thd = proxy.thd()->tid;

  int items = 0;
  // The top four bits of the id, here 2, appear as LOCK_TYPE, and LOCK_ID holds the rest,
  // 0x500000009. The mask removes those four bits so that the comparison finds the row.
  for (auto &r : run_maker(sys_locks_rows_maker, "SYS_LOCKS"))
    if (as<int64_t>(r["LOCK_ID"]) == (int64_t)(id & 0x0FFFFFFFFFFFFFFFull)) {
      ++items;
      EXPECT_EQ(as<int32_t>(r["LOCK_TYPE"]), 2);
      // REF counts holders, not waiters: X stays 0 although the worker is asking for it.
      EXPECT_EQ(r["REF"], "[S]1,[X]0,[IS]0,[IX]0,[SIX]0");
      EXPECT_EQ(r["NODE_OWN"], "") << "a local lock has no node modes";
    }
  EXPECT_EQ(items, 1);
  std::vector<std::string> owners, waiters;
  for (auto &r : run_maker(sys_lowners_rows_maker, "SYS_LOWNERS"))
    if (as<int64_t>(r["LOCK_ID"]) == (int64_t)(id & 0x0FFFFFFFFFFFFFFFull))
      owners.push_back(std::to_string(as<uint64_t>(r["OWNER_TID"])) + r["LOCK_LEVEL"]);
  for (auto &r : run_maker(sys_lwaiters_rows_maker, "SYS_LWAITERS"))
    if (as<int64_t>(r["LOCK_ID"]) == (int64_t)(id & 0x0FFFFFFFFFFFFFFFull))
      waiters.push_back(std::to_string(as<uint64_t>(r["WAIT_TID"])) + r["WAIT_LEVEL"] + "@" +
                        std::to_string(as<int32_t>(r["WAIT_THD"])));
  EXPECT_EQ(owners, std::vector<std::string>{std::to_string(me) + "S"});
  EXPECT_EQ(waiters, std::vector<std::string>{std::to_string(ptid) + "X@" + std::to_string(waiter_thd)});

  // The order matters: releasing S lets the worker's X be granted, and get() waits for that. The
  // worker then gives up X and cleans its transaction on its own thread, so that the last check
  // finds it gone.
  unlock(id, LOCK_S);
  EXPECT_GT(waiting.get(), 0);
  proxy.run([&] {
    unlock(id, LOCK_X);
    clean_trans(proxy.trans());
    return 0;
  });
  for (auto &r : run_maker(sys_trans_rows_maker, "SYS_TRANS")) EXPECT_NE(as<uint64_t>(r["TRANID"]), ptid);
}

// The global-lock master table as its three views show it: the type and
// id split at bit 60 with bit 59 kept, the nodes per mode, each owner's
// modes in order, each waiter's mode; a node without entries shows none.
TEST(VtStorageTest, GlobalLockTables) {
  SysRowsEnv env({SYSTAB_SCHEMAS}, 840);
  VtLayouts lay;
  // Starts from an empty master table, which the two emptiness checks below rely on.
  glock_master_init(lock_hash_size);
  // Swallows whatever the lock master posts, since nodes 2, 3 and 4 exist here as numbers alone.
  set_glock_post_fn([](uint16_t, int, const uint8_t *, int) {});
  EXPECT_TRUE(run_maker(sys_glocks_rows_maker, "SYS_GLOCKS").empty());
  EXPECT_TRUE(run_maker(sys_gowners_rows_maker, "SYS_GOWNERS").empty());
  // Lock a has type 2 above bit 60, with bit 59 set in its id part; b has type 1 and id 9. Were
  // bit 59 taken for part of the type, a would show the wrong id.
  const uint64_t a = (2ull << 60) | (1ull << 59) | (5ull << 32) | 7, b = (1ull << 60) | 9;
  {
    // The requests are entered under glock_tab_spin, and the block ends before the makers run, so
    // the mutex is free by then.
    MutexLock g(glock_tab_spin);
    sys_glock_i(2, a, LOCK_S);
    sys_glock_i(3, a, LOCK_S);
    sys_glock_i(3, a, LOCK_IS);
    sys_glock_i(4, a, LOCK_X);   // waits behind the S holders
    sys_glock_i(3, b, LOCK_X);
  }
  std::map<int64_t, VtRowMap> items;
  for (auto &r : run_maker(sys_glocks_rows_maker, "SYS_GLOCKS")) items[as<int64_t>(r["LOCK_ID"])] = r;
  const int64_t a_id = (int64_t)((1ull << 59) + (5ull << 32) + 7);
  ASSERT_EQ(items.size(), 2u);
  ASSERT_TRUE(items.count(a_id));
  EXPECT_EQ(as<int32_t>(items[a_id]["LOCK_TYPE"]), 2);
  EXPECT_EQ(as<int32_t>(items[a_id]["NODEID"]), my_node_id);
  // S counts nodes 2 and 3, and IS counts node 3 again for its second mode. Node 4's X is waiting
  // and is not counted.
  EXPECT_EQ(items[a_id]["REF"], "[S]2,[X]0,[IS]1,[IX]0,[SIX]0");
  EXPECT_EQ(as<int32_t>(items[9]["LOCK_TYPE"]), 1);
  EXPECT_EQ(items[9]["REF"], "[S]0,[X]1,[IS]0,[IX]0,[SIX]0");

  std::vector<std::string> owners, waiters;
  for (auto &r : run_maker(sys_gowners_rows_maker, "SYS_GOWNERS"))
    owners.push_back(std::string(as<int64_t>(r["LOCK_ID"]) == a_id ? "a" : "b") + ":" +
                     std::to_string(as<int32_t>(r["OWNER_NID"])) + " " + r["OWN_LKS"]);
  // Sorted because the order of rows in the master table is not part of what is tested. Node 3 has
  // one row for lock a, listing both of its modes.
  std::sort(owners.begin(), owners.end());
  EXPECT_EQ(owners, (std::vector<std::string>{"a:2 S", "a:3 S,IS", "b:3 X"}));
  for (auto &r : run_maker(sys_gwaiters_rows_maker, "SYS_GWAITERS"))
    waiters.push_back(std::to_string(as<int32_t>(r["WAIT_NID"])) + " " + r["WAIT_LKS"]);
  EXPECT_EQ(waiters, std::vector<std::string>{"4 X"});
  // Removes the hook and empties the table again, so no entry for these made-up nodes is left for
  // a later test.
  set_glock_post_fn(nullptr);
  glock_master_init(lock_hash_size);
}
