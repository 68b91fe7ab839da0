// Settings: the fixed table `g_var` of typed settings, each bound to a
// process-wide variable of the same name with a built-in default (rows in
// setup_tab.def). load_setups reads SETUP/zamo.ini, applies limits and
// derived values and rewrites the file in canonical form, so the file always
// lists every setting with its effective value. modify_setup changes one
// setting at run time and saves the file.
//
// Concurrency: every setting can change at run time (modify_setup) while
// other threads read it, so each variable is a std::atomic, read and
// written through its implicit conversions (sequentially consistent). An
// int, bool or double setting is one value on its own: nothing else is
// published with it. A string setting points at a NUL-terminated text
// that is complete before the store publishes it (release, by the
// seq_cst store; readers' loads acquire) and is never freed while the
// process runs, so a reader may keep using a pointer it loaded. Take a
// setting once into a local where two reads must agree. save_setups holds
// `setup_mutex` while rewriting. The open settings file holds a write lock
// on bytes 10..109 for the life of the process, which keeps a second
// server off the same directory.
#pragma once

#include <atomic>
#include <cstdint>

#define SETUP_TITLE(title)
#define SETUP_I(name, dflt, desc) extern std::atomic<int32_t> name;
#define SETUP_B(name, dflt, desc) extern std::atomic<uint8_t> name;
#define SETUP_S(name, dflt, desc) extern std::atomic<const char *> name;
#define SETUP_F(name, dflt, desc) extern std::atomic<double> name;
#include "runtime/setup_tab.def"
#undef SETUP_TITLE
#undef SETUP_I
#undef SETUP_B
#undef SETUP_S
#undef SETUP_F

struct SetupVar {
  const char *name;        // "" for a section title
  char kind;               // 't', 'i', 'b', 's', 'f'
  void *addr;              // the variable; null for a title
  const char *desc;        // UTF-8; the section title for a title row

  // The variable by kind; only the accessor matching `kind` is valid.
  std::atomic<int32_t> &i() const { return *static_cast<std::atomic<int32_t> *>(addr); }
  std::atomic<uint8_t> &b() const { return *static_cast<std::atomic<uint8_t> *>(addr); }
  std::atomic<const char *> &s() const { return *static_cast<std::atomic<const char *> *>(addr); }
  std::atomic<double> &f() const { return *static_cast<std::atomic<double> *>(addr); }
};

inline constexpr int SETUP_VAR_NUM = 155;
extern SetupVar g_var[SETUP_VAR_NUM];

// Values derived from the settings while loading, on the boot thread
// before any other thread starts; fixed afterwards.
extern uint8_t g_cata_caps;          // negation of cata_case_sensitive
extern int64_t g_chunk_size;         // size_per_chunk in bytes
extern int32_t g_datafile_flag;      // 0x1000 write-through, 0x2000 aio
extern int32_t g_redo_file_flag;     // 0x1000 write-through
extern int32_t g_task_fiber_num;
extern int32_t g_max_user_conn;
extern int64_t g_max_file_size;      // hard file-size limit, bytes
extern int32_t g_sys_timez;          // seconds east of UTC
extern int32_t g_analyze_secs;       // analyze_time in seconds of the day

struct CpuInfo {
  int32_t cpu_num;
  int32_t node_num;
  int32_t node_cpus[16];
  int32_t node_cpu_ids[16][32];
};
extern CpuInfo cpu_info;

// Readers of the time settings (def_timezone, analyze_time), which belong
// to the temporal types above the runtime. Start-up installs them before
// load_setups (boot thread, before any other thread; release/acquire).
// Both raise on a text they refuse: timez2sec error 155, str2time 608.
// Without them the zone stays UTC and the texts go unchecked (the runtime
// tests, which link no types).
struct SetupTimeHooks {
  int32_t (*timez2sec)(const char *text);        // seconds east of UTC
  int32_t (*str2time)(const char *text, int prec);  // ms after midnight
};
void set_setup_time_hooks(const SetupTimeHooks *hooks);
// g_sys_timez and g_analyze_secs from the settings (part of load_setups).
void apply_time_setups();

void load_setups(const char *dir);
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
int astricmp(const char *a, const char *b);
