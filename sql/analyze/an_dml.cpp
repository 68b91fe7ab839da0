// INSERT, multi-table INSERT, UPDATE, DELETE and MERGE: the written table,
// the values, WHERE and RETURNING of each, and what each may not contain.
#include "sql/analyze/an_int.h"
#include "sql/nodes/print.h"

namespace {

inline constexpr int32_t TID_ROWVERSION = 28;

// The statement's option flags (WITH NO UNDO, REPLACE, IGNORE) reach the
// row operations through the plan.
Query *dml_query(int kind, int8_t mode, List *params, int32_t wait, const void *stmt) {
  Query *q = make_query(kind, nullptr, mode);
  q->caller_params = params;
  q->lock_wait = wait;
  q->stmt_opts = stmt ? ((const ParseNode *)stmt)->dml_flags : 0;
  q->read_only = 0;
  q->level = q;
  return q;
}

// A set operation and a plain SELECT have separate analyzers; both give back a Query.
Query *source_query(Query *outer, Node *sel, int8_t mode, List *params) {
  auto *s = (SelectStmt *)sel;
  return s->set_op ? parse_setop(outer, sel, mode, params) : parse_select(outer, sel, mode, params);
}

// A missing condition passes, so callers can hand over an optional clause unchecked.
void must_bool(Expr *e) {
  if (e && tid_of(e) != TID_BOOL) zm_raise(ERROR, ERR_MUST_BOOL);
}

bool has_own_aggr(Query *q, Expr *e) { return e && traver_check_expr(e, expr_contain_aggr, q, nullptr) == 1; }

// The SET target: a plain name among the written tables only.
ExprAttr *set_target(Query *q, Node *n) {
  // Drops an older pending error, so that one found after parse_ident belongs to this name.
  if (has_pending()) clear_pending();
  PosGuard pos;
  PosGuard::set(n);
  if (!n || n->tag != T_Ident) zm_raise(ERROR, 655);
  Expr *e = parse_ident(q, n);
  if (!e) {
    // The error left by parse_ident is more exact and goes first; without one the column is
    // reported as missing.
    if (has_pending()) zm_raise0();
    zm_raise(ERROR, ERR_FIELD_NO_EXIST, ((Ident *)n)->name);
  }
  // The name did resolve, so an error left on the way must not surface later.
  clear_pending();
  auto *a = (ExprAttr *)e;
  // Resolving is not enough: the target must be a real column, with a non-negative number, and not
  // of the row version type.
  if (e->tag != T_ExprAttr || a->col_no < 0 || tid_of(e) == TID_ROWVERSION)
    zm_raise(ERROR, ERR_FIELD_NO_MODI, ((Ident *)n)->name ? ((Ident *)n)->name : strof(n));
  return a;
}

// pos is 0 for an item with its own value; items fed by a multi-column subquery get the number of
// its output column, counted from 1.
SetItem *new_set_item(Expr *target, Expr *value, int32_t pos) {
  auto *si = (SetItem *)newNode(sizeof(SetItem), T_SetItem);
  si->target = target;
  si->value = value;
  si->pos = pos;
  return si;
}

}  // namespace

List *parse_insert_values(Query *q, List *items) {
  List *row = nullptr;
  for (List *c = items; c; c = c->next) {
    auto *ti = (TargetItem *)c->data.ptr;
    // An item without a value stays in the row as null, so the later values keep their positions.
    Expr *e = ti->val ? parse_expr(q, ti->val) : nullptr;
    if (e && ti->name) e->name = ti->name;
    row = lappend(row, e);
  }
  return row;
}

// The flag marks the query while the RETURNING items are parsed and is cleared at the end. INSERT,
// UPDATE and DELETE call this last, after their checks on aggregates.
void parse_returning(Query *q, List *items, List *into, bool bulk) {
  q->in_returning = 1;
  for (List *c = items; c; c = c->next) {
    auto *ti = (TargetItem *)c->data.ptr;
    q->returning = lappend(q->returning, parse_expr(q, ti->val));
  }
  q->into = into;
  q->bulk = bulk;
  q->in_returning = 0;
}

