// Memory contexts: BinMem chunk handling (bins, split/merge, direct chunks,
// piece release, realloc paths, boundary-tag checks), LinkMem, the
// owner-header helpers, heap limits and the locked variants under threads.
//
// Most cases give the context a counting parent so that heap calls and the
// held-bytes accounting can be checked exactly, and walk the context's
// pieces and bins after each step to catch a broken boundary tag or list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "base/bin_mem_int.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "base/xmsg.h"

namespace {

constexpr uint32_t PIECE = 64 * 1024;

// Parent context over malloc that records every live block and can be told
// to fail.
struct CountCtx : MemCtx {
  std::map<void *, uint32_t> live;
  int allocs = 0;
  int frees = 0;
  bool fail = false;

  uint64_t live_bytes() const {
    uint64_t n = 0;
    for (auto &[p, s] : live) n += s;
    return n;
  }
};

void *cnt_alloc(MemCtx *ctx, uint32_t size) {
  CountCtx *c = static_cast<CountCtx *>(ctx);
  if (c->fail) return nullptr;
  void *p = malloc(size);
  c->live[p] = size;
  ++c->allocs;
  return p;
}

void *cnt_realloc(MemCtx *ctx, void *p, uint32_t size) {
  CountCtx *c = static_cast<CountCtx *>(ctx);
  if (!p) return cnt_alloc(ctx, size);
  if (c->fail) return nullptr;
  EXPECT_TRUE(c->live.count(p)) << "realloc of a block not handed out";
  void *np = realloc(p, size);
  c->live.erase(p);
  c->live[np] = size;
  return np;
}

void cnt_free(MemCtx *ctx, void *p) {
  CountCtx *c = static_cast<CountCtx *>(ctx);
  EXPECT_EQ(c->live.erase(p), 1u) << "free of a block not handed out";
  ++c->frees;
  free(p);
}

void cnt_noop(MemCtx *) {}

void init_count(CountCtx *c) {
  c->alloc = cnt_alloc;
  c->realloc = cnt_realloc;
  c->free = cnt_free;
  c->reset = cnt_noop;
  c->clear = cnt_noop;
  c->alloc_nolock = cnt_alloc;
}

// A BinMem over a counting parent, cleared at the end of the test.
struct BinFix {
  CountCtx parent;
  BinMem m;
  explicit BinFix(uint32_t piece = PIECE, bool locked = false) {
    init_count(&parent);
    init_bin_mem(&m, piece, locked, &parent);
  }
  ~BinFix() { m.clear(&m); }
  void *alloc(uint32_t n) { return m.alloc(&m, n); }
  void *realloc(void *p, uint32_t n) { return m.realloc(&m, p, n); }
  void free(void *p) { m.free(&m, p); }
};

uint32_t chunk_of(void *p) { return ch_size(mem_ch(p)); }
bool is_direct(void *p) { return mem_ch(p)->prev_size == DIRECT_MARK; }

// Walks every piece chunk by chunk and every bin, checking the boundary
// tags, that the free chunks are exactly the binned ones, the spare pieces
// kept by reset, and the held bytes (against the parent's live blocks when
// one is given). `in_use` receives the number of chunks in use, direct
// chunks included.
testing::AssertionResult bin_mem_ok(BinMem *m, const CountCtx *parent = nullptr,
                                    size_t *in_use = nullptr) {
  std::set<BinChunk *> free_walk, free_bins;
  size_t used = 0;
  uint64_t held = 0;
  for (BinPiece *pc = m->pieces.next; pc != &m->pieces; pc = pc->next) {
    if (pc->next->prev != pc) return testing::AssertionFailure() << "piece list";
    if (pc->size != m->piece_size)
      return testing::AssertionFailure() << "piece size " << pc->size;
    held += pc->size;
    BinChunk *c = (BinChunk *)(pc + 1);
    uint32_t off = 0, prev = 0;
    for (;;) {
      uint32_t s = ch_size(c);
      if (s < BIN_MIN_CHUNK || off + s > m->piece_size)
        return testing::AssertionFailure() << "chunk size " << s << " at " << off;
      if (bool(c->size & CH_PREV) != (off != 0))
        return testing::AssertionFailure() << "previous flag at " << off;
      if (off != 0 && c->prev_size != prev)
        return testing::AssertionFailure() << "previous size at " << off;
      if (!(c->size & CH_USED))
        free_walk.insert(c);
      else
        ++used;
      off += s;
      prev = s;
      if (!(c->size & CH_NEXT)) break;
      c = ch_at(c, s);
    }
    if (off != m->piece_size)
      return testing::AssertionFailure() << "chunks cover " << off << " of the piece";
  }
  for (BinPiece *d = m->directs.next; d != &m->directs; d = d->next) {
    BinChunk *c = (BinChunk *)(d + 1);
    if (c->prev_size != DIRECT_MARK || c->size != d->size)
      return testing::AssertionFailure() << "direct chunk header";
    held += d->size;
    ++used;
  }
  for (int i = 0; i < BIN_NUM; ++i) {
    BinHead *b = &m->bins[i];
    for (BinChunk *c = b->next; c != b; c = c->next) {
      if (c->next->prev != c) return testing::AssertionFailure() << "bin " << i << " links";
      if (c->size & CH_USED)
        return testing::AssertionFailure() << "used chunk in bin " << i;
      if (i != 0 && bin_mem_index(ch_size(c)) != i)
        return testing::AssertionFailure() << "size " << ch_size(c) << " in bin " << i;
      if (!free_bins.insert(c).second)
        return testing::AssertionFailure() << "chunk twice in the bins";
    }
  }
  uint32_t spares = 0;
  for (BinPiece *pc = m->spares.next; pc != &m->spares; pc = pc->next) {
    if (pc->next->prev != pc) return testing::AssertionFailure() << "spare list";
    if (pc->size != m->piece_size)
      return testing::AssertionFailure() << "spare piece size " << pc->size;
    ++spares;
  }
  if (spares != m->spare_num)
    return testing::AssertionFailure() << spares << " spares listed, " << m->spare_num << " counted";
  if (free_walk != free_bins)
    return testing::AssertionFailure() << free_walk.size() << " free chunks, "
                                       << free_bins.size() << " binned";
  if (held != m->held)
    return testing::AssertionFailure() << "held " << m->held << ", counted " << held;
  if (parent) {
    uint64_t want = parent->live_bytes() - 24 * parent->live.size() -
                    (uint64_t)spares * m->piece_size;
    if (m->held != want)
      return testing::AssertionFailure() << "held " << m->held << ", parent has " << want;
  }
  if (in_use) *in_use = used;
  return testing::AssertionSuccess();
}

// Byte i of a block filled with `seed` is seed * 131 + i * 7 (mod 256),
// which repeats every 256 bytes: blocks are written and compared in
// 256-byte copies of one pattern, which the thread sanitizer checks as
// ranges instead of byte by byte.
struct FillPattern {
  unsigned char b[256];
  explicit FillPattern(uint32_t seed) {
    for (uint32_t i = 0; i < 256; ++i) b[i] = (unsigned char)(seed * 131 + i * 7);
  }
};

void fill(void *p, uint32_t n, uint32_t seed) {
  const FillPattern pat(seed);
  unsigned char *b = (unsigned char *)p;
  for (uint32_t at = 0; at < n; at += 256) memcpy(b + at, pat.b, std::min<uint32_t>(256, n - at));
}

bool filled(const void *p, uint32_t n, uint32_t seed) {
  const FillPattern pat(seed);
  const unsigned char *b = (const unsigned char *)p;
  for (uint32_t at = 0; at < n; at += 256)
    if (memcmp(b + at, pat.b, std::min<uint32_t>(256, n - at)) != 0) return false;
  return true;
}

void ensure_mem_mgr() {
  if (!g_mem->alloc) init_mem_mgr();
}

// Runs f, which must raise error `no` at `level`.
template <class F>
testing::AssertionResult raises(F f, int level, int no) {
  try {
    f();
  } catch (const ZMEx &e) {
    if (e.level == level && e.no == no) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "raised " << e.no << " at level " << e.level;
  }
  return testing::AssertionFailure() << "nothing raised";
}

struct MallocLimit {
  int32_t saved = max_malloc_once;
  explicit MallocLimit(int32_t mb) { max_malloc_once = mb; }
  ~MallocLimit() { max_malloc_once = saved; }
};

}  // namespace

