// SeqScan over a real heap store and real transactions: what readers at
// each isolation level see of rows other transactions insert and delete,
// the latest-image read, hold and copy modes with pause, filters, the
// extent fixed at begin, row locks that wait for their owner and re-test
// the filter, and the serialization failure of an update scan.
#include "exec/scan/seq_scan.h"
#include "catalog/table/tab_open.h"
#include "storage/heap/row_image.h"
#include "storage/txn/glock_if.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

SeqScan *make_scan(ScanEnv &env, Eval *flt = nullptr, bool for_upd = false, bool latest = false) {
  exec_reset_planning(exec_thd());
  return new (env.plan) SeqScan(&env.tab, col0(env.plan), 1, flt, nullptr, for_upd, latest);
}

}  // namespace

// Rows of committed, later and still open writers as each isolation level
// and the latest-image read see them.
TEST(SeqScanTest, VisibilityByIsolationLevel) {
  ScanEnv env;
  Store *s = env.store;
  int64_t gone = 0, doomed = 0;
  {
    Writer a;
    a.insert(s, "kept");
    gone = a.insert(s, "gone");
    doomed = a.insert(s, "doomed");
    a.commit();
  }
  Writer del;  // deletes "gone" and commits before every snapshot
  del.remove(s, gone);
  del.commit();

  Writer open_ins;  // inserts and stays open
  open_ins.insert(s, "uncommitted");
  Writer open_del;  // deletes and stays open
  open_del.remove(s, doomed);

  struct Case {
    int iso;
    bool latest;
    std::multiset<std::string> want;
  };
  const Case cases[] = {
      {1, false, {"kept", "doomed"}},
      {3, false, {"kept", "doomed"}},
      {4, false, {"kept", "doomed"}},
      // Current images whatever their writers: the open insert shows, the
      // rows flagged deleted never do.
      {1, true, {"kept", "uncommitted"}},
  };
  for (const Case &c : cases) {
    Reader r(c.iso);
    EXPECT_EQ(run_scan(make_scan(env, nullptr, false, c.latest)), c.want) << "iso " << c.iso << " latest " << c.latest;
  }

  // A snapshot taken before a commit keeps not seeing it; READ COMMITTED
  // sees it at once.
  Reader snap(3);
  open_ins.commit();
  EXPECT_EQ(run_scan(make_scan(env)), (std::multiset<std::string>{"kept", "doomed"}));
  snap.t->iso_level = 1;
  EXPECT_EQ(run_scan(make_scan(env)), (std::multiset<std::string>{"kept", "doomed", "uncommitted"}));
  open_del.commit();
}

// Hold mode returns rows from the locked block, copy mode copies them out;
// both give the same rows across blocks, paused or not, and a filter
// applies on the storage side.
TEST(SeqScanTest, HoldAndCopyModesFilterAndPause) {
  ScanEnv env;
  Store *s = env.store;
  std::multiset<std::string> all;
  {
    Writer a;
    // Long rows so that they spread over several blocks.
    for (int i = 0; i < 60; ++i) {
      std::string v = std::to_string(i) + std::string(400, 'x');
      a.insert(s, v);
      all.insert(v);
    }
    // Stored compressed: scans hand on the expanded image.
    std::string packed = "packed" + std::string(300, 'p');
    int64_t p = a.insert_packed(s, packed);
    ASSERT_TRUE(slot_bytes(s, pos_blk(p), pos_slot(p))[18] & SR_COMPRESSED);
    all.insert(packed);
    a.commit();
  }
  ASSERT_GT(s->hot_blk_no, 1);
  Reader r(1);
  SeqScan *hold = make_scan(env);
  ASSERT_EQ(hold->plain_read, 1);
  EXPECT_EQ(run_scan(hold), all);
  EXPECT_EQ(run_scan(make_scan(env), true), all);
  SeqScan *copy = make_scan(env, nullptr, false, true);
  ASSERT_EQ(copy->plain_read, 0);
  EXPECT_EQ(run_scan(copy, true), all);

  std::string one = "7" + std::string(400, 'x');
  EXPECT_EQ(run_scan(make_scan(env, col0_is(env.plan, one))), (std::multiset<std::string>{one}));
}

