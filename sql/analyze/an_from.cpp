// FROM items into relations: base and link tables, TABLE(collection),
// views, sub-selects, WITH references and joins (ON, USING, NATURAL), with
// the duplicate-name check, table locks, protection bits, audit actions and
// row-level policy predicates as pending filters.
#include <cstdio>
#include <vector>

#include "exec/exec_thd.h"
#include "sql/analyze/an_int.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/print.h"
#include "sql/parser/parse_actions.h"
#include "runtime/sys_state.h"
#include "types/registry.h"

// The type, names and expressions are kept as pointers, not copied, so they must live as long as
// the relation. Without a display name the plain name serves as both.
RelCol *make_rel_col(TType *type, int32_t prec, const char *name, const char *disp, Expr *expr,
                     Expr *orig) {
  auto *c = (RelCol *)newNode(sizeof(RelCol), (NodeTag)T_RelCol);
  c->type = type;
  c->prec = prec;
  c->name = const_cast<char *>(name);
  c->disp_name = const_cast<char *>(disp ? disp : name);
  c->expr = expr;
  c->orig = orig;
  return c;
}

// Keeps one attribute node per relation and column index within a query. Callers may therefore
// compare column references by address, as the join code does when it asks again for a column it
// has already paired.
Expr *find_or_make_attr(Query *q, Relation *rel, int32_t idx, bool at_head) {
  for (List *c = q->attrs; c; c = c->next) {
    auto *a = (ExprAttr *)c->data.ptr;
    if (a->rel == rel && a->col_no == idx) return a;
  }
  auto *a = (ExprAttr *)make_expr_attr(nullptr, rel, idx);
  a->level = q->level;
  q->attrs = at_head ? lcons(a, q->attrs) : lappend(q->attrs, a);
  return a;
}

// A nested query takes its lock wait, read-only mark and parameter count from the outer one. Its
// level is not set here: a caller that needs one, such as join, must fill it in.
Query *make_query(int kind, Query *outer, int8_t mode) {
  auto *q = (Query *)newNode(sizeof(Query), T_Query);
  q->kind = kind;
  q->outer = outer;
  q->mode = mode;
  q->limit = -1;
  if (outer) {
    q->lock_wait = outer->lock_wait;
    q->read_only = outer->read_only;
    q->param_num = outer->param_num;
  } else if (ExecThd *ex = curr_thd->exec) {
    // The optimizer numbers a statement's column references from 1: a
    // number carried over from earlier statements would soon pass the
    // counted-column set, and estimates would depend on the thread's past.
    ex->sel_no = 0;
    ex->join_col_no = 0;
  }
  return q;
}

namespace {

// Follows `outer` to the top of the statement, where marks and lists that belong to the whole
// statement are kept.
Query *outermost(Query *q) {
  while (q->outer) q = q->outer;
  return q;
}

// Audit action of a FROM item by what the statement does with it.
int actions_of(int kind) {
  // `kind` indexes the table unchecked, so callers must first make sure it is 0 to 3. An update,
  // kind 2, gives action 17.
  static const int actions[] = {19, 16, 17, 18};
  return actions[kind];
}

// One such relation at whatever depth marks the whole statement, so the flag goes on its outermost
// query.
void set_serial_only(Query *q) { outermost(q)->serial_only = 1; }

// Column aliases replace display names by position and leave the stored names alone. For three
// columns and the aliases (a, b) the third keeps its own name; names beyond the last column are
// ignored.
void apply_col_aliases(Relation *r, Node *alias) {
  if (!alias) return;
  auto *a = (AliasClause *)alias;
  r->alias = a->alias_name;
  int i = 0;
  for (List *c = a->col_names; c && i < r->col_num; c = c->next, ++i) r->cols[i]->disp_name = (char *)c->data.ptr;
}

RelCol **new_cols(int n) {
  // The extra slot keeps the request non-empty for a relation without columns and leaves a null
  // pointer at the end.
  return (RelCol **)mc_alloc0(curr_mem(), (uint32_t)(sizeof(RelCol *) * (size_t)(n + 1)));
}

}  // namespace

