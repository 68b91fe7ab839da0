// Sub-query pull-up: a FROM sub-query (a view or a derived table) that is
// a plain select-project-join block is merged into the enclosing block:
// its relations join the enclosing FROM list, its WHERE condition the
// enclosing WHERE, and every reference to one of its columns becomes the
// expression under the column. Other sub-queries stay sub-query relations,
// planned as a SubQry over their own plan. The sub-link rewrites are in
// sublink_pullup.cpp. Mode 2 also dissolves inner joins written with
// JOIN ... ON into the FROM list, their ON conditions into WHERE.
//
// A block's references to one column of a relation share one node (the
// block's column-reference list holds it, and any copy made to carry a
// select-list name), also where a sub-link below the block refers to it; a
// column the sub-query passes through unchanged is therefore re-pointed in
// place, which reaches every use. A computed
// column is replaced in the block's expressions, so a block whose
// sub-links or DML slots could hold such a reference out of reach keeps
// the sub-query.
#include <vector>

#include "base/err.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/opt/opt.h"
#include "sql/opt/path.h"
#include "sql/plan/plan_util.h"

namespace {

int find_sublink_cb(Expr *e, void *found, void *) {
  if (e->tag == T_ExprSubLink) *(bool *)found = true;
  return !*(bool *)found;
}

// ORDER BY that a merge may drop: the order of a join's input is not kept
// by the join, but a sub-link among the sort keys belongs to the block.
bool order_droppable(const Query *s) {
  bool found = false;
  for (List *c = s->order_by; c && !found; c = c->next)
    traver_expr(((SortClause *)lfirst(c))->expr, find_sublink_cb, &found, nullptr);
  return !found;
}

// The sub-query's own shape: nothing that works on its rows as a whole
// (LIMIT/OFFSET included) and no correlation with the blocks around it. A
// side of a dissolved join may also be sorted: the join does not keep its
// order.
bool pullup_open(const Query *s, bool join_side) {
  return s && s->kind == QK_SELECT && !s->setop && !s->aggrs && !s->distinct && !s->group_exprs && !s->grouping &&
         (!s->order_by || (join_side && order_droppable(s))) && !s->rownum_used && !s->connect_by &&
         !s->start_with && !s->windows && !s->having && s->limit < 0 && s->offset <= 0 && !s->top_n &&
         !s->link_sublinks && !s->outer_refs && !s->with_list && !s->into && !s->into_table && !s->snapshot_sync &&
         s->from;
}

Expr *sub_target(Query *s, int32_t col) {
  if (col < 0 || col >= length(s->targets)) return nullptr;
  return (Expr *)nth(col, s->targets);
}

// A FROM entry whose sub-queries read columns of enclosing blocks.
bool reads_outer(const Relation *x) {
  if (x->tag == T_RSubQry) return ((const RSubQry *)x)->query && ((const RSubQry *)x)->query->outer_refs;
  if (x->tag != T_RSubJoin) return false;
  auto *j = (const RSubJoin *)x;
  return (j->left && reads_outer(j->left)) || (j->right && reads_outer(j->right));
}

// Whether q may take r's sub-query: the enclosing block keeps its own
// meaning (ROWNUM counts and a hierarchy's WHERE apply to the merged rows
// otherwise), and every reference to r can be rewritten; a computed
// column only where no sub-query or DML slot of q can hold a use of it
// (the relations of `from` and `more` are the block's other entries).
bool pullup_fits(Query *q, RSubQry *r, List *from, List *more = nullptr, bool join_side = false) {
  Query *s = r->query;
  if (!pullup_open(s, join_side) || r->is_target || r->with_refs || q->rownum_used || q->connect_by ||
      q->snapshot_sync)
    return false;
  bool computed = false;
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)lfirst(c);
    if (a->tag != T_ExprAttr || a->rel != r) continue;
    Expr *t = sub_target(s, a->col_no);
    if (!t) return false;
    if (t->tag != T_ExprAttr) computed = true;
  }
  if (!computed) return true;
  if (q->kind != QK_SELECT || q->sublinks || q->link_sublinks) return false;
  for (List *c = from; c; c = c->next)
    if (lfirst(c) != r && reads_outer((Relation *)lfirst(c))) return false;
  for (List *c = more; c; c = c->next)
    if (lfirst(c) != r && reads_outer((Relation *)lfirst(c))) return false;
  return true;
}