// A constant false filter reads nothing; an empty store ends at once; a row
// inserted after begin lies beyond the extent fixed there.
TEST(SeqScanTest, ConstantFilterEmptyStoreAndFixedExtent) {
  ScanEnv env;
  Reader r(1, false);
  ZMVar f{};
  var_set_bool(&f, 0);
  SeqScan *never = make_scan(env, make_const_node(env.plan, &f, TID_BOOL));
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  never->init(frame);
  EXPECT_FALSE(never->begin(frame));
  EXPECT_FALSE(never->next(frame));
  never->stop(frame);
  never->clean(frame);

  EXPECT_TRUE(run_scan(make_scan(env)).empty());

  ROWID id{};
  ASSERT_EQ(insert_heap_row(env.store, make_row({Col{"first"}}), 0, id, 0), 0);
  SeqScan *sc = make_scan(env);
  frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  sc->init(frame);
  ASSERT_TRUE(sc->begin(frame));
  ASSERT_EQ(insert_heap_row(env.store, make_row({Col{"late"}}), 0, id, 0), 0);
  std::vector<std::string> got;
  while (sc->next(frame)) got.push_back(bytes_of(scan_cells(sc, frame)[0]));
  sc->stop(frame);
  sc->clean(frame);
  EXPECT_EQ(got, (std::vector<std::string>{"first"}));
  EXPECT_EQ(exec_thd()->row_pos >> 32, GSTO);
  // Begun again on one frame, as a join's inner input is: every pass.
  EXPECT_EQ(rows_per_pass(make_scan(env), 3), (std::vector<int>{2, 2, 2}));
}

