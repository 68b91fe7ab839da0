// The executor's doors upward (exec_doors.h).
#include "exec/exec_doors.h"

#include "base/err.h"

namespace {
ExecDoors g_doors{};
}

void set_exec_doors(const ExecDoors &d) {
#define DOOR(x) \
  if (d.x) g_doors.x = d.x;
  DOOR(user_func) DOOR(construct) DOOR(cursor_col) DOOR(rec_member) DOOR(cur_member)
  DOOR(coll_member) DOOR(unpack_udt) DOOR(sublink_eval) DOOR(sublink_row) DOOR(table_row_num)
  DOOR(stage_rows) DOOR(coll_count) DOOR(coll_exists) DOOR(coll_elem) DOOR(object_members)
#undef DOOR
}

const ExecDoors &exec_doors() { return g_doors; }

void exec_door_closed() {
  zm_raise(ERROR, ERR_NO_SUPPORT);
  __builtin_unreachable();
}
