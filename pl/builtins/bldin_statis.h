// The statistics built-ins (rows 87 to 93 of the routine table): analysing
// tables and setting and reading their statistics. Until their handlers
// land each one raises 245 naming its routine.
#pragma once

struct ZMVar;

void bldin_analyze_table(ZMVar *args, ZMVar *res);
void bldin_set_stat_info(ZMVar *args, ZMVar *res);
void bldin_set_analyze_scheme(ZMVar *args, ZMVar *res);
void bldin_set_analyze_param(ZMVar *args, ZMVar *res);
void bldin_set_analyze_optimize(ZMVar *args, ZMVar *res);
void bldin_set_analyze_columns(ZMVar *args, ZMVar *res);
void bldin_get_stat_info(ZMVar *args, ZMVar *res);
