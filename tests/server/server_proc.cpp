// See server_proc.h.
#include "server/server_proc.h"

#include "common/zm_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace fs = std::filesystem;

namespace {

const char *const SANITIZER_LOG = "/bin/sanitizer";

}  // namespace

std::vector<std::string> sanitizer_env(const std::string &log) {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=", ubsan = "UBSAN_OPTIONS=", tsan = "TSAN_OPTIONS=";
  for (char **e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind(asan, 0) == 0)
      asan = v + ":";
    else if (v.rfind(ubsan, 0) == 0)
      ubsan = v + ":";
    else if (v.rfind(tsan, 0) == 0)
      tsan = v + ":";
    else
      env.push_back(v);
  }
  env.push_back(asan + "log_path=" + log);
  env.push_back(ubsan + "log_path=" + log);
  env.push_back(tsan + "log_path=" + log);
  return env;
}

std::string sanitizer_reports_in(const std::string &bin_dir) {
  std::string all;
  std::error_code ec;
  const std::string prefix = fs::path(SANITIZER_LOG).filename().string() + ".";
  for (const auto &e : fs::directory_iterator(bin_dir, ec)) {
    if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
    if (FILE *f = fopen(e.path().c_str(), "rb")) {
      all += "--- " + e.path().string() + "\n";
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
      fclose(f);
    }
  }
  return all;
}

namespace {

// Storage settings of test servers: few, small spaces and the smallest
// commit-clock log, so that a server starts in well under a second and
// keeps little disk (the defaults allocate over 2 GB of files); the
// smallest redo and commit-clock buffers, which a test server never
// fills, since under ThreadSanitizer touching the default 64 MB of them
// cost every start about a second of CPU.
const char *const SMALL_STORAGE[][2] = {
    {"data_buff_mem", "16"},      {"size_per_chunk", "1"},       {"def_data_space_size", "8"},
    {"def_temp_space_size", "8"}, {"def_undo_space_size", "8"},  {"init_data_space_num", "1"},
    {"init_temp_space_num", "1"}, {"init_undo_space_num", "1"},  {"write_back_thd_num", "2"},
    {"def_redo_file_size", "8"},  {"swap_buff_mem", "8"},        {"def_txlog_file_size", "32"},
    {"xlog_buff_mem", "2"},       {"def_txlog_buff_size", "8"},  {"def_txlog_buff_gnum", "8"},
};

// Ports picked by this test process, each held by a lock on a file named
// after it: a port is free when picked but the server binds it only some
// seconds later, and tests running in parallel (other processes) must not
// pick it meanwhile. The locks go with the process.
const char *const PORT_LOCK_DIR = "/tmp/zamo_test_ports";

bool reserve_port(int port) {
  mkdir(PORT_LOCK_DIR, 0777);
  std::string path = std::string(PORT_LOCK_DIR) + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;  // fd stays open: the reservation lasts as long as the test
}

// A TCP port for a test server's listener: free right now, reserved
// against the other test processes, and outside the kernel's ephemeral
// range, so that no outgoing connection takes it while a killed server
// is being started again on it.
int pick_free_port() {
  int lo = 32768;
  if (FILE *f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (fscanf(f, "%d", &lo) != 1) lo = 32768;
    fclose(f);
  }
  if (lo > 32768 || lo < 12000) lo = 32768;
  static unsigned seed = (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr);
  for (int tries = 0; tries < 200; ++tries) {
    seed = seed * 1103515245u + 12345u;
    int port = 10000 + (int)((seed >> 8) % (unsigned)(lo - 10000));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) continue;
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool ok = bind(fd, (struct sockaddr *)&a, sizeof a) == 0;
    close(fd);
    if (ok && reserve_port(port)) return port;
  }
  return 0;
}

// Adds the storage settings a test's zamo.ini does not set itself, and a
// free listening port (a missing file is made; anything but a plain file
// is left alone).
void add_small_storage(const std::string &dir) {
  std::string ini = dir + "/SETUP/zamo.ini";
  std::error_code ec;
  fs::create_directories(dir + "/SETUP", ec);
  if (fs::exists(ini, ec) && !fs::is_regular_file(ini, ec)) return;
  std::string text;
  if (FILE *f = fopen(ini.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
  }
  std::string add = text.empty() || text.back() == '\n' ? "" : "\r\n";
  for (const auto &kv : SMALL_STORAGE)
    if (text.find(kv[0]) == std::string::npos) add += std::string(kv[0]) + " = " + kv[1] + ";\r\n";
  if (text.find("listen_port") == std::string::npos)
    add += "listen_port = " + std::to_string(pick_free_port()) + ";\r\n";
  if (FILE *f = fopen(ini.c_str(), "ab")) {
    fwrite(add.data(), 1, add.size(), f);
    fclose(f);
  }
}

}  // namespace

