// What INSERT, UPDATE and DELETE planning needs of a view named as their
// target, read from the view's query as the analyser expanded it for this
// statement (views are not kept analysed between statements): whether the
// view is updatable, which base column lies under each view column, the
// key-preserved member tables of a join view, and the WITH CHECK OPTION
// condition that applies to one base table, compiled against that table's
// row. Also the rights of the view's owner on what lies below the view.
//
// A view is updatable unless it is built-in, WITH READ ONLY, or its query
// combines queries, aggregates, groups or removes duplicates. Without
// WITH CHECK OPTION the view's own conditions give no check, but those of
// a nested view declared WITH CHECK OPTION do; with it every condition
// below it counts. A condition checks one base table when every column it
// reads lies in that table (through joins, sub-queries and nested views);
// tables under an outer join get no check, and conditions holding a
// sub-query are not checked on the row (CREATE VIEW refuses those for a
// view WITH CHECK OPTION).
#include <vector>

#include "catalog/table/table.h"
#include "catalog/table/trig_door.h"
#include "exec/expr/eval.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/nodes/list.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan_int.h"

namespace {

constexpr int E_JOIN_COL_CHECKED = 941;
constexpr int OPT_READ_ONLY = 1, OPT_CHECK = 2;

CataTable *view_rec(const RSubQry *r) { return r ? (CataTable *)r->view : nullptr; }

int view_option(const RSubQry *r) {
  CataTable *v = view_rec(r);
  auto *vs = v ? (ViewStmt *)v->handle : nullptr;
  return vs ? vs->view_option : 0;
}

bool is_view(const Relation *r) { return r && r->tag == T_RSubQry && r->is_view; }

// Column `col` of a join or sub-query relation: the expression under it.
Expr *col_expr(Relation *r, int32_t col) {
  if (col < 0 || col >= r->col_num || !r->cols[col]) return nullptr;
  return r->cols[col]->expr;
}

// A view column followed down to the base-table column under it; null
// when it ends in an expression.
ExprAttr *base_of(Expr *e) {
  while (e && e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    Relation *r = a->rel;
    if (!r) return nullptr;
    if (r->tag == T_RTable) return a;
    if (r->tag != T_RSubJoin && r->tag != T_RSubQry) return nullptr;
    e = col_expr(r, a->col_no);
  }
  return nullptr;
}

// --- The view's member tables and conditions ---------------------------------

struct Member {
  RTable *rel;
  bool inner;  // not under an outer join
};

struct Shape {
  std::vector<Member> tables;
  std::vector<Expr *> conds;  // conditions that count for the check
  std::vector<Expr *> joins;  // every condition, for the join-column test
};

void conjuncts(Expr *e, std::vector<Expr *> &out) {
  if (!e) return;
  if (e->tag == T_ExprAnd) {
    conjuncts(((ExprBool *)e)->left, out);
    conjuncts(((ExprBool *)e)->right, out);
    return;
  }
  out.push_back(e);
}

void walk_query(Query *q, bool keep, bool inner, Shape &s);

void walk_rel(Relation *r, bool keep, bool inner, Shape &s) {
  switch ((int32_t)r->tag) {
    case T_RTable: s.tables.push_back({(RTable *)r, inner}); break;
    case T_RSubJoin: {
      auto *j = (RSubJoin *)r;
      bool in = inner && j->kind == JOIN_INNER;
      if (in && keep) conjuncts(j->join_cond, s.conds);
      conjuncts(j->join_cond, s.joins);
      if (j->left) walk_rel(j->left, keep, in, s);
      if (j->right) walk_rel(j->right, keep, in, s);
      break;
    }
    case T_RSubQry: {
      auto *sq = (RSubQry *)r;
      if (!sq->query) break;
      walk_query(sq->query, keep || (r->is_view && view_option(sq) == OPT_CHECK), inner, s);
      break;
    }
    default: break;
  }
}

void walk_query(Query *q, bool keep, bool inner, Shape &s) {
  if (q->setop) return;
  if (keep) conjuncts(q->where, s.conds);
  conjuncts(q->where, s.joins);
  for (List *c = q->from; c; c = c->next) walk_rel((Relation *)lfirst(c), keep, inner, s);
}

Shape shape_of(RSubQry *r) {
  Shape s;
  if (r->query) walk_query(r->query, view_option(r) == OPT_CHECK, true, s);
  return s;
}

// --- Conditions rebuilt over base-table columns ------------------------------

struct Rebuild {
  MemCtx *ctx;
  RTable *rel = nullptr;  // the one base relation read so far
  bool ok = true;
};

Expr *rebuild(Expr *e, Rebuild &b);

Expr *rebuild_cb(Expr *e, void *p, void *) {
  auto &b = *(Rebuild *)p;
  if (!b.ok) return e;
  switch ((int32_t)e->tag) {
    case T_ExprAttr: {
      auto *a = (ExprAttr *)e;
      Relation *r = a->rel;
      if (r && (r->tag == T_RSubJoin || r->tag == T_RSubQry)) {
        Expr *under = col_expr(r, a->col_no);
        if (!under) {
          b.ok = false;
          return e;
        }
        return rebuild(under, b);
      }
      if (!r || r->tag != T_RTable || (b.rel && b.rel != r)) {
        b.ok = false;
        return e;
      }
      b.rel = (RTable *)r;
      auto *n = (ExprAttr *)mc_alloc(b.ctx, sizeof(ExprAttr));
      *n = *a;
      n->eval = nullptr;
      return n;
    }
    case T_ExprSubLink:
    case T_ExprSubLinkCol:
    case T_ExprRownum:
    case T_ExprParam:
    case T_ExprAggrRef:
      b.ok = false;
      return e;
    case T_ExprConst: {
      auto *n = (ExprConst *)mc_alloc(b.ctx, sizeof(ExprConst));
      *n = *(ExprConst *)e;
      n->eval = nullptr;
      return n;
    }
    default:
      // A node of the copy: its compiled form belongs to the statement's
      // own plan of the condition.
      e->eval = nullptr;
      return e;
  }
}

// A fresh tree of e (no compiled form shared with the statement's plan)
// reading base-table columns only.
Expr *rebuild(Expr *e, Rebuild &b) {
  Expr *c = expr_copy(b.ctx, e);
  return traver_modify_expr(c, rebuild_cb, &b, nullptr);
}

// --- Doors ------------------------------------------------------------------

bool updatable_query(const Query *q) {
  return q && !q->setop && !q->aggrs && !q->group_exprs && !q->grouping && !q->distinct;
}

bool view_has_temp(RSubQry *r);

bool col_has_temp(Expr *e) {
  while (e && e->tag == T_ExprAttr) {
    Relation *r = ((ExprAttr *)e)->rel;
    if (!r) return false;
    if (r->tag == T_RTable) return ((RTable *)r)->table && ((RTable *)r)->table->temp_kind != 0;
    if (r->tag != T_RSubJoin && r->tag != T_RSubQry) return false;
    e = col_expr(r, ((ExprAttr *)e)->col_no);
  }
  return false;
}

bool view_has_temp(RSubQry *r) {
  for (int32_t i = 0; i < r->col_num; ++i)
    if (col_has_temp(col_expr(r, i))) return true;
  return false;
}

bool view_info(RSubQry *r, ViewInfo *out) {
  *out = ViewInfo{};
  CataTable *v = view_rec(r);
  out->view = r;
  out->name = v && v->name ? v->name : r->name;
  out->check_opt = (uint8_t)view_option(r);
  bool builtin = r->obj_id < SYS_OBJ_ID_LIMIT;
  out->updatable = !builtin && out->check_opt != OPT_READ_ONLY && updatable_query(r->query);
  out->has_temp = view_has_temp(r);
  Shape s = shape_of(r);
  out->is_join = s.tables.size() > 1;
  // A stored view's INSTEAD OF triggers take its changes, updatable or not.
  if (v && !builtin && g_trig_door.view_instead_events) {
    int ev = g_trig_door.view_instead_events(v->db_id, v->obj_id);
    out->instead_ins = (ev & 1) ? r : nullptr;
    out->instead_upd = (ev & 2) ? r : nullptr;
    out->instead_del = (ev & 4) ? r : nullptr;
  }
  return true;
}


// The columns of table relation `rel` that the view shows as they are.
std::vector<int32_t> shown_cols(RSubQry *r, RTable *rel) {
  std::vector<int32_t> cols;
  for (int32_t i = 0; i < r->col_num; ++i) {
    ExprAttr *a = base_of(col_expr(r, i));
    if (a && a->rel == rel && a->col_no >= 0) cols.push_back(a->col_no);
  }
  return cols;
}

// Every key column of some primary or unique index of the table shown.
bool key_covered(RSubQry *r, RTable *rel) {
  auto *t = rel->table ? (Table *)rel->table->handle : nullptr;
  if (!t) return false;
  std::vector<int32_t> shown = shown_cols(r, rel);
  auto is_shown = [&](int32_t c) {
    for (int32_t s : shown)
      if (s == c) return true;
    return false;
  };
  for (int i = 0; i < t->idx_num; ++i) {
    const Index *ix = t->indexes[i];
    if (!ix || !(ix->is_primary || ix->is_unique)) continue;
    if (t->table_type == TAB_IOT && !ix->is_primary) continue;
    bool all = true;
    for (int k = 0; k < ix->key_num && all; ++k) all = is_shown(ix->key_cols[k]);
    if (all) return true;
  }
  return false;
}

int view_key_tables(RSubQry *r, Relation **one) {
  Shape s = shape_of(r);
  int n = 0;
  *one = nullptr;
  for (const Member &m : s.tables) {
    if (!m.inner || !key_covered(r, m.rel)) continue;
    int repeat = 0;
    for (const Member &o : s.tables) repeat += o.rel->table == m.rel->table;
    if (repeat > 1) continue;
    if (n++ == 0) *one = m.rel;
  }
  return n;
}

// Whether a condition reads more than one base relation and reads `rel`'s
// column `col`: the column joins the view's tables.
bool in_join(const Shape &s, RTable *rel, int32_t col) {
  for (Expr *c : s.joins) {
    std::vector<ExprAttr *> attrs;
    traver_expr(
        c,
        [](Expr *e, void *p, void *) {
          if (e->tag == T_ExprAttr) {
            ExprAttr *a = base_of(e);
            if (a) ((std::vector<ExprAttr *> *)p)->push_back(a);
          }
          return 1;
        },
        &attrs, nullptr);
    bool mine = false, other = false;
    for (ExprAttr *a : attrs) {
      if (a->rel == rel && a->col_no == col) mine = true;
      if (a->rel != rel) other = true;
    }
    if (mine && other) return true;
  }
  return false;
}

// 0 when view column `col` may be changed; 249 when it is computed, comes
// from a plain sub-query or passes a nested view that is not updatable;
// 941 when it joins the tables of a join view WITH CHECK OPTION.
int view_col_check(RSubQry *r, int32_t col) {
  Expr *e = col_expr(r, col);
  while (e && e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    Relation *rel = a->rel;
    if (!rel) break;
    if (rel->tag == T_RTable) {
      if (view_option(r) == OPT_CHECK) {
        Shape s = shape_of(r);
        if (s.tables.size() > 1 && in_join(s, (RTable *)rel, a->col_no)) return E_JOIN_COL_CHECKED;
      }
      return 0;
    }
    if (rel->tag == T_RSubQry) {
      if (!rel->is_view) return ERR_NO_MODI_VIEW;
      ViewInfo vi{};
      view_info((RSubQry *)rel, &vi);
      if (!vi.updatable) return ERR_NO_MODI_VIEW;
    } else if (rel->tag != T_RSubJoin) {
      break;
    }
    e = col_expr(rel, a->col_no);
  }
  return ERR_NO_MODI_VIEW;
}

const char *pseudo_name(int32_t col) {
  static const char *const names[] = {"ROWID", "ROWVER", "ROWPOS", "TRANID", "ISDEL"};
  int32_t k = -1 - col;
  return k >= 0 && k < 5 ? names[k] : nullptr;
}

bool view_base_col(RSubQry *r, int32_t col, CataTable **base, const char **name) {
  ExprAttr *a = base_of(col_expr(r, col));
  CataTable *t = a ? rel_table(a->rel) : nullptr;
  if (!t) return false;
  const char *n = a->col_no < 0 ? pseudo_name(a->col_no) : (a->col_no < t->col_num ? t->cols[a->col_no].name : nullptr);
  if (!n) return false;
  *base = t;
  *name = n;
  return true;
}

// The check of one base table, compiled into ctx; null when the view
// checks nothing there. One compiled form per view relation and table, so
// that SET items through the same view share it.
struct CheckMemo {
  CataTable *table;
  Eval *check;
  int32_t col_num;  // the table columns the check reads
  int32_t *cols;
};

CheckMemo *find_memo(RSubQry *r, CataTable *t) {
  for (List *c = r->view_checks; c; c = c->next)
    if (((CheckMemo *)lfirst(c))->table == t) return (CheckMemo *)lfirst(c);
  return nullptr;
}

int collect_cols(Expr *e, void *out, void *) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->col_no >= 0) {
    auto &v = *(std::vector<int32_t> *)out;
    int32_t c = ((ExprAttr *)e)->col_no;
    bool seen = false;
    for (int32_t x : v) seen = seen || x == c;
    if (!seen) v.push_back(c);
  }
  return 1;
}