// Goes from the cheap tests to the catalogue lookup, so a statement pays little when auditing is
// off. Action 0 means there is nothing to audit. What remains is registered at once for a client
// statement, or stored on the outermost query while a program is being compiled.
void audit_object(Query *q, int action, int32_t db, int32_t schema, int32_t obj, const char *name,
                  int obj_kind, int stmt_kind) {
  if (!enable_audit.load(std::memory_order_relaxed) || !action) return;
  if (sys_state.load(std::memory_order_acquire) != 1) return;
  int32_t setting = g_cata_door.find_audit_def(db, curr_thd->user_id, obj, action);
  if (!setting) return;
  if (g_an_door.compile_state() == 0) {
    g_cata_door.audit_reg(action, db, schema, obj, name, obj_kind, stmt_kind, setting);
    return;
  }
  // A compiled statement runs many times from one plan: the plan carries
  // the action so that every run registers it.
  auto *a = (AuditAct *)mc_alloc0(curr_mem(), sizeof(AuditAct));
  *a = {action, db, schema, obj, name, obj_kind, stmt_kind, setting};
  Query *top = outermost(q);
  top->audit_acts = lappend(top->audit_acts, a);
}

namespace {

void audit(Query *q, int action, CataTable *t, int obj_kind, int kind) {
  audit_object(q, action, t->db_id, t->schema_id, t->obj_id, t->name, obj_kind, kind);
}

bool policy_applies(const CataPolicy *p, int kind) {
  switch (kind) {
    case 0: return p->on_select;
    case 2: return p->on_update;
    case 3: return p->on_delete;
    default: return false;  // INSERT and the MERGE target add rows, they read none
  }
}

// The predicates of the policies that filter this kind of statement,
// joined with AND (first policy leftmost), as a parse node.
Node *policy_filter(CataTable *t, int kind) {
  // The policy functions are run here, during analysis. Three predicates come out as (p1 AND p2)
  // AND p3; with no policy for this kind the result is null. The node is still unanalysed, and
  // take_pending_filter finishes the work.
  Node *out = nullptr;
  for (List *c = t->policies; c; c = c->next) {
    auto *p = (CataPolicy *)c->data.ptr;
    if (!policy_applies(p, kind)) continue;
    Node *pred = parse_func_val(curr_mem(), p->schema, p->pack, p->func);
    if (!pred) continue;
    out = out ? (Node *)makeA_Expr(1, nullptr, out, pred) : pred;
  }
  return out;
}

// Makes sure that each partition named in the FROM item exists in the table, looking among the
// subpartitions when is_sub is 1. The first unknown name raises; without a clip there is nothing
// to check.
void check_clip(CataTable *t, PartiClip *clip) {
  if (!clip) return;
  bool sub = clip->is_sub == 1;
  int32_t n = sub ? t->subparti_num : t->parti_num;
  const char **names = sub ? t->subparti_names : t->parti_names;
  for (List *c = clip->names; c; c = c->next) {
    const char *want = (const char *)c->data.ptr;
    bool found = false;
    for (int32_t i = 0; i < n && !found; ++i) found = an_name_eq(names[i], want);
    if (!found) zm_raise(ERROR, ERR_PART_EXIST, want);
  }
}

// Turns a catalogue table into a relation. Local tables, tables over a link and TABLE(collection)
// all pass through here, so columns, aliases, partition names, permission bits, audit and policies
// are handled in one place.
RTable *table_relation(Query *q, CataTable *t, RelationRef *ref, int kind) {
  if (t->org == ORG_FILE) set_serial_only(q);
  auto *r = (RTable *)newNode(sizeof(RTable), T_RTable);
  r->table = t;
  // A table function gets an empty name, so it can be qualified only by an alias and the
  // duplicate-name check passes over its name.
  r->name = const_cast<char *>(ref->table_func ? "" : last_part(ref->rel_name));
  r->db_id = t->db_id;
  r->schema_id = t->schema_id;
  r->obj_id = t->obj_id;
  r->col_num = t->col_num;
  r->cols = new_cols(t->col_num);
  for (int32_t i = 0; i < t->col_num; ++i) {
    CataCol *c = &t->cols[i];
    r->cols[i] = make_rel_col(c->type, c->prec, c->name, c->name, nullptr, nullptr);
    // A deleted column keeps its slot, because column index i must mean the same column in the
    // relation and in the catalogue.
    r->cols[i]->deleted = c->deleted;
  }
  apply_col_aliases(r, ref->alias);
  check_clip(t, (PartiClip *)ref->parti_clip);
  r->clip = ref->parti_clip;
  // Both tables are indexed by kind; entry 0 is a filler, since a read is not checked here. The
  // test applies only when the table has perm_bits set.
  static const int32_t bits[] = {0, PERM_INSERT, PERM_UPDATE, PERM_DELETE};
  static const int errs[] = {0, 371, 374, 376};
  if (kind >= 1 && kind <= 3 && t->perm_bits && !(t->perm_bits & bits[kind]))
    zm_raise(ERROR, errs[kind], t->name);
  if (kind >= 0 && kind <= 3) audit(q, actions_of(kind), t, 5, kind);
  // The predicate can't be analysed yet, because the relation is not in the query's FROM list. The
  // caller adds it there and then calls take_pending_filter.
  r->pending_filter = policy_filter(t, kind);
  return r;
}

// A member's type as the registry holds it when it is a system type: the
// PL value layer keeps copies, and operators are found, and comparisons
// unified, by the registry's descriptors.
TType *registry_type(TType *t) {
  // A null type, a type above the system range and an id the registry does not hold come back
  // unchanged.
  if (!t || t->type_id > MAX_SYS_TID) return t;
  TType *s = get_type_by_id(t->type_id);
  return s ? s : t;
}

// Describes TABLE(collection) as a catalogue table built on the spot, so that table_relation can
// treat it like a stored one. The allocation is zeroed: the made-up table has no schema,
// permission bits or policies.
CataTable *collection_table(Query *q, Node *expr_node) {
  Expr *e = parse_expr(q, expr_node);
  int tid = tid_of(e);
  if (tid != TID_NTABLE && tid != TID_VARRAY) zm_raise(ERROR, ERR_TAB_NO_EXIST, strof(expr_node));
  TType *elem = tid == TID_NTABLE ? ((TTableType *)e->type)->elem : ((TVarrayType *)e->type)->elem;
  auto *t = (CataTable *)mc_alloc0(curr_mem(), sizeof(CataTable));
  t->org = ORG_FUNC;
  t->name = get_expr_name(e);
  t->db_id = curr_thd->db_id;
  t->coll_expr = e;
  t->rows = 10000;
  t->mem = (MemCtx *)create_link_mem(curr_mem(), false);
  // The element type decides the columns: a record gives one per member, a system type the single
  // column COLUMN_VALUE, and an object one per attribute.
  if (elem && (elem->type_id == TID_RECORD)) {
    auto *rec = (TRecordType *)elem;
    t->col_num = rec->member_num;
    t->cols = (CataCol *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CataCol) * (size_t)(rec->member_num + 1)));
    for (int i = 0; i < rec->member_num; ++i) {  // the rest stays zero from the allocation
      t->cols[i].name = rec->members[i].name;
      t->cols[i].type = registry_type(rec->members[i].type);
      t->cols[i].prec = rec->members[i].prec;
    }
    t->coll_is_record = 1;
  } else if (elem && elem->type_id <= MAX_SYS_TID) {
    t->col_num = 1;
    t->cols = (CataCol *)mc_alloc0(curr_mem(), sizeof(CataCol));
    t->cols[0].name = "COLUMN_VALUE";
    t->cols[0].type = registry_type(elem);
    // For a plain element the precision is taken from the collection expression itself.
    t->cols[0].prec = e->prec;
  } else if (elem && elem->type_id == TID_OBJECT && g_prog_door.udt_attr_num && g_prog_door.udt_attr_name &&
             g_prog_door.udt_attr_type) {
    // An object's attributes are the columns, as the stored-program
    // subsystem describes them.
    int n = g_prog_door.udt_attr_num(elem);
    t->col_num = n;
    t->cols = (CataCol *)mc_alloc0(curr_mem(), (uint32_t)(sizeof(CataCol) * (size_t)(n + 1)));
    for (int i = 0; i < n; ++i) {
      t->cols[i].name = g_prog_door.udt_attr_name(elem, i);
      t->cols[i].type = registry_type(g_prog_door.udt_attr_type(elem, i));
      // -1 stands if the door has no get_member_var_info or the attribute has no name to ask for.
      int32_t no = 0, prec = -1;
      TType *at = nullptr;
      if (g_prog_door.get_member_var_info && t->cols[i].name)
        g_prog_door.get_member_var_info(elem, t->cols[i].name, &no, &at, &prec);
      t->cols[i].prec = prec;
    }
    t->coll_is_record = 1;  // rows of the elements' members
  } else {
    // Other element kinds have no columns to show.
    zm_raise(ERROR, ERR_TAB_NO_EXIST, strof(expr_node));
  }
  return t;
}

