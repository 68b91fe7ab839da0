// Test helpers: a fresh temporary directory made the working directory for
// the life of the object, and a thread record for the calling thread.
#pragma once

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/thd.h"
#include "runtime/thd_init.h"

// Directories of this process still alive, removed also when the process
// ends through exit or quick_exit (a death test's child runs the fixture
// again and ends without destructors, e.g. when the code under test stops
// the node). Each entry keeps the process that made it: a forked child
// never removes its parent's directories.
class TempDirRegistry {
 public:
  static void add(const std::string &path) {
    TempDirRegistry &r = get();
    std::lock_guard<std::mutex> g(r.mu_);
    r.dirs_.emplace_back(getpid(), path);
  }
  static void remove(const std::string &path) {
    TempDirRegistry &r = get();
    std::lock_guard<std::mutex> g(r.mu_);
    for (auto it = r.dirs_.begin(); it != r.dirs_.end(); ++it)
      if (it->second == path) {
        r.dirs_.erase(it);
        return;
      }
  }

 private:
  static TempDirRegistry &get() {
    // Never destroyed: the exit handlers run after static destructors.
    static TempDirRegistry *r = [] {
      auto *reg = new TempDirRegistry;
      atexit(remove_left);
      at_quick_exit(remove_left);
      return reg;
    }();
    return *r;
  }
  static void remove_left() {
    TempDirRegistry &r = get();
    std::lock_guard<std::mutex> g(r.mu_);
    for (const auto &[pid, path] : r.dirs_) {
      if (pid != getpid()) continue;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    r.dirs_.clear();
  }

  std::mutex mu_;
  std::vector<std::pair<pid_t, std::string>> dirs_;
};

class TempDir {
 public:
  explicit TempDir(bool enter = true) : enter_(enter) {
    char tmpl[] = "/tmp/zamo_test_XXXXXX";
    path_ = mkdtemp(tmpl);
    TempDirRegistry::add(path_);
    if (enter_) {
      char cwd[PATH_MAX];
      old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
      if (chdir(path_.c_str()) != 0) abort();
    }
  }
  ~TempDir() {
    if (enter_ && chdir(old_.c_str()) != 0) abort();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    TempDirRegistry::remove(path_);
  }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rel) const { return path_ + "/" + rel; }

 private:
  bool enter_;
  std::string path_;
  std::string old_;
};

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// How many times `what` stands in `text` (overlaps counted).
inline size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A thread record for the test's thread, released at scope end.
class ThdScope {
 public:
  ThdScope() {
    memset((void *)&thd_, 0, sizeof thd_);
    thd_init(&thd_, 1, 64 * 1024);
  }
  ~ThdScope() { thd_release(&thd_); }
  Thd *operator->() { return &thd_; }
  Thd *get() { return &thd_; }

 private:
  Thd thd_;
};
