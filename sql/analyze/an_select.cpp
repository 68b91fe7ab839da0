// SELECT analysis: one query block from its hints, WITH items, FROM list,
// targets, WHERE, hierarchical clauses, GROUP BY, HAVING, ORDER BY, INTO,
// FOR UPDATE and LIMIT/OFFSET, in that order (later clauses see the
// targets and column references the earlier ones made).
#include "base/mem_ctx.h"
#include "sql/analyze/an_int.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/print.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

Query *outermost(Query *q) {
  while (q->outer) q = q->outer;
  return q;
}

char *printed_text(Expr *e) {
  XString s;
  expr2str(e, s);
  return s.copy_out();
}

bool in_list(List *l, void *p) { return member(p, l); }

// ---- walker callbacks ----

int8_t is_right_where(Expr *e, void *, void *) {
  // The callback raises by itself, so parse_select ignores the result of this walk and needs no
  // test after it.
  if (e->tag == T_ExprAggrRef || e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId)
    zm_raise(ERROR, ERR_WHERE_AGGR);
  // A sub-query may hold aggregates of its own, so the walk does not enter it. One inside it that
  // belongs to this block is looked for later by expr_contain_aggr, near the end of parse_select.
  if (e->tag == T_ExprSubLink) return 0;
  return -1;
}

int8_t contain_pseudo_field(Expr *e, void *, void *) { return e->tag == T_ExprLevelPseudo ? 1 : -1; }

// Raises on a column of this block that stands outside both the grouping and an accepted
// aggregate: with GROUP BY b, HAVING a > 0 raises on a. Grouped expressions are tested first and
// answered with 0, so their columns are not looked at one by one.
int8_t is_illegal_having(Expr *e, void *qp, void *) {
  auto *q = (Query *)qp;
  if (in_list(q->group_exprs, e)) return 0;
  if (e->tag == T_ExprAggrRef) {
    auto *a = (ExprAggrRef *)e;
    if (!a->item || qry_expr_relevancy(q, a->item->arg) <= 1) return 0;
  }
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == q->level)
    zm_raise(ERROR, ERR_HAV_EXPR_CHECK, printed_text(e));
  return -1;
}

int pick_qry_expr_fields(Expr *e, void *qp, void *out) {
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)qp) {
    // The caller owns the list head and starts it at null; it is passed by address because the
    // first append creates the list. A column read twice is kept once.
    auto **l = (List **)out;
    if (!member(e, *l)) *l = lappend(*l, e);
  }
  return 1;
}

}  // namespace

int8_t expr_belong_qry(Expr *e, void *qp, void *) {
  if (e->tag == T_ExprConst) return 1;
  if (e->tag == T_ExprAttr && ((ExprAttr *)e)->level == (Query *)qp) return 1;
  return -1;
}

int8_t expr_contain_aggr(Expr *e, void *qp, void *) {
  if (e->tag != T_ExprAggrRef) return -1;
  AggrItem *it = ((ExprAggrRef *)e)->item;
  auto *q = (Query *)qp;
  // An aggregate computed by another block is no aggregate of this one, so the walk goes on past
  // it instead of answering 1.
  if (!it || it->level != q->level) return -1;
  // COUNT(*) carries no argument and still belongs to its block.
  if (!it->arg || traver_check_expr(it->arg, expr_belong_qry, q->level, nullptr) == 1) return 1;
  return -1;
}

// Gives 1 for a part the grouping does not fix, 0 for a part that is fine and need not be entered,
// and -1 to look below. The tests go from the whole to its parts: a grouped expression has to be
// accepted before its columns are reached, or they would be refused. parse_order and
// check_target_list share this test.
int8_t expr_not_in_group(Expr *e, void *qp, void *) {
  auto *q = (Query *)qp;
  if (e->tag == T_ExprAggrRef) {
    auto *a = (ExprAggrRef *)e;
    if (!a->item || qry_expr_relevancy(q, a->item->arg) < 2) return 0;
  }
  if (e->tag == T_ExprGrouping || e->tag == T_ExprGroupingId) return 0;
  if (in_list(q->group_exprs, e)) return 0;
  if (e->tag == T_ExprSubLink) {
    List *used = nullptr;
    // A sub-query is judged by the columns of this block that it reads. With GROUP BY a, one that
    // reads a passes and one that reads b gives 1; one that reads no column of this block leaves
    // the list empty and passes.
    traver_expr(e, pick_qry_expr_fields, q->level, &used);
    for (List *c = used; c; c = c->next)
      if (!in_list(q->group_exprs, c->data.ptr)) return 1;
    return 0;
  }
  if (e->tag == T_ExprAttr) {
    // A column of an enclosing block is a constant for this one.
    return ((ExprAttr *)e)->level == q->level ? 1 : 0;
  }
  return -1;
}