int move_level_cb(Expr *e, void *from, void *to) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)from) ((ExprAttr *)e)->level = (Query *)to;
  if (e->tag == T_ExprSubLinkCol && ((ExprSubLinkCol *)e)->level == (Query *)from)
    ((ExprSubLinkCol *)e)->level = (Query *)to;
  return 1;
}

void move_level(Expr *e, Query *from, Query *to) {
  if (e) traver_expr(e, move_level_cb, from, to);
}

// The sub-query's relations and conditions now belong to q.
void move_rel_level(Relation *x, Query *from, Query *to) {
  move_level(x->join_cond, from, to);
  move_level(x->filter, from, to);
  if (x->tag != T_RSubJoin) return;
  for (int32_t i = 0; i < x->col_num; ++i)
    if (x->cols[i]) move_level(x->cols[i]->expr, from, to);
  auto *j = (RSubJoin *)x;
  if (j->left) move_rel_level(j->left, from, to);
  if (j->right) move_rel_level(j->right, from, to);
}

void redir_pqry_rel(Query *to, Query *from, Relation *x);

}  // namespace

// Blocks below `target` that named `from` as an enclosing block name `to`.
void redir_pqry(Query *to, Query *from, Query *target) {
  if (!target) return;
  if (target->outer == from) target->outer = to;
  for (List *c = target->outer_refs; c; c = c->next)
    if (lfirst(c) == from) c->data.ptr = to;
  for (List *c = target->sublinks; c; c = c->next) redir_pqry(to, from, ((ExprSubLink *)lfirst(c))->sub);
  for (List *c = target->link_sublinks; c; c = c->next) redir_pqry(to, from, ((ExprSubLink *)lfirst(c))->sub);
  for (List *c = target->from; c; c = c->next) redir_pqry_rel(to, from, (Relation *)lfirst(c));
}

namespace {

void redir_pqry_rel(Query *to, Query *from, Relation *x) {
  switch ((int)x->tag) {
    case T_RSubQry: redir_pqry(to, from, ((RSubQry *)x)->query); break;
    case T_RSubJoin:
      if (((RSubJoin *)x)->left) redir_pqry_rel(to, from, ((RSubJoin *)x)->left);
      if (((RSubJoin *)x)->right) redir_pqry_rel(to, from, ((RSubJoin *)x)->right);
      break;
    case T_RSetOp:
      if (((RSetOp *)x)->left) redir_pqry_rel(to, from, ((RSetOp *)x)->left);
      if (((RSetOp *)x)->right) redir_pqry_rel(to, from, ((RSetOp *)x)->right);
      break;
    default: break;
  }
}

struct Redir {
  Query *q;
  Relation *r;
  // One replacement per reference: a named reference is replaced by a
  // named copy, and its uses (target, group key, ORDER BY, HAVING) must
  // stay one node, as analysis and planning match them by pointer.
  std::vector<std::pair<Expr *, Expr *>> done;
};

Expr *redir_cb(Expr *e, void *p, void *) {
  auto *d = (Redir *)p;
  if (e->tag != T_ExprAttr || ((ExprAttr *)e)->rel != d->r) return e;
  for (auto &m : d->done)
    if (m.first == e) return m.second;
  Expr *to = redir_expr_to(e, d->q, d->r);
  d->done.emplace_back(e, to);
  return to;
}

void redir_one(Expr *&e, Redir &d) {
  if (e) e = traver_modify_expr(e, redir_cb, &d, nullptr);
}

void redir_list(List *l, Redir &d) {
  for (List *c = l; c; c = c->next) redir_one(*(Expr **)&c->data.ptr, d);
}

// q's expressions that may name a computed column of r.
void redir_block(Query *q, Relation *r) {
  Redir d{q, r, {}};
  List *old_targets = nullptr;
  for (List *c = q->targets; c; c = c->next) old_targets = lappend(old_targets, lfirst(c));
  redir_list(q->targets, d);
  // A group expression that was a target node follows the target.
  for (List *g = q->group_exprs; g; g = g->next) {
    List *n = q->targets;
    for (List *o = old_targets; o && n; o = o->next, n = n->next)
      if (lfirst(g) == lfirst(o)) g->data.ptr = n->data.ptr;
  }
  redir_list(q->group_exprs, d);
  redir_list(q->returning, d);
  redir_list(q->windows, d);
  redir_list(q->shared, d);
  redir_one(q->where, d);
  redir_one(q->having, d);
  redir_one(q->keep, d);
  for (List *c = q->aggrs; c; c = c->next) redir_one(((AggrItem *)lfirst(c))->arg, d);
  for (List *c = q->order_by; c; c = c->next) redir_one(((SortClause *)lfirst(c))->expr, d);
}

}  // namespace

