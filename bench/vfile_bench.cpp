// Spill files: MB/s of sequential writes and reads of 64 KiB pieces through
// a VFile (temporary stores, temporary-file pool) beside a plain file of
// the operating system in the same home. 256 MiB per run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "bench_home.h"
#include "exec/vfile.h"

namespace {

// Times 256 MiB written and then read back in 64 KiB pieces, once through a VFile and once through
// plain system calls, so that the two rates can be compared. Both benchmarks share one home, made
// by whichever runs first, and each iteration starts from a new or emptied file.
constexpr int64_t TOTAL = 256ll << 20;
constexpr int PIECE = 64 << 10;

void setup_once() {
  static bool done = [] {
    bench_home_make({.name = "vfile",
                     .buff_mb = 16,
                     .buff_thds = true,
                     .sys_mb = 16,
                     .temp = {"TEMP1", "/TEMP/TEMP1.DBF", 64, 64},
                     .swap_mb = 512});
    return true;
  }();
  (void)done;
}

void BM_VFile_WriteRead(benchmark::State &st) {
  setup_once();
  std::vector<char> piece(PIECE, 'x');
  for (auto _ : st) {
    VFile *f = create_vfile(true);
    // TOTAL is an exact multiple of PIECE (4096 pieces), so the last write is a full one too.
    for (int64_t n = 0; n < TOTAL; n += PIECE) vf_write(f, piece.data(), PIECE);
    vf_seek(f, 0, 0);
    while (vf_read(f, piece.data(), PIECE) > 0) {
    }
    vf_release_buff(f);
    delete_vfile(f);
  }
  // Each byte counts twice, once written and once read: 512 MiB per iteration.
  st.SetBytesProcessed(st.iterations() * TOTAL * 2);
}
BENCHMARK(BM_VFile_WriteRead)->Unit(benchmark::kMillisecond);

void BM_PlainFile_WriteRead(benchmark::State &st) {
  setup_once();
  std::vector<char> piece(PIECE, 'x');
  for (auto _ : st) {
    int fd = open("XHOME/TEMP/plain.tmp", O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) {
      st.SkipWithError("open");
      break;
    }
    bool ok = true;
    // A short write counts as a failure: it ends this loop and skips the reads, but the file is
    // still closed and unlinked before the error is reported.
    for (int64_t n = 0; n < TOTAL && ok; n += PIECE) ok = write(fd, piece.data(), PIECE) == PIECE;
    lseek(fd, 0, SEEK_SET);
    while (ok && read(fd, piece.data(), PIECE) > 0) {
    }
    close(fd);
    unlink("XHOME/TEMP/plain.tmp");
    if (!ok) st.SkipWithError("write");
  }
  st.SetBytesProcessed(st.iterations() * TOTAL * 2);
}
BENCHMARK(BM_PlainFile_WriteRead)->Unit(benchmark::kMillisecond);

}  // namespace
