// The settings file SETUP/zamo.ini and what reads the machine while the
// settings load: loading, saving and changing settings at run time, the
// time-setting hooks, the processor probe and the file-region locks. The
// settings themselves (the table and its variables) are base/setup.h.
#pragma once

#include <cstdint>
#include <string>

#include "base/setup.h"

// Readers of the time settings (def_timezone, analyze_time), which belong
// to the temporal types above the runtime. Start-up installs them before
// load_setups (boot thread, before any other thread; release/acquire).
// Both raise on a text they refuse: timez2sec error 155, str2time 608.
// Without them the zone stays UTC and the texts go unchecked (the runtime
// tests, which link no types).
// Filled by: types/dt_setup_hooks.cpp `install_setup_time_hooks` (every
//  slot).
struct SetupTimeHooks {
  int32_t (*timez2sec)(const char *text);        // seconds east of UTC
  int32_t (*str2time)(const char *text, int prec);  // ms after midnight
};
void set_setup_time_hooks(const SetupTimeHooks *hooks);
// The installed table (the start-up check of the doors).
SetupTimeHooks setup_time_hooks_now();
// g_sys_timez and g_analyze_secs from the settings (part of load_setups).
void apply_time_setups();

void load_setups(const char *dir);
// After load_setups raised for a refused value: " (SETUP/zamo.ini line N)"
// naming the line that set it, or "" when no line of the file did.
std::string setup_refused_where();
// Rewrites the settings file; true when all of it was written and synced.
bool save_setups();
void close_setups();
bool modify_setup(const char *name, const char *value);
const SetupVar *find_setup(const char *name);
// The value of a setting row as text ("true"/"false", decimal, "%.16g" or
// the string) into buf of at least 32 bytes, or the string itself.
const char *setup_value_text(const SetupVar *var, char *buf, int size);
void ability_test();
void get_cpu_info();
void get_cpu_info_from(const char *text);
void ajust_task_sched_grp(int gates);
int lock_region(int fd, int cmd, int type, int64_t start, int whence, int64_t len);
int lock_test(int fd, int type, int64_t start, int whence, int64_t len);
