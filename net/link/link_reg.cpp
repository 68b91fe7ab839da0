// The database-link registry (link_reg.h).
#include "net/link/link_reg.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/err.h"
#include "base/setup.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_open.h"
#include "catalog/table/link_secret.h"

namespace {

constexpr int ERR_HOST_NOT_EXIST = 140, ERR_LINK_SELF = 141;

// An unknown table name and an empty slot both raise, so callers need not test for null.
Table *links_table() {
  int pos = sys_tab_pos("SYS_DBLINKS");
  Table *t = pos >= 0 ? sys_tables[pos] : nullptr;
  if (t == nullptr) zm_raise(ERROR, ERR_TAB_NO_EXIST, "SYS_DBLINKS");
  return t;
}

// A value the login text carries between quotes (or unquoted, the
// database name): a quote or a control character would end it and start
// login keys of the writer's choosing.
bool login_safe(const char *s) {
  // Read as unsigned, since a signed char would make bytes from 0x80 up negative and refuse them
  // as control characters. A null text passes, having nothing to carry.
  for (const unsigned char *p = (const unsigned char *)s; p && *p; ++p)
    if (*p == '\'' || *p < 0x20 || *p == 0x7f) return false;
  return true;
}

// The IPv4 address of `host` in network order; 287 when unknown.
in_addr_t resolve(const std::string &host) {
  in_addr a{};
  // A dotted address is taken as it is, without a name lookup.
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return a.s_addr;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) zm_raise(ERROR, URL_FMT_ERR);
  // The hints ask for AF_INET alone, which makes this cast valid. Of several addresses the first
  // is used.
  in_addr_t first = ((sockaddr_in *)res->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(res);
  if (first == INADDR_NONE) zm_raise(ERROR, ERR_HOST_NOT_EXIST, host.c_str());
  return first;
}

// Is `addr` 127.0.0.1 or an address of this machine's own host name?
bool own_address(in_addr_t addr) {
  if (addr == htonl(INADDR_LOOPBACK)) return true;
  char name[256] = {};
  // One byte is held back from the zeroed buffer, so the name ends in a zero even when it was cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
  bool own = false;
  for (addrinfo *r = res; r && !own; r = r->ai_next) own = ((sockaddr_in *)r->ai_addr)->sin_addr.s_addr == addr;
  freeaddrinfo(res);
  return own;
}

}  // namespace

// The whole text must match, so "my" gives -1 although "mysql" gives 3. "mssql" and "sqlserver"
// share code 2.
int link_kind_code(const char *kind) {
  if (kind == nullptr || *kind == 0) return 0;
  static const struct {
    const char *text;
    int code;
  } kinds[] = {{"zamo", 0}, {"oracle", 1}, {"mssql", 2}, {"sqlserver", 2}, {"mysql", 3}, {"db2", 4}};
  for (const auto &k : kinds)
    if (strcasecmp(kind, k.text) == 0) return k.code;
  return -1;
}

// The scan finds rows by link name alone, and the same name may exist in several databases, so
// DB_ID is compared row by row.
bool check_db_link(int32_t db, const char *name) {
  if (name == nullptr) return false;
  ZMVar key = text_key(name);
  std::unique_ptr<CScan> cs(new CScan(db, links_table(), "DBLK_NAME", &key, false));
  if (!cs->begin()) return false;
  while (cs->next())
    if (get_field_i4(cs.get(), "DB_ID") == db) return true;
  return false;
}

// Each check raises before the row is inserted, so a refused link leaves no row behind.
void reg_db_link(int32_t db, const char *name, const char *target, const char *user, const char *password,
                 const char *conn_str, int kind) {
  Table *t = links_table();
  if (check_db_link(db, name)) zm_raise(ERROR, ERR_SYNC_LINK_EXIST, name);
  int32_t id = alloc_oid(db);
  std::string tgt = target ? target : "";
  // The first "@" ends the database name and the first ":" after it ends the host:
  // "sales@db1:5000" gives "sales", "db1" and 5000.
  size_t at = tgt.find('@');
  if (target == nullptr || at == std::string::npos) zm_raise(ERROR, URL_FMT_ERR);
  size_t colon = tgt.find(':', at + 1);
  if (colon == std::string::npos) zm_raise(ERROR, URL_FMT_ERR);
  std::string rdb = tgt.substr(0, at), host = tgt.substr(at + 1, colon - at - 1);
  const char *port_text = tgt.c_str() + colon + 1;
  char *end = nullptr;
  long port = strtol(port_text, &end, 10);
  // `end` must reach the closing zero, so "80x" is refused, as is an empty port. Port 0 passes,
  // and then PORT is left unset below.
  if (*port_text == 0 || *end != 0 || port < 0 || port > 65535) zm_raise(ERROR, URL_FMT_ERR);
  // A space is refused in the database name only, because that name stands unquoted in the login
  // text.
  if (!login_safe(rdb.c_str()) || !login_safe(user) || !login_safe(password) || strchr(rdb.c_str(), ' '))
    zm_raise(ERROR, ERR_PARSE);
  in_addr_t addr = resolve(host);
  // Both port and address must match, so another server on this machine can be linked. The
  // resolved address serves only this check; the row keeps the host as written.
  if (port == listen_port && own_address(addr)) zm_raise(ERROR, ERR_LINK_SELF);

  std::string sealed = link_seal(name, password ? password : "");
  CataRec cr(t);
  Record *rec = cr.p();
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "DBLK_ID", id);
  set_field_i4(rec, t, "DB_TYPE", kind);
  set_field_str(rec, t, "DBLK_NAME", name);
  set_field_str(rec, t, "RDB_NAME", rdb.c_str());
  set_field_str(rec, t, "IP", host.c_str());
  if (port > 0) set_field_i4(rec, t, "PORT", (int32_t)port);
  set_field_str(rec, t, "USER", user ? user : "");
  set_field_str(rec, t, "PASSWORD", sealed.c_str());
  // An absent connect string leaves its column unset, whereas a null user is stored as an empty
  // text.
  if (conn_str && *conn_str) set_field_str(rec, t, "CONNECT_STR", conn_str);
  ROWID rid{};
  insert_table_row(t, rec, &rid, 0);
}
