// The administrator's kills of a transaction, a session or a session's
// transaction, on this node or, by a remote call, on another.
#pragma once

struct ZMVar;

void bldin_kill_trans(ZMVar *args, ZMVar *res);
void bldin_kill_session(ZMVar *args, ZMVar *res);
void bldin_kill_session_trans(ZMVar *args, ZMVar *res);
