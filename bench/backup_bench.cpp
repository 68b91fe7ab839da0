// Database dumps: MB/s of BACKUP DATABASE over a table of ZAMO_BACKUP_MB
// megabytes of row data (default 32; 1024 for the 1 GB figure), plain,
// LZ4-compressed and enciphered, beside `cp` of the server's data files
// and PostgreSQL's `pg_dump -Fc` of the same rows, in the same run.
// MB/s counts the rows' data bytes (4-byte id and 150-byte text), the
// same figure for every side; file_mb is what each side wrote.
//
//   ZAMO_BACKUP_MB=1024 build/bench/backup_bench
//
// Restores (BM_Restore_*): RESTORE TABLE of a dump of the same table under
// a new name, in MB/s of the same row bytes; each round drops the copy
// first (not timed). Beside it PostgreSQL's `pg_restore` of its `-Fc`
// file into an empty database (BM_Pg_RestoreFc).
//
// The PostgreSQL side needs libpq and its programs (bench_pg.h); without
// them it reports itself skipped.
//
// System backups (BM_Sys*): BACKUP SYSTEM full plain, full LZ4 and
// incremental after 1 % of the rows changed, and RESTORE SYSTEM of the
// plain file, in MB/s of the data files the backup copies; beside `cp`
// plus `sync` of the same files (the disk's floor). BM_SysOnlineHold
// reports the longest wait of a one-row transaction run in a loop while
// an online backup holds back new transactions (hold_ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "bench_server.h"

