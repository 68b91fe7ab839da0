#include "stmt/ddl/ddl_doors.h"

#include "base/err.h"

namespace {

// No stored program can run before the procedural runtime fills these, so
// every statement comes from a client at trigger depth 0.
DdlDoors defaults() {
  DdlDoors d{};
  d.trig_depth = []() -> int { return 0; };
  d.proc_ctx = []() -> int { return 0; };
  d.temp_space_quota = []() -> int { return -1; };
  d.log_ddl = [](const char *) {};
  d.own_session = []() -> uint32_t { return 0; };
  d.close_session = [](uint32_t) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  d.set_sessions_encry = [](int, int32_t, int) {};
  return d;
}

DdlDoors g_doors = defaults();

}  // namespace

void set_ddl_doors(const DdlDoors &d) {
  DdlDoors def = defaults();
  g_doors.trig_depth = d.trig_depth ? d.trig_depth : def.trig_depth;
  g_doors.proc_ctx = d.proc_ctx ? d.proc_ctx : def.proc_ctx;
  g_doors.temp_space_quota = d.temp_space_quota ? d.temp_space_quota : def.temp_space_quota;
  g_doors.log_ddl = d.log_ddl ? d.log_ddl : def.log_ddl;
  g_doors.own_session = d.own_session ? d.own_session : def.own_session;
  g_doors.close_session = d.close_session ? d.close_session : def.close_session;
  g_doors.set_sessions_encry = d.set_sessions_encry ? d.set_sessions_encry : def.set_sessions_encry;
}

void reset_ddl_doors() { g_doors = defaults(); }

const DdlDoors &ddl_doors() { return g_doors; }
