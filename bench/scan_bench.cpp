// Heap table scans over one committed table: SeqScan rows per second in
// hold mode (rows returned from the locked block) and copy mode (each row
// copied out), with a filter that 1, 50 and 100 % of the rows pass; and
// UIdxScan fetch rows per second over sorted positions (every row, and
// every 10th); and BtIdxScan over a one-piece index on B of the first
// ZAMO_IDX_ROWS rows (default 100,000): point lookups per second, range
// rows per second, and probe-key batches of 1, 100 and 10,000 keys
// (lookups per second). The table is a chain of global stores on this node holding
// N rows (a INTEGER = i % 100, b CHAR(20)), N from ZAMO_SCAN_ROWS
// (default 1,000,000; the comparison with another server uses 10,000,000
// and needs a buffer pool that holds the table: ZAMO_SCAN_BUFF_MB).
//
// Rows per second are the items_per_second counter; "rows" is what one
// pass returned.
//
// One run at 10M rows, RelWithDebInfo, on a shared machine under load
// (about 30 on 15 cores: read the figures as rough), beside PostgreSQL 15
// (Debian 15.18, parallel workers off, shared_buffers 2 GB holding the
// table, SELECT count(b) ... WHERE a < pct; fetches by ctid = ANY of a
// sorted tid array), million rows per second:
//                       here (CPU time)   PostgreSQL (wall, best of 3)
//   scan 1 %  hold/copy   14.0 / 13.8          16.6
//   scan 50 % hold/copy   10.6 /  6.7          13.1
//   scan 100 % hold/copy   8.1 /  4.8          10.8
//   fetch every row           12.3              4.7
//   fetch every 10th row       4.8              3.6
//
// Index scans, one run (100,000 indexed rows, RelWithDebInfo, machine
// loaded about 12): point lookups 565k/s, range rows 7.0M/s (11,111 rows),
// probe batches of 1 / 100 / 10,000 keys 741k / 901k / 457k lookups/s.
//
// BM_SeqScanCols, the planner's column references as targets (four a row,
// every row passing), 1M rows, median of 5, machine loaded 40: 94.8 ms
// (10.6M rows/s) before the target list read the row's head once, 62.6 ms
// (16.3M rows/s) after.
// Not compared with another server yet.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "bench_home.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gstore.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/scan_cols.h"
#include "exec/scan/seq_scan.h"
#include "exec/scan/uidx_scan.h"
#include "runtime/sys_state.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "tests/cluster/one_copy.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

constexpr uint32_t kFirstGsto = 5000;
constexpr uint64_t kObjKey = (uint64_t)1 << 32 | 77;

struct ScanTable {
  Table tab{};
  FieldInfo cols[2]{};
  ExecThd ex{};
  LinkMem *plan = nullptr;
  int64_t rows = 0;
  RowPosTab all_pos;   // every row's global position, ascending
  std::vector<std::string> keys;  // B of the indexed rows, in row order
};

// A one-piece B-tree index on column B.
struct ScanIndex {
  int32_t key_cols[1] = {1};
  uint8_t key_types[1] = {(uint8_t)TID_CHAR};
  uint8_t types[1] = {(uint8_t)TID_CHAR};
  IdxKey keys[1]{};
  void *lets[1] = {nullptr};
  IdxParti parti{};
  Index ix{};
};

ScanIndex *g_ix = nullptr;
constexpr uint32_t kIdxGsto = 4990;

ScanTable *g_t = nullptr;

long env_num(const char *name, long dflt) {
  const char *v = getenv(name);
  return v && *v ? atol(v) : dflt;
}

void put_entry(uint32_t g, uint32_t head, uint32_t next, bool is_head, uint32_t store_no) {
  cache_one_copy({.gsto_no = g,
                  .store_no = store_no,
                  .node = (uint16_t)my_node_id,
                  .obj_id = kObjKey,
                  .head = is_head,
                  .head_no = head,
                  .next_no = next});
}

// One pass of `s` over a fresh frame (`prepare` between init and begin):
// the rows it returned.
int64_t scan_rows(Scan *s, uint32_t frame_len, const std::function<void(char *)> &prepare = nullptr) {
  char *frame = exec_new_frame(curr_mem(), frame_len);
  s->init(frame);
  if (prepare) prepare(frame);
  int64_t n = 0;
  if (s->begin(frame))
    while (s->next(frame)) ++n;
  s->stop(frame);
  s->clean(frame);
  mc_free(mc_owner(frame), frame);
  return n;
}

