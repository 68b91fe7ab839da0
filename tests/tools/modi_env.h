// The modify-log tests' fixture: a fresh "/MODI" root in a temporary
// directory (removed afterwards), the memory manager, short open retries
// and a small piece length where a test sets one.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/mem_ctx.h"
#include "storage/txn/trans_visible.h"
#include "tools/modi/modi_cache.h"
#include "tools/modi/modi_file.h"
#include "tools/modi/modi_log.h"
#include "tools/modi/modi_reader.h"

class ModiDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_mem->alloc) init_mem_mgr();
    char tmpl[] = "/tmp/zamo_modi_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    set_modi_root(dir_);
    modi_open_retry_ms = 10;
    ModiReader::next_file_wait_ms = 1;
    saved_pice_ = modi_pice_len.load();
    clear_ddl_modi_cache();
    rolled_back_.clear();
    modi_rolled_back = [](uint64_t tid) { return rolled_back_.count(tid) > 0; };
  }
  void TearDown() override {
    modi_pice_len.store(saved_pice_);
    modi_rolled_back = trans_never_visible;
    clear_ddl_modi_cache();
    std::filesystem::remove_all(dir_);
  }

  // An item of kind `kind` with `n` data bytes of value `fill`.
  static ModiHead head(uint8_t kind, uint64_t tid, int32_t db, int32_t n) {
    ModiHead h{};
    h.kind = kind;
    h.tid = tid;
    h.db = db;
    h.obj = 77;
    h.data_len = n;
    return h;
  }

  static inline std::set<uint64_t> rolled_back_;
  std::string dir_;
  int64_t saved_pice_ = 0;
};

// A statement item's data: text, then the table block (none when cols is
// empty and with_table false).
inline std::vector<uint8_t> stmt_data(const std::string &text, int32_t db, int32_t schema, int32_t table,
                                      const std::string &name, const std::vector<std::string> &cols,
                                      bool with_table = true) {
  std::vector<uint8_t> out;
  auto put = [&](const void *p, size_t n) { out.insert(out.end(), (const uint8_t *)p, (const uint8_t *)p + n); };
  int32_t t = (int32_t)text.size();
  put(&t, 4);
  put(text.data(), text.size());
  std::vector<uint8_t> blk;
  auto bput = [&](const void *p, size_t n) { blk.insert(blk.end(), (const uint8_t *)p, (const uint8_t *)p + n); };
  bput(&db, 4);
  bput(&schema, 4);
  if (with_table) {
    bput(&table, 4);
    uint16_t n = (uint16_t)name.size();
    bput(&n, 2);
    bput(name.data(), n);
    int16_t f = (int16_t)cols.size();
    bput(&f, 2);
    for (int16_t i = 0; i < f; ++i) {
      bput(&i, 2);
      uint16_t cn = (uint16_t)cols[(size_t)i].size();
      bput(&cn, 2);
      bput(cols[(size_t)i].data(), cn);
    }
  }
  uint16_t b = (uint16_t)blk.size();
  put(&b, 2);
  put(blk.data(), blk.size());
  return out;
}
