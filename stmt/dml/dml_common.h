// Rules every DML executor shares: the per-row change limit, the session's
// row count and the count reply.
//
// Change limit: a transaction makes at most `max_trans_modify` row changes
// (when the setting is at least 1); the next one raises error 29. A plan
// whose flag word has DML_NO_UNDO (value 2, the row operations' no-undo
// bit: WITH NO UNDO) is exempt.
//
// Replies ("U" or "D", then the count as a 4-byte big-endian integer) go
// out only outside procedural code; DELETE and UPDATE counts only to
// clients of protocol version 200 or later (dml_send_count's caller
// decides).
#pragma once

#include <cstdint>

#include "base/thd.h"

struct DMLNode;
struct DBC;

// Counts one row change of the current transaction, or raises 29.
void dml_count_change(const DMLNode *plan);
// The session's row count and found flag.
void dml_set_row_count(int32_t rows);
// The session's client protocol version.
int32_t dml_client_version();
// True while the thread runs procedural code (nothing is sent then).
bool dml_in_proc();
// True while the thread runs inside a stored function.
bool dml_in_func();
void dml_send_count(char marker, int32_t rows);
// DELETE and UPDATE: the count only to clients of protocol version 200
// or later.
void dml_send_change_count(char marker, int32_t rows);

// One execution of a plan: when it ends (the plan stopped, or an error
// passed), each of the statement's sub-query links gives back its prepared
// result (hash rows in SGA work memory among them), so the memory goes
// back to the pool with the statement rather than with the request, and
// the next parameter group of an array request prepares again.
class DmlLinks {
 public:
  DmlLinks(const DMLNode *plan, char *frame) : plan_(plan), frame_(frame) {}
  ~DmlLinks();
  DmlLinks(const DmlLinks &) = delete;
  DmlLinks &operator=(const DmlLinks &) = delete;

 private:
  const DMLNode *plan_;
  char *frame_;
};

// The parameter groups of an array request: select(g) points the thread's
// parameters at group g; the first group is put back at scope end.
class ParamGroups {
 public:
  explicit ParamGroups(Thd *thd) : thd_(thd), first_(thd->params) {}
  ~ParamGroups() { thd_->params = first_; }
  ParamGroups(const ParamGroups &) = delete;
  ParamGroups &operator=(const ParamGroups &) = delete;
  void select(int32_t g);

 private:
  Thd *thd_;
  void *first_;
};