TEST(BinMem, BinIndex_FollowsSizeTable) {
  struct Case {
    uint32_t size;
    int bin;
  } cases[] = {
      {0, 0},       {24, 3},      {496, 62},    {504, 63},    {511, 63},
      {512, 64},    {2559, 95},   {2560, 96},   {10751, 111}, {10752, 112},
      {43519, 120}, {43520, 120}, {174591, 124}, {174592, 124}, {698879, 126},
      {698880, 126}, {32768, 118}, {65536, 121}, {2u << 20, 126}, {UINT32_MAX, 126},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bin_mem_index(c.size), c.bin) << "size " << c.size;
  for (uint32_t s = 8; s < (4u << 20); s += 8)
    ASSERT_LE(bin_mem_index(s - 8), bin_mem_index(s)) << "not monotone at " << s;

  BinMem m;
  init_bin_mem(&m, PIECE, false, nullptr);
  EXPECT_EQ(m.top_bin, 121);
  EXPECT_EQ(m.held, 0u);
  EXPECT_EQ(m.alloc_nolock, m.alloc);
  m.clear(&m);
}

TEST(BinMem, Alloc_ChunkSizesAndDirectThreshold) {
  // Chunk size = (size + 23) rounded down to 8, at least 24; from
  // piece size - 24 on, the request is a direct chunk.
  struct Case {
    uint32_t size;
    uint32_t chunk;
    bool direct;
  } cases[] = {
      {0, 24, false},     {1, 24, false},     {8, 24, false},
      {9, 32, false},     {16, 32, false},    {100, 120, false},
      {481, 504, false},  {489, 512, false},  {5000, 5016, false},
      {65488, 65504, false}, {65489, 65512, true}, {200000, 200016, true},
  };
  for (const Case &c : cases) {
    BinFix f;
    void *p = f.alloc(c.size);
    ASSERT_NE(p, nullptr) << "size " << c.size;
    EXPECT_EQ((uintptr_t)p % 8, 0u) << "size " << c.size;
    EXPECT_EQ(chunk_of(p), c.chunk) << "size " << c.size;
    EXPECT_EQ(is_direct(p), c.direct) << "size " << c.size;
    EXPECT_EQ(f.m.held, c.direct ? c.chunk : PIECE) << "size " << c.size;
    fill(p, c.size, c.size);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << "size " << c.size;
    EXPECT_TRUE(filled(p, c.size, c.size)) << "size " << c.size;
    f.free(p);
    EXPECT_EQ(f.m.held, c.direct ? 0u : PIECE) << "size " << c.size;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << "size " << c.size;
  }
}

