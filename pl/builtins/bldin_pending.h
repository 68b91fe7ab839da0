// Rows of the routine table whose handlers come with other modules (the
// modify log, enabling a row-level policy, the
// table dump): each raises 245 naming its routine until its owner lands.
#pragma once

struct ZMVar;

void bldin_create_modify_source(ZMVar *args, ZMVar *res);
void bldin_drop_modify_source(ZMVar *args, ZMVar *res);
void bldin_create_subscriber(ZMVar *args, ZMVar *res);
void bldin_drop_subscriber(ZMVar *args, ZMVar *res);
void bldin_poll_modify_data(ZMVar *args, ZMVar *res);
// BLDIN_DUMP_TABLE's row: forwards to the handler the dumps install,
// bldin_dump_table of tools/backup/dump_sql.h (245 until then).
// Filled by: tools/tools_doors.cpp `tools_fill_doors`.
void bldin_dump_table_door(ZMVar *args, ZMVar *res);
void set_dump_table_fn(void (*fn)(ZMVar *args, ZMVar *res));