namespace {

bool grouped(Query *q) { return q->aggrs || q->group_exprs; }

// The integer value of a constant of an integer type (ids 3..6).
bool int_const(Expr *e, int64_t *out, bool with_bigint) {
  if (!e || e->tag != T_ExprConst || !e->type) return false;
  auto *c = (ExprConst *)e;
  // A null constant has no value to read, so it counts as no integer, and out stays unset whenever
  // the answer is false. Callers may read out only after true.
  if (var_is_null(&c->val)) return false;
  switch (e->type->type_id) {
    case TID_I1: *out = var_get<int8_t>(&c->val); return true;
    case TID_I2: *out = var_get<int16_t>(&c->val); return true;
    case TID_I4: *out = var_get<int32_t>(&c->val); return true;
    case TID_I8:
      if (!with_bigint) return false;
      *out = var_get<int64_t>(&c->val);
      return true;
    default: return false;
  }
}

bool has_cmp(const Expr *e) { return e->type && e->type->cmp_func; }

// ---- targets ----

bool col_skipped(Relation *r, int32_t i) {
  if (r->cols[i] && r->cols[i]->deleted) return true;
  if (r->tag == T_RTable) {
    CataTable *t = ((RTable *)r)->table;
    // The bound on i keeps a relation column that has no counterpart in the catalog table from
    // reading past the table's columns.
    if (t && i < t->col_num && (t->cols[i].deleted || t->cols[i].hidden)) return true;
  }
  return false;
}

bool plain_ref_in(List *targets, Relation *r, int32_t i) {
  for (List *c = targets; c; c = c->next) {
    auto *e = (Expr *)c->data.ptr;
    if (e->tag == T_ExprAttr && ((ExprAttr *)e)->rel == r && ((ExprAttr *)e)->col_no == i) return true;
  }
  return false;
}

// The item CREATE VIEW keeps for one expanded column.
Node *rewritten_item(Relation *r, int32_t i) {
  // Three forms, tried in order: alias with display name, relation name with column name, and a
  // bare column name for a relation that has neither. The order follows cmp_rela_name, where an
  // alias hides the relation's name.
  RelCol *rc = r->cols[i];
  auto *ti = make_node<TargetItem>();
  if (an_nonempty(r->alias) && rc->disp_name) {
    auto *a = make_node<AliasClause>();
    a->alias_name = r->alias;
    a->col_names = lappend(nullptr, rc->disp_name);
    ti->val = (Node *)a;
  } else if (an_nonempty(r->name)) {
    auto *a = make_node<AliasClause>();
    a->alias_name = r->name;
    a->col_names = lappend(nullptr, rc->name);
    ti->val = (Node *)a;
  } else {
    auto *id = make_node<Ident>();
    id->name = rc->disp_name ? rc->disp_name : rc->name;
    ti->val = (Node *)id;
  }
  return (Node *)ti;
}

Expr *new_attr_ref(Query *q, Relation *r, int32_t i, const char *name) {
  auto *a = (ExprAttr *)make_expr_attr(name, r, i);
  a->level = q->level;
  // New references go to the front of the block's list, while the copies named_copy makes go to
  // the end; look-ups by column rely on that order.
  q->attrs = lcons(a, q->attrs);
  return a;
}

void expand_star(Query *q, List **rewritten) {
  if (!q->from) zm_raise(ERROR, 651);
  // Columns gather in a list of their own and join the targets after the loop, so plain_ref_in
  // compares with the items written before the star. SELECT a, * therefore gives a once, and a
  // second bare star adds nothing.
  List *got = nullptr;
  for (List *c = q->from; c; c = c->next) {
    auto *r = (Relation *)c->data.ptr;
    for (int32_t i = 0; i < r->col_num; ++i) {
      if (col_skipped(r, i) || plain_ref_in(q->targets, r, i)) continue;
      if (q->mode == 2) *rewritten = lappend(*rewritten, rewritten_item(r, i));
      got = lappend(got, new_attr_ref(q, r, i, nullptr));
    }
    r->col_refed = 1;
  }
  for (List *c = got; c; c = c->next) q->targets = lappend(q->targets, c->data.ptr);
}

// Whether the written name t, s.t or d.s.t denotes relation r: the
// database and schema, when written, must be r's; t is r's alias, or its
// name when it has none (an aliased relation is known by its alias only).
bool cmp_rela_name(Relation *r, const char *qual) {
  if (!qual) return false;
  auto named = [r](const char *t) { return an_nonempty(r->alias) ? an_name_eq(t, r->alias) : an_name_eq(t, r->name); };
  const char *dot1 = strchr(qual, '.');
  if (!dot1) return named(qual);
  const char *dot2 = strchr(dot1 + 1, '.');
  // At most three parts are allowed: a third dot, as in a.b.c.d, is an error and not just a name
  // that fails to match.
  if (dot2 && strchr(dot2 + 1, '.')) zm_raise(ERROR, OBJ_NAME_ERR, qual);
  char *buf = mc_strdup(curr_mem(), qual);
  // The name is cut in a copy because qual belongs to the caller. For d.s.t the dots are at 1 and
  // 3, so second starts at offset 2 and third at 4, and zeroing the byte before each leaves three
  // separate strings.
  char *first = buf, *second = buf + (dot1 - qual) + 1, *third = dot2 ? buf + (dot2 - qual) + 1 : nullptr;
  second[-1] = 0;
  if (third) third[-1] = 0;
  const char *schema = first, *table = second;
  if (third) {
    if (g_cata_door.get_db_id(first) != r->db_id) return false;
    schema = second;
    table = third;
  }
  int32_t sid = g_cata_door.get_schema_id(curr_thd->db_id, schema);
  // An unknown schema raises at once, whereas a known schema that is not the relation's just gives
  // no match, so the caller can try the next relation.
  if (sid < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, schema);
  if (sid != r->schema_id) return false;
  return named(table);
}

// Searches a join tree depth first, left side before right, and returns the leaf that qual names;
// when both sides would match, the left one wins. Null means that no member matches.
Relation *get_join_member(Relation *r, const char *qual) {
  if (r->tag != T_RSubJoin) return cmp_rela_name(r, qual) ? r : nullptr;
  auto *j = (RSubJoin *)r;
  if (Relation *m = get_join_member(j->left, qual)) return m;
  return get_join_member(j->right, qual);
}

// Whether the join column's expression leads down to a column of member m.
bool leads_to(Expr *e, Relation *m) {
  // Each step goes from a join's column to the expression it stands for, so a member under nested
  // joins is reached after several steps. The walk fails at an expression that is no column
  // reference, at a relation that is neither m nor a join, and at a column number outside the
  // join's columns.
  while (e && e->tag == T_ExprAttr) {
    auto *a = (ExprAttr *)e;
    if (a->rel == m) return true;
    if (!a->rel || a->rel->tag != T_RSubJoin || a->col_no < 0 || a->col_no >= a->rel->col_num) return false;
    e = a->rel->cols[a->col_no]->expr;
  }
  return false;
}

void expand_qual_star(Query *q, TargetItem *ti, const char *qual, List **rewritten) {
  if (!q->from) zm_raise(ERROR, 652, qual);
  bool found = false;
  for (List *c = q->from; c; c = c->next) {
    auto *r = (Relation *)c->data.ptr;
    // A relation standing directly in FROM ends the search. Unlike the bare star, this path does
    // not leave out columns already among the targets, so SELECT a, t.* gives a twice.
    if (r->tag != T_RSubJoin && cmp_rela_name(r, qual)) {
      for (int32_t i = 0; i < r->col_num; ++i) {
        if (col_skipped(r, i)) continue;
        if (q->mode == 2) *rewritten = lappend(*rewritten, rewritten_item(r, i));
        q->targets = lappend(q->targets, new_attr_ref(q, r, i, ti->name));
      }
      r->col_refed = 1;
      return;
    }
    if (r->tag != T_RSubJoin) continue;
    Relation *m = get_join_member(r, qual);
    if (!m) continue;
    // The loop goes on after a match inside a join, so a later join with a matching member adds
    // its columns too, while found keeps the error below from being raised.
    found = true;
    r->col_refed = 1;
    for (int32_t i = 0; i < r->col_num; ++i) {
      RelCol *rc = r->cols[i];
      // The targets refer to the join's columns, not to the member's own, because the join is what
      // the block reads from. Merged columns are left out, and leads_to drops those that come from
      // other members.
      if (rc->merged || !leads_to(rc->expr, m)) continue;
      if (q->mode == 2) *rewritten = lappend(*rewritten, rewritten_item(r, i));
      q->targets = lappend(q->targets, find_or_make_attr(q, r, i, true));
    }
  }
  if (!found) zm_raise(ERROR, 652, qual);
}

bool is_trigger_row(const char *qual) { return an_name_eq(qual, "NEW") || an_name_eq(qual, "OLD"); }

// A copy of a column reference is one more use of the column: it joins
// the list of the block owning the reference, after the shared node (which
// look-ups by column meet first), so rewrites that re-point the block's
// references (merging a FROM sub-query, dissolving a join) reach it too.
Expr *named_copy(Query *q, Expr *e, const char *alias) {
  Expr *d = dup_expr(curr_mem(), e);
  // The name is overwritten even when alias is null, so the copy of a named node can be unnamed.
  d->name = const_cast<char *>(alias);
  if (d != e && e->tag == T_ExprSubLink) {
    // One sub-query is planned once: the copy is compiled as the original.
    auto *o = (ExprSubLink *)e;
    ((ExprSubLink *)d)->origin = o->origin ? o->origin : o;
  }
  if (d == e || e->tag != T_ExprAttr) return d;
  // The reference may belong to an enclosing block, so the search goes outward from q and stops at
  // the first block that lists it.
  for (Query *b = q; b; b = b->outer)
    if (in_list(b->attrs, e)) {
      b->attrs = lappend(b->attrs, d);
      break;
    }
  return d;
}

// A named target: the alias goes on the shared node only when it has no
// name yet; otherwise a copy carries it, so one node never has two names.
Expr *name_target(Query *q, Expr *e, const char *alias) {
  // Take a column whose node is shared. In SELECT a AS x, a AS y the first item names the node x
  // and the second gets a copy named y. In SELECT a, a AS x the node is already a target without a
  // name, so x goes on a copy and the first item stays unnamed.
  if (!e->name) {
    if (!alias) return e;
    if (in_list(q->targets, e)) return named_copy(q, e, alias);
    e->name = const_cast<char *>(alias);
    return e;
  }
  if (alias && an_name_eq(alias, e->name)) return e;
  return named_copy(q, e, alias);
}

}  // namespace