TEST(BinMem, FreeZeroByteBlock_LeavesNextHeaderIntact) {
  BinFix f;
  void *a = f.alloc(0);
  void *b = f.alloc(40);
  void *c = f.alloc(40);
  BinChunk before = *mem_ch(b);
  f.free(a);
  // Read here, in this file's unchecked code: the header is poisoned, and
  // gtest's comparison (which takes references) may be an instrumented
  // copy from another file of the binary.
  const auto prev_size = mem_ch(b)->prev_size;
  const auto size = mem_ch(b)->size;
  EXPECT_EQ(prev_size, before.prev_size);
  EXPECT_EQ(size, before.size);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  // The freed 0-byte chunk is served again from its exact bin.
  EXPECT_EQ(f.alloc(0), a);
  f.free(b);
  f.free(a);
  f.free(c);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
}

TEST(BinMem, SmallRequests_ServedFromExactAndNextBin) {
  BinFix f;
  void *a = f.alloc(100);  // chunk 120
  void *g1 = f.alloc(8);
  void *b = f.alloc(108);  // chunk 128
  void *g2 = f.alloc(8);
  f.free(a);
  f.free(b);
  EXPECT_EQ(f.alloc(100), a) << "exact bin";
  EXPECT_EQ(f.alloc(100), b) << "next bin, taken whole";
  EXPECT_EQ(chunk_of(b), 128u);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  for (void *p : {a, b, g1, g2}) f.free(p);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
}

TEST(BinMem, LastRemainder_SplitMovedAndReleased) {
  BinFix f;
  void *a = f.alloc(100);  // chunk 120; the rest of the piece is bin 0
  BinChunk *rest = ch_at(mem_ch(a), 120);
  EXPECT_EQ(f.m.bins[0].next, rest);
  EXPECT_EQ(ch_size(rest), PIECE - 120);
  // Carve all but 200 bytes: the split remainder stays in bin 0.
  void *big = f.alloc(PIECE - 120 - 216);
  EXPECT_EQ(mem_ch(big), rest);
  BinChunk *tail = ch_at(rest, PIECE - 120 - 200);
  EXPECT_EQ(f.m.bins[0].next, tail);
  EXPECT_EQ(ch_size(tail), 200u);
  // Too small for 300 bytes: it moves to its own bin and a new piece comes.
  void *c = f.alloc(300);
  EXPECT_EQ(f.m.bins[200 >> 3].next, tail);
  EXPECT_EQ(f.m.bins[0].next, ch_at(mem_ch(c), 320));
  EXPECT_EQ(f.m.held, 2 * PIECE);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  // Freed next to a block in use: the bin for its size, not bin 0.
  f.free(a);
  EXPECT_EQ(f.m.bins[120 >> 3].next, mem_ch(a));
  // c with its remainder spans the new piece, which is not the last one.
  f.free(c);
  EXPECT_EQ(f.m.held, PIECE);
  EXPECT_EQ(f.parent.live.size(), 1u);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  f.free(big);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
}

TEST(BinMem, Free_WholePieceChunkGoesBackUnlessLastPiece) {
  // A chunk spanning its whole piece with no neighbour to merge: made by
  // growing b in place over the free a, where the merged chunk is too
  // close to the request to split.
  constexpr uint32_t P = 4096;
  for (bool other_piece : {true, false}) {
    BinFix f(P);
    void *a = f.alloc(1000);      // chunk 1016
    void *b = f.alloc(3057);      // chunk 3080: the rest of the piece, whole
    ASSERT_EQ(chunk_of(b), P - 1016) << other_piece;
    void *c = other_piece ? f.alloc(100) : nullptr;  // a second piece
    fill(b, 3057, 9);
    f.free(a);
    void *nb = f.realloc(b, 4060);  // chunk 4080, the merge is 4096
    ASSERT_EQ(nb, a) << other_piece;
    ASSERT_EQ(chunk_of(nb), P) << other_piece;
    EXPECT_TRUE(filled(nb, 3057, 9)) << other_piece;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << other_piece;
    f.free(nb);
    EXPECT_EQ(f.m.held, P) << other_piece;  // the last piece is kept
    EXPECT_EQ(f.parent.live.size(), 1u) << other_piece;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << other_piece;
    if (c) f.free(c);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << other_piece;
  }
}

TEST(BinMem, FreeAll_KeepsOnePieceAndReusesIt) {
  BinFix f;
  std::mt19937 rng(7);
  std::vector<void *> blocks;
  for (int i = 0; i < 2000; ++i) blocks.push_back(f.alloc(16 + rng() % 300));
  ASSERT_GT(f.parent.live.size(), 3u);
  std::shuffle(blocks.begin(), blocks.end(), rng);
  for (void *p : blocks) f.free(p);
  EXPECT_EQ(f.parent.live.size(), 1u);
  EXPECT_EQ(f.m.held, PIECE);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));

  int allocs = f.parent.allocs;
  blocks.clear();
  for (int i = 0; i < 100; ++i) blocks.push_back(f.alloc(200));
  EXPECT_EQ(f.parent.allocs, allocs) << "the kept piece was not reused";
  for (void *p : blocks) f.free(p);
  EXPECT_EQ(f.parent.live.size(), 1u);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
}

