// The scans without a visibility test over a real heap store: SRowScan
// (current images of every row not flagged deleted, open writers' rows
// included, compressed rows expanded, partitions by the existence bitmap)
// and SyncScan (the rows a window of writer ids changed, each in its
// state at the window's end, with the deleted flag; ROWPOS first and no
// dropped column among the targets).
#include "exec/scan/srow_scan.h"
#include "exec/scan/sync_scan.h"
#include "storage/heap/row_image.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

// Column 0 of the thread's current row image.
std::string cur_col0() {
  const uint8_t *p = nullptr;
  int len = 0;
  const uint8_t *img = exec_thd()->cur_row;
  if (!img || !srow_field(img, 0, &p, &len)) return "NULL";
  return std::string((const char *)p, (size_t)len);
}

std::multiset<std::string> run_srow(ScanEnv &env) {
  exec_reset_planning(exec_thd());
  SRowScan *s = new (env.plan) SRowScan(&env.tab);
  std::multiset<std::string> out;
  drive_scan(s, [&](char *) { out.insert(cur_col0()); });
  return out;
}

}  // namespace

TEST(SRowScanTest, CurrentImagesWithoutVisibility) {
  ScanEnv env;
  Store *s = env.store;
  EXPECT_TRUE(run_srow(env).empty());
  int64_t gone = 0;
  std::string packed(300, 'z');
  {
    Writer w;
    w.insert(s, "kept");
    gone = w.insert(s, "gone");
    int64_t p = w.insert_packed(s, packed);
    std::vector<uint8_t> row = slot_bytes(s, pos_blk(p), pos_slot(p));
    ASSERT_TRUE(row[ROW_HEAD_LEN] & SR_COMPRESSED);
    w.commit();
  }
  Writer open_w;  // still open: its insert shows, its delete hides
  open_w.insert(s, "dirty");
  open_w.remove(s, gone);
  Reader r(3);
  EXPECT_EQ(run_srow(env), (std::multiset<std::string>{"kept", "dirty", packed}));
  open_w.commit();

  // Partitions: every store of every chain, an offline partition left out.
  ThreeParts parts(env);
  {
    Writer w;
    w.insert(parts.s701, "p0b");
    w.insert(parts.s702, "p1");
    w.insert(parts.s703, "p2");
    w.commit();
  }
  EXPECT_EQ(run_srow(env), (std::multiset<std::string>{"kept", "dirty", packed, "p0b", "p1", "p2"}));
  uint8_t online = 0x05;
  env.tab.parti_online = &online;
  EXPECT_EQ(run_srow(env), (std::multiset<std::string>{"kept", "dirty", packed, "p0b", "p2"}));
  exec_reset_planning(exec_thd());
  EXPECT_EQ(rows_per_pass(new (env.plan) SRowScan(&env.tab), 2), (std::vector<int>{5, 5}));
}

TEST(SyncScanTest, WindowOfWriters) {
  ScanEnv env;
  Store *s = env.store;
  // A second column, dropped: never a target.
  FieldInfo cols[2] = {env.col, env.col};
  cols[1].name = "GONE";
  cols[1].deleted = 1;
  env.tab.fields = cols;
  env.tab.field_num = 2;

  int64_t before = 0, later = 0, both = 0, doomed = 0, fresh = 0;
  std::string packed(300, 'q');
  {
    Writer w0;  // before the window
    before = w0.insert(s, "before");
    later = w0.insert(s, "later-0");
    w0.commit();
  }
  Writer w1;  // the window opens with w1
  uint64_t low = w1.tid;
  fresh = w1.insert(s, "fresh");
  both = w1.insert(s, "both-1");
  doomed = w1.insert(s, "doomed");
  int64_t pk = w1.insert_packed(s, packed);
  w1.commit();
  Writer w2;
  w2.update(s, both, "both-2");
  w2.remove(s, doomed);
  w2.commit();
  Writer w3;  // the first writer after the window
  uint64_t high = w3.tid;
  w3.update(s, both, "both-3");
  w3.update(s, later, "later-3");
  w3.commit();

  exec_reset_planning(exec_thd());
  SyncScan *sc = new (env.plan) SyncScan(env.plan, &env.tab, SyncCtl{low, high});
  ASSERT_EQ(sc->target_num, 2);
  Reader r(1);
  struct Got {
    int64_t pos;
    std::string v;
    bool del;
    bool operator<(const Got &o) const { return pos < o.pos; }
    bool operator==(const Got &o) const { return pos == o.pos && v == o.v && del == o.del; }
  };
  std::set<Got> got;
  ASSERT_TRUE(drive_scan(sc, [&](char *frame) {
    ZMVar *c = scan_cells(sc, frame);
    int64_t pos = 0;
    memcpy(&pos, var_ptr(&c[0]), 8);
    EXPECT_TRUE(got.insert(Got{pos, bytes_of(c[1]), sc->isdel(frame)}).second) << "a row twice";
    if (got.size() == 2) sc->pause(frame);
  }));
  uint64_t g = (uint64_t)GSTO << 32;
  auto at = [&](int64_t p) { return (int64_t)(g | (uint64_t)pos_blk(p) << 16 | (uint64_t)pos_slot(p)); };
  std::set<Got> want = {
      {at(fresh), "fresh", false},
      {at(both), "both-2", false},  // its newest version inside the window
      {at(doomed), "doomed", true},
      {at(pk), packed, false},
  };
  EXPECT_TRUE(got == want);
  for (const Got &x : got) EXPECT_NE(x.pos, at(before)) << "unchanged since before";
  for (const Got &x : got) EXPECT_NE(x.pos, at(later)) << "changed only after";
  exec_reset_planning(exec_thd());
  EXPECT_EQ(rows_per_pass(new (env.plan) SyncScan(env.plan, &env.tab, SyncCtl{low, high}), 2),
            (std::vector<int>{4, 4}));
  // The snapshot SELECT's WHERE: only the rows it passes, deleted ones too.
  exec_reset_planning(exec_thd());
  SyncScan *f = new (env.plan) SyncScan(env.plan, &env.tab, SyncCtl{low, high});
  f->filter = col0_is(env.plan, "doomed");
  EXPECT_EQ(run_scan(f).size(), 1u);
}
