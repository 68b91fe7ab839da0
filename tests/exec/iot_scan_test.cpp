// IotSeqScan over two real iotlets (the second from key "m") and real
// transactions: rows come in key order across leaves and pieces, each in
// the version the reader's isolation level sees; the row's position and
// record id are published for the ROWID; a filter applies on the storage
// side; an update scan stamps the row lock and fails at a snapshot level
// over a row committed after the snapshot; leaves split between two calls
// give every row once; a table without its key index is refused. A
// partitioned (and sub-partitioned) key index is walked partition by
// partition, pruned by the partition ranges and the existence bitmap.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "catalog/parti/parti_key.h"
#include "cluster/rtrans/rtrans.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/isync_scan.h"
#include "exec/scan/parti_keys.h"
#include "storage/btree/btlet.h"
#include "storage/heap/row_hash.h"
#include "storage/iot/iot.h"
#include "storage/txn/rtrans_if.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/iot_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "types/registry.h"

using namespace heap_scan_test;

using namespace iot_scan_test;

namespace {



}  // namespace

TEST(IotSeqScanTest, VersionsByIsolationLevelInKeyOrder) {
  IotScanEnv e;
  ROWID gone{}, doomed{};
  {
    IotWriter a;
    a.put(e, "z");
    a.put(e, "b");
    gone = a.put(e, "q");
    doomed = a.put(e, "c");
    a.commit();
  }
  IotWriter d;
  d.del(e, "q", gone);
  d.commit();
  IotWriter open_ins;
  open_ins.put(e, "n");
  IotWriter open_del;
  open_del.del(e, "c", doomed);
  for (int iso : {1, 3, 4}) {
    Reader r(iso);
    EXPECT_EQ(e.rows(), (IotKeys{"b", "c", "z"})) << "iso " << iso;
  }
  Reader snap(3);
  open_ins.commit();
  open_del.commit();
  EXPECT_EQ(e.rows(), (IotKeys{"b", "c", "z"})) << "the snapshot keeps its view";
  snap.t->iso_level = 1;
  EXPECT_EQ(e.rows(), (IotKeys{"b", "n", "z"}));
}

TEST(IotSeqScanTest, ManyLeavesFilterAndRowid) {
  IotScanEnv e;
  std::vector<std::string> keys;
  for (int i = 0; i < 600; ++i) {
    char k[8];
    snprintf(k, sizeof k, "%c%04d", i % 2 ? 'a' : 'p', i);
    keys.push_back(k);
  }
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  ROWID probe{};
  {
    IotWriter w;
    // Long rows split the leaves of both pieces.
    for (const std::string &k : order) {
      ROWID id = w.put(e, k, std::string(60, '.'));
      if (k == "p0300") probe = id;
    }
    w.commit();
  }
  ASSERT_GT(e.lo->hot_blk_no, 2);
  ASSERT_GT(e.hi->hot_blk_no, 2);
  Reader r(1);
  IotKeys got = e.rows();
  ASSERT_EQ(got.size(), keys.size());
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(got[i], keys[i] + std::string(60, '.')) << i;
  // The filter, and the published position and record id of the row.
  std::string want = "p0300" + std::string(60, '.');
  Scan *s = e.scan(col0_is(e.env.plan, want));
  int n = 0;
  drive_scan(s, [&](char *) {
    ++n;
    EXPECT_EQ(exec_thd()->rec_id, (uint64_t)probe.rec_id);
    EXPECT_EQ(exec_thd()->row_pos >> 32, 711u);
  });
  EXPECT_EQ(n, 1);
}

// Leaves split between two calls of next, the one being read among them:
// rows are given from the leaf as it was read, those moved right are not
// given again, and the walk goes on: every row once, in key order.
TEST(IotSeqScanTest, LeafSplitsBetweenCallsRepeatAndSkipNothing) {
  IotScanEnv e;
  const std::string pad(60, '.');
  auto key = [](int i) {
    char k[8];
    snprintf(k, sizeof k, "a%04d", i);
    return std::string(k);
  };
  std::vector<std::string> want;
  {
    IotWriter w;
    for (int i = 0; i < 1600; i += 4) {
      w.put(e, key(i), pad);
      want.push_back(key(i) + pad);
    }
    w.commit();
  }
  ASSERT_GT(e.lo->hot_blk_no, 2) << "several leaves";
  int16_t blocks = e.lo->hot_blk_no;
  Reader r(1);
  Scan *s = e.scan();
  std::vector<std::string> got;
  drive_scan(s, [&](char *frame) {
    got.push_back(bytes_of(scan_cells(s, frame)[0]));
    if (got.size() != 3) return;
    // Rows between the ones read so far and beyond split the leaves.
    IotWriter w;
    for (int i = 1; i < 1600; i += 4)
      for (int j = 0; j < 3; ++j) w.put(e, key(i + j), pad);
    w.commit();
  });
  ASSERT_GT(e.lo->hot_blk_no, blocks) << "the leaves split";
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << "a row given twice";
  std::vector<std::string> old;
  std::set_intersection(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(old));
  EXPECT_EQ(old, want);
}

