// The position-fetch unit read over pipe 19 from node 2, which is this
// node under a second name: the rows at the positions as in place, in the
// reader's transaction; a move reported with 1148; no end left behind.
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uidx_scan.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"

using namespace heap_scan_test;

namespace {

struct IdxRun {
  Store *store;
  std::vector<int64_t> poss;  // heap positions in order
  uint16_t node = 1;
  Eval *flt = nullptr;
  bool for_upd = false;
  bool report_move = false;
};

struct IdxGot {
  bool begun = false;
  int32_t err = 0;
  std::vector<std::string> rows;
  bool operator==(const IdxGot &o) const { return begun == o.begun && err == o.err && rows == o.rows; }
};

IdxGot fetch(ScanEnv &env, const IdxRun &c) {
  exec_reset_planning(exec_thd());
  auto *u = new (env.plan) UIdxScan(col0(env.plan), 1, c.flt, c.for_upd, !c.for_upd);
  u->report_move = c.report_move ? 1 : 0;
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  u->init(frame);
  LPosTab pos;
  for (int64_t p : c.poss) pos.push_back(make_lpos(c.node, c.store->store_no, pos_blk(p), pos_slot(p)));
  struct End {
    UIdxScan *u;
    char *frame;
    LPosTab &pos;
    ~End() {
      u->stop(frame);
      u->clean(frame);
      pos.release();
    }
  } end{u, frame, pos};
  u->set_group(frame, pos, 0, (int32_t)pos.size() - 1);
  u->st(frame)->r.gsto_no = c.store->gsto_no;
  IdxGot out;
  out.begun = u->begin(frame);
  out.err = u->st(frame)->err;
  if (out.begun)
    while (u->next(frame)) out.rows.push_back(bytes_of(scan_cells(u, frame)[0]));
  return out;
}

}  // namespace

TEST(UIdxScanRemoteTest, PipeGivesTheRowsAtThePositions) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  Store *s = env.store;
  std::string pad(300, '.');
  std::vector<int64_t> every, odd;
  {
    Writer a;
    for (int i = 0; i < 600; ++i) {
      int64_t p = a.insert(s, std::to_string(i) + pad);
      every.push_back(p);
      if (i % 2) odd.push_back(p);
    }
    a.commit();
  }
  Writer del;
  del.remove(s, every[1]);
  del.commit();
  Writer open;
  int64_t unseen = open.insert(s, "open writer's");
  Reader r(1, false);
  ROWID own{};
  ASSERT_EQ(insert_heap_row(s, make_row({Col{"own"}}), 0, own, 0), 0);
  std::vector<int64_t> mixed = {every[0], every[1], every[2], unseen, own.pos};
  // A slot past the block's count names no row.
  mixed.push_back((int64_t)((uint64_t)pos_blk(every[3]) << 16 | 900));
  scan_rpc_env::LoopNode node2;
  std::string one = "7" + pad;
  const IdxRun cases[] = {
      {s, every},
      {s, odd},
      {s, mixed},
      {s, every, 1, col0_is(env.plan, one)},
      {s, mixed, 1, nullptr, true},
  };
  for (const IdxRun &c : cases) {
    IdxGot local = fetch(env, c);
    IdxRun far = c;
    far.node = 2;
    EXPECT_EQ(fetch(env, far), local) << "case " << (&c - cases);
    EXPECT_EQ(rpc.ends_left(), 0) << "case " << (&c - cases);
  }
  IdxGot got = fetch(env, {s, mixed, 2});
  EXPECT_EQ(got.rows, (std::vector<std::string>{"0" + pad, "2" + pad, "own"}));
  EXPECT_EQ(fetch(env, {s, every, 2, col0_is(env.plan, one)}).rows, (std::vector<std::string>{one}));
  EXPECT_EQ(fetch(env, {s, odd, 2}).rows.size(), 299u);
  EXPECT_GT(node2.posted(), 0);
  open.commit();
}

// A locking fetch from a mirror: the unit that reports moves gets 1148
// over the pipe as in place.
TEST(UIdxScanRemoteTest, LockingFetchOfAMirrorReportsTheMove) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  Store *mirror = env.heap.new_store(STO_MIRROR, GSTO + 2);
  int64_t p = 0;  // block 0, slot 0: no row
  Reader r(1, false);
  scan_rpc_env::LoopNode node2;
  for (uint16_t node : {1, 2}) {
    IdxGot got = fetch(env, {mirror, {p}, node, nullptr, true, true});
    EXPECT_FALSE(got.begun) << "node " << node;
    EXPECT_EQ(got.err, 1148) << "node " << node;
    EXPECT_EQ(rpc.ends_left(), 0) << "node " << node;
  }
  EXPECT_TRUE(fetch(env, {mirror, {p}, 2}).begun) << "a plain fetch is served";
  EXPECT_EQ(rpc.ends_left(), 0);
}