TEST(BinMem, Realloc_ShrinkAndGrowPaths) {
  // Shrinking splits in place and keeps the data.
  {
    BinFix f;
    void *a = f.alloc(400);
    void *g = f.alloc(8);
    fill(a, 400, 1);
    EXPECT_EQ(f.realloc(a, 400), a);
    EXPECT_EQ(f.realloc(a, 390), a) << "remainder too small to split";
    EXPECT_EQ(chunk_of(a), 416u);
    EXPECT_EQ(f.realloc(a, 100), a);
    EXPECT_EQ(chunk_of(a), 120u);
    EXPECT_TRUE(filled(a, 100, 1));
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
    f.free(a);
    f.free(g);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  }
  // Growing with a free previous chunk moves the data down into it.
  {
    BinFix f;
    void *a = f.alloc(200);
    void *b = f.alloc(100);
    void *g = f.alloc(8);
    fill(b, 100, 2);
    f.free(a);
    void *nb = f.realloc(b, 250);
    EXPECT_EQ(nb, a);
    EXPECT_TRUE(filled(nb, 100, 2));
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
    f.free(nb);
    f.free(g);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  }
  // Growing when the merge is still too small, and growing with no free
  // neighbour before it: the data goes to a new chunk, the old one is free.
  for (bool free_prev : {true, false}) {
    BinFix f;
    void *a = f.alloc(24);
    void *b = f.alloc(100);
    void *g = f.alloc(8);
    fill(b, 100, 3);
    if (free_prev) f.free(a);
    void *nb = f.realloc(b, 1000);
    EXPECT_NE(nb, b) << free_prev;
    EXPECT_NE(nb, a) << free_prev;
    EXPECT_TRUE(filled(nb, 100, 3)) << free_prev;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << free_prev;
    f.free(nb);
    f.free(g);
    if (!free_prev) f.free(a);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << free_prev;
  }
  // A null block is an alloc; direct chunks are resized by the parent,
  // counted by their new size and stay direct when they shrink.
  {
    BinFix f;
    void *p = f.realloc(nullptr, 50);
    EXPECT_EQ(chunk_of(p), 72u);
    fill(p, 50, 4);
    p = f.realloc(p, 100000);
    EXPECT_TRUE(is_direct(p));
    EXPECT_TRUE(filled(p, 50, 4));
    fill(p, 100000, 5);
    p = f.realloc(p, 150000);
    EXPECT_TRUE(filled(p, 100000, 5));
    p = f.realloc(p, 1000);
    EXPECT_TRUE(is_direct(p));
    EXPECT_TRUE(filled(p, 1000, 5));
    EXPECT_EQ(f.m.held, PIECE + 1016u);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
    f.free(p);
    EXPECT_EQ(f.m.held, PIECE);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  }
}

TEST(BinMem, FailedRealloc_LeavesBlockAndContextIntact) {
  // Grow after merging with the free previous chunk: the new chunk cannot
  // be had (parent returns null, or the heap refuses it with error 569).
  {
    BinFix f;
    void *a = f.alloc(200);
    void *b = f.alloc(100);
    void *g = f.alloc(8);
    fill(b, 100, 6);
    f.free(a);
    f.parent.fail = true;
    EXPECT_EQ(f.realloc(b, 100000), nullptr);
    f.parent.fail = false;
    EXPECT_TRUE(filled(b, 100, 6));
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
    f.free(b);
    f.free(g);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  }
  {
    MallocLimit lim(64);
    BinMem m;
    init_bin_mem(&m, PIECE, false, nullptr);
    void *a = m.alloc(&m, 200);
    void *b = m.alloc(&m, 100);
    fill(b, 100, 7);
    m.free(&m, a);
    EXPECT_TRUE(raises([&] { m.realloc(&m, b, 65u << 20); }, SYSEX, 569));
    EXPECT_TRUE(filled(b, 100, 7));
    EXPECT_TRUE(bin_mem_ok(&m));
    m.free(&m, b);
    EXPECT_TRUE(bin_mem_ok(&m));
    m.clear(&m);
  }
  // A direct chunk whose resize fails stays listed and counted.
  {
    BinFix f;
    void *d = f.alloc(100000);
    fill(d, 100000, 8);
    f.parent.fail = true;
    EXPECT_EQ(f.realloc(d, 200000), nullptr);
    f.parent.fail = false;
    EXPECT_TRUE(filled(d, 100000, 8));
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
    f.m.reset(&f.m);
    EXPECT_TRUE(f.parent.live.empty());
  }
}

TEST(BinMem, Free_DamagedBoundaryTagRaises65) {
  struct Case {
    const char *id;
    void (*damage)(void *prev, void *self, void *next);
  } cases[] = {
      {"next previous size", [](void *, void *, void *n) { mem_ch(n)->prev_size += 8; }},
      {"next previous flag", [](void *, void *, void *n) { mem_ch(n)->size &= ~CH_PREV; }},
      {"previous size", [](void *p, void *, void *) { mem_ch(p)->size += 8; }},
      {"previous next flag", [](void *p, void *, void *) { mem_ch(p)->size &= ~CH_NEXT; }},
  };
  for (const Case &c : cases) {
    BinFix f;
    void *a = f.alloc(64);
    void *b = f.alloc(64);
    void *n = f.alloc(64);
    BinChunk saved_a = *mem_ch(a), saved_n = *mem_ch(n);
    c.damage(a, b, n);
    EXPECT_TRUE(raises([&] { f.free(b); }, ERROR, ERR_MEM_FREE)) << c.id;
    // The chunk was not freed: with the tags repaired it frees normally.
    *mem_ch(a) = saved_a;
    *mem_ch(n) = saved_n;
    EXPECT_TRUE(mem_ch(b)->size & CH_USED) << c.id;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << c.id;
    f.free(b);
    f.free(a);
    f.free(n);
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << c.id;
  }
}

