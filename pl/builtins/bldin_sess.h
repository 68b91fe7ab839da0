// Session built-ins: a line of server output to the client and an entry
// of the session context.
#pragma once

struct ZMVar;

void bldin_putline(ZMVar *args, ZMVar *res);
void bldin_set_context(ZMVar *args, ZMVar *res);
