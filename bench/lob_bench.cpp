// LOB stores: MB/s of writing and reading values of 1 KiB, 1 MiB and
// 7 MiB through the section primitives (sections taken, data written
// without undo as a new object's are, read back, sections given back),
// with the redo log running (fixed iteration counts), beside the same bytes written to and read
// from a plain file in the same run. A store is one chunk (8 MiB): larger
// values span a chain of stores, which this set-up does not make.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_home.h"
#include "storage/file/space_tab.h"
#include "storage/lob/loblet.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"

namespace {

Tablespace *data_ts = nullptr;
Store *lob_store = nullptr;

void setup_once() {
  static bool done = [] {
    data_ts = bench_home_make({.name = "lob",
                               .groups = 16,
                               .buff_mb = 512,
                               .buff_thds = true,
                               .trans = true,
                               .redo_mb = 256,
                               .use_undo_space = false,
                               .log_only_chkpt = true,
                               .sys_mb = 16,
                               .data = {"DATA1", "/DATA/DATA1.DBF", 256, 64}});
    init_loblet();
    lob_store = create_store(3000, LOB_STORE, STO_MAJOR, 0, 0, 0, data_ts->number);
    return true;
  }();
  (void)done;
}

void BM_LobWriteRead(benchmark::State &state) {
  setup_once();
  const int len = (int)state.range(0);
  const int units = (len + LOB_CTL_LEN + lob_data_room() - 1) / lob_data_room();
  std::string v((size_t)len, 'l'), back((size_t)len, '\0');
  std::vector<uint64_t> p((size_t)units);
  for (auto _ : state) {
    begin_trans(false);
    int got = 0, written = 0;
    if (loblet_alloc_blks(lob_store, p.data(), units, &got) != 0 || got != units) state.SkipWithError("no sections");
    p[0] |= LOB_CTL_LEN;
    loblet_write_data(lob_store, p.data(), units, (const uint8_t *)v.data(), len, &written, LOB_NO_UNDO);
    if (loblet_read_data(lob_store, p.data(), units, (uint8_t *)back.data(), len) != len) state.SkipWithError("short read");
    p[0] &= ~0xFFFull;
    loblet_free_blks(lob_store, p.data(), units);
    commit_trans();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 2 * len);
}
// Fixed counts: the log (2 x 256 MiB, no checkpoint thread here) must not
// fill, and every byte written is logged.
BENCHMARK(BM_LobWriteRead)->Arg(1024)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobWriteRead)->Arg(1 << 20)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobWriteRead)->Arg(7 << 20)->Iterations(15)->Unit(benchmark::kMicrosecond);

// The same bytes through a plain file: written, read back.
void BM_PlainFileWriteRead(benchmark::State &state) {
  setup_once();
  const int len = (int)state.range(0);
  std::string v((size_t)len, 'l'), back((size_t)len, '\0');
  std::string path = "plain_lob.bin";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) state.SkipWithError("no file");
  for (auto _ : state) {
    if (pwrite(fd, v.data(), (size_t)len, 0) != len) state.SkipWithError("write failed");
    if (pread(fd, back.data(), (size_t)len, 0) != len) state.SkipWithError("read failed");
  }
  if (fd >= 0) close(fd);
  unlink(path.c_str());
  state.SetBytesProcessed((int64_t)state.iterations() * 2 * len);
}
BENCHMARK(BM_PlainFileWriteRead)->Arg(1024)->Arg(1 << 20)->Arg(7 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