TEST(IotSeqScanTest, UpdateScanLocksAndSnapshotFails) {
  IotScanEnv e;
  ROWID id{};
  {
    IotWriter w;
    id = w.put(e, "k");
    w.commit();
  }
  {
    Reader r(4, false);
    IotWriter late;
    late.w.run([&] {
      Rec nr({heap_test::null_col(), heap_test::null_col()});
      nr.change(1, Col{"w"});
      EXPECT_EQ(update_iot_row(e.lo, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &nr.rec, 0),
                0);
    });
    late.commit();
    EXPECT_EQ(raised([&] { e.rows(nullptr, true); }), 372);
  }
  Reader r(1, false);
  EXPECT_EQ(e.rows(nullptr, true), (IotKeys{"k"}));
  ZMVar img{};
  copy_ai_brow(e.lo, iot_rowid_blk(id.pos), iot_rowid_slot(id.pos), (uint64_t)id.rec_id, &img);
  ASSERT_FALSE(var_is_null(&img));
  EXPECT_EQ(iot_row_lid((const uint8_t *)var_ptr(&img)), (uint32_t)(r.t->tid & 0xFFFFFF));
  var_release(&img);
}

TEST(IotSeqScanTest, TableWithoutItsKeyIndexRefused) {
  IotScanEnv e;
  e.env.tab.iot_index = nullptr;
  Reader r(1);
  EXPECT_EQ(raised([&] { e.rows(); }), 1127);
}

// Key ranges: merged when they overlap or touch (no row twice), visited in
// key order whatever their order, open sides, ranges across the two
// pieces and across leaves, a range matching nothing, and rows the
// transaction cannot see left out.
TEST(IotIdxScanTest, RangesMergedAndWalkedInKeyOrder) {
  IotScanEnv e;
  std::vector<std::string> keys;
  for (int i = 0; i < 400; ++i) {
    char k[8];
    snprintf(k, sizeof k, "%c%03d", "cgmrw"[i / 80], i % 80);
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> order = keys;
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  {
    IotWriter w;
    for (const std::string &k : order) w.put(e, k, std::string(150, '.'));
    w.commit();
  }
  IotWriter open;
  open.put(e, "g040x");
  ASSERT_GT(e.lo->hot_blk_no, 2);
  Reader r(1);
  auto between = [&](const std::string &lo, const std::string &hi) {
    IotKeys out;
    for (const std::string &k : keys)
      if ((lo.empty() || k + std::string(150, '.') >= lo) && (hi.empty() || k + std::string(150, '.') <= hi))
        out.push_back(k + std::string(150, '.'));
    return out;
  };
  auto cat = [](IotKeys a, const IotKeys &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char *what;
    std::vector<IotRange> ranges;
    IotKeys want;
  };
  const Case cases[] = {
      {"one range across the pieces", {{"g010", "r020"}}, between("g010", "r020")},
      {"overlapping, out of order", {{"m050", "w000"}, {"c000", "g050"}, {"g010", "m060"}}, between("c000", "w000")},
      {"touching", {{"c000", "g000"}, {"g000", "g030"}}, between("c000", "g030")},
      {"apart, out of order", {{"w010", "w020"}, {"c010", "c020"}}, cat(between("c010", "c020"), between("w010", "w020"))},
      {"open below", {{"", "c005"}}, between("", "c005")},
      {"open above", {{"w070", ""}}, between("w070", "")},
      {"both open", {{"", ""}}, between("", "")},
      {"nothing", {{"d", "f"}}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(iots_range_rows(e, c.ranges), c.want);
  }
  // A row the local filter rejects does not end the piece.
  std::string skip = "c001" + std::string(150, '.');
  TType *ct = get_type_by_id(TID_CHAR);
  Operator *ne = get_operator("<>", ct, ct);
  ASSERT_NE(ne, nullptr);
  ZMVar c{};
  SetData(&c, skip.data(), (uint32_t)skip.size());
  Eval *k = make_const_node(e.env.plan, &c, TID_CHAR);
  var_release(&c);
  Eval *flt = make_oper_node(e.env.plan, ne, make_row_img_col(e.env.plan, 0, 0, TID_CHAR), k, nullptr);
  flt->type = ne->result->type_id;
  IotKeys want = between("c000", "c003");
  want.erase(std::find(want.begin(), want.end(), skip));
  EXPECT_EQ(iots_range_rows(e, {{"c000", "c003"}}, flt), want);
}

namespace {

struct TextKey {
  KeyEntry ent{};
  Key key{1, &ent};
  explicit TextKey(const std::string &v) {
    ent.type_id = TID_CHAR;
    SetData(&ent.val, v.data(), (uint32_t)v.size());
  }
  ~TextKey() { var_release(&ent.val); }
};

struct UnitRun {
  Store *piece;
  const Key *lo = nullptr, *hi = nullptr;
  Eval *flt = nullptr;
  bool for_upd = false;
  size_t stop_after = 0;  // 0: to the end
  uint32_t store_no = 0;  // another store number than the piece's
};

// Column 0 of the rows one store unit gives for the piece, read in place
// or through the pipe to this node.
IotKeys unit_rows(IotScanEnv &e, const UnitRun &c, bool remote) {
  exec_reset_planning(exec_thd());
  auto *u = new (e.env.plan) UIotScan(col0(e.env.plan), 1, c.flt, c.for_upd);
  u->key_num = 1;
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  u->init(frame);
  UIotScan::State *s = u->st(frame);
  s->node = (uint16_t)my_node_id;
  s->store_no = c.store_no ? c.store_no : c.piece->store_no;
  s->gsto_no = c.piece->gsto_no;
  s->low = c.lo;
  s->high = c.hi;
  IotKeys out;
  struct End {
    UIotScan *u;
    char *frame;
    ~End() {
      u->stop(frame);
      u->clean(frame);
    }
  } end{u, frame};
  if (remote)
    u->begin_remote(frame);
  else
    u->begin(frame);
  while (u->next(frame)) {
    out.push_back(bytes_of(scan_cells(u, frame)[0]));
    if (out.size() == c.stop_after) break;
  }
  return out;
}

// SUBSTR(c0, 1, 1) IN ('g', 'w') AND CAST(SUBSTR(c0, 2, 3) AS INTEGER)
// < 150: calls, an IN list and a cast over the unit's row.
Eval *iot_call_in_cast_filter(LinkMem *plan) {
  TType *ct = get_type_by_id(TID_CHAR), *it = get_type_by_id(TID_I4);
  auto i4 = [&](int32_t v) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, v);
    return make_const_node(plan, &c, TID_I4);
  };
  auto substr = [&](int32_t from, int32_t n) {
    TType *args[3] = {ct, it, it};
    Eval *a[3] = {make_row_img_col(plan, 0, 0, TID_CHAR), i4(from), i4(n)};
    Eval *f = make_funcall_node(plan, get_method("SUBSTR", args, 3, true), a, 3, 0);
    f->type = TID_CHAR;
    return f;
  };
  ZMVar letters[2]{};
  SetData(&letters[0], "g", 1);
  SetData(&letters[1], "w", 1);
  Eval *in = make_in(plan, substr(1, 1), TID_CHAR, ct->cmp_func, letters, 2, false);
  for (ZMVar &v : letters) var_release(&v);
  Eval *num = make_cast_node(plan, substr(2, 3), TID_CHAR, TID_I4, -1);
  num->type = TID_I4;
  Operator *lt = get_operator("<", it, it);
  Eval *below = make_oper_node(plan, lt, num, i4(150), nullptr);
  below->type = TID_BOOL;
  Eval *e = make_bool_and(plan, in, below);
  e->type = TID_BOOL;
  return e;
}

// Rows "c000", "g001", "r002", "w003", "c004", ... (n of them, each with
// `pad`) committed; the id of row `keep`.
ROWID put_committed(IotScanEnv &e, int n, const std::string &pad, int keep) {
  ROWID kept{};
  IotWriter w;
  for (int i = 0; i < n; ++i) {
    char k[16];
    snprintf(k, sizeof k, "%c%03d", "cgrw"[i % 4], i);
    ROWID id = w.put(e, k, pad);
    if (i == keep) kept = id;
  }
  w.commit();
  return kept;
}

}  // namespace