// The table: rows inserted into one store after another, committed every
// 10,000 rows; then the stores chained as one partition's global stores.
void setup_once() {
  if (g_t) return;
  long n = env_num("ZAMO_SCAN_ROWS", 1000000);
  long idx_rows = env_num("ZAMO_IDX_ROWS", 100000);
  int buff = (int)env_num("ZAMO_SCAN_BUFF_MB", 256);
  int data_mb = (int)(n / 1000000 + 1) * 96;
  // Nothing checkpoints here: the two log files must hold every insert.
  int redo_mb = (int)(n / 1000000 + 1) * 160;
  Tablespace *ts = bench_home_make({.name = "scan",
                                    .groups = 16,
                                    .buff_mb = buff,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = redo_mb,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/DATA1.DBF", data_mb, 64}});
  init_heap_undo();
  clu_setup_single();
  master_grp_num = 3;
  masters = new MasterGrp[3]{{1, 0}, {1, 0}, {1, 0}};
  init_gstore_mgr();
  init_dtype_tab();
  init_buildin_ops();
  init_buildin_mthds();
  init_converts_map();

  g_t = new ScanTable;
  ScanTable &t = *g_t;
  curr_thd->exec = &t.ex;
  t.plan = create_link_mem(g_mem, false);
  t.cols[0] = FieldInfo{};
  t.cols[0].name = "A";
  t.cols[0].type_id = TID_I4;
  t.cols[0].type = get_type_by_id(TID_I4);
  t.cols[1].name = "B";
  t.cols[1].type_id = TID_CHAR;
  t.cols[1].type = get_type_by_id(TID_CHAR);
  t.tab.db_id = 1;
  t.tab.obj_id = 77;
  t.tab.name = (char *)"SCAN_T";
  t.tab.field_num = 2;
  t.tab.fields = t.cols;
  t.tab.parti_num = t.tab.subparti_num = 1;

  std::vector<Store *> stores;
  auto add_store = [&] {
    stores.push_back(create_store(kFirstGsto + (uint32_t)stores.size(), 0, STO_MAJOR, 0, 0, 0, ts->number));
  };
  add_store();
  ZMVar cells[2]{};
  std::string b(20, 'b');
  begin_trans(false);
  for (long i = 0; i < n; ++i) {
    var_set_scalar<int32_t>(&cells[0], (int32_t)(i % 100));
    memcpy(b.data(), std::to_string(i).c_str(), std::to_string(i).size());
    SetData(&cells[1], b.data(), (uint32_t)b.size());
    Record rec{2, cells};
    Row *r = make_heap_row(g_mem, &rec, false);
    ROWID id{};
    int rc = insert_heap_row(stores.back(), r, 0, id, 0);
    if (rc == HEAP_FULL) {
      add_store();
      rc = insert_heap_row(stores.back(), r, 0, id, 0);
    }
    mc_free(mc_owner(r), r);
    if (rc != 0) {
      fprintf(stderr, "scan_bench: insert failed (%d)\n", rc);
      exit(1);
    }
    t.all_pos.push_back(id.pos);
    if (i < idx_rows) t.keys.push_back(b);
    if ((i + 1) % 10000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  var_release(&cells[1]);
  uint32_t head = kFirstGsto, tail = kFirstGsto + (uint32_t)stores.size() - 1;
  for (size_t i = 0; i < stores.size(); ++i) {
    uint32_t g = kFirstGsto + (uint32_t)i;
    uint32_t next = i + 1 < stores.size() ? g + 1 : 0;
    put_entry(g, i == 0 ? tail : head, next, i == 0, stores[i]->store_no);
  }
  t.tab.gsto_no = head;
  t.tab.gsto_nos = &t.tab.gsto_no;
  t.rows = n;

  g_ix = new ScanIndex;
  ScanIndex &x = *g_ix;
  Store *piece = create_store(kIdxGsto, 0, STO_MAJOR, 0, 0, 0, ts->number);
  cache_one_copy({.gsto_no = kIdxGsto, .store_no = piece->store_no, .node = (uint16_t)my_node_id, .obj_id = kObjKey});
  btlet_init_root_page(piece, false, false);
  for (size_t i = 0; i < t.keys.size(); ++i) {
    const std::string &k = t.keys[i];
    std::vector<uint8_t> r((size_t)BT_LROW_HEAD + 2 + k.size(), 0);
    bt_set_lrow_pos(r.data(), t.all_pos[(int64_t)i]);
    bt_wr16(r.data(), 8, (int16_t)r.size());
    bt_wr16(r.data(), BT_LROW_HEAD, (int16_t)(BT_LROW_HEAD + 2));
    memcpy(r.data() + BT_LROW_HEAD + 2, k.data(), k.size());
    if (btlet_insert(piece, r.data(), x.types, 1) != 0) {
      fprintf(stderr, "scan_bench: index insert failed\n");
      exit(1);
    }
  }
  x.lets[0] = get_btlet_info((uint16_t)my_node_id, piece->store_no, 1);
  x.parti.head_gsto_no = kIdxGsto;
  x.parti.let_num = 1;
  x.parti.lets = x.lets;
  x.keys[0].field_no = 1;
  x.keys[0].type_id = TID_CHAR;
  x.ix.db_id = 1;
  x.ix.table_id = 77;
  x.ix.index_id = 5;
  x.ix.index_name = (char *)"SCAN_IX";
  x.ix.table = &t.tab;
  x.ix.key_num = 1;
  x.ix.key_cols = x.key_cols;
  x.ix.key_types = x.key_types;
  x.ix.keys = x.keys;
  x.ix.usable = 1;
  x.ix.parti_num = x.ix.subparti_num = 1;
  x.ix.idx_partis = &x.parti;
}

// a < pct: pct % of the rows pass (a is i % 100).
Eval *a_below(int pct) {
  ScanTable &t = *g_t;
  TType *ty = get_type_by_id(TID_I4);
  Operator *op = get_operator("<", ty, ty);
  ZMVar c{};
  var_set_scalar<int32_t>(&c, pct);
  Eval *e = make_oper_node(t.plan, op, make_row_img_col(t.plan, 0, 0, TID_I4), make_const_node(t.plan, &c, TID_I4),
                           nullptr);
  e->type = op->result->type_id;
  return e;
}

Eval **both_cols() {
  ScanTable &t = *g_t;
  Eval **tg = (Eval **)mc_alloc0(t.plan, 2 * sizeof(Eval *));
  tg[0] = make_row_img_col(t.plan, 0, 0, TID_I4);
  tg[1] = make_row_img_col(t.plan, 0, 1, TID_CHAR);
  return tg;
}

// Every row of the table read once an iteration, in one transaction.
void time_seq_scan(benchmark::State &st, Scan *s) {
  begin_trans(true);
  int64_t got = 0;
  for (auto _ : st) got = scan_rows(s, g_t->ex.frame_len);
  commit_trans();
  st.counters["rows"] = (double)got;
  st.SetItemsProcessed(st.iterations() * g_t->rows);
}

// The planner's form of the targets: table column references (as
// SELECT a, b, a, b reads them: four cells a row, the width of a join's
// probe side), every row passing.
void BM_SeqScanCols(benchmark::State &st) {
  setup_once();
  ScanTable &t = *g_t;
  exec_reset_planning(&t.ex);
  Eval **tg = (Eval **)mc_alloc0(t.plan, 4 * sizeof(Eval *));
  for (int i = 0; i < 4; ++i) tg[i] = scan_field(t.plan, &t.tab, i % 2);
  SeqScan *s = new (t.plan) SeqScan(&t.tab, tg, 4, nullptr, nullptr, false, false);
  s->plain_read = 1;
  time_seq_scan(st, s);
}
BENCHMARK(BM_SeqScanCols)->Unit(benchmark::kMillisecond);

// Args: percent passing, hold (1) or copy (0) mode.
void BM_SeqScan(benchmark::State &st) {
  setup_once();
  ScanTable &t = *g_t;
  exec_reset_planning(&t.ex);
  SeqScan *s = new (t.plan) SeqScan(&t.tab, both_cols(), 2, a_below((int)st.range(0)), nullptr, false, false);
  s->plain_read = st.range(1) ? 1 : 0;
  time_seq_scan(st, s);
}
BENCHMARK(BM_SeqScan)
    ->ArgNames({"pct", "hold"})
    ->Args({1, 1})
    ->Args({50, 1})
    ->Args({100, 1})
    ->Args({1, 0})
    ->Args({50, 0})
    ->Args({100, 0})
    ->Unit(benchmark::kMillisecond);

// Arg: every k-th row's position, sorted, fetched in one group.
void BM_FetchSorted(benchmark::State &st) {
  setup_once();
  ScanTable &t = *g_t;
  RowPosTab pos;
  for (int64_t i = 0; i < t.all_pos.size(); i += st.range(0)) pos.push_back(t.all_pos[i]);
  LPosTab lpos = GPos2LPos(pos, 0, false, true, true, kObjKey);
  pos.release();
  exec_reset_planning(&t.ex);
  UIdxScan *u = new (t.plan) UIdxScan(both_cols(), 2, nullptr, false, true);
  begin_trans(true);
  int64_t got = 0;
  for (auto _ : st) {
    got = scan_rows(u, t.ex.frame_len, [&](char *frame) { u->set_group(frame, lpos, 0, (int32_t)lpos.size() - 1); });
  }
  commit_trans();
  lpos.release();
  st.counters["rows"] = (double)got;
  st.SetItemsProcessed(st.iterations() * got);
}
BENCHMARK(BM_FetchSorted)->ArgName("every")->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

Eval *text_const(const std::string &v) {
  ZMVar c{};
  SetData(&c, v.data(), (uint32_t)v.size());
  Eval *e = make_const_node(g_t->plan, &c, TID_CHAR);
  var_release(&c);
  return e;
}

// Bounds: value Evals, or the open marks.
BtIdxScan *range_scan(Eval *l, Eval *h) {
  ScanTable &t = *g_t;
  exec_reset_planning(&t.ex);
  IKey **lows = (IKey **)mc_alloc0(t.plan, 2 * sizeof(IKey *));
  IKey **highs = (IKey **)mc_alloc0(t.plan, 2 * sizeof(IKey *));
  lows[0] = make_ikey(t.plan, 1, &l);
  highs[0] = make_ikey(t.plan, 1, &h);
  return new (t.plan) BtIdxScan(t.plan, &g_ix->ix, both_cols(), 2, lows, highs, 1, nullptr, nullptr, nullptr, false,
                                false);
}

// Point lookups of keys spread over the index: lookups per second.
void BM_IdxPoint(benchmark::State &st) {
  setup_once();
  ScanTable &t = *g_t;
  constexpr int kKeys = 64;
  std::vector<BtIdxScan *> scans;
  for (int i = 0; i < kKeys; ++i) {
    const std::string &k = t.keys[(size_t)i * 7919 % t.keys.size()];
    scans.push_back(range_scan(text_const(k), text_const(k)));
  }
  uint32_t len = t.ex.frame_len;
  begin_trans(true);
  int64_t got = 0, i = 0;
  for (auto _ : st) got += scan_rows(scans[(size_t)(i++ % kKeys)], len);
  commit_trans();
  if (got != st.iterations()) st.SkipWithError("a key was not found once");
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_IdxPoint)->Unit(benchmark::kMicrosecond);

// Keys beginning with "5" (about a ninth of the index): rows per second.
void BM_IdxRange(benchmark::State &st) {
  setup_once();
  BtIdxScan *s = range_scan(text_const("5"), text_const("6"));
  uint32_t len = g_t->ex.frame_len;
  begin_trans(true);
  int64_t got = 0;
  for (auto _ : st) got = scan_rows(s, len);
  commit_trans();
  st.counters["rows"] = (double)got;
  st.SetItemsProcessed(st.iterations() * got);
}
BENCHMARK(BM_IdxRange)->Unit(benchmark::kMillisecond);

// Arg: keys per probe batch, spread over the index: lookups per second.
void BM_IdxProbe(benchmark::State &st) {
  setup_once();
  ScanTable &t = *g_t;
  auto n = (size_t)st.range(0);
  std::vector<KeyEntry> ents(n);
  std::vector<Key> keys(n);
  XVec1K<Key *> vec;
  for (size_t i = 0; i < n; ++i) {
    const std::string &k = t.keys[i * 7919 % t.keys.size()];
    ents[i].type_id = TID_CHAR;
    SetData(&ents[i].val, k.data(), (uint32_t)k.size());
    keys[i] = Key{1, &ents[i]};
    vec.push_back(&keys[i]);
  }
  // Open on both sides: the scan waits for its probe keys.
  BtIdxScan *s = range_scan(IKEY_BELOW, IKEY_ABOVE);
  char *frame = exec_new_frame(curr_mem(), t.ex.frame_len);
  begin_trans(true);
  s->init(frame);
  int64_t got = 0;
  for (auto _ : st) {
    got = 0;
    if (s->begin(frame, vec))
      while (s->next(frame)) ++got;
    s->stop(frame);
  }
  s->clean(frame);
  commit_trans();
  mc_free(mc_owner(frame), frame);
  for (KeyEntry &e : ents) var_release(&e.val);
  vec.release();
  st.counters["rows"] = (double)got;
  st.SetItemsProcessed(st.iterations() * (int64_t)n);
}
BENCHMARK(BM_IdxProbe)->ArgName("keys")->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
