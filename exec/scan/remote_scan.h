// RemoteScan: a table of another database reached through a database link.
// begin logs in through a link session (link_session.h) and runs
// SELECT * FROM "<remote table>"; next reads the result record by record,
// published as the thread's current record for the filter and targets.
// Login strings are copied at construction; the password is never part of
// an error, a trace or EXPLAIN (describe_remote_scan leaves it out).
#pragma once

#include <string>

#include "exec/scan.h"

struct Record;
class LinkSession;
class LinkResult;

// What the scan needs of a remote table.
struct RemoteTable {
  const char *host;
  int32_t port;
  const char *db;
  const char *table;
  const char *user;
  const char *password;
  int32_t kind;  // LINK_KIND_*
  const char *link;  // the link's name, for its errors
};

class RemoteScan : public Scan {
 public:
  RemoteTable rt{};

  RemoteScan(MemCtx *mem, const RemoteTable *t, Eval **targets, int32_t count, Eval *filter,
             uint16_t step, uint8_t side);

  void init(char *frame) override;
  bool begin(char *frame) override;
  bool next(char *frame) override;
  void stop(char *frame) override;
  void clean(char *frame) override;
  // One link stage on this node (exec/stages/src_scan_runs.cpp); 1138 for
  // a scan with no targets.
  int run(char *frame, uint64_t query_id, int dest_num, PE *dests, unsigned consumer_step, PE *consumer,
          int dist_kind, int dist_opt, Eval **dist_keys, EjeList *stages, EjeList *stages2) override;

  struct State {
    LinkSession *sess;
    LinkResult *res;
    Record *cur;
  };
};

// The statement sent: the remote table as a quoted identifier.
std::string remote_select_text(const char *table);
// The scan as EXPLAIN shows it: host, port, database, table, user.
std::string describe_remote_scan(const RemoteScan *s);
