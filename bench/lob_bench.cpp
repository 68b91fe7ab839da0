// LOB stores: MB/s of writing and of reading values of 1 KiB, 1 MiB and
// 64 MiB through the section primitives, laid out as the LOB access layer
// lays out an object (sections taken from a chain of stores, the first
// holding the control record, the unit index in index sections, data
// written without undo as a new object's are), with the redo log
// running, beside the same bytes written to and read from a plain file in
// the same run. A store is one chunk (8 MiB): a 64 MiB value spans nine.
// Writes are timed with the taking of sections and the index; giving the
// sections back after each write is not timed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_home.h"
#include "storage/file/space_tab.h"
#include "storage/lob/loblet.h"
#include "storage/store/store.h"
#include "storage/txn/trans_life.h"

namespace {

Tablespace *data_ts = nullptr;
// The chain: stores of global numbers 3000, 3001, ... made as needed.
std::vector<Store *> chain;

void setup_once() {
  static bool done = [] {
    data_ts = bench_home_make({.name = "lob",
                               .groups = 16,
                               .buff_mb = 512,
                               .buff_thds = true,
                               .trans = true,
                               .redo_mb = 512,
                               .use_undo_space = false,
                               .log_only_chkpt = true,
                               .sys_mb = 16,
                               .data = {"DATA1", "/DATA/DATA1.DBF", 256, 64}});
    init_loblet();
    return true;
  }();
  (void)done;
}

Store *chain_store(size_t i) {
  while (chain.size() <= i)
    chain.push_back(create_store(3000 + (uint32_t)chain.size(), LOB_STORE, STO_MAJOR, 0, 0, 0, data_ts->number));
  return chain[i];
}

// One object's sections: the units, then its index sections.
struct LobLayout {
  std::vector<uint64_t> units, idx;
};

// Takes n sections along the chain, from store 0 on.
bool take(std::vector<uint64_t> &out, size_t n) {
  size_t at = out.size();
  out.resize(at + n);
  for (size_t s = 0; at < out.size(); ++s) {
    if (s > 64) return false;
    int got = 0;
    if (loblet_alloc_blks(chain_store(s), out.data() + at, (int)(out.size() - at), &got) != 0) return false;
    at += (size_t)got;
  }
  return true;
}

Store *store_of(uint64_t pos) { return chain[lob_pos_gsto(pos) - 3000]; }

// Writes a new object of len bytes as the access layer would: index
// sections for the units past the eight direct ones, the control record
// and the bytes after it, run by run of one store.
bool write_object(LobLayout &l, const std::string &v) {
  const int room = lob_data_room(), e = lob_idx_ents();
  size_t units = ((size_t)v.size() + LOB_CTL_LEN + room - 1) / room;
  l.units.clear();
  l.idx.clear();
  if (!take(l.units, units)) return false;
  // Index: a single section, then a double root with its sections.
  size_t rest = units > LOB_DIRECT ? units - LOB_DIRECT : 0;
  size_t secs = rest == 0 ? 0 : rest <= (size_t)e ? 1 : 2 + (rest - e + e - 1) / e;
  if (!take(l.idx, secs)) return false;
  for (size_t k = 0; k < secs; ++k) loblet_init_meta(store_of(l.idx[k]), l.idx[k]);
  for (size_t u = LOB_DIRECT, k = 0; u < units; ++k) {
    size_t n = std::min(units - u, (size_t)e);
    uint64_t sec = l.idx[k == 0 ? 0 : k + 1];
    loblet_reg_lob_idx(store_of(sec), sec, 0, l.units.data() + u, (int)n);
    if (k > 0) loblet_reg_lob_idx(store_of(l.idx[1]), l.idx[1], (int)k - 1, &sec, 1);
    u += n;
  }
  LobCtl c{};
  c.undo_pos = -1;
  c.length = (uint32_t)v.size();
  c.units = (uint32_t)units;
  for (size_t i = 0; i < units && i < LOB_DIRECT; ++i) c.direct[i] = l.units[i];
  if (secs > 0) c.idx1 = l.idx[0];
  if (secs > 1) c.idx2 = l.idx[1];
  loblet_save_lob_ctl(store_of(l.units[0]), c, LOB_NO_UNDO);
  size_t done = 0;
  for (size_t i = 0; i < units && done < v.size();) {
    size_t j = i;
    while (j < units && lob_pos_gsto(l.units[j]) == lob_pos_gsto(l.units[i])) ++j;
    std::vector<uint64_t> run(l.units.begin() + (long)i, l.units.begin() + (long)j);
    if (i == 0) run[0] |= LOB_CTL_LEN;
    int written = 0;
    loblet_write_data(store_of(run[0]), run.data(), (int)run.size(), (const uint8_t *)v.data() + done,
                      (int)(v.size() - done), &written, LOB_NO_UNDO);
    done += (size_t)written;
    i = j;
  }
  return done == v.size();
}

size_t read_object(const LobLayout &l, std::string &back) {
  size_t done = 0, units = l.units.size();
  for (size_t i = 0; i < units && done < back.size();) {
    size_t j = i;
    while (j < units && lob_pos_gsto(l.units[j]) == lob_pos_gsto(l.units[i])) ++j;
    std::vector<uint64_t> run(l.units.begin() + (long)i, l.units.begin() + (long)j);
    if (i == 0) run[0] |= LOB_CTL_LEN;
    done += (size_t)loblet_read_data(store_of(run[0]), run.data(), (int)run.size(),
                                     (uint8_t *)back.data() + done, (int)(back.size() - done));
    i = j;
  }
  return done;
}

// Gives the sections back, run by run of one store.
void free_object(const LobLayout &l) {
  for (const std::vector<uint64_t> *v : {&l.units, &l.idx})
    for (size_t i = 0; i < v->size();) {
      size_t j = i;
      while (j < v->size() && lob_pos_gsto((*v)[j]) == lob_pos_gsto((*v)[i])) ++j;
      loblet_free_blks(store_of((*v)[i]), v->data() + i, (int)(j - i));
      i = j;
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_LobWrite(benchmark::State &state) {
  setup_once();
  std::string v((size_t)state.range(0), 'l');
  LobLayout l;
  for (auto _ : state) {
    begin_trans(false);
    auto t0 = std::chrono::steady_clock::now();
    if (!write_object(l, v)) state.SkipWithError("no sections");
    state.SetIterationTime(seconds_since(t0));
    free_object(l);
    commit_trans();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)v.size());
}

void BM_LobRead(benchmark::State &state) {
  setup_once();
  std::string v((size_t)state.range(0), 'r'), back(v.size(), '\0');
  LobLayout l;
  begin_trans(false);
  if (!write_object(l, v)) state.SkipWithError("no sections");
  commit_trans();
  for (auto _ : state) {
    begin_trans(false);
    auto t0 = std::chrono::steady_clock::now();
    if (read_object(l, back) != v.size()) state.SkipWithError("short read");
    state.SetIterationTime(seconds_since(t0));
    commit_trans();
  }
  begin_trans(false);
  free_object(l);
  commit_trans();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)v.size());
}

