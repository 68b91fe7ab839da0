// The immediate rights check of a statement (check_access_auth), run by
// `plan` before anything is planned: error 168 at the first right the
// current user lacks.
//
// Reading: every FROM relation of every block passes by its table (or
// view) read right, or else by read rights on each real column of it that
// the statement references, at any depth; a relation referenced by no
// real column (SELECT COUNT(*), SELECT ROWID) needs the table right. A FROM
// sub-query is checked as a block of its own, so an expression column of
// it never stands in for the rights on what it reads. Writing: the target
// needs the statement's right (UPDATE: or the update right on every SET
// column). Besides, INSERT checks the sub-links of its VALUES, and UPDATE,
// DELETE and MERGE read-check what they read: WHERE, the other FROM/USING
// relations, SET values and RETURNING. System views (id below 100) need
// nothing; rights on system tables are sys_check_auth's rules.
#include <vector>

#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_int.h"

namespace {

bool has_right(int32_t db, int32_t user, int32_t obj, int32_t schema, int32_t owner, int kind, int right) {
  return g_cata_door.check_auth(db, user, obj, schema, owner, kind, right);
}

[[noreturn]] void no_auth() {
  zm_raise(ERROR, ERR_NO_AUTH);
  __builtin_unreachable();
}

bool is_view_rel(const Relation *r) { return r->tag == T_RSubQry && r->is_view; }
bool is_sys_view(const Relation *r) { return is_view_rel(r) && r->obj_id < SYS_OBJ_ID_LIMIT; }

// A column reference followed down through join columns to the relation
// that owns it; null when it ends in an expression.
ExprAttr *base_attr(Expr *e) {
  while (e && e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    if (!a->rel || a->rel->tag != T_RSubJoin) return a;
    if (a->col_no < 0 || a->col_no >= a->rel->col_num) return nullptr;
    e = a->rel->cols[a->col_no]->expr;
  }
  return nullptr;
}

// The owner of a table or view relation (a view's from its catalog
// record); 0 when unknown.
int32_t rel_owner(const Relation *r) {
  if (r->tag == T_RTable) return ((const RTable *)r)->table ? ((const RTable *)r)->table->owner_id : 0;
  if (r->tag == T_RSubQry && r->is_view && ((const RSubQry *)r)->view)
    return ((const CataTable *)((const RSubQry *)r)->view)->owner_id;
  return 0;
}

// The object right (table kind 5, view kind 9) on a table or view.
bool object_right(int32_t user, Relation *r, int right) {
  if (is_sys_view(r)) return true;
  return has_right(r->db_id, user, r->obj_id, r->schema_id, rel_owner(r), r->tag == T_RTable ? OBJ_TABLE : OBJ_VIEW,
                   right);
}

// A right on one column of a table (kind 6) or view (kind 28).
bool column_right(int32_t user, Relation *r, int32_t col, int right, bool with_ids) {
  if (is_sys_view(r)) return true;
  int32_t id = column_auth_id(r->obj_id, col);
  return has_right(r->db_id, user, id, with_ids ? r->schema_id : 0, with_ids ? rel_owner(r) : 0,
                   r->tag == T_RTable ? OBJ_COLUMN : OBJ_VIEW_COLUMN, right);
}

bool is_object(const Relation *r) { return r->tag == T_RTable || is_view_rel(r); }

// Read right on what one column reference reads: its column, or its table.
// References into FROM sub-queries pass here: the sub-query is checked as
// a block of its own.
bool attr_read_ok(int32_t user, ExprAttr *a) {
  ExprAttr *b = base_attr(a);
  if (!b || !b->rel || !is_object(b->rel)) return true;
  if (b->col_no >= 0 && column_right(user, b->rel, b->col_no, RIGHT_READ, true)) return true;
  return object_right(user, b->rel, RIGHT_READ);
}

// Every column reference of the block and of the blocks below its
// sub-links (outer references land there).
void gather_refs(Query *q, std::vector<ExprAttr *> &out) {
  for (List *c = q->attrs; c; c = c->next) out.push_back((ExprAttr *)lfirst(c));
  for (List *c = q->sublinks; c; c = c->next) {
    auto *s = (ExprSubLink *)lfirst(c);
    if (s->sub) gather_refs(s->sub, out);
  }
}

void check_block_read(int32_t user, Query *q);

// One FROM relation of block q, read.
bool rel_read_ok(int32_t user, Query *q, Relation *r) {
  switch ((int32_t)r->tag) {
    case T_RSubJoin: {
      auto *j = (RSubJoin *)r;
      return (!j->left || rel_read_ok(user, q, j->left)) && (!j->right || rel_read_ok(user, q, j->right));
    }
    case T_RSubQry:
      if (!r->is_view) {
        if (((RSubQry *)r)->query) check_block_read(user, ((RSubQry *)r)->query);
        return true;
      }
      [[fallthrough]];
    case T_RTable: {
      if (object_right(user, r, RIGHT_READ)) return true;
      std::vector<ExprAttr *> refs;
      gather_refs(q, refs);
      bool some = false;
      for (ExprAttr *a : refs) {
        ExprAttr *b = base_attr(a);
        if (!b || b->rel != r || b->col_no < 0) continue;
        if (!column_right(user, r, b->col_no, RIGHT_READ, false)) return false;
        some = true;
      }
      return some;
    }
    case T_RSetOp: check_set_auth((RSetOp *)r); return true;
    default: return true;
  }
}

void check_sublinks(Query *q) {
  for (List *c = q->sublinks; c; c = c->next) {
    auto *s = (ExprSubLink *)lfirst(c);
    if (s->sub) check_access_auth(s->sub);
  }
}

// Every FROM relation read, then the sub-links' blocks.
void check_block_read(int32_t user, Query *q) {
  if (q->setop) {
    check_set_auth((RSetOp *)q->setop);
    return;
  }
  for (List *c = q->from; c; c = c->next)
    if (!rel_read_ok(user, q, (Relation *)lfirst(c))) no_auth();
  check_sublinks(q);
}

// The walk of a callback below a constructor or member node, which
// traver_check_expr leaves to the callback: -1, or the first answer.
int8_t check_hidden(Expr *e, ExprCheckFn f, void *p) {
  int8_t r = -1;
  hidden_operands(e, [&](Expr *op) {
    if (r < 0 && op) r = traver_check_expr(op, f, p, nullptr);
  });
  return r;
}

// Walk callbacks: -1 goes on, 1 ends the walk with a refusal.
int8_t read_walk(Expr *e, void *user, void *) {
  if (e->tag != T_ExprAttr) return check_hidden(e, read_walk, user);
  return attr_read_ok(*(int32_t *)user, (ExprAttr *)e) ? -1 : 1;
}

// Read check of what a DML statement reads from its targets: columns of
// an expression (sub-links are checked as blocks by check_sublinks).
void check_expr_read(int32_t user, Expr *e) {
  if (e && traver_check_expr(e, read_walk, &user, nullptr) == 1) no_auth();
}
void check_list_read(int32_t user, List *l) {
  for (List *c = l; c; c = c->next) check_expr_read(user, (Expr *)lfirst(c));
}

bool is_dml_target(Query *q, Relation *r) {
  if (r == q->dml_target || r->is_target) return true;
  return member(r, q->update_targets);
}

// FROM/USING relations other than the targets; targets inside a join are
// reached through the join's members.
void check_other_rels_read(int32_t user, Query *q, Relation *r) {
  if (is_dml_target(q, r)) return;
  if (r->tag == T_RSubJoin) {
    auto *j = (RSubJoin *)r;
    if (j->left) check_other_rels_read(user, q, j->left);
    if (j->right) check_other_rels_read(user, q, j->right);
    return;
  }
  if (!rel_read_ok(user, q, r)) no_auth();
}

// What UPDATE, DELETE and MERGE read.
void check_dml_reads(int32_t user, Query *q) {
  for (List *c = q->from; c; c = c->next) check_other_rels_read(user, q, (Relation *)lfirst(c));
  if (q->where && traver_check_expr(q->where, non_authority, q, nullptr) == 1) no_auth();
  for (List *c = q->set_items; c; c = c->next) check_expr_read(user, ((SetItem *)lfirst(c))->value);
  check_list_read(user, q->returning);
}

// Update right on the targets, or else on every SET column.
void check_update_targets(int32_t user, Query *q) {
  for (List *c = q->update_targets; c; c = c->next) {
    if (check_relation_auth(user, (Relation *)lfirst(c), RIGHT_UPDATE)) continue;
    for (List *s = q->set_items; s; s = s->next)
      if (!check_field_auth(user, ((SetItem *)lfirst(s))->target, RIGHT_UPDATE)) no_auth();
    return;
  }
}

void check_insert_target(int32_t user, Query *q) {
  if (!q->skip_target_auth && q->dml_target && !check_relation_auth(user, q->dml_target, RIGHT_INSERT)) no_auth();
}

}  // namespace

