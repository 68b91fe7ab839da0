// The path of a query block: WHERE pre-treatment, relation numbering, the
// join-order search by levels of relation subsets (no cross products until
// nothing else connects), the row-count answer of a lone COUNT(*), and
// the paths of the block's sub-query links.
#include <algorithm>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/path_link.h"
#include "sql/opt/tab_stats.h"
#include "sql/plan/plan_door.h"
#include "types/registry.h"
#include "types/ttype.h"

using namespace opt;

namespace {

// Upper bound on the relations and links one block may number. The select_table_num setting can
// lower it but never raise it, as number_relations takes the smaller of the two.
constexpr int kMaxItems = 64;

// Gives each leaf of a FROM item the next free bit, left to right, and a join the union of its
// inputs' bits. Both inputs have to be numbered first, because the union reads their masks. The
// counter is shared by reference, so the bits run on from one FROM item to the next.
void number_join(Relation *r, int &next) {
  if (r->tag == T_RSubJoin) {
    auto *j = (RSubJoin *)r;
    number_join(j->left, next);
    number_join(j->right, next);
    r->masks[0] = j->left->masks[0] | j->right->masks[0];
    r->masks[1] = j->left->masks[1] | j->right->masks[1];
    return;
  }
  RelSet s = RelSet::bit(next++);
  r->masks[0] = s.w[0];
  r->masks[1] = s.w[1];
}

RelSet link_rels(Expr *link) {
  auto *s = (ExprSubLink *)link;
  return RelSet{{s->masks[0], s->masks[1]}};
}

// Keeps one path per relation set: the cheaper by total cost, the
// newcomer only when strictly cheaper.
void insert_level(List *&level, Path *p) {
  // The level takes over p in every case: it is appended, put in the old path's cell or released.
  // A caller must not touch p afterwards.
  for (List *c = level; c; c = c->next) {
    auto *old = (Path *)lfirst(c);
    if (old->rels != p->rels) continue;
    if (p->total_cost() < old->total_cost()) {
      c->data.ptr = p;
      // Nothing refers to the old path yet: a level's paths become join inputs only when higher
      // levels are built, and those start after this level is complete.
      release_path(old);
    } else {
      release_path(p);
    }
    return;
  }
  level = lappend(level, p);
}

// Null for an empty level; on equal costs the earlier path wins.
Path *cheapest(List *level) {
  Path *best = nullptr;
  for (List *c = level; c; c = c->next) {
    auto *p = (Path *)lfirst(c);
    if (!best || p->total_cost() < best->total_cost()) best = p;
  }
  return best;
}

// Gives null while the outer path lacks something the link reads. The search then simply tries the
// link again over larger sets.
Path *join_link(Query *q, Path *outer, Expr *link) {
  return path_sublk(q, outer, (ExprSubLink *)link, q->scan_exprs);
}

// Plans a link's sub-query completely before the outer search begins, because the link paths take
// their costs, row estimates and index choices from sub->path. The pull-ups come first, as they
// may change the block that is then planned.
void path_sublk_qry(Query *q, Query *sub) {
  sub->parallel = q->parallel;
  g_plan_door.pullup_subqry(sub, 1);
  g_plan_door.pullup_sublinks(sub);
  sub->path = sub->setop ? (void *)path_setop((RSetOp *)sub->setop) : (void *)path_one_qry(sub);
}

void prepare_search(Query *q) {
  // The exports are collected before the sub-queries are planned: path_one_qry moves a block's
  // WHERE into its path and clears it, and the outer columns read there would then be missed.
  // Numbering must also precede the first path, since paths copy their relation's masks when they
  // are made.
  q->scan_exprs = pick_qry_export_expr_list(q);
  for (List *c = q->link_sublinks; c; c = c->next) path_sublk_qry(q, ((ExprSubLink *)lfirst(c))->sub);
  number_relations(q);
}

// The fallback when some inputs share no condition: from the highest
// level down, join what is still disjoint, with whatever conditions
// connect it (possibly none: a cross product).
Path *join_leftovers(Query *q, List **levels, int n) {
  // With A and B joined and C connected to nothing, n is 3 and level 2 is the highest filled one.
  // The result starts as AB; on the way down A and B are skipped as overlapping and C is joined
  // from level 1. A set that only partly overlaps the result is skipped too, and its remaining
  // members turn up at a lower level.
  int j = n;
  while (j >= 1 && !levels[j]) j--;
  if (j < 1) return nullptr;
  Path *res = cheapest(levels[j]);
  for (int k = j; k >= 1; k--) {
    for (List *c = levels[k]; c; c = c->next) {
      auto *p = (Path *)lfirst(c);
      if (p->rels.overlaps(res->rels)) continue;
      check_interrupt();
      res = path_join(q, res, p, pick_join_cond_exprs(q, res, p), JOIN_INNER, q->scan_exprs, true);
    }
  }
  // Links come last, when the result covers as much as it can and so most likely holds what each
  // link reads.
  for (List *c = q->link_sublinks; c; c = c->next) {
    auto *link = (Expr *)lfirst(c);
    if (link_rels(link).overlaps(res->rels)) continue;
    if (Path *p = join_link(q, res, link)) res = p;
  }
  return res;
}

// A relation without a path would silently drop out of the join.
Path *rel_path(Query *q, Relation *r) {
  Path *p = path_one_rel(q, r, q->scan_exprs);
  if (!p) zm_raise(ERROR, ERR_NO_SUPPORT);
  return p;
}

// Counts a whole join tree in FROM as one item, whereas number_relations gives every leaf in it a
// bit. Search levels are therefore numbers of items, not numbers of bits set in a path's relation
// set.
int item_count(Query *q) { return length(q->from) + length(q->link_sublinks); }

bool is_count_star(AggrItem *a) {
  return a && a->star && !a->distinct && a->aggr && a->aggr->name && !strcasecmp(a->aggr->name, "COUNT");
}

// A lone COUNT(*) over a whole table reads the table's row count. Not
// when the block does more than count the table's rows once: HAVING may
// drop the row, a hierarchy counts its tree's rows, grouping sets and
// windows need their rows, a snapshot read counts another moment.
bool count_star_fast_path(Query *q) {
  // All the tests come before the rewrite below, since after a false answer the caller goes on to
  // search this block and needs it unchanged.
  if (q->where || !q->aggrs || q->aggrs->next || q->group_exprs || q->outer || q->link_sublinks) return false;
  if (q->having || q->connect_by || q->start_with || q->grouping || q->windows || q->snapshot_sync) return false;
  if (!q->from || q->from->next) return false;
  auto *r = (Relation *)lfirst(q->from);
  if (r->tag != T_RTable || r->filter || r->clip) return false;
  auto *rt = (RTable *)r;
  CataTable *ct = rt->table;
  if (!ct || ct->sys_flag || (ct->org != 0 && ct->org != 1) || ct->policies) return false;
  Table *t = rel_table(rt);
  // Under a label policy the count would include rows the user may not see.
  if (tab_label_policy(t)) return false;
  auto *a = (AggrItem *)lfirst(q->aggrs);
  if (!is_count_star(a)) return false;
  // The hook has the last word on whether the stored count may answer this query; without a hook
  // the table is scanned.
  if (!g_opt_door.count_is_snapshot || !g_opt_door.count_is_snapshot(rt)) return false;
  auto *cs = (ExprCountStar *)newNode(sizeof(ExprCountStar), T_ExprCountStar);
  cs->type = SysTypeI8;
  cs->prec = -1;
  cs->name = a->ref ? a->ref->name : nullptr;
  cs->db_id = ct->db_id;
  cs->tab_id = ct->obj_id;
  // The target list's cells are overwritten in place, so the list itself stays the same. Once FROM
  // is cleared the block has nothing to scan, and path_one_qry returns null for it, also when it
  // is called again.
  for (List *c = q->targets; c; c = c->next) c->data.ptr = replace_expr((Expr *)lfirst(c), a->ref, cs);
  q->from = nullptr;
  q->aggrs = nullptr;
  return true;
}

// What a traversal carries: the block whose columns are wanted and the list found so far, without
// duplicates.
struct ExportWalk {
  Query *q;
  List *out;
};

int8_t pick_export_expr(Expr *e, void *p, void *) {
  auto *w = (ExportWalk *)p;
  // Comparing the owning block keeps this block's columns even when they are met inside a nested
  // sub-query, and leaves out the columns of other blocks.
  if ((e->tag == T_ExprAttr && ((ExprAttr *)e)->level == w->q) ||
      (e->tag == T_ExprRownum && ((ExprRownum *)e)->qry == w->q)) {
    if (!member(e, w->out)) w->out = lappend(w->out, e);
  }
  return -1;
}

}  // namespace

