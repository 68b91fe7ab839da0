// The client adapter of Oracle-kind links. No Oracle client library is
// part of this system: each function answers as a client that cannot
// connect (db_login -1, statements -1, fetches nothing), so an Oracle
// link never logs in. A real adapter would fill the records below within
// the fields the session classes read (ora_session.h).
#pragma once

#include <cstdint>

struct OraColDesc {
  char *name;
  char type_name[32];
  int32_t length;
  uint16_t ora_type;    // the Oracle type code; 96 CHAR and 1 VARCHAR2 report their length
  uint16_t precision;
  uint16_t scale;
};

struct Conn_O {
  int32_t logged_in;
  void *handle;
};

struct Conn_Attr {
  char *db_name;
  char *password;
  char *user;
  char *host;
  int16_t port;
};

struct Results_O {
  uint8_t is_ok;
  uint8_t has_more;
  int32_t col_num;
  OraColDesc **cols;
  void *row;
};

struct Record;

// The adapter, as a table the session classes call through: the
// production answers by default; a test may install another.
struct OraAdapter {
  int (*db_login)(Conn_O *conn, Conn_Attr *attr);
  int (*exec_sql_get_fieldsinfo)(Conn_O *conn, const char *sql, Results_O *res);
  Record *(*fetch_next_record)(Conn_O *conn, Results_O *res);
  void (*free_ora_result)(Results_O *res);
  void (*free_ora_lconn)(Conn_O *conn);
};
// Filled by: this file's defaults; tests swap them (set_ora_adapter).
void set_ora_adapter(const OraAdapter *a);
const OraAdapter &ora_adapter();

int db_login(Conn_O *conn, Conn_Attr *attr);
int exec_sql_get_fieldsinfo(Conn_O *conn, const char *sql, Results_O *res);
Record *fetch_next_record(Conn_O *conn, Results_O *res);
int ora_login(Conn_O *conn, const char *user, const char *password, const char *db);
int execute_ora_sql(Conn_O *conn, const char *sql);
int ora_preparesql(Conn_O *conn, const char *sql);
int ora_executesql(Conn_O *conn);
int get_ora_fieldsinfo(Conn_O *conn, Results_O *res);
int Bind_Col_Data(Conn_O *conn, Results_O *res);
int fetch_andform_record(Conn_O *conn, Results_O *res);
void ora_init();
void free_ora_stmt(Conn_O *conn);
void free_ora_lconn(Conn_O *conn);
void free_ora_result(Results_O *res);
void ora_checkerr(Conn_O *conn);
void charset_turn(char *text);
void stream_read_clob(Conn_O *conn);
void stream_read_blob(Conn_O *conn);
