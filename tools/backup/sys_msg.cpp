// System backup and restore messages (sys_msg.h).
#include "tools/backup/sys_msg.h"

#include <cstdio>
#include <cstring>

#include "base/thd.h"
#include "base/xmsg.h"
#include "types/msg_funcs.h"
#include "types/zm_var.h"

void sys_client_msg(const char *text) {
  if (!curr_thd || !curr_thd->dbc) return;
  ZMVar v{}, r{};
  var_point_bytes(&v, text, (uint32_t)strlen(text));
  send_msg(&v, &r);
}

// The console line is printed even without a client, because sys_client_msg then just returns; the
// flush keeps it from waiting in stdout's buffer.
void sys_client_console_msg(const char *text) {
  const char *t = get_xmsg(text);
  sys_client_msg(t);
  printf("%s\r\n", t);
  fflush(stdout);
}
