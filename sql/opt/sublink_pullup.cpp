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
// A comparison x op (scalar sub-query) correlated the same way becomes a
// link too: over a sub-query without aggregates a one-row comparison with
// each key's row (kind 6, so that a key with two rows still raises the
// second-row error); over one that aggregates without grouping a
// comparison with its groups, the sub-query grouped by its keys (kind 5). A key with no group compares with the aggregate's
// value over no rows: 0 for COUNT (the link's COUNT flag), else NULL
// (also for +, - and * over MAX, MIN, SUM and AVG, as 0.2 * AVG(x)).
//
// Left in WHERE as well: blocks of a DML statement or with a FOR UPDATE
// target (a link operator returns rows it may have copied, without their
// row positions), hierarchical blocks (WHERE applies after the hierarchy),
// sub-queries that use ROWNUM, LIMIT or OFFSET, aggregate, group, or whose
// targets use this block's columns, and conjuncts under OR or NOT.
//
// Sub-links that stay in a block's expressions are rewritten the same way
// once its path is chosen (pretreat_sublink), so that each is compiled as
// a lookup by its keys into the sub-query's rows read once; one that
// reaches further out gets the outer references it reads instead.
#include <cstring>
#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/path.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_door.h"
#include "types/registry.h"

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
  List *keys = nullptr;      // own sides, as the outer sides' types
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
      // The equality's sides already share one type; a key cast to the
      // outer side's NUMERIC precision would round own values onto outer
      // ones or overflow on them. NUMERIC keys meet by value at any scale.
      s.keys = lappend(s.keys, out->type ? cast_expr(own, out->type, -1) : own);
      s.values = lappend(s.values, out);
      continue;
    }
    s.others = make_and_expr(s.others, e);
  }
  return s.keys != nullptr;
}