// Frees the node alone, not the paths under it: those still stand in lower levels and may be
// inputs of other candidates. Null is accepted, so callers can release a best path they do not
// have yet.
void release_path(Path *p) {
  if (!p) return;
  p->tag = T_Invalid;
  mc_free(mc_owner(p), p);
}

// Puts new_e where old_e itself stands, matched by address and not by content. Any other aggregate
// reference becomes a fresh count node with new_e's table and its own name, so new_e must be an
// ExprCountStar whenever the tree can hold one. count_star_fast_path meets this, as it admits a
// single aggregate.
Expr *replace_expr(Expr *e, Expr *old_e, Expr *new_e) {
  return traver_modify_expr(
      e,
      [](Expr *x, void *o, void *n) -> Expr * {
        if (x == (Expr *)o) return (Expr *)n;
        if (x->tag == T_ExprAggrRef) {
          auto *src = (ExprCountStar *)n;
          auto *cs = (ExprCountStar *)newNode(sizeof(ExprCountStar), T_ExprCountStar);
          cs->type = src->type;
          cs->prec = src->prec;
          cs->name = x->name;
          cs->db_id = src->db_id;
          cs->tab_id = src->tab_id;
          return cs;
        }
        return x;
      },
      old_e, new_e);
}

// FROM leaves take the low bits and links the ones after them, and the number of bits used is
// returned. For FROM A, (B JOIN C) with one link, A gets bit 0, B and C bits 1 and 2, the link bit
// 3, and the result is 4. The numbers hold within this block only; a sub-query starts again from
// 0.
int number_relations(Query *q) {
  int next = 0;
  int limit = std::min<int>(select_table_num, kMaxItems);
  // Count first: the bits stop at 128, the limit well before.
  auto count_leaves = [](auto &self, Relation *r) -> int {
    return r->tag == T_RSubJoin ? self(self, ((RSubJoin *)r)->left) + self(self, ((RSubJoin *)r)->right) : 1;
  };
  int total = length(q->link_sublinks);
  for (List *c = q->from; c; c = c->next) total += count_leaves(count_leaves, (Relation *)lfirst(c));
  if (total > limit) zm_raise(ERROR, ERR_JOINED_TABLE_TOO_MUCH, limit);
  for (List *c = q->from; c; c = c->next) number_join((Relation *)lfirst(c), next);
  for (List *c = q->link_sublinks; c; c = c->next) {
    RelSet s = RelSet::bit(next++);
    auto *l = (ExprSubLink *)lfirst(c);
    l->masks[0] = s.w[0];
    l->masks[1] = s.w[1];
  }
  return next;
}