Eval *get_view_check_func(MemCtx *ctx, void *view, CataTable *t) {
  auto *r = (RSubQry *)view;
  if (!r || !t || view_option(r) == OPT_READ_ONLY) return nullptr;
  if (CheckMemo *m = find_memo(r, t)) return m->check;
  Shape s = shape_of(r);
  RTable *rel = nullptr;
  for (const Member &m : s.tables)
    if (m.inner && m.rel->table == t) {
      rel = m.rel;
      break;
    }
  Eval *check = nullptr;
  std::vector<int32_t> cols;
  for (Expr *c : rel ? s.conds : std::vector<Expr *>{}) {
    Rebuild b{ctx};
    Expr *e = rebuild(c, b);
    if (!b.ok || b.rel != rel) continue;
    traver_expr(e, collect_cols, &cols, nullptr);
    Eval *ev = plan_expr(ctx, e);
    check = check ? make_bool_and(ctx, check, ev) : ev;
  }
  auto *m = (CheckMemo *)mc_alloc0(ctx, sizeof(CheckMemo));
  m->table = t;
  m->check = check;
  m->col_num = (int32_t)cols.size();
  m->cols = (int32_t *)mc_alloc0(ctx, (uint32_t)(sizeof(int32_t) * (cols.size() + 1)));
  for (size_t i = 0; i < cols.size(); ++i) m->cols[i] = cols[i];
  r->view_checks = lappend(r->view_checks, m);
  return check;
}

