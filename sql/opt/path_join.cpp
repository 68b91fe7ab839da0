// Join paths: the equality keys between two inputs, the hash-join and
// nested-loop candidates with their costs, the USE_HASH hint, and the
// joined row estimate.
#include <algorithm>
#include <cstring>
#include <vector>

#include "exec/exec_thd.h"
#include "base/setup.h"
#include "sql/opt/bkey.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/tab_stats.h"

using namespace opt;

namespace {

// Null and repeated relations are skipped, so lists built through here hold each relation once, in
// the order met.
void add_rel(Relation *r, List *&out) {
  if (r && !member(r, out)) out = lappend(out, r);
}

// Walks down to the relations whose columns a path can deliver. A plain join has no relation of
// its own, so both inputs are descended into, while an explicit join (308) stands for itself and
// its leaves are not listed. A sub-query link contributes its outer input alone. A null path or an
// unlisted tag adds nothing.
void path_rels(Path *p, List *&out) {
  if (!p) return;
  switch ((int)p->tag) {
    case 301: add_rel(((ScanPath *)p)->rel, out); break;
    case 307: add_rel(((SubQryPath *)p)->rel, out); break;
    case 313: add_rel(((WithRefPath *)p)->rel, out); break;
    case 311: add_rel(((SetOpPath *)p)->rel, out); break;
    case 308: add_rel(((JoinRelPath *)p)->rel, out); break;
    case 302:
    case 304:
    case 305:
      path_rels(((JoinPath *)p)->second, out);
      path_rels(((JoinPath *)p)->third, out);
      break;
    case 309:
    case 310: path_rels(((LinkPath *)p)->outer, out); break;
    default: break;
  }
}

// A column of a relation under `rels`, also through an explicit join
// (whose leaves' columns its conditions use).
bool attr_under(ExprAttr *a, List *rels) {
  for (List *c = rels; c; c = c->next) {
    auto *r = (Relation *)lfirst(c);
    if (a->rel == r) return true;
    // The column's relation must have a non-empty mask lying wholly inside the explicit join's.
    // With join masks 0110, a leaf 0100 matches and 1000 does not. Without the non-empty test, a
    // relation with no bits would count as a subset of any join.
    if (r->tag == T_RSubJoin && a->rel && (a->rel->masks[0] & r->masks[0]) == a->rel->masks[0] &&
        (a->rel->masks[1] & r->masks[1]) == a->rel->masks[1] && (a->rel->masks[0] | a->rel->masks[1]))
      return true;
  }
  return false;
}

// Reduces the wanted columns to those the two inputs can supply, keeping their order and dropping
// repeats. Expressions other than plain column references are dropped as well.
List *cut_exports(Path *l, Path *r, List *exports) {
  List *rels = nullptr;
  path_rels(l, rels);
  path_rels(r, rels);
  List *out = nullptr;
  for (List *c = exports; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e->tag == T_ExprAttr && attr_under((ExprAttr *)e, rels) && !member(e, out)) out = lappend(out, e);
  }
  return out;
}

// Fills what the three join kinds share. `second` and `third` are stored as given, so the caller
// must pass them in the order its kind expects: outer then inner, but inner then outer for an
// index join. Costs are left to the maker, and join_cond and rows to path_join or path_join2.
JoinPath *new_join(NodeTag tag, Path *second, Path *third, int32_t jtype, List *exports) {
  auto *j = (JoinPath *)newNode(sizeof(JoinPath), tag);
  j->jtype = jtype;
  j->second = second;
  j->third = third;
  j->rels = second->rels | third->rels;
  j->counted = second->counted | third->counted;
  j->out_cols = exports;
  return j;
}

// An empty list gives null, meaning no condition.
Expr *and_of(List *conjs) {
  Expr *e = nullptr;
  for (List *c = conjs; c; c = c->next) e = make_and_expr(e, (Expr *)lfirst(c));
  return e;
}

// The table column under a join key, else null.
ExprAttr *join_key_col(Expr *e) {
  Expr *b = get_basic_attr(e);
  if (!b || b->tag != T_ExprAttr) return nullptr;
  auto *a = (ExprAttr *)b;
  // Callers cast the column's relation to RTable without testing it again, so columns of
  // sub-queries and other relation kinds must be turned away here.
  return a->rel && a->rel->tag == T_RTable ? a : nullptr;
}

