// The connection-policy statement (conn_policy.h).
#include "net/conn_policy.h"

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "net/login_if.h"
#include "net/trust.h"
#include "net/trust_call.h"
#include "sql/nodes/nodes.h"
#include "base/setup.h"

namespace {

// Checks addresses, names, the caller's right and the database scope in that order, then changes
// the rules here or passes the change on for another node.
constexpr int SYS_DB = 1;
constexpr int ERR_NODE_LOST = 1125;

// Null is not empty: a null database name means every database, while "" is refused.
bool empty_name(const char *s) { return s && !*s; }

}  // namespace

void ddl_alter_connect_policy(const ConnectPolicyStmt *st) {
  uint32_t low = 0, high = 0;
  // Dropping all rules needs no addresses, so they are not parsed and both bounds stay 0.
  bool ignore_addrs = st->drop_all;
  if (!ignore_addrs && !parse_ip_addrs(st->ip_from, st->ip_to, &low, &high)) zm_raise(ERROR, 1039);
  if (empty_name(st->db_name) || empty_name(st->login)) zm_raise(ERROR, 1039);
  Thd *thd = curr_thd;
  int db = thd ? thd->db_id : 0;
  int32_t user = thd ? thd->user_id : 0;
  if (!sys_check_auth(db, user, 0, 0, 0, AK_ALL, AA_DBA_46)) zm_raise(ERROR, ERR_NO_AUTH);
  bool every_db = !st->db_name || astricmp(st->db_name, "everydb") == 0;
  if (!every_db) {
    LoginDb info{};
    if (!login_get_db_info(st->db_name, &info)) zm_raise(ERROR, ERR_DB_NO_EXIST, st->db_name);
    // Outside SYS_DB a session may name only its own database.
    if (db != SYS_DB && info.db_id != db) zm_raise(ERROR, ERR_NO_AUTH);
  } else if (db != SYS_DB) {
    zm_raise(ERROR, ERR_NEED_SYS_DB);
  }
  if (st->node_id == 0) {
    alter_conn_policy(low, high, st->login, st->db_name, st->action, st->mode, ignore_addrs);
    return;
  }
  // ON ALL NODE comes as a negative node; an id no node table can hold is
  // not alive rather than another node's id cut to 16 bits.
  int node = st->node_id < 0 ? 0 : st->node_id;
  // Without this test the cast below would turn 65537 into node 1.
  if (node > 0xFFFF) zm_raise(ERROR, ERR_NODE_LOST);
  rmc_alter_conn_policy(low, high, st->login, st->db_name, st->action, st->mode, ignore_addrs, (uint16_t)node);
}
