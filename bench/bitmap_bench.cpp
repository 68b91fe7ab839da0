// Bitmap index costs. Table row inserts per second (insert_heap_table: the
// heap row, then every index's entry) with 0, 1 and 3 bitmap indexes beside
// the same table with B-tree indexes on the same columns: a key of 20
// values, a filler of 10 values, and both. The split of one full piece
// into two new stores (split_bmplet) and the longest wait of an inserter
// into that piece while the split holds it. Rows are committed 1,000 at a
// time without waiting for the disk (redo log running, undo kept in it).
// The data home is made once in a temporary directory (removed at exit).
//
// Queries over the wire (BM_BmpQuery, BM_PgQuery, BM_BmpBuild): a table of
// ZAMO_BMP_QUERY_ROWS rows (default 1,000,000; the figures are taken at
// 10,000,000) with columns of 4, 16 and 100 distinct values, loaded with
// LOAD ... FROM STREAM into a server of ours with a bitmap index on each,
// and into PostgreSQL 15 with B-tree indexes on the same columns (its
// BitmapAnd / BitmapOr plans), in the same run. Per query (AND of three
// equalities, OR of three, a range of the 100-value column, the range
// AND an equality) ms per query through the indexes, beside a sequential
// scan of the same table without indexes; both sides must count the same
// rows. BM_BmpBuild times CREATE INDEX on the 100-value column by each
// road (row by row: a server whose merge threshold is above the row
// count; merge: the default) at ZAMO_BMP_QUERY_ROWS rows.
//
//   build/bench/bitmap_bench --benchmark_filter='Query|Build'
//   ZAMO_BMP_QUERY_ROWS=10000000 build/bench/bitmap_bench --benchmark_filter='Query|Build'
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench/bench_pg.h"
#include "bench/bench_server.h"
#include "bench_home.h"
#include "common/zm_client.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/btree/bt_idx.h"
#include "storage/btree/btlet.h"
#include "storage/btree/tab_row.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans_life.h"

namespace {

constexpr int ROWS = 50000;
const uint8_t kTypes[2] = {0, 0};
const IdxKeyCol kKey[1] = {{0, nullptr}};
const IdxKeyCol kFill[1] = {{1, nullptr}};
const IdxKeyCol kBoth[2] = {{0, nullptr}, {1, nullptr}};

struct Home {
  Tablespace *ts = bench_home_make({.name = "bitmap",
                                    .groups = 16,
                                    .buff_mb = 1024,
                                    .buff_thds = true,
                                    .trans = true,
                                    .redo_mb = 512,
                                    .use_undo_space = false,
                                    .log_only_chkpt = true,
                                    .sys_mb = 16,
                                    .data = {"DATA1", "/DATA/BMP.DBF", 512, 256}});
  uint32_t next_gsto = 5000;
  std::mutex mu;
  std::map<uint32_t, Store *> heaps;

