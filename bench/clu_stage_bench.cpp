// Distributed stages: row streaming across processes, and plan
// shipping's codec.
//
// Streaming: two clu_probe nodes on
// loopback (tests/server/cluster_harness.h). A producer stage on node 1
// sends numbered 200-byte rows to a filter stage on node 2, which passes
// them to the result sink on node 1 (every row crosses the network twice);
// beside it the same three stages all on node 1. EJE_WINDOW 1, 8 and 64,
// MSG_SIZE 8 K and 32 K. Rows/s and MB/s (row bytes through the filter)
// from the start signal to the sink's end; the sink checks every row and
// counts each once, and a short or damaged stream fails the run.
//
// Run by hand: build/bench/clu_stage_bench --benchmark_filter=FilterStage
// One run on a shared 15-core machine (load 27), rows/s two nodes / one
// node: MSG_SIZE 8 K window 1 169k / 1.28M, 8 276k / 2.12M, 64 468k /
// 2.31M; 32 K window 1 316k / 2.17M, 8 815k / 2.66M, 64 711k / 2.77M
// (163 MB/s at best across processes, 555 MB/s on one node).
//
// The codec: encode and decode time and payload bytes of the
// operator trees that common queries plan into (a lone scan with a
// filter, a hash join, grouping under a sort, a set operation under an
// aggregate, a correlated sub-query link), through the call message
// writers and readers of exec/ship/.
//
// Run by hand: build/bench/clu_stage_bench --benchmark_filter=Ship
// Counters: bytes = payload bytes per plan.
// One run on a shared 15-core machine: encode 0.58-0.79 us, decode
// 1.6-1.9 us (the pause per round included) for 160-251 bytes a plan.
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/mem_ctx.h"
#include "cluster/call/rfc_msg.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/ops/aggr.h"
#include "exec/ops/hash_group.h"
#include "exec/ops/hash_join.h"
#include "exec/ops/order_by.h"
#include "exec/ops/set_oper.h"
#include "exec/ops/sub_lk.h"
#include "exec/ops/sub_qry.h"
#include "exec/scan/seq_scan.h"
#include "exec/ship/eval_msg.h"
#include "exec/ship/plan_msg.h"
#include "exec/ship/robj_tab.h"
#include "exec/sort.h"
#include "server/cluster_harness.h"
#include "tests/cluster/call_env.h"
#include "tests/common/types_init.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