// Matches the name against the WITH items kept on the statement's outermost query and returns null
// if none fits. Each reference gets its own relation over the one definition, so two uses of an
// item can carry different aliases.
Relation *with_ref(Query *q, RelationRef *ref) {
  Query *top = outermost(q);
  for (List *c = top->with_list; c; c = c->next) {
    auto *w = (Relation *)c->data.ptr;
    if (!an_name_eq(w->alias, ref->rel_name)) continue;
    // The definition counts its references, one for each use in the statement.
    ++w->with_refs;
    w->col_refed = 1;
    auto *r = (RWithRef *)newNode(sizeof(RWithRef), (NodeTag)T_RWithRef);
    r->with_item = w;
    r->db_id = w->db_id;
    r->name = w->alias;
    r->col_num = w->col_num;
    r->cols = new_cols(w->col_num);
    for (int i = 0; i < w->col_num; ++i) {
      RelCol *wc = w->cols[i];
      // The display name comes first, so columns renamed in the WITH clause are seen under their
      // new names. The reference's own aliases are applied over these.
      const char *nm = wc->disp_name ? wc->disp_name : wc->name;
      r->cols[i] = make_rel_col(wc->type, wc->prec, nm, nm, nullptr, nullptr);
    }
    apply_col_aliases(r, ref->alias);
    set_serial_only(q);
    return r;
  }
  return nullptr;
}

