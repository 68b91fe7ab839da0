// Row-level policies of tables and views, added and dropped through the
// catalog's policy routines.
#pragma once

struct ZMVar;

void bldin_add_policy(ZMVar *args, ZMVar *res);
void bldin_drop_policy(ZMVar *args, ZMVar *res);
