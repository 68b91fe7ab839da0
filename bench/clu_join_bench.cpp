// A hash join through stages on a three-node cluster and on one node,
// beside the serial plan, over the wire to real servers:
//   SELECT b.a, s.w, s.pad FROM big b JOIN small s ON b.k = s.a
// big: ZAMO_JOIN_ROWS rows (default 3,000,000), each key three times over
// a third as many values; small: ZAMO_JOIN_SMALL rows (default 100,000)
// with a 60-byte pad, so a tenth of big's rows meet one of its rows and
// the client reads every joined row (300,000 by default).
//
// Arguments: where (0 one node, 1 three nodes), degree (1 the serial
// plan; else PARALLEL n under a collector), spill (0: max_hash_mem 1024,
// the build side in memory; 1: max_hash_mem 1, every stage's build side
// past its work memory, so it spills to partitions, as the serial plan
// does). On three nodes the tables are hash-partitioned (6 partitions)
// over the nodes; a collector over four processing elements puts them on
// all three. Counter rows/s = big's rows per second. One server or
// cluster at a time: each is filled when first used, restarted on its
// data for the spill figures and stopped when the next one starts.
//
// Run by hand: build/bench/clu_join_bench
// One run on a shared 15-core machine at load 30-50 (read as rough: the
// spill figures beside the others are within its noise), 3,000,000 by
// 100,000 rows, 300,000 read, ms: one node serial 549, degree 4 619; with
// spill serial 1211, degree 4 633; three nodes serial 1558, degree 4 919,
// degree 12 887; with spill serial 1749, degree 4 927, degree 12 695.
#include <benchmark/benchmark.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "bench_cluster.h"
#include "bench_server.h"
#include "common/zm_client.h"

