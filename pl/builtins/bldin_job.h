// The job built-ins (rows 17 to 51 of the routine table): creating, changing,
// running and dropping scheduler jobs. Until the scheduler's handlers land
// each one raises 245 naming its routine.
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
