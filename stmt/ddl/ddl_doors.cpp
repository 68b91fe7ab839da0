// The DDL frame's doors (ddl_doors.h) and their defaults.
#include "stmt/ddl/ddl_doors.h"

#include "base/err.h"

namespace {

// No stored program can run before the procedural runtime fills these, so
// every statement comes from a client at trigger depth 0.
DdlDoors defaults() {
  DdlDoors d{};
  d.trig_depth = []() -> int { return 0; };
  d.proc_ctx = []() -> int { return 0; };
  d.log_ddl = [](const char *) {};
  d.recompile_proc = [](int, const char *) -> bool {
    zm_raise(ERROR, ERR_NO_SUPPORT);
    return false;
  };
  d.recompile_pack = [](int, const char *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  d.recompile_type = [](int, const char *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  d.recompile_trig = [](int, const char *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  return d;
}

DdlDoors g_doors = defaults();

}  // namespace

void set_ddl_doors(const DdlDoors &d) {
  if (d.trig_depth) g_doors.trig_depth = d.trig_depth;
  if (d.proc_ctx) g_doors.proc_ctx = d.proc_ctx;
  if (d.log_ddl) g_doors.log_ddl = d.log_ddl;
  if (d.recompile_proc) g_doors.recompile_proc = d.recompile_proc;
  if (d.recompile_pack) g_doors.recompile_pack = d.recompile_pack;
  if (d.recompile_type) g_doors.recompile_type = d.recompile_type;
  if (d.recompile_trig) g_doors.recompile_trig = d.recompile_trig;
}

void reset_ddl_doors() { g_doors = defaults(); }

const DdlDoors &ddl_doors() { return g_doors; }
DdlDoors ddl_doors_defaults() { return defaults(); }
