// Runs the real `zamo` program for server-level tests: the binary is copied
// into <dir>/bin so that the server finds SETUP/ and its logs under <dir>,
// and its standard output is read through a pipe.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

// How long a test waits for what a healthy server prints or does (a start,
// a text, an exit): generous, since a sanitizer build on a loaded machine
// runs many times slower, and a wait only lasts that long when the test is
// failing anyway. Waits that expect nothing to come pass their own time.
inline constexpr int SERVER_WAIT_MS = 300000;

class ServerProc {
 public:
  // Copies the program into <dir>/bin/zamo and gives <dir>/SETUP/zamo.ini
  // small storage settings (few, small spaces) for the keys it lacks.
  explicit ServerProc(const std::string &dir);
  // Kills what still runs; in a sanitizer build, fails the test with every
  // sanitizer report the server's processes wrote (see start).
  ~ServerProc();

  const std::string &program() const { return prog_; }
  const std::string &dir() const { return dir_; }

  // Starts `program args...` (argv[0] given explicitly when not empty).
  // Sanitizer reports of the process and of those it forks go to
  // <dir>/bin/sanitizer.<pid>, where the destructor finds them (on standard
  // error they would fail nothing, and a daemon's is not even seen).
  void start(const std::vector<std::string> &args, const std::string &argv0 = "");
  // Reads output until `text` appears at or after offset `from`, or the
  // timeout passes.
  bool wait_for(const std::string &text, int timeout_ms = SERVER_WAIT_MS, size_t from = 0);
  // Reads until the process's output closes, then reaps it; returns the
  // wait status, or -1 on timeout.
  int wait_exit(int timeout_ms = SERVER_WAIT_MS);
  void signal(int sig);
  pid_t pid() const { return pid_; }
  const std::string &output() const { return out_; }
  // Processes running this test's copy of the program.
  std::vector<pid_t> running() const;
  void kill_all();

 private:
  bool read_some(int timeout_ms);
  std::string sanitizer_reports() const;

  std::string dir_;
  std::string prog_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

// Wait status helpers.
bool exited_with(int status, int code);

// The environment of a started program: the test's, with the sanitizers'
// log_path set to `log` (reports go to <log>.<pid>); <home>/bin/sanitizer
// for a server or cluster node of `home`.
std::vector<std::string> sanitizer_env(const std::string &log);
// Every sanitizer report written in `bin_dir` (files sanitizer.<pid>).
std::string sanitizer_reports_in(const std::string &bin_dir);

// The client port the server of `dir` listens on (its SETUP/zamo.ini), 0
// when none is set.
int listen_port_of(const std::string &dir);

class ZmClient;
// The last `lines` lines of the server's TRACE.LOG under `dir`.
std::string trace_tail(const std::string &dir, size_t lines = 30);
// Logs `c`, connected to the server of `dir`, in as SYSDBA to `db` with the
// login options `extra`. The login check gives the user-name lock 200 ms;
// a grant nothing conflicts with is awaited past that, so only a holder of
// the lock (or a lock service stalled for seconds) refuses the login with
// a "Sys check login locked" trace line: such a refusal reconnects and
// tries again, twice at most. Any other refusal stands.
bool sysdba_login(ZmClient &c, const std::string &dir, const std::string &db = "SYSTEM",
                  const std::string &extra = "");

// Polls `cond` every 20 ms until it holds (true) or `timeout_ms` passes.
inline bool wait_until(const std::function<bool()> &cond, int timeout_ms = SERVER_WAIT_MS) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts `-child` and waits for "All service started."; and stops it with
// SIGTERM, waiting for exit status 3. Results to assert on (with the
// server's output on failure), so a failed start ends the test before it
// goes on beside a server that still runs.
testing::AssertionResult start_child(ServerProc &srv);
testing::AssertionResult stop_clean(ServerProc &srv);

// Gives `dir` (its SETUP/zamo.ini complete, as ServerProc leaves it) a
// copy of a database that this build's program made by a real first start
// and clean stop under the same settings, unless `dir` holds a database
// already (a restart). A first start costs seconds of CPU, most of it the
// system database, and under the sanitizers several times that; tests that
// check neither the creation nor the first start save it. The copy keeps
// the test's own listening port. The made database lives under the build
// tree, one per program build and settings, made once under a file lock.
testing::AssertionResult use_made_home(const std::string &dir);
