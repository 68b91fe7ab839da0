// Opening tables by name on a running node, with 1 and 8 threads:
//   - warm: the record is cached; the open resolves the name and answers
//     the cached record;
//   - cold: the record was closed just before; the open reads SYS_OBJECTS,
//     SYS_TABLES, SYS_COLUMNS and SYS_INDEXES and builds it (columns, two
//     indexes with their piece lists, the primary key), under the node's
//     build lock;
// beside a lookup of the same names in a std::unordered_map, the floor of
// a name-to-record answer.
//
// The whole server boots in this process on a fresh data home under
// $TMPDIR (default /tmp, removed at the end) and makes TABLES tables through
// its internal SQL; the node's own messages share standard output. Opens take no table lock (LOCK_NONE): the lock
// manager's cost is its own benchmark's. Cold opens are timed one by one
// (manual time); each thread closes and reopens tables of its own.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thd.h"
#include "bench/bench_port.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "stmt/dispatch/run_command.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "server/boot.h"
#include "storage/sto_thd.h"
#include "tests/server/torture/node_thd.h"
#include "storage/txn/trans_life.h"
#include "storage/txn/trans_pool.h"

namespace fs = std::filesystem;

namespace {

constexpr int TABLES = 64;
constexpr int32_t DB = 1, SYSDBA = 1;

std::vector<std::string> g_names;
std::string g_home;
int g_status = 0;

// A server thread record for a benchmark thread, made once per thread,
// acting as SYSDBA in the benchmark's database.
void server_thread() {
  static thread_local torture::NodeThd *t = nullptr;
  if (t != nullptr) return;
  t = new torture::NodeThd();  // lives until the process ends
  t->thd()->db_id = DB;
  t->thd()->user_id = SYSDBA;
  t->thd()->schema_id = SYSDBA;
}

bool sql(const std::string &text) {
  std::string t = text;
  if (exec_sql(t.data(), 0)) return true;
  fprintf(stderr, "tab_open_bench: %s failed: %d %s\n", text.c_str(), curr_thd->err_no, curr_thd->err_msg);
  return false;
}

bool make_tables() {
  for (int i = 0; i < TABLES; ++i) {
    std::string n = "TB_" + std::to_string(i);
    if (!sql("CREATE TABLE " + n +
             " (A INTEGER PRIMARY KEY, B VARCHAR(30) NOT NULL, C BIGINT, D DATE, E DOUBLE, F NUMERIC(10,2))") ||
        !sql("CREATE INDEX " + n + "_B ON " + n + " (B, C DESC)"))
      return false;
    g_names.push_back(n);
  }
  return true;
}

Table *open_by_name(const std::string &n) { return open_table(DB, n.c_str(), LOCK_NONE, -1); }

void BM_OpenTableWarm(benchmark::State &state) {
  server_thread();
  for (const auto &n : g_names) open_by_name(n);  // cached
  unsigned i = (unsigned)state.thread_index() * 7u;
  for (auto _ : state) {
    Table *t = open_by_name(g_names[i++ % TABLES]);
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenTableWarm)->Threads(1)->Threads(8)->UseRealTime();

void BM_OpenTableCold(benchmark::State &state) {
  server_thread();
  int n = state.threads(), me = state.thread_index();
  std::vector<std::string> mine;
  for (int i = me; i < TABLES; i += n) mine.push_back(g_names[(size_t)i]);
  size_t i = 0;
  for (auto _ : state) {
    const std::string &name = mine[i++ % mine.size()];
    if (Table *t = open_by_name(name)) close_table(t, false);
    auto t0 = std::chrono::steady_clock::now();
    Table *t = open_by_name(name);
    auto t1 = std::chrono::steady_clock::now();
    if (t == nullptr) {
      state.SkipWithError("a table did not open");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenTableCold)->Threads(1)->Threads(8)->UseManualTime();

void BM_HashMapLookup(benchmark::State &state) {
  static std::unordered_map<std::string, const void *> *map = [] {
    auto *m = new std::unordered_map<std::string, const void *>();
    for (const auto &n : g_names) (*m)[n] = &n;
    return m;
  }();
  unsigned i = (unsigned)state.thread_index() * 7u;
  for (auto _ : state) {
    auto it = map->find(g_names[i++ % TABLES]);
    benchmark::DoNotOptimize(it);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HashMapLookup)->Threads(1)->Threads(8)->UseRealTime();

// Waits for the node, makes the tables, runs the benchmarks, then asks
// the node to stop.
void runner(int argc, char **argv) {
  while (sys_state != 1) {
    if (exit_signal) return;
    usleep(5000);
  }
  server_thread();
  if (make_tables()) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } else {
    g_status = 1;
  }
  fflush(stdout);
  signal_exit(2);
}

void remove_home() {
  if (!g_home.empty()) {
    std::error_code ec;
    fs::remove_all(g_home, ec);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const char *t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zamo_tab_open_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    perror("mkdtemp");
    return 1;
  }
  g_home = tmpl;
  fs::create_directories(g_home + "/bin");
  fs::create_directories(g_home + "/SETUP");
  std::ofstream(g_home + "/SETUP/zamo.ini") << "listen_port = " << bench_free_port() << ";\r\n";
  atexit(remove_home);
  at_quick_exit(remove_home);
  std::thread(runner, argc, argv).detach();
  std::string bin = g_home + "/bin";
  boot_system(bin.c_str(), g_home.c_str());
  return g_status;
}
