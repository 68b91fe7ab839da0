// The built-in procedures on column statistics and a table's analysis
// settings (BLDIN_ANALYZE_TABLE ... BLDIN_SET_ANALYZE_PARAM, rows 87 to 93
// of the routine table): argument cells in order, result cell.
//
// The table argument is "schema.table" (no dot: 1266), opened in the
// session's database with lock IS. Analysing a table and reading its
// report (which shows column values) need SELECT on it, the setters ALTER
// on it (or ownership, or DBA): 168 otherwise. Changed statistics are
// reloaded here and announced with DDL notice 36; changed settings with
// notice 37 (argument 0 the table's, 1 the columns' flags). The setters
// answer a 1-byte 1 when the change was made, 0 when a required argument
// was NULL or the table was not found (BLDIN_SET_ANALYZE_COLUMNS raises
// 191 for that).
#pragma once

#include <cstdint>
#include <string>

struct ZMVar;
struct Table;

void bldin_analyze_table(ZMVar *args, ZMVar *res);
void bldin_get_stat_info(ZMVar *args, ZMVar *res);
void bldin_set_stat_info(ZMVar *args, ZMVar *res);
void bldin_set_analyze_scheme(ZMVar *args, ZMVar *res);
void bldin_set_analyze_columns(ZMVar *args, ZMVar *res);
void bldin_set_analyze_optimize(ZMVar *args, ZMVar *res);
void bldin_set_analyze_param(ZMVar *args, ZMVar *res);

// The report of BLDIN_GET_STAT_INFO for `tab`, headed by the table text
// as given.
std::string stat_info_report(Table *tab, const std::string &given);
