// The table hash cache over a row source of made-up images: every row in
// the bucket of its key hash (the executor's cell hash over the same
// values), equal hashes chained newest first, a NULL key adding nothing;
// no cache when the source cannot begin or the SGA runs out (not an
// error, the blocks given back); a dropped cache stops being served while
// its memory stays until the table lets it go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/table/tab_hash_cache.h"
#include "catalog/table/table.h"
#include "runtime/sga.h"
#include "storage/heap/row_image.h"
#include "types/tag_hash.h"
#include "types/ttype.h"
#include "cata_env.h"

using namespace cata_test;

namespace {

struct Feed {
  std::vector<std::vector<uint8_t>> rows;
  size_t at = 0;
  bool refuse = false;
  int closed = 0;
};
Feed g_feed;

HashRowSource feed_source() {
  HashRowSource s{};
  s.open = [](Table *) -> void * {
    g_feed.at = 0;
    return g_feed.refuse ? nullptr : &g_feed;
  };
  s.next = [](void *w, int *len) -> const uint8_t * {
    auto *f = (Feed *)w;
    if (f->at >= f->rows.size()) return nullptr;
    *len = (int)f->rows[f->at].size();
    return f->rows[f->at++].data();
  };
  s.close = [](void *w) { ++((Feed *)w)->closed; };
  return s;
}

// A two-column image: a text key (NULL when null_key) and a text payload.
std::vector<uint8_t> image(const std::string &key, const std::string &pay, bool null_key = false) {
  ZMVar v[2]{};
  if (!null_key) SetStr(&v[0], key.data(), (uint32_t)key.size());
  SetStr(&v[1], pay.data(), (uint32_t)pay.size());
  int len = 0;
  SRow *r = make_srow(v, 2, len);
  std::vector<uint8_t> out(srow_bytes(r), srow_bytes(r) + len);
  mc_free(mc_owner(r), r);
  var_release(&v[0]);
  var_release(&v[1]);
  return out;
}

struct HashEnv : CataEnv {
  uint8_t share = ena_share_sga;
  int32_t hash_mem = max_hash_mem;
  Table tab{};
  int32_t key_col = 0;
  FieldInfo cols[2]{};
  HashEnv() {
    cols[0].type_id = cols[1].type_id = TID_CHAR;
    tab.field_num = 2;
    tab.fields = cols;
    ena_share_sga = 1;
    max_hash_mem = 1;  // 1 MiB per handle
    init_sga_mgr(64);
    g_feed = Feed{};
    set_hash_row_source(feed_source());
    tab.mem = (MemCtx *)create_link_mem(cata_mem, true);
    init_sga_ctl(tab.sga, tab.mem);
    tab.hash_key_num = 1;
    tab.hash_keys = &key_col;
  }
  ~HashEnv() {
    free_tab_hash_cache(&tab);
    tab.mem->clear(tab.mem);
    mc_free(mc_owner(tab.mem), tab.mem);
    set_hash_row_source(HashRowSource{});
    ena_share_sga = share;
    max_hash_mem = hash_mem;
    init_sga_mgr(0);
  }
  int free_blocks() {
    int32_t total = 0, free_b = 0, largest = 0, bs = 0;
    get_sga_mem_info(&total, &free_b, &largest, &bs);
    return free_b;
  }
  // The payloads of the rows in the bucket of `h` whose stored hash is h.
  std::vector<std::string> bucket(int32_t h) {
    std::vector<std::string> out;
    auto **dir = (uint8_t **)tab_hash_cache(&tab);
    for (uint8_t *e = dir[(uint32_t)h & (TAB_HASH_BUCKETS - 1)]; e;) {
      int32_t eh;
      memcpy(&eh, e + 8, 4);
      const uint8_t *p = nullptr;
      int len = 0;
      if (eh == h && srow_field(e + 12, 1, &p, &len)) out.emplace_back((const char *)p, (size_t)len);
      uint8_t *next;  // an entry begins with the next entry's address
      memcpy(&next, e, sizeof next);
      e = next;
    }
    return out;
  }
};

int32_t key_hash(const std::string &k) { return tag_hash(0, k.data(), (int32_t)k.size()); }

TEST(TabHashCacheTest, RowsInTheirBuckets) {
  HashEnv env;
  g_feed.rows = {image("A", "a1"), image("B", "b1"), image("A", "a2"), image("", "n1", true)};
  build_tab_hash_cache(&env.tab);
  ASSERT_NE(tab_hash_cache(&env.tab), nullptr);
  EXPECT_EQ(g_feed.closed, 1);
  EXPECT_EQ(env.bucket(key_hash("A")), (std::vector<std::string>{"a2", "a1"})) << "newest first";
  EXPECT_EQ(env.bucket(key_hash("B")), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(env.bucket(0), (std::vector<std::string>{"n1"})) << "a NULL key leaves the hash 0";
  EXPECT_EQ(tab_row_hash(&env.tab, g_feed.rows[1].data()), key_hash("B"));

  // Any change drops it; the blocks stay until the table lets them go.
  int held = env.free_blocks();
  drop_hash_cache(&env.tab);
  EXPECT_EQ(tab_hash_cache(&env.tab), nullptr);
  EXPECT_EQ(env.free_blocks(), held);
  free_tab_hash_cache(&env.tab);
  EXPECT_GT(env.free_blocks(), held);
}

TEST(TabHashCacheTest, NoCacheWithoutRowsOrMemory) {
  HashEnv env;
  int before = env.free_blocks();
  g_feed.refuse = true;
  build_tab_hash_cache(&env.tab);
  EXPECT_EQ(tab_hash_cache(&env.tab), nullptr) << "the walk could not begin";

  // 1,500 rows of 1 KB do not fit 1 MiB: no cache, every block back.
  g_feed.refuse = false;
  for (int i = 0; i < 1500; ++i) g_feed.rows.push_back(image(std::to_string(i), std::string(1000, 'p')));
  build_tab_hash_cache(&env.tab);
  EXPECT_EQ(tab_hash_cache(&env.tab), nullptr);
  EXPECT_EQ(g_feed.closed, 1);
  EXPECT_EQ(env.free_blocks(), before);

  // 500 of them do.
  g_feed.rows.resize(500);
  build_tab_hash_cache(&env.tab);
  ASSERT_NE(tab_hash_cache(&env.tab), nullptr);
  EXPECT_EQ(env.bucket(key_hash("499")).size(), 1u);
  EXPECT_LT(env.free_blocks(), before);
}

}  // namespace
