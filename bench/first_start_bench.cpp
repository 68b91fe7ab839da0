// First start of a node with the default settings: from starting
// `zamo -child` on an empty directory to "All service started." (the data
// home made: control file, commit-clock log, redo files and the initial
// tablespaces), beside the time to allocate the same files (fallocate and
// fdatasync each) in the same directory, and, once, the time to write
// them full of zeros as the files were made before they were allocated.
// Target: the first start well under a second; a restart after a clean
// stop likewise (BM_RestartAfterCleanStop, which also reports the stop).
//
// Each run works in a fresh directory under $TMPDIR (default /tmp), removed
// afterwards; the server is killed once it reports.
//
// Figures (5 iterations, a shared 15-core machine, the two builds run one
// after the other at the same load):
//   load ~15: first start 2,016 ms before, 848-921 ms after;
//   load ~25: first start 4,057-4,539 ms before, 1,363-2,011 ms after;
//             restart 754-1,024 ms before, 507-923 ms after.
// Before, the creation's blocks stayed dirty until the undo tables' flush,
// which wrote some 7,000 of them through the block-write guard (about 1,700
// syncs before "All service started."); now they are written before the
// guard goes on, and a write batch syncs a data file once for all the
// slots it waits for (about 880 syncs; a restart about 360 instead of 410).
// Then (5 iterations each): first start 1,737 ms and restart 755 ms at
// load ~30 before; after, 728-904 ms and 244-317 ms at load ~35-50. A new
// one-node database now counts as made only after its system database, so
// that creation's commits and block writes no longer wait for the log and
// its rewritten catalog blocks for the guard (727 ms -> 10 ms); a restart
// no longer rewrites a temporary space's bitmap chunk (built afresh at
// every opening) through the guard, nor the undo tables' blocks that hold
// their fresh image already. Timed by step (load ~2-11), the first start
// was then mostly the start-up thread's own time (about 270 of 330-380
// ms), not waits: 37 ms clearing the commit-clock cache (32 MiB, 8,000
// page faults), 67 ms making the tablespaces (51 of it formatting their
// bitmap chunks, 16 the 66 syncs of files, folders and control file), 10
// ms sleeping while the redo writer started, 72 ms laying out the stores,
// 111 ms writing some 6,800 blocks (73 of it the buffered writes, 38 the
// data files' syncs). Now the cache's pages are mapped untouched, the
// writer's start is waited for (at most 10 ms), and the creation syncs
// the files it makes once, at its end: every file and folder before
// OPEN_STATE 1, its data-file flushes only starting their write-back, the
// control file saved once its spaces are made (5 repetitions of 5, the two
// builds alternately, twice each):
//   load ~32-34: first start 476-676 ms before, 297-586 ms after (9 of 10
//                under 400 ms); restart 168-224 ms before, 143-231 after;
//   load ~40-46: first start 432-1,325 ms before, 332-514 ms after (9 of
//                10 under 500 ms); restart 165-417 ms before, 125-215 after.
// What remains is the start-up thread's own time: the
// first layout of the spaces and stores (page faults of fresh buffers,
// reads of new blocks), the buffered writes of its blocks, and syncs that
// wait behind their write-back.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string fresh_dir() {
  const char *t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zamo_bench_XXXXXX";
  if (!mkdtemp(tmpl.data())) abort();
  return tmpl;
}

// The files the last first start made (sizes in bytes), for the others.
std::vector<int64_t> made_files;

std::vector<int64_t> files_under(const std::string &dir) {
  std::vector<int64_t> sizes;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) sizes.push_back((int64_t)e.file_size());
  return sizes;
}

int64_t total(const std::vector<int64_t> &sizes) {
  int64_t n = 0;
  for (int64_t s : sizes) n += s;
  return n;
}

// A server started in `dir`/bin with its output on a pipe.
struct Started {
  pid_t pid = -1;
  int out = -1;
  double secs = -1;   // until "All service started.", -1 when it ended or took over a minute
};