// Distinct values of a table column: a one-column unique key has one per
// row, else the open table's or the analysis' repeat rate (rows per value)
// or distinct count; 0 when nothing is known.
double col_distinct(ExprAttr *a) {
  auto *rt = (RTable *)a->rel;
  double rows = table_rows(rt);
  // Beyond this return rows is at least 1, which the clamp below needs for its bounds to be in
  // order.
  if (rows < 1) return 0;
  // Negative column numbers are taken to have a different value in every row.
  if (a->col_no < 0) return rows;
  int32_t col = a->col_no;
  if (tab_unique_within(rel_table(rt), &col, 1)) return rows;
  ColStats f;
  if (!tab_col_stats(rel_table(rt), a->col_no, &f)) return 0;
  // 1000 rows at 4 rows per value give 250 distinct values; a rate below 1 is capped at the row
  // count.
  if (f.repet_rate > 0) return std::clamp(rows / f.repet_rate, 1.0, rows);
  if (f.dispersion > 0) return std::min(f.dispersion, rows);
  return 0;
}

// Distinct key values one side's key columns take in their table: all rows
// when they hold a unique key, else the product of the columns' counts up
// to the table's rows; 0 when a column is unknown or they span tables.
double side_distinct(const std::vector<ExprAttr *> &cols) {
  if (cols.empty()) return 0;
  Relation *one = cols[0]->rel;
  int32_t nos[64];
  int n = 0;
  for (ExprAttr *a : cols) {
    if (a->rel != one || n >= 64) return 0;
    nos[n++] = a->col_no;
  }
  double rows = table_rows((RTable *)one);
  if (rows >= 1 && tab_unique_within(rel_table((RTable *)one), nos, n)) return rows;
  double d = 1;
  for (ExprAttr *a : cols) {
    double c = col_distinct(a);
    if (c <= 0) return 0;
    d *= c;
  }
  // The cap matters for correlated columns: counts of 10 and 20 in a table of 150 rows give 150,
  // not 200.
  return std::min(d, std::max(rows, 1.0));
}

// Rows of an equality join: each pair of key values meets with rate 1 /
// the larger side's distinct count, so a key that is unique on one side
// gives one match per row of the other side (as filtered). Columns whose
// counts are unknown keep the type's default rate; a key column already
// counted on the smaller input (an equality to a value there) adds nothing.
double join_rows(Path *j, Path *l, Path *r, List *lkeys, List *rkeys) {
  // The key column on the input with fewer rows is the one whose rate is looked up and marked as
  // counted; on a tie that is the right input.
  bool left_small = r->rows > l->rows;
  std::vector<ExprAttr *> lcols, rcols;
  double fallback = 1;
  bool complete = true;
  int32_t cols[64];
  int n = 0;
  Relation *one = nullptr;
  bool same_table = true;
  for (List *lc = lkeys, *rc = rkeys; lc && rc; lc = lc->next, rc = rc->next) {
    ExprAttr *la = join_key_col((Expr *)lfirst(lc)), *ra = join_key_col((Expr *)lfirst(rc));
    ExprAttr *pick = left_small ? la : ra, *other = left_small ? ra : la;
    if (!pick) {
      complete = false;
      continue;
    }
    // A zero eq_sel means not yet computed; the rate is kept in the column node for later
    // estimates.
    if (pick->eq_sel == 0) pick->eq_sel = attr_eq_rate((RTable *)pick->rel, pick);
    uint16_t no = attr_sel_no(pick);
    // Numbers from 128 up do not fit the mask, so such columns are never seen as counted. This
    // also changes j->counted, which path_join2 later copies to its other path.
    if (no < 128) {
      if (j->counted.test(no)) continue;
      j->counted.set(no);
    }
    double d = std::max(col_distinct(pick), other ? col_distinct(other) : 0.0);
    // With 1000 and 50 distinct values the rate is 1/1000, so inputs of 1000 and 50 rows join to
    // 50 rows. If both counts are unknown, the column's own equality rate is used.
    fallback *= d > 0 ? 1.0 / d : pick->eq_sel;
    if (other) {
      lcols.push_back(la);
      rcols.push_back(ra);
    } else {
      complete = false;
    }
    // n keeps counting past the array's end; the n <= 64 test below then keeps the incomplete
    // array from being used.
    if (n < 64) cols[n] = pick->col_no;
    n++;
    if (!one) one = pick->rel;
    else if (one != pick->rel) same_table = false;
  }
  double t = 1;
  if (n > 0) {
    // Taking the columns together avoids multiplying their rates as if independent. Two keys of
    // 100 values each, in tables of 1000 rows, give 1/1000 here, where the fallback would give
    // 1/10000.
    double d = complete ? std::max(side_distinct(lcols), side_distinct(rcols)) : 0;
    t = d >= 1 ? 1.0 / d : fallback;
    if (n >= 2 && n <= 64 && same_table && tab_unique_covers(rel_table((RTable *)one), cols, n))
      t = std::max(t, 1.0 / (table_rows((RTable *)one) + 1));
  }
  // The estimate never falls below 2 rows, even for empty inputs.
  return std::max(2.0, l->rows * r->rows * t);
}