List *pick_qry_export_expr_list(Query *q) {
  ExportWalk w{q, nullptr};
  auto walk = [&](Expr *e) { traver_check_expr(e, pick_export_expr, &w, nullptr); };
  for (List *c = q->targets; c; c = c->next) walk((Expr *)lfirst(c));
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    if (it->tag == T_JoinCondItem) walk(it->cond);
  }
  for (List *c = q->link_sublinks; c; c = c->next) walk((Expr *)lfirst(c));
  walk(q->where);
  for (List *c = q->group_exprs; c; c = c->next) walk((Expr *)lfirst(c));
  for (List *c = q->order_by; c; c = c->next) walk(((SortClause *)lfirst(c))->expr);
  for (List *c = q->aggrs; c; c = c->next) walk(((AggrItem *)lfirst(c))->arg);
  for (List *c = q->returning; c; c = c->next) walk((Expr *)lfirst(c));
  walk(q->having);
  walk(q->connect_by);
  walk(q->start_with);
  walk(q->keep);
  // A link's walk covers its sub-query's targets, WHERE and HAVING; this
  // block's columns that a sub-query reads elsewhere are its exports too
  // (else they read the sub-query's own row): in GROUP BY, START WITH,
  // CONNECT BY, and the ON conditions of its FROM joins.
  auto rels = [&](auto &self, Relation *r) -> void {
    // The join tree is followed down both sides, since an ON condition at any depth may read a
    // column of the outer block.
    if (!r) return;
    walk(r->join_cond);
    walk(r->filter);
    if (r->tag == T_RSubJoin) {
      self(self, ((RSubJoin *)r)->left);
      self(self, ((RSubJoin *)r)->right);
    }
  };
  auto hier = [&](auto &self, List *links) -> void {
    // Goes through sub-queries at every depth, by both of a block's link lists. What the walks
    // meet of the inner blocks' own columns is dropped by the block test in pick_export_expr.
    for (List *c = links; c; c = c->next) {
      Query *s = ((ExprSubLink *)lfirst(c))->sub;
      if (!s) continue;
      walk(s->connect_by);
      walk(s->start_with);
      walk(s->keep);
      for (List *g = s->group_exprs; g; g = g->next) walk((Expr *)lfirst(g));
      for (List *f = s->from; f; f = f->next) rels(rels, (Relation *)lfirst(f));
      self(self, s->sublinks);
      self(self, s->link_sublinks);
    }
  };
  hier(hier, q->sublinks);
  hier(hier, q->link_sublinks);
  return w.out;
}

