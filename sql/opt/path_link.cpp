// Link paths (path_link.h). Costs, with O the outer path and S the
// sub-query's path:
//   hash link   start-up O total + S total + 100 + HASH_ONE_COST x O rows
//               + (HASH_ONE_COST + ROW_MEM_COST) x S rows (every sub-query
//               row is hashed, as a hash join's build rows are),
//               run HASH_ONE_COST x O rows;
//   index link  0: start-up S total + O start-up, run probe_run_cost of S
//               rows probing O's table, O table rows x s entries each;
//               1: start-up O total + S start-up, run probe_run_cost of O
//               rows probing T, T rows x s entries each;
// s the product of the bound key columns' rates (their statistics, else
// the types' defaults), or 1 / rows when they are the whole key of a
// unique index. A link path keeps half the outer rows, except an EXISTS,
// NOT EXISTS or IN over one table's bare scan whose every correlation is a
// column of that table with statistics: with m the sub-query rows expected per outer row
// (its rows x the correlated columns' equality rates x the link
// condition's rate), taken as Poisson, 1 - e^-m of the outer rows find a
// row and e^-m find none, held within [0.1, 0.9]: the model takes every
// outer value as one the sub-query holds, which is what a NOT EXISTS
// doubts.
#include <algorithm>
#include <cmath>

#include "base/setup.h"
#include "sql/opt/bkey.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/path_link.h"
#include "sql/analyze/cata_door.h"
#include "sql/opt/tab_stats.h"

using namespace opt;

namespace {

constexpr double LINK_SETUP_COST = 100;
constexpr double LINK_RATE = 0.5;
constexpr double LINK_RATE_MIN = 0.1;

RelSet link_set(const ExprSubLink *l) { return RelSet{{l->masks[0], l->masks[1]}}; }

bool covered(Query *q, Path *o, Expr *e) { return !e || o->rels.contains(expr_rel_set(q, e)); }

// Everything of this block the link reads is under the outer path.
bool link_covered(Query *q, Path *o, ExprSubLink *l) {
  for (List *c = l->lefts; c; c = c->next)
    if (!covered(q, o, (Expr *)lfirst(c))) return false;
  for (List *c = l->corr_vals; c; c = c->next)
    if (!covered(q, o, (Expr *)lfirst(c))) return false;
  return covered(q, o, l->link_cond);
}

double link_rate(const ExprSubLink *l);

LinkPath *new_link(NodeTag tag, Path *o, ExprSubLink *l) {
  auto *p = (LinkPath *)newNode(sizeof(LinkPath), tag);
  p->outer = o;
  p->link = l;
  p->rels = o->rels | link_set(l);
  p->counted = o->counted;
  p->out_cols = o->out_cols;
  p->rows = link_rate(l) * o->rows;
  return p;
}

struct SubCost {
  double startup = 0;
  double total = 0;
  double rows = 1;
};

SubCost sub_cost(const ExprSubLink *l) {
  SubCost c;
  auto *s = l->sub ? (Path *)l->sub->path : nullptr;
  if (!s) return c;
  c.startup = s->startup_cost;
  c.total = s->total_cost();
  c.rows = s->rows;
  return c;
}

// Keeps the cheaper by total cost; the loser is released.
Path *cheaper(Path *a, Path *b) {
  if (!b) return a;
  if (!a) return b;
  if (b->total_cost() < a->total_cost()) {
    release_path(a);
    return b;
  }
  release_path(b);
  return a;
}

}  // namespace

List *sublk_outer_exprs(const ExprSubLink *l) { return l->corr_vals ? l->corr_vals : l->lefts; }

Path *make_hash_sublk(Query *, Path *o, ExprSubLink *l, List *) {
  SubCost s = sub_cost(l);
  LinkPath *p = new_link(T_HashLinkPath, o, l);
  p->startup_cost =
      o->total_cost() + s.total + LINK_SETUP_COST + HASH_ONE_COST * o->rows + (HASH_ONE_COST + ROW_MEM_COST) * s.rows;
  p->run_cost = HASH_ONE_COST * o->rows;
  return p;
}