// True when the whole result counts rather than the first row. An unset optimizer_mode hook reads
// as mode 0, and parallel, aggregating, grouping or ordering queries qualify in any mode.
bool all_rows_mode(Query *q) {
  int32_t mode = g_opt_door.optimizer_mode ? g_opt_door.optimizer_mode() : 0;
  return mode == 0 || q->parallel > 1 || q->aggrs || q->group_exprs || q->order_by;
}

// The cheaper of the kept path and a candidate by total cost, the
// candidate only when strictly cheaper; the loser is released.
Path *keep_cheaper(Path *kept, Path *cand) {
  if (!cand) return kept;
  if (!kept) return cand;
  if (cand->total_cost() < kept->total_cost()) {
    release_path(kept);
    return cand;
  }
  release_path(cand);
  return kept;
}

}  // namespace

// Tries each usable index of the inner table and keeps the cheapest, or returns null when none
// fits. The join type is read with inner as the left input and outer as the right, so JOIN_RIGHT
// preserves the outer rows; callers that exchange the inputs must also turn JOIN_LEFT into
// JOIN_RIGHT.
Path *make_idx_join_path(Query *q, Path *inner, Path *outer, List *conjs, List *inner_keys, List *outer_keys,
                         List *exports, int32_t jtype) {
  if (!inner || inner->tag != T_ScanPath) return nullptr;
  // MERGE tells matched source rows from unmatched ones by the join's
  // matched count, which the index join does not keep.
  if (q && q->kind == QK_MERGE) return nullptr;
  RTable *r = ((ScanPath *)inner)->rel;
  Table *t = rel_table(r);
  Path *kept = nullptr;
  for (int i = 0; i < tab_idx_num(t); i++) {
    Index *ix = tab_idx(t, i);
    IdxInfo info{};
    if (!idx_info(ix, &info) || !info.usable || info.kind != 0) continue;
    BKey *key = make_bkey(ix);
    for (List *c = conjs; c; c = c->next) get_btscan_ikey(r, ix, (Expr *)lfirst(c), key, false, true);
    bool any = false;
    // An equality shows as the same pointer in both bounds. The test must run before the inner
    // filter is added to the key, or a constant condition alone could pass for a join key.
    for (int k = 0; k < key->slots - 1 && !any; k++) any = key->bounds[k].low && key->bounds[k].low == key->bounds[k].high;
    if (!any) continue;
    get_btscan_ikey(r, ix, inner->filter, key, true, true);
    int k = 0;
    double sel = 1;
    // Only an unbroken run of leading columns counts: bounds on columns 0 and 2 give k = 1, and a
    // bound on column 1 alone gives k = 0 and rejects the index.
    for (; k < key->slots - 1 && (key->bounds[k].low || key->bounds[k].high); k++) {
      bool exact = false;
      sel *= t ? get_field_select_rate(t, idx_key_col(ix, k), exact) : 0.01;
    }
    if (k == 0) continue;
    key->count = k;
    JoinPath *j = new_join(T_IdxJoinPath, inner, outer, jtype, exports);
    j->fourth = ix;
    j->fifth = key;
    j->inner_keys = inner_keys;
    j->outer_keys = outer_keys;
    // The outer input is charged in full at start-up. The inner path's own scan cost is left out,
    // because probes replace that scan: 10000 table rows at a selectivity of 0.01 mean 100 rows
    // for each outer row.
    j->startup_cost = outer->total_cost();
    j->run_cost = probe_run_cost(outer->rows, table_rows(r) * sel);
    kept = keep_cheaper(kept, j);
  }
  return kept;
}

List *pick_path_relations(Path *p) {
  List *out = nullptr;
  path_rels(p, out);
  return out;
}

