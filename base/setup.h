// Settings: the fixed table `g_var` of typed settings, each bound to a
// process-wide variable of the same name with a built-in default (rows in
// setup_tab.def). The settings file and the changes at run time
// (load_setups, modify_setup) are runtime/setup_file.h: load_setups reads
// SETUP/zamo.ini, applies limits and derived values and rewrites the file in
// canonical form; modify_setup changes one setting and saves the file.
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
#include "base/setup_tab.def"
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

inline constexpr int SETUP_VAR_NUM = 161;
extern SetupVar g_var[SETUP_VAR_NUM];
// Settings whose values are passwords or keys: listings of the settings
// show no value for them (the initial passwords of the built-in users, the
// encryption keys).
bool setup_is_secret(const char *name);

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
extern std::atomic<int32_t> g_analyze_secs;  // analyze_time in seconds of the day (SET changes it)

struct CpuInfo {
  int32_t cpu_num;
  int32_t node_num;
  int32_t node_cpus[16];
  int32_t node_cpu_ids[16][32];
};
extern CpuInfo cpu_info;

int astricmp(const char *a, const char *b);
