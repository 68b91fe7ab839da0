// Names in expressions: the order in which an identifier is tried (column,
// select alias, system function, ROWNUM, variables and calls, hierarchical
// pseudo columns, outer queries), the ranked FROM search of parse_attr with
// the ambiguity error 969, pseudo columns, NEXTVAL, and the one shared
// column reference per column and block.
#include "sql/analyze/an_int.h"
#include "sql/nodes/equal.h"
#include "sql/nodes/print.h"
#include "text/charset.h"

namespace {

const char *disp_of(const RelCol *c) { return c->disp_name ? c->disp_name : c->name; }

// The column's expr is tried before its orig. A column whose expr and orig are both something
// other than a plain reference, such as a computed item, gives null, so callers must test the
// result.
ExprAttr *under_ref_once(const RelCol *c) {
  if (c->expr && c->expr->tag == T_ExprAttr) return (ExprAttr *)c->expr;
  if (c->orig && c->orig->tag == T_ExprAttr) return (ExprAttr *)c->orig;
  return nullptr;
}

// The underlying column reference of an item of a join or sub-query. An
// unnamed join nested in another hides no names: its item is followed to
// the member column, so that a.k still names a's column two joins up.
ExprAttr *under_ref(const RelCol *c) {
  ExprAttr *u = under_ref_once(c);
  // The walk goes down one unaliased join per turn. It stops at an aliased join, a sub-query, a
  // base table or a pseudo column (negative col_no). When the next member is no plain reference,
  // the last reference reached is kept rather than lost.
  while (u && u->rel && u->rel->tag == T_RSubJoin && !an_nonempty(u->rel->alias) && u->col_no >= 0 &&
         u->col_no < u->rel->col_num) {
    ExprAttr *v = under_ref_once(u->rel->cols[u->col_no]);
    if (!v) break;
    u = v;
  }
  return u;
}

// Name and display name of the member column a reference points at.
void member_names(const ExprAttr *u, const char **name, const char **disp) {
  // Pseudo columns have negative numbers that map onto pseudo_field_names by -1 - col_no: -1 reads
  // entry 0, -2 reads entry 1. A reference without a relation takes this branch too, so callers
  // check u->rel before calling.
  if (u->col_no < 0 || !u->rel) {
    *name = pseudo_field_names[-1 - u->col_no];
    *disp = u->name ? u->name : *name;
    return;
  }
  const RelCol *mc = u->rel->cols[u->col_no];
  *name = mc->name;
  *disp = disp_of(mc);
}

// Candidate column of one FROM item. A lower rank is a better match and 100 means no match, so a
// default Hit loses to every real one. search_relation hands out 0, 3, 4 and 6.
struct Hit {
  Relation *rel = nullptr;
  int idx = -1;
  int rank = 100;
};

// One relation's candidate for (Q, N); rank 0 = found at once.
Hit search_relation(Relation *r, int32_t K, const char *Q, const char *N, bool *ambiguous) {
  Hit h;
  h.rel = r;
  bool schema_ok = !K || K == r->schema_id;
  if (Q && schema_ok && an_nonempty(r->alias) && an_name_eq(Q, r->alias)) {
    for (int i = 0; i < r->col_num; ++i)
      if (an_name_eq(N, disp_of(r->cols[i]))) return {r, i, 0};
    // Once the qualifier is this relation's alias, the relation must hold the name itself. A miss
    // returns the empty Hit (rank 100) and does not go on to columns of relations nested below.
    return {};
  }
  // An aliased relation is known by its alias only: its table name names
  // another copy of the table (a self-correlated sub-query's outer row) or
  // nothing.
  if (Q && schema_ok && !an_nonempty(r->alias) && an_name_eq(Q, r->name)) {
    for (int i = 0; i < r->col_num; ++i)
      if (an_name_eq(N, r->cols[i]->name)) return {r, i, 0};
    return {};
  }
  // Reached for unqualified names and for qualifiers that did not name r itself. For the latter, Q
  // is compared with the relation behind each column, so that b.k finds b's k inside an unnamed
  // join of a and b.
  for (int i = 0; i < r->col_num; ++i) {
    RelCol *c = r->cols[i];
    int rank = 100;
    bool ends = false;
    if (!Q && (an_name_eq(N, disp_of(c)) || an_name_eq(N, c->name))) {
      // A direct match on the column's own name ends the scan at once, so it beats a rank 6 match
      // found earlier in the same relation.
      rank = 3;
      ends = true;
    } else if (!r->is_view) {
      ExprAttr *u = under_ref(c);
      if (u && u->rel) {
        Relation *M = u->rel;
        const char *mname, *mdisp;
        member_names(u, &mname, &mdisp);
        if (Q && an_nonempty(M->alias) && an_name_eq(Q, M->alias) && an_name_eq(N, mdisp)) {
          rank = 4;
          ends = true;
        } else if (Q && !an_nonempty(M->alias) && an_name_eq(Q, M->name) && an_name_eq(N, mname)) {
          rank = 4;
          ends = true;
        } else if (!Q && (an_name_eq(N, mdisp) || an_name_eq(N, mname))) {
          // Only the name of the underlying column matches here. This is the weakest match and
          // normally does not end the scan, because a later column may match directly or may make
          // the name ambiguous.
          rank = 6;
          ends = u->col_no < 0 && an_name_eq(N, mdisp);
        }
      }
    }
    if (rank == 100) continue;
    if (ends) return {r, i, rank};
    // Ranks 3 and 4 have already returned, so what gets here is rank 6. The first such column is
    // kept and a second one sets the ambiguity flag, which parse_attr turns into error 969.
    if (rank < h.rank) {
      h = {r, i, rank};
    } else {
      *ambiguous = true;
    }
  }
  return h.rank == 100 ? Hit{} : h;
}

// Looks in q->attrs for a reference to the same relation and column before making one, so two
// mentions of t.a in a block yield the same node. A change to that node is therefore seen wherever
// the column is used. The level is the block's, which is how pick_above_qry later recognises outer
// columns.
Expr *attr_for(Query *q, Relation *r, int idx) {
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)c->data.ptr;
    if (a->rel == r && a->col_no == idx) return a;
  }
  auto *a = (ExprAttr *)make_expr_attr(nullptr, r, idx);
  a->level = q->level;
  q->attrs = lcons(a, q->attrs);
  return a;
}

