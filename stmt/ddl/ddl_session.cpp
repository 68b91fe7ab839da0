#include "stmt/ddl/ddl_session.h"

#include "base/thd.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "stmt/ddl/admin_codes.h"
#include "stmt/ddl/ddl_frame.h"

void ddl_kill_session(DropSessionStmt *stmt) {
  DdlFrame frame;
  frame.check_right(0, 0, 0, 0, ADM_ACT_DBA);
  uint32_t serial = (uint32_t)stmt->session_id;
  // A busy session is marked and closed when its request ends; the
  // session running the statement is left alone.
  DBC *own = curr_thd->dbc;
  if (own == nullptr || serial != own->session_id) close_dbc(serial);
  frame.finish();
}