// Returns the conditions that connect l and r, less some equalities that others already imply.
// Null means that nothing connects them, which is how the searches avoid cross products. The first
// condition is always kept, because the lists of seen keys start empty, so pruning can't turn a
// connected pair into an unconnected one.
List *pick_join_cond_exprs(Query *q, Path *l, Path *r) {
  List *conjs = nullptr;
  for (List *c = q->where_conjs; c; c = c->next) {
    auto *it = (JoinCondItem *)lfirst(c);
    if (it->tag != T_JoinCondItem) continue;
    RelSet a{{it->left->masks[0], it->left->masks[1]}}, b{{it->right->masks[0], it->right->masks[1]}};
    // An item counts when one of its ends touches l and the other r, in either order. Touching is
    // enough: an input usually holds more relations than the condition names.
    if ((a.overlaps(l->rels) && b.overlaps(r->rels)) || (a.overlaps(r->rels) && b.overlaps(l->rels)))
      conjs = and_terms(it->cond, conjs);
  }
  if (!conjs) return nullptr;
  // kl and kr run in parallel: entry i of each is one kept equality, with l's side in kl and r's
  // side in kr.
  List *kl = nullptr, *kr = nullptr, *kept = nullptr;
  auto eq_in = [](Path *p, Expr *x, Expr *y) {
    // Looks only at the topmost join of the input. An equality applied deeper down is not found,
    // and the redundant condition is then merely kept.
    if (!p || (p->tag != T_HashJoinPath && p->tag != T_IdxJoinPath)) return false;
    for (List *c = and_terms(p->join_cond); c; c = c->next) {
      auto *op = (ExprOp *)lfirst(c);
      const char *s = op_text(op);
      if (s && !strcmp(s, "=") && ((op->left == x && op->right == y) || (op->left == y && op->right == x)))
        return true;
    }
    return false;
  };
  for (List *c = conjs; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    const char *s = op_text(e);
    Expr *x = nullptr, *y = nullptr;
    if (s && !strcmp(s, "=")) {
      auto *op = (ExprOp *)e;
      RelSet ls = expr_rel_set(q, op->left), rs = expr_rel_set(q, op->right);
      if (!ls.empty() && !rs.empty()) {
        // Turns the equality round where necessary, so that x is always l's side and y always r's.
        // If neither way fits, x stays null and the condition is kept as it is.
        if (path_owns_expr(l, q, op->left) && path_owns_expr(r, q, op->right) && !r->rels.overlaps(ls) &&
            !l->rels.overlaps(rs)) {
          x = op->left;
          y = op->right;
        } else if (path_owns_expr(l, q, op->right) && path_owns_expr(r, q, op->left) && !r->rels.overlaps(rs) &&
                   !l->rels.overlaps(ls)) {
          x = op->right;
          y = op->left;
        }
      }
    }
    if (!x) {
      kept = lappend(kept, e);
      continue;
    }
    int xi = member_no(x, kl), yi = member_no(y, kr);
    bool has_x = member(x, kl), has_y = member(y, kr);
    if (has_x && has_y) continue;
    // If l was joined on A.k = B.k and A.k = C.k is already kept, B.k = C.k follows from the two
    // and is dropped. The next line does the same for the right input.
    if (has_y && !has_x && eq_in(l, (Expr *)nth(yi, kl), x)) continue;
    if (has_x && !has_y && eq_in(r, (Expr *)nth(xi, kr), y)) continue;
    kl = lappend(kl, x);
    kr = lappend(kr, y);
    kept = lappend(kept, e);
  }
  return kept;
}