// The store unit over the pipe to this node (codes 20 and 21) gives the
// rows it gives in place: the reader's own uncommitted row seen, another
// writer's not, a filter applied on the called end (a comparison; calls,
// an IN list and a cast), ranges of both
// pieces; an update read stamps the reader's row lock; an error of the
// called end reaches the caller; a unit stopped before its stream ended
// aborts the pipe; no end is left in the pipe table.
TEST(IotScanRemoteTest, PipesGiveTheRowsReadInPlace) {
  scan_rpc_env::ScanRpcEnv rpc;
  IotScanEnv e;
  rpc.start();
  std::string pad(200, '.');
  const ROWID g101 = put_committed(e, 300, pad, 101);
  IotWriter open;
  open.put(e, "g900");
  Reader r(1, false);
  ROWID own{};
  {
    Rec row({Col{"c950"}, Col{"v"}});
    uint8_t *b = (uint8_t *)make_iot_row(curr_mem(), &row.rec);
    ASSERT_EQ(insert_iot_row(e.lo, b, kIotsRaw, 1, own, 0), 0);
    mc_free(curr_mem(), b);
  }
  TextKey g("g"), r050("r050" + pad), w100("w100");
  std::string one = "g101" + pad;
  const UnitRun cases[] = {
      {e.lo},
      {e.hi},
      {e.lo, &g.key, nullptr},
      {e.hi, &r050.key, &w100.key},
      {e.hi, &w100.key, &r050.key},
      {e.lo, nullptr, nullptr, col0_is(e.env.plan, one)},
  };
  for (const UnitRun &c : cases) {
    IotKeys local = unit_rows(e, c, false);
    EXPECT_EQ(unit_rows(e, c, true), local) << "piece " << c.piece->store_no << " case " << (&c - cases);
    if (c.flt) {
      EXPECT_EQ(local, IotKeys{one});
    }
  }
  size_t called = 0;
  for (Store *piece : {e.lo, e.hi}) {
    UnitRun c{piece, nullptr, nullptr, iot_call_in_cast_filter(e.env.plan)};
    IotKeys local = unit_rows(e, c, false);
    EXPECT_EQ(unit_rows(e, c, true), local) << "piece " << piece->store_no << ", a call, IN and cast";
    called += local.size();
  }
  EXPECT_EQ(called, 75u) << "g and w keys below 150";
  IotKeys all = unit_rows(e, {e.lo}, true);
  EXPECT_NE(std::find(all.begin(), all.end(), "c950"), all.end()) << "the reader's own row";
  EXPECT_EQ(std::find(all.begin(), all.end(), "g900"), all.end()) << "an open writer's row";

  // Stopped after one row of a stream longer than the pipe's window.
  EXPECT_EQ(unit_rows(e, {e.hi, nullptr, nullptr, nullptr, false, 1}, true).size(), 1u);
  EXPECT_EQ(rpc.ends_left(), 0);
  // An error of the called end.
  EXPECT_EQ(raised([&] { unit_rows(e, {e.lo, nullptr, nullptr, nullptr, false, 0, 0x7FFFFF}, true); }), 847);
  EXPECT_EQ(rpc.ends_left(), 0);
  // An update read locks the rows for the reader's transaction.
  IotKeys locked = unit_rows(e, {e.lo, &g.key, nullptr, col0_is(e.env.plan, one), true}, true);
  EXPECT_EQ(locked, IotKeys{one});
  ZMVar img{};
  copy_ai_brow(e.lo, iot_rowid_blk(g101.pos), iot_rowid_slot(g101.pos), (uint64_t)g101.rec_id, &img);
  ASSERT_FALSE(var_is_null(&img));
  EXPECT_EQ(iot_row_lid((const uint8_t *)var_ptr(&img)), (uint32_t)(r.t->tid & 0xFFFFFF));
  var_release(&img);
  EXPECT_EQ(rpc.ends_left(), 0);
}

