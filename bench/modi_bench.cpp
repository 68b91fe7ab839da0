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
// Polling (BLDIN_POLL_MODIFY_DATA bound to a procedure): BM_Poll reads the
// 8 partitions whole from their start, rows and item MB per second with
// SQL text built (mode 0) and without (mode 2); BM_PollLag streams
// partition 0 while one client inserts row by row, and gives the mean time
// from a commit's acknowledgement (and from its request) to its row at the
// poller. Figures (same machine, load near 16, 1,000 rows): mode 0 66,000
// rows/s and 9.0 MB/s, mode 2 77,000 rows/s and 10.4 MB/s (small rows:
// the client's reading is most of it); lag 1.0 ms from the acknowledgement,
// 2.3 ms from the request (the reader looks again every millisecond).
//
// What a captured commit costs on top of a plain one: the item built and
// handed to the log's message thread, the transaction's redo flushed
// before the commit goes to the log, the writer's append, and the answer
// that the commit waits for.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>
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
  ZmResult exec(const std::string &sql) { return z_.exec(sql); }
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

// The polling built-in's procedure and a subscriber (once), and at least
// `n` captured rows in the log.
bool poll_setup(Session &s, int n) {
  static bool made = false;
  if (!made) {
    made = true;
    if (!s.must("CREATE OR REPLACE PROCEDURE mpoll(n VARCHAR, p INT, f VARCHAR, lim BIGINT, sv BOOLEAN, fno INT, "
                "off BIGINT, md INT) IS LANGUAGE \"C\" NAME \"BLDIN_POLL_MODIFY_DATA\"") ||
        !s.must("CREATE OR REPLACE PROCEDURE csub(n VARCHAR, u VARCHAR) IS LANGUAGE \"C\" NAME "
                "\"BLDIN_CREATE_SUBSCRIBER\"") ||
        !s.must("CALL csub('bsub', 'SYSDBA')") || !s.must("CALL csub('lsub', 'SYSDBA')") || !s.must("CREATE TABLE poll_t (id INT PRIMARY KEY, v VARCHAR(40))") ||
        !s.must("CREATE OR REPLACE PROCEDURE msrc(s VARCHAR, t VARCHAR) IS LANGUAGE \"C\" NAME "
                "\"BLDIN_CREATE_MODIFY_SOURCE\"") ||
        !s.must("CALL msrc('SYSDBA', 'POLL_T')"))
      return false;
    for (int i = 0; i < n; ++i)
      if (!s.must("INSERT INTO poll_t VALUES (" + std::to_string(i) + ", 'a row of forty bytes, more or less....')"))
        return false;
  }
  return true;
}

// Whole-log polls of the 8 partitions from their start: rows and item MB
// (60 + DAT_LEN each) per second. Arg: mode 0 (data and SQL) or 2 (data
// only, no SQL text built).
void BM_Poll(benchmark::State &state) {
  Session s;
  if (!s.open(state) || !poll_setup(s, rows_per_pass())) return;
  const int mode = (int)state.range(0);
  int64_t rows = 0, bytes = 0;
  for (auto _ : state) {
    for (int p = 0; p < 8; ++p) {
      ZmResult r = s.exec("CALL mpoll('bsub', " + std::to_string(p) + ", NULL, 1000000000000, FALSE, -1, 0, " +
                          std::to_string(mode) + ")");
      if (!r.ok()) {
        s.fail("poll: " + r.error);
        return;
      }
      rows += (int64_t)r.rows.size();
      for (size_t i = 0; i < r.rows.size(); ++i) bytes += 60 + std::stoll(r.text(i, 11));
    }
  }
  state.SetItemsProcessed(rows);
  state.SetBytesProcessed(bytes);
  state.counters["rows"] = benchmark::Counter((double)rows / (double)state.iterations());
}
BENCHMARK(BM_Poll)->Arg(0)->Arg(2)->ArgName("mode")->UseRealTime()->Unit(benchmark::kMillisecond);

// Lag from a commit to its row at a streaming poller of partition 0, under
// a steady load of single-row inserts: the mean time from the commit's
// acknowledgement (and from its request) to the row's arrival.
void BM_PollLag(benchmark::State &state) {
  Session s;
  if (!s.open(state) || !poll_setup(s, 0)) return;
  const int n = rows_per_pass();
  static int base = 10000000;
  double lag_ack = 0, lag_sent = 0;
  int64_t seen = 0;
  for (auto _ : state) {
    using clk = std::chrono::steady_clock;
    std::vector<clk::time_point> sent((size_t)n), acked((size_t)n);
    std::vector<double> arrived((size_t)n, -1);
    const int first = base;
    base += n;
    ZmClient poller;
    poller.set_timeout(600);
    if (!poller.connect(server().port()) || !poller.login("SYSDBA", "SYSDBA")) return (void)s.fail("poller login");
    const clk::time_point t0 = clk::now();
    poller.on_row = [&](const ZmResult &, const std::vector<ZmValue> &row) {
      if (row.size() < 15 || !row[13]) return;
      size_t at = row[13]->find("VALUES (");
      if (at == std::string::npos) return;
      int id = std::stoi(row[13]->substr(at + 8)) - first;
      if (id >= 0 && id < n) arrived[(size_t)id] = std::chrono::duration<double>(clk::now() - t0).count();
    };
    // Streaming from the end of what is there (a drain saves it first).
    if (!s.must("CALL mpoll('lsub', 0, NULL, 1000000000000, TRUE, -1, 0, 2)")) return;
    std::string sql = "CALL mpoll('lsub', 0, 'ACTION = 1', 0, FALSE, -1, 0, 1)";
    std::thread reader([&] {
      poller.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + ZmClient::be32(0));
      poller.read_reply();  // ends when the connection is closed below
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < n; ++i) {
      sent[(size_t)i] = clk::now();
      if (!s.must("INSERT INTO poll_t VALUES (" + std::to_string(first + i) + ", 'lag')")) break;
      acked[(size_t)i] = clk::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    shutdown(poller.fd(), SHUT_RDWR);
    reader.join();
    for (int i = 0; i < n; ++i) {
      if (arrived[(size_t)i] < 0) continue;
      lag_ack += arrived[(size_t)i] - std::chrono::duration<double>(acked[(size_t)i] - t0).count();
      lag_sent += arrived[(size_t)i] - std::chrono::duration<double>(sent[(size_t)i] - t0).count();
      ++seen;
    }
  }
  if (seen == 0) return (void)s.fail("no polled row arrived");
  state.counters["rows_seen"] = benchmark::Counter((double)seen);
  state.counters["lag_from_ack_us"] = benchmark::Counter(lag_ack * 1e6 / (double)seen);
  state.counters["lag_from_send_us"] = benchmark::Counter(lag_sent * 1e6 / (double)seen);
}
BENCHMARK(BM_PollLag)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