bool rel_named(const Relation *r, const char *Q) {
  return an_nonempty(r->alias) ? an_name_eq(Q, r->alias) : an_name_eq(Q, r->name);
}

bool is_nextval(const char *s) { return an_name_eq(s, "NEXTVAL"); }

// The node is registered with add_shared so that a second mention can be found by
// find_parsed_pseudo, which scans q->shared. Callers must do that lookup first, as nothing here
// checks for duplicates. The precision starts at -1 and may be overwritten by the caller.
Expr *new_level_pseudo(Query *q, int sub, const char *name, TType *t, Expr *a1, Expr *a2) {
  auto *p = new_expr<ExprLevelPseudo>(T_ExprLevelPseudo);
  p->sub_kind = sub;
  p->name = const_cast<char *>(name);
  p->type = t;
  p->prec = -1;
  p->arg1 = a1;
  p->arg2 = a2;
  add_shared(q, p);
  return p;
}

}  // namespace

[[noreturn]] void raise_name_err(const char *qual, const char *col) {
  if (qual) {
    XString s;
    s += qual;
    s += '.';
    s += col;
    zm_raise(ERROR, 969, s.copy_out());
  }
  zm_raise(ERROR, 969, col);
  // Tells the compiler that control cannot get here, as the [[noreturn]] promise requires. It
  // holds only because zm_raise at ERROR level does not come back.
  __builtin_unreachable();
}

// Builds a fresh reference on every call. Callers that need the one shared reference of a block go
// through attr_for, which also fills in the level left unset here. A negative idx selects a pseudo
// column; any other must be below rel's col_num, since it is not checked.
Expr *make_expr_attr(const char *name, Relation *rel, int32_t idx) {
  auto *a = new_expr<ExprAttr>(T_ExprAttr);
  a->name = const_cast<char *>(name);
  a->rel = rel;
  a->col_no = idx;
  a->schema_id = rel->schema_id;
  a->rel_name = an_nonempty(rel->alias) ? rel->alias : rel->name;
  rel->col_refed = 1;
  // Pseudo columns have no RelCol, so name, type and precision are set here and the function
  // returns before rel->cols is indexed. Number -1 gets the row id type with precision 16; the
  // others get SysTypeI8 with -1.
  if (idx < 0) {
    a->col_name = const_cast<char *>(pseudo_field_names[-1 - idx]);
    a->type = idx == -1 ? SysTypeRowID : SysTypeI8;
    a->prec = idx == -1 ? 16 : -1;
    return a;
  }
  RelCol *c = rel->cols[idx];
  a->col_name = const_cast<char *>(disp_of(c));
  a->type = c->type;
  a->prec = c->prec;
  // Character set ids are recorded for CHAR and CLOB columns of base tables only. A missing
  // catalog table or client character set is recorded as 0.
  if (rel->tag == T_RTable && (tid_of(a) == TID_CHAR || tid_of(a) == TID_CLOB)) {
    a->db_cs = ((RTable *)rel)->table ? ((RTable *)rel)->table->cs : 0;
    a->sess_cs = curr_thd->client_cs ? (int32_t)curr_thd->client_cs->id : 0;
  }
  return a;
}

