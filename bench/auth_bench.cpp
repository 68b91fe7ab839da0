// Privilege checks: sys_check_auth of a read on a table whose grant lies
// with the last of 0, 5 or 50 roles of the user, so every role is walked
// (a role list of up to five is copied to the stack, a longer one into
// the thread's memory), at 1 and 8 threads; beside one get_auth_mask
// probe, the single bucket read that every step of a check costs. The
// caches are sized as at boot with the default cata_parti_num.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "runtime/lwt.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"

namespace {

constexpr int DB = 7;
constexpr int32_t TAB = 0x100010, SCHEMA = 200, OWNER = 201;

int32_t user_with_roles(int n) { return 1000 + n; }

void ensure_env() {
  static bool done = [] {
    init_mem_mgr();
    init_lwt_keys();
    init_thd_mgr();
    int parts = (int)cata_parti_num;
    init_auth_mgr(1024 / parts, 1024 / parts, 1024 / parts, parts);
    for (int n : {0, 5, 50}) {
      int32_t u = user_with_roles(n);
      for (int r = 0; r < n; r++) cache_join_role(DB, u, 10000 + n * 100 + r);
      // Unrelated grants share the buckets the check reads.
      for (int i = 0; i < 64; i++) cache_add_auth(DB, u, TAB + 1 + i, AK_TABLE, 0x1);
      cache_add_auth(DB, n ? 10000 + n * 100 + n - 1 : u, TAB, AK_TABLE, 0x1);
    }
    return true;
  }();
  (void)done;
}

// The calling benchmark thread's record, made on its first use.
void bind_thd() {
  static thread_local Thd *t = [] {
    auto *thd = new Thd;
    memset((void *)thd, 0, sizeof *thd);
    thd_init(thd, 1, 64 * 1024);
    thd->db_id = DB;
    thd->user_id = 300;
    return thd;
  }();
  curr_thd = t;
}

void BM_SysCheckAuth(benchmark::State &st) {
  ensure_env();
  bind_thd();
  int32_t u = user_with_roles((int)st.range(0));
  for (auto _ : st) {
    bool ok = sys_check_auth(DB, u, TAB, SCHEMA, OWNER, AK_TABLE, AA_SELECT);
    if (!ok) st.SkipWithError("refused");
    benchmark::DoNotOptimize(ok);
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_SysCheckAuth)->ArgName("roles")->Arg(0)->Arg(5)->Arg(50)->Threads(1)->Threads(8)->UseRealTime();

void BM_GetAuthMask(benchmark::State &st) {
  ensure_env();
  bind_thd();
  for (auto _ : st) benchmark::DoNotOptimize(get_auth_mask(DB, user_with_roles(0), TAB, AK_TABLE));
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_GetAuthMask)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
