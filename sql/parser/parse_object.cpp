// Action helpers of the schema-object grammar: indexes and their full-text
// and partitioning options, views and materialized views, sequences,
// triggers, database links, synonyms, and GRANT / REVOKE.
#include <strings.h>

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/parser/parse_actions.h"
#include "sql/parser/parse_object.h"

namespace {

template <typename T>
T *new_rec() {
  return (T *)mc_alloc0(curr_mem(), sizeof(T));
}

// The parallel clause packs the degree into the low 16 bits and a second
// number into the high 16; the header keeps the first, `parallel2` the
// second as a signed number (PARALLEL alone: 65535 and -1).
void split_parallel(ParseNode *hdr, int32_t *parallel2, int value) {
  uint32_t v = (uint32_t)value;
  hdr->parallel = (int32_t)(v & 0xFFFF);
  *parallel2 = (int16_t)(uint16_t)(v >> 16);
}

}  // namespace

void *ft_opt_new(char *vocable_table, char *filter, char *lexer, int every) {
  auto *o = new_rec<FtOpts>();
  o->vocable_table = vocable_table;
  o->filter = filter;
  o->lexer = lexer;
  o->every = every;
  return o;
}

void *ft_opts_merge(FtOpts *acc, const FtOpts *item) {
  if (item->vocable_table) acc->vocable_table = item->vocable_table;
  if (item->filter) acc->filter = item->filter;
  if (item->lexer) acc->lexer = item->lexer;
  if (item->every) acc->every = item->every;
  return acc;
}

void *make_idx_parti(int scope, Node *partitioning, Node *subpartitioning) {
  auto *p = make_node<IdxPartiClause>();
  p->tag = (NodeTag)scope;
  p->partitioning = partitioning;
  p->subpartitioning = subpartitioning;
  return p;
}

Node *make_index_elem(char *name, List *args, int descending) {
  auto *n = make_node<IndexElem>();
  n->name = name;
  n->args = args;
  n->descending = descending;
  return (Node *)n;
}

Node *make_index(int unique, char *idx_name, char *rel_name, List *params, char *idx_type,
                 const FtOpts *ft, const IdxPartiClause *parti, int online, int parallel, int wait) {
  auto *n = make_node<IndexStmt>();
  n->unique = unique != 0;
  n->idx_name = idx_name;
  n->rel_name = rel_name;
  n->params = params;
  n->idx_type = idx_type;
  if (ft) {
    n->vocable_table = ft->vocable_table;
    n->vocable_every = ft->every;
    n->filter = ft->filter;
    n->lexer = ft->lexer;
  }
  n->parti_scope = (int32_t)parti->tag;
  n->partitioning = parti->partitioning;
  n->subpartitioning = parti->subpartitioning;
  n->online = online != 0;
  split_parallel((ParseNode *)n, &n->parallel2, parallel);
  n->wait = wait;
  return (Node *)n;
}

Node *make_alter_index(int sub_kind, char *idx_name, char *parti_name, int parti_kind,
                       List *values, int wait) {
  auto *n = make_node<AlterIndexStmt>();
  n->sub_kind = sub_kind;
  n->idx_name = idx_name;
  n->parti_name = parti_name;
  n->parti_kind = parti_kind;
  n->parti_values = values;
  n->wait = wait;
  return (Node *)n;
}

Node *make_reindex(int kind, char *name, char *parti_name, int force, int fast, int online,
                   int parallel, int wait) {
  auto *n = make_node<ReindexStmt>();
  n->kind = kind;
  n->name = name;
  n->parti_name = parti_name;
  n->force = force != 0;
  n->fast = fast != 0;
  n->online = online != 0;
  split_parallel((ParseNode *)n, &n->parallel2, parallel);
  n->wait = wait;
  return (Node *)n;
}

Node *make_drop(int obj_type, char *name, int behavior, int keep_table) {
  auto *n = make_node<DropStmt>();
  n->obj_type = obj_type;
  n->name = name;
  n->behavior = behavior;
  n->keep_table = keep_table != 0;
  return (Node *)n;
}

Node *make_join_view_query(Node *join, Node *alias) {
  if (alias && is_a(join, T_JoinNode)) ((JoinNode *)join)->alias = alias;
  return (Node *)makeSelectStmt4JoinNode(join);
}

Node *make_view(int replace, char *name, List *cols, Node *query, int option, char *comment) {
  auto *n = make_node<ViewStmt>();
  n->replace = replace;
  n->view_name = name;
  n->cols = cols;
  n->query = query;
  n->view_option = option;
  n->comment = comment;
  return (Node *)n;
}

// Units as `dt_unit` numbers them: YEAR 0, MONTH 1, DAY 3, HOUR 4,
// MINUTE 5, SECOND 6. A period past the 32-bit field would wrap: error 73.
int32_t refresh_period(int n, int unit, const PSQL_YYLTYPE &loc) {
  int64_t v = n;
  switch (unit) {
    case 3: v *= 86400; break;
    case 4: v *= 3600; break;
    case 5: v *= 60; break;
    default: break;
  }
  if (v > INT32_MAX) {
    set_err_pos(loc);
    add_parse_error(ERR_DATA_LEN);
    v = INT32_MAX;
  }
  return (int32_t)v;
}

void *seq_opt(int kind, char *value) {
  auto *o = new_rec<SeqOpt>();
  o->kind = (uint8_t)kind;
  o->value = value;
  return o;
}

namespace {

// The texts common to CREATE and ALTER SEQUENCE; false when `o` is not one.
template <typename S>
bool seq_text(S *n, const SeqOpt *o) {
  switch (o->kind) {
    case SEQ_INCREMENT: n->increment = o->value; return true;
    case SEQ_START: n->start = o->value; return true;
    case SEQ_MINVALUE: n->min_value = o->value; return true;
    case SEQ_MAXVALUE: n->max_value = o->value; return true;
    case SEQ_CACHE: n->cache = o->value; return true;
    default: return false;
  }
}

}  // namespace

