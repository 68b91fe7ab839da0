// The job built-ins (bldin_job.h).
#include "pl/builtins/bldin_job.h"

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/job/job_cata.h"
#include "catalog/job/job_rule.h"
#include "catalog/job/job_run.h"
#include "net/dbc.h"
#include "text/charset.h"
#include "types/zm_var.h"

namespace {

constexpr int E_CREATE_ARGS = 1112, E_NAME_LONG = 586, NAME_MAX_BYTES = 127;
constexpr int T_BOOL = 2, T_INT = 5, T_DATETIME = 13, T_CHAR = 30;

bool is_null(const ZMVar *v) { return var_is_null(var_deref(const_cast<ZMVar *>(v))); }

// A text argument in UTF-8 ("" for NULL).
std::string utf8(ZMVar *v) {
  v = var_deref(v);
  if (var_is_null(v)) return "";
  const char *p = var_ptr(v);
  int n = (int)var_len(v);
  DBC *s = curr_thd ? curr_thd->dbc : nullptr;
  const CharSet *from = s && s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  if (from == &zm_charset_utf8_general_ci) return std::string(p, (size_t)n);
  int out = 0;
  char *c = strconv(curr_mem(), from, &zm_charset_utf8_general_ci, p, n, &out);
  return std::string(c, (size_t)out);
}

int curr_db() { return curr_thd ? curr_thd->db_id : 0; }
int64_t i8_of(ZMVar *v) { return is_null(v) ? 0 : var_deref(v)->data.i64; }
int32_t i4_of(ZMVar *v) { return is_null(v) ? 0 : var_deref(v)->data.i4; }
bool bool_of(ZMVar *v) { return !is_null(v) && var_deref(v)->data.b[0] > 0; }

void set_attr(ZMVar *args, int type_id) {
  if (is_null(&args[0]) || is_null(&args[1]) || is_null(&args[2])) return;
  std::string name = utf8(&args[0]), attr = utf8(&args[1]);
  set_job_attr(curr_db(), name.c_str(), attr.c_str(), type_id, var_deref(&args[2]));
}

void arg_by_ord(ZMVar *args, int type_id) {
  if (is_null(&args[0]) || is_null(&args[1])) return;
  std::string name = utf8(&args[0]);
  set_job_param_by_ord(curr_db(), name.c_str(), i4_of(&args[1]), type_id, var_deref(&args[2]));
}

void arg_by_name(ZMVar *args, int type_id) {
  if (is_null(&args[0]) || is_null(&args[1])) return;
  std::string name = utf8(&args[0]), param = utf8(&args[1]);
  set_job_param_by_name(curr_db(), name.c_str(), param.c_str(), type_id, var_deref(&args[2]));
}

void next_time_result(ZMVar *res, int64_t t) { var_set_scalar(res, t); }

}  // namespace

void bldin_create_job(ZMVar *args, ZMVar *) {
  if (is_null(&args[0]) || is_null(&args[1]) || var_len(var_deref(&args[0])) == 0 ||
      var_len(var_deref(&args[1])) == 0)
    zm_raise(ERROR, E_CREATE_ARGS);
  std::string name = utf8(&args[0]);
  if ((int)name.size() > NAME_MAX_BYTES) zm_raise(ERROR, E_NAME_LONG, NAME_MAX_BYTES + 1);
  std::string type = utf8(&args[1]), action = utf8(&args[2]), rule = utf8(&args[5]), comments = utf8(&args[10]);
  create_job(name.c_str(), type.c_str(), action.c_str(), i4_of(&args[3]), i8_of(&args[4]), i8_of(&args[6]),
             rule.c_str(), bool_of(&args[8]), bool_of(&args[9]), comments.c_str());
}

void bldin_set_str_attr(ZMVar *args, ZMVar *) { set_attr(args, T_CHAR); }
void bldin_set_i4_attr(ZMVar *args, ZMVar *) { set_attr(args, T_INT); }
void bldin_set_dt_attr(ZMVar *args, ZMVar *) { set_attr(args, T_DATETIME); }
void bldin_set_bool_attr(ZMVar *args, ZMVar *) { set_attr(args, T_BOOL); }

void bldin_set_job_str_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 30); }
void bldin_set_job_str_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 30); }
void bldin_set_job_i1_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 3); }
void bldin_set_job_i1_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 3); }
void bldin_set_job_i2_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 4); }
void bldin_set_job_i2_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 4); }
void bldin_set_job_i4_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 5); }
void bldin_set_job_i4_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 5); }
void bldin_set_job_i8_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 6); }
void bldin_set_job_i8_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 6); }
void bldin_set_job_r4_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 8); }
void bldin_set_job_r4_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 8); }
void bldin_set_job_r8_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 9); }
void bldin_set_job_r8_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 9); }
void bldin_set_job_num_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 7); }
void bldin_set_job_num_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 7); }
void bldin_set_job_bool_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 2); }
void bldin_set_job_bool_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 2); }
void bldin_set_job_time_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 11); }
void bldin_set_job_time_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 11); }
void bldin_set_job_date_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 10); }
void bldin_set_job_date_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 10); }
void bldin_set_job_dt_arg_by_ord(ZMVar *args, ZMVar *) { arg_by_ord(args, 13); }
void bldin_set_job_dt_arg_by_name(ZMVar *args, ZMVar *) { arg_by_name(args, 13); }

void bldin_run_job(ZMVar *args, ZMVar *) {
  if (is_null(&args[0]) || is_null(&args[1])) return;
  std::string name = utf8(&args[0]);
  run_job(curr_db(), name.c_str(), bool_of(&args[1]));
}

void bldin_get_next_runtime(ZMVar *args, ZMVar *res) {
  if (is_null(&args[0]) || is_null(&args[1])) return;
  std::string rule = utf8(&args[0]);
  next_time_result(res, get_next_schd_time(rule.c_str(), i8_of(&args[1])));
}

void bldin_get_job_next_runtime(ZMVar *args, ZMVar *res) {
  if (is_null(&args[0]) || is_null(&args[1])) return;
  std::string name = utf8(&args[0]);
  next_time_result(res, get_job_next_schd_time(name.c_str(), i8_of(&args[1])));
}

void bldin_enable_job(ZMVar *args, ZMVar *) {
  if (is_null(&args[0])) return;
  std::string name = utf8(&args[0]);
  set_job_enable(curr_db(), name.c_str(), true);
}

void bldin_disable_job(ZMVar *args, ZMVar *) {
  if (is_null(&args[0])) return;
  std::string name = utf8(&args[0]);
  set_job_enable(curr_db(), name.c_str(), false);
}

void bldin_drop_job(ZMVar *args, ZMVar *) {
  if (is_null(&args[0])) return;
  std::string name = utf8(&args[0]);
  drop_job(curr_db(), name.c_str());
}