// A name is tried as a table, then as a view, then as a WITH item, and the first hit wins. Only
// when all three miss does the not-found error come.
Relation *table_ref(Query *q, RelationRef *ref, int kind) {
  // A read-only query asks for the weaker intent lock, so it does not announce changes to the
  // table.
  int lock = q->read_only ? LK_IS : LK_IX;
  int32_t db = curr_thd->db_id;
  CataTable *t = nullptr;
  if (ref->link_name) {
    t = g_cata_door.open_remote_table(db, ref->link_name, ref->rel_name, lock);
    // The count of link tables stops rising at 100.
    if (t && q->link_tabs < 100) ++q->link_tabs;
  } else if (ref->table_func) {
    return table_relation(q, collection_table(q, ref->table_func), ref, kind);
  } else {
    t = g_cata_door.open_table(db, ref->rel_name, lock, q->lock_wait);
  }
  if (t) return table_relation(q, t, ref, kind);
  // An error left pending by the table lookup ends the search. Otherwise the raised state is
  // cleared, so that the miss does not linger once a view or WITH item is found.
  if (has_pending()) zm_raise0();
  clear_raised_error();
  // In a MERGE a name that is no table ends here, before views and WITH items are tried.
  if (q->kind == QK_MERGE) zm_raise(ERROR, ERR_TAB_NO_EXIST, ref->rel_name);
  Node *stmt = nullptr;
  CataTable *view = g_cata_door.open_view(db, ref->rel_name, LK_S, q->lock_wait, &stmt);
  if (view) {
    audit(q, kind >= 0 && kind <= 3 ? actions_of(kind) : 0, view, 9, kind);
    // Names inside the view are resolved in the view's own schema. The session's schema must come
    // back on both ways out: if it did not after an error, later unqualified names would be looked
    // up in the wrong schema.
    int32_t saved_schema = curr_thd->schema_id;
    curr_thd->schema_id = view->schema_id;
    Query *sub;
    try {
      bool setop = is_a(stmt, T_SelectStmt) && ((SelectStmt *)stmt)->set_op;
      sub = setop ? parse_setop(q, stmt, 3, q->caller_params)
                  : g_an_door.parse_select(q, stmt, 3, q->caller_params);
    } catch (...) {
      curr_thd->schema_id = saved_schema;
      throw;
    }
    curr_thd->schema_id = saved_schema;
    auto *r = (RSubQry *)newNode(sizeof(RSubQry), T_RSubQry);
    r->is_view = 1;
    r->view = view;
    r->query = sub;
    r->db_id = view->db_id;
    r->schema_id = view->schema_id;
    r->obj_id = view->obj_id;
    r->name = const_cast<char *>(last_part(ref->rel_name));
    r->col_num = length(sub->targets);
    r->cols = new_cols(r->col_num);
    int i = 0;
    for (List *c = sub->targets; c; c = c->next, ++i) {
      auto *e = (Expr *)c->data.ptr;
      // The catalogue names the view's columns by position. A target beyond the catalogue's count
      // falls back on the name of its expression.
      const char *nm = i < view->col_num ? view->cols[i].name : get_expr_name(e);
      r->cols[i] = make_rel_col(e->type, e->prec, nm, nm, e, get_orig_expr(e));
    }
    apply_col_aliases(r, ref->alias);
    r->pending_filter = policy_filter(view, kind);
    return r;
  }
  if (Relation *w = with_ref(q, ref)) return w;
  zm_raise(ERROR, ERR_TAB_NO_EXIST, ref->rel_name);
  return nullptr;
}