// --- Rights of the owners below a view ---------------------------------------

// The owner of each view on the way from `view` down to table `base`
// must hold `right` on what lies directly below its view (a nested view,
// or the table): changing rows through a view is never more than its
// owner may do.
bool view_owner_may(RSubQry *view, CataTable *base, int right);

bool rel_holds(Relation *r, CataTable *base);

bool query_holds(Query *q, CataTable *base) {
  if (!q || q->setop) return false;
  for (List *c = q->from; c; c = c->next)
    if (rel_holds((Relation *)lfirst(c), base)) return true;
  return false;
}

bool rel_holds(Relation *r, CataTable *base) {
  switch ((int32_t)r->tag) {
    case T_RTable: return ((RTable *)r)->table == base;
    case T_RSubJoin:
      return (((RSubJoin *)r)->left && rel_holds(((RSubJoin *)r)->left, base)) ||
             (((RSubJoin *)r)->right && rel_holds(((RSubJoin *)r)->right, base));
    case T_RSubQry: return query_holds(((RSubQry *)r)->query, base);
    default: return false;
  }
}

// Owner `owner` on the members of q that hold base.
bool members_may(Query *q, int32_t owner, CataTable *base, int right);

bool member_may(Relation *r, int32_t owner, CataTable *base, int right) {
  if (!rel_holds(r, base)) return true;
  switch ((int32_t)r->tag) {
    case T_RTable: {
      CataTable *t = ((RTable *)r)->table;
      return g_cata_door.check_auth(t->db_id, owner, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, right);
    }
    case T_RSubJoin:
      return (!((RSubJoin *)r)->left || member_may(((RSubJoin *)r)->left, owner, base, right)) &&
             (!((RSubJoin *)r)->right || member_may(((RSubJoin *)r)->right, owner, base, right));
    case T_RSubQry: {
      auto *sq = (RSubQry *)r;
      if (!r->is_view) return members_may(sq->query, owner, base, right);
      CataTable *v = view_rec(sq);
      if (!v) return false;
      return g_cata_door.check_auth(v->db_id, owner, v->obj_id, v->schema_id, v->owner_id, OBJ_VIEW, right) &&
             view_owner_may(sq, base, right);
    }
    default: return true;
  }
}

