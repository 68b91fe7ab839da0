// Action helpers of the security grammar: user quotas, roles, the
// connection policy, USE, security-label policies and AUDIT / NOAUDIT.
#include <cstdint>

#include "base/err.h"
#include "sql/parser/parse_actions.h"
#include "sql/parser/parse_object.h"

// Memory and tablespace quotas are kept in kilobytes (unit is the size
// unit in bytes, 0 for a count). A size past the 32-bit limit would wrap,
// to UNLIMITED among others: it records error 73 instead.
Node *make_quota(const char *resource, int n, int unit, const PSQL_YYLTYPE &loc) {
  auto *q = make_node<UserQuota>();
  q->resource = pstrdup(resource);
  if (n < 0) {
    q->limit = -1;
  } else if (unit) {
    int64_t kb = (int64_t)n * (unit / 1024);
    if (kb > INT32_MAX) {
      set_err_pos(loc);
      add_parse_error(ERR_DATA_LEN);
      kb = INT32_MAX;
    }
    q->limit = (int32_t)kb;
  } else {
    q->limit = n;
  }
  return (Node *)q;
}

Node *make_role_change(char *role, int action, List *members) {
  auto *n = make_node<AlterRoleStmt>();
  n->role = role;
  n->action = action;
  n->members = members;
  return (Node *)n;
}

Node *make_conn_policy(int action, int mode, char *db_name, char *login, char *ip_from,
                       char *ip_to, int drop_all, int node_id) {
  auto *n = make_node<ConnectPolicyStmt>();
  n->action = action;
  n->mode = mode;
  n->db_name = db_name;
  n->login = login;
  n->ip_from = ip_from;
  n->ip_to = ip_to;
  n->drop_all = drop_all != 0;
  n->node_id = node_id;
  return (Node *)n;
}

Node *make_login(char *db_name, char *user, char *password) {
  auto *n = make_node<LoginStmt>();
  n->db_name = db_name;
  n->user = user;
  n->password = password;
  return (Node *)n;
}

// name1 and name2 go to the fields the member kind names: RENAME TO (1)
// the new name; levels (2, 3, 7) the level and its new name; categories
// (4, 5, 6) the category and its new name.
Node *make_policy_member(int kind, char *name1, char *name2, int level) {
  auto *m = make_node<PolicyMember>();
  m->kind = kind;
  switch (kind) {
    case 1: m->new_name = name1; break;
    case 2: case 3: case 7:
      m->level_name = name1;
      m->new_level_name = name2;
      m->level = level;
      break;
    default:
      m->category = name1;
      m->new_category = name2;
      break;
  }
  return (Node *)m;
}

Node *make_user_policy(int action, char *policy, char *user, char *level_name,
                       List *categories) {
  auto *n = make_node<AlterUserPolicyStmt>();
  n->action = action;
  n->policy = policy;
  n->user = user;
  n->level_name = level_name;
  n->categories = categories;
  return (Node *)n;
}

Node *make_tab_policy(int action, char *rel_name, char *policy, char *col_name, int hide,
                      char *label) {
  auto *n = make_node<AlterTabPolicyStmt>();
  n->action = action;
  n->rel_name = rel_name;
  n->policy = policy;
  n->col_name = col_name;
  n->hide = hide != 0;
  n->label = label;
  return (Node *)n;
}

Node *make_audit(int scope, int action, int items, char *obj_name) {
  auto *n = make_node<AuditStmt>();
  n->scope = scope;
  n->action = action;
  n->items = items;
  n->obj_name = obj_name;
  return (Node *)n;
}

Node *finish_audit(Node *audit, int scope, int action, List *users, int condition) {
  auto *n = (AuditStmt *)audit;
  n->scope = scope;
  n->action = action;
  n->users = users;
  n->condition = condition;
  return audit;
}
