// The data home of the crash tests that run one load of the torture node
// (tests/server/torture/) round after round: small storage, a book file
// the test rewrites after each end and the node reads at its next start,
// the general workload off, and the findings a run collects. Each test
// derives its own home, with its verify and its book.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "server/server_proc.h"
#include "server/soak.h"

// The last `n` characters of `s`.
inline std::string crash_tail(const std::string &s, size_t n = 3000) {
  return s.size() > n ? s.substr(s.size() - n) : s;
}

// Lines of `text` that contain `key`.
inline std::string crash_lines_with(const std::string &text, const std::string &key) {
  std::string out;
  std::istringstream in(text);
  for (std::string ln; std::getline(in, ln);)
    if (ln.find(key) != std::string::npos) out += ln + "\n";
  return out;
}

// ZAMO_TORTURE_SEED, else a fresh one (the test prints it for a replay).
inline uint64_t crash_seed() {
  return (uint64_t)env_int("ZAMO_TORTURE_SEED", (int64_t)(std::random_device()() & 0x7fffffff));
}

// The node's settings: the sizes (MiB) of the redo files, the buffer
// pool, the data space, its growth step and its chunks; the rest as small
// as the other torture tests have them.
inline std::string crash_ini(int redo, int buff, int data_space, int step, int chunk) {
  auto n = [](int v) { return std::to_string(v); };
  return "def_redo_file_size = " + n(redo) + ";\r\ndata_buff_mem = " + n(buff) +
         ";\r\nblock_data_crc = true;\r\n"
         "xlog_buff_mem = 2;\r\ndef_txlog_file_size = 32;\r\ndef_txlog_buff_size = 8;\r\n"
         "def_txlog_buff_gnum = 8;\r\ndef_data_space_size = " +
         n(data_space) + ";\r\ndef_file_step_size = " + n(step) + ";\r\nsize_per_chunk = " + n(chunk) +
         ";\r\ndef_temp_space_size = 8;\r\ndef_undo_space_size = 8;\r\n"
         "init_data_space_num = 1;\r\ninit_temp_space_num = 1;\r\ninit_undo_space_num = 1;\r\n"
         "write_back_thd_num = 2;\r\nswap_buff_mem = 8;\r\n";
}

// Copies a data home for keeping, as cheaply as a copy made before every
// start must be: the program (never changed by the node) is linked, and
// the zeros of the preallocated files are left as holes. False when
// anything could not be copied.
inline bool crash_copy_sparse(const std::filesystem::path &from, const std::filesystem::path &to) {
  int in = open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
  bool ok = out >= 0;
  std::vector<char> buf(1 << 16);
  static const char zeros[1 << 16] = {};
  off_t size = 0;
  for (ssize_t n; ok && (n = read(in, buf.data(), buf.size())) != 0;) {
    if (n < 0) {
      ok = false;
    } else if (memcmp(buf.data(), zeros, (size_t)n) == 0) {
      ok = lseek(out, n, SEEK_CUR) >= 0;
    } else {
      ok = write(out, buf.data(), (size_t)n) == n;
    }
    size += n > 0 ? n : 0;
  }
  ok = ok && ftruncate(out, size) == 0;
  if (out >= 0) close(out);
  close(in);
  return ok;
}

inline bool crash_copy_home(const std::filesystem::path &from, const std::filesystem::path &to) {
  std::error_code ec;
  std::filesystem::create_directories(to, ec);
  if (ec) return false;
  for (auto it = std::filesystem::recursive_directory_iterator(from, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec)) {
    std::filesystem::path rel = std::filesystem::relative(it->path(), from, ec), dst = to / rel;
    if (ec) return false;
    if (it->is_directory()) {
      std::filesystem::create_directories(dst, ec);
    } else if (*rel.begin() == "bin") {
      std::filesystem::create_hard_link(it->path(), dst, ec);
      if (ec) std::filesystem::copy_file(it->path(), dst, ec);
    } else if (!crash_copy_sparse(it->path(), dst)) {
      return false;
    }
    if (ec) return false;
  }
  return !ec;
}

