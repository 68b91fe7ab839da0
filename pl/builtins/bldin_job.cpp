// The job built-ins (rows 17 to 51 of the routine table): creating, changing,
// running and dropping scheduler jobs. Until the scheduler's handlers land
// each one raises 245 naming its routine.
#include "pl/builtins/bldin_job.h"

#include "pl/builtins/bldin_util.h"

void bldin_create_job(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_CREATE_JOB"); }
void bldin_set_str_attr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_SET_STR_ATTRIBUTE"); }
void bldin_set_i4_attr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_SET_I4_ATTRIBUTE"); }
void bldin_set_dt_attr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_SET_DT_ATTRIBUTE"); }
void bldin_set_bool_attr(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_SET_BOOL_ATTRIBUTE"); }
void bldin_set_job_str_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_STR_ARG_BY_ORD"); }
void bldin_set_job_str_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_STR_ARG_BY_NAME"); }
void bldin_set_job_i1_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I1_ARG_BY_ORD"); }
void bldin_set_job_i1_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I1_ARG_BY_NAME"); }
void bldin_set_job_i2_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I2_ARG_BY_ORD"); }
void bldin_set_job_i2_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I2_ARG_BY_NAME"); }
void bldin_set_job_i4_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I4_ARG_BY_ORD"); }
void bldin_set_job_i4_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I4_ARG_BY_NAME"); }
void bldin_set_job_i8_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I8_ARG_BY_ORD"); }
void bldin_set_job_i8_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_I8_ARG_BY_NAME"); }
void bldin_set_job_r4_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_R4_ARG_BY_ORD"); }
void bldin_set_job_r4_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_R4_ARG_BY_NAME"); }
void bldin_set_job_r8_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_R8_ARG_BY_ORD"); }
void bldin_set_job_r8_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_R8_ARG_BY_NAME"); }
void bldin_set_job_num_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_NUM_ARG_BY_ORD"); }
void bldin_set_job_num_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_NUM_ARG_BY_NAME"); }
void bldin_set_job_bool_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_BOOL_ARG_BY_ORD"); }
void bldin_set_job_bool_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_BOOL_ARG_BY_NAME"); }
void bldin_set_job_time_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_TIME_ARG_BY_ORD"); }
void bldin_set_job_time_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_TIME_ARG_BY_NAME"); }
void bldin_set_job_date_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_DATE_ARG_BY_ORD"); }
void bldin_set_job_date_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_DATE_ARG_BY_NAME"); }
void bldin_set_job_dt_arg_by_ord(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_DT_ARG_BY_ORD"); }
void bldin_set_job_dt_arg_by_name(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_SET_JOB_DT_ARG_BY_NAME"); }
void bldin_run_job(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_RUN_JOB"); }
void bldin_get_next_runtime(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET_NEXT_RUNTIME"); }
void bldin_get_job_next_runtime(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_GET_JOB_NEXT_RUNTIME"); }
void bldin_enable_job(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_ENABLE_JOB"); }
void bldin_disable_job(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DISABLE_JOB"); }
void bldin_drop_job(ZMVar *, ZMVar *) { bldin_not_built("BLDIN_DROP_JOB"); }