// Both iotlets recorded on node 2, which is this node under a second
// name: the sequential and the range scan take their remote branches and
// give the rows they give in place; a scan stopped after its first row
// leaves no end behind.
TEST(IotScanRemoteTest, IotletsOnAnotherNodeReadThroughTheirPipes) {
  scan_rpc_env::ScanRpcEnv rpc;
  IotScanEnv e;
  rpc.start();
  {
    IotWriter w;
    for (int i = 0; i < 200; ++i) {
      char k[8];
      snprintf(k, sizeof k, "%c%03d", "dhpt"[i % 4], i);
      w.put(e, k, std::string(100, '.'));
    }
    w.commit();
  }
  Reader r(1);
  std::vector<IotRange> ranges = {{"p", ""}, {"d010", "h100"}, {"h050", "h150"}};
  IotKeys seq = e.rows(), ranged = iots_range_rows(e, ranges);
  ASSERT_EQ(seq.size(), 200u);
  scan_rpc_env::LoopNode node2;
  auto on_node = [&](uint16_t node) {
    cache_one_copy({.gsto_no = 710, .store_no = e.lo->store_no, .node = node, .obj_id = (uint64_t)1 << 32 | 4242,
                    .head = true, .head_no = 711, .next_no = 711});
    cache_one_copy({.gsto_no = 711, .store_no = e.hi->store_no, .node = node, .obj_id = (uint64_t)1 << 32 | 4242,
                    .head = false, .head_no = 710, .next_no = 0});
  };
  on_node(2);
  EXPECT_EQ(e.rows(), seq);
  EXPECT_EQ(iots_range_rows(e, ranges), ranged);
  EXPECT_GT(node2.posted(), 0) << "the iotlets were read through node 2";
  Scan *s = e.scan();
  char *frame = exec_new_frame(curr_mem(), exec_thd()->frame_len);
  s->init(frame);
  ASSERT_TRUE(s->begin(frame));
  ASSERT_TRUE(s->next(frame));
  EXPECT_EQ(bytes_of(scan_cells(s, frame)[0]), seq[0]);
  s->stop(frame);
  s->clean(frame);
  EXPECT_EQ(rpc.ends_left(), 0);
  on_node(1);
}

