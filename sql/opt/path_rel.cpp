// Paths of single FROM relations: a base table by row id or sequentially
// (index paths join here once index keys are chosen), and the wrapping
// paths of sub-queries, explicit joins, set operations and WITH references.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "base/setup.h"
#include "catalog/auth/label_policy.h"
#include "sql/opt/bkey.h"
#include "sql/opt/opt_int.h"
#include "sql/opt/parti_restr.h"
#include "sql/opt/tab_stats.h"
#include "sql/plan/plan_door.h"
#include "types/ttype.h"

using namespace opt;

namespace {

int8_t collect_attrs(Expr *e, void *q, void *out) {
  auto *l = (List **)out;
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)q && !member(e, *l)) *l = lappend(*l, e);
  return -1;
}

List *attrs_of(Query *q, Expr *e, List *into) {
  traver_check_expr(e, collect_attrs, q, &into);
  return into;
}

bool is_rowid_col(const Expr *e, const Relation *r) {
  return e && e->tag == T_ExprAttr && ((const ExprAttr *)e)->col_no == -1 && ((const ExprAttr *)e)->rel == r;
}

bool tid_keys(const Relation *r, Expr *e, List **keys) {
  if (!e) return false;
  switch ((int)e->tag) {
    case T_ExprOp: {
      auto *op = (ExprOp *)e;
      if (!op->op || strcmp(op->op, "=") != 0 || !op->left || !op->right) return false;
      if (is_rowid_col(op->left, r) && op->right->tag == T_ExprConst) {
        *keys = lappend(*keys, op->right);
        return true;
      }
      if (is_rowid_col(op->right, r) && op->left->tag == T_ExprConst) {
        *keys = lappend(*keys, op->left);
        return true;
      }
      return false;
    }
    case T_ExprAnd: {
      auto *a = (ExprBool *)e;
      return tid_keys(r, a->left, keys) || tid_keys(r, a->right, keys);
    }
    case T_ExprOr: {
      // Both branches must give keys; what a failed try collected is
      // dropped with it.
      auto *o = (ExprBool *)e;
      List *got = *keys;
      if (!tid_keys(r, o->left, &got) || !tid_keys(r, o->right, &got)) return false;
      *keys = got;
      return true;
    }
    case T_ExprIn: {
      auto *in = (ExprIn *)e;
      if (in->negated || !is_rowid_col(in->x, r)) return false;
      for (List *c = in->values; c; c = c->next) *keys = lappend(*keys, lfirst(c));
      return true;
    }
    default: return false;
  }
}

ScanPath *new_scan_path(RTable *r) {
  auto *p = (ScanPath *)newNode(sizeof(ScanPath), T_ScanPath);
  p->rels = RelSet{{r->masks[0], r->masks[1]}};
  p->filter = r->filter;
  p->out_cols = r->out_cols;
  p->rel = r;
  return p;
}

// The system object-name indexes: low numbers, two key columns, the
// second of them CHAR.
bool is_sys_name_idx(Index *ix, const IdxInfo &info) {
  return info.index_id <= 173 && info.key_num == 2 && idx_key_type(ix, 1) == TID_CHAR;
}

// Whether r's filter already holds the label condition on column col (a
// block planned again keeps the one it was given).
bool has_label_cond(Expr *e, const RTable *r, int col) {
  if (!e) return false;
  if (e->tag == T_ExprAnd) {
    auto *a = (ExprBool *)e;
    return has_label_cond(a->left, r, col) || has_label_cond(a->right, r, col);
  }
  if (e->tag != T_ExprOp) return false;
  auto *op = (ExprOp *)e;
  if (!op->op || (strcmp(op->op, "@<=") != 0 && strcmp(op->op, "^<=") != 0)) return false;
  auto *a = (ExprAttr *)op->left;
  return a && a->tag == T_ExprAttr && a->rel == r && a->col_no == col;
}

