// Change capture against a real server over TCP (one node, which is its
// own modify-log node): single-row INSERT and UPDATE commits into a table
// registered as a modify source beside the same load on an uncaptured
// table in the same run, with rows per second and the mean commit latency
// (each statement is its own transaction), and what the log wrote: items
// and megabytes per second per partition (the bytes the log's data files
// grew by during the captured runs, over their wall time).
//
// One server for the whole run in a fresh directory under $TMPDIR, 8
// partitions, the table registered through BLDIN_CREATE_MODIFY_SOURCE
// bound to a procedure of language "C". A reply with an error fails the
// run (exit status 1). Wall time decides (UseRealTime); the row count of
// a pass is ZAMO_MODI_ROWS (default 2,000).
//
// Figures (shared machine, load near 5, 1,000 rows a pass): INSERT 345 us
// a commit plain, 956 us captured; UPDATE 524 us plain, 934 us captured;
// about 130 items/s and 0.015 MB/s per partition (the load is one client
// committing row by row, so the log waits on the commits, not the reverse).
//
// What a captured commit costs on top of a plain one: the item built and
// handed to the log's message thread, the transaction's redo flushed
// before the commit goes to the log, the writer's append, and the answer
// that the commit waits for.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

bool g_failed = false;

int rows_per_pass() {
  const char *e = getenv("ZAMO_MODI_ROWS");
  int n = e ? atoi(e) : 0;
  return n > 0 ? n : 2000;
}

BenchServer &server() {
  static BenchServer s("zamo_modi_bench", "max_trans_modify = 0;\r\nmodify_log_parti_num = 8;\r\n");
  return s;
}

// Bytes of every data file under the server's log root.
int64_t log_bytes() {
  int64_t total = 0;
  std::string root = server().dir() + "/XHOME/XMODI";
  DIR *d = opendir(root.c_str());
  if (!d) return 0;
  while (dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "DB", 2) != 0) continue;
    std::string sub = root + "/" + e->d_name;
    DIR *s = opendir(sub.c_str());
    if (!s) continue;
    while (dirent *f = readdir(s)) {
      struct stat st;
      std::string p = sub + "/" + f->d_name;
      if (strstr(f->d_name, ".DMF") && stat(p.c_str(), &st) == 0) total += st.st_size;
    }
    closedir(s);
  }
  closedir(d);
  return total;
}

class Session {
 public:
  bool open(benchmark::State &state) {
    state_ = &state;
    if (!server().ready()) return fail("the server did not start");
    z_.set_timeout(600);
    if (!z_.connect(server().port()) || !z_.login("SYSDBA", "SYSDBA")) return fail("login refused");
    static bool made = false;
    if (made) return true;
    made = true;
    return must("CREATE TABLE plain_t (id INT PRIMARY KEY, v VARCHAR(40), n INT)") &&
           must("CREATE TABLE capt_t (id INT PRIMARY KEY, v VARCHAR(40), n INT)") &&
           must("CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME "
                "\"BLDIN_CREATE_MODIFY_SOURCE\"") &&
           must("CALL msrc('SYSDBA', 'CAPT_T')");
  }
  bool must(const std::string &sql) {
    ZmResult r = z_.exec(sql);
    return r.ok() || fail(sql.substr(0, 80) + ": " + r.error);
  }
  bool fail(const std::string &why) {
    g_failed = true;
    state_->SkipWithError(why.c_str());
    return false;
  }

 private:
  ZmClient z_;
  benchmark::State *state_ = nullptr;
};

// Arg 0: 0 plain table, 1 captured; arg 1: 0 INSERT, 1 UPDATE.
void BM_Commit(benchmark::State &state) {
  Session s;
  if (!s.open(state)) return;
  const bool captured = state.range(0) != 0, update = state.range(1) != 0;
  const std::string t = captured ? "capt_t" : "plain_t";
  const int n = rows_per_pass();
  int64_t items = 0, bytes = 0;
  double secs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!update && !s.must("DELETE FROM " + t)) return;
    if (update && !s.must("DELETE FROM " + t)) return;
    if (update)
      for (int i = 0; i < n; ++i)
        if (!s.must("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", 'row', 0)")) return;
    const int64_t before = log_bytes();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      std::string sql = update ? "UPDATE " + t + " SET n = n + 1 WHERE id = " + std::to_string(i)
                               : "INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", 'row', " +
                                     std::to_string(i) + ")";
      if (!s.must(sql)) return;
    }
    secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.PauseTiming();
    bytes += log_bytes() - before;
    items += captured ? n : 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["commit_us"] = benchmark::Counter(secs * 1e6 / ((double)state.iterations() * n));
  if (captured && secs > 0) {
    state.counters["items_per_s_parti"] = benchmark::Counter((double)items / secs / 8);
    state.counters["MB_per_s_parti"] = benchmark::Counter((double)bytes / secs / 8 / 1048576.0);
  }
}
BENCHMARK(BM_Commit)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"captured", "update"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