// A reader whose transaction is rooted on node 2 works here through its
// proxy, as the heap scans' pipes have it: both pipes join the proxy and
// give what it reads in place (its own uncommitted row, not another
// writer's), an update read's row lock stays with the proxy after the
// call, and a header naming no node of the cluster is refused.
TEST(IotScanRemoteTest, PipesJoinTheProxyOfARootElsewhere) {
  scan_rpc_env::ScanRpcEnv rpc;
  IotScanEnv e;
  rpc.start();
  scan_rpc_env::LoopNode node2;
  const RtransIf saved_if = rtrans_if_now();
  const RtransStubFn saved_stub = rtrans_stub_fn_now();
  init_trans_proxy(8192, 4);
  // No root on node 2 to register the pipes' peer with.
  set_rtrans_stub_fn([](uint16_t, uint64_t, uint16_t) {});
  std::string pad(50, '.');
  const ROWID g013 = put_committed(e, 60, pad, 13);
  IotWriter open;
  open.put(e, "g900");
  constexpr uint64_t kRootTid = 0x5A5A01;
  uint64_t clock = 0;
  alloc_pesudo_clock(clock, true);
  ASSERT_EQ(touch_proxy_trans(2, 2, kRootTid, 0, 0, 1, 1, false, false, clock), 1);
  TransCtl *proxy = sto_thd(curr_thd)->curr_trans;
  ASSERT_NE(proxy, sto_thd(curr_thd)->own_trans);
  {
    Rec row({Col{"c950"}, Col{"v"}});
    uint8_t *b = (uint8_t *)make_iot_row(curr_mem(), &row.rec);
    ROWID own{};
    EXPECT_EQ(insert_iot_row(e.lo, b, kIotsRaw, 1, own, 0), 0);
    mc_free(curr_mem(), b);
  }
  // The root's next command reads.
  ASSERT_EQ(touch_proxy_trans(2, 2, kRootTid, 0, 0, 2, 1, false, false, clock), 1);
  ASSERT_EQ(sto_thd(curr_thd)->curr_trans, proxy);
  TextKey g("g"), r("r"), w020("w020");
  const std::string one = "g013" + pad;
  const UnitRun cases[] = {
      {e.lo},
      {e.hi},
      {e.lo, &g.key, nullptr},
      {e.hi, &r.key, &w020.key},
  };
  for (const UnitRun &c : cases) {
    SCOPED_TRACE(&c - cases);
    IotKeys local = unit_rows(e, c, false);
    EXPECT_FALSE(local.empty());
    IotKeys remote;
    EXPECT_EQ(raised([&] { remote = unit_rows(e, c, true); }), 0) << "the proxy joined";
    EXPECT_EQ(remote, local);
    EXPECT_EQ(sto_thd(curr_thd)->curr_trans, proxy);
  }
  IotKeys all = unit_rows(e, {e.lo}, true);
  EXPECT_NE(std::find(all.begin(), all.end(), "c950"), all.end()) << "the proxy's own row";
  EXPECT_EQ(std::find(all.begin(), all.end(), "g900"), all.end()) << "an open writer's row";
  EXPECT_EQ(unit_rows(e, {e.lo, &g.key, nullptr, col0_is(e.env.plan, one), true}, true), IotKeys{one});
  ZMVar img{};
  copy_ai_brow(e.lo, iot_rowid_blk(g013.pos), iot_rowid_slot(g013.pos), (uint64_t)g013.rec_id, &img);
  ASSERT_FALSE(var_is_null(&img));
  EXPECT_EQ(iot_row_lid((const uint8_t *)var_ptr(&img)), (uint32_t)(proxy->tid & 0xFFFFFF))
      << "the update read's lock is the proxy's";
  var_release(&img);
  EXPECT_EQ(rpc.ends_left(), 0);
  bind_trans(sto_thd(curr_thd)->own_trans);

  // A header naming node 0 or a node above the cluster's: 570.
  Reader rd(1);
  for (uint16_t bad : {(uint16_t)0, (uint16_t)(max_node_num + 1)}) {
    rd.t->root_node = bad;
    rd.t->root_tid = rd.t->tid;
    EXPECT_EQ(raised([&] { unit_rows(e, {e.lo}, true); }), 570) << "root node " << bad;
  }
  rd.t->root_node = (uint16_t)my_node_id;
  rd.t->root_tid = 0;
  EXPECT_EQ(rpc.ends_left(), 0);

  // Node 2 declared dead: its death pass settled the proxies of its
  // transactions, so a request still queued joins one that is there but
  // never makes one (it would never be ended): 1125.
  node2.set_state(NODE_DEAD);
  ASSERT_EQ(touch_proxy_trans(2, 2, kRootTid, 0, 0, 3, 1, false, false, clock), 1);
  EXPECT_EQ(raised([&] { unit_rows(e, {e.lo}, true); }), 0) << "the proxy still there is joined";
  bind_trans(sto_thd(curr_thd)->own_trans);
  EXPECT_TRUE(abort_proxy_trans(2, kRootTid));
  ASSERT_EQ(touch_proxy_trans(2, 2, kRootTid + 1, 0, 0, 1, 1, false, false, clock), 1);
  bind_trans(sto_thd(curr_thd)->own_trans);
  EXPECT_TRUE(abort_proxy_trans(2, kRootTid + 1));
  rd.t->root_node = 2;
  rd.t->root_tid = kRootTid + 1;
  EXPECT_EQ(raised([&] { unit_rows(e, {e.lo}, true); }), 1125) << "no proxy made for a settled transaction";
  EXPECT_EQ(find_proxy_trans(2, kRootTid + 1), nullptr);
  rd.t->root_node = (uint16_t)my_node_id;
  rd.t->root_tid = 0;
  node2.set_state(NODE_ALIVE);
  EXPECT_EQ(rpc.ends_left(), 0);
  set_rtrans_stub_fn(saved_stub);
  set_rtrans_if(saved_if);
}

