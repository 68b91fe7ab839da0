// The bitmap picking pipe (34) served by node 2, which is this node under
// a second name: the visible rows of the listed stores sorted by key with
// NULL last, each with the position the row was stored at; the listed
// stores merged into one order; an empty store or list ending at once;
// malformed requests refused before anything is read.
#include "exec/scan/idx_pick_rpc.h"

#include <utility>
#include <vector>

#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sga.h"
#include "storage/heap/row_image.h"
#include "tests/cluster/call_env.h"
#include "tests/exec/heap_scan_env.h"
#include "tests/exec/scan_rpc_env.h"
#include "tests/exec/work_mem_scope.h"

// A named namespace keeps the environment's names out of the files a
// unity batch puts after this one.
namespace idx_pick_test {

using namespace heap_scan_test;

namespace {

constexpr const char *kNull = "<null>";

struct Picked {
  std::string key;
  int64_t pos;
  bool operator==(const Picked &o) const { return key == o.key && pos == o.pos; }
};

std::ostream &operator<<(std::ostream &os, const Picked &p) { return os << p.key << "@" << p.pos; }

Eval **pick_tgts(LinkMem *plan) {
  Eval **t = (Eval **)mc_alloc0(plan, 2 * sizeof(Eval *));
  t[0] = col0(plan)[0];
  t[1] = make_field_val(plan, nullptr, COL_ROWPOS, 0, 0);
  return t;
}

// The answer of node 2 for the stores, in the order it came.
std::vector<Picked> pick(ScanEnv &env, const std::vector<uint32_t> &stores) {
  exec_reset_planning(exec_thd());
  TabletTab tabs;
  for (uint32_t s : stores) tabs.push_back(Tablet{2, s});
  const int32_t types[] = {TID_CHAR};
  RpcPipe *p = rpc_pick_idx_data(2, 1, pick_tgts(env.plan), types, tabs, 0, (int64_t)stores.size(), nullptr);
  std::vector<Picked> out;
  std::vector<uint8_t> buf;
  try {
    for (;;) {
      uint16_t len = rpc_read_val<uint16_t>(p);
      if (len == 0) break;
      buf.resize(len);
      rpc_read(p, buf.data(), len);
      EXPECT_EQ(srow_len(buf.data()), (int)len);
      EXPECT_EQ(srow_col_num(buf.data()), 2);
      const uint8_t *d = nullptr;
      int l = 0;
      Picked r{kNull, 0};
      if (srow_field(buf.data(), 0, &d, &l)) r.key.assign((const char *)d, (size_t)l);
      EXPECT_TRUE(srow_field(buf.data(), 1, &d, &l));
      EXPECT_EQ(l, 8);
      memcpy(&r.pos, d, 8);
      out.push_back(r);
    }
  } catch (ZMEx &) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  rpc_stop(p);
  return out;
}

// A request written by hand: key count n with its type ids, then (when
// `trees`) the key and position trees, no filter and the store list.
CallErr raw_pick(ScanEnv &env, int32_t n, const std::vector<int32_t> &types, bool trees, int32_t store_num,
                 const std::vector<uint32_t> &stores = {}) {
  exec_reset_planning(exec_thd());
  RpcPipe *p = rpc_begin(2, RPC_PICK_IDX_DATA);
  CallErr err = CALL_ERR({
    rpc_touch_rtrans(p);
    rpc_send_val<uint32_t>(p, scan_rpc_charset_id());
    rpc_send_val<int32_t>(p, n);
    for (int32_t t : types) rpc_send_val<int32_t>(p, t);
    if (trees) {
      Eval **t = pick_tgts(env.plan);
      rpc_send_eval(nullptr, p, t[0], false);
      rpc_send_eval(nullptr, p, t[1], false);
      rpc_send_eval(nullptr, p, nullptr, false);
      rpc_send_val<int32_t>(p, store_num);
      for (uint32_t s : stores) rpc_send_val<uint32_t>(p, s);
    }
    rpc_flush(p);
    while (rpc_read_val<uint16_t>(p) != 0) {
    }
  });
  return rpc_end_call(p, err);
}

}  // namespace

TEST(IdxPickRpc, SortedVisibleRowsOfTheListedStores) {
  scan_rpc_env::ScanRpcEnv rpc;
  ScanEnv env;
  rpc.start();
  WorkMemScope work;  // the receiver's sort takes its work memory from the pool
  set_rpc_code_fn(RPC_PICK_IDX_DATA, scan_rpc_env::on_worker<_rpc_pick_idx_data>);
  Store *s = env.store;
  Store *s2 = env.heap.new_store(STO_MAJOR, GSTO + 1);
  Store *empty = env.heap.new_store(STO_MAJOR, GSTO + 2);
  int64_t pear, apple1, fig, apple2, null1, banana, zz;
  {
    Writer w;
    pear = w.insert(s, "pear");
    apple1 = w.insert(s, "apple");
    int64_t gone = w.insert(s, "gone");
    null1 = w.w.run([&] {
      ROWID id{};
      EXPECT_EQ(insert_heap_row(s, make_row({null_col()}), 0, id, 0), 0);
      return id.pos;
    });
    fig = w.insert(s, "fig");
    // A prefix of another key sorts before it.
    apple2 = w.insert(s, "app");
    zz = w.insert(s2, "zz");
    banana = w.insert(s2, "banana");
    w.remove(s, gone);
    w.commit();
  }
  Writer open_w;
  open_w.insert(s, "aaa unseen");
  {
    Reader r(1, false);
    scan_rpc_env::LoopNode node2;

    const struct {
      const char *what;
      std::vector<uint32_t> stores;
      std::vector<Picked> want;
    } cases[] = {
        {"one store",
         {s->store_no},
         {{"app", apple2}, {"apple", apple1}, {"fig", fig}, {"pear", pear}, {kNull, null1}}},
        {"two stores merged",
         {s2->store_no, s->store_no},
         {{"app", apple2},
          {"apple", apple1},
          {"banana", banana},
          {"fig", fig},
          {"pear", pear},
          {"zz", zz},
          {kNull, null1}}},
        {"an empty store", {empty->store_no}, {}},
        {"no store", {}, {}},
    };
    for (const auto &c : cases) {
      EXPECT_EQ(pick(env, c.stores), c.want) << c.what;
      EXPECT_EQ(rpc.ends_left(), 0) << c.what;
    }
    EXPECT_GT(node2.posted(), 0);
  }

  // Equal keys come together whatever their stores' order; the position
  // takes no part in the order, so only the set of positions is fixed.
  int64_t fig2 = 0;
  {
    Writer w;
    fig2 = w.insert(s2, "fig");
    w.commit();
  }
  Reader r(1, false);
  scan_rpc_env::LoopNode node2;
  std::vector<Picked> got = pick(env, {s->store_no, s2->store_no});
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[3].key, "fig");
  EXPECT_EQ(got[4].key, "fig");
  EXPECT_EQ(std::multiset<int64_t>({got[3].pos, got[4].pos}), std::multiset<int64_t>({fig, fig2}));