// Variant for a row that is described by the catalog table and not by a FROM item, used for
// RETURNING. It sets no rel, so code that follows a->rel must expect none. With a negative idx the
// column name and type stay unset.
Expr *make_expr_attr(Query *q, CataTable *t, int32_t idx, int kind) {
  auto *a = new_expr<ExprAttr>(T_ExprAttr);
  a->level = q ? q->level : nullptr;
  a->kind = kind;
  a->col_no = idx;
  a->schema_id = t->schema_id;
  a->rel_name = const_cast<char *>(t->name);
  if (idx >= 0) {
    a->col_name = const_cast<char *>(t->cols[idx].name);
    a->type = t->cols[idx].type;
    a->prec = t->cols[idx].prec;
  }
  return a;
}

// Searches the references already present in a list, normally the select list, without making new
// ones. An unqualified match on an item's alias, or a qualified match on an item without alias,
// returns at once. Everything else is ranked from 2 to 9 and the lowest rank wins, so the result
// can be a weaker match that the caller has to judge.
Expr *find_parsed_attr(List *exprs, int32_t K, const char *Q, const char *N) {
  Expr *best = nullptr;
  int best_rank = 100;
  for (List *c = exprs; c; c = c->next) {
    auto *a = (ExprAttr *)c->data.ptr;
    if (!a || a->tag != T_ExprAttr || !a->rel) continue;
    if (!Q && an_nonempty(a->name) && an_name_eq(N, a->name)) return a;
    Relation *r = a->rel;
    if (K && K != r->schema_id) continue;
    const char *cname, *cdisp;
    if (a->col_no < 0) {
      cname = cdisp = pseudo_field_names[-1 - a->col_no];
    } else {
      cname = r->cols[a->col_no]->name;
      cdisp = disp_of(r->cols[a->col_no]);
    }
    bool named = an_nonempty(a->name);
    int rank = 100;
    if (Q && ((an_nonempty(r->alias) && an_name_eq(Q, r->alias) && an_name_eq(N, cdisp)) ||
              (!an_nonempty(r->alias) && an_name_eq(Q, r->name) && an_name_eq(N, cname)))) {
      if (!named) return a;
      rank = 2;
    } else if (!Q && an_name_eq(N, cname)) {
      // An item without an alias is preferred: for "select a, a as z", looking up a takes the
      // first item with rank 5 over the second with rank 6.
      rank = named ? 6 : 5;
    } else if (!an_nonempty(r->alias) && (r->tag == T_RSubJoin || r->tag == T_RSubQry) && a->col_no >= 0) {
      ExprAttr *u = under_ref(r->cols[a->col_no]);
      if (u && u->rel) {
        const char *mname, *mdisp;
        member_names(u, &mname, &mdisp);
        Relation *M = u->rel;
        if (Q && an_nonempty(M->alias) && an_name_eq(Q, M->alias) && an_name_eq(N, mdisp))
          rank = 7;
        else if (Q && !an_nonempty(M->alias) && an_name_eq(Q, M->name) && an_name_eq(N, mname))
          rank = 8;
        else if (!Q && (an_name_eq(N, mdisp) || an_name_eq(N, mname)))
          rank = 9;
      }
    }
    if (rank == 100) continue;
    if (rank < best_rank) {
      best = a;
      // Equal ranks are an error only when the two items come from different relations. The same
      // column selected twice from one relation is no ambiguity, and the first item stands.
      best_rank = rank;
    } else if (rank == best_rank && ((ExprAttr *)best)->rel != r) {
      raise_name_err(Q, N);
    }
  }
  return best;
}

