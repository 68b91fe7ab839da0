// The job built-ins: thin handlers over the job catalog operations
// (catalog/job/job_cata.h, job_run.h, job_rule.h). Names are converted
// from the session character set to UTF-8; values are passed on as cells
// with the type id each handler stands for. All act on the session's
// current database; errors other than 1112 and 586 come from the job
// operations.
#pragma once

struct ZMVar;

void bldin_create_job(ZMVar *args, ZMVar *res);
void bldin_set_str_attr(ZMVar *args, ZMVar *res);
void bldin_set_i4_attr(ZMVar *args, ZMVar *res);
void bldin_set_dt_attr(ZMVar *args, ZMVar *res);
void bldin_set_bool_attr(ZMVar *args, ZMVar *res);
void bldin_set_job_str_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_str_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_i1_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_i1_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_i2_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_i2_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_i4_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_i4_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_i8_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_i8_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_r4_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_r4_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_r8_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_r8_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_num_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_num_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_bool_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_bool_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_time_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_time_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_date_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_date_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_set_job_dt_arg_by_ord(ZMVar *args, ZMVar *res);
void bldin_set_job_dt_arg_by_name(ZMVar *args, ZMVar *res);
void bldin_run_job(ZMVar *args, ZMVar *res);
void bldin_get_next_runtime(ZMVar *args, ZMVar *res);
void bldin_get_job_next_runtime(ZMVar *args, ZMVar *res);
void bldin_enable_job(ZMVar *args, ZMVar *res);
void bldin_disable_job(ZMVar *args, ZMVar *res);
void bldin_drop_job(ZMVar *args, ZMVar *res);