TEST(BinMem, ResetKeepsPieces_ClearGivesEverythingBack) {
  for (bool locked : {false, true}) {
    BinFix f(PIECE, locked);
    std::vector<void *> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(f.alloc(100 + i % 700));
    f.alloc(100000);
    f.alloc(300000);
    uint64_t pieces = (f.m.held - 100016 - 300016) / PIECE;
    ASSERT_GT(pieces, 4u);
    f.m.reset(&f.m);
    // Nothing is in use; the direct chunks went back, the pieces wait.
    EXPECT_EQ(f.m.held, 0u) << locked;
    EXPECT_EQ(f.m.spare_num, pieces) << locked;
    EXPECT_EQ(f.parent.live.size(), pieces) << locked;
    EXPECT_EQ(f.m.pieces.next, &f.m.pieces) << locked;
    EXPECT_EQ(f.m.directs.next, &f.m.directs) << locked;
    for (const BinHead &b : f.m.bins) EXPECT_EQ(b.next, &b) << locked;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << locked;
    // The same fill again takes no piece from the parent.
    int allocs = f.parent.allocs;
    for (int i = 0; i < 1000; ++i) {
      void *p = f.alloc(100 + i % 700);
      fill(p, 100 + i % 700, i);
      blocks[i] = p;
    }
    EXPECT_EQ(f.parent.allocs, allocs) << locked;
    EXPECT_EQ(f.m.spare_num, 0u) << locked;
    void *d = f.alloc(90000);
    EXPECT_EQ(f.parent.allocs, allocs + 1) << "a direct chunk is its own block";
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(filled(blocks[i], 100 + i % 700, i)) << locked << " block " << i;
    EXPECT_EQ(f.m.held, pieces * PIECE + 90016u) << locked;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent)) << locked;
    f.free(d);
    f.m.reset(&f.m);
    f.alloc(300);
    f.m.clear(&f.m);
    EXPECT_TRUE(f.parent.live.empty()) << locked;
    EXPECT_EQ(f.m.held, 0u) << locked;
    EXPECT_EQ(f.m.spare_num, 0u) << locked;
    init_bin_mem(&f.m, PIECE, false, &f.parent);  // for the fixture's clear
  }
}

// Fills exactly k pieces, one chunk each.
void fill_pieces(BinFix &f, uint32_t k) {
  for (uint32_t i = 0; i < k; ++i) ASSERT_NE(f.alloc(f.m.piece_size - 48), nullptr);
  ASSERT_EQ(f.m.held, (uint64_t)k * f.m.piece_size);
}

TEST(BinMem, Reset_KeepsWhatTheFillUsedUpToTheMark) {
  // A reset keeps the pieces of the fill before it and half of the spares
  // that fill left untouched, never more than the mark (1024 pieces of
  // 4 KiB, 2 of 2 MiB); the rest goes back to the parent.
  struct Round {
    uint32_t pieces;      // pieces this fill needs
    int new_pieces;       // taken from the parent for it
    uint32_t spares;      // kept by the reset after it
  };
  struct Case {
    const char *id;
    uint32_t piece;
    std::vector<Round> rounds;
  } cases[] = {
      {"4 KiB",
       4096,
       {{10, 10, 10},
        {10, 0, 10},    // the second fill is served from the spares
        {2, 0, 6},      // 8 untouched: half of them stay
        {1, 0, 3},
        {1, 0, 2},
        {1, 0, 1},
        {1300, 1299, 1024},  // above the mark: 276 go back
        {0, 0, 512},
        {1000, 488, 1000}}},
      {"2 MiB", 2u << 20, {{5, 5, 2}, {1, 0, 1}, {3, 2, 2}}},
  };
  for (const Case &c : cases) {
    BinFix f(c.piece);
    for (size_t i = 0; i < c.rounds.size(); ++i) {
      const Round &r = c.rounds[i];
      int allocs = f.parent.allocs;
      fill_pieces(f, r.pieces);
      EXPECT_EQ(f.parent.allocs - allocs, r.new_pieces) << c.id << " round " << i;
      f.m.reset(&f.m);
      EXPECT_EQ(f.m.held, 0u) << c.id << " round " << i;
      EXPECT_EQ(f.m.spare_num, r.spares) << c.id << " round " << i;
      EXPECT_EQ(f.parent.live.size(), r.spares) << c.id << " round " << i;
      ASSERT_TRUE(bin_mem_ok(&f.m, &f.parent)) << c.id << " round " << i;
    }
  }
}

TEST(BinMem, Reset_SparesThenFailingParent) {
  // Refilled from its spares, the context needs the parent only past
  // them; a parent that then fails leaves it intact (null, error 64 from
  // the helpers), and a reset afterwards keeps what was used.
  BinFix f;
  fill_pieces(f, 3);
  f.m.reset(&f.m);
  f.parent.fail = true;
  std::vector<void *> blocks;
  for (int i = 0; i < 3; ++i) {
    void *p = f.alloc(PIECE - 48);
    ASSERT_NE(p, nullptr) << i;
    fill(p, PIECE - 48, i);
    blocks.push_back(p);
  }
  EXPECT_EQ(f.m.alloc(&f.m, PIECE - 48), nullptr);
  EXPECT_TRUE(raises([&] { mc_alloc(&f.m, 1000); }, MEMER, ERR_MEM_ALLOC));
  EXPECT_TRUE(raises([&] { mc_alloc(&f.m, 100000); }, MEMER, ERR_MEM_ALLOC));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(filled(blocks[i], PIECE - 48, i)) << i;
  EXPECT_EQ(f.m.held, 3u * PIECE);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  f.m.reset(&f.m);
  EXPECT_EQ(f.m.spare_num, 3u);
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent));
  f.parent.fail = false;
}

