/*
 * Answers calls for Oracle-kind links with fixed results and holds the table through which those
 * calls are made. One atomic pointer names the current table; it starts at the defaults and can be
 * swapped while the program runs. The defaults keep no state between calls, and the only argument
 * they write to is the result's has_more.
 */
#include "net/link/ora_adapter.h"

#include <atomic>
#include <cstdio>

namespace {

const OraAdapter kDefault{db_login, exec_sql_get_fieldsinfo, fetch_next_record, free_ora_result, free_ora_lconn};
std::atomic<const OraAdapter *> g_adapter{&kDefault};

}  // namespace

// Null brings the defaults back. The table is not copied, so it must outlive its use.
void set_ora_adapter(const OraAdapter *a) { g_adapter.store(a ? a : &kDefault, std::memory_order_release); }
const OraAdapter &ora_adapter() { return *g_adapter.load(std::memory_order_acquire); }

int db_login(Conn_O *, Conn_Attr *attr) {
  char where[512];
  snprintf(where, sizeof where, "%s:%d/%s", attr && attr->host ? attr->host : "", attr ? attr->port : 0,
           attr && attr->db_name ? attr->db_name : "");
  return -1;
}

int exec_sql_get_fieldsinfo(Conn_O *, const char *sql, Results_O *) {
  printf("Oracle exec %s failure!\n", sql ? sql : "");
  return -1;
}

Record *fetch_next_record(Conn_O *, Results_O *res) {
  // Clearing has_more tells a caller that loops on it to stop.
  if (res && res->row == nullptr) res->has_more = 0;
  return nullptr;
}

int ora_login(Conn_O *, const char *, const char *, const char *) { return -1; }
int execute_ora_sql(Conn_O *, const char *) { return -1; }
int ora_preparesql(Conn_O *, const char *) { return 0; }
int ora_executesql(Conn_O *) { return 0; }
int get_ora_fieldsinfo(Conn_O *, Results_O *) { return 0; }
int Bind_Col_Data(Conn_O *, Results_O *) { return 0; }
int fetch_andform_record(Conn_O *, Results_O *) { return 0; }
void ora_init() {}
void free_ora_stmt(Conn_O *) {}
void free_ora_lconn(Conn_O *) {}
void free_ora_result(Results_O *) {}
void ora_checkerr(Conn_O *) {}
void charset_turn(char *) {}
void stream_read_clob(Conn_O *) {}
void stream_read_blob(Conn_O *) {}
