// What the memory contexts let the sanitizer see (sanitizer builds only):
// exactly the bytes asked for are usable, whatever path handed the block
// out, and an overrun or a read of a freed block ends the process with a
// report naming the line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/bin_mem_int.h"
#include "base/mem_ctx.h"
#include "base/mem_poison.h"

#ifdef ZAMO_POOL_POISON

namespace {

constexpr uint32_t PIECE = 64 * 1024;

bool poisoned(const void *p) { return __asan_address_is_poisoned(p); }

// Null when all of [p, p + n) is usable, else the first poisoned byte.
const void *first_poisoned(const void *p, size_t n) {
  return __asan_region_is_poisoned(const_cast<void *>(p), n);
}

// The block's n bytes are usable, the byte after them and the `front`
// bytes in front of it (a chunk's header; an mc_ block's owner is read by
// its callers) are not.
testing::AssertionResult exact(const void *p, uint32_t n, uint32_t front = 8) {
  if (const void *q = first_poisoned(p, n))
    return testing::AssertionFailure() << "byte " << ((const char *)q - (const char *)p)
                                       << " of " << n << " poisoned";
  if (!poisoned((const char *)p + n)) return testing::AssertionFailure() << "byte after usable";
  if (front && first_poisoned((const char *)p - front, front) == nullptr)
    return testing::AssertionFailure() << "header usable";
  return testing::AssertionSuccess();
}

// A BinMem over the heap and one over that context, a LinkMem over each.
struct Contexts {
  BinMem top, child;
  LinkMem link_heap, link_bin;
  Contexts() {
    init_bin_mem(&top, PIECE, false, nullptr);
    init_bin_mem(&child, 4096, false, &top);
    init_link_mem(&link_heap, false, nullptr);
    init_link_mem(&link_bin, false, &top);
  }
  ~Contexts() {
    link_bin.clear(&link_bin);
    link_heap.clear(&link_heap);
    child.clear(&child);
    top.clear(&top);
  }
  // A BinMem chunk's header is poisoned; a LinkMem block's link is left
  // readable for the leak checker.
  struct Named {
    const char *id;
    MemCtx *ctx;
    uint32_t front;
  };
  std::vector<Named> all() {
    return {{"BinMem", &top, 8}, {"child BinMem", &child, 8}, {"LinkMem", &link_heap, 0},
            {"LinkMem on BinMem", &link_bin, 0}};
  }
};

// Volatile so that the faulting access is made where it is written.
constexpr int POKE_LINE = __LINE__ + 1;
void poke(char *p) { *(volatile char *)p = 1; }
constexpr int PEEK_LINE = __LINE__ + 1;
char peek(const char *p) { return *(const volatile char *)p; }

}  // namespace

TEST(MemPoison, BlocksUsableExactlyOnEveryPath) {
  // Sizes across the small bins, the large bins and direct chunks of the
  // child (4 KiB pieces) and the top context.
  const uint32_t sizes[] = {0, 1, 7, 8, 24, 100, 479, 481, 3000, 5000, 70000};
  Contexts cs;
  for (auto [id, ctx, front] : cs.all()) {
    for (uint32_t n : sizes) {
      SCOPED_TRACE(std::string(id) + ", size " + std::to_string(n));
      char *p = (char *)ctx->alloc(ctx, n);
      EXPECT_TRUE(exact(p, n, front));
      memset(p, 7, n);
      // Grown (in place over a freed neighbour, moved, or direct), then
      // shrunk: the data moves with it and the new size is exact.
      char *q = (char *)ctx->alloc(ctx, n / 2);
      ctx->free(ctx, q);
      p = (char *)ctx->realloc(ctx, p, n * 3 + 40);
      EXPECT_TRUE(exact(p, n * 3 + 40, front));
      EXPECT_EQ(memchr(p, 0, n), nullptr);
      p = (char *)ctx->realloc(ctx, p, n / 3);
      EXPECT_TRUE(exact(p, n / 3, front));
      char *m = (char *)mc_alloc(ctx, n);
      EXPECT_TRUE(exact(m, n < 4 ? 4 : n, 0));
      EXPECT_TRUE(first_poisoned(m + (n < 4 ? 4 : n), MC_RED_ZONE)) << "red zone";
      EXPECT_EQ(mc_owner(m), ctx);
      m = (char *)mc_realloc(ctx, m, n + 1000);
      EXPECT_TRUE(exact(m, n + 1000, 0));
      mc_free(ctx, m);
      ctx->free(ctx, p);
      // BinMem memory freed is poisoned at once; LinkMem memory is the
      // heap's, which the sanitizer keeps poisoned once freed.
      EXPECT_TRUE(poisoned(p)) << "freed";
      EXPECT_TRUE(poisoned(m)) << "freed";
    }
  }
}

TEST(MemPoison, ResetPoisonsEveryBlock) {
  BinMem m;
  init_bin_mem(&m, PIECE, false, nullptr);
  char *small = (char *)mc_alloc(&m, 40);
  char *direct = (char *)mc_alloc(&m, 200000);
  m.reset(&m);
  // The piece is kept as a spare, its memory poisoned whole.
  EXPECT_TRUE(poisoned(small));
  EXPECT_NE(m.spares.next, &m.spares);
  EXPECT_TRUE(first_poisoned(m.spares.next + 1, PIECE) != nullptr);
  EXPECT_TRUE(poisoned(direct));
  // The spare piece serves again, with only the new block usable.
  char *again = (char *)m.alloc(&m, 40);
  EXPECT_TRUE(exact(again, 40));
  m.clear(&m);
}

// Each case ends the process with the sanitizer's report naming the line of
// the faulting access.
TEST(MemPoisonDeathTest, OverrunAndUseAfterFreeReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *id;
    std::function<void(MemCtx *)> fault;
    int line;
  } cases[] = {
      {"one byte past a block", [](MemCtx *c) { poke((char *)c->alloc(c, 24) + 24); }, POKE_LINE},
      {"one byte past an mc_ block", [](MemCtx *c) { poke((char *)mc_alloc(c, 24) + 24); },
       POKE_LINE},
      {"red zone of an mc_ block", [](MemCtx *c) { poke((char *)mc_alloc(c, 24) + 24 + 15); },
       POKE_LINE},
      {"read of a freed block",
       [](MemCtx *c) {
         char *p = (char *)mc_alloc(c, 24);
         mc_free(c, p);
         peek(p + 8);
       },
       PEEK_LINE},
      {"read after reset",
       [](MemCtx *c) {
         char *p = (char *)mc_alloc(c, 24);
         c->reset(c);
         peek(p);
       },
       PEEK_LINE},
  };
  for (const Case &k : cases) {
    std::string want = "use-after-poison(.|\n)*mem_poison_test\\.cpp:" + std::to_string(k.line);
    EXPECT_DEATH(
        {
          Contexts cs;
          k.fault(&cs.top);
        },
        want)
        << k.id;
    EXPECT_DEATH(
        {
          Contexts cs;
          k.fault(&cs.child);
        },
        want)
        << k.id << " (child context)";
  }
}

#endif  // ZAMO_POOL_POISON
