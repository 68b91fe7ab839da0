// The job built-ins (bldin_job.h).
#include "pl/builtins/bldin_job.h"

#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/job/job_cata.h"
#include "catalog/job/job_rule.h"
#include "catalog/job/job_run.h"
#include "net/dbc.h"
#include "pl/builtins/bldin_util.h"
#include "types/zm_var.h"

namespace {

// The first two are error numbers. kJobNameMax counts bytes of the UTF-8 name, not characters.
constexpr int kJobCreateArgs = 1112, kJobNameLong = 586, kJobNameMax = 127;
// Type ids that job_set_attr passes on with the value cell. The argument handlers below write the
// same ids as plain numbers.
constexpr int kJobBool = 2, kJobInt = 5, kJobDatetime = 13, kJobChar = 30;

// The job operations act as the session's user: a job belongs to whoever
// called, not to the owner of the package whose member runs the handler
// with its owner's rights. Put back on every exit.
class JobAsSessUser {
 public:
  // Without a thread nothing is switched; without a connection the user stays as it was, and the
  // destructor merely writes the same id back.
  JobAsSessUser() : thd_(curr_thd), saved_(thd_ ? thd_->user_id : 0) {
    if (thd_ && thd_->dbc) thd_->user_id = (int32_t)thd_->dbc->curr_user_id;
  }
  ~JobAsSessUser() {
    if (thd_) thd_->user_id = saved_;
  }
  // A copy would put the user back a second time, at the end of its own scope.
  JobAsSessUser(const JobAsSessUser &) = delete;
  JobAsSessUser &operator=(const JobAsSessUser &) = delete;

 private:
  // Must stay declared before saved_, whose initializer reads thd_.
  Thd *thd_;
  int32_t saved_;
};

// An argument may be a reference cell, so the test is made on the cell it refers to. The readers
// below follow the reference in the same way.
bool job_null(const ZMVar *v) { return var_is_null(var_deref(const_cast<ZMVar *>(v))); }

// A text argument in UTF-8 ("" for NULL).
std::string job_text(ZMVar *v) { return bldin_utf8(var_deref(v)); }

int job_db() { return curr_thd ? pub_load(curr_thd->db_id) : 0; }
// This and the next two read the data word as it lies, with no conversion, so the cell must
// already hold that type. NULL reads as 0 or false.
int64_t job_i8(ZMVar *v) { return job_null(v) ? 0 : var_deref(v)->data.i64; }
int32_t job_i4(ZMVar *v) { return job_null(v) ? 0 : var_deref(v)->data.i4; }
bool job_bool(ZMVar *v) { return !job_null(v) && var_deref(v)->data.b[0] > 0; }

// A NULL name, attribute or value changes nothing and raises nothing. The value travels as a cell,
// and type_id tells set_job_attr how the handler declared it.
void job_set_attr(ZMVar *args, int type_id) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1]) || job_null(&args[2])) return;
  std::string name = job_text(&args[0]), attr = job_text(&args[1]);
  set_job_attr(job_db(), name.c_str(), attr.c_str(), type_id, var_deref(&args[2]));
}

// Only the name and the position are tested for NULL. Unlike in job_set_attr, a NULL value is
// still handed on, so a job argument can be given as NULL.
void job_arg_by_ord(ZMVar *args, int type_id) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1])) return;
  std::string name = job_text(&args[0]);
  set_job_param_by_ord(job_db(), name.c_str(), job_i4(&args[1]), type_id, var_deref(&args[2]));
}

// As job_arg_by_ord, with the parameter found by its name: a NULL value is passed on here too.
void job_arg_by_name(ZMVar *args, int type_id) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1])) return;
  std::string name = job_text(&args[0]), param = job_text(&args[1]);
  set_job_param_by_name(job_db(), name.c_str(), param.c_str(), type_id, var_deref(&args[2]));
}

void job_time_result(ZMVar *res, int64_t t) { var_set_scalar(res, t); }

}  // namespace