TEST(BinMem, Reset_HeapContextReusesItsPieces) {
  // The thread's context draws from the heap: a refill after reset gets
  // the very same pieces; a request above the heap limit still raises 569
  // and changes nothing.
  MallocLimit lim(64);
  BinMem m;
  init_bin_mem(&m, PIECE, false, nullptr);
  std::set<BinPiece *> first;
  for (int i = 0; i < 5; ++i) m.alloc(&m, PIECE - 48);
  for (BinPiece *pc = m.pieces.next; pc != &m.pieces; pc = pc->next) first.insert(pc);
  m.reset(&m);
  EXPECT_EQ(m.spare_num, 5u);
  EXPECT_TRUE(raises([&] { m.alloc(&m, 65u << 20); }, SYSEX, 569));
  EXPECT_EQ(m.spare_num, 5u);
  EXPECT_EQ(m.held, 0u);
  for (int i = 0; i < 5; ++i) m.alloc(&m, PIECE - 48);
  std::set<BinPiece *> second;
  for (BinPiece *pc = m.pieces.next; pc != &m.pieces; pc = pc->next) second.insert(pc);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(bin_mem_ok(&m));
  m.clear(&m);
  EXPECT_EQ(m.spare_num, 0u);
}

TEST(BinMem, RandomOps_KeepDataAndAccounting) {
  // Mixed: mostly small, some large, a few direct chunks, checked every
  // 1000 operations; small only, checked every 100.
  struct Profile {
    const char *id;
    uint32_t check_every;
    uint32_t pct[3];   // cumulative shares of the first three classes
    uint32_t max[4];   // upper sizes of the classes
  } profiles[] = {
      {"mixed", 1000, {70, 90, 97}, {300, 4300, 34000, 120000}},
      {"small", 100, {60, 100, 100}, {100, 600, 600, 600}},
  };
  for (const Profile &pf : profiles) {
    BinFix f;
    std::mt19937 rng(12345);
    struct Blk {
      void *p;
      uint32_t size;
      uint32_t seed;
    };
    std::vector<Blk> live;
    auto rand_size = [&]() -> uint32_t {
      uint32_t r = rng() % 100, lo = 0;
      for (int i = 0; i < 3; ++i) {
        if (r < pf.pct[i]) return lo + rng() % (pf.max[i] - lo);
        lo = pf.max[i];
      }
      return lo + rng() % (pf.max[3] - lo);
    };
    uint32_t seed = 0;
    for (uint32_t op = 0; op < 30000; ++op) {
      uint32_t r = rng() % 10;
      if (live.empty() || r < 5) {
        uint32_t n = rand_size();
        void *p = f.alloc(n);
        ASSERT_NE(p, nullptr) << pf.id;
        fill(p, n, ++seed);
        live.push_back({p, n, seed});
      } else if (r < 8) {
        size_t i = rng() % live.size();
        ASSERT_TRUE(filled(live[i].p, live[i].size, live[i].seed)) << pf.id << " op " << op;
        f.free(live[i].p);
        live[i] = live.back();
        live.pop_back();
      } else {
        Blk &b = live[rng() % live.size()];
        uint32_t n = rand_size();
        void *p = f.realloc(b.p, n);
        ASSERT_NE(p, nullptr) << pf.id;
        ASSERT_TRUE(filled(p, std::min(n, b.size), b.seed)) << pf.id << " op " << op;
        fill(p, n, ++seed);
        b = {p, n, seed};
      }
      if (op % pf.check_every == 0) {
        ASSERT_TRUE(bin_mem_ok(&f.m, &f.parent)) << pf.id << " op " << op;
        for (const Blk &b : live)
          ASSERT_TRUE(filled(b.p, b.size, b.seed)) << pf.id << " op " << op;
      }
    }
    ASSERT_TRUE(bin_mem_ok(&f.m, &f.parent)) << pf.id;
    for (const Blk &b : live) {
      ASSERT_TRUE(filled(b.p, b.size, b.seed)) << pf.id;
      f.free(b.p);
    }
    // Realloc leaves its free remainders unmerged with a free successor, so
    // more than one piece may stay; every chunk must be free.
    size_t used = 1;
    EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent, &used)) << pf.id;
    EXPECT_EQ(used, 0u) << pf.id;
    EXPECT_EQ(f.m.directs.next, &f.m.directs) << pf.id;
  }
}