  Home() { init_heap_undo(); }
  // kind 0 heap, 1 B-tree piece, 2 bitmap piece, 3 bare store.
  Store *new_store(int kind) {
    std::lock_guard<std::mutex> g(mu);
    uint32_t n = next_gsto++;
    Store *s = create_store(n, 0, STO_MAJOR, 0, 0, 0, ts->number);
    if (kind == 1) get_btlet_info(0, s->store_no, 2);
    if (kind == 2) get_bmplet_info(0, s->store_no, 2);
    if (kind == 0) heaps[n] = s;
    return s;
  }
};

Home &home() {
  static Home h;
  return h;
}

Store *heap_of(uint32_t g) {
  std::lock_guard<std::mutex> l(home().mu);
  auto it = home().heaps.find(g);
  return it == home().heaps.end() ? nullptr : it->second;
}

BmpIdx g_idx[3];
BtIdx *g_idxs[3] = {&g_idx[0].base, &g_idx[1].base, &g_idx[2].base};
TabRows g_tab{};

void make_table(int idx_num, bool bitmap) {
  g_tab = TabRows{"T", ROWS_HEAP, home().new_store(0), 0, g_idxs, idx_num, false, 0, 0, 0};
  for (int i = 0; i < idx_num; ++i) {
    BtIdx &b = g_idx[i].base;
    b = BtIdx{};
    b.name = "IX";
    b.def = i == 0 ? IdxRowDef{1, kKey} : i == 1 ? IdxRowDef{1, kFill} : IdxRowDef{2, kBoth};
    b.types = kTypes;
    b.sto = home().new_store(bitmap ? 2 : 1);
    b.usable = true;
    b.ops = bitmap ? &bmp_idx_ops : nullptr;
  }
}

// Rows of 20 key values and 10 filler values, committed 1,000 at a time.
void run_rows(benchmark::State &state) {
  ZMVar cells[2] = {};
  Record rec{2, cells};
  int64_t n = 0;
  begin_trans(false);
  for (auto _ : state) {
    std::string k = "key" + std::to_string(n % 20), f = "filler-" + std::to_string((n * 7) % 10) + std::string(50, 'f');
    SetData(&cells[0], k.data(), (uint32_t)k.size());
    SetData(&cells[1], f.data(), (uint32_t)f.size());
    try {
      insert_heap_table(&g_tab, &rec, 0);
    } catch (ZMEx &e) {
      state.SkipWithError(("insert failed: " + std::to_string(e.no)).c_str());
      break;
    }
    if (++n % 1000 == 0) {
      commit_trans();
      begin_trans(false);
    }
  }
  commit_trans();
  var_release(&cells[0]);
  var_release(&cells[1]);
  state.SetItemsProcessed(state.iterations());
}

// arg: indexes of the table.
void BM_BitmapIdxRowInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  set_major_store_fn(heap_of);
  make_table((int)state.range(0), true);
  run_rows(state);
}
BENCHMARK(BM_BitmapIdxRowInsert)->Arg(0)->Arg(1)->Arg(3)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_BtreeIdxRowInsert(benchmark::State &state) {
  home();
  bench_thd_start();
  set_major_store_fn(heap_of);
  make_table((int)state.range(0), false);
  run_rows(state);
}
BENCHMARK(BM_BtreeIdxRowInsert)->Arg(0)->Arg(1)->Arg(3)->Iterations(ROWS)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A piece of 1,000-byte-class rows filled to its full flag.
int bmp_fill(Store *s, int64_t start) {
  std::string pad(200, 'p');
  int n = 0;
  for (int64_t i = start;; ++i, ++n) {
    std::string k = std::to_string(i % 5000) + pad;
    std::vector<uint8_t> row(BMP_LROW_HEAD + 2 + k.size(), 0);
    bmp_set_row_pos(row.data(), 64 * i);
    bmp_wr16(row.data(), 16, (int)row.size());
    bmp_wr16(row.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
    memcpy(row.data() + BMP_LROW_HEAD + 2, k.data(), k.size());
    if (bmplet_insert(s, row.data(), kTypes, 1) != 0) return n;
  }
}

// The split of one full piece into two new stores; with a second thread
// inserting into the piece meanwhile, `stall_us` is its longest insert.
void BM_BmpPieceSplit(benchmark::State &state) {
  home();
  bench_thd_start();
  begin_trans(false);
  Store *full = home().new_store(2);
  int rows = bmp_fill(full, 0);
  // The full flag off again: the inserter's rows set bits of existing
  // windows (no split needed), so it only waits for the split's lock.
  full->copy_flags &= (uint8_t)~STO_C_FULL;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> worst_us{0};
  std::thread ins;
  if (state.range(0)) {
    ins = std::thread([&] {
      bench_thd_start();
      begin_trans(false);
      std::string pad(200, 'p');
      for (int64_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        std::string k = std::to_string(i % 5000) + pad;
        std::vector<uint8_t> row(BMP_LROW_HEAD + 2 + k.size(), 0);
        bmp_set_row_pos(row.data(), 64 * (i % 5000) + 1);
        bmp_wr16(row.data(), 16, (int)row.size());
        bmp_wr16(row.data(), BMP_LROW_HEAD, BMP_LROW_HEAD + 2);
        memcpy(row.data() + BMP_LROW_HEAD + 2, k.data(), k.size());
        auto t0 = std::chrono::steady_clock::now();
        (void)bmplet_insert(full, row.data(), kTypes, 1);
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        if (us > worst_us.load(std::memory_order_relaxed)) worst_us.store(us, std::memory_order_relaxed);
      }
      commit_trans();
    });
  }
  for (auto _ : state) {
    Store *lo = home().new_store(3), *hi = home().new_store(3);
    IpgStoreLock x(full->store_no, LOCK_X);
    uint8_t *d = split_bmplet(full, lo, hi, 1);
    mc_free(curr_mem(), d);
  }
  stop = true;
  if (ins.joinable()) ins.join();
  commit_trans();
  state.counters["piece_rows"] = rows;
  if (state.range(0)) state.counters["stall_us"] = (double)worst_us.load();
}
BENCHMARK(BM_BmpPieceSplit)->Arg(0)->Arg(1)->Iterations(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- Queries over the wire ---------------------------------------------------

int64_t query_rows() {
  const char *e = getenv("ZAMO_BMP_QUERY_ROWS");
  return e && *e ? atoll(e) : 1000000;
}

// "a,c4,c16,c100," per row (each field ended); the same as CSV for COPY.
struct QryData {
  std::vector<std::string> recs;
  std::string pg;
  QryData() {
    int64_t n = query_rows();
    recs.reserve((size_t)n);
    for (int64_t i = 0; i < n; ++i) {
      char b[64];
      int len = snprintf(b, sizeof b, "%lld,%lld,%lld,%lld", (long long)i, (long long)(i % 4),
                         (long long)(i * 7 % 16), (long long)(i * 13 % 100));
      std::string r(b, (size_t)len);
      pg += r + "\n";
      recs.push_back(r + ",");
    }
  }
};
const QryData &qry_data() {
  static QryData d;
  return d;
}

const char *const kQueries[] = {
    "c4 = 1 AND c16 = 3 AND c100 = 7",
    "c4 = 1 OR c16 = 3 OR c100 = 7",
    "c100 BETWEEN 10 AND 14",
    "c100 BETWEEN 10 AND 14 AND c16 = 5",
};

const char kQryCols[] = "(a INTEGER, c4 INTEGER, c16 INTEGER, c100 INTEGER)";

bool qry_session(benchmark::State &state, BenchServer &srv, ZmClient &c) {
  if (!srv.ready()) {
    state.SkipWithError("server did not start");
    return false;
  }
  c.set_timeout(36000);
  if (!c.connect(srv.port()) || !c.login("SYSDBA", "SYSDBA")) {
    state.SkipWithError("no session");
    return false;
  }
  return true;
}

// A fresh table `t` holding the data; false (and the benchmark skipped)
// when any step fails.
bool qry_load(benchmark::State &state, ZmClient &c, const std::string &t) {
  c.exec("DROP TABLE " + t);
  if (!c.exec("CREATE TABLE " + t + " " + kQryCols).ok()) {
    state.SkipWithError("create table failed");
    return false;
  }
  ZmStream st = c.stream_load("LOAD TABLE " + t + " FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','",
                              0, qry_data().recs, 5000);
  if (!st.result.ok()) {
    state.SkipWithError(st.result.error.c_str());
    return false;
  }
  return true;
}

BenchServer &qry_server() {
  static BenchServer srv("zamo_bitmap_bench", "enable_stream_import = TRUE;\r\nmax_trans_modify = 0;\r\n");
  return srv;
}

// The indexed table bq and its plain copy bs, made once.
bool qry_tables(benchmark::State &state, ZmClient &c) {
  static int made = 0;  // 1 ready, -1 failed
  if (made == 0) {
    made = -1;
    if (!qry_load(state, c, "bq") || !qry_load(state, c, "bs")) return false;
    for (const char *col : {"c4", "c16", "c100"})
      if (!c.exec(std::string("CREATE INDEX bq_") + col + " ON bq(" + col + ") INDEXTYPE IS BITMAP").ok()) {
        state.SkipWithError("create index failed");
        return false;
      }
    made = 1;
  }
  if (made < 0) state.SkipWithError("tables not made");
  return made > 0;
}

std::string zm_count(ZmClient &c, const std::string &sql) {
  ZmResult r = c.exec(sql);
  return r.ok() && !r.rows.empty() ? r.text(0, 0) : "?";
}

// range(0): the query; range(1): 1 through the bitmap indexes, 0 the
// sequential scan of the copy without them.
void BM_BmpQuery(benchmark::State &state) {
  ZmClient c;
  if (!qry_session(state, qry_server(), c) || !qry_tables(state, c)) return;
  std::string where = kQueries[state.range(0)];
  std::string sql = std::string("SELECT COUNT(*) FROM ") + (state.range(1) ? "bq" : "bs") + " WHERE " + where;
  std::string plan;
  ZmResult e = c.exec("EXPLAIN " + sql);
  for (size_t i = 0; e.ok() && i < e.rows.size(); ++i) plan += e.text(i, 0);
  if (state.range(1) && plan.find("BitmapScan") == std::string::npos) return state.SkipWithError("no bitmap plan");
  std::string want = zm_count(c, std::string("SELECT COUNT(*) FROM bs WHERE ") + where);
  for (auto _ : state) {
    std::string got = zm_count(c, sql);
    if (got != want) return state.SkipWithError("counts differ");
  }
  state.SetLabel(where);
}
BENCHMARK(BM_BmpQuery)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_PgQuery(benchmark::State &state) {
  static BenchPg pg("zamo_bitmap_pg");
  if (!pg.ready()) return state.SkipWithError(pg.why().c_str());
  PgConn c;
  if (!c.open(pg, "64MB")) return state.SkipWithError(c.error().c_str());
#ifdef ZAMO_BENCH_LIBPQ
  static bool made = false;
  if (!made) {
    c.exec("DROP TABLE IF EXISTS bq");
    if (!c.exec(std::string("CREATE TABLE bq ") + kQryCols).ok()) return state.SkipWithError("create table failed");
    PGconn *raw = c.raw();
    PGresult *r = PQexec(raw, "COPY bq FROM STDIN (FORMAT csv)");
    bool in = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!in) return state.SkipWithError("COPY refused");
    const std::string &d = qry_data().pg;
    for (size_t off = 0; off < d.size(); off += 1 << 20)
      if (PQputCopyData(raw, d.data() + off, (int)std::min<size_t>(1 << 20, d.size() - off)) != 1)
        return state.SkipWithError("COPY data failed");
    if (PQputCopyEnd(raw, nullptr) != 1) return state.SkipWithError("COPY end failed");
    while (PGresult *x = PQgetResult(raw)) PQclear(x);
    for (const char *col : {"c4", "c16", "c100"})
      if (!c.exec(std::string("CREATE INDEX bq_") + col + " ON bq(" + col + ")").ok())
        return state.SkipWithError("create index failed");
    c.exec("ANALYZE bq");
    made = true;
  }
  std::string sql = std::string("SELECT COUNT(*) FROM bq WHERE ") + kQueries[state.range(0)];
  // The plain scan: PostgreSQL kept from its index paths.
  if (state.range(1) == 0) c.exec("SET enable_bitmapscan = off; SET enable_indexscan = off; SET enable_indexonlyscan = off");
  for (auto _ : state) {
    PGresult *r = PQexec(c.raw(), sql.c_str());
    bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    PQclear(r);
    if (!ok) return state.SkipWithError("query failed");
  }
  state.SetLabel(kQueries[state.range(0)]);
#endif
}
BENCHMARK(BM_PgQuery)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// range(0): 0 row by row, 1 by merge.
void BM_BmpBuild(benchmark::State &state) {
  static BenchServer by_rows("zamo_bitmap_rows",
                             "enable_stream_import = TRUE;\r\nmax_trans_modify = 0;\r\nbmp_build_merge_rows = 2147483647;\r\n");
  BenchServer &srv = state.range(0) ? qry_server() : by_rows;
  ZmClient c;
  if (!qry_session(state, srv, c) || !qry_load(state, c, "bb")) return;
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP INDEX bb_c100");
    state.ResumeTiming();
    if (!c.exec("CREATE INDEX bb_c100 ON bb(c100) INDEXTYPE IS BITMAP").ok())
      return state.SkipWithError("create index failed");
  }
  state.counters["rows"] = (double)query_rows();
  state.SetLabel(state.range(0) ? "merge" : "row by row");
}
BENCHMARK(BM_BmpBuild)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