bool check_field_auth(int32_t user, Expr *e, int right) {
  if (!e || e->tag != T_ExprAttr || ((ExprAttr *)e)->col_no < 0) return true;
  auto *a = (ExprAttr *)e;
  while (a->rel && !is_object(a->rel)) {
    if (a->col_no < 0 || a->col_no >= a->rel->col_num) return true;
    Expr *under = a->rel->cols[a->col_no]->expr;
    if (!under || under->tag != T_ExprAttr) return true;
    a = (ExprAttr *)under;
  }
  if (!a->rel || a->col_no < 0) return true;
  return column_right(user, a->rel, a->col_no, right, false);
}

bool check_relation_auth(int32_t user, Relation *r, int right) {
  switch ((int32_t)r->tag) {
    case T_RSubJoin: {
      auto *j = (RSubJoin *)r;
      return (!j->left || check_relation_auth(user, j->left, right)) &&
             (!j->right || check_relation_auth(user, j->right, right));
    }
    case T_RSubQry:
      if (!r->is_view) {
        Query *sub = ((RSubQry *)r)->query;
        for (List *c = sub ? sub->from : nullptr; c; c = c->next)
          if (!check_relation_auth(user, (Relation *)lfirst(c), right)) return false;
        return true;
      }
      return object_right(user, r, right);
    case T_RTable: return object_right(user, r, right);
    default: return true;
  }
}

