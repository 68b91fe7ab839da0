// Row-level policies of tables and views, added, dropped, enabled and
// disabled through the catalog's policy routines.
#pragma once

struct ZMVar;

void bldin_add_policy(ZMVar *args, ZMVar *res);
void bldin_drop_policy(ZMVar *args, ZMVar *res);
// (object schema, object name, policy name, enable): a NULL enable is
// 1179 like an empty name.
void bldin_enable_policy(ZMVar *args, ZMVar *res);
