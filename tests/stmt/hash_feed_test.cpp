// The hash cache's row source over a real heap store: every stored row
// not flagged deleted lands in the bucket of its key, with the image the
// hash-key access reads, and the planning counters of a statement being
// planned are left as they were.
#include "catalog/table/tab_hash_cache.h"
#include "stmt/ddl/hash_feed.h"
#include "exec/hash_row.h"
#include "runtime/sga.h"
#include "storage/heap/row_image.h"
#include "tests/exec/heap_scan_env.h"

using namespace heap_scan_test;

namespace {

std::vector<std::string> bucket_rows(Table &t, const std::string &key) {
  ZMVar k{};
  SetStr(&k, key.data(), (uint32_t)key.size());
  int32_t h = hash_cell(0, &k, false);
  var_release(&k);
  std::vector<std::string> out;
  auto **dir = (HashRow **)tab_hash_cache(&t);
  for (HashRow *e = dir[(uint32_t)h & (TAB_HASH_BUCKETS - 1)]; e; e = hrow_next(e)) {
    const uint8_t *p = nullptr;
    int len = 0;
    if (hrow_hash(e) == h && srow_field(hrow_srow(e), 0, &p, &len)) out.emplace_back((const char *)p, (size_t)len);
  }
  return out;
}

TEST(HashFeedTest, StoredRowsIntoTheCache) {
  ScanEnv env;
  uint8_t share = ena_share_sga;
  ena_share_sga = 1;
  init_sga_mgr(64);
  {
    Writer w;
    w.insert(env.store, "kept");
    int64_t gone = w.insert(env.store, "gone");
    w.insert(env.store, "kept");
    w.remove(env.store, gone);
    w.commit();
  }
  int32_t key = 0;
  env.tab.hash_key_num = 1;
  env.tab.hash_keys = &key;
  env.tab.mem = (MemCtx *)create_link_mem(cata_mem, true);
  init_sga_ctl(env.tab.sga, env.tab.mem);
  install_hash_row_source();
  env.ex.frame_len = 40;  // a statement half planned
  env.ex.step_no = 3;
  build_tab_hash_cache(&env.tab);
  EXPECT_EQ(env.ex.frame_len, 40u);
  EXPECT_EQ(env.ex.step_no, 3);
  ASSERT_NE(tab_hash_cache(&env.tab), nullptr);
  EXPECT_EQ(bucket_rows(env.tab, "kept"), (std::vector<std::string>{"kept", "kept"}));
  EXPECT_TRUE(bucket_rows(env.tab, "gone").empty());
  free_tab_hash_cache(&env.tab);
  set_hash_row_source(HashRowSource{});
  env.tab.mem->clear(env.tab.mem);
  mc_free(mc_owner(env.tab.mem), env.tab.mem);
  env.tab.mem = nullptr;
  init_sga_mgr(0);
  ena_share_sga = share;
}

}  // namespace
