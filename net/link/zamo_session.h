// Link sessions to a server of this system's own kind, over the link
// client (dl_client.h): the executor's LinkSession / LinkResult
// (exec/scan/link_session.h). A session logs in enciphered, auto-commit
// off; a result is read to its end before the next statement.
#pragma once

#include "exec/scan/link_session.h"
#include "net/link/dl_client.h"

class ZamoResult : public LinkResult {
 public:
  explicit ZamoResult(DBLkResult *r) : result(r) {}
  // A reply not read to its end drops the connection (dl_abandon).
  ~ZamoResult() override;
  Record *GetNextRecord() override;
  int GetFieldNumber() override;
  const char *GetColName(int i) override;
  const char *GetColTypeName(int i) override;
  int GetColPreciScale(int i) override;
  // 0 without a result; the count of an update or delete reply, else 1.
  int GetEffectNum() override;
  int GetResultType() override;
  const char *GetErrInfo() override { return nullptr; }
  bool ResultIsOk() override;

  DBLkResult *result;
};

class ZamoSession : public LinkSession {
 public:
  ~ZamoSession() override;
  // 1167 naming `link` when no try logged in.
  void Login(const char *link, const char *host, uint16_t port, const char *db, const char *user,
             const char *password, const CharSet *cs) override;
  // Null before a login.
  LinkResult *DirectExcute(const char *sql) override;

  uint64_t reserved = 0;
  RDBC *rdbc = nullptr;
};