// The correlated rewrite: keys first in sq's targets, then the columns the
// link condition reads, then the old targets (mapped).
bool rewrite_correlated(Query *q, ExprSubLink *l, bool scalar_ok = false) {
  Query *sq = l->sub;
  if (!plain_sub(sq) || (l->link_kind == K_SCALAR && !scalar_ok)) return false;
  // DISTINCT changes how many rows a single-row form or UNIQUE sees.
  bool counts_rows = l->link_kind == K_ONE_EXISTS || l->link_kind == K_ONE_CMP || l->link_kind == K_ROW ||
                     l->link_kind == K_UNIQUE || l->link_kind == K_SCALAR;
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

int32_t cmp_code(const char *op) {
  static const char *const texts[] = {"=", ">", "<", ">=", "<="};
  for (int32_t i = 0; i < 5; ++i)
    if (!strcmp(op, texts[i])) return i + 1;
  return C_NE;
}

bool is_cmp_text(const char *op) { return op && (cmp_code(op) != C_NE || !strcmp(op, "<>")); }

Expr *strip_casts(Expr *e) {
  while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
  return e;
}

// Whether e is NULL whenever the aggregates under it are over no rows:
// +, - and * of constants and of MAX, MIN, SUM and AVG of sq, one of them
// at least (0.2 * AVG(x)). Division is left out: run per group it could
// raise for a group no outer row asks for. -1 no; else whether an
// aggregate was met.
int null_when_empty(Query *sq, Expr *e) {
  e = strip_casts(e);
  if (!e) return -1;
  if (e->tag == T_ExprConst) return 0;
  if (e->tag == T_ExprAggrRef) {
    AggrItem *it = ((ExprAggrRef *)e)->item;
    if (!it || it->level != sq || !it->aggr || !it->aggr->name) return -1;
    for (const char *k : {"MAX", "MIN", "SUM", "AVG"})
      if (!strcmp(it->aggr->name, k)) return 1;
    return -1;
  }
  if (e->tag != T_ExprOp) return -1;
  auto *o = (ExprOp *)e;
  if (!o->op || !o->left || !o->right || o->third || (strcmp(o->op, "+") && strcmp(o->op, "-") && strcmp(o->op, "*")))
    return -1;
  int l = null_when_empty(sq, o->left), r = null_when_empty(sq, o->right);
  return l < 0 || r < 0 ? -1 : (l | r);
}

// The value over no rows of an aggregating sub-query's only target: 1
// when it is 0 (COUNT), 0 when NULL (the other plain aggregates and
// arithmetic over them), -1 when neither is known (COALESCE(MAX(x), 0),
// COUNT(*) + 1).
int empty_value_kind(Query *sq) {
  if (length(sq->targets) != 1) return -1;
  Expr *t = strip_casts((Expr *)lfirst(sq->targets));
  if (t && t->tag == T_ExprOp) return null_when_empty(sq, t) == 1 ? 0 : -1;
  if (!t || t->tag != T_ExprAggrRef) return -1;
  AggrItem *it = ((ExprAggrRef *)t)->item;
  if (!it || it->level != sq || !it->aggr || !it->aggr->name) return -1;
  const char *n = it->aggr->name;
  if (!strcmp(n, "COUNT")) return t->type && t->type->type_id == SysTypeI8->type_id ? 1 : -1;
  for (const char *k : {"MAX", "MIN", "SUM", "AVG"})
    if (!strcmp(n, k)) return 0;
  return -1;
}

// An aggregating sub-query that a grouped link can stand for: one row per
// outer row, nothing applied after the aggregate but its target.
bool plain_aggr_sub(Query *sq) {
  return sq && sq->from && sq->aggrs && !sq->setop && !sq->group_exprs && !sq->having && !sq->connect_by &&
         !sq->windows && !sq->distinct && !check_use_rownum(sq) && sq->limit < 0 && sq->offset <= 0 &&
         !sq->top_n;
}

// The aggregate form: sq grouped by its keys, which lead its targets; the
// old target is mapped. Only without other correlated or outer-only
// conjuncts, which the groups could not apply.
bool rewrite_aggregate(ExprSubLink *l) {
  Query *sq = l->sub;
  int empty = empty_value_kind(sq);
  if (empty < 0 || !plain_aggr_sub(sq)) return false;
  for (List *c = sq->targets; c; c = c->next)
    if (qry_expr_relevancy(sq, (Expr *)lfirst(c)) & 2) return false;
  Split s;
  if (!split_where(sq, s) || s.others) return false;
  List *tl = nullptr;
  for (List *c = s.keys; c; c = c->next) tl = lappend(tl, lfirst(c));
  int32_t n = length(sq->targets);
  auto *map = (int32_t *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(int32_t) * (n + 1)));
  int32_t i = 0;
  for (List *c = sq->targets; c; c = c->next, ++i) {
    tl = lappend(tl, lfirst(c));
    map[i] = length(tl) - 1;
  }
  l->pos_map = map;
  l->pos_num = n;
  sq->targets = tl;
  sq->group_exprs = s.keys;
  sq->where = s.rest;
  l->corr_vals = s.values;
  l->count_flag = empty == 1 ? 1 : 0;
  return true;
}

