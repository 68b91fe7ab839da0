// Rights trees (AuthChk): the rights a statement or an expression needs,
// collected to be tested later with the rights of whoever runs it (views,
// stored programs, triggers) and registered as dependencies.
//
// A tree ANDs the needs of different objects; OR joins only the ways of
// meeting one object's need: the right on any table, the object right, or
// the rights on every column of it the statement references. So a tree
// passes exactly when check_access_auth would (the corpus test holds them
// together): reading every FROM relation at any depth, the target's write
// right, and what DML reads besides. collect_expr_auth keeps every leaf of
// an expression (columns included), for dependency registration.
#include <vector>

#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_int.h"
#include "types/registry.h"

namespace {

// Raised from object_leaf while a tree is being collected, so a statement naming an unshared
// object of another database fails before any right is tested.
constexpr int E_OTHER_DB_OBJECT = 990;
constexpr int E_ROUTINE_UNUSABLE = 870;

// A leaf keeps the right itself in op, the field that holds AUTH_AND or AUTH_OR in an inner node.
// check_auth_tree takes every other op value for a right, so no right may share a value with those
// two. The node is zeroed on allocation, which leaves left and right null.
AuthChk *leaf(MemCtx *ctx, int right, int32_t obj, int32_t schema, int32_t owner, int kind) {
  auto *a = (AuthChk *)mc_alloc0(ctx, sizeof(AuthChk));
  a->op = right;
  a->obj_id = obj;
  a->schema_id = schema;
  a->owner_id = owner;
  a->obj_kind = kind;
  return a;
}

// The right on any table of the database.
AuthChk *any_table(MemCtx *ctx, int right) { return leaf(ctx, right, 0, 0, 0, OBJ_TABLE); }

bool is_view_rel(const Relation *r) { return r->tag == T_RSubQry && r->is_view; }
bool is_object(const Relation *r) { return r->tag == T_RTable || is_view_rel(r); }
// The owner of a table or view relation (a view's from its catalog
// record); 0 when unknown.
int32_t rel_owner(const Relation *r) {
  if (r->tag == T_RTable) return ((const RTable *)r)->table ? ((const RTable *)r)->table->owner_id : 0;
  if (r->tag == T_RSubQry && r->is_view && ((const RSubQry *)r)->view)
    return ((const CataTable *)((const RSubQry *)r)->view)->owner_id;
  return 0;
}

// The object leaf of a table or view; null for a system view. An object
// of another database must be shared to be named in a program.
AuthChk *object_leaf(MemCtx *ctx, Relation *r, int right) {
  // A db_id of 0 counts as the current database. From another database only a table with sys_flag
  // set passes; a view raises the error whatever its id, because this test comes before the system
  // view exit below.
  if (r->db_id && r->db_id != curr_thd->db_id) {
    bool shared = r->tag == T_RTable && ((RTable *)r)->table && ((RTable *)r)->table->sys_flag;
    if (!shared) zm_raise(ERROR, E_OTHER_DB_OBJECT, r->name ? r->name : "");
  }
  // Null means "nothing needed" here, and callers have to stop on it. Passed on to make_auth_or it
  // would merely be dropped, and the any-table right would then be demanded for a system view.
  if (is_view_rel(r) && r->obj_id < SYS_OBJ_ID_LIMIT) return nullptr;
  return leaf(ctx, right, r->obj_id, r->schema_id, rel_owner(r), r->tag == T_RTable ? OBJ_TABLE : OBJ_VIEW);
}

// Schema and owner stay 0, as in the column checks that rel_read_ok and check_field_auth make with
// with_ids false.
AuthChk *column_leaf(MemCtx *ctx, Relation *r, int32_t col, int right) {
  return leaf(ctx, right, column_auth_id(r->obj_id, col), 0, 0, r->tag == T_RTable ? OBJ_COLUMN : OBJ_VIEW_COLUMN);
}

// Follows a reference down through nested joins to the relation that owns the column. For a join
// over a join over table T, the loop steps twice and returns the reference whose rel is T. It
// stops at a FROM sub-query, returning the reference into it, and gives null when a join column is
// an expression or the column number is outside the join's columns. The result may have a null
// rel, which callers test.
ExprAttr *base_attr(Expr *e) {
  while (e && e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    if (!a->rel || a->rel->tag != T_RSubJoin) return a;
    if (a->col_no < 0 || a->col_no >= a->rel->col_num) return nullptr;
    e = a->rel->cols[a->col_no]->expr;
  }
  return nullptr;
}

// One object's alternatives: any table, the object, or all of `cols`.
AuthChk *alternatives(MemCtx *ctx, Relation *r, int right, const std::vector<int32_t> &cols) {
  AuthChk *obj = object_leaf(ctx, r, right);
  if (!obj) return nullptr;
  AuthChk *all_cols = nullptr;
  for (int32_t c : cols) all_cols = make_auth_and(ctx, all_cols, column_leaf(ctx, r, c, right));
  return make_auth_or(ctx, make_auth_or(ctx, any_table(ctx, right), obj), all_cols);
}

// Sub-links are entered because a correlated sub-query may hold the only reference to a column of
// the outer block. FROM sub-queries are not entered, as they are collected as blocks of their own.
// The list therefore also holds references to other relations, which the caller filters out.
void gather_refs(Query *q, std::vector<ExprAttr *> &out) {
  for (List *c = q->attrs; c; c = c->next) out.push_back((ExprAttr *)lfirst(c));
  for (List *c = q->sublinks; c; c = c->next) {
    auto *s = (ExprSubLink *)lfirst(c);
    if (s->sub) gather_refs(s->sub, out);
  }
}

// Expression leaves other than columns: routines, sequences, types.
struct Walk {
  MemCtx *ctx;
  int right;
  bool columns;
};
AuthChk *expr_tree(const Walk &w, Expr *e);

AuthChk *list_tree(const Walk &w, List *l) {
  AuthChk *t = nullptr;
  for (List *c = l; c; c = c->next) t = make_auth_and(w.ctx, t, expr_tree(w, (Expr *)lfirst(c)));
  return t;
}

AuthChk *type_leaf(const Walk &w, TType *t) {
  // A type without a udt_id is not user-defined and adds no need.
  if (!t || !t->udt_id) return nullptr;
  return leaf(w.ctx, w.right, t->udt_id, 0, 0, OBJ_UDT);
}

AuthChk *call_tree(const Walk &w, ExprCall *c) {
  auto *m = (Method *)c->func;
  if (c->call_flags == 0 && m && m->name && !strcmp(m->name, "NEXTVAL") && c->argc == 2) {
    // The arguments are the database id and the sequence id (make_seq_expr).
    auto *db = (ExprConst *)lfirst(c->args);
    auto *id = (ExprConst *)lfirst(c->args->next);
    // Without two constants there are no ids to look up, so the call adds no leaf.
    if (!db || db->tag != T_ExprConst || !id || id->tag != T_ExprConst) return nullptr;
    // seq_ids fills in the schema and then the owner of the sequence; the object id is the second
    // argument itself.
    int32_t ids[2] = {0, 0};
    if (!g_plan_door.seq_ids(db->val.data.i4, id->val.data.i4, ids))
      zm_raise(ERROR, ERR_SEQ_NO_EXIST, c->name ? c->name : "");
    return leaf(w.ctx, RIGHT_UPDATE, id->val.data.i4, ids[0], ids[1], OBJ_SEQ);
  }
  AuthChk *t = nullptr;
  if (c->call_flags == 1) {
    // routine_ids fills in the object, schema and owner ids, in that order.
    int32_t ids[3] = {0, 0, 0};
    if (!g_plan_door.routine_ids(c->func, ids)) zm_raise(ERROR, E_ROUTINE_UNUSABLE, c->fname ? c->fname : "");
    t = leaf(w.ctx, w.right, ids[0], ids[1], ids[2], OBJ_PROC);
  }
  // Arguments are walked for every call except NEXTVAL, so a routine nested in another call's
  // arguments gets its own leaf.
  return make_auth_and(w.ctx, t, list_tree(w, c->args));
}

AuthChk *expr_tree(const Walk &w, Expr *e) {
  if (!e) return nullptr;
  MemCtx *ctx = w.ctx;
  switch ((int32_t)e->tag) {
    case T_ExprAttr: {
      if (!w.columns) return nullptr;
      auto *a = (ExprAttr *)e;
      if (!a->rel) return nullptr;
      // A table or view ends the descent with a column leaf; a pseudo column, with a negative
      // number, has none.
      if (is_object(a->rel)) return a->col_no < 0 ? nullptr : column_leaf(ctx, a->rel, a->col_no, w.right);
      if (a->col_no < 0 || a->col_no >= a->rel->col_num) return nullptr;
      // Through a join or FROM sub-query the walk goes on into the expression that defines the
      // column. If column 0 of a sub-query is a + b, a reference to it yields the leaves of both a
      // and b. base_attr, by contrast, stops at the sub-query.
      return expr_tree(w, a->rel->cols[a->col_no]->expr);
    }
    case T_ExprCall: return call_tree(w, (ExprCall *)e);
    case T_ExprSubLink: {
      auto *s = (ExprSubLink *)e;
      return s->sub ? collect_access_auth(ctx, s->sub) : nullptr;
    }
    case T_ExprConstructor:
      return make_auth_and(ctx, type_leaf(w, e->type), list_tree(w, ((ExprConstructor *)e)->args));
    case T_ExprMemberObj:
    case T_ExprElemNTab:
    case T_ExprElemVarray: {
      Expr *base = e->tag == T_ExprMemberObj ? ((ExprMember *)e)->base : ((ExprElem *)e)->base;
      // The need falls on the type of the base, the object or collection being accessed, and not
      // on the type of the member or element taken from it.
      return make_auth_and(ctx, base ? type_leaf(w, base->type) : nullptr, expr_tree(w, base));
    }
    case T_ExprCast: return expr_tree(w, ((ExprCast *)e)->arg);
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprPrior: return expr_tree(w, ((ExprUnary *)e)->arg);
    case T_ExprNot: return expr_tree(w, ((ExprNot *)e)->arg);
    case T_ExprIn: return expr_tree(w, ((ExprIn *)e)->x);
    case T_ExprOp: {
      auto *o = (ExprOp *)e;
      return make_auth_and(ctx, expr_tree(w, o->left), expr_tree(w, o->right));
    }
    case T_ExprBetween: {
      auto *b = (ExprBetween *)e;
      return make_auth_and(ctx, make_auth_and(ctx, expr_tree(w, b->low), expr_tree(w, b->high)), expr_tree(w, b->x));
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto *b = (ExprBool *)e;
      return make_auth_and(ctx, expr_tree(w, b->left), expr_tree(w, b->right));
    }
    case T_ExprMax2:
    case T_ExprMin2: {
      auto *m = (ExprMax2 *)e;
      return make_auth_and(ctx, expr_tree(w, m->left), expr_tree(w, m->right));
    }
    case T_ExprWhen: {
      auto *x = (ExprWhen *)e;
      return make_auth_and(ctx, expr_tree(w, x->cond), expr_tree(w, x->result));
    }
    case T_ExprNvl: {
      auto *n = (ExprNvl *)e;
      return make_auth_and(ctx, make_auth_and(ctx, expr_tree(w, n->arg), expr_tree(w, n->repl)), expr_tree(w, n->third));
    }
    case T_ExprLeast:
    case T_ExprGreatest: return list_tree(w, ((ExprArgs *)e)->args);
    case T_ExprVIn: return list_tree(w, ((ExprVIn *)e)->xs);
    case T_ExprCase: {
      auto *c = (ExprCase *)e;
      return make_auth_and(ctx, list_tree(w, c->whens), expr_tree(w, c->else_expr));
    }
    default: return nullptr;
  }
}

AuthChk *block_read_tree(MemCtx *ctx, Query *q);

// One FROM relation of block q, read.
AuthChk *rel_read_tree(MemCtx *ctx, Query *q, Relation *r) {
  switch ((int32_t)r->tag) {
    case T_RSubJoin: {
      auto *j = (RSubJoin *)r;
      AuthChk *l = j->left ? rel_read_tree(ctx, q, j->left) : nullptr;
      return make_auth_and(ctx, l, j->right ? rel_read_tree(ctx, q, j->right) : nullptr);
    }
    case T_RSubQry:
      // A plain sub-query is collected as its own block, so the references of the outer block play
      // no part in it. A view falls through and is treated like a table: its own right is needed,
      // and its defining query is not opened.
      if (!r->is_view) return ((RSubQry *)r)->query ? block_read_tree(ctx, ((RSubQry *)r)->query) : nullptr;
      [[fallthrough]];
    case T_RTable: {
      std::vector<ExprAttr *> refs;
      gather_refs(q, refs);
      std::vector<int32_t> cols;
      for (ExprAttr *a : refs) {
        ExprAttr *b = base_attr(a);
        // Relations are compared by pointer, so a table listed twice in FROM gets a separate tree
        // for each occurrence, each with only the columns referenced through it.
        if (b && b->rel == r && b->col_no >= 0) cols.push_back(b->col_no);
      }
      return alternatives(ctx, r, RIGHT_READ, cols);
    }
    case T_RSetOp: return collect_set_auth(ctx, (RSetOp *)r);
    default: return nullptr;
  }
}

AuthChk *sublinks_tree(MemCtx *ctx, Query *q) {
  AuthChk *t = nullptr;
  for (List *c = q->sublinks; c; c = c->next) {
    auto *s = (ExprSubLink *)lfirst(c);
    if (s->sub) t = make_auth_and(ctx, t, collect_access_auth(ctx, s->sub));
  }
  return t;
}

// Routines, sequences (NEXTVAL: the update right) and types the block's
// expressions call; the columns they read are the relations' business.
AuthChk *calls_tree(MemCtx *ctx, Query *q) {
  Walk w{ctx, RIGHT_READ, false};
  // Columns are off in this walk, but expr_tree still collects a sub-link it meets, and
  // sublinks_tree collects the block's sub-links too. The repeated need is joined by AND and
  // changes no answer.
  AuthChk *t = list_tree(w, q->targets);
  t = make_auth_and(ctx, t, expr_tree(w, q->where));
  t = make_auth_and(ctx, t, expr_tree(w, q->having));
  for (List *c = q->set_items; c; c = c->next) t = make_auth_and(ctx, t, expr_tree(w, ((SetItem *)lfirst(c))->value));
  for (List *r = q->insert_rows; r; r = r->next) t = make_auth_and(ctx, t, list_tree(w, (List *)lfirst(r)));
  return make_auth_and(ctx, t, list_tree(w, q->returning));
}

AuthChk *block_read_tree(MemCtx *ctx, Query *q) {
  if (q->setop) return collect_set_auth(ctx, (RSetOp *)q->setop);
  AuthChk *t = nullptr;
  for (List *c = q->from; c; c = c->next) t = make_auth_and(ctx, t, rel_read_tree(ctx, q, (Relation *)lfirst(c)));
  t = make_auth_and(ctx, t, calls_tree(ctx, q));
  return make_auth_and(ctx, t, sublinks_tree(ctx, q));
}

// A target may be marked in any of three places, and a relation found in one of them is not
// read-checked as a whole.
bool is_dml_target(Query *q, Relation *r) { return r == q->dml_target || r->is_target || member(r, q->update_targets); }

AuthChk *other_rels_tree(MemCtx *ctx, Query *q, Relation *r) {
  // DELETE FROM t without WHERE or RETURNING thus needs no read right on t. The target's columns
  // that are read come in one by one through exprs_read_tree.
  if (is_dml_target(q, r)) return nullptr;
  if (r->tag == T_RSubJoin) {
    auto *j = (RSubJoin *)r;
    AuthChk *l = j->left ? other_rels_tree(ctx, q, j->left) : nullptr;
    return make_auth_and(ctx, l, j->right ? other_rels_tree(ctx, q, j->right) : nullptr);
  }
  return rel_read_tree(ctx, q, r);
}

// Read need of one column reference: its column or its object.
AuthChk *attr_read_tree(MemCtx *ctx, ExprAttr *a) {
  ExprAttr *b = base_attr(a);
  if (!b || !b->rel || !is_object(b->rel)) return nullptr;
  AuthChk *obj = object_leaf(ctx, b->rel, RIGHT_READ);
  if (!obj) return nullptr;
  AuthChk *alt = make_auth_or(ctx, any_table(ctx, RIGHT_READ), obj);
  return b->col_no < 0 ? alt : make_auth_or(ctx, alt, column_leaf(ctx, b->rel, b->col_no, RIGHT_READ));
}

int refs_of(Expr *e, void *out, void *) {
  if (e->tag == T_ExprAttr) ((std::vector<ExprAttr *> *)out)->push_back((ExprAttr *)e);
  // Operands of constructor and member nodes are not reached by the ordinary walk, so they are
  // walked from here and 0 is returned for the node itself. A sub-link also answers 0, since
  // sublinks_tree collects its block.
  if (hidden_operands(e, [&](Expr *op) { traver_expr(op, refs_of, out, nullptr); })) return 0;
  return e->tag != T_ExprSubLink;
}

AuthChk *exprs_read_tree(MemCtx *ctx, Query *q) {
  std::vector<ExprAttr *> refs;
  traver_expr(q->where, refs_of, &refs, nullptr);
  for (List *c = q->set_items; c; c = c->next) traver_expr(((SetItem *)lfirst(c))->value, refs_of, &refs, nullptr);
  for (List *c = q->returning; c; c = c->next) traver_expr((Expr *)lfirst(c), refs_of, &refs, nullptr);
  AuthChk *t = nullptr;
  for (ExprAttr *a : refs) t = make_auth_and(ctx, t, attr_read_tree(ctx, a));
  return t;
}

// What UPDATE, DELETE and MERGE read.
AuthChk *dml_reads_tree(MemCtx *ctx, Query *q) {
  AuthChk *t = nullptr;
  for (List *c = q->from; c; c = c->next) t = make_auth_and(ctx, t, other_rels_tree(ctx, q, (Relation *)lfirst(c)));
  return make_auth_and(ctx, t, exprs_read_tree(ctx, q));
}

AuthChk *target_tree(MemCtx *ctx, Relation *r, int right) {
  if (!r) return nullptr;
  switch ((int32_t)r->tag) {
    case T_RSubJoin: {
      auto *j = (RSubJoin *)r;
      // Either side may be null, which the test at the top of target_tree absorbs.
      return make_auth_and(ctx, target_tree(ctx, j->left, right), target_tree(ctx, j->right, right));
    }
    case T_RSubQry:
      // Writing through a sub-query needs the right on every relation of its FROM list. A view
      // needs the right on the view itself.
      if (!r->is_view) {
        AuthChk *t = nullptr;
        Query *sub = ((RSubQry *)r)->query;
        for (List *c = sub ? sub->from : nullptr; c; c = c->next)
          t = make_auth_and(ctx, t, target_tree(ctx, (Relation *)lfirst(c), right));
        return t;
      }
      [[fallthrough]];
    case T_RTable: {
      AuthChk *obj = object_leaf(ctx, r, right);
      return obj ? make_auth_or(ctx, any_table(ctx, right), obj) : nullptr;
    }
    default: return nullptr;
  }
}

// Update right on the targets, or on every SET column.
AuthChk *update_targets_tree(MemCtx *ctx, Query *q) {
  AuthChk *tabs = nullptr;
  for (List *c = q->update_targets; c; c = c->next)
    tabs = make_auth_and(ctx, tabs, target_tree(ctx, (Relation *)lfirst(c), RIGHT_UPDATE));
  // With columns on, expr_tree takes a SET target down through joins and sub-queries to the column
  // of the table or view beneath.
  Walk w{ctx, RIGHT_UPDATE, true};
  AuthChk *cols = nullptr;
  for (List *c = q->set_items; c; c = c->next) {
    Expr *tgt = ((SetItem *)lfirst(c))->target;
    if (tgt && tgt->tag == T_ExprAttr && ((ExprAttr *)tgt)->col_no >= 0) cols = make_auth_and(ctx, cols, expr_tree(w, tgt));
  }
  // UPDATE t SET a = 1, b = 2 gives (any table OR t) OR (a AND b), all on the update right. If no
  // SET target is an ordinary column, only the table alternatives remain.
  return cols ? make_auth_or(ctx, tabs, cols) : tabs;
}

AuthChk *insert_target_tree(MemCtx *ctx, Query *q) {
  return q->skip_target_auth ? nullptr : target_tree(ctx, q->dml_target, RIGHT_INSERT);
}

}  // namespace

