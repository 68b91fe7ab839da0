/*
 * Carries the executor's link calls to another server through one RDBC per session. Each reply is
 * wrapped in a ZamoResult, which owns the reply but borrows the connection, so destroy a result
 * before its session. Dropping a half-read reply gives up the connection, and DirectExcute
 * reconnects when it finds sock at 0.
 */
#include "net/link/zamo_session.h"

#include "base/err.h"
#include "text/charset.h"


ZamoResult::~ZamoResult() {
  if (result == nullptr) return;
  // A reply left before its end (a LIMIT, an error of the rows' consumer)
  // is not read on: the connection is dropped and made again by the
  // session's next statement.
  if (!result->at_end) dl_abandon(result->conn);
  // Comes after dl_abandon, which needs the connection pointer held in the reply.
  delete result;
}

Record *ZamoResult::GetNextRecord() { return dl_next_record(result); }
int ZamoResult::GetFieldNumber() { return dl_get_col_num(result); }
const char *ZamoResult::GetColName(int i) { return dl_get_col_name(result, i); }
const char *ZamoResult::GetColTypeName(int i) { return dl_get_col_type_name(result, i); }
int ZamoResult::GetColPreciScale(int i) {
  return i >= 0 && i < result->col_num ? result->cols[(size_t)i].preci_scale : 0;
}
int ZamoResult::GetEffectNum() {
  if (result == nullptr) return 0;
  if (result->kind == 3) return result->update_num;
  if (result->kind == 4) return result->delete_num;
  return 1;
}
int ZamoResult::GetResultType() { return result->kind; }
bool ZamoResult::ResultIsOk() { return result->is_ok != 0; }

ZamoSession::~ZamoSession() { dl_close(rdbc); }

void ZamoSession::Login(const char *link, const char *host, uint16_t port, const char *db, const char *user,
                        const char *password, const CharSet *cs) {
  // A repeated login closes the former connection first; if the new one fails, rdbc is null and
  // DirectExcute returns null.
  dl_close(rdbc);
  rdbc = dl_login(host, port, db, user, password, cs ? cs->collation_name : nullptr, nullptr, nullptr, 0, false,
                  true);
  if (rdbc == nullptr) zm_raise(ERROR, ERR_LINK_CONNECT, link ? link : "");
}

LinkResult *ZamoSession::DirectExcute(const char *sql) {
  if (rdbc == nullptr) return nullptr;
  if (rdbc->sock == 0 && !dl_reconnect(rdbc)) return nullptr;
  DBLkResult *r = dl_direct_execute(rdbc, sql);
  return r ? new ZamoResult(r) : nullptr;
}