// Starts the program in `dir`/bin and reads its output until the line
// comes.
Started start_server(const std::string &dir) {
  std::string prog = dir + "/bin/zamo";
  int fds[2];
  if (pipe(fds) != 0) abort();
  Started s;
  auto t0 = std::chrono::steady_clock::now();
  s.pid = fork();
  if (s.pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(prog.c_str(), prog.c_str(), "-child", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  s.out = fds[0];
  std::string out;
  for (;;) {
    struct pollfd p = {s.out, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    char buf[4096];
    ssize_t n = read(s.out, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, (size_t)n);
    if (out.find("All service started.") != std::string::npos) {
      s.secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  return s;
}

// Sends `sig` and waits for the end; the seconds that took (reading the
// output meanwhile, so the server never blocks on a full pipe).
double end_server(Started &s, int sig) {
  auto t0 = std::chrono::steady_clock::now();
  kill(s.pid, sig);
  char buf[4096];
  while (read(s.out, buf, sizeof buf) > 0) {
  }
  waitpid(s.pid, nullptr, 0);
  close(s.out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double start_until_started(const std::string &dir) {
  Started s = start_server(dir);
  end_server(s, SIGKILL);
  return s.secs;
}

// A port nothing listens on now: with the default port taken by another
// server the start would fail at its listener, and the restart would
// measure a recovery.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || getsockname(fd, (struct sockaddr *)&a, &len) != 0)
    abort();
  close(fd);
  return ntohs(a.sin_port);
}

// A fresh directory with the program in bin/ and, as the only setting, a
// free listening port.
std::string dir_with_program() {
  std::string dir = fresh_dir();
  fs::create_directories(dir + "/bin");
  fs::create_directories(dir + "/SETUP");
  fs::copy_file(ZAMO_BIN, dir + "/bin/zamo");
  std::string ini = "listen_port = " + std::to_string(free_port()) + ";\r\n";
  FILE *f = fopen((dir + "/SETUP/zamo.ini").c_str(), "wb");
  if (!f || fwrite(ini.data(), 1, ini.size(), f) != ini.size() || fclose(f) != 0) abort();
  return dir;
}

void BM_FirstStart_DefaultSettings(benchmark::State &state) {
  for (auto _ : state) {
    std::string dir = dir_with_program();
    double secs = start_until_started(dir);
    if (secs < 0) {
      state.SkipWithError("the server did not report \"All service started.\"");
      fs::remove_all(dir);
      break;
    }
    state.SetIterationTime(secs);
    std::error_code ec;
    fs::remove(dir + "/bin/zamo", ec);
    made_files = files_under(dir);
    fs::remove_all(dir, ec);
  }
  state.counters["files"] = (double)made_files.size();
  state.counters["MiB"] = (double)total(made_files) / (1 << 20);
}

// A restart after a clean stop (SIGTERM, status 3), and that stop: one
// first start per iteration, untimed, then the stop and the restart.
// Target: a restart well under a second.
void BM_RestartAfterCleanStop(benchmark::State &state) {
  double stops = 0;
  int n = 0;
  for (auto _ : state) {
    std::string dir = dir_with_program();
    Started first = start_server(dir);
    if (first.secs < 0) {
      end_server(first, SIGKILL);
      state.SkipWithError("the first start did not report \"All service started.\"");
      fs::remove_all(dir);
      break;
    }
    stops += end_server(first, SIGTERM);
    ++n;
    Started again = start_server(dir);
    end_server(again, SIGKILL);
    if (again.secs < 0) {
      state.SkipWithError("the restart did not report \"All service started.\"");
      fs::remove_all(dir);
      break;
    }
    state.SetIterationTime(again.secs);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  if (n) state.counters["stop_ms"] = stops / n * 1000;
}

// Makes the files the first start made, each filled by `fill` and synced.
template <typename Fill>
void make_same_files(benchmark::State &state, Fill fill) {
  if (made_files.empty()) {
    state.SkipWithError("run with the first start benchmark first");
    return;
  }
  for (auto _ : state) {
    std::string dir = fresh_dir();
    auto t0 = std::chrono::steady_clock::now();
    int i = 0;
    for (int64_t size : made_files) {
      std::string path = dir + "/F" + std::to_string(i++);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
      if (fd < 0 || !fill(fd, size) || fdatasync(fd) != 0) {
        state.SkipWithError(strerror(errno));
        break;
      }
      close(fd);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  state.counters["MiB"] = (double)total(made_files) / (1 << 20);
}

void BM_FallocateSameFiles(benchmark::State &state) {
  make_same_files(state, [](int fd, int64_t size) { return size == 0 || fallocate(fd, 0, 0, size) == 0; });
}

void BM_ZeroFillSameFiles(benchmark::State &state) {
  make_same_files(state, [](int fd, int64_t size) {
    static const char zeros[8192] = {};
    for (int64_t at = 0; at < size; at += (int64_t)sizeof zeros) {
      size_t n = size - at < (int64_t)sizeof zeros ? (size_t)(size - at) : sizeof zeros;
      if (pwrite(fd, zeros, n, at) != (ssize_t)n) return false;
    }
    return true;
  });
}

}  // namespace

BENCHMARK(BM_FirstStart_DefaultSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestartAfterCleanStop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FallocateSameFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZeroFillSameFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