namespace {

// The base-table column behind column *col of an updated view: the row an
// update through a view writes, and so its NEW and OLD values, is the base
// table's. A view column that is no plain column of one base table has no
// such value: 245.
void view_base_column(Relation *r, CataTable **t, int32_t *col) {
  int32_t i = *col;
  // Each turn goes through one view layer, while unaliased joins in between are crossed by
  // under_ref. The bound of 64 layers makes the loop end in any case; running out of turns raises
  // the same error as a computed column.
  for (int depth = 0; depth < 64; ++depth) {
    ExprAttr *u = under_ref(r->cols[i]);
    if (!u || !u->rel || u->col_no < 0 || u->kind != ATTR_PLAIN) break;
    Relation *b = u->rel;
    if (b->tag == T_RTable) {
      *t = ((RTable *)b)->table;
      *col = u->col_no;
      return;
    }
    // Only a view may be looked through. A plain sub-query or an aliased join ends the search in
    // the error below.
    if (b->tag != T_RSubQry || !((RSubQry *)b)->view || u->col_no >= b->col_num) break;
    r = b;
    i = u->col_no;
  }
  zm_raise(ERROR, ERR_NO_SUPPORT);
}

}  // namespace

// Returns null with a pending error when the name is no column of this block, so that callers can
// go on with other meanings. Ambiguity is raised at once and does not come back as null. The
// pending error of an earlier attempt is cleared first.
Expr *parse_attr(Query *q, int32_t, int32_t K, const char *Q, const char *N) {
  clear_pending();
  if (!N) return nullptr;
  if (q->in_returning && (q->kind == QK_INSERT || q->kind == QK_UPDATE)) {
    List *rels = q->kind == QK_INSERT ? lappend(nullptr, q->dml_target) : q->update_targets;
    // In RETURNING an unqualified name means the new row, as NEW.x does; only OLD.x reads the
    // values before the change. For UPDATE any other qualifier has to be the alias or name of a
    // target, which the loop checks.
    bool new_row = !Q || an_name_eq(Q, "NEW");
    bool old_row = Q && an_name_eq(Q, "OLD");
    for (List *c = rels; c; c = c->next) {
      auto *r = (Relation *)c->data.ptr;
      bool view = r && q->kind == QK_UPDATE && r->tag == T_RSubQry && ((RSubQry *)r)->view;
      if (!r || (r->tag != T_RTable && !view)) continue;
      if (q->kind == QK_UPDATE && Q && !new_row && !old_row && !rel_named(r, Q) && !an_name_eq(Q, r->name))
        continue;
      CataTable *t = nullptr;
      int32_t i = -1;
      if (view) {
        for (int32_t k = 0; k < r->col_num && i < 0; ++k)
          if (an_name_eq(N, r->cols[k]->name)) i = k;
        if (i < 0) continue;
        view_base_column(r, &t, &i);
      } else {
        t = ((RTable *)r)->table;
        i = get_field_no(t, N);
        if (i < 0) continue;
      }
      // These references are added to q->attrs without looking for an existing one, and they carry
      // the kind that tells the old row from the new one.
      Expr *a = make_expr_attr(q, t, i, old_row ? ATTR_OLD : ATTR_NEW);
      q->attrs = lcons(a, q->attrs);
      return a;
    }
    // INSERT has a single target, so a miss is final and raised here. UPDATE only leaves the error
    // pending and returns null, which lets the caller try variables, functions and the like.
    if (q->kind == QK_INSERT) zm_raise(ERROR, ERR_FIELD_NO_EXIST, N);
    set_error(ERROR, ERR_FIELD_NO_EXIST, N);
    return nullptr;
  }
  // ORDER BY turns the usual order round: an unqualified name is compared with the select list's
  // names before any FROM column. With "select a as b, b as c from t order by b", the sort uses
  // column a.
  if (!Q && q->phase == PH_ORDER)
    for (List *c = q->targets; c; c = c->next)
      if (an_name_eq(N, ((Expr *)c->data.ptr)->name)) return (Expr *)c->data.ptr;
  // A target found only by its alias yields to a FROM column of that
  // name: in WHERE, x is the column x when there is one (the alias is
  // tried after the FROM search, by parse_ident).
  Expr *by_alias = nullptr;
  if (q->phase != PH_TARGETS)
    if (Expr *e = find_parsed_attr(q->targets, K, Q, N)) {
      auto *a = (ExprAttr *)e;
      // True when the item was found by its alias and its column is called something else. For
      // "select a as x", x in WHERE is held back in by_alias, while for "select x as x" both names
      // agree and the item is returned directly.
      bool alias_only = !Q && an_nonempty(a->name) && an_name_eq(N, a->name) && !an_name_eq(N, a->col_name);
      if (!alias_only) return e;
      by_alias = e;
    }
  Hit best;
  for (List *c = q->from; c; c = c->next) {
    bool amb = false;
    Hit h = search_relation((Relation *)c->data.ptr, K, Q, N, &amb);
    if (h.rank == 100) continue;
    if (h.rank == 0) {
      best = h;
      break;
    }
    if (amb) raise_name_err(Q, N);
    // Ranks are compared across FROM items. A rank 6 from the first and a rank 3 from the second
    // pick the second, while two of rank 3 raise 969. Rank 0 has already left the loop above.
    if (h.rank < best.rank)
      best = h;
    else if (h.rank == best.rank)
      raise_name_err(Q, N);
  }
  if (best.rel) return attr_for(q, best.rel, best.idx);
  if (by_alias) return by_alias;
  // Pseudo columns of a base table.
  Relation *base = nullptr;
  if (!Q) {
    // Without a qualifier a pseudo column is accepted only if FROM is exactly one base table,
    // since otherwise its row would not be determined. With a qualifier, the first base table
    // known by that name is used.
    if (length(q->from) == 1 && ((Relation *)q->from->data.ptr)->tag == T_RTable) base = (Relation *)q->from->data.ptr;
  } else {
    for (List *c = q->from; c && !base; c = c->next) {
      auto *r = (Relation *)c->data.ptr;
      if (r->tag == T_RTable && rel_named(r, Q)) base = r;
    }
  }
  if (base) {
    int32_t p = get_pseudo_field_no(N);
    // get_pseudo_field_no answers -101 for a name that is no pseudo column; other values are the
    // negative column numbers that make_expr_attr understands.
    if (p != -101) return attr_for(q, base, p);
  }
  set_error(ERROR, ERR_FIELD_NO_EXIST, N);
  return nullptr;
}