List *parse_targets(Query *q, List *items) {
  List *rewritten = nullptr;
  for (List *c = items; c; c = c->next) {
    auto *ti = (TargetItem *)c->data.ptr;
    PosGuard pos;
    PosGuard::set(ti);
    if (!ti->val) zm_raise(ERROR, ERR_PARSE);
    if (ti->val->tag == T_AliasClause) {
      auto *ac = (AliasClause *)ti->val;
      const char *first = ac->col_names ? (const char *)ac->col_names->data.ptr : nullptr;
      // A bare star arrives as an alias clause whose alias name is the star and which has no
      // column names; t.* arrives with the star as its first column name. Both are handled here
      // because expansion yields several targets, while parse_expr returns one expression.
      if (ac->alias_name && !strcmp(ac->alias_name, "*") && !first) {
        expand_star(q, &rewritten);
        continue;
      }
      if (first && !strcmp(first, "*")) {
        if (!an_nonempty(ac->alias_name)) zm_raise(ERROR, ERR_PARSE);
        if (is_trigger_row(ac->alias_name)) zm_raise(ERROR, 653);
        expand_qual_star(q, ti, ac->alias_name, &rewritten);
        continue;
      }
      // No trigger context reaches query analysis yet.
      if (is_trigger_row(ac->alias_name)) zm_raise(ERROR, 653);
    } else if (ti->val->tag == T_Ident) {
      auto *id = (Ident *)ti->val;
      auto *next = (Ident *)id->next;
      // The same NEW or OLD reference can also arrive as two linked identifiers; a longer chain or
      // another kind of part is left to parse_expr.
      if (id->kind == 0 && next && next->kind == 0 && !next->next && is_trigger_row(id->name))
        zm_raise(ERROR, 653);
    }
    Expr *e = parse_expr(q, ti->val);
    // Naming must come before the append: name_target asks whether the node is already a target,
    // and would otherwise find the item itself.
    e = name_target(q, e, ti->name);
    if (q->mode == 2) rewritten = lappend(rewritten, ti);
    q->targets = lappend(q->targets, e);
  }
  // In mode 2 the result is the item list with stars replaced by columns, which parse_select
  // stores back into the statement. In other modes it is null and the statement keeps its own
  // list.
  return q->mode == 2 ? rewritten : nullptr;
}

