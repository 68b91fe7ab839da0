// Sub-link rewrites of a block's WHERE clause: the sub-links that can be
// joined like relations leave the WHERE condition for the block's link
// list, where the search places them by cost as hash or index links.
//
// Taken: an uncorrelated x IN (q) or x NOT IN (q); a sub-query correlated
// with this block alone through equalities own = outer (any kind but a
// scalar one), rewritten so that it runs once: those equalities' own sides
// lead its targets (the link's keys), their outer sides become the link's
// correlation values, the other correlated conjuncts its link condition.
// Everything else stays in WHERE and is evaluated by the link itself.
//
// Left in WHERE as well: blocks of a DML statement or with a FOR UPDATE
// target (a link operator returns rows it may have copied, without their
// row positions), hierarchical blocks (WHERE applies after the hierarchy),
// sub-queries that use ROWNUM, LIMIT or OFFSET, aggregate, group, or whose targets use this
// block's columns, and conjuncts under OR or NOT.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_door.h"

namespace {

constexpr int32_t K_EXISTS = 0, K_ONE_EXISTS = 1, K_NOT_EXISTS = 2, K_ALL = 3, K_ANY = 4, K_ONE_CMP = 5, K_ROW = 6,
                  K_SCALAR = 7, K_UNIQUE = 8;
constexpr int32_t C_EQ = 1, C_NE = 6;

bool has_sublink(Expr *e) {
  return e && traver_check_expr(
                  e, [](Expr *x, void *, void *) -> int8_t { return x->tag == T_ExprSubLink ? 1 : -1; }, nullptr,
                  nullptr) == 1;
}

bool block_takes_links(Query *q) {
  if (q->connect_by || q->setop || !q->from) return false;
  for (const Query *o = q; o; o = o->outer)
    if (o->kind == QK_UPDATE || o->kind == QK_INSERT || o->kind == QK_DELETE || o->kind == QK_MERGE) return false;
  for (List *c = q->from; c; c = c->next)
    if (((Relation *)lfirst(c))->is_target) return false;
  return true;
}

// LIMIT and OFFSET close a sub-query: its rows are a prefix of its order,
// which a link over all of them would not keep.
bool plain_sub(Query *sq) {
  return sq && sq->from && !sq->setop && !sq->aggrs && !sq->group_exprs && !sq->having && !sq->connect_by &&
         !sq->windows && !check_use_rownum(sq) && sq->limit < 0 && sq->offset <= 0 && !sq->top_n;
}

struct Split {
  Expr *rest = nullptr;      // conjuncts of sq alone
  Expr *others = nullptr;    // correlated conjuncts that are no key equality
  List *keys = nullptr;      // own sides, cast to the outer sides' types
  List *values = nullptr;    // outer sides
};

// Whether `e` is own = outer (either way round); fills the pair.
bool corr_equality(Query *sq, Expr *e, Expr **own, Expr **out) {
  if (e->tag != T_ExprOp) return false;
  auto *o = (ExprOp *)e;
  if (!o->op || strcmp(o->op, "=") != 0 || !o->left || !o->right || o->third) return false;
  int l = qry_expr_relevancy(sq, o->left), r = qry_expr_relevancy(sq, o->right);
  if (l == 1 && r == 2) {
    *own = o->left;
    *out = o->right;
  } else if (l == 2 && r == 1) {
    *own = o->right;
    *out = o->left;
  } else {
    return false;
  }
  return true;
}

bool split_where(Query *sq, Split &s) {
  for (List *c = opt::and_terms(sq->where); c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    int rel = qry_expr_relevancy(sq, e);
    if (rel <= 1) {
      s.rest = make_and_expr(s.rest, e);
      continue;
    }
    // A correlated conjunct is evaluated on the link: it must be plain.
    if (has_sublink(e)) return false;
    Expr *own, *out;
    if (rel == 3 && corr_equality(sq, e, &own, &out)) {
      int32_t prec = out->type && out->type->type_id == TID_NUM ? out->prec : -1;
      s.keys = lappend(s.keys, out->type ? cast_expr(own, out->type, prec) : own);
      s.values = lappend(s.values, out);
      continue;
    }
    s.others = make_and_expr(s.others, e);
  }
  return s.keys != nullptr;
}

// The correlated rewrite: keys first in sq's targets, then the columns the
// link condition reads, then the old targets (mapped).
bool rewrite_correlated(Query *q, ExprSubLink *l) {
  Query *sq = l->sub;
  if (!plain_sub(sq) || l->link_kind == K_SCALAR) return false;
  // DISTINCT changes how many rows a single-row form or UNIQUE sees.
  bool counts_rows = l->link_kind == K_ONE_EXISTS || l->link_kind == K_ONE_CMP || l->link_kind == K_ROW ||
                     l->link_kind == K_UNIQUE;
  if (sq->distinct && counts_rows) return false;
  for (List *c = sq->targets; c; c = c->next)
    if (qry_expr_relevancy(sq, (Expr *)lfirst(c)) & 2) return false;
  Split s;
  if (!split_where(sq, s)) return false;
  List *tl = nullptr;
  for (List *c = s.keys; c; c = c->next) tl = lappend(tl, lfirst(c));
  List *cols = g_plan_door.pick_expr_fields(sq, s.others, nullptr);
  for (List *c = cols; c; c = c->next)
    if (!member(lfirst(c), tl)) tl = lappend(tl, lfirst(c));
  bool keep_old = l->link_kind != K_EXISTS && l->link_kind != K_NOT_EXISTS;
  if (keep_old && sq->targets) {
    int32_t n = length(sq->targets);
    auto *map = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (n + 1)));
    int32_t i = 0;
    for (List *c = sq->targets; c; c = c->next, ++i) {
      void *t = lfirst(c);
      int pos = member_no(t, tl);
      if (pos < 0) {
        tl = lappend(tl, t);
        pos = length(tl) - 1;
      }
      map[i] = pos;
    }
    l->pos_map = map;
    l->pos_num = n;
  }
  sq->targets = tl;
  sq->distinct = 0;
  sq->where = s.rest;
  l->link_cond = s.others;
  l->corr_vals = s.values;
  (void)q;
  return true;
}