// Tree-walk callback that notes a correlation. If a column's level is one of the queries enclosing
// q, that query is added once to q->outer_refs. It returns 1 on every path, so the walk goes on
// through the whole expression.
int pick_above_qry(Expr *e, void *qry, void *) {
  if (e->tag != T_ExprAttr) return 1;
  auto *q = (Query *)qry;
  Query *lv = ((ExprAttr *)e)->level;
  for (Query *o = q->outer; o; o = o->outer)
    if (o == lv) {
      if (!member(lv, q->outer_refs)) q->outer_refs = lappend(q->outer_refs, lv);
      // An ON condition's outer column correlates the join's block: the
      // scope itself is no block the planner sees.
      Query *b = q->level;
      if (b && b != q && b != lv && !member(lv, b->outer_refs)) b->outer_refs = lappend(b->outer_refs, lv);
      break;
    }
  return 1;
}

// For a join scope S inside block B, S.level and B.level are both B, so S.outer = B is skipped and
// the result is B's own outer query. For an ordinary block it is simply q->outer, and null at the
// top.
Query *outer_for_names(Query *q) {
  Query *o = q->outer;
  // A join scope shares its block's level; the block's other FROM items
  // are no columns of the join, and what they hold is unbound inside it.
  if (q->level && q->level != q)
    while (o && o->level == q->level) o = o->outer;
  return o;
}

namespace {

// A qualified name that an ON condition takes from a FROM item beside its
// join: refused by name, rather than left to a not-found error about its
// qualifier.
void refuse_beside_join(Query *scope, int32_t K, const char *Q, const char *N) {
  if (!Q || !N) return;
  // Visits just the queries that outer_for_names jumps over. For an ordinary block the start
  // equals the end and nothing is checked.
  for (Query *o = scope->outer, *end = outer_for_names(scope); o != end; o = o->outer)
    for (List *c = o->from; c; c = c->next) {
      bool amb = false;
      if (search_relation((Relation *)c->data.ptr, K, Q, N, &amb).rank != 100) {
        XString s;
        s += Q;
        s += '.';
        s += N;
        zm_raise(ERROR, ERR_FIELD_NO_EXIST, s.copy_out());
      }
    }
}

}  // namespace