List *get_join_keys(Query *q, List *conjs, Path *l, Path *r, List *&lkeys, List *&rkeys) {
  List *rest = nullptr;
  for (List *c = conjs; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    const char *s = op_text(e);
    if (s && !strcmp(s, "=")) {
      auto *op = (ExprOp *)e;
      RelSet ls = expr_rel_set(q, op->left), rs = expr_rel_set(q, op->right);
      // Each side must use relations of its own input only.
      if (!ls.empty() && !rs.empty()) {
        if (path_owns_expr(l, q, op->left) && path_owns_expr(r, q, op->right) && !r->rels.overlaps(ls) &&
            !l->rels.overlaps(rs)) {
          lkeys = lappend(lkeys, op->left);
          rkeys = lappend(rkeys, op->right);
          continue;
        }
        if (path_owns_expr(l, q, op->right) && path_owns_expr(r, q, op->left) && !r->rels.overlaps(rs) &&
            !l->rels.overlaps(ls)) {
          lkeys = lappend(lkeys, op->right);
          rkeys = lappend(rkeys, op->left);
          continue;
        }
      }
    }
    rest = lappend(rest, e);
  }
  return rest;
}

Path *make_hash_join_path(Query *, Path *l, Path *r, List *lkeys, List *rkeys, List *exports, int32_t jtype) {
  // The input with fewer rows becomes the inner, built side. Keys must swap along with the inputs,
  // and LEFT and RIGHT trade places because they name input positions.
  if (r->rows > l->rows) {
    std::swap(l, r);
    std::swap(lkeys, rkeys);
    if (jtype == JOIN_LEFT) jtype = JOIN_RIGHT;
    else if (jtype == JOIN_RIGHT) jtype = JOIN_LEFT;
  }
  JoinPath *j = new_join(T_HashJoinPath, l, r, jtype, exports);
  j->fourth = lkeys;
  j->fifth = rkeys;
  // Both inputs are charged before the first row, plus hashing and storing each built row; what
  // remains for the run is one hash step per probe row.
  j->startup_cost = l->total_cost() + r->total_cost() + (HASH_ONE_COST + ROW_MEM_COST) * r->rows;
  j->run_cost = HASH_ONE_COST * l->rows;
  return j;
}

Path *make_nest_join_path(Query *, Path *l, Path *r, List *exports, int32_t jtype) {
  // The preserved side has to drive the loop, so a right join is turned into a left join with
  // exchanged inputs.
  if (jtype == JOIN_RIGHT) {
    std::swap(l, r);
    jtype = JOIN_LEFT;
  }
  JoinPath *j = new_join(T_NestJoinPath, l, r, jtype, exports);
  double outer_rows = std::max(l->rows, 1.0);
  // Start-up includes one outer row's share of the run cost: 200 over 100 rows adds 2. The lower
  // limit of 1 on outer_rows prevents a division by zero.
  j->startup_cost = l->startup_cost + r->startup_cost + l->run_cost / outer_rows;
  j->run_cost = l->rows * r->rows + l->run_cost;
  return j;
}

// Returns 13 when the query's first hint is of that kind and its first two tables name these two
// scans in either order, else 0. path_join then leaves out the index-join candidates.
int have_hint_join_type(Query *q, Path *l, Path *r) {
  AssistantHint h = first_hint(q);
  if (h.kind != 13 || length(h.tables) < 2 || l->tag != T_ScanPath || r->tag != T_ScanPath) return 0;
  auto *a = (const char *)lfirst(h.tables), *b = (const char *)lfirst(h.tables->next);
  Relation *lr = ((ScanPath *)l)->rel, *rr = ((ScanPath *)r)->rel;
  bool named = (hint_names_rel(a, lr) && hint_names_rel(b, rr)) || (hint_names_rel(a, rr) && hint_names_rel(b, lr));
  return named ? 13 : 0;
}

