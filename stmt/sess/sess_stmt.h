// What the session-level statements (cursors, prepared statements, LOCK
// TABLE, GET LOB, EXECUTE IMMEDIATE) keep on the session record: a view
// of its lists, quota and memory, read straight from the record.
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
  DBC *dbc;
};

// False when there is no session record (or it has no memory yet).
bool sess_state_of(DBC *sess, SessStmtState *out);
// The calling thread's session; 245 when it has none.
SessStmtState sess_stmt_state();
// A copy of the request's `n` bound parameters (the thread's parameter
// array) in `mem`, values and names included; null for n == 0.
void *copy_request_params(MemCtx *mem, const void *params, int32_t n);

// Fills the session layer's doors to this folder: the sessions view's
// walk of prepared statements and cursors, and the session-close hook
// that closes a session's cursors and prepared statements (boot thread).
void fill_sess_doors();
