// Storage base benchmarks: the buffer pool's hit path (lock and release of
// a resident block) at 1 and 8 threads, and random 8 KiB block reads and
// writes through the tablespace I/O layer against raw pread/pwrite on the
// same file. Targets: hit path under 100 ns single-threaded; I/O layer
// within 10% of raw.
//
// The data home is made once in a temporary directory (removed at exit).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "runtime/err.h"
#include "runtime/lwt.h"
#include "runtime/mem_ctx.h"
#include "runtime/path_map.h"
#include "runtime/setup.h"
#include "runtime/thd.h"
#include "runtime/thd_mgr.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/space/ctl_file.h"
#include "storage/space/space.h"
#include "storage/txn/sto_thd_hooks.h"

namespace {

constexpr int FILE_MB = 64;
constexpr int BLOCKS = FILE_MB * 128;

struct Home {
  std::string dir;
  Tablespace *ts = nullptr;
  std::string os_file;

  Home() {
    char tmpl[] = "/tmp/zamo_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    if (chdir(dir.c_str()) != 0) abort();
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/CATA", "XHOME/DATA"}) mkdir(d, 0770);
    FILE *f = fopen("SETUP/mount.ini", "w");
    fputs("/CATA ./XHOME/CATA\r\n/DATA ./XHOME/DATA\r\n", f);
    fclose(f);
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    init_sto_thd();
    static Thd self;
    thd_init(&self, 1, 64 * 1024);
    sto_thd_start(&self);
    load_mount_info((dir + "/bin").c_str());
    size_per_chunk = 8;
    g_chunk_size = 8 << 20;
    data_buff_mem = 256;
    init_ctl_mgr();
    init_space_mgr();
    set_space_num(1);
    init_buff_mgr(data_buff_mem);
    init_buff_io();
    load_ctl();
    TFile tf = {(char *)"/DATA/BENCH.DBF", -1, (int64_t)FILE_MB << 20, 8 << 20};
    ts = create_tablespace("BENCH", &tf, 1, SPACE_DATA);
    os_file = dir + "/XHOME/DATA/BENCH.DBF";
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Home &home() {
  static Home h;
  return h;
}

// Each benchmark thread needs a thread record for the buffer pool.
void ensure_thd() {
  thread_local Thd *t = nullptr;
  if (curr_thd) return;
  t = (Thd *)calloc(1, sizeof(Thd));
  thd_init(t, 1, 64 * 1024);
  sto_thd_start(t);
}

void BM_BuffHit(benchmark::State &state) {
  Home &h = home();
  ensure_thd();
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