void merge_qry(Query *q, Relation *r, Query *s) {
  // The sub-query's sub-links (and the blocks below them) look out to q.
  for (List *c = s->sublinks; c; c = c->next) redir_pqry(q, s, ((ExprSubLink *)lfirst(c))->sub);
  for (List *c = s->from; c; c = c->next) redir_pqry_rel(q, s, (Relation *)lfirst(c));
  if (r->filter) q->where = make_and_expr(q->where, r->filter);
  // Columns passed through unchanged: every use shares the block's node.
  bool computed = false;
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)lfirst(c);
    if (a->tag != T_ExprAttr || a->rel != r) continue;
    auto *t = (ExprAttr *)sub_target(s, a->col_no);
    if (!t || t->tag != T_ExprAttr) {
      computed = true;
      continue;
    }
    a->rel = t->rel;
    a->col_no = t->col_no;
    a->kind = t->kind;
    a->type = t->type;
    a->prec = t->prec;
    a->db_cs = t->db_cs;
    a->sess_cs = t->sess_cs;
  }
  for (List *c = s->attrs; c; c = c->next) ((ExprAttr *)lfirst(c))->level = q;
  for (List *c = s->targets; c; c = c->next) move_level((Expr *)lfirst(c), s, q);
  move_level(s->where, s, q);
  for (List *c = s->from; c; c = c->next) move_rel_level((Relation *)lfirst(c), s, q);
  if (computed) redir_block(q, r);
  // References to r are gone from q's expressions.
  List *kept = nullptr;
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)lfirst(c);
    if (a->tag != T_ExprAttr || a->rel != r) kept = lappend(kept, a);
  }
  for (List *c = s->attrs; c; c = c->next)
    if (!member(lfirst(c), kept)) kept = lappend(kept, lfirst(c));
  q->attrs = kept;
  for (List *c = s->from; c; c = c->next) q->from = lappend(q->from, lfirst(c));
  q->shared = lconc(q->shared, s->shared);
  q->sublinks = lconc(q->sublinks, s->sublinks);
  q->where = make_and_expr(q->where, s->where);
}

