// The DDL text of a table and its indexes, and the GET_DDL built-in.
#pragma once

struct ZMVar;

void bldin_get_ddl(ZMVar *args, ZMVar *res);