namespace {

// Scheme kinds of the partition layer (its routing header's names clash
// with this folder's test names in a unity batch).
constexpr int32_t kIotpRange = 1, kIotpHash = 3;

// A key index range-partitioned on its key column (partition 0 below "h",
// 1 below "p", 2 the rest) and, when `sub`, hash sub-partitioned in two on
// the same column: one store per (sub-)partition, global store 730 + slot,
// the first slot's list with a second iotlet from key "d" (global store
// 740). Rows "a0" to "z2", each in the store its key routes to, as the
// table layer routes them. The table's existence bitmap has every
// partition.
class IotPartsEnv {
 public:
  explicit IotPartsEnv(bool sub) : sn(sub ? 2 : 1) {
    init_iotlet();
    set_iot_rec_id_fn(iots_next_rec_id);
    const int slots = 3 * sn;
    for (int i = 0; i < slots; ++i) stores.push_back(env.heap.new_store(STO_MAJOR, 730 + (uint32_t)i));
    extra = env.heap.new_store(STO_MAJOR, 740);
    put_gstore(730, 740, 740, true, stores[0]);
    put_gstore(740, 730, 0, false, extra);
    for (int i = 1; i < slots; ++i) put_gstore(730 + (uint32_t)i, 730 + (uint32_t)i, 0, true, stores[(size_t)i]);
    first[0] = get_iotlet_info(0, stores[0]->store_no, 1);
    get_iotlet_info(0, extra->store_no, 1);
    Rec low({Col{"d"}});
    uint8_t *r = (uint8_t *)make_iot_row(curr_mem(), &low.rec);
    first[1] = make_iotlet(r, 740, 1);
    mc_free(curr_mem(), r);
    lists[0] = BtParti{730, 2, first};
    for (int i = 1; i < slots; ++i) {
      one[i] = get_iotlet_info(0, stores[(size_t)i]->store_no, 1);
      lists[i] = BtParti{730 + (uint32_t)i, 1, &one[i]};
    }
    bounds[0] = bound("h");
    bounds[1] = bound("p");
    bounds[2] = bound(nullptr);
    idx.key_num = 1;
    idx.key_cols = key_cols;
    idx.key_types = key_types;
    keys[0].type_id = TID_CHAR;
    idx.keys = keys;
    idx.table = &env.tab;
    idx.parti_type = kIotpRange;
    idx.parti_num = 3;
    idx.parti_key_num = 1;
    idx.parti_keys = key_cols;
    idx.parti_vals = bounds;
    idx.subparti_num = sn;
    if (sub) {
      idx.subparti_type = kIotpHash;
      idx.subparti_key_num = 1;
      idx.subparti_keys = key_cols;
    }
    idx.idx_partis = lists;
    env.tab.table_type = TAB_IOT;
    env.tab.gsto_no = 0;
    env.tab.gsto_nos = nullptr;
    env.tab.iot_index = &idx;
    env.tab.parti_type = kIotpRange;
    env.tab.parti_num = 3;
    env.tab.subparti_num = sn;
    env.tab.parti_online = &online;
    Writer w;
    for (char c = 'a'; c <= 'z'; ++c)
      for (char d = '0'; d <= '2'; ++d) {
        std::string k{c, d};
        int slot = slot_of(k);
        Store *st = slot == 0 && k >= "d" ? extra : stores[(size_t)slot];
        w.w.run([&] {
          Rec row({Col{k}, Col{"v"}});
          uint8_t *b = (uint8_t *)make_iot_row(curr_mem(), &row.rec);
          ROWID id{};
          EXPECT_EQ(insert_iot_row(st, b, kIotsRaw, 1, id, 0), 0) << k;
          mc_free(curr_mem(), b);
        });
        slot_rows[slot].push_back(k);
      }
    w.commit();
    for (int i = 0; i < slots; ++i) EXPECT_FALSE(slot_rows[i].empty()) << "slot " << i;
  }
  ~IotPartsEnv() { set_iot_rec_id_fn(nullptr); }

  // Where the routing rule puts key k (the range bounds, the value hash).
  int sub_of(const std::string &k) const {
    return sn > 1 ? (int)((uint32_t)row_val_hash(0, TID_CHAR, k.data(), (int32_t)k.size()) % 2u) : 0;
  }
  int slot_of(const std::string &k) const { return (k < "h" ? 0 : k < "p" ? 1 : 2) * sn + sub_of(k); }
  uint32_t gsto_of(const std::string &k) {
    int slot = slot_of(k);
    return slot == 0 && k >= "d" ? 740u : 730u + (uint32_t)slot;
  }

  // Column 0 of the rows of a sequential scan (no key ranges) or an index
  // scan, with the partition ranges given, and the global store each row
  // was published from.
  IotKeys rows(const std::vector<IotRange> *key_ranges, const std::vector<IotRange> &pr,
               const std::vector<IotRange> &spr, std::vector<uint32_t> *from = nullptr) {
    exec_reset_planning(exec_thd());
    IKey **pl = nullptr, **ph = nullptr, **sl = nullptr, **sh = nullptr, **kl = nullptr, **kh = nullptr;
    iots_ikeys(env.plan, pr, pl, ph);
    iots_ikeys(env.plan, spr, sl, sh);
    Scan *s;
    if (key_ranges) {
      iots_ikeys(env.plan, *key_ranges, kl, kh);
      s = new (env.plan) IotIdxScan(&env.tab, col0(env.plan), 1, pl, ph, (int32_t)pr.size(), sl, sh,
                                    (int32_t)spr.size(), kl, kh, (int32_t)key_ranges->size(), nullptr, nullptr,
                                    false, 1, 1);
    } else {
      s = new (env.plan) IotSeqScan(&env.tab, col0(env.plan), 1, pl, ph, (int32_t)pr.size(), sl, sh,
                                    (int32_t)spr.size(), nullptr, nullptr, false, 1, 1);
    }
    IotKeys out;
    drive_scan(s, [&](char *frame) {
      out.push_back(bytes_of(scan_cells(s, frame)[0]));
      if (from) from->push_back((uint32_t)(exec_thd()->row_pos >> 32));
    });
    return out;
  }

