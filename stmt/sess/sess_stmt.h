// What the session-level statements (cursors, prepared statements, LOCK
// TABLE, GET LOB, EXECUTE IMMEDIATE) reach of the session record and the
// request's parameters, which live in net/, above this layer. The
// composition root fills the door at start-up; an empty door raises 245.
//
// The lists: DBC::cursors holds the session's first Cursor (chained by
// Cursor::next), DBC::prepares its first PrepEntry. Only the session's own
// request thread changes them; prepared-statement appends and removals
// also take op_mutex2[serial & 0x7f], under which the sessions view walks
// other sessions' lists.
#pragma once

#include <cstdint>

struct DBC;
struct MemCtx;
struct QuotaCtl;

struct SessStmtState {
  void **cursors;
  void **prepares;
  QuotaCtl *quota;
  MemCtx *mem;            // the session's memory context
  uint32_t serial;        // session number: picks the op_mutex2 stripe
};

struct SessStmtIf {
  // False when the thread has no session record.
  bool (*state)(DBC *sess, SessStmtState *out);
  // A copy of the request's `n` bound parameters (the thread's parameter
  // array) in `mem`, values and names included; null for n == 0.
  void *(*copy_params)(MemCtx *mem, const void *params, int32_t n);
};

void set_sess_stmt_if(const SessStmtIf &d);
const SessStmtIf &sess_stmt_if();
// The calling thread's session; 245 when it has none or the door is empty.
SessStmtState sess_stmt_state();