Expr *pqry_parse_attr(Query *q, int32_t db, int32_t K, const char *Q, const char *N) {
  for (; q; q = outer_for_names(q)) {
    if (Expr *e = parse_attr(q, db, K, Q, N)) return e;
    refuse_beside_join(q, K, Q, N);
  }
  return nullptr;
}

// parse_ident on the outer query falls back to this function in turn, so the search climbs one
// block per call. On the way back each block marks its own correlation: a column of block 1 used
// in block 3 is entered first in block 2's outer_refs and then in block 3's.
Expr *parse_pqry_ident(Query *q, Ident *id) {
  Query *o = outer_for_names(q);
  if (id->next && id->kind == 0 && ((Ident *)id->next)->kind == 0)
    refuse_beside_join(q, 0, id->name, ((Ident *)id->next)->name);
  if (!o) return nullptr;
  Expr *e = parse_ident(o, (Node *)id);
  if (e) traver_expr(e, pick_above_qry, q, nullptr);
  return e;
}

// Kinds up to LP_SIBLINGS take no argument, so the kind alone identifies them. LP_ROOT must also
// agree in its argument and LP_PATH in both, compared by structure with equal().
Expr *find_parsed_pseudo(Query *q, int sub, Expr *e1, Expr *e2) {
  for (List *c = q->shared; c; c = c->next) {
    auto *p = (ExprLevelPseudo *)c->data.ptr;
    if (p->tag != T_ExprLevelPseudo || p->sub_kind != sub) continue;
    if (sub <= LP_SIBLINGS) return p;
    if (sub == LP_ROOT && equal(p->arg1, e1)) return p;
    if (sub == LP_PATH && equal(p->arg1, e1) && equal(p->arg2, e2)) return p;
  }
  return nullptr;
}

Expr *parse_ltree_psedu(Query *q, Ident *id) {
  auto *args = (Ident *)id->next;
  const char *n = id->name;
  if (!args) {
    static const struct {
      const char *word;
      const char *name;
    } simple[] = {{"LEVEL", "LEVEL"},
                  {"CONNECT_BY_ISCYCLE", "CONNECT_BY_ISCYCLE"},
                  {"CONNECT_BY_ISLEAF", "CONNECT_BY_ISLEAF"},
                  {"CONNECT_BY_SIBLINGS", "CONNECT_BY_SYBLINGS"}};
    // The position in the table plus one is the sub_kind, so LEVEL is 1 and CONNECT_BY_SIBLINGS is
    // 4. Reordering the entries would change the kind that each word produces.
    for (int i = 0; i < 4; ++i)
      if (an_name_eq(n, simple[i].word)) {
        if (Expr *f = find_parsed_pseudo(q, i + 1, nullptr, nullptr)) return f;
        return new_level_pseudo(q, i + 1, simple[i].name, SysTypeI4, nullptr, nullptr);
      }
    return nullptr;
  }
  if (args->kind != 5) return nullptr;
  int argc = length(args->args);
  if (an_name_eq(n, "CONNECT_BY_ROOT")) {
    if (argc != 1) zm_raise(ERROR, EXPR_ERR, strof(id));
    Expr *e = parse_expr(q, (Node *)args->args->data.ptr);
    // The argument has to be parsed before the lookup, because parsed expressions are what is
    // compared. The same holds for the path form below, where the first argument is also cast to
    // CHAR before comparing.
    if (Expr *f = find_parsed_pseudo(q, LP_ROOT, e, nullptr)) return f;
    auto *p = (ExprLevelPseudo *)new_level_pseudo(q, LP_ROOT, "CONNECT_BY_ROOT", e->type, e, nullptr);
    p->prec = e->prec;
    return p;
  }
  if (an_name_eq(n, "SYS_CONNECT_BY_PATH") || an_name_eq(n, "CONNECT_BY_PATH")) {
    if (argc != 2) zm_raise(ERROR, EXPR_ERR, strof(id));
    Expr *e = cast_expr(q, parse_expr(q, (Node *)args->args->data.ptr), SysTypeChar, -1);
    Expr *s = parse_expr(q, (Node *)args->args->next->data.ptr);
    if (s->tag != T_ExprConst || tid_of(s) != TID_CHAR) zm_raise(ERROR, EXPR_ERR, strof(id));
    if (Expr *f = find_parsed_pseudo(q, LP_PATH, e, s)) return f;
    return new_level_pseudo(q, LP_PATH, "SYS_CONNECT_BY_PATH", SysTypeChar, e, s);
  }
  return nullptr;
}

