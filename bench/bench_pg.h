// A PostgreSQL server for the comparison benchmarks: initdb into a fresh
// directory under $TMPDIR (default /tmp), started by pg_ctl on a free
// loopback port with parallel workers off, stopped and removed at the end.
// The programs are looked for in $ZAMO_PG_BIN, else /usr/local/bin, else
// /usr/lib/postgresql/15/bin; when none is there, ready() is false and
// why() says so. Run as root, the programs run as the "postgres" account
// (initdb and postgres refuse root). Built without libpq (ZAMO_BENCH_LIBPQ
// unset), the server is never started and ready() is false.
//
//   static BenchPg pg("zamo_ops_pg");
//   PgConn c;  if (!c.open(pg, "32MB")) ...c.error()...
//   PgRes r = c.exec("SELECT ...");  r.ok(), r.rows()
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_port.h"

#ifdef ZAMO_BENCH_LIBPQ
#include <libpq-fe.h>
#endif

class BenchPg {
 public:
  explicit BenchPg(const std::string &name) {
    namespace fs = std::filesystem;
#ifndef ZAMO_BENCH_LIBPQ
    (void)name;
    why_ = "built without libpq's development files: the comparison is skipped";
    return;
#endif
    bin_ = find_bin();
    if (bin_.empty()) {
      why_ = "PostgreSQL's initdb and pg_ctl were not found (set ZAMO_PG_BIN): the comparison is skipped";
      return;
    }
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + name + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      why_ = "no scratch directory";
      return;
    }
    dir_ = tmpl;
    const passwd *pw = geteuid() == 0 ? getpwnam("postgres") : nullptr;
    if (geteuid() == 0) {
      if (!pw) {
        why_ = "running as root and no postgres account to run PostgreSQL as";
        return;
      }
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (chown(dir_.c_str(), uid_, gid_) != 0) {
        why_ = "cannot hand the scratch directory to postgres";
        return;
      }
    }
    port_ = bench_free_port();
    const std::string data = dir_ + "/data";
    if (run({bin_ + "/initdb", "-D", data, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync",
             "-N"}) != 0) {
      why_ = "initdb failed";
      return;
    }
    // Loopback only, its socket file in the scratch directory; the server's
    // other settings are the installation defaults.
    const std::string opts = "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1 -k " + dir_ +
                             " -c max_parallel_workers_per_gather=0 -c jit=off";
    if (run({bin_ + "/pg_ctl", "-D", data, "-l", dir_ + "/log", "-w", "-t", "120", "-o", opts, "start"}) != 0) {
      why_ = "pg_ctl start failed";
      return;
    }
    started_ = true;
    ready_ = true;
  }
  ~BenchPg() {
    if (started_) run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ready() const { return ready_; }
  const std::string &why() const { return why_; }
  int port() const { return port_; }
  // The data directory (postmaster.pid names the server's process).
  std::string data_dir() const { return dir_ + "/data"; }

 private:
  static std::string find_bin() {
    std::vector<std::string> dirs;
    if (const char *e = getenv("ZAMO_PG_BIN"); e && *e) dirs.push_back(e);
    dirs.push_back("/usr/local/bin");
    dirs.push_back("/usr/lib/postgresql/15/bin");
    for (const auto &d : dirs)
      if (access((d + "/initdb").c_str(), X_OK) == 0 && access((d + "/pg_ctl").c_str(), X_OK) == 0) return d;
    return {};
  }

  // Runs `argv` (no shell) as the postgres account when root; its exit code.
  int run(const std::vector<std::string> &argv) const {
    // Made before the fork: the child of a threaded benchmark must not
    // allocate before exec.
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      if (uid_ != 0) {
        if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
      }
      if (chdir(dir_.c_str()) != 0) _exit(127);
      // Their chatter goes to a file, not between the benchmark's figures.
      int log = open("setup.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        close(log);
      }
      execv(args[0], args.data());
      _exit(127);
    }
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  std::string bin_;
  std::string dir_;
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  bool started_ = false;
  bool ready_ = false;
};

#ifdef ZAMO_BENCH_LIBPQ
// A query's result, freed with it.
class PgRes {
 public:
  explicit PgRes(PGresult *r) : r_(r) {}
  PgRes(const PgRes &) = delete;
  PgRes &operator=(const PgRes &) = delete;
  ~PgRes() { PQclear(r_); }
  bool ok() const {
    auto s = PQresultStatus(r_);
    return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
  }
  std::string error() const { return r_ ? PQresultErrorMessage(r_) : "no result"; }
  int64_t rows() const { return PQntuples(r_); }

 private:
  PGresult *r_;
};

// One session over TCP with `work_mem` set for it.
class PgConn {
 public:
  PgConn() = default;
  PgConn(const PgConn &) = delete;
  PgConn &operator=(const PgConn &) = delete;
  ~PgConn() {
    if (c_) PQfinish(c_);
  }
  bool open(const BenchPg &pg, const std::string &work_mem) {
    const std::string info = "host=127.0.0.1 port=" + std::to_string(pg.port()) +
                             " dbname=postgres user=postgres options='-c work_mem=" + work_mem + "'";
    c_ = PQconnectdb(info.c_str());
    return PQstatus(c_) == CONNECTION_OK;
  }
  std::string error() const { return c_ ? PQerrorMessage(c_) : "no connection"; }
  PgRes exec(const std::string &sql) { return PgRes(PQexec(c_, sql.c_str())); }
  // For a caller that reads the values themselves.
  PGconn *raw() const { return c_; }

 private:
  PGconn *c_ = nullptr;
};
#else
// Without libpq: never ready, so callers skip before they query.
class PgRes {
 public:
  bool ok() const { return false; }
  std::string error() const { return "built without libpq"; }
  int64_t rows() const { return 0; }
};
class PgConn {
 public:
  bool open(const BenchPg &, const std::string &) { return false; }
  std::string error() const { return "built without libpq"; }
  PgRes exec(const std::string &) { return {}; }
};
#endif