// Builds the one path for joining l and r. Without equality keys only a nested loop is made. With
// them, all-rows mode compares hash and index joins by total cost, while first-rows mode takes an
// index join whenever one exists and hashes only as a fallback.
Path *path_join(Query *q, Path *l, Path *r, List *conjs, int32_t jtype, List *exports, bool filter_exports) {
  List *outs = filter_exports ? cut_exports(l, r, exports) : exports;
  List *lkeys = nullptr, *rkeys = nullptr;
  get_join_keys(q, conjs, l, r, lkeys, rkeys);
  Path *p;
  if (!lkeys) {
    p = make_nest_join_path(q, l, r, outs, jtype);
  } else if (all_rows_mode(q)) {
    p = make_hash_join_path(q, l, r, lkeys, rkeys, outs, jtype);
    if (!have_hint_join_type(q, l, r)) {
      if (jtype == JOIN_INNER || jtype == JOIN_RIGHT)
        p = keep_cheaper(p, make_idx_join_path(q, l, r, conjs, lkeys, rkeys, outs, jtype));
      // The same join seen from the other side: r is probed and l drives, so the keys are
      // exchanged and a left join becomes a right join.
      if (jtype == JOIN_INNER || jtype == JOIN_LEFT)
        p = keep_cheaper(p, make_idx_join_path(q, r, l, conjs, rkeys, lkeys, outs, jtype == JOIN_LEFT ? JOIN_RIGHT : JOIN_INNER));
    }
  } else {
    p = nullptr;
    if (jtype == JOIN_INNER || jtype == JOIN_RIGHT) p = make_idx_join_path(q, l, r, conjs, lkeys, rkeys, outs, jtype);
    if (jtype == JOIN_INNER || jtype == JOIN_LEFT)
      p = keep_cheaper(p, make_idx_join_path(q, r, l, conjs, rkeys, lkeys, outs, jtype == JOIN_LEFT ? JOIN_RIGHT : JOIN_INNER));
    if (!p) p = make_hash_join_path(q, l, r, lkeys, rkeys, outs, jtype);
  }
  // All conjuncts go in, including those already used as keys.
  p->join_cond = and_of(conjs);
  p->rows = join_rows(p, l, r, lkeys, rkeys);
  // An outer join is estimated at its preserved side's row count. join_rows still has to run
  // first, because it marks the counted columns.
  if (jtype == JOIN_LEFT) p->rows = l->rows;
  else if (jtype == JOIN_RIGHT) p->rows = r->rows;
  return p;
}

// First-rows counterpart of path_join. It combines the cheapest-to-start and cheapest-in-total
// paths of both inputs and returns the best join of each sort, which may be one and the same path.
PathPair path_join2(Query *q, PathPair *l, PathPair *r, List *conjs, int32_t jtype, List *exports) {
  List *outs = cut_exports(l->first, r->first, exports);
  List *lkeys = nullptr, *rkeys = nullptr;
  get_join_keys(q, conjs, l->first, r->first, lkeys, rkeys);
  PathPair best{nullptr, nullptr};
  // When both members are the same path the second is nulled, so no combination is built twice.
  Path *lm[2] = {l->first, l->second != l->first ? l->second : nullptr};
  Path *rm[2] = {r->first, r->second != r->first ? r->second : nullptr};
  Path *last_l = l->first, *last_r = r->first;
  if (lkeys) {
    for (Path *a : lm) {
      if (!a) continue;
      for (Path *b : rm) {
        if (!b) continue;
        // At most four input pairs with three candidates each are compared. The comparisons are
        // strict, so on a tie the earlier candidate stays, and the hash join comes first in each
        // pair.
        Path *cands[3] = {make_hash_join_path(q, a, b, lkeys, rkeys, outs, jtype), nullptr, nullptr};
        if (jtype == JOIN_INNER || jtype == JOIN_RIGHT)
          cands[1] = make_idx_join_path(q, a, b, conjs, lkeys, rkeys, outs, jtype);
        if (jtype == JOIN_INNER || jtype == JOIN_LEFT)
          cands[2] = make_idx_join_path(q, b, a, conjs, rkeys, lkeys, outs, jtype == JOIN_LEFT ? JOIN_RIGHT : JOIN_INNER);
        last_l = a;
        last_r = b;
        for (Path *c : cands) {
          if (!c) continue;
          if (!best.first || c->startup_cost < best.first->startup_cost) best.first = c;
          if (!best.second || c->total_cost() < best.second->total_cost()) best.second = c;
        }
      }
    }
  }
  // Reached only without equality keys, since a hash join is otherwise always among the
  // candidates.
  if (!best.first) {
    Path *n = make_nest_join_path(q, l->first, r->first, outs, jtype);
    best.first = best.second = n;
  }
  Expr *cond = and_of(conjs);
  double rows = join_rows(best.second, last_l, last_r, lkeys, rkeys);
  if (jtype == JOIN_LEFT) rows = last_l->rows;
  else if (jtype == JOIN_RIGHT) rows = last_r->rows;
  // Both paths yield the same rows, so they must agree on condition, estimate and counted columns;
  // join_rows updated the mask of best.second alone.
  for (Path *p : {best.first, best.second}) {
    p->join_cond = cond;
    p->rows = rows;
    p->counted = best.second->counted;
  }
  return best;
}
