// Session built-ins: a line of server output to the client and an entry
// of the session context.
#include "pl/builtins/bldin_sess.h"

#include "pl/builtins/bldin_util.h"

void bldin_putline(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_PUTLINE"); }
void bldin_set_context(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_CONTEXT"); }
