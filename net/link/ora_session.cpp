/*
 * Runs a link's statements on an Oracle database through the calls of ora_adapter(). try_login
 * fills attr and passes it with conn to the adapter; conn->logged_in then decides whether
 * DirectExcute hands on a statement. A described statement comes back as an OracleResult, which
 * owns its Results_O but only borrows the session's conn for fetching, so a result must not be
 * used after its session is gone.
 */
#include "net/link/ora_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/err.h"
#include "net/link/dl_client.h"

namespace {


char *ora_dup(const char *s) { return strdup(s ? s : ""); }

// Clears the text up to its closing zero before freeing it. The pointer is taken by reference and
// set to null, so a second call on the same field does nothing.
void wipe_free(char *&s) {
  if (!s) return;
  explicit_bzero(s, strlen(s));
  free(s);
  s = nullptr;
}

bool has_col(const Results_O *r, int i) { return r && r->cols && i >= 0 && i < r->col_num && r->cols[i]; }

}  // namespace

OracleResult::~OracleResult() {
  if (results) {
    ora_adapter().free_ora_result(results);
    delete results;
  }
}

Record *OracleResult::GetNextRecord() { return ora_adapter().fetch_next_record(conn, results); }
int OracleResult::GetFieldNumber() { return results ? results->col_num : 0; }
const char *OracleResult::GetColName(int i) { return has_col(results, i) ? results->cols[i]->name : nullptr; }
const char *OracleResult::GetColTypeName(int i) {
  return has_col(results, i) ? results->cols[i]->type_name : nullptr;
}
int OracleResult::GetColPreciScale(int i) {
  if (!has_col(results, i)) return 0;
  const OraColDesc *d = results->cols[i];
  if (d->ora_type == 96 || d->ora_type == 1) return d->length;
  // Precision 10 and scale 2 give 10 << 16 | 2 = 655362.
  return (int)((uint32_t)d->precision << 16 | d->scale);
}
bool OracleResult::ResultIsOk() { return results && results->is_ok; }

OracleSession::OracleSession() : conn(new Conn_O{}), attr(new Conn_Attr{}) {}

OracleSession::~OracleSession() {
  wipe_free(attr->db_name);
  wipe_free(attr->password);
  wipe_free(attr->user);
  wipe_free(attr->host);
  delete attr;
  ora_adapter().free_ora_lconn(conn);
  delete conn;
}

bool OracleSession::try_login(const char *host, uint16_t port, const char *db, const char *user,
                              const char *password) {
  // The old texts are freed before the new ones are copied, so the arguments must not point into
  // this session's own attr.
  wipe_free(attr->db_name);
  wipe_free(attr->password);
  wipe_free(attr->user);
  wipe_free(attr->host);
  attr->port = (int16_t)port;
  attr->host = ora_dup(host);
  attr->db_name = ora_dup(db);
  attr->user = ora_dup(user);
  attr->password = ora_dup(password);
  if (ora_adapter().db_login(conn, attr) != 0) {
    // Also ends an earlier login: after a failed retry DirectExcute returns null.
    conn->logged_in = 0;
    printf("Logined remote oracle database:%s failure!\r\n", attr->db_name);
    fflush(stdout);
    return false;
  }
  conn->logged_in = 1;
  return true;
}

void OracleSession::Login(const char *link, const char *host, uint16_t port, const char *db, const char *user,
                          const char *password, const CharSet *) {
  if (!try_login(host, port, db, user, password)) zm_raise(ERROR, ERR_LINK_CONNECT, link ? link : "");
}

LinkResult *OracleSession::DirectExcute(const char *sql) {
  if (!conn->logged_in) return nullptr;
  auto *r = new Results_O{};
  if (ora_adapter().exec_sql_get_fieldsinfo(conn, sql, r) < 0) {
    delete r;
    return nullptr;
  }
  return new OracleResult(conn, r);
}