// A null tree means no need, so the other operand is returned as it is, without a new node. That
// lets callers start from null and fold needs in a loop. Operands are linked, not copied.
AuthChk *make_auth_and(MemCtx *ctx, AuthChk *a, AuthChk *b) {
  if (!a) return b;
  if (!b) return a;
  auto *n = (AuthChk *)mc_alloc0(ctx, sizeof(AuthChk));
  n->op = AUTH_AND;
  n->left = a;
  n->right = b;
  return n;
}

// Null is dropped here too, meaning "no such alternative" and not "already met". A caller whose
// object needs no right must return null itself before building an OR.
AuthChk *make_auth_or(MemCtx *ctx, AuthChk *a, AuthChk *b) {
  if (!a) return b;
  if (!b) return a;
  auto *n = (AuthChk *)mc_alloc0(ctx, sizeof(AuthChk));
  n->op = AUTH_OR;
  n->left = a;
  n->right = b;
  return n;
}

AuthChk *collect_expr_auth(MemCtx *ctx, Expr *e, int right) { return expr_tree(Walk{ctx, right, true}, e); }

AuthChk *collect_attrs_auth(MemCtx *ctx, List *exprs, int right) { return list_tree(Walk{ctx, right, true}, exprs); }

// Gives bare object leaves, without the any-table or column alternatives that the statement trees
// add. r must not be null.
AuthChk *collect_relation_auth(MemCtx *ctx, Relation *r, int right) {
  switch ((int32_t)r->tag) {
    case T_RSubJoin: {
      auto *j = (RSubJoin *)r;
      // The right side is collected first, so if both sides name an unshared object of another
      // database, the error names the one on the right. The node still keeps left and right in
      // their places.
      AuthChk *rt = j->right ? collect_relation_auth(ctx, j->right, right) : nullptr;
      AuthChk *lt = j->left ? collect_relation_auth(ctx, j->left, right) : nullptr;
      return make_auth_and(ctx, lt, rt);
    }
    case T_RSubQry:
      if (!r->is_view) {
        Query *sub = ((RSubQry *)r)->query;
        return sub ? collect_relations_auth(ctx, sub->from, right) : nullptr;
      }
      return object_leaf(ctx, r, right);
    case T_RTable: return object_leaf(ctx, r, right);
    default: return nullptr;
  }
}

