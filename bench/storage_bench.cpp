// Storage base benchmarks: the buffer pool's hit path (lock and release of
// a resident block) at 1 and 8 threads, and random 8 KiB block reads and
// writes through the tablespace I/O layer against raw pread/pwrite on the
// same file. Targets: hit path under 100 ns single-threaded; I/O layer
// within 10% of raw.
//
// The data home is made once in a temporary directory (removed at exit).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bench_home.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/file/space_tab.h"

namespace {

constexpr int FILE_MB = 64;
constexpr int BLOCKS = FILE_MB * 128;

struct Home {
  Tablespace *ts = bench_home_make({.name = "storage",
                                    .buff_mb = 256,
                                    .data = {"BENCH", "/DATA/BENCH.DBF", FILE_MB, 8}});
  std::string os_file = bench_home_dir() + "/XHOME/DATA/BENCH.DBF";
};

Home &home() {
  static Home h;
  return h;
}

void BM_BuffHit(benchmark::State &state) {
  Home &h = home();
  bench_thd_start();
  uint32_t blk = 200 + (uint32_t)state.thread_index();
  Buffer *b = lock_space_buff(h.ts->number, blk, 1, 0);   // make it resident
  unlock_buff(b, 1, false);
  for (auto _ : state) {
    Buffer *x = lock_space_buff(h.ts->number, blk, 1, 0);
    benchmark::DoNotOptimize(x);
    unlock_buff(x, 1, false);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuffHit)->Threads(1)->Threads(8);

std::vector<int> random_blocks(size_t n) {
  std::mt19937 rng(42);
  std::vector<int> v(n);
  for (int &b : v) b = 128 + (int)(rng() % (BLOCKS - 128));
  return v;
}

alignas(4096) char io_buf[8192];

void BM_ReadBlk(benchmark::State &state) {
  Home &h = home();
  auto blocks = random_blocks(4096);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(read_blk(h.ts->number, blocks[i++ & 4095], io_buf, 8192));
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_ReadBlk);

void BM_RawPread(benchmark::State &state) {
  Home &h = home();
  int fd = open(h.os_file.c_str(), O_RDWR | O_NOATIME);
  auto blocks = random_blocks(4096);
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(pread(fd, io_buf, 8192, (off_t)blocks[i++ & 4095] * 8192));
  close(fd);
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_RawPread);

void BM_WriteBlk(benchmark::State &state) {
  Home &h = home();
  auto blocks = random_blocks(4096);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(write_blk(h.ts->number, blocks[i++ & 4095], io_buf, 8192));
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_WriteBlk);

void BM_RawPwrite(benchmark::State &state) {
  Home &h = home();
  int fd = open(h.os_file.c_str(), O_RDWR | O_NOATIME);
  auto blocks = random_blocks(4096);
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(pwrite(fd, io_buf, 8192, (off_t)blocks[i++ & 4095] * 8192));
  close(fd);
  state.SetBytesProcessed(state.iterations() * 8192);
}
BENCHMARK(BM_RawPwrite);

}  // namespace