ServerProc::ServerProc(const std::string &dir) : dir_(dir) {
  fs::create_directories(dir + "/bin");
  prog_ = dir + "/bin/zamo";
  fs::copy_file(ZAMO_BIN, prog_, fs::copy_options::overwrite_existing);
#ifdef ZAMO_INIT_SQL
  // The installation's start-up script beside the program, as installed:
  // a new system database gets the system packages. A test that writes
  // its own script afterwards replaces it.
  fs::copy_file(ZAMO_INIT_SQL, dir + "/bin/zamo_init.sql", fs::copy_options::overwrite_existing);
#endif
  add_small_storage(dir);
}

ServerProc::~ServerProc() {
  kill_all();
  if (fd_ >= 0) close(fd_);
  if (pid_ > 0) waitpid(pid_, nullptr, WNOHANG);
  std::string reports = sanitizer_reports();
  if (!reports.empty()) ADD_FAILURE() << "sanitizer reports of " << prog_ << ":\n" << reports;
}

std::string ServerProc::sanitizer_reports() const { return sanitizer_reports_in(dir_ + "/bin"); }

void ServerProc::start(const std::vector<std::string> &args, const std::string &argv0) {
  if (fd_ >= 0) close(fd_);
  out_.clear();
  std::vector<std::string> env = sanitizer_env(dir_ + SANITIZER_LOG);
  std::vector<char *> envp;
  for (auto &v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  // The arguments are made before the fork: a child of a process whose
  // other threads may hold the allocator's lock must not allocate.
  std::vector<char *> argv;
  std::string a0 = argv0.empty() ? prog_ : argv0;
  argv.push_back(a0.data());
  std::vector<std::string> copy = args;
  for (auto &a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipefd[2];
  if (pipe(pipefd) != 0) abort();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A test killed by ctest's time-out takes its server with it: orphans
    // left running would load every later test on the machine.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(pipefd[1], STDOUT_FILENO);
    close(pipefd[0]);
    close(pipefd[1]);
    execve(prog_.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipefd[1]);
  fd_ = pipefd[0];
}

bool ServerProc::read_some(int timeout_ms) {
  if (fd_ < 0) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return true;
  char buf[4096];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n <= 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  out_.append(buf, (size_t)n);
  return true;
}

bool ServerProc::wait_for(const std::string &text, int timeout_ms, size_t from) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_.find(text, from) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !read_some((int)std::min<long>(left, 200))) break;
  }
  return out_.find(text, from) != std::string::npos;
}

int ServerProc::wait_exit(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (fd_ >= 0 && std::chrono::steady_clock::now() < end) read_some(200);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return status;
    }
    if (r < 0) return -1;
    usleep(20000);
  }
  return -1;
}

void ServerProc::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::vector<pid_t> ServerProc::running() const {
  std::vector<pid_t> pids;
  DIR *d = opendir("/proc");
  if (!d) return pids;
  while (struct dirent *e = readdir(d)) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0) continue;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    if (prog_ == target) {
      // Skip zombies: they are gone, only not yet reaped.
      char stat_path[64];
      snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", pid);
      std::string st;
      if (FILE *f = fopen(stat_path, "r")) {
        char buf[512];
        size_t m = fread(buf, 1, sizeof buf - 1, f);
        buf[m] = 0;
        st = buf;
        fclose(f);
      }
      size_t rp = st.rfind(')');
      if (rp != std::string::npos && rp + 2 < st.size() && st[rp + 2] == 'Z') continue;
      pids.push_back(pid);
    }
  }
  closedir(d);
  return pids;
}

void ServerProc::kill_all() {
  for (pid_t p : running()) kill(p, SIGKILL);
}

