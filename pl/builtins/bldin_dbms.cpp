// The dynamic SQL built-ins: statements parsed once into session-owned
// handles, bound, executed and fetched.
#include "pl/builtins/bldin_dbms.h"

#include "pl/builtins/bldin_util.h"

void dbms_parse(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_PARSE"); }
void dbms_bind(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_BIND"); }
void dbms_bind_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_BIND_BY_NAME"); }
void dbms_execute(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_EXECUTE"); }
void dbms_exec_sql(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_EXEC_SQL"); }
void dbms_define_column(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DEFINE_COLUMN"); }
void dbms_fetch(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_FETCH"); }
void dbms_get(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET"); }
void dbms_close_stmt(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CLOSE_STMT"); }
void dbms_para_name_cmp(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_PARA_NAME_CMP"); }