Path *path_table(Query *q, RTable *r, List *exports) {
  push_down_export_exprs(r, exports);
  add_label_filter(q, r);
  if (Path *p = path_tidscan(q, r)) return p;
  // No hash-key path: a table's hash cache copies its stored rows with no
  // visibility test, so a reader could be given rows its snapshot does not
  // see. Hash-key tables are read by the paths below.
  Path *p = path_idx_scan(q, r);
  if (p && have_hint_idx_path(q, p) == 1) return p;
  if (p && p->tag == T_ScanPath && ((ScanPath *)p)->method == SCAN_FULLTEXT) return p;
  if (!p) return path_seqscan(q, r);
  Table *t = rel_table(r);
  if (tab_parti_num(t) > 1 && r->filter) {
    Path *s = path_seqscan(q, r);
    if (p->total_cost() > s->total_cost()) {
      release_path(p);
      return s;
    }
    release_path(s);
    return p;
  }
  // A lookup of one row by the primary key beats reading the table,
  // however few rows its statistics give it: they may be stale or missing,
  // and the scan reads every row whatever it finds.
  auto *sp = (ScanPath *)p;
  if (p->tag == T_ScanPath && sp->method == SCAN_PLAIN && sp->index && is_primary_point_key(sp->keys)) return p;
  if (table_rows(r) * SSCAN_ONE_COST > p->total_cost()) return p;
  release_path(p);
  return path_seqscan(q, r);
}

}  // namespace

// Every reading block is filtered, whatever the filter policy and whether
// it aggregates: an aggregate over rows above the session's label would
// tell what they hold, and UPDATE and DELETE would change them. MERGE and
// INSERT read their source through a SELECT block of their own.
void add_label_filter(Query *q, RTable *r) {
  Table *t = rel_table(r);
  if (!tab_label_policy(t) || !r->table) return;
  if (q->kind != QK_SELECT && q->kind != QK_UPDATE && q->kind != QK_DELETE) return;
  uint32_t policy = g_opt_door.filter_policy ? g_opt_door.filter_policy() : 0;
  const char *op = policy <= 1 ? "@<=" : "^<=";
  for (int32_t c = 0; c < r->table->col_num; ++c) {
    if (!tab_label_col(t, c) || has_label_cond(r->filter, r, c)) continue;
    auto *col = (ExprAttr *)make_expr_attr(nullptr, r, c);
    col->level = q->level ? q->level : q;
    col->type = SysTypeI8;
    if (!member(col, q->attrs)) q->attrs = lappend(q->attrs, col);
    auto *label = (ExprConst *)newNode(sizeof(ExprConst), T_ExprConst);
    label->type = SysTypeI8;
    label->prec = -1;
    var_set_scalar<int64_t>(&label->val, (int64_t)session_label());
    Expr *cond = make_expr_op(op, col, label, nullptr);
    r->filter = make_and_expr(r->filter, cond);
  }
}

namespace {

Path *path_subqry(Query *q, RSubQry *r, List *exports) {
  push_down_export_exprs(r, exports);
  r->out_cols = attrs_of(q, r->filter, r->out_cols);
  Query *sub = r->query;
  g_plan_door.pullup_subqry(sub, 1);
  g_plan_door.pullup_sublinks(sub);
  Path *child;
  if (sub->setop) {
    if (sub->where) pretreat_where_clause(sub);
    child = path_setop((RSetOp *)sub->setop);
  } else {
    child = path_one_qry(sub);
  }
  sub->path = child;
  auto *p = (SubQryPath *)newNode(sizeof(SubQryPath), T_SubQryPath);
  p->rel = r;
  p->sub = child;
  p->rels = RelSet{{r->masks[0], r->masks[1]}};
  p->filter = r->filter;
  p->out_cols = r->out_cols;
  double run = child ? child->run_cost : 0;
  p->startup_cost = run;
  p->run_cost = run;
  p->rows = child ? child->rows : 1;
  return p;
}

Path *path_join_rel(Query *q, RSubJoin *r, List *exports) {
  pretreat_join(q, r);
  // Column references the join's inputs must deliver: those of the block
  // that are needed above, and those of the join's own conditions.
  List *want = nullptr;
  for (List *c = exports; c; c = c->next) want = lappend(want, lfirst(c));
  want = attrs_of(q, r->join_cond, want);
  want = attrs_of(q, r->filter, want);
  want = add_join_col_sources(q, r, want, want);
  Path *l = path_one_rel(q, r->left, want);
  Path *rr = path_one_rel(q, r->right, want);
  if (!l || !rr) return nullptr;
  List *conjs = and_terms(r->join_cond);
  Path *j = path_join(q, l, rr, conjs, r->kind, join_rel_outputs(r, want), false);
  j->filter = r->filter;
  auto *p = (JoinRelPath *)newNode(sizeof(JoinRelPath), T_JoinRelPath);
  p->join = j;
  p->rel = r;
  p->rels = RelSet{{r->masks[0], r->masks[1]}};
  p->counted = j->counted;
  p->startup_cost = j->startup_cost;
  p->run_cost = j->run_cost;
  p->rows = j->rows;
  List *own = nullptr;
  for (List *c = exports; c; c = c->next) {
    auto *a = (Expr *)lfirst(c);
    if (a->tag == T_ExprAttr && ((ExprAttr *)a)->rel == r && !member(a, own)) own = lappend(own, a);
  }
  p->out_cols = own;
  return p;
}

}  // namespace