void parse_order(Query *q, List *items) {
  // Aggregates without GROUP BY give one row: nothing to sort.
  if (q->aggrs && !q->group_exprs) return;
  for (List *c = items; c; c = c->next) {
    auto *si = (SortItem *)c->data.ptr;
    PosGuard pos;
    PosGuard::set(si);
    Expr *e = parse_expr(q, si->expr);
    int64_t p;
    // A constant here is a position among the targets after stars are expanded: ORDER BY 2 sorts
    // by nth(1). Positions outside 1 to the number of targets raise 952. A TID_I8 constant is not
    // read as a position, unlike in GROUP BY.
    if (e->tag == T_ExprConst && e->type && e->type->type_id != TID_I8 && int_const(e, &p, false)) {
      if (p < 1 || p > length(q->targets)) zm_raise(ERROR, 952);
      e = (Expr *)nth((int)p - 1, q->targets);
    }
    if (!has_cmp(e)) zm_raise(ERROR, ERR_NO_COMP_FUNC, type_name_of(e));
    PosGuard::set(si);
    // Rows no longer exist one by one after grouping or DISTINCT. A grouped block may sort by what
    // its groups fix, and a DISTINCT one only by an expression it puts out.
    if (grouped(q)) {
      if (traver_check_expr(e, expr_not_in_group, q, nullptr) == 1)
        zm_raise(ERROR, ERR_ORDER_ITEM_CHECK, printed_text(e));
    } else if (q->distinct && !in_list(q->targets, e)) {
      zm_raise(ERROR, 1070, printed_text(e));
    }
    for (List *o = q->order_by; o; o = o->next)
      if (((SortClause *)o->data.ptr)->expr == e)
        zm_raise(ERROR, ERR_AGGR_REPEAT, e->name ? e->name : printed_text(e));
    auto *sc = (SortClause *)newNode(sizeof(SortClause), T_SortClause);
    sc->expr = e;
    bool desc = si->use_op && !strcmp(si->use_op, ">");
    sc->dir = desc ? -1 : 1;
    // An explicit NULLS order wins: 1 puts nulls first and 2 last. Without one, nulls count as the
    // largest values, so a descending sort has them first and an ascending one last.
    sc->nulls_first = si->nulls_order == 1 ? 1 : si->nulls_order == 2 ? 0 : desc ? 1 : 0;
    q->order_by = lappend(q->order_by, sc);
  }
}