Path *path_sublk(Query *q, Path *o, ExprSubLink *l, List *exports) {
  if (!link_covered(q, o, l)) return nullptr;
  Path *p = make_hash_sublk(q, o, l, exports);
  if (o->tag == T_ScanPath) p = cheaper(p, make_idx_sublk1(q, o, l, exports));
  auto *s = l->sub ? (Path *)l->sub->path : nullptr;
  if (s && s->tag == T_ScanPath) p = cheaper(p, make_idx_sublk2(q, o, l, exports));
  return p;
}

PathPair path_sublk2(Query *q, PathPair *o, ExprSubLink *l, List *exports) {
  PathPair res{nullptr, nullptr};
  if (!link_covered(q, o->first, l)) return res;
  auto offer = [&](Path *c) {
    if (!c) return;
    Path *old1 = res.first, *old2 = res.second;
    if (!res.first || c->startup_cost < res.first->startup_cost) res.first = c;
    if (!res.second || c->total_cost() < res.second->total_cost()) res.second = c;
    // A candidate nothing refers to any more goes.
    for (Path *x : {c, old1, old2 != old1 ? old2 : nullptr})
      if (x && x != res.first && x != res.second) release_path(x);
  };
  Path *members[2] = {o->first, o->second != o->first ? o->second : nullptr};
  auto *s = l->sub ? (Path *)l->sub->path : nullptr;
  for (Path *m : members)
    if (m) offer(make_hash_sublk(q, m, l, exports));
  for (Path *m : members)
    if (m && m->tag == T_ScanPath) offer(make_idx_sublk1(q, m, l, exports));
  if (s && s->tag == T_ScanPath)
    for (Path *m : members)
      if (m) offer(make_idx_sublk2(q, m, l, exports));
  return res;
}

namespace {

constexpr int32_t K_EXISTS = 0, K_ONE_EXISTS = 1, K_NOT_EXISTS = 2, K_ALL = 3, K_ANY = 4, K_ONE_CMP = 5, K_ROW = 6;
constexpr int32_t C_EQ = 1, C_NE = 6;

// The first B-tree index of r's table whose leading key columns `bind`
// bounds, with its BKey and the fraction of its entries a probe visits.
struct IdxPick {
  Index *ix = nullptr;
  BKey *key = nullptr;
  double rate = 1;
};

template <class Bind>
IdxPick pick_index(RTable *r, Bind bind) {
  IdxPick res;
  Table *t = rel_table(r);
  // Only a heap table's index scan takes probe keys.
  if (!t || !r->table || r->table->org != ORG_HEAP) return res;
  for (int i = 0; i < tab_idx_num(t); i++) {
    Index *ix = tab_idx(t, i);
    IdxInfo info{};
    if (!idx_info(ix, &info) || !info.usable || info.kind != 0) continue;
    BKey *key = make_bkey(ix);
    bind(ix, key);
    int k = 0;
    double sel = 1;
    for (; k < key->slots - 1 && key->bounds[k].low; k++) {
      bool exact = false;
      sel *= get_field_select_rate(t, idx_key_col(ix, k), exact);
    }
    if (k == 0) continue;
    // Every key column of a unique index bound by an equality: one entry
    // per probe, whatever the columns' default rates say.
    if (info.unique && k == info.key_num && table_rows(r) >= 1) sel = 1.0 / table_rows(r);
    key->count = k;
    res.ix = ix;
    res.key = key;
    res.rate = sel;
    return res;
  }
  return res;
}

// A sub-query whose plan is its table's scan and nothing above it, no
// LIMIT or OFFSET either: an index probe would reach rows past them.
bool bare_scan_sub(const Query *sq) {
  auto *s = sq ? (Path *)sq->path : nullptr;
  return s && s->tag == T_ScanPath && !sq->aggrs && !sq->group_exprs && !sq->having && !sq->order_by &&
         !sq->distinct && !sq->windows && !sq->connect_by && !sq->rownum_used && !sq->setop && sq->limit < 0 &&
         sq->offset <= 0;
}

// Probing by the compared values themselves decides only x IN (q).
bool keyed_link(const ExprSubLink *l) { return l->corr_vals || (l->link_kind == K_ANY && l->cmp == C_EQ); }

// The share of outer rows a link keeps (see the head of the file).
double link_rate(const ExprSubLink *l) {
  const int32_t k = l->link_kind;
  const bool in = k == K_ANY && l->cmp == C_EQ;
  if ((k != K_EXISTS && k != K_NOT_EXISTS && !in) || (k != K_ANY && !l->corr_vals)) return LINK_RATE;
  if (!bare_scan_sub(l->sub) || !keyed_link(l)) return LINK_RATE;
  auto *sp = (ScanPath *)l->sub->path;
  const RTable *r = sp->rel;
  if (!l->sub->targets || table_rows(r) < 1) return LINK_RATE;
  double m = sp->rows;
  // The sub-query's targets that match an outer value, paired in order.
  List *c = sublk_outer_exprs(l);
  for (List *t = l->sub->targets; t && c; t = t->next, c = c->next) {
    Expr *e = (Expr *)lfirst(t);
    while (e && e->tag == T_ExprCast) e = ((ExprCast *)e)->arg;
    if (!e || e->tag != T_ExprAttr || ((ExprAttr *)e)->rel != (const Relation *)r) return LINK_RATE;
    bool exact = false;
    m *= attr_eq_rate(r, (ExprAttr *)e, exact);
    if (!exact) return LINK_RATE;
  }
  if (l->link_cond) {
    BitMask counted;
    m *= compute_select_rate(r, l->link_cond, counted);
  }
  const double none = std::exp(-std::max(0.0, m));
  return std::clamp(k == K_NOT_EXISTS ? none : 1 - none, LINK_RATE_MIN, 1 - LINK_RATE_MIN);
}

LinkPath *new_idx_link(Path *o, ExprSubLink *l, int32_t dir, const IdxPick &pk) {
  LinkPath *p = new_link(T_IdxLinkPath, o, l);
  p->direction = dir;
  p->index = pk.ix;
  p->key = pk.key;
  return p;
}

}  // namespace

