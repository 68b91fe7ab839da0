// The heap store unit read over pipe 18 from node 2, which is this node
// under a second name: the rows it gives in place, in the reader's
// transaction; the refusal of a locking read of a copy that is not the
// serving one; errors of the called end; streams longer than the pipe's
// window; no end left behind.
#include "exec/scan/seq_scan.h"
#include "exec/scan/scan_rpc.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"

using namespace heap_scan_test;

namespace {

struct SeqRun {
  Store *store;
  uint16_t node = 1;
  Eval *flt = nullptr;
  bool for_upd = false;
  bool latest = false;
  size_t stop_after = 0;  // 0: to the end
  uint32_t store_no = 0;  // another store number than the store's
};

struct SeqGot {
  bool begun = false;
  int32_t err = 0;
  std::multiset<std::string> rows;
  std::multiset<std::string> poss;  // "value@position"
  bool operator==(const SeqGot &o) const {
    return begun == o.begun && err == o.err && rows == o.rows && poss == o.poss;
  }
};

SeqGot unit_rows(ScanEnv &env, const SeqRun &c) {
  exec_reset_planning(exec_thd());
  bool hold = !c.for_upd && !c.latest;
  // Column 0 and the row's position, which the row routines of UPDATE and
  // DELETE act on: a far read must name the rows as a local one does.
  Eval **tgts = (Eval **)mc_alloc0(env.plan, 2 * sizeof(Eval *));
  tgts[0] = col0(env.plan)[0];
  tgts[1] = make_field_val(env.plan, nullptr, COL_ROWPOS, 0, 0);
  auto *u = new (env.plan) USeqScan(tgts, 2, c.flt, c.for_upd, hold);
  u->latest = c.latest ? 1 : 0;
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  u->init(frame);
  USeqScan::State *s = u->st(frame);
  s->node = c.node;
  s->store_no = c.store_no ? c.store_no : c.store->store_no;
  s->r.gsto_no = c.store->gsto_no;
  struct End {
    USeqScan *u;
    char *frame;
    ~End() {
      u->stop(frame);
      u->clean(frame);
    }
  } end{u, frame};
  SeqGot out;
  out.begun = u->begin(frame);
  out.err = s->err;
  if (!out.begun) return out;
  size_t n = 0;
  while (u->next(frame)) {
    ZMVar *cells = scan_cells(u, frame);
    out.rows.insert(bytes_of(cells[0]));
    out.poss.insert(bytes_of(cells[0]) + "@" + std::to_string(cells[1].data.i64));
    if (++n == c.stop_after) break;
  }
  return out;
}

}  // namespace

TEST(USeqScanRemoteTest, PipeGivesTheRowsReadInPlace) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  Store *s = env.store;
  std::string pad(400, '.');
  {
    Writer a;
    // More bytes than the pipe's window: the called end waits for
    // receipts, pausing its unit first.
    for (int i = 0; i < 2000; ++i) a.insert(s, std::to_string(i) + pad);
    a.commit();
  }
  Writer open;
  open.insert(s, "open writer's");
  Reader r(1, false);
  ROWID own{};
  ASSERT_EQ(insert_heap_row(s, make_row({Col{"own"}}), 0, own, 0), 0);
  Store *empty = env.heap.new_store(STO_MAJOR, GSTO + 1);
  scan_rpc_env::LoopNode node2;

  std::string one = "7" + pad;
  const SeqRun cases[] = {
      {s},
      {s, 1, col0_is(env.plan, one)},
      {s, 1, nullptr, false, true},
      {s, 1, col0_is(env.plan, "own"), true},
      {empty},
  };
  for (const SeqRun &c : cases) {
    SeqGot local = unit_rows(env, c);
    SeqRun far = c;
    far.node = 2;
    EXPECT_EQ(unit_rows(env, far), local) << "case " << (&c - cases);
    EXPECT_EQ(rpc.ends_left(), 0) << "case " << (&c - cases);
  }
  SeqGot all = unit_rows(env, {s, 2});
  EXPECT_TRUE(all.begun);
  EXPECT_EQ(all.rows.size(), 2001u);
  EXPECT_EQ(all.rows.count("own"), 1u) << "the reader's own row";
  EXPECT_EQ(all.rows.count("open writer's"), 0u);
  EXPECT_EQ(unit_rows(env, {s, 2, col0_is(env.plan, one)}).rows, (std::multiset<std::string>{one}));
  EXPECT_TRUE(unit_rows(env, {empty, 2}).rows.empty());
  EXPECT_GT(node2.posted(), 0);

  // Stopped after one row of a stream longer than the window.
  EXPECT_EQ(unit_rows(env, {s, 2, nullptr, false, false, 1}).rows.size(), 1u);
  EXPECT_EQ(rpc.ends_left(), 0);
  // A store the called end does not hold.
  EXPECT_EQ(raised([&] { unit_rows(env, {s, 2, nullptr, false, false, 0, 0x7FFFFF}); }), 847);
  EXPECT_EQ(rpc.ends_left(), 0);
  open.commit();
}

// A locking read of a copy that is not the serving one is refused with
// 1148 over the pipe as in place, and leaves no store lock behind.
TEST(USeqScanRemoteTest, LockingReadOfAMirrorIsRefused) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  Store *mirror = env.heap.new_store(STO_MIRROR, GSTO + 2);
  Reader r(1, false);
  scan_rpc_env::LoopNode node2;
  for (uint16_t node : {1, 2}) {
    SeqGot got = unit_rows(env, {mirror, node, nullptr, true});
    EXPECT_FALSE(got.begun) << "node " << node;
    EXPECT_EQ(got.err, 1148) << "node " << node;
    EXPECT_EQ(rpc.ends_left(), 0) << "node " << node;
  }
  EXPECT_EQ(unit_rows(env, {mirror, 2}).begun, true) << "a plain read is served";
}
