// Security-label policies: the policy catalog (SYS_POLICIES, SYS_LEVELS,
// SYS_CATEGORIES), labels and their text form, and the bindings of users
// (XLS_ columns of SYS_USERS) and tables (XLS_ columns of SYS_TABLES).
//
// A label is (level id << 48) | category bits (bit k: category id k, 0 to
// 47). Its text is [level:]cat,cat,...: "L:C1,C2", "L:" or "C1,C2".
//
// Rows change in the caller's transaction; the DDL executor checks the
// rights, holds the cluster lock 0x11 << 56 | db (audit.h audit_lock_id)
// around the policy and user statements and rolls back on error. A user's
// new label reaches the user cache and the user's sessions here and on the
// other nodes (notices 47 and 48).
#pragma once

#include <cstdint>

struct Table;

inline constexpr int DDL_ACT_SET_USER_LABEL = 47;
inline constexpr int DDL_ACT_CLEAR_USER_LABEL = 48;
inline constexpr int LABEL_LEVEL_SHIFT = 48;
inline constexpr int LABEL_MAX_CATEGORIES = 48;

inline constexpr uint64_t make_label(int32_t level, uint64_t cats) {
  return ((uint64_t)(uint32_t)level << LABEL_LEVEL_SHIFT) | cats;
}

// Policy catalog. Errors 296-302, 306, 314, 863 (label_policy.cpp), 168
// for drop_policy without action 47.
int32_t create_policy(int db, const char *name);
void rename_policy(int db, const char *old_name, const char *new_name);
void drop_policy(int db, const char *name);
void add_policy_level(int db, const char *policy, const char *level, int32_t level_id);
void rename_level(int db, const char *policy, const char *old_name, const char *new_name);
void drop_policy_level(int db, const char *policy, const char *level);
// The new category's id: the lowest of 0..47 not taken.
int32_t add_policy_category(int db, const char *policy, const char *category);
void rename_category(int db, const char *policy, const char *old_name, const char *new_name);
void drop_policy_category(int db, const char *policy, const char *category);

// Lookups: 0 (policy) or -1 (level, category) when absent.
int32_t get_policy_id(int db, const char *name);
// The name of the policy of that id, a copy in the current memory context;
// null when there is none.
char *get_policy_name(int db, int32_t policy_id);
int32_t get_level_id(int db, int32_t policy_id, const char *name);
int32_t get_cate_id(int db, int32_t policy_id, const char *name);
bool check_exist_policy(int db, const char *name);
bool check_exist_level(int db, int32_t policy_id, const char *name);
bool check_exist_category(int db, int32_t policy_id, const char *name);
// A user or a table of the database is bound to the policy.
bool policy_in_use(int db, int32_t policy_id);

// The label of a text; `text` is split in place (pass a writable copy).
// A level of id 0 or none of that name: 299; a category: 301.
uint64_t str_to_label(int db, int32_t policy_id, char *text);
// The text of a label into out (cap bytes): the level's name, then ":" and
// the names of its categories in catalog order, joined by ","; names that
// would take the text past 1,997 characters are left out. False when the
// policy has no level of the label's level id.
bool label_to_text(int db, int32_t policy_id, uint64_t label, char *out, int cap);

// User bindings. level null keeps the row's level, cat_num < 0 its
// categories. Errors 158, 297, 299, 351; 1156 on drop.
void set_user_policy(int db, const char *user, const char *policy, const char *level, const char *const *cats,
                     int cat_num);
void drop_user_policy(int db, const char *user, const char *policy);
// Applies a user label change on this node: 47 set, 48 clear.
void on_policy_notify(int action, int db, int32_t user, int32_t policy_id, uint64_t label);

// Table bindings. Errors 191, 402, 403, 410, 297, 1157, 221, 304.
void add_tab_policy(int db, const char *table, const char *column, const char *policy, bool hide,
                    const char *label_text);
void alter_tab_policy(int db, const char *table, const char *policy, bool hide);
void del_tab_policy(int db, const char *table, const char *policy);

// The door to what other subsystems build, filled when they start; until
// then each call raises 245.
// Filled by: net/net_init.cpp `init_net_front` (sess_label);
//  server/auth_login.cpp `install_auth_login_if` (set_dbcs_policy,
//  rebld_tab_data_policy, modi_send_drop).
struct PolicyIf {
  // Every live session of the user in db takes the label.
  void (*set_dbcs_policy)(int db, int32_t user, uint64_t label);
  // Sets the table's XLS_ columns, registers the BIGINT label column with
  // that default at col_no, and rebuilds the table's rows.
  void (*rebld_tab_data_policy)(Table *tab, const char *column, int32_t col_no, const char *default_text,
                                int32_t policy_id, bool hide);
  // Records a DROP in the modify log (kind 10).
  void (*modi_send_drop)(int db, int32_t schema_id, int obj_kind, int32_t obj_id, const char *sql);
  // The security label of the calling thread's session (0 without one).
  uint64_t (*sess_label)();
};
void set_policy_if(const PolicyIf &pif);
// The installed table (the start-up check of the doors).
PolicyIf policy_if_now();
void reset_policy_if();

// The calling thread's session label, through the door above; the row
// checks of policy-bound tables compare row labels with it.
uint64_t session_label();