void set_top_n(Query *q, const SelectStmt *s) {
  if (!s->top_n) return;
  if (!s->sort || !s->limit_count) zm_raise(ERROR, ERR_TOPN_NEEDS_ORDER_LIMIT);
  // LIMIT ALL leaves the sort nothing to cut.
  if (is_a(s->limit_count, T_Integer) && intVal(s->limit_count) == LIMIT_ALL) return;
  q->top_n = 1;
}

namespace {

// The items of one grouping list. In a GROUPING SETS list every item is a
// set of its own, so a repeated one is a repeated set (dropped when the
// sets are expanded), not a repeated key.
List *group_list(Query *q, List *items, bool sets) {
  List *out = nullptr;
  List *seen = nullptr;
  for (List *c = items; c; c = c->next) {
    auto *n = (Node *)c->data.ptr;
    if (n->tag == T_GroupingSet) {
      auto *src = (GroupingSet *)n;
      auto *gs = make_node<GroupingSet>();
      *gs = *src;
      // The set is copied before its items are replaced, which leaves the parsed statement as it
      // was. The nested call starts with an empty seen list, so a key may appear again in an inner
      // list, as in GROUP BY a, ROLLUP (a, b).
      gs->items = group_list(q, src->items, src->kind == 3);
      out = lappend(out, gs);
      continue;
    }
    Expr *e = parse_expr(q, n);
    int64_t p;
    if (int_const(e, &p, true) && (e->type->type_id == TID_I4 || e->type->type_id == TID_I8 ||
                                   e->type->type_id == TID_I1 || e->type->type_id == TID_I2)) {
      if (p < 1 || p > length(q->targets)) zm_raise(ERROR, 953);
      e = (Expr *)nth((int)p - 1, q->targets);
    }
    if (!has_cmp(e)) zm_raise(ERROR, ERR_GRP_NO_COMP);
    // Tested after a position is resolved, so GROUP BY 1 is refused as well when the first target
    // holds an aggregate of this block.
    if (traver_check_expr(e, expr_contain_aggr, q, nullptr) == 1) zm_raise(ERROR, ERR_AGGR_GRP_COND);
    if (!sets && in_list(seen, e)) zm_raise(ERROR, ERR_GRP_REPEAT);
    seen = lappend(seen, e);
    int idx = 0;
    bool there = false;
    // group_exprs is one flat list for all nesting levels, and items point into it by index. If
    // the search finds nothing, idx has reached the list's length, which is the place the append
    // below fills. GROUP BY a, ROLLUP (a, b) gives the list a, b and the indexes 0, then 0 and 1.
    for (List *g = q->group_exprs; g; g = g->next, ++idx)
      if (g->data.ptr == e) {
        there = true;
        break;
      }
    if (!there) q->group_exprs = lappend(q->group_exprs, e);
    auto *gi = (GroupItem *)newNode(sizeof(GroupItem), T_GroupItem);
    gi->idx = idx;
    out = lappend(out, gi);
  }
  return out;
}

}  // namespace