namespace {

constexpr int kTextLen = 150;
constexpr int64_t kRowBytes = 4 + kTextLen;

int64_t data_mb() { return bench_env_rows("ZAMO_BACKUP_MB", 32); }
int64_t row_count() { return data_mb() * 1000000 / kRowBytes; }

BenchServer &srv() {
  // One load transaction per batch of rows: no per-transaction row limit.
  static BenchServer s("zamo_backup_bench", "max_trans_modify = 0;\r\n");
  return s;
}

// The table, filled once per run in batches of PL loops.
bool loaded(benchmark::State &state, ZmClient &c) {
  static bool done = false;
  if (done) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE bb (id INT, v VARCHAR(200))"), "create")) return false;
  const int64_t n = row_count(), batch = 20000;
  for (int64_t from = 1; from <= n; from += batch) {
    int64_t to = std::min(n, from + batch - 1);
    std::string sql = "BEGIN FOR i IN " + std::to_string(from) + ".." + std::to_string(to) +
                      " LOOP INSERT INTO bb VALUES (i, RPAD('v', " + std::to_string(kTextLen) +
                      ", 'w')); END LOOP; END";
    if (!bench_ok(state, c.exec(sql), "load")) return false;
  }
  done = true;
  return true;
}

int64_t file_size(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (int64_t)st.st_size : 0;
}

void report(benchmark::State &state, int64_t file_bytes) {
  state.SetBytesProcessed(state.iterations() * row_count() * kRowBytes);
  state.counters["file_mb"] = (double)file_bytes / 1e6;
}

void dump(benchmark::State &state, const char *opts) {
  ZmClient c;
  if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
  const std::string sql = std::string("BACKUP DATABASE TO '/BACKUP/bench.dmp' ") + opts;
  for (auto _ : state)
    if (!bench_ok(state, c.exec(sql), "backup")) return;
  report(state, file_size(srv().dir() + "/XHOME/BACKUP/bench.dmp"));
}

void BM_Dump_Plain(benchmark::State &state) { dump(state, "NOCOMPRESS"); }
void BM_Dump_Lz4(benchmark::State &state) { dump(state, "COMPRESS"); }
void BM_Dump_Enciphered(benchmark::State &state) { dump(state, "ENCRYPTOR IS 'bench_pw_1' NOCOMPRESS"); }
void BM_Dump_Lz4Enciphered(benchmark::State &state) { dump(state, "ENCRYPTOR IS 'bench_pw_1' COMPRESS"); }

void restore(benchmark::State &state, const char *file, const char *backup_opts, const char *restore_opts) {
  ZmClient c;
  if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
  const std::string path = std::string("/BACKUP/") + file;
  if (!bench_ok(state, c.exec("BACKUP TABLE bb TO '" + path + "' " + backup_opts), "backup")) return;
  for (auto _ : state) {
    state.PauseTiming();
    if (!bench_ok(state, c.exec("DROP TABLE IF EXISTS bb_r"), "drop")) return;
    state.ResumeTiming();
    if (!bench_ok(state, c.exec("RESTORE TABLE bb RENAME TO bb_r FROM '" + path + "' " + restore_opts), "restore"))
      return;
  }
  c.exec("DROP TABLE IF EXISTS bb_r");
  report(state, file_size(srv().dir() + "/XHOME" + path));
  std::filesystem::remove(srv().dir() + "/XHOME" + path);
}

void BM_Restore_Plain(benchmark::State &state) { restore(state, "rt.dmp", "NOCOMPRESS", ""); }
void BM_Restore_Lz4(benchmark::State &state) { restore(state, "rt_lz4.dmp", "COMPRESS", ""); }
void BM_Restore_Enciphered(benchmark::State &state) {
  restore(state, "rt_enc.dmp", "ENCRYPTOR IS 'bench_pw_1' NOCOMPRESS", "ENCRYPTOR IS 'bench_pw_1'");
}

// Runs argv (no shell), as `uid` when it is not 0; its exit status.
int run(const std::vector<std::string> &argv, uid_t uid = 0, gid_t gid = 0) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (uid != 0 && (setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    int nul = open("/dev/null", O_WRONLY);
    if (nul >= 0) {
      dup2(nul, STDOUT_FILENO);
      dup2(nul, STDERR_FILENO);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The data files as the server keeps them, copied by cp; the server runs
// on, so this is the copy's speed only, not a consistent backup.
void BM_CopyDataFiles(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
  const std::string from = srv().dir() + "/XHOME/DATA", to = srv().dir() + "/cp_copy";
  int64_t bytes = 0;
  for (auto _ : state) {
    std::filesystem::remove_all(to);
    if (run({"cp", "-r", from, to}) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  for (const auto &e : std::filesystem::recursive_directory_iterator(to))
    if (e.is_regular_file()) bytes += (int64_t)e.file_size();
  std::filesystem::remove_all(to);
  report(state, bytes);
}

// The files a system backup copies: the data, system and undo system
// spaces' files under the data home.
std::vector<std::string> sys_files() {
  std::vector<std::string> out;
  for (const char *sub : {"/XHOME/DATA", "/XHOME/CATA"})
    for (const auto &e : std::filesystem::directory_iterator(srv().dir() + sub)) {
      std::string n = e.path().filename().string();
      if (e.is_regular_file() && (n.ends_with(".DBF") || n.ends_with(".SYS")) && n != "DBLWRT.SYS")
        out.push_back(e.path().string());
    }
  return out;
}

int64_t sys_bytes() {
  int64_t n = 0;
  for (const std::string &f : sys_files()) n += file_size(f);
  return n;
}

void sys_report(benchmark::State &state, int64_t file_bytes) {
  state.SetBytesProcessed(state.iterations() * sys_bytes());
  state.counters["file_mb"] = (double)file_bytes / 1e6;
}

const std::string kSysFile = "/BACKUP/sys.bak";

void sys_backup(benchmark::State &state, const char *opts) {
  ZmClient c;
  if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
  const std::string sql = "BACKUP SYSTEM TO '" + kSysFile + "' " + opts;
  for (auto _ : state)
    if (!bench_ok(state, c.exec(sql), "backup system")) return;
  sys_report(state, file_size(srv().dir() + "/XHOME" + kSysFile));
}

void BM_SysBackup_Plain(benchmark::State &state) { sys_backup(state, "NOCOMPRESS"); }
void BM_SysBackup_Lz4(benchmark::State &state) { sys_backup(state, "COMPRESS"); }

// Each round: a full backup and 1 % of the rows changed (not timed), then
// the increment.
void BM_SysBackup_Incr1Pct(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
  const int64_t step = 100;
  int64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!bench_ok(state, c.exec("BACKUP SYSTEM TO '/BACKUP/base.bak' NOCOMPRESS"), "full")) return;
    std::string upd = "UPDATE bb SET v = RPAD('u" + std::to_string(round++ % 10) + "', " +
                      std::to_string(kTextLen) + ", 'z') WHERE MOD(id, " + std::to_string(step) + ") = 0";
    if (!bench_ok(state, c.exec(upd), "update")) return;
    state.ResumeTiming();
    if (!bench_ok(state, c.exec("BACKUP SYSTEM INCREMENT TO '/BACKUP/incr.bak' NOCOMPRESS"), "increment")) return;
  }
  sys_report(state, file_size(srv().dir() + "/XHOME/BACKUP/incr.bak"));
}

// RESTORE SYSTEM ends the server process; the restart is not timed.
void BM_SysRestore_Plain(benchmark::State &state) {
  {
    ZmClient c;
    if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
    if (!bench_ok(state, c.exec("BACKUP SYSTEM TO '/BACKUP/rs.bak' NOCOMPRESS"), "backup")) return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    ZmClient c;
    if (!bench_connect(state, srv(), c)) return;
    state.ResumeTiming();
    ZmResult r = c.exec("RESTORE SYSTEM FROM '/BACKUP/rs.bak'");
    if (!r.ok() && r.code != -1) {
      state.SkipWithError(("restore: " + r.error).c_str());
      return;
    }
    state.PauseTiming();
    c.close();
    if (!srv().restart()) {
      state.SkipWithError("the server did not start after the restore");
      return;
    }
    state.ResumeTiming();
  }
  sys_report(state, file_size(srv().dir() + "/XHOME/BACKUP/rs.bak"));
}

// The floor: the same files copied and synced to the disk.
void BM_SysCopySync(benchmark::State &state) {
  ZmClient c;
  if (!bench_connect(state, srv(), c) || !loaded(state, c)) return;
  const std::string to = srv().dir() + "/cp_sys";
  for (auto _ : state) {
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    std::vector<std::string> argv = {"cp"};
    for (const std::string &f : sys_files()) argv.push_back(f);
    argv.push_back(to);
    if (run(argv) != 0 || run({"sync"}) != 0) {
      state.SkipWithError("cp or sync failed");
      return;
    }
  }
  std::filesystem::remove_all(to);
  sys_report(state, sys_bytes());
}

// A one-row transaction in a loop beside an online backup: its longest
// wait is about the time new transactions are held.
void BM_SysOnlineHold(benchmark::State &state) {
  ZmClient c, w;
  if (!bench_connect(state, srv(), c) || !loaded(state, c) || !bench_connect(state, srv(), w)) return;
  c.exec("CREATE TABLE hb (a INT)");
  double worst_ms = 0, typical_ms = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    double worst = 0, sum = 0;
    int64_t n = 0;
    std::thread t([&] {
      while (!stop.load()) {
        auto t0 = std::chrono::steady_clock::now();
        if (!w.exec("INSERT INTO hb VALUES (1)").ok()) break;
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, ms);
        sum += ms;
        ++n;
      }
    });
    ZmResult r = c.exec("BACKUP SYSTEM TO '/BACKUP/online.bak' ONLINE NOCOMPRESS");
    stop = true;
    t.join();
    if (!bench_ok(state, r, "online backup")) return;
    worst_ms = std::max(worst_ms, worst);
    typical_ms = n ? sum / (double)n : 0;
  }
  state.counters["hold_ms"] = worst_ms;
  state.counters["txn_ms"] = typical_ms;
  sys_report(state, file_size(srv().dir() + "/XHOME/BACKUP/online.bak"));
}

BenchPg &pg() {
  static BenchPg s("zamo_backup_pg");
  return s;
}

std::string pg_bin(const char *prog) {
  std::vector<std::string> dirs;
  if (const char *e = getenv("ZAMO_PG_BIN"); e && *e) dirs.push_back(e);
  dirs.push_back("/usr/local/bin");
  dirs.push_back("/usr/lib/postgresql/15/bin");
  for (const auto &d : dirs)
    if (access((d + "/" + prog).c_str(), X_OK) == 0) return d + "/" + prog;
  return {};
}

#ifdef ZAMO_BENCH_LIBPQ
// The programs run as the server's account when we are root; they write
// in a directory of that account.
struct PgAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  PgAccount() {
    if (geteuid() != 0) return;
    if (const passwd *pw = getpwnam("postgres")) {
      uid = pw->pw_uid;
      gid = pw->pw_gid;
    }
  }
};

std::string pg_fc_file() { return pg().data_dir() + "/../bench.fc"; }

// The server up and the rows loaded once; false with the state skipped.
bool pg_loaded(benchmark::State &state, PgConn &c) {
  if (!pg().ready()) {
    state.SkipWithError(pg().why().c_str());
    return false;
  }
  if (!c.open(pg(), "64MB")) {
    state.SkipWithError(c.error().c_str());
    return false;
  }
  static bool done = false;
  if (done) return true;
  c.exec("CREATE TABLE bb (id INT, v VARCHAR(200))");
  PgRes r = c.exec("INSERT INTO bb SELECT g, rpad('v', " + std::to_string(kTextLen) + ", 'w') FROM generate_series(1, " +
                   std::to_string(row_count()) + ") g");
  if (!r.ok()) {
    state.SkipWithError("load failed");
    return false;
  }
  done = true;
  return true;
}

bool pg_dump_fc(benchmark::State &state, const std::string &bin) {
  PgAccount a;
  if (run({bin, "-Fc", "-h", "127.0.0.1", "-p", std::to_string(pg().port()), "-U", "postgres", "-t", "bb", "-f",
           pg_fc_file(), "postgres"},
          a.uid, a.gid) != 0) {
    state.SkipWithError("pg_dump failed");
    return false;
  }
  return true;
}
#endif

void BM_Pg_DumpFc(benchmark::State &state) {
#ifdef ZAMO_BENCH_LIBPQ
  PgConn c;
  if (!pg_loaded(state, c)) return;
  std::string bin = pg_bin("pg_dump");
  if (bin.empty()) {
    state.SkipWithError("pg_dump was not found (set ZAMO_PG_BIN)");
    return;
  }
  for (auto _ : state)
    if (!pg_dump_fc(state, bin)) return;
  report(state, file_size(pg_fc_file()));
#else
  state.SkipWithError("built without libpq's development files: the comparison is skipped");
#endif
}

// Into a database made empty each round (not timed).
void BM_Pg_RestoreFc(benchmark::State &state) {
#ifdef ZAMO_BENCH_LIBPQ
  PgConn c;
  if (!pg_loaded(state, c)) return;
  std::string dump_bin = pg_bin("pg_dump"), bin = pg_bin("pg_restore");
  if (dump_bin.empty() || bin.empty()) {
    state.SkipWithError("pg_dump or pg_restore was not found (set ZAMO_PG_BIN)");
    return;
  }
  if (!pg_dump_fc(state, dump_bin)) return;
  PgAccount a;
  for (auto _ : state) {
    state.PauseTiming();
    c.exec("DROP DATABASE IF EXISTS bench_rs");
    if (!c.exec("CREATE DATABASE bench_rs").ok()) {
      state.SkipWithError("create database failed");
      return;
    }
    state.ResumeTiming();
    if (run({bin, "-h", "127.0.0.1", "-p", std::to_string(pg().port()), "-U", "postgres", "-d", "bench_rs",
             pg_fc_file()},
            a.uid, a.gid) != 0) {
      state.SkipWithError("pg_restore failed");
      return;
    }
  }
  c.exec("DROP DATABASE IF EXISTS bench_rs");
  report(state, file_size(pg_fc_file()));
#else
  state.SkipWithError("built without libpq's development files: the comparison is skipped");
#endif
}

}  // namespace

BENCHMARK(BM_Dump_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dump_Lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dump_Enciphered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Dump_Lz4Enciphered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyDataFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_DumpFc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Restore_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Restore_Lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Restore_Enciphered)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pg_RestoreFc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SysBackup_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SysBackup_Lz4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SysBackup_Incr1Pct)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SysOnlineHold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SysCopySync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SysRestore_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