// The sub-select is analysed as a query of its own inside q, and its targets become the relation's
// columns. It has no name of its own, so only an alias can qualify its columns.
Relation *sub_select(Query *q, SubqueryRef *ref) {
  Node *stmt = ref->subquery;
  bool setop = is_a(stmt, T_SelectStmt) && ((SelectStmt *)stmt)->set_op;
  Query *sub = setop ? parse_setop(q, stmt, q->mode, q->caller_params)
                     : g_an_door.parse_select(q, stmt, q->mode, q->caller_params);
  if (!sub || sub->kind != QK_SELECT) zm_raise(ERROR, ERR_SUB_QRY_TYPE);
  // A set outer_refs shows that the sub-select used a column of an enclosing query, which is
  // refused for a FROM item.
  if (sub->outer_refs) zm_raise(ERROR, ERR_SUB_USE_UP_EXPR);
  if (!sub->from) zm_raise(ERROR, 954);
  auto *r = (RSubQry *)newNode(sizeof(RSubQry), T_RSubQry);
  r->query = sub;
  r->col_num = length(sub->targets);
  r->cols = new_cols(r->col_num);
  int i = 0;
  for (List *c = sub->targets; c; c = c->next, ++i) {
    auto *e = (Expr *)c->data.ptr;
    const char *nm = get_expr_name(e);
    r->cols[i] = make_rel_col(e->type, e->prec, nm, nm, e, get_orig_expr(e));
  }
  apply_col_aliases(r, ref->alias);
  return r;
}

const char *col_name_of(Relation *r, int i) {
  // Yields an empty string rather than null, so the result can go straight into a name comparison.
  RelCol *c = r->cols[i];
  return c->disp_name ? c->disp_name : c->name ? c->name : "";
}