  ScanEnv env;
  const int sn;
  std::vector<Store *> stores;
  Store *extra = nullptr;
  void *first[2] = {};
  void *one[6] = {};
  BtParti lists[6]{};
  void *bounds[3] = {};
  uint8_t online = 0x07;
  int32_t key_cols[1] = {0};
  uint8_t key_types[1] = {(uint8_t)TID_CHAR};
  IdxKey keys[1]{};
  Index idx{};
  std::map<int, IotKeys> slot_rows;  // each slot's keys, ascending

 private:
  // A range bound of one CHAR value; null: above every value.
  static void *bound(const char *v) {
    Key *k = key_alloc(curr_mem(), 1);
    k->count = 1;
    k->ent[0].type_id = TID_CHAR;
    if (v)
      mcSetData(curr_mem(), &k->ent[0].val, v, (uint32_t)strlen(v));
    else
      k->ent[0].bound = KEY_ABOVE;
    return k;
  }
};

}  // namespace

// Both scans over a range-partitioned key index, and one hash
// sub-partitioned under it: every row of each admitted (sub-)partition
// once, in key order within it, partitions in ascending order, each row
// published from its own iotlet; partitions the ranges rule out, those
// the existence bitmap marks absent and a slot with an empty piece list
// are passed over. The first partition of a sub-partitioned index is
// tested like the others.
TEST(IotPartiScanTest, PartitionsWalkedAndPruned) {
  struct Case {
    const char *what;
    bool sub;
    std::vector<IotRange> pr, spr;
    std::vector<int> parts;      // the partitions read
    const char *sub_key;         // only the sub-partition of this key; null all
    uint8_t online = 0x07;
    int empty_slot = -1;         // a slot whose piece list is emptied
  };
  const Case cases[] = {
      {"every partition", false, {}, {}, {0, 1, 2}, nullptr},
      {"below the first bound", false, {{"a0", "c9"}}, {}, {0}, nullptr},
      {"inside the middle", false, {{"i", "j"}}, {}, {1}, nullptr},
      {"across a bound", false, {{"c", "i"}}, {}, {0, 1}, nullptr},
      {"open above", false, {{"q", ""}}, {}, {2}, nullptr},
      {"two ranges apart", false, {{"q", "r"}, {"a", "b"}}, {}, {0, 2}, nullptr},
      {"the bound itself", false, {{"h", "h"}}, {}, {1}, nullptr},
      {"open on both sides", false, {{"", ""}}, {}, {0, 1, 2}, nullptr},
      {"middle partition absent", false, {}, {}, {0, 2}, nullptr, 0x05},
      {"absent and pruned", false, {{"c", "i"}}, {}, {0}, nullptr, 0x05},
      {"empty piece list", false, {}, {}, {0, 2}, nullptr, 0x07, 1},
      {"sub: every slot", true, {}, {}, {0, 1, 2}, nullptr},
      {"sub: the first partition pruned", true, {{"q", ""}}, {}, {2}, nullptr},
      {"sub: the first partition absent", true, {}, {}, {1, 2}, nullptr, 0x06},
      {"sub: one sub-partition", true, {}, {{"k1", "k1"}}, {0, 1, 2}, "k1"},
      {"sub: both levels", true, {{"i", "l"}}, {{"k1", "k1"}}, {1}, "k1"},
      {"sub: empty piece list", true, {}, {}, {0, 1, 2}, nullptr, 0x07, 3},
  };
  const std::vector<IotRange> key_ranges = {{"g", "r"}, {"b", "e1"}};
  auto in_keys = [&](const std::string &k) {
    for (const IotRange &r : key_ranges)
      if (k >= r.lo && k <= r.hi) return true;
    return false;
  };
  std::unique_ptr<IotPartsEnv> env;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!env || (env->sn > 1) != c.sub) {
      env.reset();
      env = std::make_unique<IotPartsEnv>(c.sub);
    }
    IotPartsEnv &e = *env;
    e.online = c.online;
    for (int i = 0; i < 3 * e.sn; ++i) e.lists[i].let_num = i == c.empty_slot ? 0 : i == 0 ? 2 : 1;
    IotKeys want, want_ranged;
    std::vector<uint32_t> want_from;
    for (int p : c.parts)
      for (int s = 0; s < e.sn; ++s) {
        int slot = p * e.sn + s;
        if ((c.sub_key && s != e.sub_of(c.sub_key)) || slot == c.empty_slot) continue;
        for (const std::string &k : e.slot_rows[slot]) {
          want.push_back(k);
          want_from.push_back(e.gsto_of(k));
          if (in_keys(k)) want_ranged.push_back(k);
        }
      }
    ASSERT_FALSE(want.empty());
    Reader r(1);
    std::vector<uint32_t> from;
    EXPECT_EQ(e.rows(nullptr, c.pr, c.spr, &from), want);
    EXPECT_EQ(from, want_from);
    EXPECT_EQ(e.rows(&key_ranges, c.pr, c.spr), want_ranged);
    EXPECT_EQ(curr_thd->latch_num, 0);
  }
}