void push_down_export_exprs(Relation *r, List *exports) {
  for (List *c = exports; c; c = c->next) {
    auto *e = (Expr *)lfirst(c);
    if (e->tag == T_ExprAttr && ((ExprAttr *)e)->rel == r && !member(e, r->out_cols))
      r->out_cols = lappend(r->out_cols, e);
  }
}

Path *path_tidscan(Query *, RTable *r) {
  List *keys = nullptr;
  if (!tid_keys(r, r->filter, &keys) || !keys) return nullptr;
  ScanPath *p = new_scan_path(r);
  p->rowids = keys;
  p->startup_cost = 1;
  p->run_cost = length(keys);
  p->rows = length(keys);
  return p;
}

Path *path_seqscan(Query *, RTable *r) {
  ScanPath *p = new_scan_path(r);
  double n = table_rows(r);
  Table *t = rel_table(r);
  if (t && r->filter) {
    if (tab_org(t) == 0) {
      if (tab_parti_num(t) > 1) p->parti_restr = pick_parti_restrains(r, t, r->filter);
      if (tab_subparti_num(t) > 1) p->subparti_restr = pick_subparti_restrains(r, t, r->filter);
    } else if (Index *ix = tab_iot_idx(t)) {
      IdxInfo info{};
      if (idx_info(ix, &info) && info.parti_num > 1) p->parti_restr = pick_parti_restrains(r, ix, r->filter);
      if (info.subparti_num > 1) p->subparti_restr = pick_subparti_restrains(r, ix, r->filter);
    }
  }
  p->rows = std::max(1.0, n * compute_select_rate(r, r->filter, p->counted));
  // A heap table's restraints leave the rows of the other partitions unread.
  double c = n * SSCAN_ONE_COST;
  if (tab_org(t) == 0 && (p->parti_restr || p->subparti_restr))
    c = (double)count_visit_parti_rown(t, p->parti_restr, p->subparti_restr) * SSCAN_ONE_COST;
  p->startup_cost = c / p->rows;
  p->run_cost = c - p->startup_cost;
  return p;
}

Path *make_btscan_path(Query *, RTable *r, Index *ix, List *keys) {
  if (!keys) return nullptr;
  void *key = lfirst(keys);
  if (keys->next) {
    auto *kl = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
    kl->keys = keys;
    key = kl;
  }
  if (!is_valid_iscan_key(key)) return nullptr;
  double n = table_rows(r);
  double v = (double)(int64_t)(compute_ikey_select_rate(r, key) * n);
  int32_t ini = iscan_ini_cost;
  if (v <= 9 && ini >= 101) v = 10;
  ScanPath *p = new_scan_path(r);
  p->rows = std::max(1.0, compute_select_rate(r, r->filter, p->counted) * n);
  bool iot = tab_org(rel_table(r)) == 1;
  p->startup_cost = iot ? IOTSC_INI_COST : ini;
  p->run_cost = v * (iot ? IOTSC_ONE_COST : ISCAN_ONE_COST);
  p->method = SCAN_PLAIN;
  p->index = ix;
  p->keys = key;
  return p;
}

// The bitmap path over the key tree the filter gives the bitmap indexes
// `idxs`. Its estimates are fixed fractions of the table's rows.
Path *make_bmpscan_path(Query *, RTable *r, List *idxs) {
  void *key = get_bmpscan_ikeys(r, idxs, r->filter);
  if (!is_valid_bmp_key(key)) return nullptr;
  double n = table_rows(r);
  ScanPath *p = new_scan_path(r);
  p->startup_cost = 3.0 * ISCAN_INI_COST;
  p->rows = std::max(10.0, n / 2000);
  p->run_cost = ISCAN_ONE_COST * n / 200;
  p->method = SCAN_BITMAP;
  p->keys = key;
  Table *t = rel_table(r);
  // A local bitmap index's slots are its table's partitions.
  if (t && tab_parti_num(t) > 1) p->parti_restr = pick_parti_restrains(r, t, r->filter);
  if (t && tab_subparti_num(t) > 1) p->subparti_restr = pick_subparti_restrains(r, t, r->filter);
  return p;
}

