// Run-time access to the settings by name: modify_setup (SET and the
// settings broadcast between nodes), find_setup and setup_value_text; the
// time-setting hooks and apply_time_setups, which load_setups runs.
// Names compare with astricmp (astricmp.cpp).
//
// Concurrency: modify_setup stores the atomic variable once, its limits
// already applied, so no reader sees an unclamped value; then it rewrites
// the file under the settings mutex. A replaced string is not freed,
// because other threads may still be reading it (setup.h).
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "text/charset.h"
#include "text/str_num.h"

// Error raised for a string value that the settings file cannot hold.
static constexpr int ERR_SETUP_BAD_VALUE = 578;

const SetupVar *find_setup(const char *name) {
  if (!name) return nullptr;
  for (const SetupVar &v : g_var)
    if (v.kind != 't' && astricmp(v.name, name) == 0) return &v;
  return nullptr;
}

const char *setup_value_text(const SetupVar *var, char *buf, int size) {
  switch (var->kind) {
    case 'b':
      return var->b().load() ? "true" : "false";
    case 'i':
      snprintf(buf, (size_t)size, "%d", var->i().load());
      return buf;
    case 'f':
      snprintf(buf, (size_t)size, "%.16g", var->f().load());
      return buf;
    case 's': {
      const char *s = var->s().load();
      return s ? s : "";
    }
  }
  return "";
}

// A string the settings file could not hold as it is: the quote toggles
// quoting, ";" "#" CR end a line (a value could then smuggle in another
// setting), "=" restarts the value and LF runs into the next line.
static bool setup_text_unsafe(const char *s) {
  for (; *s; ++s)
    if (*s == '"' || *s == ';' || *s == '#' || *s == '\r' || *s == '\n' || *s == '=')
      return true;
  return false;
}

static int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static std::atomic<const SetupTimeHooks *> time_hooks{nullptr};

void set_setup_time_hooks(const SetupTimeHooks *hooks) {
  time_hooks.store(hooks, std::memory_order_release);
}

// A time setting's text is checked before it is stored: a text the next
// start-up would refuse would keep the server from starting. The zone
// itself (g_sys_timez) is fixed at start-up; a new def_timezone takes
// effect at the next start.
static void check_time_setting(const char *name, const char *value) {
  const SetupTimeHooks *h = time_hooks.load(std::memory_order_acquire);
  if (!h) return;
  if (astricmp(name, "def_timezone") == 0) {
    h->timez2sec(value);  // error 155, also for a null text
  } else if (astricmp(name, "analyze_time") == 0) {
    if (!value) zm_raise(ERROR, 608);
    h->str2time(value, 0);
  }
}

void apply_time_setups() {
  const SetupTimeHooks *h = time_hooks.load(std::memory_order_acquire);
  if (!h) return;
  g_sys_timez = h->timez2sec(def_timezone.load());
  const char *at = analyze_time.load();
  if (!at) zm_raise(ERROR, 608);
  g_analyze_secs = h->str2time(at, 0) / 1000;
}

// The run-time limits of an integer setting, applied before the store.
static int32_t limit_setup_i(const char *name, int32_t v) {
  if (astricmp(name, "ddl_timeout") == 0) return clamp_i(v, 100, 60000);
  if (astricmp(name, "node_dead_delay") == 0) return clamp_i(v, 5, 600);
  if (astricmp(name, "conn_fail_cnt") == 0) return clamp_i(v, 2, 100);
  if (astricmp(name, "max_cursor_num") == 0) return v > 10000 ? 10000 : v;
  if (astricmp(name, "hash_parti_num") == 0) return clamp_i(v, 1, 256);
  return v;
}

bool modify_setup(const char *name, const char *value) {
  if (!name || astricmp(name, "tcp_thd_num") == 0) return false;
  const SetupVar *var = find_setup(name);
  if (!var) return false;

  switch (var->kind) {
    case 'b': {
      const char *s = value ? value : "";
      uint8_t b;
      if (astricmp(s, "TRUE") == 0 || astricmp(s, "ON") == 0)
        b = 1;
      else if (astricmp(s, "FALSE") == 0 || astricmp(s, "OFF") == 0)
        b = 0;
      else {
        zm_raise(ERROR, 559);
        return false;
      }
      var->b() = b;
      break;
    }
    case 'i':
      var->i() = limit_setup_i(var->name, (int32_t)zm_strtol(value ? value : "", nullptr, 10));
      break;
    case 's':
      if (value && setup_text_unsafe(value)) {
        zm_raise(ERROR, ERR_SETUP_BAD_VALUE);
        return false;
      }
      check_time_setting(var->name, value);
      if (astricmp(var->name, "def_charset") == 0 && !load_charset(value)) {
        zm_raise(ERROR, ERR_NO_CHAR_SET, value ? value : "");
        return false;
      }
      var->s() = value ? mc_strdup(g_mem, value) : nullptr;
      break;
    case 'f':
      var->f() = strtod(value ? value : "", nullptr);
      break;
  }
  save_setups();
  return true;
}

SetupTimeHooks setup_time_hooks_now() {
  const SetupTimeHooks *h = time_hooks.load(std::memory_order_acquire);
  return h ? *h : SetupTimeHooks{};
}
