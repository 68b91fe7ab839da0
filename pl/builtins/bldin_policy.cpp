// The catalog routines check the rights, commit the caller's work, run
// their own transaction and begin the caller's again; the empty-argument
// check (1179) comes before them, so a refused call commits nothing. They
// run as the session's user: the package's owner holds every right, and a
// policy must not be added or dropped on its rights.
#include "pl/builtins/bldin_policy.h"

#include <string>

#include "base/pub_field.h"
#include "base/thd.h"
#include "catalog/auth/vpd_policy.h"
#include "pl/builtins/bldin_util.h"
#include "types/zm_var.h"

namespace {

void need_texts(const ZMVar *args, int n) {
  for (int i = 0; i < n; ++i)
    if (var_is_null(&args[i]) || var_len(&args[i]) == 0) bldin_null_arg();
}

// The thread's user set to the caller's for one scope.
class AsCaller {
 public:
  AsCaller() : saved_(curr_thd->user_id) { curr_thd->user_id = bldin_caller(); }
  ~AsCaller() { curr_thd->user_id = saved_; }
  AsCaller(const AsCaller &) = delete;
  AsCaller &operator=(const AsCaller &) = delete;

 private:
  int32_t saved_;
};

bool flag_of(const ZMVar *v) { return !var_is_null(v) && var_len(v) > 0 && *(const uint8_t *)var_ptr(v) != 0; }

}  // namespace

void bldin_add_policy(ZMVar *args, ZMVar *res) {
  need_texts(args, 6);
  std::string obj_schema = bldin_utf8(&args[0]), obj = bldin_utf8(&args[1]), policy = bldin_utf8(&args[2]);
  std::string func_schema = bldin_utf8(&args[3]), func = bldin_utf8(&args[4]), kinds = bldin_utf8(&args[5]);
  AsCaller as;
  cata_cre_vpd_policy(policy.c_str(), obj_schema.c_str(), obj.c_str(), func_schema.c_str(), func.c_str(),
                      kinds.c_str(), flag_of(&args[6]), flag_of(&args[7]));
  bldin_set_bool(res, true);
}

void bldin_drop_policy(ZMVar *args, ZMVar *res) {
  need_texts(args, 3);
  std::string obj_schema = bldin_utf8(&args[0]), obj = bldin_utf8(&args[1]), policy = bldin_utf8(&args[2]);
  AsCaller as;
  drop_vpd_policy_by_name(pub_load(curr_thd->db_id), obj_schema.c_str(), obj.c_str(), policy.c_str());
  bldin_set_bool(res, true);
}

void bldin_enable_policy(ZMVar *args, ZMVar *res) {
  need_texts(args, 3);
  if (var_is_null(&args[3])) bldin_null_arg();
  std::string obj_schema = bldin_utf8(&args[0]), obj = bldin_utf8(&args[1]), policy = bldin_utf8(&args[2]);
  AsCaller as;
  enable_vpd_policy(pub_load(curr_thd->db_id), obj_schema.c_str(), obj.c_str(), policy.c_str(), flag_of(&args[3]));
  bldin_set_bool(res, true);
}