namespace {

// Disjunctive form of a filter for the union path: the branches of an
// OR, an AND of OR-forms as the cross product of their branches. True
// when `e` holds an OR. Past kMaxBranches the form is not built (false,
// no branches): expanding ANDs of ORs grows exponentially.
constexpr int kMaxBranches = 64;

bool and_to_or(Expr *e, List **out) {
  *out = nullptr;
  if (e && e->tag == T_ExprOr) {
    auto *b = (ExprBool *)e;
    List *l = nullptr, *r = nullptr;
    if (!and_to_or(b->left, &l) && !l) l = lappend(nullptr, b->left);
    if (!and_to_or(b->right, &r) && !r) r = lappend(nullptr, b->right);
    if (!l || !r || length(l) + length(r) > kMaxBranches) return false;
    *out = lconc(l, r);
    return true;
  }
  if (e && e->tag == T_ExprAnd) {
    auto *b = (ExprBool *)e;
    List *l = nullptr, *r = nullptr;
    bool lo = and_to_or(b->left, &l), ro = and_to_or(b->right, &r);
    if (!lo && !ro) return false;
    if (!l) l = lappend(nullptr, b->left);
    if (!r) r = lappend(nullptr, b->right);
    if (length(l) * length(r) > kMaxBranches) {
      *out = nullptr;
      return false;
    }
    for (List *x = l; x; x = x->next)
      for (List *y = r; y; y = y->next) *out = lappend(*out, make_and_expr((Expr *)lfirst(x), (Expr *)lfirst(y)));
    return true;
  }
  return false;
}

bool have_or_expr(Expr *e) {
  if (!e) return false;
  if (e->tag == T_ExprOr) return true;
  if (e->tag != T_ExprAnd) return false;
  return have_or_expr(((ExprBool *)e)->left) || have_or_expr(((ExprBool *)e)->right);
}

}  // namespace

Path *make_btree_union_path(Query *, RTable *r) {
  List *branches = nullptr;
  if (!and_to_or(r->filter, &branches) || !branches) return nullptr;
  Table *t = rel_table(r);
  List *all = nullptr;
  double sum = 0;
  for (List *b = branches; b; b = b->next) {
    List *best = nullptr;
    double best_rate = 0;
    for (int i = 0; i < tab_idx_num(t); i++) {
      Index *ix = tab_idx(t, i);
      IdxInfo info{};
      if (!idx_info(ix, &info) || !info.usable || info.kind != 0) continue;
      List *keys = get_btscan_ikeys(r, ix, (Expr *)lfirst(b));
      if (!keys) continue;
      void *key = lfirst(keys);
      if (keys->next) {
        auto *kl = (KeyList *)newNode(sizeof(KeyList), T_KeyList);
        kl->keys = keys;
        key = kl;
      }
      if (!is_valid_iscan_key(key)) continue;
      double rate = compute_ikey_select_rate(r, key);
      // The earlier index on equal rates.
      if (!best || rate < best_rate) {
        best = keys;
        best_rate = rate;
      }
    }
    if (!best) return nullptr;
    all = lconc(all, best);
    sum += best_rate;
  }
  double n = table_rows(r);
  double v = (double)(int64_t)(sum * n);
  int32_t ini = iscan_ini_cost;
  if (v <= 9 && ini >= 101) v = 10;
  ScanPath *p = new_scan_path(r);
  p->startup_cost = ini;
  p->run_cost = v * IOTSC_ONE_COST;
  p->rows = std::max(1.0, n * compute_select_rate(r, r->filter, p->counted));
  p->method = SCAN_BT_UNION;
  p->keys = all;  // the BKeys of every branch, each naming its index
  return p;
}

namespace {

bool union_candidate(Table *t, Expr *filter) {
  int btrees = 0;
  for (int i = 0; i < tab_idx_num(t); i++) {
    IdxInfo info{};
    if (idx_info(tab_idx(t, i), &info) && info.usable && info.kind == 0) ++btrees;
  }
  return btrees > 1 && have_or_expr(filter);
}

}  // namespace

namespace {

// A CONTAINS on the text column of a usable full-text index is always
// answered through it, whatever the costs: unindexed, CONTAINS(CHAR, CHAR)
// is a substring test, and the meaning must not change with table size.
Path *make_ftscan_path(RTable *r) {
  Table *t = rel_table(r);
  for (int i = 0; i < tab_idx_num(t); i++) {
    Index *ix = tab_idx(t, i);
    IdxInfo info{};
    if (!idx_info(ix, &info) || !info.usable || info.kind != 2) continue;  // 2: full-text
    Expr *patt = pick_ftscan_patt(r, ix, r->filter);
    if (!patt) continue;
    ScanPath *p = new_scan_path(r);
    p->rows = 10;
    p->startup_cost = iscan_ini_cost;
    p->run_cost = ISCAN_ONE_COST * 100;
    p->method = SCAN_FULLTEXT;
    p->index = ix;
    p->keys = patt;
    return p;
  }
  return nullptr;
}

}  // namespace

