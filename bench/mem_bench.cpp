// Small-block allocate/free throughput of the memory contexts against
// glibc malloc/free in the same run: BinMem as a thread uses it (unlocked,
// 64 KiB pieces, called through its slots and through the owner-header
// helpers), LinkMem over the heap, and malloc.
//
// Patterns: one block allocated and freed per iteration (fixed sizes), a
// ring of live blocks of mixed sizes where each iteration replaces the
// oldest one or a random one, and a batch of blocks allocated and then all
// freed. Sizes are 16..256 bytes. A fill-and-reset run shows the cost per
// block of a context filled to a given size and reset, as a request's
// statement context is: flat while reset keeps the pieces for the next
// fill, higher above the mark where they go back to the heap.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/mem_ctx.h"

namespace {

struct MallocAlloc {
  void *alloc(uint32_t n) { return malloc(n); }
  void free(void *p) { ::free(p); }
};

struct BinAlloc {
  BinMem m;
  BinAlloc() { init_bin_mem(&m, 64 * 1024, false, nullptr); }
  ~BinAlloc() { m.clear(&m); }
  void *alloc(uint32_t n) { return m.alloc(&m, n); }
  void free(void *p) { m.free(&m, p); }
};

struct BinHelperAlloc {
  BinMem m;
  BinHelperAlloc() { init_bin_mem(&m, 64 * 1024, false, nullptr); }
  ~BinHelperAlloc() { m.clear(&m); }
  void *alloc(uint32_t n) { return mc_alloc(&m, n); }
  void free(void *p) { mc_free(mc_owner(p), p); }
};

struct LinkAlloc {
  LinkMem m;
  LinkAlloc() { init_link_mem(&m, false, nullptr); }
  ~LinkAlloc() { m.clear(&m); }
  void *alloc(uint32_t n) { return m.alloc(&m, n); }
  void free(void *p) { m.free(&m, p); }
};

// Sizes 16..256 in a fixed shuffled order.
constexpr uint32_t MIXED[] = {16,  200, 48, 256, 24, 96,  160, 32, 128, 72,
                              240, 16,  64, 112, 40, 224, 80,  56, 192, 144};
constexpr int MIXED_NUM = sizeof(MIXED) / sizeof(MIXED[0]);

template <class A>
void BM_Fixed(benchmark::State &st) {
  A a;
  uint32_t n = (uint32_t)st.range(0);
  for (auto _ : st) {
    void *p = a.alloc(n);
    benchmark::DoNotOptimize(p);
    *(char *)p = 1;
    a.free(p);
  }
  st.SetItemsProcessed(st.iterations());
}

// A ring of 64 live blocks; each iteration frees the oldest and allocates
// the next size of the mixed pattern in its place.
template <class A>
void BM_Mixed(benchmark::State &st) {
  A a;
  constexpr int RING = 64;
  void *ring[RING];
  for (int i = 0; i < RING; ++i) ring[i] = a.alloc(MIXED[i % MIXED_NUM]);
  int slot = 0, k = 0;
  for (auto _ : st) {
    a.free(ring[slot]);
    void *p = a.alloc(MIXED[k]);
    benchmark::DoNotOptimize(p);
    *(char *)p = 1;
    ring[slot] = p;
    if (++slot == RING) slot = 0;
    if (++k == MIXED_NUM) k = 0;
  }
  for (void *p : ring) a.free(p);
  st.SetItemsProcessed(st.iterations());
}

// The same 64 live blocks, but the block replaced each iteration is picked
// at random (a fixed sequence), so freed chunks usually sit between blocks
// in use instead of joining the free space behind the oldest ones.
template <class A>
void BM_MixedRandom(benchmark::State &st) {
  A a;
  constexpr int RING = 64, SEQ = 1024;
  void *ring[RING];
  uint8_t victim[SEQ];
  uint32_t x = 12345;
  for (uint8_t &v : victim) {
    x = x * 1103515245 + 12345;
    v = (uint8_t)((x >> 16) % RING);
  }
  for (int i = 0; i < RING; ++i) ring[i] = a.alloc(MIXED[i % MIXED_NUM]);
  int j = 0, k = 0;
  for (auto _ : st) {
    int slot = victim[j];
    a.free(ring[slot]);
    void *p = a.alloc(MIXED[k]);
    benchmark::DoNotOptimize(p);
    *(char *)p = 1;
    ring[slot] = p;
    if (++j == SEQ) j = 0;
    if (++k == MIXED_NUM) k = 0;
  }
  for (void *p : ring) a.free(p);
  st.SetItemsProcessed(st.iterations());
}

// range(0) = block size, 0 for the mixed pattern; 100 blocks a batch.
template <class A>
void BM_Batch(benchmark::State &st) {
  A a;
  constexpr int BATCH = 100;
  void *blocks[BATCH];
  uint32_t n = (uint32_t)st.range(0);
  for (auto _ : st) {
    for (int i = 0; i < BATCH; ++i) {
      blocks[i] = a.alloc(n ? n : MIXED[i % MIXED_NUM]);
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (int i = 0; i < BATCH; ++i) a.free(blocks[i]);
  }
  st.SetItemsProcessed(st.iterations() * BATCH);
}

// range(0) = KiB filled with 64-byte blocks before each reset.
void BM_FillReset(benchmark::State &st) {
  BinMem m;
  init_bin_mem(&m, 64 * 1024, false, nullptr);
  const int64_t blocks = st.range(0) * 1024 / 64;
  for (auto _ : st) {
    for (int64_t i = 0; i < blocks; ++i) {
      void *p = m.alloc(&m, 56);
      benchmark::DoNotOptimize(p);
      *(char *)p = 1;
    }
    m.reset(&m);
  }
  m.clear(&m);
  st.SetItemsProcessed(st.iterations() * blocks);
}
BENCHMARK(BM_FillReset)->Arg(32)->Arg(1536)->Arg(16384);

#define MEM_BENCH(A)                                                      \
  BENCHMARK_TEMPLATE(BM_Fixed, A)->Arg(16)->Arg(64)->Arg(128)->Arg(256); \
  BENCHMARK_TEMPLATE(BM_Mixed, A);                                        \
  BENCHMARK_TEMPLATE(BM_MixedRandom, A);                                  \
  BENCHMARK_TEMPLATE(BM_Batch, A)->Arg(16)->Arg(64)->Arg(256)->Arg(0);

MEM_BENCH(MallocAlloc)
MEM_BENCH(BinAlloc)
MEM_BENCH(BinHelperAlloc)
MEM_BENCH(LinkAlloc)

}  // namespace