// A NULL or empty name or type raises 1112, where the other handlers return silently on NULL. The
// remaining arguments are optional: a NULL text becomes "", a NULL number 0 and a NULL flag false.
void bldin_create_job(ZMVar *args, ZMVar *) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1]) || var_len(var_deref(&args[0])) == 0 ||
      var_len(var_deref(&args[1])) == 0)
    zm_raise(ERROR, kJobCreateArgs);
  std::string name = job_text(&args[0]);
  // Measured after the conversion to UTF-8: 42 characters of three bytes make 126 and pass, 43
  // make 129 and raise 586. The message is given 128, the first length refused.
  if ((int)name.size() > kJobNameMax) zm_raise(ERROR, kJobNameLong, kJobNameMax + 1);
  std::string type = job_text(&args[1]), action = job_text(&args[2]), rule = job_text(&args[5]),
              comments = job_text(&args[10]);
  create_job(name.c_str(), type.c_str(), action.c_str(), job_i4(&args[3]), job_i8(&args[4]), job_i8(&args[6]),
             rule.c_str(), job_bool(&args[8]), job_bool(&args[9]), comments.c_str());
}

void bldin_set_str_attr(ZMVar *args, ZMVar *) { job_set_attr(args, kJobChar); }
void bldin_set_i4_attr(ZMVar *args, ZMVar *) { job_set_attr(args, kJobInt); }
void bldin_set_dt_attr(ZMVar *args, ZMVar *) { job_set_attr(args, kJobDatetime); }
void bldin_set_bool_attr(ZMVar *args, ZMVar *) { job_set_attr(args, kJobBool); }

// Each pair below differs only in how the parameter is found; the number is the type id sent along
// with the cell. It must agree with the type of the value the routine is declared with, since
// nothing here converts the value.
void bldin_set_job_str_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 30); }
void bldin_set_job_str_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 30); }
void bldin_set_job_i1_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 3); }
void bldin_set_job_i1_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 3); }
void bldin_set_job_i2_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 4); }
void bldin_set_job_i2_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 4); }
void bldin_set_job_i4_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 5); }
void bldin_set_job_i4_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 5); }
void bldin_set_job_i8_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 6); }
void bldin_set_job_i8_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 6); }
void bldin_set_job_r4_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 8); }
void bldin_set_job_r4_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 8); }
void bldin_set_job_r8_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 9); }
void bldin_set_job_r8_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 9); }
void bldin_set_job_num_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 7); }
void bldin_set_job_num_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 7); }
void bldin_set_job_bool_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 2); }
void bldin_set_job_bool_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 2); }
void bldin_set_job_time_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 11); }
void bldin_set_job_time_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 11); }
void bldin_set_job_date_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 10); }
void bldin_set_job_date_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 10); }
void bldin_set_job_dt_arg_by_ord(ZMVar *args, ZMVar *) { job_arg_by_ord(args, 13); }
void bldin_set_job_dt_arg_by_name(ZMVar *args, ZMVar *) { job_arg_by_name(args, 13); }

// A NULL flag also means no run; it is not taken as false.
void bldin_run_job(ZMVar *args, ZMVar *) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1])) return;
  std::string name = job_text(&args[0]);
  run_job(job_db(), name.c_str(), job_bool(&args[1]));
}

// Works from the rule text alone, with no job name involved. If the rule or the 64-bit time is
// NULL, the result stays NULL.
void bldin_get_next_runtime(ZMVar *args, ZMVar *res) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1])) return;
  std::string rule = job_text(&args[0]);
  job_time_result(res, get_next_schd_time(rule.c_str(), job_i8(&args[1])));
}

// The same question asked for a job by name. A NULL in either argument leaves the result NULL.
void bldin_get_job_next_runtime(ZMVar *args, ZMVar *res) {
  JobAsSessUser as_caller;
  if (job_null(&args[0]) || job_null(&args[1])) return;
  std::string name = job_text(&args[0]);
  job_time_result(res, get_job_next_schd_time(name.c_str(), job_i8(&args[1])));
}

// Enabling and disabling share set_job_enable and differ only in the last flag. A NULL name does
// nothing.
void bldin_enable_job(ZMVar *args, ZMVar *) {
  JobAsSessUser as_caller;
  if (job_null(&args[0])) return;
  std::string name = job_text(&args[0]);
  set_job_enable(job_db(), name.c_str(), true);
}

void bldin_disable_job(ZMVar *args, ZMVar *) {
  JobAsSessUser as_caller;
  if (job_null(&args[0])) return;
  std::string name = job_text(&args[0]);
  set_job_enable(job_db(), name.c_str(), false);
}

// A NULL name returns before the catalog is called, so no job is dropped.
void bldin_drop_job(ZMVar *args, ZMVar *) {
  JobAsSessUser as_caller;
  if (job_null(&args[0])) return;
  std::string name = job_text(&args[0]);
  drop_job(job_db(), name.c_str());
}
