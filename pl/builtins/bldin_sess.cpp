// Session built-ins: a line of server output to the client and an entry
// of the session context.
#include "pl/builtins/bldin_sess.h"

#include <string>

#include "base/thd.h"
#include "net/sess_mgr.h"
#include "pl/builtins/bldin_util.h"
#include "types/msg_funcs.h"
#include "types/zm_var.h"

// The "M" message: the text in the client's character set, NULL as the
// four letters NULL. TRUE even on a thread that serves no session.
void bldin_putline(ZMVar *args, ZMVar *res) {
  ZMVar sent{};
  send_msg(&args[0], &sent);
  bldin_set_bool(res, true);
}

void bldin_set_context(ZMVar *args, ZMVar *res) {
  for (int i = 0; i < 3; ++i)
    if (var_is_null(&args[i]) || var_len(&args[i]) == 0) bldin_null_arg();
  std::string ns = bldin_utf8(&args[0]), attr = bldin_utf8(&args[1]), value = bldin_utf8(&args[2]);
  if (DBC *s = curr_thd->dbc) set_session_context(s, ns.c_str(), attr.c_str(), value.c_str());
  bldin_set_bool(res, true);
}