  // Malformed requests and stores not held here.
  const struct {
    const char *what;
    int32_t n;
    std::vector<int32_t> types;
    bool trees;
    int32_t store_num;
    std::vector<uint32_t> stores;
    CallErr want;
  } bad[] = {
      {"no key column", 0, {}, false, 0, {}, {3, 570}},
      {"33 key columns", 33, {}, false, 0, {}, {3, 570}},
      {"negative key count", -1, {}, false, 0, {}, {3, 570}},
      {"unknown key type", 1, {0x7FFF}, false, 0, {}, {3, 71}},
      {"negative store count", 1, {TID_CHAR}, true, -1, {}, {3, 570}},
      {"store not here", 1, {TID_CHAR}, true, 2, {s->store_no, 0x7FFFF0}, {7, 847}},
  };
  for (const auto &c : bad) {
    EXPECT_EQ(raw_pick(env, c.n, c.types, c.trees, c.store_num, c.stores), c.want) << c.what;
    EXPECT_EQ(rpc.ends_left(), 0) << c.what;
  }
  // The well-formed request still works after the refusals.
  EXPECT_EQ(raw_pick(env, 1, {TID_CHAR}, true, 1, {s->store_no}), CallErr(0, 0));
  set_rpc_code_fn(RPC_PICK_IDX_DATA, nullptr);
  open_w.commit();
}

}  // namespace idx_pick_test