TEST(BinMem, Locked_ThreadsShareOneContext) {
  BinFix f(PIECE, true);
  EXPECT_NE(f.m.alloc, f.m.alloc_nolock);
  constexpr int THREADS = 8;
  std::vector<std::thread> ts;
  std::vector<int> bad(THREADS, 0);
  for (int t = 0; t < THREADS; ++t) {
    ts.emplace_back([&f, &bad, t] {
      std::mt19937 rng(t + 1);
      struct Blk {
        void *p;
        uint32_t size;
        uint32_t seed;
      };
      std::vector<Blk> mine;
      uint32_t seed = t << 24;
      for (int op = 0; op < 20000; ++op) {
        uint32_t r = rng() % 10;
        uint32_t n = r == 0 ? 70000 : rng() % 600;
        if (mine.empty() || r < 5) {
          void *p = f.alloc(n);
          fill(p, n, ++seed);
          mine.push_back({p, n, seed});
        } else if (r < 8) {
          size_t i = rng() % mine.size();
          bad[t] += !filled(mine[i].p, mine[i].size, mine[i].seed);
          f.free(mine[i].p);
          mine[i] = mine.back();
          mine.pop_back();
        } else {
          Blk &b = mine[rng() % mine.size()];
          void *p = f.realloc(b.p, n);
          bad[t] += !filled(p, std::min(n, b.size), b.seed);
          fill(p, n, ++seed);
          b = {p, n, seed};
        }
      }
      for (const Blk &b : mine) {
        bad[t] += !filled(b.p, b.size, b.seed);
        f.free(b.p);
      }
    });
  }
  for (auto &th : ts) th.join();
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  size_t used = 1;
  EXPECT_TRUE(bin_mem_ok(&f.m, &f.parent, &used));
  EXPECT_EQ(used, 0u);
}

TEST(LinkMem, Blocks_ListedAndGivenBack) {
  for (bool locked : {false, true}) {
    CountCtx parent;
    init_count(&parent);
    LinkMem m;
    init_link_mem(&m, locked, &parent);
    EXPECT_EQ(m.alloc_nolock != m.alloc, locked);
    std::vector<void *> ps;
    for (uint32_t i = 0; i < 50; ++i) {
      void *p = m.alloc(&m, i * 10);
      ASSERT_EQ((uintptr_t)p % 8, 0u);
      fill(p, i * 10, i);
      ps.push_back(p);
    }
    EXPECT_EQ(parent.live.size(), 50u);
    EXPECT_EQ(parent.live.at((char *)ps[7] - 16), 86u) << "n + 16 from the parent";
    ps[3] = m.realloc(&m, ps[3], 5000);
    EXPECT_TRUE(filled(ps[3], 30, 3));
    m.free(&m, ps[4]);
    m.free(&m, nullptr);
    EXPECT_EQ(parent.live.size(), 49u);
    for (uint32_t i = 5; i < 50; ++i) EXPECT_TRUE(filled(ps[i], i * 10, i)) << i;
    // A failed realloc leaves the block off the list; freeing it later
    // must not touch the list.
    parent.fail = true;
    EXPECT_EQ(m.realloc(&m, ps[5], 100), nullptr);
    parent.fail = false;
    m.free(&m, ps[5]);
    EXPECT_EQ(parent.live.size(), 48u);
    m.reset(&m);
    EXPECT_TRUE(parent.live.empty()) << locked;
    void *p = m.alloc(&m, 10);
    EXPECT_EQ(parent.live.size(), 1u);
    m.free(&m, p);
    m.clear(&m);
    EXPECT_TRUE(parent.live.empty()) << locked;
  }
}

TEST(LinkMem, Locked_ThreadsShareOneContext) {
  LinkMem m;
  init_link_mem(&m, true, nullptr);
  std::vector<std::thread> ts;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&m, &bad, t] {
      std::vector<std::pair<void *, uint32_t>> mine;
      for (int i = 0; i < 5000; ++i) {
        uint32_t n = (i * 37 + t) % 500;
        void *p = m.alloc(&m, n);
        fill(p, n, t);
        mine.push_back({p, n});
        if (i % 3 == 0) {
          auto [q, qn] = mine[mine.size() / 2];
          bad[t] += !filled(q, qn, t);
          m.free(&m, q);
          mine[mine.size() / 2] = mine.back();
          mine.pop_back();
        }
      }
      for (auto [q, qn] : mine) bad[t] += !filled(q, qn, t);
    });
  }
  for (auto &th : ts) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  m.clear(&m);
  EXPECT_EQ(m.head.next, &m.head);
}

TEST(MemCtx, OwnerHeaderHelpers_BothKinds) {
  CountCtx parent;
  init_count(&parent);
  BinMem bm;
  init_bin_mem(&bm, PIECE, false, &parent);
  LinkMem lm;
  init_link_mem(&lm, false, nullptr);
  MemCtx *ctxs[] = {&bm, &lm};
  for (MemCtx *ctx : ctxs) {
    const char *id = ctx == &bm ? "BinMem" : "LinkMem";
    char *p = (char *)mc_alloc(ctx, 40);
    EXPECT_EQ(mc_owner(p), ctx) << id;
    EXPECT_EQ(*(uint32_t *)p, 0u) << id;
    char *z = (char *)mc_alloc0(ctx, 300);
    EXPECT_TRUE(std::all_of(z, z + 300, [](char c) { return c == 0; })) << id;
    fill(z, 300, 1);
    z = (char *)mc_realloc(ctx, z, 3000);
    EXPECT_EQ(mc_owner(z), ctx) << id;
    EXPECT_TRUE(filled(z, 300, 1)) << id;
    z = (char *)mc_realloc(ctx, z, 50);
    EXPECT_TRUE(filled(z, 50, 1)) << id;
    char *r = (char *)mc_realloc(ctx, nullptr, 10);
    EXPECT_EQ(mc_owner(r), ctx) << id;
    char *s = mc_strdup(ctx, "abc");
    EXPECT_STREQ(s, "abc") << id;
    EXPECT_EQ(mc_strdup(ctx, nullptr), nullptr) << id;
    // Tiny blocks still have room for the cleared 4 bytes.
    void *t = mc_alloc(ctx, 0);
    for (void *q : {(void *)p, (void *)z, (void *)r, (void *)s, t}) mc_free(mc_owner(q), q);
    mc_free(ctx, nullptr);
  }
  EXPECT_EQ(lm.head.next, &lm.head);
  EXPECT_EQ(bm.held, PIECE);
  EXPECT_TRUE(bin_mem_ok(&bm, &parent));
  // A context that yields nothing makes the helpers raise error 64.
  parent.fail = true;
  BinMem empty;
  init_bin_mem(&empty, PIECE, false, &parent);
  EXPECT_TRUE(raises([&] { mc_alloc(&empty, 10); }, MEMER, ERR_MEM_ALLOC));
  EXPECT_TRUE(raises([&] { mc_realloc(&empty, nullptr, 10); }, MEMER, ERR_MEM_ALLOC));
  parent.fail = false;
  bm.clear(&bm);
  lm.clear(&lm);
}

