// Prepared and cursor statements against a real server over loopback:
// a one-row SELECT by key run from its prepared plan (`? p` with the key
// bound) against the same SELECT sent as text with the key in it, and a
// 20,000-row cursor read by FETCH in portions of 1, 100 and 10,000 rows
// (rows/s; each portion is one request, so small portions measure the
// resumption of a suspended cursor). The client reads every reply in
// full; its own cost is part of the figures.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int64_t kRows = 20000;

BenchServer &server() {
  static BenchServer s("zamo_cursor_bench", "max_trans_modify = 0;\r\n");
  return s;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

// One INTEGER parameter: header, empty name, mode IN, type 5, 4 bytes.
std::string int_param(int32_t v) {
  return be32(1) + std::string("\0\0\0\1\0\5", 6) + be32(4) + be32((uint32_t)v);
}

bool session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, server(), c)) return false;
  static bool filled = false;
  if (filled) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE ct (a INTEGER PRIMARY KEY, b VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO ct VALUES (1, 'a row of the cursor benchmark table')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "ct", "b", kRows)) return false;
  filled = true;
  return true;
}

void BM_OneRow_Prepared(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  if (!bench_ok(state, c.exec("PREPARE one AS SELECT a, b FROM ct WHERE a = ?"), "prepare")) return;
  int32_t k = 0;
  for (auto _ : state)
    if (!bench_ok(state, c.exec("? one", int_param(1 + (k++ % (int32_t)kRows))), "execute")) return;
}
BENCHMARK(BM_OneRow_Prepared)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OneRow_Text(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  int32_t k = 0;
  for (auto _ : state)
    if (!bench_ok(state, c.exec("SELECT a, b FROM ct WHERE a = " + std::to_string(1 + (k++ % (int32_t)kRows))), "select"))
      return;
}
BENCHMARK(BM_OneRow_Text)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole cursor per iteration, `range(0)` rows per FETCH.
void BM_Fetch_Portions(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const int64_t portion = state.range(0);
  const std::string fetch = "FETCH " + std::to_string(portion) + " FROM fc";
  int64_t rows = 0;
  for (auto _ : state) {
    if (!bench_ok(state, c.exec("DECLARE fc CURSOR FOR SELECT a, b FROM ct"), "declare")) return;
    if (!bench_ok(state, c.exec("OPEN fc"), "open")) return;
    for (;;) {
      ZmResult r = c.exec(fetch);
      if (!bench_ok(state, r, "fetch")) return;
      rows += (int64_t)r.rows.size();
      if ((int64_t)r.rows.size() < portion) break;
    }
    c.exec("CLOSE fc");
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fetch_Portions)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
