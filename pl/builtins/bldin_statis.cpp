// The statistics built-ins (rows 87 to 93 of the routine table): analysing
// tables and setting and reading their statistics. Until their handlers
// land each one raises 245 naming its routine.
#include "pl/builtins/bldin_statis.h"

#include "pl/builtins/bldin_util.h"

void bldin_analyze_table(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_ANALYZE_TABLE"); }
void bldin_set_stat_info(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_STAT_INFO"); }
void bldin_set_analyze_scheme(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_ANALYZE_SCHEME"); }
void bldin_set_analyze_param(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_ANALYZE_PARAM"); }
void bldin_set_analyze_optimize(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_ANALYZE_OPTIMIZE"); }
void bldin_set_analyze_columns(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_ANALYZE_COLUMNS"); }
void bldin_get_stat_info(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET_STAT_INFO"); }
