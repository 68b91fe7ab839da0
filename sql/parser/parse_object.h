// Internal to the parser: the node makers of the schema-object and
// security statements (indexes, views, sequences, links, privileges, users,
// roles, schemas, policies, audit), called from gram.y's actions. The
// definitions are in parse_object.cpp and parse_security.cpp.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"
#include "sql/parser/lexer.h"

// ---- schema objects (parse_object.cpp) ----

// Full-text index options while they are parsed; a later item's non-empty
// fields replace the earlier ones.
struct FtOpts {
  char *vocable_table;
  char *filter;
  char *lexer;
  int32_t every;
};

// One sequence option: its kind and its number as text.
struct SeqOpt {
  uint8_t kind;
  char *value;
};

enum SeqOptKind : uint8_t {
  SEQ_INCREMENT = 1, SEQ_MAXVALUE = 2, SEQ_MINVALUE = 4, SEQ_START = 6, SEQ_CYCLE = 7,
  SEQ_NOCYCLE = 8, SEQ_CACHE = 9, SEQ_NOCACHE = 10, SEQ_ORDER = 11, SEQ_NOORDER = 12
};

void *ft_opt_new(char *vocable_table, char *filter, char *lexer, int every);
void *ft_opts_merge(FtOpts *acc, const FtOpts *item);
// The index partitioning clause (an IdxPartiClause whose tag word holds the
// scope: -1 none, 0 LOCAL, 1 GLOBAL).
void *make_idx_parti(int scope, Node *partitioning, Node *subpartitioning);
Node *make_index_elem(char *name, List *args, int descending);
Node *make_index(int unique, char *idx_name, char *rel_name, List *params, char *idx_type,
                 const FtOpts *ft, const IdxPartiClause *parti, int online, int parallel, int wait);
Node *make_alter_index(int sub_kind, char *idx_name, char *parti_name, int parti_kind,
                       List *values, int wait);
Node *make_reindex(int kind, char *name, char *parti_name, int force, int fast, int online,
                   int parallel, int wait);
Node *make_drop(int obj_type, char *name, int behavior, int keep_table);
// SELECT * FROM the join, for a view defined over a join; `alias` (may be
// null) becomes the join's alias.
Node *make_join_view_query(Node *join, Node *alias);
Node *make_view(int replace, char *name, List *cols, Node *query, int option, char *comment);
// PERIOD n unit in seconds (years and months are kept as given); error
// 73 when it does not fit.
int32_t refresh_period(int n, int unit, const PSQL_YYLTYPE &loc);
void *seq_opt(int kind, char *value);
Node *make_create_seq(char *name, List *opts, char *comment);
Node *make_alter_seq(char *name, List *opts);
Node *make_link(int is_public, char *name, char *kind, char *conn_str, char *user,
                char *password);
Node *make_synonym(int replace, int is_public, char *name, char *target);
Node *make_acl(int is_grant, int obj_type, int privs, char *obj_name, List *sys_privs,
               char *schema, List *grantees, int with_grant, int cascade);
Node *make_attr_acl(int is_grant, int privs, List *cols, char *rel_name, List *grantees,
                    int with_grant, int cascade);
Node *make_sys_priv(int priv, int obj_type);
Node *make_grantee(char kind, char *name);
Node *make_trig_event(int event, List *cols);
// Merges a later event of `TriggerEvents` into the first; a repeated event
// records error 580 and is merged all the same.
Node *merge_trig_events(Node *first, Node *next, const PSQL_YYLTYPE &loc);
Node *make_trig_alias(char *new_name, char *old_name);
// `events` and `alias` are null for a logon trigger (rel_name null too);
// the block's statements and handlers move into the trigger; an END name
// that is not a tail of the trigger name records error 579.
Node *make_trigger(int replace, char *name, char *rel_name, int timing, Node *events,
                   Node *alias, int for_each, Node *when, char *comment, List *var_defs,
                   Node *block, char *end_name, const PSQL_YYLTYPE &loc);

// ---- users, roles, schemas, policies, audit (parse_security.cpp) ----

Node *make_quota(const char *resource, int n, int unit, const PSQL_YYLTYPE &loc);
Node *make_role_change(char *role, int action, List *members);
Node *make_conn_policy(int action, int mode, char *db_name, char *login, char *ip_from,
                       char *ip_to, int drop_all, int node_id);
Node *make_login(char *db_name, char *user, char *password);
Node *make_policy_member(int kind, char *name1, char *name2, int level);
Node *make_user_policy(int action, char *policy, char *user, char *level_name,
                       List *categories);
Node *make_tab_policy(int action, char *rel_name, char *policy, char *col_name, int hide,
                      char *label);
Node *make_audit(int scope, int action, int items, char *obj_name);
Node *finish_audit(Node *audit, int scope, int action, List *users, int condition);