// Handles column.NEXTVAL. Null means that the name is something else and the caller may go on.
// Once the column is known to be serial, a missing privilege or sequence is raised instead.
Expr *parse_serial_val(Query *q, Expr *col, Ident *part) {
  if (!col || col->tag != T_ExprAttr || !part || !is_nextval(part->name)) return nullptr;
  auto *a = (ExprAttr *)col;
  if (!a->rel || a->rel->tag != T_RTable || a->col_no < 0) return nullptr;
  CataTable *t = ((RTable *)a->rel)->table;
  CataCol *c = &t->cols[a->col_no];
  if (!c->serial) return nullptr;
  if (!g_cata_door.check_auth(curr_thd->db_id, curr_thd->user_id, t->obj_id, t->schema_id, t->owner_id, 5, 1))
    zm_raise(ERROR, ERR_NO_AUTH);
  if (!c->seq) zm_raise(ERROR, ERR_NOT_SERIAL, c->name);
  return make_seq_expr(q, c->seq, part->name);
}

namespace {

// Member accesses after a resolved base, else NEXTVAL of a serial column;
// null when the rest is neither.
Expr *members_of(Query *q, Expr *base, Ident *rest) {
  if (!rest) return base;
  if (Expr *m = parse_member(q, base, rest)) return m;
  return parse_serial_val(q, base, rest);
}

[[noreturn]] void bad_rest(Ident *rest) {
  zm_raise(ERROR, EXPR_ERR, rest->name ? rest->name : "");
  __builtin_unreachable();
}

// members_of returns the base itself when rest is null, so bad_rest is reached only with a real
// remaining part and may read its name.
Expr *rest_of(Query *q, Expr *base, Ident *rest) {
  if (Expr *e = members_of(q, base, rest)) return e;
  bad_rest(rest);
}

// The order decides which meaning hides another: a procedural variable comes before a routine, and
// both come before a column of an enclosing query.
Expr *other_meanings(Query *q, Ident *id, int32_t schema) {
  if (Expr *e = g_an_door.parse_plsql_param(q, id)) return e;
  if (Expr *e = parse_routine_call(q, id, schema)) return e;
  return parse_pqry_ident(q, id);
}

Expr *nextval(Query *q, int32_t schema, Ident *seqp, Ident *nv) {
  int32_t db = curr_thd->db_id;
  CataSeq *s = g_cata_door.open_sequence(db, schema ? schema : curr_thd->schema_id, seqp->name, LK_S);
  if (!s) return nullptr;
  auto *after = (Ident *)nv->next;
  // After NEXTVAL only an empty argument list may follow. s.nextval and s.nextval() pass, while
  // s.nextval(1) and s.nextval.x raise 633.
  if (after && !(after->kind == 5 && !after->args && !after->next)) zm_raise(ERROR, 633, strof(seqp));
  audit_object(q, 17, db, s->schema_id, s->seq_id, seqp->name, 8, 0);
  if (!g_cata_door.check_auth(db, curr_thd->user_id, s->seq_id, s->schema_id, s->owner_id, 8, 2))
    zm_raise(ERROR, ERR_NO_AUTH);
  return make_seq_expr(q, s, ident2names(seqp));
}

}  // namespace

