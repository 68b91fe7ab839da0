// Action helpers of the table grammar: ALTER TABLE pieces, storage
// properties, partitioning, column definitions, constraints, constraint
// states and CREATE TABLE ... AS SELECT.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/parser/parse_actions.h"

AlterTableStmt *make_alter_table(int sub_kind) {
  auto *n = make_node<AlterTableStmt>();
  n->sub_kind = sub_kind;
  return n;
}

Node *make_alter_cols(List *add, List *alter, List *drop, int behavior, int force) {
  AlterTableStmt *n = make_alter_table(0);
  n->add_cols = add;
  n->alter_cols = alter;
  n->drop_cols = drop;
  n->behavior = behavior;
  n->force = force;
  return (Node *)n;
}

Node *make_alter_col_item(int action, char *col, Node *expr) {
  auto *n = make_node<AlterColumnItem>();
  n->action = action;
  n->col_name = col;
  n->expr = expr;
  return (Node *)n;
}

// DEFAULT NULL (untyped) is the same as no default.
Node *default_expr_or_null(Node *expr) {
  if (is_a(expr, T_ConstExpr)) {
    auto *c = (ConstExpr *)expr;
    if (c->val.tag == T_Null && !c->type_name) return nullptr;
  }
  return expr;
}

// ---- storage properties ----

// The mend of the clause merge: a clause that names a field replaces the
// earlier value of that field, so that of two contradicting clauses
// (COMPRESS / NOCOMPRESS, CACHE / NOCACHE / CACHE READS, LOGGING /
// NOLOGGING, two PCTFREE) the last one wins. Flags of different families
// still accumulate.
namespace {

constexpr int kCacheFlags = 2 | 4 | 8;
constexpr int kLoggingFlags = 16 | 32;

StorePropAcc *new_acc() {
  auto *acc = (StorePropAcc *)mc_alloc0(curr_mem(), sizeof(StorePropAcc));
  acc->prop = make_node<StoreProp>();
  return acc;
}

}  // namespace

void *store_prop_new(StorePropField field, int value) {
  StorePropAcc *acc = new_acc();
  StoreProp *p = acc->prop;
  switch (field) {
    case SP_HOTSPOT: p->hotspot = value; break;
    case SP_COPY_NUM: p->copy_num = value; break;
    case SP_PCT_FREE: p->pct_free = value; break;
    case SP_FLAG: p->flag = value; break;
    case SP_COMPRESS: p->compress = value; break;
    case SP_ZONE: p->zone = value; break;
  }
  acc->named = 1u << field;
  return acc;
}

// PCTFREE 0..99 (the message says 0..90).
void *store_prop_pctfree(int n, const PSQL_YYLTYPE &loc) {
  if (n < 0 || n > 99) {
    set_err_pos(loc);
    add_parse_error(ERR_PCT_FREE);
  }
  return store_prop_new(SP_PCT_FREE, n);
}

// PCTUSED 1..100 (the message says 10..100), kept as 100 - n.
void *store_prop_pctused(int n, const PSQL_YYLTYPE &loc) {
  if (n < 1 || n > 100) {
    set_err_pos(loc);
    add_parse_error(ERR_PCT_USED);
  }
  return store_prop_new(SP_PCT_FREE, 100 - n);
}

void *store_props_merge(StorePropAcc *acc, StorePropAcc *prop) {
  if (!prop) return acc;  // INITRANS, MAXTRANS, COMPUTE STATISTICS, PCTVERSION
  if (!acc) return prop;
  StoreProp *a = acc->prop;
  const StoreProp *p = prop->prop;
  uint32_t named = prop->named;
  if (named & 1u << SP_HOTSPOT) a->hotspot = p->hotspot;
  if (named & 1u << SP_COPY_NUM) a->copy_num = p->copy_num;
  if (named & 1u << SP_PCT_FREE) a->pct_free = p->pct_free;
  if (named & 1u << SP_COMPRESS) a->compress = p->compress;
  if (named & 1u << SP_ZONE) a->zone = p->zone;
  if (named & 1u << SP_FLAG) {
    if (p->flag & kCacheFlags) a->flag &= ~kCacheFlags;
    if (p->flag & kLoggingFlags) a->flag &= ~kLoggingFlags;
    a->flag |= p->flag;
  }
  acc->named |= named;
  return acc;
}

Node *store_props_done(StorePropAcc *acc) { return acc ? (Node *)acc->prop : nullptr; }

// ---- partitions ----