bool members_may(Query *q, int32_t owner, CataTable *base, int right) {
  for (List *c = q ? q->from : nullptr; c; c = c->next)
    if (!member_may((Relation *)lfirst(c), owner, base, right)) return false;
  return true;
}

bool view_owner_may(RSubQry *view, CataTable *base, int right) {
  CataTable *v = view_rec(view);
  if (!v || !base) return false;
  return members_may(view->query, v->owner_id, base, right);
}

}  // namespace

void check_view_owner_auth(Relation *target, CataTable *base, int right) {
  if (!is_view(target) || !base) return;
  if (!view_owner_may((RSubQry *)target, base, right)) zm_raise(ERROR, ERR_NO_AUTH);
}

int32_t view_check_cols(RSubQry *view, CataTable *t, const int32_t **cols) {
  CheckMemo *m = view ? find_memo(view, t) : nullptr;
  *cols = m ? m->cols : nullptr;
  return m ? m->col_num : 0;
}

void check_view_stream(Relation *target) {
  // Without a merge the changed row's ROWID and old values are read from
  // the thread's current row: only a view that streams the rows of its
  // one table, unsorted, keeps that row the one the statement changes.
  while (target && target->tag == T_RSubQry) {
    Query *q = ((RSubQry *)target)->query;
    if (!q || q->setop || !q->from || q->from->next || q->order_by || q->connect_by || q->windows)
      zm_raise(ERROR, ERR_NO_SUPPORT);
    target = (Relation *)lfirst(q->from);
  }
  if (!target || target->tag != T_RTable) zm_raise(ERROR, ERR_NO_SUPPORT);
}

