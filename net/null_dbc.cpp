// Internal sessions without a connection (dbc.h: new_null_dbc).
#include <cstring>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "runtime/sys_state.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

int null_send(DBC *, const void *, int n) { return n; }
int null_test_in(DBC *) { return 0; }
int null_flush(DBC *) { return 0; }
int null_close(DBC *) { return 0; }

}  // namespace

DBC *new_null_dbc(MemCtx *mem) {
  MemCtx *from = mem ? mem : net_mem;
  // The zeroed block leaves the read operation null, so nothing may read input from such a
  // session.
  auto *s = (DBC *)mc_alloc0(from, sizeof(DBC));
  s->kind = DBC_KIND_SERVER;
  s->has_ip = HAS_IP_INTERNAL;
  s->send = null_send;
  s->test_in = null_test_in;
  s->flush = null_flush;
  s->close = null_close;
  s->trusted = 1;
  s->alive = 1;
  // The session's own context is created from the same parent as the session itself, net_mem when
  // the caller passes none.
  s->mem = create_bin_mem(from, 2048, false);
  s->trans = take_trans_ctl(my_node_id);
  s->trans->iso_level = 1;
  s->iso_level = 1;
  s->client_version = 100;
  snprintf(s->charset_name, sizeof s->charset_name, "%s", (const char *)def_charset);
  s->client_charset = load_charset(def_charset);
  snprintf(s->time_zone, sizeof s->time_zone, "%s", (const char *)def_timezone);
  for (int i = 0; i < 7; ++i) s->quota.limit[i] = -1;
  s->visit_time = sys_time.load();
  return s;
}