// Direction 0 answers only the kinds a candidate decides: an outer row
// that no probe fetches is never returned.
Path *make_idx_sublk1(Query *, Path *o, ExprSubLink *l, List *) {
  int32_t k = l->link_kind;
  if (k != K_EXISTS && k != K_ONE_EXISTS && k != K_ANY && k != K_ONE_CMP && k != K_ROW) return nullptr;
  if (o->tag != T_ScanPath || !bare_scan_sub(l->sub) || !keyed_link(l)) return nullptr;
  RTable *r = ((ScanPath *)o)->rel;
  List *outs = sublk_outer_exprs(l);
  IdxPick pk = pick_index(r, [&](Index *ix, BKey *key) {
    List *t = l->sub->targets;
    for (List *c = outs; c && t; c = c->next, t = t->next) {
      int p = get_index_fno(r, ix, (Expr *)lfirst(c));
      if (p < 0 || key->bounds[p].low) continue;
      key->bounds[p].low = key->bounds[p].high = (Expr *)lfirst(t);
    }
  });
  if (!pk.ix) return nullptr;
  SubCost s = sub_cost(l);
  LinkPath *p = new_idx_link(o, l, 0, pk);
  p->startup_cost = s.total + o->startup_cost;
  p->run_cost = probe_run_cost(s.rows, table_rows(r) * pk.rate);
  return p;
}

// The outer rows drive, so each one is decided over all its candidates:
// NOT EXISTS passes the batch rows no sub-query row marked. NOT IN stays
// hashed for its NULL rules.
Path *make_idx_sublk2(Query *, Path *o, ExprSubLink *l, List *) {
  if (l->link_kind == K_ALL && l->cmp == C_NE) return nullptr;
  if (!bare_scan_sub(l->sub) || !keyed_link(l)) return nullptr;
  auto *sp = (ScanPath *)l->sub->path;
  RTable *r = sp->rel;
  List *outs = sublk_outer_exprs(l);
  IdxPick pk = pick_index(r, [&](Index *ix, BKey *key) {
    List *c = outs;
    for (List *t = l->sub->targets; t && c; t = t->next, c = c->next) {
      int p = get_index_fno(r, ix, (Expr *)lfirst(t));
      if (p < 0 || key->bounds[p].low) continue;
      key->bounds[p].low = key->bounds[p].high = (Expr *)lfirst(c);
    }
  });
  if (!pk.ix) return nullptr;
  SubCost s = sub_cost(l);
  LinkPath *p = new_idx_link(o, l, 1, pk);
  p->startup_cost = o->total_cost() + s.startup;
  p->run_cost = probe_run_cost(o->rows, table_rows(r) * pk.rate);
  return p;
}
