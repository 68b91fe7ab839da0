// The table of built-in routines and the look-up by name. The rows, their
// order and their names (misspellings included: VARCHAE2, COPYS, SET_SET_)
// are what PL declarations bind to; the table never changes at run time.
#include <cstring>

#include "base/setup.h"
#include "pl/builtins/bldin_func.h"
#include "pl/builtins/bldin_bak.h"
#include "pl/builtins/bldin_crypt.h"
#include "pl/builtins/bldin_dbms.h"
#include "pl/builtins/bldin_diag.h"
#include "pl/builtins/bldin_ddl.h"
#include "pl/builtins/bldin_file.h"
#include "pl/builtins/bldin_import.h"
#include "pl/builtins/bldin_job.h"
#include "pl/builtins/bldin_kill.h"
#include "pl/builtins/bldin_lob.h"
#include "pl/builtins/bldin_pending.h"
#include "pl/builtins/bldin_policy.h"
#include "pl/builtins/bldin_raw.h"
#include "pl/builtins/bldin_sess.h"
#include "pl/builtins/bldin_statis.h"
#include "pl/builtins/bldin_tokens.h"

const BldinRow buildin_funcs[BLDIN_FUNC_NUM] = {
    {"BLDIN_KILL_TRANS", bldin_kill_trans},
    {"BLDIN_KILL_SESSION", bldin_kill_session},
    {"BLDIN_KILL_SESSION_TRANS", bldin_kill_session_trans},
    {"BLDIN_PUTLINE", bldin_putline},
    {"BLDIN_PARSE", dbms_parse},
    {"BLDIN_BIND", dbms_bind},
    {"BLDIN_BIND_BY_NAME", dbms_bind_by_name},
    {"BLDIN_EXECUTE", dbms_execute},
    {"BLDIN_EXEC_SQL", dbms_exec_sql},
    {"BLDIN_DEFINE_COLUMN", dbms_define_column},
    {"BLDIN_FETCH", dbms_fetch},
    {"BLDIN_GET", dbms_get},
    {"BLDIN_CLOSE_STMT", dbms_close_stmt},
    {"BLDIN_PARA_NAME_CMP", dbms_para_name_cmp},
    {"BLDIN_FILE_LIST", dbms_file_list},
    {"BLDIN_TOKENS1", ctx_doc_tokens1},
    {"BLDIN_TOKENS2", ctx_doc_tokens2},
    {"BLDIN_CREATE_JOB", bldin_create_job},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", bldin_set_str_attr},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", bldin_set_i4_attr},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", bldin_set_dt_attr},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", bldin_set_bool_attr},
    {"BLDIN_SET_JOB_STR_ARG_BY_ORD", bldin_set_job_str_arg_by_ord},
    {"BLDIN_SET_JOB_STR_ARG_BY_NAME", bldin_set_job_str_arg_by_name},
    {"BLDIN_SET_JOB_I1_ARG_BY_ORD", bldin_set_job_i1_arg_by_ord},
    {"BLDIN_SET_JOB_I1_ARG_BY_NAME", bldin_set_job_i1_arg_by_name},
    {"BLDIN_SET_JOB_I2_ARG_BY_ORD", bldin_set_job_i2_arg_by_ord},
    {"BLDIN_SET_JOB_I2_ARG_BY_NAME", bldin_set_job_i2_arg_by_name},
    {"BLDIN_SET_JOB_I4_ARG_BY_ORD", bldin_set_job_i4_arg_by_ord},
    {"BLDIN_SET_JOB_I4_ARG_BY_NAME", bldin_set_job_i4_arg_by_name},
    {"BLDIN_SET_JOB_I8_ARG_BY_ORD", bldin_set_job_i8_arg_by_ord},
    {"BLDIN_SET_JOB_I8_ARG_BY_NAME", bldin_set_job_i8_arg_by_name},
    {"BLDIN_SET_JOB_R4_ARG_BY_ORD", bldin_set_job_r4_arg_by_ord},
    {"BLDIN_SET_JOB_R4_ARG_BY_NAME", bldin_set_job_r4_arg_by_name},
    {"BLDIN_SET_JOB_R8_ARG_BY_ORD", bldin_set_job_r8_arg_by_ord},
    {"BLDIN_SET_JOB_R8_ARG_BY_NAME", bldin_set_job_r8_arg_by_name},
    {"BLDIN_SET_JOB_NUM_ARG_BY_ORD", bldin_set_job_num_arg_by_ord},
    {"BLDIN_SET_JOB_NUM_ARG_BY_NAME", bldin_set_job_num_arg_by_name},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_ORD", bldin_set_job_bool_arg_by_ord},
    {"BLDIN_SET_JOB_BOOL_ARG_BY_NAME", bldin_set_job_bool_arg_by_name},
    {"BLDIN_SET_JOB_TIME_ARG_BY_ORD", bldin_set_job_time_arg_by_ord},
    {"BLDIN_SET_JOB_TIME_ARG_BY_NAME", bldin_set_job_time_arg_by_name},
    {"BLDIN_SET_JOB_DATE_ARG_BY_ORD", bldin_set_job_date_arg_by_ord},
    {"BLDIN_SET_JOB_DATE_ARG_BY_NAME", bldin_set_job_date_arg_by_name},
    {"BLDIN_SET_JOB_DT_ARG_BY_ORD", bldin_set_job_dt_arg_by_ord},
    {"BLDIN_SET_JOB_DT_ARG_BY_NAME", bldin_set_job_dt_arg_by_name},
    {"BLDIN_RUN_JOB", bldin_run_job},
    {"BLDIN_GET_NEXT_RUNTIME", bldin_get_next_runtime},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", bldin_get_job_next_runtime},
    {"BLDIN_ENABLE_JOB", bldin_enable_job},
    {"BLDIN_DISABLE_JOB", bldin_disable_job},
    {"BLDIN_DROP_JOB", bldin_drop_job},
    {"BLDIN_CLOB_GETLENGTH", bldin_clob_getlength},
    {"BLDIN_CLOB_TRIM", bldin_clob_trim},
    {"BLDIN_CLOB_LTRIM", bldin_clob_ltrim},
    {"BLDIN_CLOB_RTRIM", bldin_clob_rtrim},
    {"BLDIN_CLOB_INSTR", bldin_clob_instr},
    {"BLDIN_CLOB_SUBSTR", bldin_clob_substr},
    {"BLDIN_CLOB_READ", bldin_clob_read},
    {"BLDIN_BLOB_GETLENGTH", bldin_blob_getlength},
    {"BLDIN_BLOB_READ", bldin_blob_read},
    {"BLDIN_RAW_BIT_AND", bldin_raw_bit_and},
    {"BLDIN_RAW_COMPLEMENT", bldin_raw_complement},
    {"BLDIN_RAW_BIT_OR", bldin_raw_bit_or},
    {"BLDIN_RAW_BIT_XOR", bldin_raw_bit_xor},
    {"BLDIN_DOUBLE2RAW", bldin_double2raw},
    {"BLDIN_FLOAT2RAW", bldin_float2raw},
    {"BLDIN_INTEGER2RAW", bldin_integer2raw},
    {"BLDIN_NUMERIC2RAW", bldin_numeric2raw},
    {"BLDIN_RAW2DOUBLE", bldin_raw2double},
    {"BLDIN_RAW2FLOAT", bldin_raw2float},
    {"BLDIN_RAW2INTEGER", bldin_raw2integer},
    {"BLDIN_RAW2NUMERIC", bldin_raw2numeric},
    {"BLDIN_RAW2NVARCHAR2", bldin_raw2nvarchar2},
    {"BLDIN_VARCHAR22RAW", bldin_varchar22raw},
    {"BLDIN_RAW2VARCHAE2", bldin_raw2varchar2},
    {"BLDIN_RAW_COMPARE", bldin_raw_compare},
    {"BLDIN_RAW_CONCAT", bldin_raw_concat},
    {"BLDIN_RAW_CONVERT", bldin_raw_convert},
    {"BLDIN_RAW_COPYS", bldin_raw_copys},
    {"BLDIN_RAW_LENGTH", bldin_raw_length},
    {"BLDIN_RAW_OVERLAY", bldin_raw_overlay},
    {"BLDIN_RAW_REVERSE", bldin_raw_reverse},
    {"BLDIN_RAW_SUBSTR", bldin_raw_substr},
    {"BLDIN_RAW_TRANSLATE", bldin_raw_translate},
    {"BLDIN_RAW_TRANSLITERATE", bldin_raw_transliterate},
    {"BLDIN_RAW_XRANGE", bldin_raw_xrange},
    {"BLDIN_ANALYZE_TABLE", bldin_analyze_table},
    {"BLDIN_SET_STAT_INFO", bldin_set_stat_info},
    {"BLDIN_SET_ANALYZE_SCHEME", bldin_set_analyze_scheme},
    {"BLDIN_SET_ANALYZE_PARAM", bldin_set_analyze_param},
    {"BLDIN_SET_ANALYZE_OPTIMIZE", bldin_set_analyze_optimize},
    {"BLDIN_SET_ANALYZE_COLUMNS", bldin_set_analyze_columns},
    {"BLDIN_GET_STAT_INFO", bldin_get_stat_info},
    {"BLDIN_TEST_SCHED1", bldin_test_sched1},
    {"BLDIN_TEST_PING_PONG1", bldin_test_ping_pong1},
    {"BLDIN_TEST_PING_PONG2", bldin_test_ping_pong2},
    {"BLDIN_TEST_PING_PONG3", bldin_test_ping_pong3},
    {"BLDIN_TEST_MSG_SEND1", bldin_test_msg_send1},
    {"BLDIN_TEST_MSG_SEND2", bldin_test_msg_send2},
    {"BLDIN_TEST_MSG_SEND3", bldin_test_msg_send3},
    {"BLDIN_TEST_RPC_SEND", bldin_test_rpc_send},
    {"BLDIN_TEST_ANY", bldin_test_any},
    {"BLDIN_TEST_FUNCTION_EXECUTE", bldin_test_function_execute},
    {"BLDIN_CHECK_INDEX", bldin_check_index},
    {"BLDIN_IMPORT_TABLE_FROM_TXT", bldin_import_table_from_txt},
    {"BLDIN_IMPORT_TABLE_FROM_NET", bldin_import_table_from_net},
    {"BLDIN_CREATE_MODIFY_SOURCE", bldin_create_modify_source},
    {"BLDIN_DROP_MODIFY_SOURCE", bldin_drop_modify_source},
    {"BLDIN_CREATE_SUBSCRIBER", bldin_create_subscriber},
    {"BLDIN_DROP_SUBSCRIBER", bldin_drop_subscriber},
    {"BLDIN_POLL_MODIFY_DATA", bldin_poll_modify_data},
    {"BLDIN_GET_DDL", bldin_get_ddl},
    {"BLDIN_BAK_CREATE_PLAN", bldin_bak_create_plan},
    {"BLDIN_BAK_MODIFY_PLAN_STATE", bldin_bak_modify_plan_state},
    {"BLDIN_BAK_DROP_PLAN", bldin_bak_drop_plan},
    {"BLDIN_BAK_ADD_BAK_ITEM", bldin_bak_add_bak_item},
    {"BLDIN_BAK_ADD_INC_ITEM", bldin_bak_add_inc_item},
    {"BLDIN_BAK_ADD_EXP_ITEM", bldin_bak_add_exp_item},
    {"BLDIN_BAK_ADD_FILE_ITEM", bldin_bak_add_file_item},
    {"BLDIN_BAK_DROP_ITEM_BY_NO", bldin_bak_drop_item_by_no},
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", bldin_bak_drop_item_by_objname},
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", bldin_bak_modify_plan_curr_item},
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", bldin_bak_modify_item_run_time},
    {"BLDIN_ENCRYPT1", bldin_enctypt1},
    {"BLDIN_DECRYPT1", bldin_dectypt1},
    {"BLDIN_MIGRATE_STORE", bldin_migrate_store},
    {"BLDIN_INVALID_STORE", bldin_invalid_store},
    {"BLDIN_GET_OV_BLK", bldin_get_ov_blk},
    {"BLDIN_INVALID_SPACE", bldin_invalid_space},
    {"BLDIN_SET_CONTEXT", bldin_set_context},
    {"BLDIN_ADD_POLICY", bldin_add_policy},
    {"BLDIN_ENABLE_POLICY", bldin_enable_policy},
    {"BLDIN_DROP_POLICY", bldin_drop_policy},
    {"BLDIN_GET_TIME", bldin_get_time},
    {"BLDIN_FORMAT_ERROR_BACKTRACE", bldin_format_error_backtrace},
    {"BLDIN_DUMP_TABLE", bldin_dump_table_door},
};

namespace {

char fold(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

bool same_name(const char *a, const char *b, bool caps) {
  for (; *a && *b; ++a, ++b)
    if (caps ? fold(*a) != fold(*b) : *a != *b) return false;
  return *a == *b;
}

}  // namespace

BldinFunc get_buildin_func(const char *name) {
  if (name == nullptr) return nullptr;
  const bool caps = g_cata_caps != 0;
  for (const BldinRow &r : buildin_funcs)
    if (r.name && same_name(r.name, name, caps)) return r.handler;
  return nullptr;
}

BldinFunc (*find_buildin_func)(const char *name) = get_buildin_func;