class CrashHome {
 public:
  // `book_var` names the book file (`book_name` in the home) to the node;
  // `load_var` switches the load on, and is unset again at the end, so
  // that other tests of the run start the node without it.
  CrashHome(const std::string &ini, const char *book_name, const char *book_var, const char *load_var)
      : book_var_(book_var), load_var_(load_var) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "SETUP");
    write_file(dir_ / "SETUP/zamo.ini", ini);
    srv_ = std::make_unique<ServerProc>(dir_.path());
    fs::copy_file(TORTURE_NODE_BIN, srv_->program(), fs::copy_options::overwrite_existing);
    book_file_ = dir_ / book_name;
    write_file(book_file_, "");
  }
  virtual ~CrashHome() { unsetenv(load_var_); }
  CrashHome(const CrashHome &) = delete;
  CrashHome &operator=(const CrashHome &) = delete;

  // Starts round `round` with the load's variable at `load`.
  void start(uint64_t round, uint64_t seed, const std::string &load) {
    setenv(book_var_, book_file_.c_str(), 1);
    setenv(load_var_, load.c_str(), 1);
    setenv("ZAMO_TORTURE_ROUND", std::to_string(round).c_str(), 1);
    setenv("ZAMO_TORTURE_SEED", std::to_string(seed).c_str(), 1);
    setenv("ZAMO_TORTURE_THREADS", "0", 1);
    setenv("ZAMO_TORTURE_CHKPT_MS", "0", 1);
    setenv("ZAMO_TORTURE_REDO_KB", "0", 1);
    setenv("ZAMO_TORTURE_RUN_MS", "0", 1);
    srv_->start({"-child"});
  }
  // Waits for the load's verify at a start; false (noted) when it did not
  // end. Its failures are noted.
  virtual bool wait_verified(const std::string &what) = 0;
  // Ends the node with `sig`, books its lines and returns its status.
  virtual int end(int sig, const std::string &what) = 0;

  void work_for(int ms) { srv_->wait_for("\x01 never printed", ms); }

  // A round the test killed must have died by the kill.
  void check_killed(int status, const std::string &what) {
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
      note(what + ": ended by itself, status " + std::to_string(status) + ":\n" + crash_tail(output()));
  }

  // The end of a run whose kill rounds all came back: round `round` with
  // `load` verifies, works (`work`, false: no stop) and stops cleanly
  // (exit status 3); then a start with `verify_load` only verifies. True
  // when that last verify came.
  bool finish(uint64_t round, std::mt19937_64 &rng, const std::string &load, const std::string &verify_load,
              const std::function<bool()> &work) {
    start(round, rng(), load);
    if (!wait_verified("clean stop") || !work()) return false;
    int status = end(SIGTERM, "clean stop");
    if (!exited_with(status, 3))
      note("clean stop: status " + std::to_string(status) + ":\n" + crash_tail(output()));
    start(round + 1, rng(), verify_load);
    bool verified = wait_verified("last verify");
    end(SIGTERM, "last verify");
    return verified;
  }

  const std::string &output() const { return srv_->output(); }
  void note(const std::string &s) { findings_ += s + "\n"; }
  const std::string &findings() const { return findings_; }

 protected:
  ServerProc &srv() { return *srv_; }
  void write_book(const std::string &text) { write_file(book_file_, text); }
  // Notes the work errors found in the node's output when `sig` killed it,
  // or `always`.
  void note_errors(int sig, const std::string &what, const std::string &errors, bool always = false) {
    if (!errors.empty() && (always || sig == SIGKILL)) note(what + ":\n" + errors);
  }

 private:
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  std::string book_file_;
  const char *book_var_;
  const char *load_var_;
  std::string findings_;
};

// A home whose load's bar is a count of acknowledged inserts, killed round
// after round at a random moment.
class InsertCrashHome : public CrashHome {
 public:
  using CrashHome::CrashHome;

  // Inserts acknowledged in all: booked ones and this round's lines so far.
  virtual size_t acked_inserts() const = 0;
  // Works `ms`, then on until `min_inserts` inserts are acknowledged or
  // `cap_ms` has passed: the load's bar then measures progress, not the
  // machine's speed beside other tests.
  void work_until(int ms, size_t min_inserts, int cap_ms) {
    work_for(ms);
    for (int waited = ms; waited < cap_ms && acked_inserts() < min_inserts; waited += 100) work_for(100);
  }