// Merges the halves separately, so the pair may end up with its quickest starter from one
// candidate and its lowest total from another. Both halves of the incoming pair must be set.
// Displaced paths are not released here: the two halves can be one and the same path.
List *append_path_pair(List *level, PathPair pair) {
  for (List *c = level; c; c = c->next) {
    auto *old = (PathPair *)lfirst(c);
    if (old->first->rels != pair.first->rels) continue;
    if (pair.first->startup_cost < old->first->startup_cost) old->first = pair.first;
    if (pair.second->total_cost() < old->second->total_cost()) old->second = pair.second;
    return level;
  }
  auto *p = (PathPair *)mc_alloc0(curr_mem(), sizeof(PathPair));
  *p = pair;
  return lappend(level, p);
}

// All-rows search. Level s holds the cheapest path found for each set of s items, built from two
// disjoint smaller sets or from a set of s - 1 items and a link. Level 1 holds the FROM items
// only, since a link needs an outer path.
Path *path_scan(Query *q) {
  prepare_search(q);
  int n = item_count(q);
  // One slot more than there are items, as level 0 is unused; zeroed, so that a level nobody fills
  // reads as an empty list.
  auto **levels = (List **)mc_alloc0(curr_mem(), (uint32_t)sizeof(List *) * (n + 1));
  for (List *c = q->from; c; c = c->next) levels[1] = lappend(levels[1], rel_path(q, (Relation *)lfirst(c)));
  for (int s = 2; s <= n; s++) {
    // The left part is never the smaller one, so each split is tried once: for s = 5 the splits
    // are 3 + 2 and 4 + 1.
    for (int a = (s + 1) / 2; a <= s - 1; a++) {
      for (List *lc = levels[a]; lc; lc = lc->next) {
        auto *l = (Path *)lfirst(lc);
        // When both parts come from the same level, starting after lc meets each pair once and
        // never joins a path with itself.
        for (List *rc = a == s - a ? lc->next : levels[s - a]; rc; rc = rc->next) {
          auto *r = (Path *)lfirst(rc);
          if (l->rels.overlaps(r->rels)) continue;
          check_interrupt();
          List *conds = pick_join_cond_exprs(q, l, r);
          if (!conds) continue;
          insert_level(levels[s], path_join(q, l, r, conds, JOIN_INNER, q->scan_exprs, true));
        }
        // A link adds exactly one item, so it is tried only over sets one smaller than this level.
        if (s - a == 1) {
          for (List *c = q->link_sublinks; c; c = c->next) {
            auto *link = (Expr *)lfirst(c);
            if (link_rels(link).overlaps(l->rels)) continue;
            check_interrupt();
            if (Path *p = join_link(q, l, link)) insert_level(levels[s], p);
          }
        }
      }
    }
  }
  // An empty top level means that no chain of conditions and links reaches every item.
  if (levels[n]) {
    Path *best = cheapest(levels[n]);
    for (List *c = levels[n]; c; c = c->next)
      if (lfirst(c) != best) release_path((Path *)lfirst(c));
    return best;
  }
  return join_leftovers(q, levels, n);
}

