// The settings table: one process-wide variable per setting, initialised to
// its built-in default, and `g_var`, the ordered table of rows that binds
// each name to its variable. Both are generated from setup_tab.def.
//
// String defaults are literals; a string set later (from zamo.ini or by
// SET) replaces the pointer with a copy in g_mem that is never freed (see
// setup.h on concurrency).
#include "base/setup.h"

// Variables with their defaults.
#define SETUP_TITLE(title)
#define SETUP_I(name, dflt, desc) std::atomic<int32_t> name{dflt};
#define SETUP_B(name, dflt, desc) std::atomic<uint8_t> name{dflt};
#define SETUP_S(name, dflt, desc) std::atomic<const char *> name{dflt};
#define SETUP_F(name, dflt, desc) std::atomic<double> name{dflt};
#include "base/setup_tab.def"
#undef SETUP_TITLE
#undef SETUP_I
#undef SETUP_B
#undef SETUP_S
#undef SETUP_F

// The rows, in file order.
SetupVar g_var[SETUP_VAR_NUM] = {
#define SETUP_TITLE(title) {"", 't', nullptr, title},
#define SETUP_I(name, dflt, desc) {#name, 'i', &name, desc},
#define SETUP_B(name, dflt, desc) {#name, 'b', &name, desc},
#define SETUP_S(name, dflt, desc) {#name, 's', &name, desc},
#define SETUP_F(name, dflt, desc) {#name, 'f', &name, desc},
#include "base/setup_tab.def"
#undef SETUP_TITLE
#undef SETUP_I
#undef SETUP_B
#undef SETUP_S
#undef SETUP_F
};

// The array is sized by SETUP_VAR_NUM, so a short .def would compile
// silently; count its rows.
inline constexpr int SETUP_DEF_ROWS = 0
#define SETUP_TITLE(title) +1
#define SETUP_I(name, dflt, desc) +1
#define SETUP_B(name, dflt, desc) +1
#define SETUP_S(name, dflt, desc) +1
#define SETUP_F(name, dflt, desc) +1
#include "base/setup_tab.def"
#undef SETUP_TITLE
#undef SETUP_I
#undef SETUP_B
#undef SETUP_S
#undef SETUP_F
    ;
static_assert(SETUP_DEF_ROWS == SETUP_VAR_NUM, "setup_tab.def row count");

// Derived values; the initial values are what the defaults give, until
// load_setups recomputes them.
uint8_t g_cata_caps = 1;
int64_t g_chunk_size = 8LL * 1048576;
int32_t g_datafile_flag = 0x2000;
int32_t g_redo_file_flag = 0;
int32_t g_task_fiber_num = 0;
int32_t g_max_user_conn = 10000;
int64_t g_max_file_size = INT64_MAX;
int32_t g_sys_timez = 0;
std::atomic<int32_t> g_analyze_secs{0};

CpuInfo cpu_info;

bool setup_is_secret(const char *name) {
  static const char *const secret[] = {"sysdba_init_pass", "syssso_init_pass", "sysauditor_init_pass",
                                       "guest_init_pass",  "encry_file_key",   "def_encry_key"};
  for (const char *s : secret)
    if (astricmp(name, s) == 0) return true;
  return false;
}
