// Link sessions of the Oracle kind over the adapter (ora_adapter.h). With
// this system's adapter the login fails (one console line) and every
// statement is refused; the classes read only the adapter's records.
#pragma once

#include "exec/scan/link_session.h"
#include "net/link/ora_adapter.h"

class OracleResult : public LinkResult {
 public:
  OracleResult(Conn_O *c, Results_O *r) : conn(c), results(r) {}
  ~OracleResult() override;
  Record *GetNextRecord() override;
  int GetFieldNumber() override;
  const char *GetColName(int i) override;
  const char *GetColTypeName(int i) override;
  // The length for CHAR (96) and VARCHAR2 (1), else precision << 16 | scale.
  int GetColPreciScale(int i) override;
  int GetEffectNum() override { return 0; }
  int GetResultType() override { return 4; }
  const char *GetErrInfo() override { return nullptr; }
  bool ResultIsOk() override;

  Conn_O *conn;
  Results_O *results;
};

class OracleSession : public LinkSession {
 public:
  OracleSession();
  ~OracleSession() override;
  // Raises 1167 naming `link` after the adapter's refusal.
  void Login(const char *link, const char *host, uint16_t port, const char *db, const char *user,
             const char *password, const CharSet *cs) override;
  // Null unless logged in and the adapter described the statement.
  LinkResult *DirectExcute(const char *sql) override;
  // The login step itself: false (and the console line) on refusal.
  bool try_login(const char *host, uint16_t port, const char *db, const char *user, const char *password);

  uint64_t reserved = 0;
  Conn_O *conn;
  Conn_Attr *attr;
};