void parse_update_targets(Query *q, List *items, List *targets, List *all) {
  for (List *c = items; c; c = c->next) {
    auto *ut = (UpdateTarget *)c->data.ptr;
    // Narrowed for every item, since parsing the previous value may have widened the name scope to
    // all relations.
    q->from = targets;
    ExprAttr *col = set_target(q, ut->target);
    // SET values are the statement's outputs: an aggregate there is
    // analysed and then refused with the UPDATE's own error.
    int32_t phase = q->phase;
    q->phase = PH_TARGETS;
    Expr *v = nullptr;
    if (ut->val) {
      // The value may refer to every relation of the statement, while the target may name only a
      // written one.
      if (all) q->from = all;
      v = parse_expr(q, ut->val);
      if (has_own_aggr(q, v)) zm_raise(ERROR, 656);
    }
    // Puts back the caller's phase, so the next target is resolved under the same phase as the
    // first.
    q->phase = phase;
    q->set_items = lappend(q->set_items, new_set_item(col, v, 0));
  }
  // Leaves the wide scope in place, because the WHERE clause and the MERGE conditions are parsed
  // after this.
  q->from = all ? all : targets;
}

// Stands for output column i, counted from 0, of a subquery that assigns several columns. It takes
// type and precision from that column; if there is none, the type stays unset.
Expr *make_expr_attr_msublk(Query *q, Expr *sublink, int i) {
  auto *c = new_expr<ExprSubLinkCol>(T_ExprSubLinkCol);
  if (q) c->level = q->level;
  c->sublink = sublink;
  c->pos = i;
  Query *sub = ((ExprSubLink *)sublink)->sub;
  auto *t = sub ? (Expr *)nth(i, sub->targets) : nullptr;
  if (t) {
    c->type = t->type;
    c->prec = t->prec;
  }
  return c;
}

// Values come either from a SELECT, kept as a query of its own, or from VALUES rows, kept as a
// list of rows that are lists themselves.
Query *parse_insert(Node *node, int8_t mode, List *params) {
  auto *s = (InsertStmt *)node;
  Query *q = dml_query(QK_INSERT, mode, params, s->wait, s);
  q->dml_target = parse_relation(q, s->relation, 1);
  q->insert_cols = s->cols;
  if (s->select) {
    q->insert_src = source_query(q, s->select, mode, params);
  } else {
    for (List *r = s->values; r; r = r->next)
      q->insert_rows = lappend(q->insert_rows, parse_insert_values(q, (List *)r->data.ptr));
  }
  if (s->returning) parse_returning(q, s->returning, s->into, s->bulk);
  return q;
}

namespace {

// One INTO branch of a multi-table INSERT; its VALUES see the source.
Query *insert_branch(Node *node, int8_t mode, Query *src) {
  auto *s = (InsertStmt *)node;
  Query *q = dml_query(QK_INSERT, mode, nullptr, s->wait, s);
  q->dml_target = parse_relation(q, s->relation, 1);
  q->insert_cols = s->cols;
  // Only a plain table can be the target of a branch; anything else parse_relation returns is
  // refused.
  if (!q->dml_target || q->dml_target->tag != T_RTable) zm_raise(ERROR, ERR_VIEW_6025);
  // Parsed in the source query, so that names find the columns of its SELECT. Here insert_rows is
  // the single row itself, not a list of rows as in parse_insert.
  if (s->values) q->insert_rows = parse_insert_values(src, (List *)s->values->data.ptr);
  return q;
}

}  // namespace