  // `rounds` starts of `load` that verify, work 150-600 ms and on until
  // their share of `min_inserts`, and die by SIGKILL; `report(r, work_ms)`
  // prints each round. False when a start did not verify.
  bool kill_rounds(int64_t rounds, uint64_t seed, std::mt19937_64 &rng, const std::string &load,
                   uint64_t min_inserts, const std::function<void(int64_t, int)> &report) {
    bool alive = true;
    for (int64_t r = 0; r < rounds && alive; ++r) {
      std::string what = "round " + std::to_string(r) + " (seed " + std::to_string(seed) + ")";
      int work_ms = 150 + (int)(rng() % 450);
      start((uint64_t)r, rng(), load);
      alive = wait_verified(what);
      if (alive) work_until(work_ms, (size_t)(min_inserts * (r + 1) / rounds + 1), 60000);
      int status = end(SIGKILL, what);
      if (alive) check_killed(status, what);
      report(r, work_ms);
    }
    return alive;
  }
};

// A home whose load prints "<tag> <kind> ..." lines and verifies at each
// start with "<tag> VERIFY OK"/"<tag> VERIFY FAIL" lines closed by
// "<tag> VERIFY DONE". The book is every complete tagged line (the verify's
// own aside) in the order the nodes printed them; lines of `insert_kind`
// are the acknowledged inserts. A derived home counts the other kinds and
// says what closes a round in the book.
class TaggedCrashHome : public InsertCrashHome {
 public:
  // `verify_name` names the verify in the note when it does not come.
  TaggedCrashHome(const std::string &ini, const char *book_name, const char *book_var, const char *load_var,
                  const std::string &tag, char insert_kind, const std::string &verify_name)
      : InsertCrashHome(ini, book_name, book_var, load_var),
        tag_(tag + " "),
        insert_line_(tag_ + insert_kind + " "),
        insert_kind_(insert_kind),
        verify_name_(verify_name) {}

  bool wait_verified(const std::string &what) override {
    if (!srv().wait_for(tag_ + "VERIFY DONE")) {
      note(what + ": no " + verify_name_ + " verify:\n" + crash_tail(output()));
      return false;
    }
    std::string fails = crash_lines_with(output(), tag_ + "VERIFY FAIL");
    if (!fails.empty()) note(what + ":\n" + fails);
    verified_ = crash_lines_with(output(), tag_ + "VERIFY OK");
    if (!verified_.empty()) verified_.pop_back();
    return true;
  }

  int end(int sig, const std::string &what) override {
    srv().signal(sig);
    int status = srv().wait_exit();
    const std::string &out = output();
    std::istringstream in(out.substr(0, out.rfind('\n') + 1));
    for (std::string ln; std::getline(in, ln);) {
      size_t at = ln.find(tag_);
      if (at == std::string::npos || ln.find("VERIFY") != std::string::npos) continue;
      book_ += ln.substr(at) + "\n";
      size_t k = at + tag_.size();
      if (k + 1 >= ln.size() || ln[k + 1] != ' ') continue;
      if (ln[k] == insert_kind_) ++inserts_;
      count_kind(ln[k]);
    }
    close_round(book_);
    write_book(book_);
    note_errors(sig, what, crash_lines_with(output(), "WORK ERROR"));
    return status;
  }

  size_t acked_inserts() const override {
    const std::string &out = output();
    size_t n = inserts_;
    size_t end = out.rfind('\n');
    for (size_t at = out.find(insert_line_); at != std::string::npos && at < end; at = out.find(insert_line_, at + 1))
      ++n;
    return n;
  }

  // Inserts booked so far.
  size_t booked_inserts() const { return inserts_; }
  // The last start's verify lines.
  const std::string &verified() const { return verified_; }

 protected:
  // Counts a booked line of kind `kind` (the letter after the tag).
  virtual void count_kind(char kind) { (void)kind; }
  // Adds to `book` what closes a round, after its lines.
  virtual void close_round(std::string &book) { (void)book; }

 private:
  std::string tag_, insert_line_;
  char insert_kind_;
  std::string verify_name_;
  std::string book_;
  std::string verified_;
  size_t inserts_ = 0;
};