// Analyses both sides in a query of their own, so the ON condition looks names up among the two
// sides first. Output columns come in the order merged, rest of left, rest of right: a(id, x) JOIN
// b(id, y) USING (id) gives id, x, y.
Relation *join(Query *q, JoinNode *jn) {
  Query *scope = make_query(q->kind, q, q->mode);
  // The scope only limits names and is no nesting level of its own. Attributes made in it must
  // carry the level of the query the join stands in.
  scope->level = q->level;
  scope->read_only = q->read_only;
  auto *j = (RSubJoin *)newNode(sizeof(RSubJoin), T_RSubJoin);
  j->kind = jn->join_type;
  j->is_merge = jn->is_merge;
  Relation *sides[2];
  Node *args[2] = {jn->larg, jn->rarg};
  for (int s = 0; s < 2; ++s) {
    PosGuard pos;
    PosGuard::set(args[s]);
    // Both sides are read, whatever the statement does to its target, so kind 0 is passed and read
    // audits and policies apply.
    sides[s] = parse_relation(scope, args[s], 0);
    // In the scope at once: an ON condition of the right side that names
    // the left one is then refused by name.
    scope->from = lappend(scope->from, sides[s]);
    // The policy predicate stays on the side it belongs to. In the ON condition of a LEFT JOIN it
    // would not remove left rows, since those come out even when the condition fails.
    take_pending_filter(scope, sides[s]);
  }
  j->left = sides[0];
  j->right = sides[1];
  int nl = sides[0]->col_num, nr = sides[1]->col_num;
  // Room for all columns of both sides is the upper limit, since each merged pair needs one slot
  // instead of two.
  j->cols = new_cols(nl + nr);
  std::vector<bool> used_l((size_t)nl, false), used_r((size_t)nr, false);
  List *pl = nullptr, *pr = nullptr;
  int k = 0;
  // Merges one column of each side: marks both as used, notes them for the equality condition and
  // adds one output column.
  auto pair = [&](int li, int ri) {
    used_l[(size_t)li] = used_r[(size_t)ri] = true;
    Expr *L = find_or_make_attr(scope, sides[0], li, false);
    Expr *R = find_or_make_attr(scope, sides[1], ri, false);
    pl = lappend(pl, L);
    pr = lappend(pr, R);
    RelCol *c;
    // In a full join either side may be missing, so the column is CASE WHEN L IS NOT NULL THEN L
    // ELSE R END. With L null and R 7 it yields 7.
    if (j->kind == JOIN_FULL || j->kind == JOIN_UNION) {
      // The merged column holds either side's value: sides of two types
      // meet in their common type, or a right-hand value the left type
      // cannot hold would come back corrupted.
      DType t = {L->type, -1};
      if (L->type != R->type) {
        t = get_common_dtype(DType{L->type, L->prec}, DType{R->type, R->prec});
        if (!t.type) zm_raise(ERROR, 649, type_name_of(L), type_name_of(R));
      }
      Expr *lv = L->type == t.type ? L : cast_expr(L, t.type, t.word);
      Expr *rv = R->type == t.type ? R : cast_expr(R, t.type, t.word);
      auto *w = new_expr<ExprWhen>(T_WhenNode);
      auto *nn = new_expr<ExprUnary>((NodeTag)T_ExprIsNotNull);
      nn->arg = L;
      nn->type = SysTypeBool;
      nn->prec = -1;
      w->cond = nn;
      w->result = lv;
      w->type = t.type;
      w->prec = t.word;
      auto *ce = new_expr<ExprCase>(T_ExprCase);
      ce->whens = lappend(nullptr, w);
      ce->else_expr = rv;
      ce->type = t.type;
      ce->prec = t.word;
      ce->name = const_cast<char *>(get_expr_name(L));
      c = make_rel_col(ce->type, ce->prec, ce->name, ce->name, ce, nullptr);
    } else {
      // Only a right join can lack the left row here, so it shows the right column; the others
      // show the left one.
      Expr *m = j->kind == JOIN_RIGHT ? R : L;
      c = make_rel_col(m->type, m->prec, get_expr_name(m), nullptr, m, get_orig_expr(m));
      c->merged = 1;
    }
    j->cols[k++] = c;
  };
  if (jn->is_natural) {
    // Each left column takes the first unused right column of the same name, and the break keeps
    // it from taking a second.
    for (int li = 0; li < nl; ++li)
      for (int ri = 0; ri < nr; ++ri)
        if (!used_r[(size_t)ri] && an_name_eq(col_name_of(sides[0], li), col_name_of(sides[1], ri))) {
          pair(li, ri);
          break;
        }
  } else if (jn->using_cols) {
    for (List *c = jn->using_cols; c; c = c->next) {
      const char *nm = (const char *)c->data.ptr;
      int li = -1, ri = -1;
      for (int i = 0; i < nl; ++i)
        if (!used_l[(size_t)i] && an_name_eq(col_name_of(sides[0], i), nm)) {
          // The scan goes on after a hit so that a second column of that name is noticed and
          // refused as ambiguous. Columns merged earlier are skipped, so USING (id, id) finds no
          // id left the second time and raises.
          if (li >= 0) zm_raise(ERROR, ERR_MORE_COL_APPEAR_L, nm);
          li = i;
        }
      if (li < 0) zm_raise(ERROR, ERR_USING_COL_NOT_IN_L);
      for (int i = 0; i < nr; ++i)
        if (!used_r[(size_t)i] && an_name_eq(col_name_of(sides[1], i), nm)) {
          if (ri >= 0) zm_raise(ERROR, ERR_MORE_COL_APPEAR_R, nm);
          ri = i;
        }
      if (ri < 0) zm_raise(ERROR, ERR_USING_COL_NOT_IN_R);
      pair(li, ri);
    }
  }
  for (int s = 0; s < 2; ++s) {
    int n = s ? nr : nl;
    for (int i = 0; i < n; ++i) {
      // Columns merged above are already in the output and must not appear twice.
      if ((s ? used_r : used_l)[(size_t)i]) continue;
      Expr *a = find_or_make_attr(scope, sides[s], i, false);
      j->cols[k++] = make_rel_col(a->type, a->prec, get_expr_name(a), nullptr, a, get_orig_expr(a));
    }
  }
  j->col_num = k;
  if (jn->is_natural || jn->using_cols) {
    // A NATURAL join without a common name has empty lists, so the condition is null and the join
    // is unrestricted.
    j->join_cond = parse_join_using_clause(scope, pl, pr);
  } else if (jn->quals) {
    chg_ora_join_attr(jn->quals);
    j->join_cond = parse_cond(scope, jn->quals);
  }
  apply_col_aliases(j, jn->alias);
  // The scope is not handed on, so the facts about it that matter later are copied to the relation
  // and the outer query.
  j->rownum = scope->rownum_used;
  if (scope->serial_only) set_serial_only(q);
  return j;
}

}  // namespace

