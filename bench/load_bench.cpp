// Bulk loading over loopback: LOAD TABLE ... FROM STREAM with 1, 4 and 16
// parse x insert tasks, IMPORT TABLE ... FROM STREAM, INSERT with bound
// parameter arrays of 1,000 rows, and PostgreSQL's COPY ... FROM STDIN of
// the same generated text in the same run (skipped without libpq or a
// PostgreSQL installation). Rows of INTEGER, BIGINT, NUMERIC(12,2),
// VARCHAR(40) and DATETIME; each iteration loads a fresh table and checks
// its row count. Figures: rows/s and MB/s of text.
//
//   build/bench/load_bench                      (200,000 rows)
//   ZAMO_LOAD_BENCH_ROWS=10000000 build/bench/load_bench   (about 1 GB)
//
// The array INSERT carries the INTEGER and BIGINT columns only (the
// parameter block of the client library), so its MB/s counts those.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_pg.h"
#include "bench/bench_server.h"
#include "common/zm_client.h"

namespace {

// Holds the generated rows twice, as separate records for our own loads and as one CSV text for
// COPY, so both sides load the same values. The values come from the row number alone, so each run
// with the same row count repeats them. Row 1 is 1,1000003,1.01,name7919,2024-02-02 01:01:07.
struct Data {
  std::vector<std::string> recs;   // "a,b,c,v,d," (each field ended)
  std::string pg;                  // the same as CSV lines for COPY
  size_t bytes = 0;
  Data() {
    const char *e = getenv("ZAMO_LOAD_BENCH_ROWS");
    // Unset or empty means 200,000 rows; text that atoll cannot read as a number gives 0.
    int64_t n = e && *e ? atoll(e) : 200000;
    recs.reserve((size_t)n);
    for (int64_t i = 0; i < n; ++i) {
      char buf[160];
      int len = snprintf(buf, sizeof buf, "%lld,%lld,%lld.%02lld,name%lld,2024-%02d-%02d %02d:%02d:%02d",
                         (long long)i, (long long)(i * 1000003 % 9999991), (long long)(i % 100000),
                         (long long)(i % 100), (long long)(i * 7919 % 100003), (int)(i % 12) + 1, (int)(i % 28) + 1,
                         (int)(i % 24), (int)(i % 60), (int)(i * 7 % 60));
      std::string r(buf, (size_t)len);
      // The CSV line must be taken before the closing comma is added, or COPY would see a sixth,
      // empty column.
      pg += r + "\n";
      r += ",";
      // The extra 1 counts the newline delimiter, which the record itself does not hold. Row 0 has
      // 34 characters, so it counts 36 here and 35 in pg.
      bytes += r.size() + 1;
      recs.push_back(std::move(r));
    }
  }
};

// Built on the first call and shared by all benchmarks here. They call it before their timed
// loops, so generating the rows is not measured.
const Data &data() {
  static Data d;
  return d;
}

// Started on first use and kept until the process ends, so the benchmarks share one server and its
// tables.
BenchServer &server() {
  static BenchServer srv("zamo_load_bench", "enable_stream_import = TRUE;\r\n");
  return srv;
}

const char kCols[] = "(a INTEGER, b BIGINT, c NUMERIC(12,2), v VARCHAR(40), d DATETIME)";

// On false the benchmark is already marked as skipped, and the caller only has to return.
bool session(benchmark::State &state, ZmClient &c) {
  if (!server().ready()) {
    state.SkipWithError("server did not start");
    return false;
  }
  c.set_timeout(3600);
  if (!c.connect(server().port()) || !c.login("SYSDBA", "SYSDBA")) {
    state.SkipWithError("no session");
    return false;
  }
  return true;
}

bool fresh(benchmark::State &state, ZmClient &c, const std::string &t, const std::string &cols) {
  // The result is ignored because the table does not exist on the first run. If a table is really
  // left behind, the CREATE below fails and reports it.
  c.exec("DROP TABLE " + t);
  if (!c.exec("CREATE TABLE " + t + " " + cols).ok()) {
    state.SkipWithError("create table failed");
    return false;
  }
  return true;
}

// Compares the count as text, so rows that were lost or loaded twice turn the run into an error
// instead of a figure.
bool counted(benchmark::State &state, ZmClient &c, const std::string &t, size_t want) {
  ZmResult r = c.exec("SELECT COUNT(*) FROM " + t);
  if (!r.ok() || r.rows.empty() || r.text(0, 0) != std::to_string(want)) {
    state.SkipWithError("wrong row count");
    return false;
  }
  return true;
}

void rates(benchmark::State &state, size_t rows, size_t bytes) {
  // kIsRate divides the total by the elapsed time: 200,000 rows in 2 s show as 100,000 rows/s. A
  // MB is 1,000,000 bytes.
  double it = (double)state.iterations();
  state.counters["rows/s"] = benchmark::Counter(it * (double)rows, benchmark::Counter::kIsRate);
  state.counters["MB/s"] = benchmark::Counter(it * (double)bytes / 1e6, benchmark::Counter::kIsRate);
}

// range(0): parse tasks, range(1): insert tasks.
void BM_Load(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const Data &d = data();
  // PARALLEL takes the insert tasks first and the parse tasks second, the reverse of the argument
  // order. The registered pairs are equal, so a swap would not show in the results.
  const std::string sql = "LOAD TABLE lb FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ',' PARALLEL " +
                          std::to_string(state.range(1)) + ", " + std::to_string(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    bool made = fresh(state, c, "lb", kCols);
    state.ResumeTiming();
    if (!made) return;
    ZmStream st = c.stream_load(sql, 0, d.recs, 5000);
    if (!st.result.ok()) return state.SkipWithError(st.result.error.c_str());
    state.PauseTiming();
    bool ok = counted(state, c, "lb", d.recs.size());
    state.ResumeTiming();
    if (!ok) return;
  }
  rates(state, d.recs.size(), d.bytes);
}
// Real time is used because the client mostly waits for the server, and this thread's CPU time
// would miss that work.
BENCHMARK(BM_Load)->Args({1, 1})->Args({4, 4})->Args({16, 16})->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_StreamImport(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const Data &d = data();
  for (auto _ : state) {
    state.PauseTiming();
    bool made = fresh(state, c, "ib", kCols);
    state.ResumeTiming();
    if (!made) return;
    ZmStream st = c.stream_import("IMPORT TABLE ib FROM STREAM RECORDS DELIMITED BY '\n' FIELDS TERMINATED BY ','", 0,
                                  d.recs);
    if (!st.result.ok()) return state.SkipWithError(st.result.error.c_str());
    // An import can end well and still have reported records, so a single report also fails the
    // run.
    if (!st.reports.empty()) return state.SkipWithError(st.reports[0].message.c_str());
    state.PauseTiming();
    bool ok = counted(state, c, "ib", d.recs.size());
    state.ResumeTiming();
    if (!ok) return;
  }
  rates(state, d.recs.size(), d.bytes);
}
BENCHMARK(BM_StreamImport)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Groups of (INTEGER a, BIGINT b) as the parameter block: the first row
// with its descriptions, the rest in one chunk.
std::string groups_of(int64_t first, int n) {
  // High byte first.
  auto be16 = [](int v) { return std::string{(char)(v >> 8), (char)v}; };
  // Each value is preceded by its length in bytes, 4 here and 8 for the BIGINT, which is sent as
  // its high and then its low 32 bits.
  auto i4 = [](int64_t v) { return ZmClient::be32(4) + ZmClient::be32((uint32_t)v); };
  auto i8 = [](int64_t v) {
    return ZmClient::be32(8) + ZmClient::be32((uint32_t)((uint64_t)v >> 32)) + ZmClient::be32((uint32_t)v);
  };
  // Must stay the same formula as in Data, since the byte count of the array INSERT is taken from
  // those records. The row count check would not notice a difference.
  auto b_of = [](int64_t i) { return i * 1000003 % 9999991; };
  // Rows in the high 16 bits, columns in the low: 1,000 rows of 2 give 0x03E80002. So n must stay
  // below 65,536.
  std::string p = ZmClient::be32((uint32_t)n << 16 | 2);
  p += be16(0) + be16(0) + be16(5) + i4(first);
  p += be16(0) + be16(0) + be16(6) + i8(b_of(first));
  std::string chunk;
  // The 5 and 6 from the first row's descriptions return here as one byte before each value. A row
  // takes 9 + 13 = 22 bytes, so 999 rows make 21,978.
  for (int g = 1; g < n; ++g) chunk += std::string(1, (char)5) + i4(first + g) + std::string(1, (char)6) + i8(b_of(first + g));
  if (n > 1) p += ZmClient::be32((uint32_t)chunk.size()) + chunk;
  return p;
}

void BM_ArrayInsert1000(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const size_t rows = data().recs.size();
  size_t bytes = 0;
  // Length up to and including the second comma: "1,1000003," counts 10.
  for (const std::string &r : data().recs) bytes += r.find(',', r.find(',') + 1) + 1;
  for (auto _ : state) {
    state.PauseTiming();
    bool made = fresh(state, c, "ab", "(a INTEGER, b BIGINT)");
    state.ResumeTiming();
    if (!made) return;
    for (size_t i = 0; i < rows; i += 1000) {
      // The last group takes what is left, so row counts that are not multiples of 1,000 work.
      int n = (int)std::min<size_t>(1000, rows - i);
      // Building the parameter block is client work and stays off the clock.
      state.PauseTiming();
      std::string p = groups_of((int64_t)i, n);
      state.ResumeTiming();
      ZmResult r = c.exec("INSERT INTO ab VALUES (?, ?)", p);
      if (!r.ok()) return state.SkipWithError(r.error.c_str());
    }
    state.PauseTiming();
    bool ok = counted(state, c, "ab", rows);
    state.ResumeTiming();
    if (!ok) return;
  }
  rates(state, rows, bytes);
}
BENCHMARK(BM_ArrayInsert1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PgCopy(benchmark::State &state) {
  static BenchPg pg("zamo_load_pg");
  if (!pg.ready()) return state.SkipWithError(pg.why().c_str());
  PgConn c;
  if (!c.open(pg, "64MB")) return state.SkipWithError(c.error().c_str());
  const Data &d = data();
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP TABLE IF EXISTS lb");
    bool made = c.exec("CREATE TABLE lb (a INTEGER, b BIGINT, c NUMERIC(12,2), v VARCHAR(40), d TIMESTAMP)").ok();
    state.ResumeTiming();
    if (!made) return state.SkipWithError("create table failed");
#ifdef ZAMO_BENCH_LIBPQ
    PGconn *raw = c.raw();
    PGresult *r = PQexec(raw, "COPY lb FROM STDIN (FORMAT csv)");
    bool in = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!in) return state.SkipWithError("COPY refused");
    // PQputCopyData takes an int length, so the text goes in 1 MiB pieces. A piece may end in the
    // middle of a row, as libpq does not need row boundaries.
    const size_t piece = 1 << 20;
    for (size_t off = 0; off < d.pg.size(); off += piece)
      if (PQputCopyData(raw, d.pg.data() + off, (int)std::min(piece, d.pg.size() - off)) != 1)
        return state.SkipWithError("COPY data failed");
    if (PQputCopyEnd(raw, nullptr) != 1) return state.SkipWithError("COPY end failed");
    r = PQgetResult(raw);
    // The status is read before PQclear frees the result. The results must then be drained to null
    // before the connection accepts another command.
    bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    while ((r = PQgetResult(raw)) != nullptr) PQclear(r);
    if (!done) return state.SkipWithError("COPY failed");
#endif
    state.PauseTiming();
    PgRes cnt = c.exec("SELECT COUNT(*) FROM lb");
    state.ResumeTiming();
    if (!cnt.ok() || cnt.rows() != 1) return state.SkipWithError("count failed");
  }
  // Uses the size of the CSV text, one byte per row less than d.bytes because it has no closing
  // comma.
  rates(state, d.recs.size(), d.pg.size());
}
BENCHMARK(BM_PgCopy)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