List *parse_group(Query *q, List *items) {
  PosGuard pos;
  return group_list(q, items, false);
}

namespace {

int32_t group_bit(Query *q, Expr *arg) {
  int n = length(q->group_exprs);
  // Masks are 32-bit words: more group expressions cannot be told apart,
  // so GROUPING over them is refused rather than given a wrapped mask.
  if (n > 32) zm_raise(ERROR, ERR_NO_SUPPORT);
  int p = 0;
  // The first group expression gets the highest bit. With a, b, c the bits are 4, 2 and 1, so
  // GROUPING(b) has mask 2 and GROUPING_ID(a, c) has 4 | 1 = 5. The shift is unsigned because 32
  // expressions put the first one on bit 31.
  for (List *g = q->group_exprs; g; g = g->next, ++p)
    if (g->data.ptr == arg) return (int32_t)(1u << (n - p - 1));
  zm_raise(ERROR, 1135);
  return 0;
}

void set_grouping_masks(Query *q) {
  for (List *c = q->grouping_funcs; c; c = c->next) {
    auto *e = (Expr *)c->data.ptr;
    if (e->tag == T_ExprGrouping) {
      auto *g = (ExprGrouping *)e;
      g->mask = group_bit(q, g->arg);
    } else {
      auto *g = (ExprGroupingId *)e;
      g->mask = 0;
      for (List *a = g->args; a; a = a->next) g->mask |= group_bit(q, (Expr *)a->data.ptr);
    }
  }
}

bool only_group_items(List *grouping) {
  for (List *c = grouping; c; c = c->next)
    if (((Node *)c->data.ptr)->tag != T_GroupItem) return false;
  return true;
}

}  // namespace

void parse_with_list(Query *q, List *items) {
  // WITH relations are registered on the outermost block, wherever the clause stands, though they
  // are parsed against q.
  Query *top = outermost(q);
  for (List *c = items; c; c = c->next) {
    auto *n = (Node *)c->data.ptr;
    // A function declared in WITH, compiled by the procedural compiler.
    if ((int)n->tag == T_CreProcedureStmt) {
      g_prog_door.create_with_function(top, n);
      continue;
    }
    Relation *r = parse_relation(q, n, 0);
    top->with_list = lappend(top->with_list, r);
  }
}

void parse_for_update(Query *q, List *items) {
  for (List *c = items; c; c = c->next) {
    auto *text = (const char *)c->data.ptr;
    // A null item names no column, and then the base tables standing directly in FROM are marked
    // as targets.
    if (!text) {
      for (List *f = q->from; f; f = f->next)
        if (((Relation *)f->data.ptr)->tag == T_RTable) ((Relation *)f->data.ptr)->is_target = 1;
      continue;
    }
    // col, rel.col or sch.rel.col
    int parts = 1;
    for (const char *p = text; *p; ++p) parts += *p == '.';
    if (parts > 3) zm_raise(ERROR, OBJ_NAME_ERR, text);
    char *buf = mc_strdup(curr_mem(), text);
    // The last dot splits off the column and the first remaining dot splits schema from relation.
    // s.t.c gives schema s, relation t and column c; t.c leaves schema at 0, and a plain c leaves
    // rel null too.
    char *col = strrchr(buf, '.');
    const char *rel = nullptr;
    int32_t schema = 0;
    if (col) {
      *col++ = 0;
      char *dot = strchr(buf, '.');
      if (dot) {
        *dot = 0;
        schema = g_cata_door.get_schema_id(curr_thd->db_id, buf);
        if (schema <= 0) zm_raise(ERROR, SCHEMA_NOT_EXIST, buf);
        rel = dot + 1;
      } else {
        rel = buf;
      }
    } else {
      col = buf;
    }
    // The column is looked up among the references the block has already made, so this has to run
    // after the other clauses are parsed. What it finds must belong directly to a base table,
    // since locking marks that table.
    auto *a = (ExprAttr *)find_parsed_attr(q->attrs, schema, rel, col);
    if (!a) zm_raise(ERROR, 648, text);
    if (!a->rel || a->rel->tag != T_RTable) zm_raise(ERROR, 664, text);
    a->for_update = 1;
    a->rel->is_target = 1;
  }
}