// Pairs the two lists by position and joins the equalities with AND, the first one innermost: (e1
// AND e2) AND e3. Empty lists give null. The nodes are made new and are not put on the shared
// list.
Expr *parse_join_using_clause(Query *q, List *left, List *right) {
  Expr *out = nullptr;
  for (List *a = left, *b = right; a && b; a = a->next, b = b->next) {
    auto *L = (Expr *)a->data.ptr, *R = (Expr *)b->data.ptr;
    if (L->type != R->type) unify_operand_dtype(q, L, R);
    // Looked up only as a test: types without "=" get an error that speaks of the join, before
    // make_expr_op is tried.
    Operator *o = get_operator("=", L->type, R->type);
    if (!o) zm_raise(ERROR, ERR_LINK_NOT_SUPPORT_EQU);
    Expr *eq = make_expr_op("=", L, R, nullptr);
    if (!out) {
      out = eq;
      continue;
    }
    auto *n = new_expr<ExprBool>(T_ExprAnd);
    n->name = const_cast<char *>("AND");
    n->type = SysTypeBool;
    n->prec = -1;
    n->left = out;
    n->right = eq;
    out = n;
  }
  return out;
}

// `kind` tells what the statement does with the relation and reaches only named tables and views.
// Sub-selects and joins ignore it. An unknown node gives null, which parse_from_clause skips.
Relation *parse_relation(Query *q, Node *item, int kind) {
  switch ((int)item->tag) {
    case T_RelationRef: return table_ref(q, (RelationRef *)item, kind);
    case T_SubqueryRef: return sub_select(q, (SubqueryRef *)item);
    case T_JoinNode: return join(q, (JoinNode *)item);
    default: return nullptr;
  }
}

// Adds the items to the query one by one in written order: analyse, compare with the earlier
// names, append, then analyse the policy filter. The filter must come last because its columns are
// looked up through the FROM list.
void parse_from_clause(Query *q, List *items, int kind) {
  for (List *c = items; c; c = c->next) {
    auto *item = (Node *)c->data.ptr;
    Relation *r;
    {
      PosGuard pos;
      PosGuard::set(item);
      r = parse_relation(q, item, kind);
    }
    if (!r) continue;
    // With both items in one schema, emp, emp is refused, and so is emp, dept emp, where the alias
    // repeats an earlier name. Accepted are emp a, emp b and, without aliases, s1.t, s2.t, because
    // plain names clash only within one database and schema.
    for (List *o = q->from; o; o = o->next) {
      auto *x = (Relation *)o->data.ptr;
      if (an_nonempty(r->alias)) {
        const char *other = an_nonempty(x->alias) ? x->alias
                            : (an_nonempty(x->name) && x->db_id == r->db_id && x->schema_id == r->schema_id)
                                ? x->name
                                : nullptr;
        if (other && an_name_eq(other, r->alias)) zm_raise(ERROR, ERR_NAME_CONFLICT, r->alias);
      } else if (!an_nonempty(x->alias) && x->db_id == r->db_id && x->schema_id == r->schema_id &&
                 an_nonempty(x->name) && an_nonempty(r->name) && an_name_eq(x->name, r->name)) {
        zm_raise(ERROR, ERR_NAME_CONFLICT, r->name);
      }
    }
    q->from = lappend(q->from, r);
    take_pending_filter(q, r);
  }
}

void take_pending_filter(Query *q, Relation *r) {
  if (!r->pending_filter) return;
  // The predicate is the policy function's answer for this session (its
  // user, its package state): a plan kept for other runs or sessions would
  // filter them by this one's.
  set_no_reuse(q);
  // The predicate names its own table's columns: beside the relation's
  // neighbours they would be ambiguous, or taken as a neighbour's.
  struct FromBack {
    // A destructor puts the full FROM list back, so it also returns when analysing the predicate
    // throws.
    Query *q;
    List *from;
    ~FromBack() { q->from = from; }
  } back{q, q->from};
  q->from = lappend(nullptr, r);
  r->filter = parse_expr(q, r->pending_filter);
  // Cleared once analysed, so a second call does nothing.
  r->pending_filter = nullptr;
}

