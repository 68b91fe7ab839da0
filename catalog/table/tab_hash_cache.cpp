/*
 * Builds, publishes and withdraws a table's in-memory row hash. build_tab_hash_cache walks the
 * registered source, hashes and copies each row into SGA memory, and stores the directory pointer
 * only after the last row, so readers of tab_hash_cache never meet a partial chain.
 * drop_hash_cache clears just that pointer, while free_tab_hash_cache also frees the entries and
 * so needs all readers gone.
 */
#include "catalog/table/tab_hash_cache.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/table.h"
#include "runtime/held_res.h"
#include "runtime/sga.h"
#include "storage/heap/row_hash.h"
#include "storage/heap/row_image.h"
#include "types/key_hash.h"

namespace {

constexpr int ENTRY_HEAD = 12;
constexpr uint32_t BUCKET_MASK = TAB_HASH_BUCKETS - 1;

// Set at start-up (or by a test) before any table opens.
HashRowSource g_source_slot{};
std::atomic<const HashRowSource *> g_source{nullptr};

std::atomic_ref<void *> cache_ref(const Table *t) { return std::atomic_ref<void *>(const_cast<Table *>(t)->hash_cache); }

// A handle whose ring was never linked has a null `next`; walking or freeing it is avoided by this
// test.
bool sga_ready(const SGACtl &c) { return c.ring.next != nullptr; }

// The blocks stay with the table, not with the work of the thread that
// happened to build the cache: off its held-resource list.
void keep_blocks(SGACtl &c) {
  for (SgaLink *l = c.ring.next; l != &c.ring; l = l->next) {
    auto *blk = (SgaBlk *)((char *)l - offsetof(SgaBlk, ring));
    del_held_res(&blk->res);
  }
}

void give_up(Table *t, void *dir) {
  free_sga_mems(t->sga);
  mc_free(t->mem, dir);
}

// Closes the walk on each way out of the build, including the early return and a rethrown error.
struct Walk {
  const HashRowSource &src;
  void *w;
  ~Walk() {
    if (w != nullptr) src.close(w);
  }
};

}  // namespace

void set_hash_row_source(const HashRowSource &src) {
  g_source_slot = src;
  // The slot is filled before its address is released, so a thread that acquires the pointer sees
  // all three functions. A source without `open` counts as none.
  g_source.store(src.open ? &g_source_slot : nullptr, std::memory_order_release);
}

int32_t tab_key_hash(int32_t h, const Table *tab, int key_no, const void *bytes, int32_t len) {
  int32_t type_id = tab->fields[tab->hash_keys[key_no]].type_id;
  return hash_key_bytes(h, bytes, row_val_trim_len(type_id, bytes, len), key_kind_of(type_id));
}

int32_t tab_row_hash(const Table *tab, const uint8_t *srow) {
  int32_t h = 0;
  for (int i = 0; i < tab->hash_key_num; ++i) {
    const uint8_t *p = nullptr;
    int len = 0;
    if (!srow_field(srow, tab->hash_keys[i], &p, &len) || p == nullptr) continue;
    h = tab_key_hash(h, tab, i, p, len);
  }
  return h;
}

void build_tab_hash_cache(Table *tab) {
  const HashRowSource *sp = g_source.load(std::memory_order_acquire);
  if (sp == nullptr || tab->hash_key_num <= 0 || !sga_ready(tab->sga)) return;
  const HashRowSource &src = *sp;
  Walk walk{src, src.open(tab)};
  if (walk.w == nullptr) return;
  // Entries of an earlier build go first, so no reader may still be using them.
  free_sga_mems(tab->sga);
  auto *dir = (void **)mc_alloc0(tab->mem, (uint32_t)(sizeof(void *) * TAB_HASH_BUCKETS));
  try {
    int len = 0;
    while (const uint8_t *img = src.next(walk.w, &len)) {
      int32_t h = tab_row_hash(tab, img);
      auto *e = (uint8_t *)alloc_sga_mem(tab->sga, (uint32_t)(ENTRY_HEAD + len));
      if (e == nullptr) {
        // Out of SGA memory: no cache, not an error.
        give_up(tab, dir);
        return;
      }
      // The cast keeps a negative hash in range: h = -1 gives bucket 0xFFFFF, the last one.
      void **bucket = &dir[(uint32_t)h & BUCKET_MASK];
      memcpy(e, bucket, sizeof(void *));
      memcpy(e + 8, &h, 4);
      memcpy(e + ENTRY_HEAD, img, (size_t)len);
      *bucket = e;
    }
  } catch (...) {
    give_up(tab, dir);
    throw;
  }
  // Done only on success, before publishing; until then the blocks remain on the thread's
  // held-resource list.
  keep_blocks(tab->sga);
  cache_ref(tab).store(dir, std::memory_order_release);
}

void drop_hash_cache(Table *tab) {
  if (cache_ref(tab).load(std::memory_order_relaxed) != nullptr) cache_ref(tab).store(nullptr, std::memory_order_release);
}

void *tab_hash_cache(const Table *tab) { return cache_ref(tab).load(std::memory_order_acquire); }

void free_tab_hash_cache(Table *tab) {
  cache_ref(tab).store(nullptr, std::memory_order_release);
  if (sga_ready(tab->sga)) free_sga_mems(tab->sga);
}

HashRowSource hash_row_source_now() {
  const HashRowSource *s = g_source.load(std::memory_order_acquire);
  return s ? *s : HashRowSource{};
}