// ISyncScan: the rows a window of writer ids changed, each in its state at
// the window's end with its deleted flag, ROWPOS (the record id) first;
// over both iotlets, here and recorded on node 2 (this node under a second
// name, pipe 25): the same rows.
TEST(ISyncScanTest, WindowOfWritersHereAndOverThePipe) {
  scan_rpc_env::ScanRpcEnv rpc;
  IotScanEnv e;
  rpc.start();
  FieldInfo cols[3] = {e.env.col, e.env.col, e.env.col};
  cols[1].name = "V";
  cols[2].name = "GONE";
  cols[2].deleted = 1;
  e.env.tab.fields = cols;
  e.env.tab.field_num = 3;
  ROWID later{}, both{}, doomed{}, fresh{}, high_fresh{};
  {
    IotWriter w0;  // before the window
    w0.put(e, "before");
    later = w0.put(e, "later");
    w0.commit();
  }
  IotWriter w1;  // the window opens with w1
  uint64_t low = w1.tid;
  fresh = w1.put(e, "fresh");
  both = w1.put(e, "both");
  doomed = w1.put(e, "doomed");
  high_fresh = w1.put(e, "x-fresh");
  // Enough long rows to split the second piece's leaves.
  std::vector<std::pair<std::string, ROWID>> many;
  for (int i = 0; i < 300; ++i) {
    char k[8];
    snprintf(k, sizeof k, "y%03d", i);
    many.emplace_back(k + std::string(60, '.'), w1.put(e, k, std::string(60, '.')));
  }
  w1.commit();
  ASSERT_GT(e.hi->hot_blk_no, 2);
  IotWriter w2;
  w2.upd(e, "both", both, "v2");
  w2.del(e, "doomed", doomed);
  w2.commit();
  IotWriter w3;  // the first writer after the window
  uint64_t high = w3.tid;
  w3.upd(e, "both", both, "v3");
  w3.upd(e, "later", later, "v3");
  w3.commit();
  struct Got {
    uint64_t rowpos;
    std::string k, v;
    bool del;
    bool operator<(const Got &o) const { return k < o.k; }
    bool operator==(const Got &o) const { return rowpos == o.rowpos && k == o.k && v == o.v && del == o.del; }
  };
  auto run = [&] {
    exec_reset_planning(exec_thd());
    ISyncScan *sc = new (e.env.plan) ISyncScan(e.env.plan, &e.env.tab, SyncCtl{low, high});
    EXPECT_EQ(sc->target_num, 3);
    std::set<Got> got;
    EXPECT_TRUE(drive_scan(sc, [&](char *frame) {
      ZMVar *c = scan_cells(sc, frame);
      uint64_t pos = 0;
      memcpy(&pos, var_ptr(&c[0]), 8);
      EXPECT_TRUE(got.insert(Got{pos, bytes_of(c[1]), bytes_of(c[2]), sc->isdel(frame)}).second) << "a row twice";
    }));
    return got;
  };
  Reader r(1);
  std::set<Got> want = {
      {(uint64_t)both.rec_id, "both", "v2", false},  // its newest version inside the window
      {(uint64_t)doomed.rec_id, "doomed", "v", true},
      {(uint64_t)fresh.rec_id, "fresh", "v", false},
      {(uint64_t)high_fresh.rec_id, "x-fresh", "v", false},
  };
  for (const auto &[k, id] : many) want.insert(Got{(uint64_t)id.rec_id, k, "v", false});
  EXPECT_TRUE(run() == want) << "in place";
  scan_rpc_env::LoopNode node2;
  cache_one_copy({.gsto_no = 710, .store_no = e.lo->store_no, .node = 2, .obj_id = (uint64_t)1 << 32 | 4242,
                  .head = true, .head_no = 711, .next_no = 711});
  cache_one_copy({.gsto_no = 711, .store_no = e.hi->store_no, .node = 2, .obj_id = (uint64_t)1 << 32 | 4242,
                  .head = false, .head_no = 710, .next_no = 0});
  EXPECT_TRUE(run() == want) << "over pipe 25";
  EXPECT_GT(node2.posted(), 0) << "the iotlets were read through node 2";
  EXPECT_EQ(rpc.ends_left(), 0);
  cache_one_copy({.gsto_no = 710, .store_no = e.lo->store_no, .node = 1, .obj_id = (uint64_t)1 << 32 | 4242,
                  .head = true, .head_no = 711, .next_no = 711});
  cache_one_copy({.gsto_no = 711, .store_no = e.hi->store_no, .node = 1, .obj_id = (uint64_t)1 << 32 | 4242,
                  .head = false, .head_no = 710, .next_no = 0});
}