void drop_view_order(Relation *target) {
  // A sort under the changed rows decides nothing about which rows change
  // (ROWNUM and LIMIT, which would, keep the view unmerged): without it
  // the view can be merged into the statement's block.
  if (!target || target->tag != T_RSubQry || !target->is_view) return;
  Query *q = ((RSubQry *)target)->query;
  if (!q || q->setop) return;
  if (q->order_by && !q->rownum_used && q->limit < 0 && q->offset <= 0 && !q->top_n) q->order_by = nullptr;
  for (List *c = q->from; c; c = c->next) drop_view_order((Relation *)lfirst(c));
}

namespace {

bool in_block(const Relation *r, const Relation *base) {
  if (r == base) return true;
  if (r->tag != T_RSubJoin) return false;
  auto *j = (const RSubJoin *)r;
  return (j->left && in_block(j->left, base)) || (j->right && in_block(j->right, base));
}

}  // namespace

void check_view_row_source(Query *q, Relation *view, Relation *base) {
  // The changed row's ROWID and old values are read from the block's own
  // rows: when the views were merged and the base table is one of the
  // block's relations, that row is the one the statement changes. A view
  // left a sub-query must stream its one table's rows as they are.
  for (List *c = q->from; c; c = c->next)
    if (in_block((Relation *)lfirst(c), base)) return;
  check_view_stream(view);
  // The statement reads them above the sub-query: the base table's scan
  // delivers them, since a row read from a copy on another node is no
  // current row of this thread.
  push_down_export_exprs(base, q->attrs);
}

void plan_view_seam_defaults(PlanDoor &d) {
  d.view_info = view_info;
  d.get_view_check_func = get_view_check_func;
  d.view_key_tables = view_key_tables;
  d.view_col_check = view_col_check;
  d.view_base_col = view_base_col;
}

PlanView *plan_view_ref(MemCtx *ctx, Relation *view_rel) {
  CataTable *v = view_rel && view_rel->tag == T_RSubQry ? view_rec((RSubQry *)view_rel) : nullptr;
  auto *pv = (PlanView *)mc_alloc0(ctx, sizeof(PlanView));
  if (v) {
    pv->db_id = v->db_id;
    pv->view_id = v->obj_id;
  }
  return pv;
}
