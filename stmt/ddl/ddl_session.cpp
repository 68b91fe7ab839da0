#include "stmt/ddl/ddl_session.h"

#include "stmt/ddl/ddl_doors.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/admin_codes.h"

void ddl_kill_session(DropSessionStmt *stmt) {
  DdlFrame frame;
  frame.check_right(0, 0, 0, 0, ADM_ACT_DBA);
  uint32_t serial = (uint32_t)stmt->session_id;
  if (serial != ddl_doors().own_session()) ddl_doors().close_session(serial);
  frame.finish();
}