// For update: a row another open transaction changed makes the scan wait
// for it, then the filter is tested again on the new image; the rows
// returned carry this transaction's lock stamp.
TEST(SeqScanTest, ForUpdateWaitsAndRetests) {
  ScanEnv env;
  Store *s = env.store;
  int64_t a_pos = 0, b_pos = 0;
  {
    Writer w;
    a_pos = w.insert(s, "a");
    b_pos = w.insert(s, "b");
    w.commit();
  }
  Writer upd;
  upd.update(s, a_pos, "changed");
  upd.update(s, b_pos, "a");

  Reader r(1, false);
  // Read before the writer starts, so its 200 ms sleep lies wholly after t0.
  auto t0 = std::chrono::steady_clock::now();
  auto done = upd.w.start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // As a commit ends: out of the active set first, then its locks go.
    uint64_t c = 0;
    alloc_pesudo_clock(c, false);
    upd.w.trans()->commit_clock = c;
    inactive_trans(upd.w.trans());
    free_trans_locks(upd.w.trans());
    reset_trans_ctl(upd.w.trans());
  });
  // Before the writer ends, its rows read "a" then "b": only the second,
  // once committed, still matches.
  EXPECT_EQ(run_scan(make_scan(env, col0_is(env.plan, "a"), true)), (std::multiset<std::string>{"a"}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  done.get();
  std::vector<uint8_t> row = slot_bytes(s, pos_blk(b_pos), pos_slot(b_pos));
  ASSERT_GE(row.size(), 17u);
  uint32_t lid = (uint32_t)row[14] << 16 | (uint32_t)row[15] << 8 | row[16];
  EXPECT_EQ(lid, (uint32_t)(r.t->tid & 0xFFFFFF));
}

// A serializable update scan over a row committed after its snapshot
// fails with 372; a READ COMMITTED one locks the row.
TEST(SeqScanTest, SerializableUpdateScanFails) {
  ScanEnv env;
  Store *s = env.store;
  int64_t p = 0;
  {
    Writer w;
    p = w.insert(s, "old");
    w.commit();
  }
  {
    Reader r(4, false);
    Writer late;
    late.update(s, p, "new");
    late.commit();
    EXPECT_EQ(raised([&] { run_scan(make_scan(env, nullptr, true)); }), 372);
  }
  Reader r(1, false);
  EXPECT_EQ(run_scan(make_scan(env, nullptr, true)), (std::multiset<std::string>{"new"}));
}

namespace {

// Partition tests of the walk: ranges admit every partition but 1.
bool skip_one(Table *, const Key *, const Key *, int32_t num, int32_t p) { return num > 0 && p != 1; }

}  // namespace

// A table of three partitions, the first a chain of two global stores:
// every store of every partition is read, the walk goes on after a
// chain's tail, and key ranges keep partition 1 out (the last included).
TEST(SeqScanTest, PartitionWalk) {
  ScanEnv env;
  ThreeParts parts(env);
  Store *s701 = parts.s701, *s702 = parts.s702, *s703 = parts.s703;
  {
    Writer w;
    w.insert(env.store, "p0a");
    w.insert(s701, "p0b");
    w.insert(s702, "p1");
    w.insert(s703, "p2");
    w.commit();
  }
  Reader r(1);
  EXPECT_EQ(run_scan(make_scan(env)), (std::multiset<std::string>{"p0a", "p0b", "p1", "p2"}));

  SeqPartiIf f{};
  f.test_parti_cond = skip_one;
  set_seq_parti_if(f);
  Eval *one = make_const_node(env.plan, nullptr, TID_I4);
  IKey *k = make_ikey(env.plan, 1, &one);
  IKey **lows = (IKey **)mc_alloc0(env.plan, sizeof(IKey *));
  lows[0] = k;
  exec_reset_planning(exec_thd());
  SeqScan *ranged = new (env.plan)
      SeqScan(&env.tab, col0(env.plan), 1, lows, lows, 1, nullptr, nullptr, 0, nullptr, nullptr, nullptr, false, 1, 1);
  EXPECT_EQ(run_scan(ranged), (std::multiset<std::string>{"p0a", "p0b", "p2"}));

  // A PARTITION(...) clause admits the partitions its name test keeps.
  SeqPartiIf names{};
  names.test_parti_name = [](Table *, void *, int32_t p) { return p == 2; };
  set_seq_parti_if(names);
  exec_reset_planning(exec_thd());
  int clip = 0;
  SeqScan *clipped = new (env.plan) SeqScan(&env.tab, col0(env.plan), 1, nullptr, nullptr, 0, nullptr, nullptr, 0,
                                            &clip, nullptr, nullptr, false, 1, 1);
  EXPECT_EQ(run_scan(clipped), (std::multiset<std::string>{"p2"}));
  set_seq_parti_if(SeqPartiIf{});
}

// Rows written after begin by the reading transaction itself (INSERT ...
// SELECT from the same table) are not read, wherever they land: the
// chain's next store, a later partition, an empty store, a store appended
// to a chain. The next run reads them all.
TEST(SeqScanTest, StoresReachedLaterKeepTheExtentOfBegin) {
  ScanEnv env;
  ThreeParts parts(env);
  {
    Writer w;
    w.insert(env.store, "p0a");
    w.insert(parts.s701, "p0b");
    w.insert(parts.s702, "p1");
    w.commit();
  }
  Reader r(1, false);
  SeqScan *sc = make_scan(env);
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  sc->init(frame);
  ASSERT_TRUE(sc->begin(frame));
  Store *s704 = env.heap.new_store(STO_MAJOR, 704);
  put_gstore(703, 704, 704, true, parts.s703);
  put_gstore(704, 703, 0, false, s704);
  ROWID id{};
  for (Store *s : {env.store, parts.s701, parts.s702, parts.s703, s704})
    ASSERT_EQ(insert_heap_row(s, make_row({Col{"late"}}), 0, id, 0), 0);
  std::multiset<std::string> got;
  while (sc->next(frame)) got.insert(bytes_of(scan_cells(sc, frame)[0]));
  sc->stop(frame);
  sc->clean(frame);
  EXPECT_EQ(got, (std::multiset<std::string>{"p0a", "p0b", "p1"}));
  EXPECT_EQ(rows_per_pass(make_scan(env), 2), (std::vector<int>{8, 8}));
}

// A partition whose existence bit is clear is not read. An interval-
// partitioned table is walked through the copy init made: partitions the
// shared descriptor gains later, and the arrays it drops, do not reach a
// run already set up, and the interval-partition lock is free again.
TEST(SeqScanTest, ExistenceBitmapAndIntervalCopy) {
  ScanEnv env;
  ThreeParts parts(env);
  {
    Writer w;
    w.insert(env.store, "p0");
    w.insert(parts.s702, "p1");
    w.insert(parts.s703, "p2");
    w.commit();
  }
  Reader r(1, false);
  uint8_t online = 0x05;  // partition 1 offline
  env.tab.parti_online = &online;
  EXPECT_EQ(run_scan(make_scan(env)), (std::multiset<std::string>{"p0", "p2"}));
  online = 0x07;

  env.tab.auto_parti_type = 2;
  SeqScan *sc = make_scan(env);
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  sc->init(frame);
  EXPECT_TRUE(parti_lock_free(env.tab));
  // The partition layer extends the table: new arrays, the old ones gone.
  uint32_t grown[4] = {GSTO, 702, 703, 702};
  uint32_t old[3];
  memcpy(old, parts.heads, sizeof old);
  memset(parts.heads, 0, sizeof parts.heads);
  env.tab.gsto_nos = grown;
  env.tab.parti_num = 4;
  online = 0x0F;
  std::multiset<std::string> got;
  ASSERT_TRUE(sc->begin(frame));
  while (sc->next(frame)) got.insert(bytes_of(scan_cells(sc, frame)[0]));
  sc->stop(frame);
  sc->clean(frame);
  EXPECT_EQ(got, (std::multiset<std::string>{"p0", "p1", "p2"}));
  // A run set up now sees the grown table.
  EXPECT_EQ(run_scan(make_scan(env)), (std::multiset<std::string>{"p0", "p1", "p2", "p1"}));
  memcpy(parts.heads, old, sizeof old);
}

// Scans beside a writer that keeps inserting and deleting on its own
// thread: every committed base row is seen by every scan, the writer's
// rows only as committed pairs or not at all.
TEST(SeqScanTest, ScansBesideConcurrentDml) {
  ScanEnv env;
  Store *s = env.store;
  {
    Writer w;
    for (int i = 0; i < 20; ++i) w.insert(s, "base" + std::to_string(i));
    w.commit();
  }
  std::atomic<bool> stop{false};
  TxWorker churn;
  auto fut = churn.start([&] {
    int round = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      init_trans(churn.trans(), false);
      ROWID a{}, b{};
      std::string tag = "x" + std::to_string(round++);
      EXPECT_EQ(insert_heap_row(s, make_row({Col{tag}}), 0, a, 0), 0);
      EXPECT_EQ(insert_heap_row(s, make_row({Col{tag}}), 0, b, 0), 0);
      EXPECT_EQ(delete_heap_row(s, pos_blk(a.pos), pos_slot(a.pos), 0), 0);
      EXPECT_EQ(delete_heap_row(s, pos_blk(b.pos), pos_slot(b.pos), 0), 0);
      uint64_t c = 0;
      alloc_pesudo_clock(c, false);
      churn.trans()->commit_clock = c;
      inactive_trans(churn.trans());
      free_trans_locks(churn.trans());
      reset_trans_ctl(churn.trans());
    }
    destroy_undo_log(churn.trans()->undo_log);
  });
  for (int i = 0; i < 20; ++i) {
    Reader r(i % 2 ? 3 : 1);
    std::multiset<std::string> got = run_scan(make_scan(env, nullptr, false, false), i % 3 == 0);
    int base = 0;
    for (const std::string &v : got) base += v.rfind("base", 0) == 0;
    EXPECT_EQ(base, 20);
    // A churn round's rows are inserted and deleted in one transaction:
    // no reader ever sees them.
    EXPECT_EQ(got.size(), 20u);
  }
  stop.store(true);
  fut.get();
}

// An export's key: column = value added to the filter, on top of one
// already there; a column type without "=" refuses with 564.
TEST(SeqScanTest, AddKey) {
  ScanEnv env;
  {
    Writer w;
    for (const char *v : {"k1", "k2", "k3"}) w.insert(env.store, v);
    w.commit();
  }
  Reader r(1);
  ZMVar k{};
  SetData(&k, "k2", 2);
  SeqScan *s = make_scan(env);
  s->add_key(env.plan, 0, &k);
  EXPECT_EQ(run_scan(s), (std::multiset<std::string>{"k2"}));
  SeqScan *both = make_scan(env, col0_is(env.plan, "k3"));
  both->add_key(env.plan, 0, &k);
  EXPECT_TRUE(run_scan(both).empty());

  TType odd = *get_type_by_id(TID_CHAR);
  odd.type_id = 9999;
  env.col.type = &odd;
  EXPECT_EQ(raised([&] { make_scan(env)->add_key(env.plan, 0, &k); }), 564);
  env.col.type = get_type_by_id(TID_CHAR);
  var_release(&k);
}