bool exited_with(int status, int code) {
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

testing::AssertionResult start_child(ServerProc &srv) {
  srv.start({"-child"});
  if (srv.wait_for("All service started.\r\n")) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the server did not start:\n" << srv.output();
}

testing::AssertionResult stop_clean(ServerProc &srv) {
  srv.signal(SIGTERM);
  int status = srv.wait_exit();
  if (exited_with(status, 3)) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the server ended with status " << status << ":\n" << srv.output();
}

std::string trace_tail(const std::string &dir, size_t lines) {
  std::ifstream in(dir + "/ZMLOG/TRACE.LOG", std::ios::binary);
  std::vector<std::string> all;
  for (std::string l; std::getline(in, l);) all.push_back(l);
  std::string out;
  for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
  return out;
}

bool sysdba_login(ZmClient &c, const std::string &dir, const std::string &db, const std::string &extra) {
  for (int attempt = 0;; ++attempt) {
    if (c.login("SYSDBA", "SYSDBA", db, extra)) return true;
    if (attempt >= 2 || trace_tail(dir, 5).find("Sys check login locked") == std::string::npos) return false;
    int port = listen_port_of(dir);
    if (port <= 0 || !c.connect(port)) return false;
  }
}

int listen_port_of(const std::string &dir) {
  std::ifstream in(dir + "/SETUP/zamo.ini");
  std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t p = ini.find("listen_port");
  if (p == std::string::npos) return 0;
  p = ini.find_first_of("0123456789", p);
  return p == std::string::npos ? 0 : atoi(ini.c_str() + p);
}

namespace {

std::string made_read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool made_write(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  return !out.fail();
}

// `ini` without its listen_port line, and that line (with its end) in `port`.
std::string made_ini_without_port(const std::string &ini, std::string *port = nullptr) {
  size_t p = ini.find("listen_port");
  if (p == std::string::npos) return ini;
  size_t b = ini.rfind('\n', p);
  b = b == std::string::npos ? 0 : b + 1;
  size_t e = ini.find('\n', p);
  e = e == std::string::npos ? ini.size() : e + 1;
  if (port) *port = ini.substr(b, e - b);
  return ini.substr(0, b) + ini.substr(e);
}

// The program build: its size and change time, which a relink alters.
std::string made_program_id() {
  struct stat st = {};
  if (stat(ZAMO_BIN, &st) != 0) return "none";
  char buf[96];
  snprintf(buf, sizeof buf, "%llx-%llx-%llx", (unsigned long long)st.st_size, (unsigned long long)st.st_mtim.tv_sec,
           (unsigned long long)st.st_mtim.tv_nsec);
  return buf;
}

// A shared or exclusive flock on `path`, released when the object goes.
class MadeHomeLock {
 public:
  explicit MadeHomeLock(const std::string &path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {}
  ~MadeHomeLock() {
    if (fd_ >= 0) close(fd_);
  }
  MadeHomeLock(const MadeHomeLock &) = delete;
  MadeHomeLock &operator=(const MadeHomeLock &) = delete;
  bool lock(int how) {
    while (fd_ >= 0) {
      if (flock(fd_, how) == 0) return true;
      if (errno != EINTR) break;
    }
    return false;
  }

 private:
  int fd_;
};

// Copies the file `from` to `to` leaving holes where `from` has holes or
// whole blocks of zeros: a made database's files are mostly zeros (a data
// file grows by zero-filled steps), and a dense copy of every one cost a
// test about a third of a second of system time.
bool made_copy_sparse(const std::string &from, const std::string &to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st = {};
  int out = fstat(in, &st) == 0 ? open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777) : -1;
  bool ok = out >= 0;
  static const char zeros[8192] = {};
  std::vector<char> buf(1 << 16);
  off_t pos = 0;
  while (ok && pos < st.st_size) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) break;  // only a hole is left
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    for (off_t at = data; ok && at < hole;) {
      size_t want = (size_t)std::min<off_t>((off_t)buf.size(), hole - at);
      ssize_t n = pread(in, buf.data(), want, at);
      if (n <= 0) {
        ok = false;
        break;
      }
      for (ssize_t b = 0; ok && b < n; b += (ssize_t)sizeof zeros) {
        size_t len = (size_t)std::min<ssize_t>((ssize_t)sizeof zeros, n - b);
        if (memcmp(buf.data() + b, zeros, len) == 0) continue;
        ok = pwrite(out, buf.data() + b, len, at + b) == (ssize_t)len;
      }
      at += n;
    }
    pos = hole;
  }
  if (ok) ok = ftruncate(out, st.st_size) == 0;
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

// Copies the tree `from` into `to` (made as needed), files sparse; names
// in `skip` at the top are left out.
bool made_copy_tree(const fs::path &from, const fs::path &to, const std::vector<std::string> &skip = {}) {
  std::error_code ec;
  fs::create_directories(to, ec);
  for (const auto &e : fs::directory_iterator(from, ec)) {
    std::string name = e.path().filename().string();
    if (std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
    bool ok = e.is_directory(ec) ? made_copy_tree(e.path(), to / name)
                                 : made_copy_sparse(e.path().string(), (to / name).string());
    if (!ok) return false;
  }
  return !ec;
}

// Makes `made` by a first start and clean stop on a scratch home beside it,
// renamed into place once the server has stopped.
testing::AssertionResult made_make_home(const std::string &made, const std::string &settings) {
  std::error_code ec;
  std::string scratch = made + ".new" + std::to_string(getpid());
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch + "/SETUP", ec);
  std::string add = settings.empty() || settings.back() == '\n' ? "" : "\r\n";
  if (!made_write(scratch + "/SETUP/zamo.ini", settings + add + "listen_port = " + std::to_string(pick_free_port()) + ";\r\n"))
    return testing::AssertionFailure() << "cannot write " << scratch << "/SETUP/zamo.ini";
  {
    ServerProc srv(scratch);
    if (auto r = start_child(srv); !r) return r;
    if (auto r = stop_clean(srv); !r) return r;
  }
  // Copied sparse beside the final name, then renamed into place: only a
  // whole made database is ever found there.
  std::string sparse = made + ".sparse" + std::to_string(getpid());
  fs::remove_all(sparse, ec);
  if (!made_copy_tree(scratch, sparse, {"bin"})) return testing::AssertionFailure() << "cannot copy " << scratch;
  fs::remove_all(scratch, ec);
  fs::rename(sparse, made, ec);
  if (ec) return testing::AssertionFailure() << "cannot rename " << sparse << ": " << ec.message();
  return testing::AssertionSuccess();
}

}  // namespace

