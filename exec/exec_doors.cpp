// The executor's doors upward (exec_doors.h).
#include "exec/exec_doors.h"

#include "base/err.h"

namespace {
// Zero-initialized before any code runs, so a door no layer has filled reads as null.
ExecDoors g_doors{};
}

void set_exec_doors(const ExecDoors &d) { g_doors = d; }

const ExecDoors &exec_doors() { return g_doors; }

void exec_door_closed() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}
