// The database-link session as the executor uses it: log in to another
// server, run one statement, read its result record by record. The client
// side of links belongs to the connection layer above the executor, which
// registers its factory (set_link_factory) when it starts; until then, and
// for link kinds no factory serves, opening a session raises 245.
//
// Secrets: the password is handed to Login only; nothing here writes it to
// an error, a trace or a log.
#pragma once

#include <cstdint>

struct CharSet;
struct Record;

class LinkResult {
 public:
  virtual ~LinkResult() = default;
  // The next record of the result, or null after the last; valid until
  // the next call.
  virtual Record *GetNextRecord() = 0;
  virtual int GetFieldNumber() = 0;
  // Column i (0-based): its name and type name, null when there is none.
  virtual const char *GetColName(int i) = 0;
  virtual const char *GetColTypeName(int i) = 0;
  // Precision << 16 | scale, or the column's length.
  virtual int GetColPreciScale(int i) = 0;
  virtual int GetEffectNum() = 0;
  virtual int GetResultType() = 0;
  virtual const char *GetErrInfo() = 0;
  virtual bool ResultIsOk() = 0;
};

class LinkSession {
 public:
  virtual ~LinkSession() = default;
  // Raises 1167 naming `link` when the login fails.
  virtual void Login(const char *link, const char *host, uint16_t port, const char *db, const char *user,
                     const char *password, const CharSet *cs) = 0;
  // Runs one statement; its result, or null when it has none.
  virtual LinkResult *DirectExcute(const char *sql) = 0;
};

// Link kinds: 0 a server of this kind, 1 an Oracle database.
inline constexpr int LINK_KIND_ZAMO = 0;
inline constexpr int LINK_KIND_ORACLE = 1;

// The factory returns a new session of the kind (deleted by its user), or
// null when it serves none of that kind.
using LinkFactory = LinkSession *(*)(int kind);
// Filled by: net/link/link_install.cpp (install_link_client).
void set_link_factory(LinkFactory f);
// A new session; 245 when no factory serves the kind.
LinkSession *new_link_session(int kind);