testing::AssertionResult use_made_home(const std::string &dir) {
  std::error_code ec;
  if (fs::exists(dir + "/XHOME", ec)) return testing::AssertionSuccess();
  std::string port;
  std::string settings = made_ini_without_port(made_read(dir + "/SETUP/zamo.ini"), &port);
  if (port.empty()) return testing::AssertionFailure() << dir << "/SETUP/zamo.ini sets no listen_port";
  // One folder per program build: a relinked program removes the others.
  fs::path homes = fs::path(ZAMO_BIN).parent_path() / "test_homes";
  fs::path build = homes / made_program_id();
  if (fs::create_directories(build, ec))
    for (const auto &e : fs::directory_iterator(homes, ec))
      if (e.path() != build) fs::remove_all(e.path(), ec);
  char key[32];
  std::string made_from = settings;
#ifdef ZAMO_INIT_SQL
  // The start-up script shapes the made database too.
  made_from += made_read(ZAMO_INIT_SQL);
#endif
  snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(made_from));
  std::string made = (build / key).string();
  MadeHomeLock lock(made + ".lock");
  if (!lock.lock(LOCK_SH)) return testing::AssertionFailure() << "cannot lock " << made;
  if (!fs::exists(made + "/XHOME", ec)) {
    // Given up before the exclusive lock is asked: two holders asking
    // at once must not wait for each other.
    lock.lock(LOCK_UN);
    if (!lock.lock(LOCK_EX)) return testing::AssertionFailure() << "cannot lock " << made;
    if (!fs::exists(made + "/XHOME", ec))
      if (auto r = made_make_home(made, settings); !r) return r;
    if (!lock.lock(LOCK_SH)) return testing::AssertionFailure() << "cannot lock " << made;
  }
  if (!made_copy_tree(made, dir, {"SETUP"})) return testing::AssertionFailure() << "cannot copy " << made;
  // The settings as the first start left them (it adds keys of its own),
  // with the test's port.
  std::string ini = made_ini_without_port(made_read(made + "/SETUP/zamo.ini"));
  if (!ini.empty() && ini.back() != '\n') ini += "\r\n";
  if (!made_write(dir + "/SETUP/zamo.ini", ini + port))
    return testing::AssertionFailure() << "cannot write " << dir << "/SETUP/zamo.ini";
  if (!made_copy_tree(made + "/SETUP", dir + "/SETUP", {"zamo.ini"}))
    return testing::AssertionFailure() << "cannot copy " << made << "/SETUP";
  return testing::AssertionSuccess();
}