namespace {

int64_t big_rows() { return bench_env_rows("ZAMO_JOIN_ROWS", 3000000); }
int64_t small_rows() { return bench_env_rows("ZAMO_JOIN_SMALL", 100000); }

const char *kQuery = "SELECT b.a, s.w, s.pad FROM big b JOIN small s ON b.k = s.a";

// Rows 1..n of `t` (key column a), the other columns cols("x") of row x:
// one inserted, then doubled by INSERT ... SELECT.
bool fill(benchmark::State &state, ZmClient &c, const std::string &t, int64_t n,
          const std::function<std::string(const std::string &)> &cols) {
  if (!bench_ok(state, c.exec("INSERT INTO " + t + " VALUES (1, " + cols("1") + ")"), "insert")) return false;
  for (int64_t have = 1; have < n;) {
    int64_t add = have < n - have ? have : n - have;
    const std::string x = "a + " + std::to_string(have);
    if (!bench_ok(state,
                  c.exec("INSERT INTO " + t + " SELECT " + x + ", " + cols(x) + " FROM " + t + " WHERE a <= " +
                         std::to_string(add)),
                  "fill"))
      return false;
    have += add;
  }
  return bench_ok(state, c.exec("COMMIT"), "commit");
}

bool make_tables(benchmark::State &state, ZmClient &c, bool spread) {
  const std::string tail = spread ? " PARTITION BY HASH (a) PARTITIONS 6" : "";
  const int64_t keys = big_rows() / 3;
  return bench_ok(state, c.exec("CREATE TABLE big (a INTEGER, k INTEGER)" + tail), "create") &&
         bench_ok(state, c.exec("CREATE TABLE small (a INTEGER, w INTEGER, pad VARCHAR(80))" + tail), "create") &&
         fill(state, c, "big", big_rows(),
              [&](const std::string &x) { return "MOD(" + x + ", " + std::to_string(keys) + ")"; }) &&
         fill(state, c, "small", small_rows(),
              [](const std::string &x) { return "MOD(" + x + ", 97), RPAD('p', 60, 'x')"; });
}

// zamo.ini's text with max_hash_mem set to `mb`.
std::string with_hash_mem(std::string ini, int mb) {
  size_t at = ini.find("max_hash_mem");
  if (at == std::string::npos) return ini + "max_hash_mem = " + std::to_string(mb) + ";\r\n";
  size_t from = ini.find_first_of("0123456789", at), to = ini.find_first_not_of("0123456789", from);
  return ini.replace(from, to - from, std::to_string(mb));
}

// The server or cluster of `where`, filled once, restarted on its data
// with the work memory `spill` asks for; the one before it is stopped.
struct Place {
  int where = -1, spill = 0;
  std::unique_ptr<BenchServer> one;
  std::unique_ptr<BenchCluster> trio;
  bool filled = false;
};

Place p;

bool session(benchmark::State &state, int where, int spill, ZmClient &c) {
  if (p.where != where) {
    p.one.reset();
    p.trio.reset();
    p.where = where;
    p.spill = 0;
    p.filled = false;
    const std::string ini = "max_trans_modify = 0;\r\nmax_parallel = 12;\r\nmax_hash_mem = 1024;\r\n";
    if (where == 0)
      p.one = std::make_unique<BenchServer>("zamo_clu_join_bench", ini);
    else
      p.trio = std::make_unique<BenchCluster>(ini);
  }
  if (p.filled && p.spill != spill) {
    const int mb = spill ? 1 : 1024;
    bool up;
    if (where == 0) {
      const std::string ini = p.one->dir() + "/SETUP/zamo.ini";
      std::ifstream in(ini);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::ofstream(ini, std::ios::trunc) << with_hash_mem(text, mb);
      up = p.one->restart();
    } else {
      up = p.trio->restart_with([&](const std::string &text) { return with_hash_mem(text, mb); });
    }
    if (!up) {
      state.SkipWithError("the restart with another max_hash_mem failed");
      return false;
    }
    p.spill = spill;
  }
  if (where == 0) {
    if (!bench_connect(state, *p.one, c)) return false;
  } else if (!p.trio->connect(state, c)) {
    return false;
  }
  if (!p.filled) {
    if (!make_tables(state, c, where == 1)) return false;
    p.filled = true;
  }
  return true;
}

void BM_HashJoin(benchmark::State &state) {
  const int where = (int)state.range(0), degree = (int)state.range(1), spill = (int)state.range(2);
  ZmClient c;
  if (!session(state, where, spill, c)) return;
  const std::string q = degree > 1 ? std::string(kQuery) + " PARALLEL " + std::to_string(degree) : kQuery;
  ZmResult plan = c.exec("EXPLAIN " + q);
  if (!bench_ok(state, plan, "explain")) return;
  std::string text;
  for (size_t i = 0; i < plan.rows.size(); ++i) text += plan.text(i, 0) + "\n";
  // A figure of another plan than the one named would measure nothing.
  if (text.find("HashJoin") == std::string::npos ||
      (degree > 1) != (text.find("EjCollector") != std::string::npos)) {
    state.SkipWithError(("not the plan asked for:\n" + text).c_str());
    return;
  }
  const size_t want = (size_t)std::min(big_rows(), 3 * small_rows());
  for (auto _ : state) {
    ZmResult r = c.exec(q);
    if (!bench_ok(state, r, "select")) return;
    if (r.rows.size() != want) {
      state.SkipWithError(("rows: " + std::to_string(r.rows.size()) + ", not " + std::to_string(want)).c_str());
      return;
    }
  }
  state.counters["rows/s"] =
      benchmark::Counter((double)big_rows() * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(std::string(where ? "3 nodes" : "1 node") + (spill ? ", spill" : ""));
}

// (where, degree, spill), grouped by server so each is filled once.
BENCHMARK(BM_HashJoin)
    ->Args({0, 1, 0})
    ->Args({0, 4, 0})
    ->Args({0, 1, 1})
    ->Args({0, 4, 1})
    ->Args({1, 1, 0})
    ->Args({1, 4, 0})
    ->Args({1, 12, 0})
    ->Args({1, 1, 1})
    ->Args({1, 4, 1})
    ->Args({1, 12, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// An index join into a hash-partitioned table on three nodes:
//   SELECT COUNT(*) FROM lk l JOIN ok o ON l.k = o.a WHERE <every row>
// lk and ok: ZAMO_IJOIN_ROWS rows each (default 100,000), both in 6 hash
// partitions over the nodes on their column a, ok keyed on it; each lk
// row meets one ok row, two thirds of them on another node than the lk
// row's. Joined first-rows, so ok is probed through its key.
// Argument: degree (0 the serial plan; else a collector placed by the
// planner at that auto_eje_parallel). Counter keys/s = probing rows per
// second.
// On a shared machine (load 6-13), ms serial / staged at degree 1 / at 4:
// 3198 (mean of 27) / 3368 / 932 (one run each) while a probe batch
// called a node once per run of keys of one partition (hash partitions
// take neighbouring keys in turn: a few thousand calls a batch); medians
// of 3 with the batch's keys grouped by node, one call each: 192 / 208 / 55.
int64_t ij_rows() { return bench_env_rows("ZAMO_IJOIN_ROWS", 100000); }

void BM_IndexJoin(benchmark::State &state) {
  const int degree = (int)state.range(0);
  static std::unique_ptr<BenchCluster> trio;
  static bool filled = false;
  if (!trio) {
    p.one.reset();
    p.trio.reset();
    p.where = -1;
    trio = std::make_unique<BenchCluster>("max_trans_modify = 0;\r\nmax_parallel = 12;\r\n");
  }
  ZmClient c;
  if (!trio->connect(state, c)) return;
  const int64_t n = ij_rows();
  if (!filled) {
    const std::string tail = " PARTITION BY HASH (a) PARTITIONS 6";
    if (!bench_ok(state, c.exec("CREATE TABLE lk (a INTEGER, k INTEGER)" + tail), "create") ||
        !bench_ok(state, c.exec("CREATE TABLE ok (a INTEGER PRIMARY KEY, w INTEGER)" + tail), "create") ||
        !fill(state, c, "lk", n,
              [&](const std::string &x) { return "MOD((" + x + ") * 7919, " + std::to_string(n) + ") + 1"; }) ||
        !fill(state, c, "ok", n, [](const std::string &x) { return x; }))
      return;
    filled = true;
  }
  // The ranges keep every row; rated a tenth each, they make the probing
  // side look small, so the key index is probed.
  const std::string all = std::to_string(n);
  const std::string q = "SELECT COUNT(*) FROM lk l JOIN ok o ON l.k = o.a WHERE l.a BETWEEN 1 AND " + all +
                        " AND l.k BETWEEN 1 AND " + all;
  for (const std::string &set :
       {std::string("SET OPTIMIZER_MODE TO FIRST_ROWS"), std::string(degree ? "SET auto_use_eje ON" : "SET auto_use_eje OFF"),
        std::string(degree ? "SET auto_eje_cast TO 0" : "SET auto_eje_cast TO 10000"),
        "SET auto_eje_parallel TO " + std::to_string(degree ? degree : 1)})
    if (!bench_ok(state, c.exec(set), "set")) return;
  ZmResult plan = c.exec("EXPLAIN " + q);
  if (!bench_ok(state, plan, "explain")) return;
  std::string text;
  for (size_t i = 0; i < plan.rows.size(); ++i) text += plan.text(i, 0) + "\n";
  if (text.find("IndexJoin") == std::string::npos ||
      (degree > 0) != (text.find("EjCollector") != std::string::npos)) {
    state.SkipWithError(("not the plan asked for:\n" + text).c_str());
    return;
  }
  for (auto _ : state) {
    ZmResult r = c.exec(q);
    if (!bench_ok(state, r, "select")) return;
    if (r.rows.size() != 1 || r.text(0, 0) != std::to_string(n)) {
      state.SkipWithError(("count: " + (r.rows.empty() ? std::string("none") : r.text(0, 0))).c_str());
      return;
    }
  }
  state.counters["keys/s"] = benchmark::Counter((double)n * (double)state.iterations(), benchmark::Counter::kIsRate);
  state.SetLabel(degree ? "3 nodes, staged" : "3 nodes, serial");
}

BENCHMARK(BM_IndexJoin)->Arg(0)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