// First-rows search: the same levels as path_scan, but each set keeps a pair of paths, the
// cheapest to start and the cheapest in total, because either may lead to the better plan higher
// up.
Path *path_scan2(Query *q) {
  prepare_search(q);
  int n = item_count(q);
  auto **levels = (List **)mc_alloc0(curr_mem(), (uint32_t)sizeof(List *) * (n + 1));
  for (List *c = q->from; c; c = c->next) {
    Path *p = rel_path(q, (Relation *)lfirst(c));
    levels[1] = append_path_pair(levels[1], {p, p});
  }
  for (int s = 2; s <= n; s++) {
    for (int a = (s + 1) / 2; a <= s - 1; a++) {
      for (List *lc = levels[a]; lc; lc = lc->next) {
        auto *l = (PathPair *)lfirst(lc);
        for (List *rc = a == s - a ? lc->next : levels[s - a]; rc; rc = rc->next) {
          auto *r = (PathPair *)lfirst(rc);
          // Both paths of a pair cover the same relations, so the first can stand for the pair in
          // this test and in picking the conditions.
          if (l->first->rels.overlaps(r->first->rels)) continue;
          check_interrupt();
          List *conds = pick_join_cond_exprs(q, l->first, r->first);
          if (!conds) continue;
          levels[s] = append_path_pair(levels[s], path_join2(q, l, r, conds, JOIN_INNER, q->scan_exprs));
        }
        if (s - a == 1) {
          for (List *c = q->link_sublinks; c; c = c->next) {
            auto *link = (Expr *)lfirst(c);
            if (link_rels(link).overlaps(l->first->rels)) continue;
            check_interrupt();
            PathPair lp = path_sublk2(q, l, (ExprSubLink *)link, q->scan_exprs);
            if (lp.first) levels[s] = append_path_pair(levels[s], lp);
          }
        }
      }
    }
  }
  if (levels[n]) {
    double want = g_opt_door.optimizer_mode ? g_opt_door.optimizer_mode() : 0;
    Path *best = nullptr;
    double best_rate = 0;
    for (List *c = levels[n]; c; c = c->next) {
      Path *p = ((PathPair *)lfirst(c))->first;
      // Only the part of the run cost needed for the wanted rows is charged. With 10 rows wanted
      // of 1000, a start-up of 5 and a run cost of 200 give 5 + 200 x 0.01 = 7. A path expected to
      // yield fewer rows than wanted is charged in full.
      double frac = p->rows > 0 ? std::min(1.0, want / p->rows) : 1.0;
      double rate = p->startup_cost + p->run_cost * frac;
      if (!best || rate < best_rate) {
        best = p;
        best_rate = rate;
      }
    }
    return best;
  }
  // Nothing connects everything: the fallback over each set's path of
  // lowest total cost.
  auto **plain = (List **)mc_alloc0(curr_mem(), (uint32_t)sizeof(List *) * (n + 1));
  for (int k = 1; k <= n; k++)
    for (List *c = levels[k]; c; c = c->next) plain[k] = lappend(plain[k], ((PathPair *)lfirst(c))->second);
  return join_leftovers(q, plain, n);
}

Path *path_one_qry(Query *q) {
  // A block without FROM has no path, so callers must be ready for null.
  if (!q->from) return nullptr;
  hier_hold_where(q);
  pretreat_where_clause(q);
  Path *p;
  if (q->from->next) {
    // FIRST_ROWS (1) is FIRST_ROWS(1), as the join choice and the session
    // show it: the pair search rated for the first row.
    int32_t mode = g_opt_door.optimizer_mode ? g_opt_door.optimizer_mode() : 0;
    // Blocks that aggregate, group or run in parallel take the all-rows search whatever the mode.
    bool first_rows = mode >= 1 && !q->aggrs && !q->group_exprs && q->parallel <= 1;
    p = first_rows ? path_scan2(q) : path_scan(q);
  } else {
    if (count_star_fast_path(q)) return nullptr;
    p = path_scan(q);
  }
  if (q->where && !q->rownum_used && p) {
    // What is left of the WHERE moves to the top path and is cleared on the block, so it is held
    // in one place. With ROWNUM in use it stays on the block instead.
    p->filter = make_and_expr(p->filter, q->where);
    q->where = nullptr;
  }
  if (p) {
    if (g_plan_door.adjust_path_expr) g_plan_door.adjust_path_expr(p);
    for (List *c = q->sublinks; c; c = c->next) {
      auto *link = (ExprSubLink *)lfirst(c);
      // Already planned sub-queries are left alone. The others wait until now because
      // pretreat_sublink is given this block's finished path.
      if (!link->sub || link->sub->path) continue;
      Query *sub = link->sub;
      sub->parallel = q->parallel;
      g_plan_door.pullup_subqry(sub, 1);
      g_plan_door.pullup_sublinks(sub);
      pretreat_sublink(q, link, p);
      sub->path = sub->setop ? (void *)path_setop((RSetOp *)sub->setop) : (void *)path_one_qry(sub);
    }
  }
  q->path = p;
  return p;
}