// x op (scalar sub-query) with sq correlated with q alone: the kind 1 or
// kind 5 link standing for it, or null when it stays a comparison. Both
// sides are compared as the operator's one type.
ExprSubLink *cmp_link(Query *q, ExprOp *op) {
  auto *e = (ExprSubLink *)op->right;
  Query *sq = e->sub;
  Operator *o = op->oper;
  if (!sq || e->link_kind != K_SCALAR || !sq->from || length(sq->targets) != 1 || !o || !o->left || !o->right ||
      o->left->type_id != o->right->type_id || !o->left->cmp_func || has_sublink(op->left))
    return nullptr;
  pullup_subqry(sq, 2);
  if (g_plan_door.check_above_depend(sq, q) != 1 || check_use_rownum(sq)) return nullptr;
  auto *d = (ExprSubLink *)newNode(sizeof(ExprSubLink), T_ExprSubLink);
  d->type = SysTypeBool;
  d->prec = -1;
  d->sub = sq;
  Expr *x = cast_expr(op->left, o->left, -1);
  Expr *t = cast_expr((Expr *)lfirst(sq->targets), o->right, -1);
  List *targets = sq->targets;
  sq->targets = lappend(nullptr, t);
  d->cmp = cmp_code(o->text);
  d->lefts = lappend(nullptr, x);
  if (!sq->aggrs) {
    // The one row of each key compared: a second row for a key is an
    // error whether or not it meets the comparison.
    d->link_kind = K_ROW;
    if (rewrite_correlated(q, d)) return d;
    sq->targets = targets;
    return nullptr;
  }
  d->link_kind = K_ONE_CMP;
  if (rewrite_aggregate(d)) return d;
  sq->targets = targets;
  return nullptr;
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
  if (e->tag == T_ExprOp) {
    auto *o = (ExprOp *)e;
    if (o->left && o->right && !o->third && o->right->tag == T_ExprSubLink && o->left->tag != T_ExprSubLink &&
        is_cmp_text(o->op)) {
      if (ExprSubLink *d = cmp_link(q, o)) {
        q->sublinks = lremove(o->right, q->sublinks);
        *links = lappend(*links, d);
        return nullptr;
      }
    }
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

namespace {

// Whether block `b` is q or encloses it.
bool is_at_or_above(Query *b, Query *q) {
  for (Query *o = q; o; o = o->outer)
    if (o == b) return true;
  return false;
}

struct PickCtx {
  Query *q;
  List **list;
};

void pick_walk(Expr *e, PickCtx *pc);

// The ON conditions and pushed filters of a FROM tree.
void pick_rel_conds(Relation *r, PickCtx *pc) {
  if (!r) return;
  pick_walk(r->join_cond, pc);
  pick_walk(r->filter, pc);
  if (r->tag == T_RSubJoin) {
    pick_rel_conds(((RSubJoin *)r)->left, pc);
    pick_rel_conds(((RSubJoin *)r)->right, pc);
  }
}

void pick_from_conds(Query *s, PickCtx *pc) {
  for (List *c = s->from; c; c = c->next) pick_rel_conds((Relation *)lfirst(c), pc);
}

// The parts of block s that hold expressions; `operands`: also those the
// expression walker reaches through a sub-link (targets, WHERE, HAVING).
void pick_query_parts(Query *s, PickCtx *pc, bool operands) {
  auto walk_list = [&](List *l) {
    for (List *c = l; c; c = c->next) pick_walk((Expr *)lfirst(c), pc);
  };
  if (operands) walk_list(s->targets);
  pick_from_conds(s, pc);
  walk_list(s->link_sublinks);
  if (operands) pick_walk(s->where, pc);
  walk_list(s->group_exprs);
  if (operands) pick_walk(s->having, pc);
  for (List *c = s->order_by; c; c = c->next) pick_walk(((SortClause *)lfirst(c))->expr, pc);
  for (List *c = s->aggrs; c; c = c->next) pick_walk(((AggrItem *)lfirst(c))->arg, pc);
  walk_list(s->returning);
  pick_walk(s->connect_by, pc);
  pick_walk(s->start_with, pc);
  pick_walk(s->keep, pc);
}

int pick_above_expr(Expr *e, void *p, void *) {
  auto *pc = (PickCtx *)p;
  if (e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    if (a->level && is_at_or_above(a->level, pc->q) && !member(a, *pc->list)) *pc->list = lappend(*pc->list, a);
  } else if (e->tag == T_ExprSubLink) {
    Query *s = ((ExprSubLink *)e)->sub;
    if (s) {
      // Its WHERE condition is walked below with its operands; once
      // planned, the condition may have moved into its path's filter.
      if (s->path && ((Path *)s->path)->filter) pick_walk(((Path *)s->path)->filter, pc);
      // Every outer value its answer depends on: an EXISTS's memo keys.
      pick_query_parts(s, pc, false);
      // The FROM sub-queries of s, when s reads q.
      if (member(pc->q, s->outer_refs)) {
        auto side = [&](Relation *r) {
          if (r && r->tag == T_RSubQry && ((RSubQry *)r)->query)
            pick_above_expr_list(((RSubQry *)r)->query, pc->q, pc->list);
        };
        for (List *c = s->from; c; c = c->next) {
          auto *r = (Relation *)lfirst(c);
          if (r->tag == T_RSubJoin) {
            side(((RSubJoin *)r)->left);
            side(((RSubJoin *)r)->right);
          } else if (r->tag == T_RSetOp) {
            side(((RSetOp *)r)->left);
            side(((RSetOp *)r)->right);
          } else {
            side(r);
          }
        }
      }
    }
  }
  return 1;
}

void pick_walk(Expr *e, PickCtx *pc) {
  if (e) traver_expr(e, pick_above_expr, pc, nullptr);
}

}  // namespace

void pick_above_expr_list(Query *sq, Query *q, List **list) {
  PickCtx pc{q, list};
  pick_query_parts(sq, &pc, true);
}

List *pick_above_expr_list(Query *sq, Query *q) {
  List *l = nullptr;
  pick_above_expr_list(sq, q, &l);
  return l;
}

bool can_use_idx_path(Query *sq, List *keys, Expr *filter, Path *outer) {
  (void)keys;
  if (!sq || !outer || length(sq->from) != 1) return false;
  auto *r = (Relation *)lfirst(sq->from);
  if (r->tag != T_RTable) return false;
  auto *t = (RTable *)r;
  Expr *saved = r->filter;
  r->filter = sq->where;
  Path *i = path_idx_scan(sq, t);
  r->filter = filter;
  // The table read once: through an index of the filter when cheaper.
  Path *s = path_seqscan(sq, t);
  if (Path *ix = path_idx_scan(sq, t)) {
    if (ix->total_cost() < s->total_cost()) std::swap(s, ix);
    release_path(ix);
  }
  r->filter = saved;
  bool yes = i && i->total_cost() * outer->rows <
                      s->total_cost() + (HASH_ONE_COST + ROW_MEM_COST) * s->rows + HASH_ONE_COST * outer->rows;
  release_path(i);
  release_path(s);
  return yes;
}

// The sub-link stays where it is; a rewrite only changes its sub-query and
// fills the fields the compiled link's keyed lookup reads.
void pretreat_sublink(Query *q, ExprSubLink *l, Path *outer) {
  Query *sq = l->sub;
  if (!q || !sq || l->corr_vals || l->origin) return;
  if (g_plan_door.check_above_depend(sq, q) != 1 || check_use_rownum(sq)) {
    l->outer_refs = pick_above_expr_list(sq, q);
    return;
  }
  // A DML block's sub-query is read per row against the rows the statement
  // changes; a hierarchical block evaluates its expressions per level.
  if (!sq->from || sq->setop || q->connect_by) return;
  for (const Query *o = q; o; o = o->outer)
    if (o->kind == QK_UPDATE || o->kind == QK_INSERT || o->kind == QK_DELETE || o->kind == QK_MERGE ||
        o->kind == QK_MULTI_INSERT)
      return;
  if (l->link_kind > K_NOT_EXISTS)
    for (List *c = sq->targets; c; c = c->next)
      if (qry_expr_relevancy(sq, (Expr *)lfirst(c)) & 2) return;
  if (!sq->aggrs) {
    // A scalar over one table that an index serves per row stays so.
    if (l->link_kind == K_SCALAR && length(sq->from) == 1 &&
        ((Relation *)lfirst(sq->from))->tag == T_RTable) {
      Split s;
      split_where(sq, s);
      if (s.keys && can_use_idx_path(sq, s.keys, s.rest, outer)) return;
    }
    rewrite_correlated(q, l, true);
    return;
  }
  if (l->link_kind == K_SCALAR) rewrite_aggregate(l);
}