void check_target_list(Query *q) {
  if (!grouped(q)) return;
  for (List *c = q->targets; c; c = c->next)
    if (traver_check_expr((Expr *)c->data.ptr, expr_not_in_group, q, nullptr) == 1) zm_raise(ERROR, ERR_OUT_ITEM);
}

namespace {

// "HINT <text>;" through the grammar; a hint that does not parse is
// dropped and the statement goes on without it.
void parse_hint(Query *q, const char *hint) {
  Thd *t = curr_thd;
  size_t n = strlen(hint);
  // Five bytes for the leading word and its blank, one for the semicolon and one for the closing
  // zero: a hint of 3 bytes takes 10.
  char *text = (char *)mc_alloc(curr_mem(), (uint32_t)n + 7);
  memcpy(text, "HINT ", 5);
  memcpy(text + 5, hint, n);
  text[n + 5] = ';';
  text[n + 6] = 0;
  // Parsing the hint uses the thread's error state. Positions and error list are saved here and
  // put back on both paths, so a bad hint leaves no trace in the errors of the statement around
  // it.
  int32_t pos[4] = {t->err_start_pos, t->err_end_pos, t->err_start_loc, t->err_end_loc};
  ParseErr *saved = t->parse_errors;
  t->parse_errors = nullptr;
  List *res = nullptr;
  try {
    LexInfo lex;
    lex_start(&lex, text, &zm_charset_utf8_general_ci);
    int rc = psql_yyparse(&res, &lex);
    if (rc != 0 || !res || t->parse_errors) zm_raise(ERROR, ERR_PARSE);
  } catch (ZMEx &) {
    res = nullptr;
  }
  t->parse_errors = saved;
  t->err_start_pos = pos[0];
  t->err_end_pos = pos[1];
  t->err_start_loc = pos[2];
  t->err_end_loc = pos[3];
  if (res) q->hints = lappend(q->hints, res->data.ptr);
}

void add_rowid_targets(Query *q) {
  for (List *c = q->from; c; c = c->next) {
    auto *r = (Relation *)c->data.ptr;
    if (r->tag != T_RTable) continue;
    Expr *ref = nullptr;
    // A ROWID the query already refers to, column number -1, is reused instead of making a second
    // reference.
    for (List *a = q->attrs; a; a = a->next) {
      auto *x = (ExprAttr *)a->data.ptr;
      if (x->rel == r && x->col_no == -1) {
        ref = x;
        break;
      }
    }
    if (!ref) ref = new_attr_ref(q, r, -1, "ROWID");
    // Only the outermost block returns the row id to the client, flagged as a system target. A
    // nested block just gets the reference in its list.
    if (!q->outer) {
      ref->flags |= EXPR_SYS_TARGET;
      q->targets = lappend(q->targets, ref);
    }
  }
}

}  // namespace

// LIMIT and OFFSET: an integer literal or a statement parameter; a bound
// value is read now (and the plan is then not kept), an unbound one leaves
// the count to execution.
int32_t limit_value(Query *q, Node *n, int32_t absent) {
  if (!n) return absent;
  if (n->tag == T_Integer) {
    int32_t v = ((Value *)n)->val.ival;
    if (v == LIMIT_ALL) return -1;
    if (v < 0) zm_raise(ERROR, EXPR_ERR, strof(n));
    return v;
  }
  Expr *e = parse_expr(q, n);
  if (e->tag == T_ExprParam) {
    if (is_untyped_param(e) || q->mode != 0 || !one_param_row()) {
      set_no_reuse(q);
      if (is_untyped_param(e)) {
        e->type = SysTypeI4;
        e->prec = -1;
      }
      return 0;
    }
    e = param2const(q, e);
  }
  int64_t v;
  if (e->tag == T_ExprConst) {
    // Casting to a 4-byte integer first means the narrowing below loses nothing. A null, a
    // negative value or a cast that does not end in a constant falls through to the error.
    if (e->type && e->type->type_id != TID_I4) e = cast_expr(q, e, SysTypeI4, -1);
    if (int_const(e, &v, true) && v >= 0) return (int32_t)v;
  }
  zm_raise(ERROR, EXPR_ERR, strof(n));
  return 0;
}