TEST(MemCtx, TopMem_LimitRaises569) {
  MallocLimit lim(64);
  const uint64_t limit = 64ull << 20;
  EXPECT_TRUE(raises([&] { top_mem_alloc(limit + 1); }, SYSEX, 569));
  void *p = top_mem_alloc(16);
  EXPECT_TRUE(raises([&] { top_mem_realloc(p, limit + 1); }, SYSEX, 569));
  p = top_mem_realloc(p, 32);
  top_mem_free(p);
  top_mem_free(nullptr);
  // Through contexts backed by the heap.
  BinMem bm;
  init_bin_mem(&bm, PIECE, false, nullptr);
  EXPECT_TRUE(raises([&] { bm.alloc(&bm, 65u << 20); }, SYSEX, 569));
  EXPECT_EQ(bm.held, 0u);
  EXPECT_TRUE(raises([&] { bm.alloc(&bm, UINT32_MAX); }, SYSEX, 569));
  bm.clear(&bm);
  LinkMem lm;
  init_link_mem(&lm, false, nullptr);
  EXPECT_TRUE(raises([&] { mc_alloc(&lm, 65u << 20); }, SYSEX, 569));
  EXPECT_EQ(lm.head.next, &lm.head);
  lm.clear(&lm);
}

TEST(MemCtx, Create_WithAndWithoutParent) {
  ensure_mem_mgr();
  const char *msg = get_xmsg("create_link_mem no parent.\r\n");
  {
    testing::internal::CaptureStdout();
    LinkMem *lm = create_link_mem(nullptr, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);
    EXPECT_EQ(mc_owner(lm), g_mem);
    EXPECT_EQ(lm->parent, nullptr) << "blocks come from the heap";
    void *p = mc_alloc(lm, 100);
    fill(p, 100, 1);
    EXPECT_TRUE(filled(p, 100, 1));
    lm->clear(lm);
    mc_free(mc_owner(lm), lm);
  }
  {
    testing::internal::CaptureStdout();
    BinMem *bm = create_bin_mem(nullptr, PIECE, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);
    EXPECT_EQ(mc_owner(bm), g_mem);
    EXPECT_EQ(bm->parent, nullptr);
    EXPECT_EQ(bm->piece_size, PIECE);
    EXPECT_NE(bm->alloc, bm->alloc_nolock);
    mc_free(bm, mc_alloc(bm, 100));
    bm->clear(bm);
    mc_free(mc_owner(bm), bm);
  }
  {
    CountCtx parent;
    init_count(&parent);
    testing::internal::CaptureStdout();
    BinMem *bm = create_bin_mem(&parent, PIECE, false);
    LinkMem *lm = create_link_mem(bm, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(mc_owner(bm), &parent);
    EXPECT_EQ(mc_owner(lm), bm);
    EXPECT_EQ(lm->parent, bm);
    for (int i = 0; i < 100; ++i) mc_alloc(lm, 1000);
    lm->clear(lm);
    mc_free(mc_owner(lm), lm);
    EXPECT_TRUE(bin_mem_ok(bm));
    EXPECT_EQ(bm->held, PIECE);
    bm->clear(bm);
    mc_free(mc_owner(bm), bm);
    EXPECT_TRUE(parent.live.empty());
  }
}

TEST(MemCtx, ProcessContextsAndCurrMem) {
  ensure_mem_mgr();
  BinMem *procs[] = {&g_mem_ctx, &cata_mem_ctx, &tran_mem_ctx[0], &tran_mem_ctx[1],
                     &tran_mem_ctx[2], &tran_mem_ctx[3]};
  for (BinMem *m : procs) {
    EXPECT_EQ(m->piece_size, 2u << 20);
    EXPECT_EQ(m->parent, nullptr);
    EXPECT_NE(m->alloc, m->alloc_nolock) << "locked";
    EXPECT_NE(m->pieces.next, &m->pieces) << "starts with a piece";
  }
  EXPECT_EQ(g_mem, &g_mem_ctx);
  EXPECT_EQ(tran_mem[2], &tran_mem_ctx[2]);

  Thd *saved = curr_thd;
  curr_thd = nullptr;
  EXPECT_EQ(curr_mem(), g_mem);
  Thd *thd = (Thd *)calloc(1, sizeof(Thd));
  init_bin_mem(&thd->own_mem, 32 * 1024, false, nullptr);
  thd->curr_mem = &thd->own_mem;
  curr_thd = thd;
  EXPECT_EQ(curr_mem(), &thd->own_mem);
  curr_thd = saved;
  thd->own_mem.clear(&thd->own_mem);
  free(thd);
}