Query *parse_insert_multi_tab(Node *node, int8_t mode, List *params) {
  auto *s = (InsertMultiTabStmt *)node;
  Query *q = dml_query(QK_MULTI_INSERT, mode, params, 0, s);
  q->branch_choice = s->is_all;
  // The source has to be analyzed before the branches, whose conditions and values refer to it.
  q->insert_src = source_query(q, s->select, mode, params);
  // With neither WHEN nor ELSE targets there is nothing to attach, and the query goes back with
  // its source alone.
  if (!s->whens && !s->else_targets) return q;
  auto *b = (MultiInsBranch *)newNode(sizeof(MultiInsBranch), T_MultiInsBranch);
  Query *src = q->insert_src;
  for (List *c = s->whens; c; c = c->next) {
    auto *w = (InsertWhen *)c->data.ptr;
    auto *wb = (InsWhenBranch *)newNode(sizeof(InsWhenBranch), T_InsWhenBranch);
    // The condition is tested on source rows, so it is parsed in the source query and not in the
    // INSERT.
    wb->cond = parse_cond(src, w->cond);
    for (List *t = w->targets; t; t = t->next)
      wb->queries = lappend(wb->queries, insert_branch((Node *)t->data.ptr, mode, src));
    b->whens = lappend(b->whens, wb);
  }
  for (List *t = s->else_targets; t; t = t->next)
    b->elses = lappend(b->elses, insert_branch((Node *)t->data.ptr, mode, src));
  q->multi_branches = lappend(q->multi_branches, b);
  return q;
}

Query *parse_update(Node *node, int8_t mode, List *params) {
  auto *s = (UpdateStmt *)node;
  Query *q = dml_query(QK_UPDATE, mode, params, s->wait, s);
  q->phase = PH_FROM;
  if (s->from) {
    parse_from_clause(q, s->from, 0);
    for (List *c = s->relations; c; c = c->next) {
      // A written table that already appears in FROM is reused, so it is not joined a second time.
      // One that does not is added to FROM together with its pending filter.
      Relation *r = find_parsed_relation(q, (RelationRef *)c->data.ptr, 2);
      if (!r) {
        r = parse_relation(q, (Node *)c->data.ptr, 2);
        q->from = lappend(q->from, r);
        take_pending_filter(q, r);
      }
      q->update_targets = lappend(q->update_targets, r);
    }
  } else {
    parse_from_clause(q, s->relations, 2);
    // Without a FROM clause all listed relations are written, and both fields share one list.
    q->update_targets = q->from;
  }
  q->phase = PH_WHERE;
  // SET (a, b) = (SELECT ...) is analyzed as one subquery; its output columns are then handed out
  // to the targets.
  if (s->sub_select) {
    auto *sl = make_node<SubqueryExpr>();
    sl->sub_type = 6;
    sl->op_name = const_cast<char *>("=");
    sl->subselect = s->sub_select;
    sl->no_lhs = true;
    q->multi_set_sublink = parse_expr(q, (Node *)sl);
    if (has_own_aggr(q, q->multi_set_sublink)) zm_raise(ERROR, 656);
    Query *sub = ((ExprSubLink *)q->multi_set_sublink)->sub;
    // Targets and output columns are paired by position, so the counts must agree before the loop.
    if (length(s->targets) != length(sub->targets)) zm_raise(ERROR, 1166);
    List *all = q->from;
    int pos = 0;
    for (List *c = s->targets; c; c = c->next, ++pos) {
      q->from = q->update_targets;
      ExprAttr *col = set_target(q, ((UpdateTarget *)c->data.ptr)->target);
      // The column reference counts from 0 and the set item from 1: the first target gets column 0
      // and pos 1, which sets it apart from the 0 of a plain item.
      q->set_items =
          lappend(q->set_items, new_set_item(col, make_expr_attr_msublk(q, q->multi_set_sublink, pos), pos + 1));
    }
    // The loop narrowed the scope to the written tables; WHERE needs all relations again.
    q->from = all;
  } else {
    parse_update_targets(q, s->targets, q->update_targets, q->from);
  }
  if (s->where) {
    q->where = parse_cond(q, s->where);
    must_bool(q->where);
  }
  q->phase = PH_DONE;
  // Tested after WHERE, so that aggregates collected from any clause so far are caught.
  if (q->aggrs) zm_raise(ERROR, 949);
  if (q->with_list) zm_raise(ERROR, 1231);
  if (s->cursor_name) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (s->returning) parse_returning(q, s->returning, s->into, s->bulk);
  return q;
}