// Whether link `l` of q's WHERE joins the block's link list.
bool take_link(Query *q, ExprSubLink *l) {
  Query *sq = l->sub;
  if (!sq || !sq->from || check_use_rownum(sq)) return false;
  if (l->link_kind < K_EXISTS || l->link_kind > K_UNIQUE || l->link_kind == K_SCALAR) return false;
  // Inner joins of the sub-query dissolve, so their ON conditions take
  // part in the correlation split.
  pullup_subqry(sq, 2);
  int d = g_plan_door.check_above_depend(sq, q);
  if (d == 0) return (l->link_kind == K_ALL && l->cmp == C_NE) || (l->link_kind == K_ANY && l->cmp == C_EQ);
  if (d == 1) return rewrite_correlated(q, l);
  return false;
}

// Takes the sub-link conjuncts of an AND tree; returns what stays.
Expr *split_sublink_expr(Query *q, Expr *e, List **links) {
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto *b = (ExprBool *)e;
    b->left = split_sublink_expr(q, b->left, links);
    b->right = split_sublink_expr(q, b->right, links);
    if (b->left && b->right) return b;
    return b->left ? b->left : b->right;
  }
  if (e->tag == T_ExprSubLink && take_link(q, (ExprSubLink *)e)) {
    q->sublinks = lremove(e, q->sublinks);
    *links = lappend(*links, e);
    return nullptr;
  }
  return e;
}

}  // namespace

void pullup_sublinks(Query *q) {
  if (!q || !q->where || !block_takes_links(q)) return;
  List *links = nullptr;
  q->where = split_sublink_expr(q, q->where, &links);
  q->link_sublinks = lconc(q->link_sublinks, links);
}