// Returns null when no meaning fits, but raises for forms that cannot mean anything else. The
// attempts run from the innermost meaning outward, and parse_pqry_ident re-enters this function
// for the enclosing query, so changing their order changes which object a name hides.
Expr *parse_ident(Query *q, Node *node) {
  clear_pending();
  auto *id = (Ident *)node;
  int32_t db = curr_thd->db_id;
  if (id->kind == 6) {
    if (Expr *e = g_an_door.parse_plsql_param(q, id)) return e;
    if (!id->next) return parse_qry_param(q, node);
    zm_raise(ERROR, 621, strof(node));
  }
  if (id->kind == 2 || id->kind == 3) {
    if (Expr *e = g_an_door.parse_plsql_param(q, id)) return e;
    zm_raise(ERROR, EXPR_ERR, strof(node));
  }
  auto *second = (Ident *)id->next;
  if (!second) {
    if (!id->name) zm_raise(ERROR, EXPR_ERR, strof(node));
    if (Expr *e = parse_attr(q, db, 0, nullptr, id->name)) return e;
    for (List *c = q->targets; c; c = c->next)
      if (an_name_eq(id->name, ((Expr *)c->data.ptr)->name)) return (Expr *)c->data.ptr;
    if (Expr *e = parse_sys_func(q, id)) return e;
    if (an_name_eq(id->name, "ROWNUM")) {
      // ROWNUM is accepted in the select list and WHERE only. This test comes after columns,
      // aliases and system functions, so a column called ROWNUM is found first and is usable in
      // every phase.
      if (q->phase != PH_TARGETS && q->phase != PH_WHERE) zm_raise(ERROR, 1159);
      auto *r = new_expr<ExprRownum>(T_ExprRownum);
      r->name = const_cast<char *>("ROWNUM");
      r->type = SysTypeI4;
      r->prec = -1;
      r->qry = q;
      q->rownum_used = 1;
      return r;
    }
    if (Expr *e = g_an_door.parse_plsql_param(q, id)) return e;
    if (Expr *e = parse_routine_call(q, id, 0)) return e;
    if (Expr *e = parse_cursor_param(q, id)) return e;
    if (Expr *e = parse_ltree_psedu(q, id)) return e;
    return parse_pqry_ident(q, id);
  }
  if (second->kind == 5) {
    List *saved = nullptr;
    Query *top = q;
    while (top->outer) top = top->outer;
    // parse_sys_func can parse arguments, and so register parameters on the outermost query,
    // before it gives up with null. Later attempts parse the same arguments again, so the list and
    // count are put back to avoid entering them twice. The list is copied cell by cell because an
    // append could alter the old one in place.
    for (List *c = top->params; c; c = c->next) saved = lappend(saved, c->data.ptr);
    int32_t saved_n = top->param_num;
    if (Expr *e = parse_sys_func(q, id)) return e;
    top->params = saved;
    top->param_num = saved_n;
    if (Expr *e = parse_ltree_psedu(q, id)) return e;
    // A column followed by parentheses can be an element access. When parse_member does not accept
    // it, the name is still tried as a variable, routine or outer column.
    if (Expr *base = parse_attr(q, db, 0, nullptr, id->name)) {
      if (Expr *m = parse_member(q, base, second)) return m;
    }
    return other_meanings(q, id, 0);
  }
  // Dotted names: db.schema.table.col, schema.table.col, table.col.
  Ident *head = id;
  int parts = 0;
  for (Ident *p = id; p && p->kind != 5; p = (Ident *)p->next) ++parts;
  if (parts >= 4 && ((Ident *)id->next)->kind != 5 && ((Ident *)((Ident *)id->next)->next)->kind != 5) {
    if (g_cata_door.get_db_id(id->name) >= 1) {
      head = (Ident *)id->next;
      --parts;
    }
  }
  int32_t schema = 0;
  // The first part is taken as a schema only if one of that name exists. In a.b.c with a schema a,
  // the table is b and the column c; otherwise a is the table, b the column and c a member of it.
  if (parts >= 3 && ((Ident *)head->next)->kind != 5) {
    int32_t s = g_cata_door.get_schema_id(db, head->name);
    if (s > 0) {
      schema = s;
      head = (Ident *)head->next;
    }
  }
  auto *n = (Ident *)head->next;
  if (!n || n->kind == 5) return other_meanings(q, head, schema);
  if (Expr *e = parse_attr(q, db, schema, head->name, n->name)) return rest_of(q, e, (Ident *)n->next);
  // q.n where q is a column of this block: n and beyond are its members.
  // A column without them does not hide a table q of an enclosing block
  // (a correlated q.n in a sub-query with a column q of its own).
  bool col_no_member = false;
  if (!schema)
    if (Expr *e = parse_attr(q, db, 0, nullptr, head->name)) {
      if (Expr *m = members_of(q, e, n)) return m;
      col_no_member = true;
    }
  if (is_nextval(n->name))
    if (Expr *e = nextval(q, schema, head, n)) return e;
  Expr *e = other_meanings(q, head, schema);
  // s.f with nothing named s: s a schema and f its function.
  if (!e && !schema && parts == 2) {
    int32_t s = g_cata_door.get_schema_id(db, head->name);
    if (s > 0) e = parse_proc_call(q, db, s, n);
  }
  // The complaint about a column without such a member waits until outer queries and routines have
  // been tried, since one of them may still explain the whole name.
  if (!e && col_no_member) bad_rest(n);
  return e;
}