AuthChk *collect_relations_auth(MemCtx *ctx, List *rels, int right) {
  AuthChk *t = nullptr;
  for (List *c = rels; c; c = c->next) t = make_auth_and(ctx, t, collect_relation_auth(ctx, (Relation *)lfirst(c), right));
  return t;
}

AuthChk *collect_set_auth(MemCtx *ctx, RSetOp *s) {
  AuthChk *t = nullptr;
  // An arm is either a nested set operation or a sub-query. Each sub-query goes through
  // collect_access_auth as a full statement, and the needs of both arms are joined by AND.
  for (Relation *arm : {s->left, s->right}) {
    if (!arm) continue;
    if (arm->tag == T_RSetOp) {
      t = make_auth_and(ctx, t, collect_set_auth(ctx, (RSetOp *)arm));
    } else if (arm->tag == T_RSubQry && ((RSubQry *)arm)->query) {
      t = make_auth_and(ctx, t, collect_access_auth(ctx, ((RSubQry *)arm)->query));
    }
  }
  return t;
}

AuthChk *collect_access_auth(MemCtx *ctx, Query *q) {
  // The source query of an INSERT is a statement of its own, and its needs are added to those of
  // the target.
  AuthChk *t = q->insert_src ? collect_access_auth(ctx, q->insert_src) : nullptr;
  switch (q->kind) {
    // Returns at once because block_read_tree has already added the calls and sub-links that the
    // other kinds get after the switch.
    case QK_SELECT: return make_auth_and(ctx, t, block_read_tree(ctx, q));
    case QK_UPDATE:
      t = make_auth_and(ctx, t, update_targets_tree(ctx, q));
      t = make_auth_and(ctx, t, dml_reads_tree(ctx, q));
      break;
    case QK_INSERT: t = make_auth_and(ctx, t, insert_target_tree(ctx, q)); break;
    case QK_DELETE:
      t = make_auth_and(ctx, t, target_tree(ctx, q->dml_target, RIGHT_DELETE));
      t = make_auth_and(ctx, t, dml_reads_tree(ctx, q));
      break;
    case QK_MULTI_INSERT:
      for (List *b = q->multi_branches; b; b = b->next) {
        auto *mb = (MultiInsBranch *)lfirst(b);
        for (List *w = mb->whens; w; w = w->next)
          for (List *i = ((InsWhenBranch *)lfirst(w))->queries; i; i = i->next)
            t = make_auth_and(ctx, t, insert_target_tree(ctx, (Query *)lfirst(i)));
        for (List *i = mb->elses; i; i = i->next) t = make_auth_and(ctx, t, insert_target_tree(ctx, (Query *)lfirst(i)));
      }
      return t;
    case QK_MERGE:
      // MERGE reads every FROM relation as a whole, the target included, where UPDATE and DELETE
      // leave their targets out.
      for (List *c = q->from; c; c = c->next) t = make_auth_and(ctx, t, rel_read_tree(ctx, q, (Relation *)lfirst(c)));
      // Bit 1 of merge_flags asks for the update right and bit 2 for the insert right; a value of
      // 3 needs both.
      if (q->merge_flags & 1) t = make_auth_and(ctx, t, update_targets_tree(ctx, q));
      if (q->merge_flags & 2) t = make_auth_and(ctx, t, target_tree(ctx, q->dml_target, RIGHT_INSERT));
      break;
    default: return nullptr;
  }
  t = make_auth_and(ctx, t, calls_tree(ctx, q));
  return make_auth_and(ctx, t, sublinks_tree(ctx, q));
}

// The user is passed in, so one tree can be tested for different users. A null tree passes. Both
// AND and OR stop at the first side that settles the answer.
bool check_auth_tree(int32_t user, AuthChk *t) {
  if (!t) return true;
  if (t->op == AUTH_AND) return check_auth_tree(user, t->left) && check_auth_tree(user, t->right);
  if (t->op == AUTH_OR) return check_auth_tree(user, t->left) || check_auth_tree(user, t->right);
  // A leaf stores no database id, so it is tested in the current thread's database. Here op is the
  // right to ask for.
  return g_cata_door.check_auth(curr_thd->db_id, user, t->obj_id, t->schema_id, t->owner_id, (int8_t)t->obj_kind, t->op);
}