// Fixed counts: every byte written is logged, and the log (2 x 512 MiB, no
// checkpoint thread here) must not fill.
BENCHMARK(BM_LobWrite)->Arg(1024)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobWrite)->Arg(1 << 20)->Iterations(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobWrite)->Arg(64 << 20)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LobRead)->Arg(1024)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobRead)->Arg(1 << 20)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LobRead)->Arg(64 << 20)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same bytes through a plain file (the page cache, no sync, as the
// LOB writes leave their blocks in the pool).
struct PlainFile {
  std::string path = "plain_lob.bin";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ~PlainFile() {
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
};

void BM_PlainFileWrite(benchmark::State &state) {
  setup_once();
  const size_t len = (size_t)state.range(0);
  std::string v(len, 'l');
  PlainFile f;
  if (f.fd < 0) state.SkipWithError("no file");
  for (auto _ : state)
    if (pwrite(f.fd, v.data(), len, 0) != (ssize_t)len) state.SkipWithError("write failed");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}
BENCHMARK(BM_PlainFileWrite)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void BM_PlainFileRead(benchmark::State &state) {
  setup_once();
  const size_t len = (size_t)state.range(0);
  std::string v(len, 'r'), back(len, '\0');
  PlainFile f;
  if (f.fd < 0 || pwrite(f.fd, v.data(), len, 0) != (ssize_t)len) state.SkipWithError("no file");
  for (auto _ : state)
    if (pread(f.fd, back.data(), len, 0) != (ssize_t)len) state.SkipWithError("read failed");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)len);
}
BENCHMARK(BM_PlainFileRead)->Arg(1024)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