Node *make_create_seq(char *name, List *opts, char *comment) {
  auto *n = make_node<CreateSeqStmt>();
  n->seq_name = name;
  n->comment = comment;
  for (List *c = opts; c; c = c->next) {
    auto *o = (const SeqOpt *)lfirst(c);
    if (seq_text(n, o)) continue;
    // NOCYCLE, NOCACHE and NOORDER leave the defaults.
    if (o->kind == SEQ_CYCLE) n->cycle = true;
    else if (o->kind == SEQ_ORDER) n->order = true;
  }
  return (Node *)n;
}

Node *make_alter_seq(char *name, List *opts) {
  auto *n = make_node<AlterSeqStmt>();
  n->seq_name = name;
  for (List *c = opts; c; c = c->next) {
    auto *o = (const SeqOpt *)lfirst(c);
    if (seq_text(n, o)) continue;
    switch (o->kind) {
      case SEQ_NOCACHE: n->cache = o->value; break;
      case SEQ_CYCLE: n->cycle = 1; break;
      case SEQ_NOCYCLE: n->cycle = 2; break;
      case SEQ_ORDER: n->order = 1; break;
      case SEQ_NOORDER: n->order = 2; break;
      default: break;
    }
  }
  return (Node *)n;
}

Node *make_link(int is_public, char *name, char *kind, char *conn_str, char *user,
                char *password) {
  auto *n = make_node<CreateLinkStmt>();
  n->is_public = is_public != 0;
  n->link_name = name;
  n->link_kind = kind;
  n->conn_str = conn_str;
  n->user = user;
  n->password = password;
  return (Node *)n;
}

Node *make_synonym(int replace, int is_public, char *name, char *target) {
  auto *n = make_node<CreateSynonymStmt>();
  n->replace = replace;
  n->is_public = is_public != 0;
  n->syn_name = name;
  n->target = target;
  return (Node *)n;
}

Node *make_acl(int is_grant, int obj_type, int privs, char *obj_name, List *sys_privs,
               char *schema, List *grantees, int with_grant, int cascade) {
  auto *n = make_node<ChangeACLStmt>();
  n->is_grant = is_grant != 0;
  n->obj_type = obj_type;
  n->privs = privs;
  n->obj_name = obj_name;
  n->sys_privs = sys_privs;
  n->schema = schema;
  n->grantees = grantees;
  n->with_grant = with_grant != 0;
  n->cascade = cascade != 0;
  return (Node *)n;
}

Node *make_attr_acl(int is_grant, int privs, List *cols, char *rel_name, List *grantees,
                    int with_grant, int cascade) {
  auto *n = make_node<ChangeAttrACLStmt>();
  n->is_grant = is_grant != 0;
  n->privs = privs;
  n->cols = cols;
  n->rel_name = rel_name;
  n->grantees = grantees;
  n->with_grant = with_grant != 0;
  n->cascade = cascade != 0;
  return (Node *)n;
}

Node *make_sys_priv(int priv, int obj_type) {
  auto *n = make_node<SysPrivilege>();
  n->priv = priv;
  n->obj_type = obj_type;
  return (Node *)n;
}

Node *make_grantee(char kind, char *name) {
  auto *n = make_node<Grantee>();
  n->kind = kind;
  n->name = name;
  return (Node *)n;
}

Node *make_trig_event(int event, List *cols) {
  auto *e = make_node<TriggerEvent>();
  e->event = event;
  e->cols = cols;
  return (Node *)e;
}

Node *merge_trig_events(Node *first, Node *next, const PSQL_YYLTYPE &loc) {
  auto *a = (TriggerEvent *)first;
  auto *b = (const TriggerEvent *)next;
  if (a->event & b->event) {
    set_err_pos(loc);
    add_parse_error(580);
  }
  a->event |= b->event;
  a->cols = lconc(a->cols, b->cols);
  return first;
}

Node *make_trig_alias(char *new_name, char *old_name) {
  auto *a = make_node<TrigAlias>();
  a->new_name = new_name;
  a->old_name = old_name;
  return (Node *)a;
}

Node *make_trigger(int replace, char *name, char *rel_name, int timing, Node *events,
                   Node *alias, int for_each, Node *when, char *comment, List *var_defs,
                   Node *block, char *end_name, const PSQL_YYLTYPE &loc) {
  auto *n = make_node<CreateTrigStmt>();
  n->replace = replace;
  n->language = pstrdup("PLSQL");
  n->trig_name = name;
  n->rel_name = rel_name;
  n->target_kind = pstrdup(rel_name ? "TABLE_OR_VIEW" : "DATABASE");
  n->timing = timing;
  if (events) {
    auto *e = (const TriggerEvent *)events;
    n->events = e->event;
    n->update_cols = e->cols;
  } else {
    n->events = 8;  // LOGON
  }
  if (alias) {
    n->new_alias = ((const TrigAlias *)alias)->new_name;
    n->old_alias = ((const TrigAlias *)alias)->old_name;
  }
  n->for_each = for_each;
  n->when_cond = when;
  n->comment = comment;
  n->var_defs = var_defs;
  auto *b = (StmtBlock *)block;
  n->body = b->stmts;
  n->exceptions = b->exceptions;
  b->exceptions = nullptr;
  // The END name need only be a tail of the trigger name.
  if (end_name) {
    size_t l = strlen(end_name), t = strlen(name);
    if (t < l || strncasecmp(name + (t - l), end_name, l) != 0) {
      set_err_pos(loc);
      add_parse_error(579, end_name, name);
    }
  }
  return (Node *)n;
}