struct ShipEnv {
  ThdScope thd;
  ExecThd ex{};
  MemCtx *plan = nullptr;
  Aggre *count = nullptr, *sum = nullptr;
  ShipEnv() {
    ensure_types();
    ensure_call_env();
    thd->exec = &ex;
    plan = create_link_mem(g_mem, false);
    thd->curr_mem = plan;
    for (Aggre *a : buildin_aggrs) {
      if (!a || !a->name) continue;
      if (!count && strcmp(a->name, "COUNT") == 0) count = a;
      if (!sum && strcmp(a->name, "SUM") == 0) sum = a;
    }
  }
  Eval *col(int32_t no, int32_t type) {
    EvColDesc cols[3] = {{TID_I4, 0, nullptr}, {TID_I4, 0, nullptr}, {TID_CHAR, -1, nullptr}};
    cols[no].type_id = type;
    return make_field_val(plan, cols, no, 0, 0);
  }
  Eval *i4(int32_t v) {
    ZMVar c{};
    var_set_scalar<int32_t>(&c, v);
    return make_const_node(plan, &c, TID_I4);
  }
  Eval *cmp(const char *op, Eval *l, Eval *r) {
    Operator *o = get_operator(op, get_type_by_id(l->type), get_type_by_id(r->type));
    Eval *e = make_oper_node(plan, o, l, r, nullptr);
    e->type = TID_BOOL;
    return e;
  }
  Eval **arr(std::vector<Eval *> v) {
    auto **a = (Eval **)mc_alloc0(plan, (uint32_t)(sizeof(Eval *) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
  }
  SeqScan *seq(int32_t tab, std::vector<Eval *> tgts, uint16_t step, Eval *flt = nullptr) {
    return new (plan) SeqScan(plan, 1, tab, arr(tgts), (int32_t)tgts.size(), nullptr, nullptr, 0, nullptr, nullptr, 0,
                              flt, nullptr, true, step, 1);
  }
};

ShipEnv &env() {
  static ShipEnv e;
  return e;
}

Scan *plan_of(int which) {
  ShipEnv &e = env();
  switch (which) {
    case 0:  // SELECT a, c FROM t WHERE a > 10 AND c IS NOT NULL
      return e.seq(11, {e.col(0, TID_I4), e.col(2, TID_CHAR)}, 1,
                   make_bool_and(e.plan, e.cmp(">", e.col(0, TID_I4), e.i4(10)), make_notnul(e.plan, e.col(2, TID_CHAR))));
    case 1: {  // SELECT t1.a, t1.c FROM t1 JOIN t2 ON t1.a = t2.a
      SeqScan *l = e.seq(11, {e.col(0, TID_I4), e.col(2, TID_CHAR)}, 1);
      SeqScan *r = e.seq(12, {e.col(0, TID_I4)}, 2);
      return new (e.plan) HashJoin(e.plan, 2, e.arr({make_scan_data(e.plan, l, 0, TID_I4), make_scan_data(e.plan, l, 1, TID_CHAR)}),
                                   l, r, 1, e.arr({make_scan_data(e.plan, l, 0, TID_I4)}),
                                   e.arr({make_scan_data(e.plan, r, 0, TID_I4)}), nullptr, nullptr, 0, 3, 1);
    }
    case 2: {  // SELECT b, COUNT(*), SUM(a) FROM t GROUP BY b ORDER BY 1
      SeqScan *s = e.seq(11, {e.col(0, TID_I4), e.col(1, TID_I4)}, 1);
      auto *kt = (TypeID *)mc_alloc0(e.plan, sizeof(TypeID));
      kt[0] = TID_I4;
      auto *cm = (CmpFunc *)mc_alloc0(e.plan, sizeof(CmpFunc));
      cm[0] = SysTypeI4->cmp_func;
      auto **ag = (Aggre **)mc_alloc0(e.plan, 2 * sizeof(Aggre *));
      ag[0] = e.count;
      ag[1] = e.sum;
      auto *g = new (e.plan) HashGroup(e.plan, s, 1, 2,
                                       e.arr({make_scan_data(e.plan, s, 1, TID_I4), e.i4(1), make_scan_data(e.plan, s, 0, TID_I4)}),
                                       kt, cm, ag, 1000, 2, 1);
      auto *k = (CmpItem *)mc_alloc0(e.plan, sizeof(CmpItem));
      *k = CmpItem{nullptr, 0, 1, TID_I4, SysTypeI4->cmp_func, nullptr, 0};
      return new (e.plan) OrderBy(e.plan, g, 1, e.arr({make_scan_data(e.plan, g, 0, TID_I4)}), k, 0, false, 0, false, 3, 1);
    }
    case 3: {  // SELECT COUNT(*) FROM (SELECT a FROM t1 UNION ALL SELECT a FROM t2)
      SeqScan *l = e.seq(11, {e.col(0, TID_I4)}, 1);
      SeqScan *r = e.seq(12, {e.col(0, TID_I4)}, 2);
      auto *u = new (e.plan) SetOper(e.plan, l, r, SETOP_UNION, true, 3, 1);
      auto *q = new (e.plan) SubQry(e.plan, u, 1, e.arr({make_scan_data(e.plan, u, 0, TID_I4)}), nullptr, nullptr, 4, 1);
      auto **ag = (Aggre **)mc_alloc0(e.plan, sizeof(Aggre *));
      ag[0] = e.count;
      return new (e.plan) Aggr(e.plan, q, e.arr({e.i4(1)}), 1, ag, nullptr, 5, 1);
    }
    default: {  // SELECT a FROM t1 WHERE b IN (SELECT a FROM t2 WHERE t2.a = t1.a)
      SeqScan *outer = e.seq(11, {e.col(0, TID_I4)}, 1);
      SeqScan *sub = e.seq(12, {e.col(0, TID_I4)}, 2);
      sub->filter = e.cmp("=", make_scan_data(e.plan, sub, 0, TID_I4), make_scan_data(e.plan, outer, 0, TID_I4));
      auto *cmps = (CmpFunc *)mc_alloc0(e.plan, sizeof(CmpFunc));
      cmps[0] = SysTypeI4->cmp_func;
      SubLk *lk = make_sublk(e.plan, SLK_ANY, ROP_EQ, e.arr({make_scan_data(e.plan, outer, 0, TID_I4)}),
                             e.arr({make_scan_data(e.plan, sub, 0, TID_I4)}), cmps, 1, 1, sub, true, 0, 0);
      Eval *link = make_sublink(e.plan, lk);
      link->type = TID_BOOL;
      outer->filter = link;
      return outer;
    }
  }
}

// One request buffer, reused; a chained payload is joined as the
// transport would join it.
struct ShipMsg {
  MsgBuff *buf = alloc_udp_lbuff(0);
  MsgBuff *joined = alloc_udp_lbuff(0);
  ~ShipMsg() {
    free_udp_buff(buf);
    free_udp_buff(joined);
  }
  uint32_t encode(Scan *s) {
    if (buf->next_frag) {
      free_udp_buff(buf->next_frag);
      buf->next_frag = nullptr;
    }
    call_head_init(buf, MSG_RFC_REQ);
    MsgBuff *w = buf;
    robj_tab().reset();
    msg_put_plan(nullptr, &w, s);
    robj_tab().reset();
    uint32_t n = 0;
    for (MsgBuff *b = buf; b; b = b->next_frag) n += b == w ? (uint32_t)call_cursor(b) : b->head.len - MSG_CALL_HEAD_SIZE;
    return n;
  }
  MsgBuff *reader() {
    uint32_t off = 0;
    for (MsgBuff *b = buf; b; b = b->next_frag) {
      uint32_t n = b->next_frag ? b->head.len - MSG_CALL_HEAD_SIZE : (uint32_t)call_cursor(b);
      memcpy(joined->msg() + MSG_CALL_HEAD_SIZE + off, b->msg() + MSG_CALL_HEAD_SIZE, n);
      off += n;
    }
    memcpy(joined->msg(), buf->msg(), MSG_CALL_HEAD_SIZE);
    joined->head.len = MSG_CALL_HEAD_SIZE + off;
    set_call_cursor(joined, 0);
    return joined;
  }
};

const char *kShapes[] = {"scan_filter", "hash_join", "group_order", "union_aggr", "correlated_in"};

void BM_ShipEncode(benchmark::State &st) {
  Scan *s = plan_of((int)st.range(0));
  ShipMsg m;
  uint32_t bytes = 0;
  for (auto _ : st) benchmark::DoNotOptimize(bytes = m.encode(s));
  st.counters["bytes"] = bytes;
  st.SetLabel(kShapes[st.range(0)]);
}
BENCHMARK(BM_ShipEncode)->DenseRange(0, 4);

void BM_ShipDecode(benchmark::State &st) {
  Scan *s = plan_of((int)st.range(0));
  ShipMsg m;
  uint32_t bytes = m.encode(s);
  MsgBuff *r = m.reader();
  MemCtx *saved = curr_thd->curr_mem;
  MemCtx *mem = create_link_mem(g_mem, false);
  curr_thd->curr_mem = mem;
  for (auto _ : st) {
    set_call_cursor(r, 0);
    robj_tab().reset();
    exec_thd()->frame_len = 0;
    benchmark::DoNotOptimize(msg_get_plan(r));
    robj_tab().done();
    // Each rebuilt tree lives in the stage's context; drop it per round.
    st.PauseTiming();
    mem->clear(mem);
    st.ResumeTiming();
  }
  curr_thd->curr_mem = saved;
  mc_free(mc_owner(mem), mem);
  st.counters["bytes"] = bytes;
  st.SetLabel(kShapes[st.range(0)]);
}
BENCHMARK(BM_ShipDecode)->DenseRange(0, 4);

}  // namespace

namespace {

constexpr int ROWS = 200000;
constexpr int ROW_SIZE = 200;

struct Key {
  int window, msg_size;
  bool operator<(const Key &o) const { return std::tie(window, msg_size) < std::tie(o.window, o.msg_size); }
};

Cluster *pair_of(const Key &k) {
  static std::map<Key, std::unique_ptr<Cluster>> pairs;
  auto it = pairs.find(k);
  if (it != pairs.end()) return it->second.get();
  ClusterOpts o;
  o.nodes = 2;
  o.roles = {"MSW", "W"};
  o.gates = 2;
  o.window = 2046;
  o.msg_size = k.msg_size;
  o.eje_window = k.window;
  auto c = std::make_unique<Cluster>(o);
  c->start_all();
  if (!c->wait_for(1, "Handshake ok,2 nodes detected", 120000) || !c->wait_for(1, "PROBE READY", 120000) ||
      !c->wait_for(2, "PROBE READY", 120000))
    return nullptr;
  return (pairs[k] = std::move(c)).get();
}

// One query: producer (node 1, step 1) -> filter (node `filter_node`,
// step 2) -> sink (node 1, step 3). Seconds, or -1 when the rows did not
// all arrive once and whole.
double run_query(Cluster &c, int filter_node, int seq) {
  std::string q = std::to_string(seq), f = std::to_string(filter_node);
  size_t from = c.out_size(1);
  c.post(1, "esink " + q + " 3 1");
  if (c.cmd(filter_node, "efilter 1 " + q + " 2 3 1 1", "EFILTER") != "EFILTER " + q) return -1;
  if (c.cmd(1, "eprod 1 " + q + " 1 2 " + f + " " + std::to_string(ROWS) + " " + std::to_string(ROW_SIZE), "EPROD") !=
      "EPROD " + q)
    return -1;
  auto t0 = std::chrono::steady_clock::now();
  c.post(1, "efire " + q + " 1 1 " + f + " 2");
  std::string tag = "ESINK " + q + " ";
  if (!c.wait_for(1, tag, 120000, from)) return -1;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::string out = c.out(1, from);
  std::istringstream in(out.substr(out.find(tag) + tag.size()));
  long rows = -1, distinct = -1, bad = -1;
  int level = -1, no = -1;
  in >> rows >> distinct >> bad >> level >> no;
  if (rows != ROWS || distinct != ROWS || bad != 0 || no != 0) return -1;
  return secs;
}

void BM_FilterStage(benchmark::State &st) {
  Key k{(int)st.range(0), (int)st.range(1)};
  int filter_node = (int)st.range(2);
  Cluster *c = pair_of(k);
  if (!c) {
    st.SkipWithError("the probes did not start");
    return;
  }
  static int seq = 0;
  for (auto _ : st) {
    double s = run_query(*c, filter_node, ++seq);
    if (s < 0) {
      st.SkipWithError("rows lost, doubled or damaged");
      return;
    }
    st.SetIterationTime(s);
  }
  st.counters["rows/s"] = benchmark::Counter((double)ROWS, benchmark::Counter::kIsIterationInvariantRate);
  st.counters["MB/s"] =
      benchmark::Counter((double)ROWS * ROW_SIZE / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  st.SetLabel(filter_node == 1 ? "one node" : "two nodes");
}

}  // namespace

// window, MSG_SIZE, node of the filter stage (1: all on one node).
BENCHMARK(BM_FilterStage)
    ->ArgsProduct({{1, 8, 64}, {8192, 32768}, {2, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