Query *parse_select(Query *outer, Node *node, int8_t mode, List *params) {
  auto *s = (SelectStmt *)node;
  PosGuard pos;
  PosGuard::set(s);
  CondPos block(false);
  Query *q = make_query(QK_SELECT, outer, mode);
  if (!outer) {
    q->param_num = 0;
    q->caller_params = params;
    q->lock_wait = s->wait;
    q->read_only = mode == 0 && !s->for_update;
    // The statement's PARALLEL n: the planner's degree of the block.
    q->parallel = s->parallel;
  } else {
    q->caller_params = outer->caller_params;
  }
  // A block is its own level. Column references and aggregates carry this pointer, and the
  // callbacks above compare it to tell this block's items from those of others.
  q->level = q;
  if (an_nonempty(s->hint)) parse_hint(q, s->hint);
  if (s->with_clause) parse_with_list(q, s->with_clause);

  q->phase = PH_FROM;
  if (!s->from) {
    auto *dual = make_node<RelationRef>();
    dual->rel_name = const_cast<char *>("DUAL");
    s->from = lappend(nullptr, dual);
  }
  parse_from_clause(q, s->from, 0);

  q->phase = PH_TARGETS;
  if (List *rw = parse_targets(q, s->targets)) s->targets = rw;
  if (!q->targets) zm_raise(ERROR, 983);
  if (s->into_cols) {
    if (length(s->into_cols) != length(q->targets)) zm_raise(ERROR, ERR_CRE_AS_COL_NUM);
    List *n = s->into_cols;
    for (List *c = q->targets; c; c = c->next, n = n->next)
      ((Expr *)c->data.ptr)->name = ((ColumnSpec *)n->data.ptr)->col_name;
  }

  q->phase = PH_WHERE;
  if (s->where) {
    q->where = parse_cond(q, s->where);
    traver_check_expr(q->where, is_right_where, q, nullptr);
    // Outer-join markers leave nothing when every conjunct joined.
    if (q->where && tid_of(q->where) != TID_BOOL) zm_raise(ERROR, ERR_MUST_BOOL);
  }

  q->phase = PH_CONNECT;
  // Must be set before parse_order, which checks the sort items against the targets of a DISTINCT
  // block.
  q->distinct = s->distinct;
  if (s->connect_by) {
    q->nocycle = s->nocycle;
    q->connect_by = parse_cond(q, s->connect_by);
    if (s->start_with) {
      q->start_with = parse_cond(q, s->start_with);
      if (traver_check_expr(q->start_with, contain_pseudo_field, nullptr, nullptr) == 1)
        zm_raise(ERROR, 1146, strof(s->start_with));
    }
    if (s->keep) q->keep = parse_expr(q, s->keep);
  }

  q->grouping = parse_group(q, s->group_by);
  // Masks depend on the final number of group expressions, so they follow parse_group. Without
  // grouping functions, a list of plain items says no more than group_exprs does and is dropped.
  if (q->grouping_funcs) {
    set_grouping_masks(q);
  } else if (only_group_items(q->grouping)) {
    q->grouping = nullptr;
  }
  if (s->having) {
    q->having = parse_cond(q, s->having);
    traver_check_expr(q->having, is_illegal_having, q, nullptr);
  }

  q->phase = PH_ORDER;
  set_top_n(q, s);
  parse_order(q, s->sort);

  q->phase = PH_DONE;
  if (s->into) {
    q->into = s->into;
    q->bulk = s->bulk;
  } else if (!s->into_table && !q->aggrs && !q->group_exprs && !q->distinct && curr_thd->dbc &&
             g_an_door.return_rowid(curr_thd->dbc) && (mode == 0 || mode == 1) &&
             g_an_door.compile_state() == 0) {
    add_rowid_targets(q);
  }
  parse_for_update(q, s->for_update);
  q->into_table = s->into_table;
  q->into_opt = (uint8_t)(s->into_temp | (s->into_if_not_exists ? INTO_IF_NOT_EXISTS : 0));
  check_target_list(q);
  // The second look for aggregates: is_right_where stopped at sub-queries, while this callback
  // does not, so it can find one written inside a sub-query that belongs to this block.
  if (q->where && traver_check_expr(q->where, expr_contain_aggr, q, nullptr) == 1) zm_raise(ERROR, ERR_WHERE_AGGR);
  q->limit = limit_value(q, s->limit_count, -1);
  q->offset = limit_value(q, s->limit_offset, 0);
  if (s->is_snapshot) {
    q->snapshot_sync = 1;
    q->snapshot_val = s->snapshot_of;
    // The consumer's window: changes from its last bound (AFTER) on, and
    // its position (START AT).
    q->snapshot_words[0] = (void *)(uintptr_t)(uint64_t)s->snapshot_after;
    q->snapshot_words[2] = (void *)(uintptr_t)(uint64_t)s->snapshot_start;
  }
  // The flag counts for the whole statement, so a nested block passes it up to the outermost one.
  if (q->serial_only) outermost(q)->serial_only = 1;
  return q;
}
