// A real server for the benchmarks that speak to it over loopback: started
// once in a fresh directory under $TMPDIR (default /tmp) with the given
// zamo.ini lines and a free port, killed and removed at the end; and the
// steps of a benchmark's session to it.
//
//   static BenchServer srv("zamo_dml_bench", "max_trans_modify = 0;\r\n");
//   if (!srv.ready()) ...;  ZmClient c; c.connect(srv.port());
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_port.h"
#include "common/zm_client.h"

class BenchServer {
 public:
  // `program`: the binary run as the server (another build of it, such
  // as the tests' node with a driver built in).
  explicit BenchServer(const std::string &name, const std::string &ini = "", const char *program = ZAMO_BIN) {
    namespace fs = std::filesystem;
    const char *t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/" + name + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    fs::create_directories(dir_ + "/bin");
    fs::create_directories(dir_ + "/SETUP");
    fs::copy_file(program, dir_ + "/bin/zamo");
#ifdef ZAMO_INIT_SQL
    // The start-up script: a new system database gets the system packages.
    fs::copy_file(ZAMO_INIT_SQL, dir_ + "/bin/zamo_init.sql");
#endif
    port_ = bench_free_port();
    std::ofstream(dir_ + "/SETUP/zamo.ini") << ini << "listen_port = " << port_ << ";\r\n";
    start();
  }
  ~BenchServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  // Kills the server (kill -9) and starts it again on the same data home:
  // committed work survives, nothing compiled does.
  bool restart() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    ready_ = false;
    start();
    return ready_;
  }
  bool ready() const { return ready_; }
  int port() const { return port_; }
  // The server process and its data home (for figures read from /proc and
  // the disk).
  pid_t pid() const { return pid_; }
  const std::string &dir() const { return dir_; }

 private:
  void start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string prog = dir_ + "/bin/zamo";   // no allocation after the fork
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      execl(prog.c_str(), prog.c_str(), "-child", (char *)nullptr);
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    std::string out;
    while (out.find("Listening at port") == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      char buf[4096];
      if (poll(&p, 1, 120000) <= 0) return;
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return;
      out.append(buf, (size_t)n);
    }
    ready_ = true;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  bool ready_ = false;
};


// The row count the environment variable `var` sets, else `dflt` (also
// for a value that is not a positive number).
inline int64_t bench_env_rows(const char *var, int64_t dflt) {
  const char *e = getenv(var);
  int64_t n = e ? atoll(e) : dflt;
  return n > 0 ? n : dflt;
}

// True when `r` succeeded; else the benchmark is skipped, saying `what`
// failed and why.
inline bool bench_ok(benchmark::State &state, const ZmResult &r, const char *what) {
  if (r.ok()) return true;
  state.SkipWithError((std::string(what) + ": " + r.error).c_str());
  return false;
}

// `c` logged in to `srv` as SYSDBA; else the benchmark is skipped.
inline bool bench_connect(benchmark::State &state, const BenchServer &srv, ZmClient &c) {
  if (!srv.ready()) {
    state.SkipWithError("the server did not start");
    return false;
  }
  if (!c.connect(srv.port()) || !c.login("SYSDBA", "SYSDBA")) {
    state.SkipWithError("login refused");
    return false;
  }
  return true;
}

// `table`, holding one row with key column a = 1, doubled by INSERT ...
// SELECT (`rest`: its other columns) until it holds `n` rows with keys 1
// to n.
inline bool bench_double_fill(benchmark::State &state, ZmClient &c, const std::string &table, const std::string &rest,
                              int64_t n) {
  for (int64_t have = 1; have < n;) {
    int64_t add = have < n - have ? have : n - have;
    ZmResult r = c.exec("INSERT INTO " + table + " SELECT a + " + std::to_string(have) + ", " + rest + " FROM " +
                        table + " WHERE a <= " + std::to_string(add));
    if (!bench_ok(state, r, "fill")) return false;
    have += add;
  }
  return true;
}
