// The built-in functions' door to users and privileges (IS_ROLE_MEMBER,
// CHECK_AUTH, CHECK_ANY_AUTH) and to security labels (MY_LABEL and the
// label text functions), filled at start-up.
#include "catalog/auth/auth_hooks.h"

#include "catalog/auth/auth_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/label_policy.h"
#include "types/late_hooks.h"

namespace {

const AuthHooks hooks = {
    [](int32_t db, int32_t user, int32_t role) { return is_role_member(db, role, user); },
    [](int32_t db, int32_t user, int32_t o, int32_t s, int32_t owner, int32_t kind, int32_t action) {
      return sys_check_auth(db, user, o, s, owner, (int8_t)kind, action);
    },
    [](int32_t db, int32_t user, int32_t o, int32_t s, int32_t owner, int32_t kind) {
      return sys_check_any_auth(db, user, o, s, owner, (int8_t)kind);
    },
};

const LabelHooks label_hooks_of_policies = {
    session_label,
    [](int32_t db, const char *name) { return get_policy_id(db, name); },
    [](int32_t db, int32_t pid, char *text) { return str_to_label(db, pid, text); },
    [](int32_t db, int32_t pid, uint64_t label, char *out, int cap) { return label_to_text(db, pid, label, out, cap); },
};

}  // namespace

void install_auth_hooks() {
  set_auth_hooks(&hooks);
  set_label_hooks(&label_hooks_of_policies);
}
