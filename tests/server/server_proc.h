// Runs the real `zamo` program for server-level tests: the binary is copied
// into <dir>/bin so that the server finds SETUP/ and its logs under <dir>,
// and its standard output is read through a pipe.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

class ServerProc {
 public:
  // Copies the program into <dir>/bin/zamo and gives <dir>/SETUP/zamo.ini
  // small storage settings (few, small spaces) for the keys it lacks.
  explicit ServerProc(const std::string &dir);
  // Kills what still runs; in a sanitizer build, fails the test with every
  // sanitizer report the server's processes wrote (see start).
  ~ServerProc();

  const std::string &program() const { return prog_; }

  // Starts `program args...` (argv[0] given explicitly when not empty).
  // Sanitizer reports of the process and of those it forks go to
  // <dir>/bin/sanitizer.<pid>, where the destructor finds them (on standard
  // error they would fail nothing, and a daemon's is not even seen).
  void start(const std::vector<std::string> &args, const std::string &argv0 = "");
  // Reads output until `text` appears at or after offset `from`, or the
  // timeout passes.
  bool wait_for(const std::string &text, int timeout_ms = 20000, size_t from = 0);
  // Reads until the process's output closes, then reaps it; returns the
  // wait status, or -1 on timeout.
  int wait_exit(int timeout_ms = 30000);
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