// Searches depth first: the relation itself, then both sides of a join with the left one first,
// then the FROM list inside a view or sub-select. The first match wins. The schema must agree even
// when the name matches an alias.
Relation *get_member_relation(Relation *r, int32_t schema, const char *name, int mode) {
  if (!r) return nullptr;
  if (r->schema_id == schema && (an_name_eq(name, r->alias) || an_name_eq(name, r->name))) {
    // Modes 2 and 3 mark the relation found as the statement's target; other modes only look.
    if (mode == 2 || mode == 3) r->is_target = 1;
    return r;
  }
  if (r->tag == T_RSubJoin) {
    auto *j = (RSubJoin *)r;
    if (Relation *x = get_member_relation(j->left, schema, name, mode)) return x;
    return get_member_relation(j->right, schema, name, mode);
  }
  if (r->tag == T_RSubQry && ((RSubQry *)r)->query)
    for (List *c = ((RSubQry *)r)->query->from; c; c = c->next)
      if (Relation *x = get_member_relation((Relation *)c->data.ptr, schema, name, mode)) return x;
  return nullptr;
}

// Finds a relation already analysed in this query's FROM list by the name written as t, s.t or
// x.s.t. A bare name is searched in the session's current schema. Null means that no relation
// matches, and the caller decides what that means.
Relation *find_parsed_relation(Query *q, RelationRef *t, int mode) {
  const char *text = t->rel_name;
  int32_t schema = curr_thd->schema_id;
  int parts = 1;
  for (const char *p = text; *p; ++p) parts += *p == '.';
  if (parts > 3) {
    char *first = mc_strdup(curr_mem(), text);
    *strchr(first, '.') = 0;
    zm_raise(ERROR, OBJ_NAME_ERR, first);
  }
  const char *name = last_part(text);
  if (parts > 1) {
    // For "hr.emp", `end` is the dot and `start` moves back to the "h", so "hr" is copied out and
    // looked up.
    const char *end = name - 1, *start = end;
    while (start > text && start[-1] != '.') --start;
    size_t n = (size_t)(end - start);
    char *s = (char *)mc_alloc(curr_mem(), (uint32_t)n + 1);
    memcpy(s, start, n);
    s[n] = 0;
    schema = g_cata_door.get_schema_id(curr_thd->db_id, s);
    if (schema < 1) zm_raise(ERROR, SCHEMA_NOT_EXIST, s);
  }
  for (List *c = q->from; c; c = c->next)
    if (Relation *r = get_member_relation((Relation *)c->data.ptr, schema, name, mode)) return r;
  return nullptr;
}

// Runs a policy function through a SELECT without FROM and parses the text it returns as a
// condition. If the function answers dept = 10, the text WHERE dept = 10 goes through the grammar
// and its first list item is returned. That node is unanalysed: its columns get their meaning only
// in take_pending_filter.
Node *parse_func_val(MemCtx *ctx, const char *schema, const char *pack, const char *func) {
  // Names are quoted so that a policy's package or function name is read
  // as one name, and the text is sized to them. The function's own schema
  // names it: unqualified, another user's schema could supply a function
  // of that name that admits every row.
  XString sql;
  sql += "SELECT ";
  if (schema && schema[0]) {
    std_name(schema, sql);
    sql += '.';
  }
  if (pack && pack[0]) {
    std_name(pack, sql);
    sql += '.';
  }
  std_name(func, sql);
  sql += "();";
  char *text = sql.copy_out();
  List *stmts;
  try {
    stmts = parse_str(text, false, 0);
  } catch (ZMEx1 &) {
    return nullptr;
  }
  if (!stmts) return nullptr;
  Query *sq = g_an_door.parse_select(nullptr, (Node *)stmts->data.ptr, 0, nullptr);
  if (!sq || !sq->targets) return nullptr;
  ZMVar v = {};
  // Evaluates the call right now, once; the value is the text of the predicate.
  g_an_door.compute_expr_once(ctx, (Expr *)sq->targets->data.ptr, &v);
  // A NULL predicate would parse as "WHERE " and fail obscurely.
  if (var_is_null(&v)) zm_raise(ERROR, 309, func);
  XString where;
  where += "WHERE ";
  where.append(var_ptr(&v), var_len(&v));
  List *w = parse_str(where.copy_out(), false, 0);
  return w ? (Node *)w->data.ptr : nullptr;
}