Path *path_idx_scan(Query *q, RTable *r) {
  if (!r->filter) return nullptr;
  Table *t = rel_table(r);
  if (Path *ft = make_ftscan_path(r)) return ft;
  // R-tree and full-text keys come with their index kinds; B-tree keys
  // are chosen here, bitmap keys after them.
  Path *kept = nullptr;
  // An index-organised table is searched by its primary key, which holds
  // its rows and is on no index list (-1).
  Index *key = tab_iot_idx(t);
  List *bmps = nullptr;
  for (int i = key ? -1 : 0; i < tab_idx_num(t); i++) {
    Index *ix = i < 0 ? key : tab_idx(t, i);
    IdxInfo info{};
    if (i >= 0 && idx_info(ix, &info) && info.usable && info.kind == 3) {
      bmps = lappend(bmps, ix);  // tried after the others
      continue;
    }
    if (!idx_info(ix, &info) || !info.usable || info.kind != 0) continue;
    if (!enable_sys_name_idx && is_sys_name_idx(ix, info)) continue;
    Path *p = make_btscan_path(q, r, ix, get_btscan_ikeys(r, ix, r->filter));
    if (!p) continue;
    int hint = have_hint_idx_path(q, p);
    if (hint < 0) {
      release_path(p);
      continue;
    }
    if (!kept || hint == 1 || kept->total_cost() > p->total_cost()) {
      release_path(kept);
      kept = p;
    } else {
      release_path(p);
    }
    if (hint == 1) break;
  }
  // Bitmap keys are not subject to the index hints.
  if (Path *b = bmps && tab_org(t) == 0 ? make_bmpscan_path(q, r, bmps) : nullptr) {
    if (!kept || kept->total_cost() > b->total_cost()) {
      release_path(kept);
      kept = b;
    } else {
      release_path(b);
    }
  }
  // No single index serves the filter: one lookup per OR branch, each
  // through its own index.
  if (!kept && union_candidate(t, r->filter)) return make_btree_union_path(q, r);
  return kept;
}

int have_hint_idx_path(Query *q, Path *p) {
  AssistantHint h = first_hint(q);
  if (!p || p->tag != T_ScanPath) return 0;
  auto *s = (ScanPath *)p;
  bool named = false;
  for (List *c = h.tables; c && !named; c = c->next) named = hint_names_rel((const char *)lfirst(c), s->rel);
  if (!named) return 0;
  if (h.kind == 6) return -1;
  if ((h.kind == 7 || h.kind == 8) && idx_name(s->index)) {
    for (List *c = h.indexes; c; c = c->next)
      if (!strcasecmp((const char *)lfirst(c), idx_name(s->index))) return h.kind == 7 ? 1 : -1;
  }
  return 0;
}

Path *path_one_rel(Query *q, Relation *r, List *exports) {
  switch ((int)r->tag) {
    case T_RTable: return path_table(q, (RTable *)r, exports);
    case T_RSubQry: return path_subqry(q, (RSubQry *)r, exports);
    case T_RSubJoin: return path_join_rel(q, (RSubJoin *)r, exports);
    case T_RSetOp: {
      push_down_export_exprs(r, exports);
      Path *p = path_setop((RSetOp *)r);
      p->filter = r->filter;
      p->out_cols = r->out_cols;
      p->rels = RelSet{{r->masks[0], r->masks[1]}};
      return p;
    }
    case T_RWithRef: {
      push_down_export_exprs(r, exports);
      auto *w = (RWithRef *)r;
      auto *p = (WithRefPath *)newNode(sizeof(WithRefPath), T_WithRefPath);
      p->rel = w;
      p->rels = RelSet{{r->masks[0], r->masks[1]}};
      p->filter = r->filter;
      p->out_cols = r->out_cols;
      Path *item = nullptr;
      if (w->with_item && w->with_item->tag == T_RSubQry && ((RSubQry *)w->with_item)->query)
        item = (Path *)((RSubQry *)w->with_item)->query->path;
      p->rows = item ? item->rows : 1;
      p->run_cost = p->rows;
      return p;
    }
    default: return nullptr;
  }
}