Query *parse_delete(Node *node, int8_t mode, List *params) {
  auto *s = (DeleteStmt *)node;
  Query *q = dml_query(QK_DELETE, mode, params, s->wait, s);
  q->phase = PH_FROM;
  Relation *target = nullptr;
  if (s->from) {
    parse_from_clause(q, s->from, 0);
    // A target named in FROM is taken from there, so that the rows deleted are those of the joined
    // relation.
    target = find_parsed_relation(q, (RelationRef *)s->relation, 3);
  }
  // Otherwise the target is opened on its own and joins the FROM list, which lets WHERE refer to
  // it.
  if (!target) {
    target = parse_relation(q, s->relation, 3);
    if (!target) zm_raise(ERROR, ERR_TAB_NO_EXIST, ((RelationRef *)s->relation)->rel_name);
    q->from = lappend(q->from, target);
    take_pending_filter(q, target);
  }
  q->dml_target = target;
  q->phase = PH_WHERE;
  if (s->where) q->where = parse_cond(q, s->where);
  q->phase = PH_DONE;
  if (q->aggrs) zm_raise(ERROR, 950);
  if (q->with_list) zm_raise(ERROR, 1231);
  // Runs after the aggregate check, so an aggregate in WHERE is reported before a condition that
  // is not boolean.
  must_bool(q->where);
  if (s->cursor_name) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (s->returning) parse_returning(q, s->returning, s->into, s->bulk);
  return q;
}

Query *parse_mergeinto(Node *node, int8_t mode, List *params) {
  auto *s = (MergeIntoStmt *)node;
  // The analyzed source query itself becomes the MERGE query. The fields that dml_query sets for
  // other statements are therefore filled in by hand below.
  Query *q = parse_select(nullptr, s->source, mode, params);
  if (q->with_list) zm_raise(ERROR, 1231);
  q->caller_params = params;
  q->read_only = 0;
  q->lock_wait = s->wait;
  q->stmt_opts = s->dml_flags;
  q->dml_target = parse_relation(q, s->target, 7);
  // Bit 1 of actions stands for the update part and bit 2 for the insert part; a MERGE with both
  // has 3.
  if ((s->actions & 1) && s->update) {
    auto *u = (UpdateStmt *)s->update;
    for (List *c = u->relations; c; c = c->next) {
      Relation *r = find_parsed_relation(q, (RelationRef *)c->data.ptr, 2);
      // The written relation must already be part of the source query; unlike in UPDATE, it is not
      // added when missing.
      if (!r) zm_raise(ERROR, ERR_TAB_NO_EXIST, ((RelationRef *)c->data.ptr)->rel_name);
      q->update_targets = lappend(q->update_targets, r);
    }
    q->phase = PH_WHERE;
    parse_update_targets(q, u->targets, q->update_targets, q->from);
    // Parsed after the SET items, which leave the scope open to all relations. The delete
    // condition is parsed in the same scope.
    q->merge_upd_cond = parse_cond(q, s->update_where);
    must_bool(q->merge_upd_cond);
    q->merge_del_cond = parse_cond(q, s->delete_where);
    must_bool(q->merge_del_cond);
  }
  // The insert part is analyzed with the query marked as an INSERT; the final kind is set at the
  // end, so the update part has to come before this line.
  q->kind = QK_INSERT;
  if ((s->actions & 2) && s->insert) {
    auto *ins = (InsertStmt *)s->insert;
    q->insert_cols = ins->cols;
    q->phase = PH_WHERE;
    for (List *r = ins->values; r; r = r->next)
      q->insert_rows = lappend(q->insert_rows, parse_insert_values(q, (List *)r->data.ptr));
    q->merge_ins_cond = parse_cond(q, s->insert_where);
    must_bool(q->merge_ins_cond);
  }
  q->phase = PH_DONE;
  q->merge_flags = s->actions;
  q->kind = QK_MERGE;
  return q;
}