// A pseudo column goes on like any other reference: answering 0 there
// would end the walk and leave the columns after it unchecked.
int8_t non_authority(Expr *e, void *q, void *) {
  if (!e) return 0;
  if (e->tag != T_ExprAttr) return check_hidden(e, non_authority, q);
  return attr_read_ok(curr_thd->user_id, (ExprAttr *)e) ? -1 : 1;
}

void check_set_auth(RSetOp *s) {
  for (Relation *arm : {s->left, s->right}) {
    if (!arm) continue;
    if (arm->tag == T_RSetOp) {
      check_set_auth((RSetOp *)arm);
    } else if (arm->tag == T_RSubQry && ((RSubQry *)arm)->query) {
      check_access_auth(((RSubQry *)arm)->query);
    }
  }
}

void check_access_auth(Query *q) {
  int32_t user = curr_thd->user_id;
  if (q->insert_src) check_access_auth(q->insert_src);
  switch (q->kind) {
    case QK_SELECT: check_block_read(user, q); return;
    case QK_UPDATE:
      check_update_targets(user, q);
      check_dml_reads(user, q);
      break;
    case QK_INSERT: check_insert_target(user, q); break;
    case QK_DELETE:
      if (q->dml_target && !check_relation_auth(user, q->dml_target, RIGHT_DELETE)) no_auth();
      check_dml_reads(user, q);
      break;
    case QK_MULTI_INSERT:
      if (q->skip_target_auth) break;
      for (List *b = q->multi_branches; b; b = b->next) {
        auto *mb = (MultiInsBranch *)lfirst(b);
        for (List *w = mb->whens; w; w = w->next)
          for (List *i = ((InsWhenBranch *)lfirst(w))->queries; i; i = i->next) check_insert_target(user, (Query *)lfirst(i));
        for (List *i = mb->elses; i; i = i->next) check_insert_target(user, (Query *)lfirst(i));
      }
      break;
    case QK_MERGE:
      for (List *c = q->from; c; c = c->next)
        if (!rel_read_ok(user, q, (Relation *)lfirst(c))) no_auth();
      if (q->merge_flags & 1) check_update_targets(user, q);
      if ((q->merge_flags & 2) && q->dml_target && !check_relation_auth(user, q->dml_target, RIGHT_INSERT)) no_auth();
      break;
    default: return;
  }
  check_sublinks(q);
}
