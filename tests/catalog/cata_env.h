// Test set-up of the catalog cache: the process contexts and one cache of
// 8192 buckets for the whole test binary (the cache has no teardown, so
// each test uses keys of its own), a temporary working directory with the
// text logs open, a thread record for the test's thread, and a fake
// catalog door that counts listener registrations and answers from a
// table of SYS_DEPENDS rows. Case folding is on (the default) unless a
// test switches it; it is put back at scope end.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog/core/cata_hash.h"
#include "catalog/core/cata_if.h"
#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/log.h"
#include "runtime/lwt.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/thd_mgr.h"

namespace cata_test {

// Listener calls seen by the fake door: (db, obj), with + or - in front.
inline std::vector<std::string> listener_log;
inline std::map<std::pair<int, int>, int> depends;   // (db, OBJ_ID1) -> OBJ_ID2

inline std::string lst(char op, int db, int obj) { return op + std::to_string(db) + "," + std::to_string(obj); }

class CataEnv {
 public:
  CataEnv() {
    static bool once = [] {
      if (!g_mem->alloc) init_mem_mgr();
      init_lwt_keys();
      init_thd_mgr();
      init_catalog_cache(8192);
      return true;
    }();
    (void)once;
    init_err_mgr();
    saved_caps_ = g_cata_caps;
    g_cata_caps = 1;
    listener_log.clear();
    depends.clear();
    reset_cata_if();
    CataIf c{};
    c.reg_listener = [](int db, int obj) { listener_log.push_back(lst('+', db, obj)); };
    c.unreg_listener = [](int db, int obj) { listener_log.push_back(lst('-', db, obj)); };
    c.first_depend = [](int db, int obj, int *obj2) {
      auto it = depends.find({db, obj});
      if (it == depends.end()) return false;
      *obj2 = it->second;
      return true;
    };
    set_cata_if(c);
  }
  ~CataEnv() {
    reset_cata_if();
    g_cata_caps = saved_caps_;
    close_err_mgr();
  }
  Thd *thd() { return thd_.get(); }

 private:
  TempDir dir_;
  ThdScope thd_;
  uint8_t saved_caps_;
};

// The error number `stmt` raises, 0 when none.
#define CATA_ERR(stmt)    \
  [&]() -> int {          \
    try {                 \
      stmt;               \
    } catch (ZMEx & e_) { \
      return e_.no;       \
    }                     \
    return 0;             \
  }()

}  // namespace cata_test