namespace {

// An inner join written with JOIN ... ON, and the inner joins under it.
bool dissolvable(const Relation *x) {
  if (x->tag != T_RSubJoin || x->kind != JOIN_INNER || ((const RSubJoin *)x)->rownum) return false;
  for (int32_t i = 0; i < x->col_num; ++i)
    if (!x->cols[i] || !x->cols[i]->expr || x->cols[i]->expr->tag != T_ExprAttr) return false;
  return true;
}

void collect_join(Relation *x, std::vector<Relation *> &joins, std::vector<Relation *> &rels, Expr *&cond) {
  if (!dissolvable(x)) {
    rels.push_back(x);
    return;
  }
  auto *j = (RSubJoin *)x;
  joins.push_back(x);
  collect_join(j->left, joins, rels, cond);
  collect_join(j->right, joins, rels, cond);
  cond = make_and_expr(cond, j->join_cond);
  if (j->filter) cond = make_and_expr(cond, j->filter);
}

bool is_in(const std::vector<Relation *> &v, const Relation *x) {
  for (Relation *y : v)
    if (y == x) return true;
  return false;
}

struct JoinRefs {
  const std::vector<Relation *> *joins;
  std::vector<ExprAttr *> refs;
};

int join_ref_cb(Expr *e, void *p, void *) {
  auto *jr = (JoinRefs *)p;
  if (e->tag == T_ExprAttr && is_in(*jr->joins, ((ExprAttr *)e)->rel)) jr->refs.push_back((ExprAttr *)e);
  return 1;
}

struct JoinRels {
  const std::vector<Relation *> *rels;
  Query *q;
};

int adopt_ref_cb(Expr *e, void *p, void *) {
  auto *jr = (JoinRels *)p;
  if (e->tag == T_ExprAttr && is_in(*jr->rels, ((ExprAttr *)e)->rel) && !member(e, jr->q->attrs))
    jr->q->attrs = lappend(jr->q->attrs, e);
  return 1;
}

// The column a reference to a dissolved join's column stands for (joins
// nest, so the chain is followed down); null when there is none.
ExprAttr *under_join_ref(ExprAttr *a, const std::vector<Relation *> &joins) {
  Relation *rel = a->rel;
  int32_t col = a->col_no;
  ExprAttr *u = a;
  while (rel && is_in(joins, rel)) {
    if (col < 0 || col >= rel->col_num) return nullptr;
    u = (ExprAttr *)rel->cols[col]->expr;
    rel = u->rel;
    col = u->col_no;
  }
  return u;
}

// Mode 2: inner join r leaves q's FROM for its relations, its ON
// conditions join q's WHERE, and a side that is an open FROM sub-query
// merges into q as one of q's own would; false when a reference to the
// join has no column under it (a pseudo column of the join). `rest`: the
// entries of q's FROM list not yet taken back.
bool pullup_join(Query *q, Relation *r, int mode, List *rest) {
  std::vector<Relation *> joins, rels;
  Expr *cond = nullptr;
  collect_join(r, joins, rels, cond);
  JoinRefs jr{&joins, {}};
  for (List *c = q->attrs; c; c = c->next) join_ref_cb((Expr *)lfirst(c), &jr, nullptr);
  for (Relation *j : joins)
    for (int32_t i = 0; i < j->col_num; ++i) join_ref_cb(j->cols[i]->expr, &jr, nullptr);
  if (cond) traver_expr(cond, join_ref_cb, &jr, nullptr);
  std::vector<ExprAttr *> unders;
  for (ExprAttr *a : jr.refs) {
    ExprAttr *u = under_join_ref(a, joins);
    if (!u) return false;
    unders.push_back(u);
  }
  for (size_t i = 0; i < unders.size(); ++i) {
    ExprAttr *a = jr.refs[i], *u = unders[i];
    if (a == u) continue;
    a->rel = u->rel;
    a->col_no = u->col_no;
    a->kind = u->kind;
  }
  for (Relation *x : rels) q->from = lappend(q->from, x);
  // The ON conditions were analysed in the join's own scope: their column
  // references join q's, so that merging a sub-query among the join's
  // relations re-points them too.
  JoinRels jrels{&rels, q};
  if (cond) traver_expr(cond, adopt_ref_cb, &jrels, nullptr);
  q->where = make_and_expr(q->where, cond);
  for (Relation *x : rels) {
    if (x->tag != T_RSubQry || !((RSubQry *)x)->query) continue;
    Query *s = ((RSubQry *)x)->query;
    pullup_subqry(s, mode);
    // The side's own filter (a row-level policy predicate) was analysed
    // in the join's scope too.
    if (x->filter) traver_expr(x->filter, adopt_ref_cb, &jrels, nullptr);
    if (!pullup_fits(q, (RSubQry *)x, q->from, rest, true)) continue;
    q->from = lremove(x, q->from);
    s->order_by = nullptr;
    merge_qry(q, x, s);
  }
  return true;
}

}  // namespace

void pullup_subqry(Query *q, int mode) {
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    if (it->tag == T_JoinCondItem) q->where = make_and_expr(q->where, it->cond);
  }
  q->where_conjs = nullptr;
  List *from = q->from;
  q->from = nullptr;
  for (List *c = from; c; c = c->next) {
    auto *r = (Relation *)lfirst(c);
    // A hierarchy is built over the FROM rows, and its block's WHERE
    // applies after it: an ON condition moved into WHERE would let rows
    // it rejects link the tree. A block with windows keeps its joins too.
    if (mode != 1 && !q->connect_by && !q->start_with && !q->windows && dissolvable(r) &&
        pullup_join(q, r, mode, c->next))
      continue;
    if (r->tag == T_RSubQry && ((RSubQry *)r)->query) {
      Query *s = ((RSubQry *)r)->query;
      pullup_subqry(s, mode);
      if (pullup_fits(q, (RSubQry *)r, from)) {
        merge_qry(q, r, s);
        continue;
      }
    }
    q->from = lappend(q->from, r);
  }
}
