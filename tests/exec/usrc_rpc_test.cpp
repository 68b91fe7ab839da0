// The whole-store units read over pipes 22 (index-build source), 23
// (stored rows) and 24 (rows changed in a window) from node 2, which is
// this node under a second name: what each gives in place, with the
// stamp and mark that follow each row; an early stop and an error of the
// called end leave no end behind.
#include "exec/scan/scan_rpc.h"
#include "exec/scan/srow_scan.h"
#include "exec/scan/sync_scan.h"
#include "exec/scan/uisrc_scan.h"
#include "storage/heap/row_image.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"

using namespace heap_scan_test;

namespace {

enum class Kind { Src, SRow, Sync };

struct UnitGot {
  std::multiset<std::string> rows;  // column 0, then "|stamp|mark"
  bool operator==(const UnitGot &o) const { return rows == o.rows; }
};

std::string cur_row_col0() {
  const uint8_t *p = nullptr;
  int len = 0;
  const uint8_t *img = exec_thd()->cur_row;
  if (!img || !srow_field(img, 0, &p, &len)) return "NULL";
  return std::string((const char *)p, (size_t)len);
}

UnitGot run_unit(ScanEnv &env, Kind k, uint16_t node, uint64_t low = 0, uint64_t high = 0, size_t stop_after = 0,
                 uint32_t store_no = 0) {
  exec_reset_planning(exec_thd());
  Scan *u = nullptr;
  if (k == Kind::Src) u = new (env.plan) UISrcScan(col0(env.plan), 1, nullptr);
  if (k == Kind::SRow) u = new (env.plan) USRowScan();
  if (k == Kind::Sync) u = new (env.plan) USyncScan(col0(env.plan), 1, low, high);
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  u->init(frame);
  uint32_t sto = store_no ? store_no : env.store->store_no;
  if (k == Kind::Src) {
    static_cast<UISrcScan *>(u)->set_store(frame, node, sto);
  } else if (k == Kind::SRow) {
    static_cast<USRowScan *>(u)->st(frame)->node = node;
    static_cast<USRowScan *>(u)->st(frame)->store_no = sto;
  } else {
    static_cast<USyncScan *>(u)->st(frame)->node = node;
    static_cast<USyncScan *>(u)->st(frame)->store_no = sto;
  }
  struct End {
    Scan *u;
    char *frame;
    ~End() {
      u->stop(frame);
      u->clean(frame);
    }
  } end{u, frame};
  UnitGot out;
  if (!u->begin(frame)) return out;
  size_t n = 0;
  while (u->next(frame)) {
    std::string r;
    if (k == Kind::SRow) {
      r = cur_row_col0();
    } else {
      r = bytes_of(scan_cells(u, frame)[0]);
      if (k == Kind::Src) {
        auto *s = static_cast<UISrcScan *>(u)->st(frame);
        r += "|" + std::to_string(s->row_word) + "|" + std::to_string(s->row_byte);
      } else {
        auto *s = static_cast<USyncScan *>(u)->st(frame);
        r += "|" + std::to_string(s->writer) + "|" + std::to_string(s->deleted);
      }
    }
    out.rows.insert(r);
    if (++n == stop_after) break;
  }
  return out;
}

}  // namespace

TEST(WholeStoreRemoteTest, PipesGiveWhatTheUnitsGiveInPlace) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  Store *s = env.store;
  std::string packed(300, 'z');
  int64_t kept = 0, gone = 0, both = 0;
  {
    Writer w;
    kept = w.insert(s, "kept");
    gone = w.insert(s, "gone");
    w.insert_packed(s, packed);
    for (int i = 0; i < 1500; ++i) w.insert(s, std::to_string(i) + std::string(300, '.'));
    w.commit();
  }
  Writer w1;  // the window's writer
  uint64_t low = w1.tid;
  both = w1.insert(s, "w1 row");
  w1.remove(s, gone);
  w1.commit();
  Writer w2;
  uint64_t high = w2.tid;
  w2.update(s, both, "after the window");
  w2.commit();
  Writer open_w;
  open_w.insert(s, "dirty");
  Reader r(1, false);
  scan_rpc_env::LoopNode node2;

  for (Kind k : {Kind::Src, Kind::SRow, Kind::Sync}) {
    UnitGot local = run_unit(env, k, 1, low, high);
    EXPECT_FALSE(local.rows.empty()) << (int)k;
    EXPECT_EQ(run_unit(env, k, 2, low, high), local) << "kind " << (int)k;
    EXPECT_EQ(rpc.ends_left(), 0) << "kind " << (int)k;
  }
  EXPECT_GT(node2.posted(), 0);
  // A source row carries its position (what an index build on another
  // node enters); the stored rows include the open writer's and the
  // expanded packed one; the window's rows carry their writer and the
  // deletion mark.
  UnitGot src = run_unit(env, Kind::Src, 2);
  EXPECT_EQ(src.rows.count("kept|" + std::to_string(kept) + "|0"), 1u);
  for (const std::string &row : src.rows) EXPECT_EQ(row.rfind("dirty|", 0), std::string::npos) << row;
  UnitGot rows = run_unit(env, Kind::SRow, 2);
  EXPECT_EQ(rows.rows.count("dirty"), 1u);
  EXPECT_EQ(rows.rows.count(packed), 1u);
  EXPECT_EQ(rows.rows.count("gone"), 0u);
  UnitGot sync = run_unit(env, Kind::Sync, 2, low, high);
  EXPECT_EQ(sync.rows, (std::multiset<std::string>{"w1 row|" + std::to_string(low) + "|0",
                                                   "gone|" + std::to_string(low) + "|1"}));

  // Stopped early in a stream longer than the window; a store not held.
  for (Kind k : {Kind::Src, Kind::SRow}) {
    EXPECT_EQ(run_unit(env, k, 2, 0, 0, 1).rows.size(), 1u);
    EXPECT_EQ(rpc.ends_left(), 0);
    EXPECT_EQ(raised([&] { run_unit(env, k, 2, 0, 0, 0, 0x7FFFFF); }), 847) << (int)k;
    EXPECT_EQ(rpc.ends_left(), 0);
  }
  open_w.commit();
}
