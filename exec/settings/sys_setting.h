// Server-wide values that SET changes on this node (and, for some, on
// every live node through the settings message, setup_msg.h).
//
//   g_sys_maint_mode     MAINTENANCE_MODE switch
//   g_schedule_time      last moment (seconds since 1970) whose time of day
//                        is the daily statistics analysis time
//                        (g_analyze_secs, base/setup.h)
//   max_send_depth       MAX_SEND_DEPTH, shown by SHOW
//   cluster_fault_level  CLUSTER_FAULT_LEVEL (cluster/setup/clu_setup.h, raised
//                        by membership); above 0 the dispatcher refuses
//                        changing statements with 1210
//   xdbug_cmd            XDBUG_CMD, a text of at most 31 characters
//
// Other server-wide values SET reaches live with their readers: the trace
// mask (storage/svc_if.h), the debug-print switch (catalog/obj/obj_notice.h),
// the excluded error numbers (runtime/log.h), the message timeout
// (cluster/setup/clu_setup.h), the audit switch (settings key enable_audit).
//
// Concurrency: SET runs on a task worker and readers run anywhere: each
// value is an atomic standing alone (relaxed); the debug command text is
// copied under its own mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "cluster/setup/clu_setup.h"   // cluster_fault_level

extern std::atomic<bool> g_sys_maint_mode;
extern std::atomic<int64_t> g_schedule_time;
extern std::atomic<int32_t> max_send_depth;

inline constexpr int XDBUG_CMD_LEN = 32;
// Stores `text` when it has at most 31 characters; a longer one is ignored.
void set_xdbug_cmd(const char *text);
// The stored command into out (XDBUG_CMD_LEN bytes).
void get_xdbug_cmd(char *out);

// The most recent moment at or before `now` (seconds since 1970) whose
// time of day is `secs` seconds after midnight.
int64_t analyze_schedule(int32_t secs, int64_t now);
// Applies an analysis time text (error 608 when refused): g_analyze_secs
// and g_schedule_time from the server clock. Error 380 for a text over 63
// bytes, which could not travel in a settings message.
void apply_analyze_time(const char *text);

// Start-up: the settings message handler and the fault-level door of the
// dispatcher while no cluster fault handling fills it.
void init_sys_settings();
