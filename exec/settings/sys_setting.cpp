// Server-wide values of SET (sys_setting.h).
#include "exec/settings/sys_setting.h"

#include <cstring>

#include "base/err.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "cluster/gstore/gstore.h"
#include "exec/settings/setup_msg.h"
#include "runtime/sys_state.h"
#include "types/time_type.h"

std::atomic<bool> g_sys_maint_mode{false};
std::atomic<int64_t> g_schedule_time{0};
std::atomic<int32_t> max_send_depth{0};

namespace {

Mutex xdbug_mutex;
char xdbug_text[XDBUG_CMD_LEN] GUARDED_BY(xdbug_mutex);

inline constexpr int64_t ANALYZE_DAY_SECS = 86400;
inline constexpr size_t ANALYZE_TEXT_MAX = 63;

int fault_level_now() { return cluster_fault_level.load(std::memory_order_relaxed); }

}  // namespace

void set_xdbug_cmd(const char *text) {
  size_t n = text ? strlen(text) : 0;
  if (n >= XDBUG_CMD_LEN) return;
  MutexLock g(xdbug_mutex);
  memcpy(xdbug_text, text ? text : "", n + 1);
}

void get_xdbug_cmd(char *out) {
  MutexLock g(xdbug_mutex);
  memcpy(out, xdbug_text, XDBUG_CMD_LEN);
  out[XDBUG_CMD_LEN - 1] = 0;
}

int64_t analyze_schedule(int32_t secs, int64_t now) {
  int64_t midnight = now - ((now % ANALYZE_DAY_SECS) + ANALYZE_DAY_SECS) % ANALYZE_DAY_SECS;
  int64_t at = midnight + secs;
  return at > now ? at - ANALYZE_DAY_SECS : at;
}

void apply_analyze_time(const char *text) {
  if (!text || strlen(text) > ANALYZE_TEXT_MAX) zm_raise(ERROR, 380);
  int32_t secs = str2time(text, 0) / 1000;
  g_analyze_secs.store(secs, std::memory_order_relaxed);
  g_schedule_time.store(analyze_schedule(secs, sys_time.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
}

void init_sys_settings() {
  init_setup_msg();
  GStoreRemoteIf rif = gstore_remote_if();
  if (!rif.fault_level) {
    rif.fault_level = fault_level_now;
    set_gstore_remote_if(rif);
  }
}