Node *make_parti_prop(int method, List *keys, List *items, List *names, int count,
                      int interval) {
  auto *n = make_node<PartiProp>();
  n->method = method;
  n->keys = keys;
  n->items = items;
  n->parti_names = names;
  n->count = count;
  n->interval = interval;
  return (Node *)n;
}

// INTERVAL n unit: unit << 24 | n, n within 1..2^24 - 1.
int parti_interval(int n, int unit, const PSQL_YYLTYPE &loc) {
  if ((uint32_t)n < 1 || (uint32_t)n > 0xFFFFFF) {
    set_err_pos(loc);
    add_parse_error(1208);
  }
  return (int)((uint32_t)unit << 24 | (uint32_t)n);
}

Node *make_parti_item(char *name, List *values) {
  auto *n = make_node<PartiItem>();
  n->name = name;
  n->values = values;
  return (Node *)n;
}

// ---- constraint states ----

void *make_which_constraint(int kind, char *name, List *cols) {
  auto *w = (WhichConstraint *)mc_alloc0(curr_mem(), sizeof(WhichConstraint));
  w->kind = kind;
  w->name = name;
  w->cols = cols;
  return w;
}

Node *make_constraint_prop(WhichConstraint *which, int enable, int validate, char *exceptions,
                           int cascade) {
  auto *n = make_node<ConstraintProp>();
  n->contype = which->kind;
  n->name = which->name;
  n->cols = which->cols;
  n->enable = enable;
  n->validate = validate;
  n->exceptions = exceptions;
  n->cascade = cascade;
  return (Node *)n;
}

// ---- columns and constraints ----

Node *make_column_def(char *name, Node *type, Node *serial, List *quals, char *collate,
                      char *comment, const PSQL_YYLTYPE &loc) {
  auto *n = make_node<ColumnSpec>();
  n->col_name = name;
  n->type_name = type;
  n->serial = serial;
  n->is_serial = serial != nullptr;
  n->constraints = quals;
  n->comment = comment;
  set_pos(n, loc);
  if (collate) {
    set_err_pos(loc);
    add_parse_error(ERR_NO_SUP_COLLATE, collate);
  }
  return (Node *)n;
}

// The CONSTRAINT name is set after the element is built, so it replaces a
// FOREIGN KEY's own name.
Node *set_constraint_name(Node *constraint, char *name) {
  if (is_a(constraint, T_ConstraintDef))
    ((ConstraintDef *)constraint)->name = name;
  else if (is_a(constraint, T_FkConstraint))
    ((FkConstraint *)constraint)->constr_name = name;
  return constraint;
}

Node *make_constraint(int contype, Node *expr, int enabled) {
  auto *n = make_node<ConstraintDef>();
  n->contype = contype;
  n->check_expr = expr;
  n->enabled = enabled;
  return (Node *)n;
}

Node *make_fk(char *name, List *fk_attrs, char *pk_table, List *pk_attrs, char *match,
              int actions, int attrs, int enabled) {
  auto *n = make_node<FkConstraint>();
  n->constr_name = name;
  n->fk_attrs = fk_attrs;
  n->pk_table = pk_table;
  n->pk_attrs = pk_attrs;
  n->match_type = match;
  n->actions = actions;
  n->deferrable = attrs & 1;
  n->initdeferred = (attrs & 2) != 0;
  n->enabled = enabled;
  return (Node *)n;
}

// Both clauses: deferrability | time; INITIALLY DEFERRED needs DEFERRABLE.
int constraint_attr(int deferrable, int time, const PSQL_YYLTYPE &loc) {
  if (time == 2 && deferrable == 0) {
    set_err_pos(loc);
    add_parse_error(ERR_INI_DEFER);
  }
  return deferrable | time;
}

// CREATE TABLE ... AS SELECT: the new table goes on the leftmost simple
// SELECT of the query.
Node *make_ctas(Node *select, char *name, int temp, int if_not_exists, List *cols, const PSQL_YYLTYPE &loc) {
  auto *s = (SelectStmt *)select;
  while (s->set_op && s->larg) s = (SelectStmt *)s->larg;
  // No SELECT syntax names a new table, so this cannot fire today; it
  // keeps a second target from being set silently.
  if (s->into_table) {
    set_err_pos(loc);
    add_parse_error(ERR_AS_INTO);
  }
  s->into_table = name;
  s->into_temp = (uint8_t)temp;
  s->into_if_not_exists = if_not_exists != 0;
  s->into_cols = cols;
  return select;
}
