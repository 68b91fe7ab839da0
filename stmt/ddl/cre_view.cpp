/*
 * Stores a view's definition with its column and dependency rows, and rebuilds those rows on
 * recompilation. Both paths analyse the query under a borrowed schema and user, complete the
 * column names from the select list, check the analysed tree for tables of another database, and
 * then write. Creation first settles whether the name is free or is a view to replace; a null
 * query after analysis means that FORCE kept the text alone. One tree walker with a callback
 * serves the temporary-table test, the database test and the recording of dependencies.
 */
#include "stmt/ddl/cre_view.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/db_counter.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/systab/sys_views.h"
#include "catalog/table/tab_ddl_if.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "catalog/view/view_rows.h"
#include "stmt/ddl/ddl_frame.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_schema.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "storage/txn/glock_if.h"
#include "types/ttype.h"

namespace {

constexpr int AUDIT_VIEW = 7;
constexpr int ERR_VIEW_NO_FROM = 955, ERR_VIEW_6024 = 1267, ERR_NOT_USE_LOCAL_TAB = 1245, ERR_VIEW_COLS = 1043,
              ERR_VIEW_DUP_COL = 493, ERR_VIEW_OTHER_DB = 989, ERR_SYS_OBJ = 1001, ERR_OBJ_EXIST = 307;
constexpr int ACT_ALTER = 26;
constexpr int MODI_NEW_VIEW = 8, MODI_REPLACE_VIEW = 9;
// Bits of the statement's replace field, tested with a mask: 3 asks for both, 2 for FORCE on a
// free name.
constexpr int MODE_REPLACE = 1, MODE_FORCE = 2;
constexpr int VIEW_CHECK_OPTION = 2;

// An empty schema_name means none was written; the thread's current schema is used then.
struct ViewName {
  std::string schema_name;
  std::string name;
};

// [ignored.]schema.name; 279 with the first part past three parts.
ViewName split_view_name(const char *written) {
  std::vector<std::string> parts = ddl_name_parts(written);
  if (parts.size() > 3) zm_raise(ERROR, 279, parts[0].c_str());
  ViewName v;
  // Parts are taken from the back: "d.s.v" gives v and s, while "v" leaves the schema empty. There
  // is always a last part, since even a null name yields one empty part.
  v.name = parts.back();
  if (parts.size() >= 2) v.schema_name = parts[parts.size() - 2];
  return v;
}

// Answers 1 for a sub-query node and -1 for others; the check-option test takes a positive walk
// result as a hit.
int8_t is_sublink(Expr *e, void *, void *) { return e->tag == T_ExprSubLink ? 1 : -1; }

// Declared ahead because the two walkers call each other: a sub-query in a FROM tree leads back to
// a whole query.
void walk_query(Query *q, void (*fn)(Relation *, void *), void *arg);

// Every relation of a FROM tree, sub-queries and sub-links included; a
// view reference is reported, not entered (its own rows record its uses).
void walk_rel(Relation *r, void (*fn)(Relation *, void *), void *arg) {
  if (r == nullptr) return;
  // The callback sees a node before its children, and sees joins and set operations too, so each
  // callback must test the tag before casting.
  fn(r, arg);
  switch ((int)r->tag) {
    case T_RSubJoin:
      walk_rel(((RSubJoin *)r)->left, fn, arg);
      walk_rel(((RSubJoin *)r)->right, fn, arg);
      return;
    case T_RSetOp:
      walk_rel(((RSetOp *)r)->left, fn, arg);
      walk_rel(((RSetOp *)r)->right, fn, arg);
      return;
    case T_RSubQry:
      if (!r->is_view) walk_query(((RSubQry *)r)->query, fn, arg);
      return;
    default:
      return;
  }
}

// Relations hang from three places: the set-operation tree, the FROM list and the sub-links. A
// null query is accepted, so callers need no test of their own.
void walk_query(Query *q, void (*fn)(Relation *, void *), void *arg) {
  if (q == nullptr) return;
  if (q->setop) walk_rel(q->setop, fn, arg);
  for (List *l = q->from; l; l = l->next) walk_rel((Relation *)lfirst(l), fn, arg);
  for (List *l = q->sublinks; l; l = l->next) walk_query(((ExprSubLink *)lfirst(l))->sub, fn, arg);
}

// Raises from inside the walk, which ends at the first local temporary table found, however deeply
// nested.
void refuse_local_temp(Relation *r, void *) {
  if (r->tag != T_RTable) return;
  CataTable *t = ((RTable *)r)->table;
  if (t && t->temp_kind == TEMP_LOCAL) zm_raise(ERROR, ERR_NOT_USE_LOCAL_TAB, t->name);
}

// Travels through the walk as the void pointer. owner and view_id describe the view being
// recorded, not the object it uses.
struct DependArg {
  int db;
  int owner;
  int view_id;
  std::set<std::pair<int, int>> seen;
};

void reg_use(Relation *r, void *p) {
  auto *a = (DependArg *)p;
  int type = 0, id = 0, owner = 0;
  if (r->tag == T_RTable) {
    CataTable *t = ((RTable *)r)->table;
    // Temporary, remote and collection tables have no catalog rows to
    // depend on.
    if (t == nullptr || t->obj_id <= 0 || t->temp_kind == TEMP_LOCAL || t->org == ORG_REMOTE ||
        t->org == ORG_FUNC || t->db_id != a->db)
      return;
    type = OBJ_TYPE_TABLE;
    id = t->obj_id;
    owner = t->owner_id;
  } else if (r->tag == T_RSubQry && r->is_view) {
    // Views are held to the same rule as tables: one of another database, or without a catalog id,
    // leaves no dependency row.
    if (r->db_id != a->db || r->obj_id <= 0) return;
    ObjInfo oi = get_obj_info(a->db, r->obj_id);
    if (oi.obj_type != OBJT_VIEW) return;  // a built-in view
    type = OBJT_VIEW;
    id = r->obj_id;
    owner = (int)oi.user_id;
  } else {
    return;
  }
  // Records an object once however often the query reads it: for t joined to itself the second
  // insert of the same pair reports false and the walk goes on.
  if (!a->seen.insert({type, id}).second) return;
  reg_depend(a->db, type, owner, id, OBJT_VIEW, a->owner, a->view_id);
}

// Analysis as the creating user in the view's schema; the thread's
// schema and user come back on every path.
Query *analyse_view_query(ViewStmt *stmt, int32_t schema, int32_t user) {
  Thd *t = curr_thd;
  int32_t saved_schema = t->schema_id, saved_user = t->user_id;
  t->schema_id = schema;
  t->user_id = user;
  Query *q = nullptr;
  try {
    Node *sel = stmt->query;
    // A set operation is exempt from the FROM test below, which looks at the top select alone.
    bool setop = is_a(sel, T_SelectStmt) && ((SelectStmt *)sel)->set_op;
    // Analysis reads a FROM-less query over DUAL: the written list decides.
    if (!setop && is_a(sel, T_SelectStmt) && ((SelectStmt *)sel)->from == nullptr) zm_raise(ERROR, ERR_VIEW_NO_FROM);
    q = setop ? parse_setop(nullptr, sel, 3, nullptr) : parse_select(nullptr, sel, 3, nullptr);
    // A query without WHERE passes, as the condition stops before the traversal.
    if (stmt->view_option == VIEW_CHECK_OPTION && q->where && traver_check_expr(q->where, is_sublink, nullptr, nullptr) > 0)
      zm_raise(ERROR, ERR_VIEW_6024);
    // Runs ahead of the access check, so 1245 is the error reported when both would fail.
    walk_query(q, refuse_local_temp, nullptr);
    check_access_auth(q);
  } catch (...) {
    t->schema_id = saved_schema;
    t->user_id = saved_user;
    throw;
  }
  t->schema_id = saved_schema;
  t->user_id = saved_user;
  return q;
}

// Picks the errors FORCE may swallow. A missing FROM (955) is one, so such a view is stored as
// invalid; 1267 and 1245 are refused even with FORCE, as is anything more severe than ERROR.
bool force_keeps(const ZMEx &e) {
  return e.level <= ERROR && e.no != ERR_VIEW_6024 && e.no != ERR_NOT_USE_LOCAL_TAB;
}

void check_member_rel(Relation *r, void *p) {
  int db = *(int *)p;
  if (r->tag != T_RTable) return;
  CataTable *t = ((RTable *)r)->table;
  // System tables (kind above 1) are every database's.
  if (t == nullptr || t->db_id == db || t->kind > 1 || t->org == ORG_REMOTE || t->temp_kind != 0) return;
  const char *sch = get_schema_name(t->db_id, t->schema_id);
  // For the message alone: a missing schema or table name prints as empty, and a longer pair is
  // cut to 299 characters.
  char buf[300];
  snprintf(buf, sizeof buf, "%s.%s", sch ? sch : "", t->name ? t->name : "");
  zm_raise(ERROR, ERR_VIEW_OTHER_DB, buf);
}

// Pairs names and select-list entries by position and stops at the shorter list.
// complete_view_cols must have run before, or the trailing unnamed columns would get no rows.
std::vector<ViewColRow> column_rows(ViewStmt *stmt, Query *q) {
  std::vector<ViewColRow> out;
  List *n = stmt->cols;
  for (List *l = q->targets; l && n; l = l->next, n = n->next) {
    auto *e = (Expr *)lfirst(l);
    auto *id = (Ident *)lfirst(n);
    out.push_back(ViewColRow{id->name ? id->name : "", e->type && e->type->name ? e->type->name : "", e->prec});
  }
  return out;
}

}  // namespace

void check_view_member(int db, Node *from_entry) {
  // Nested joins and sub-queries of the entry are checked as well, but a referenced view is not
  // opened.
  walk_rel((Relation *)from_entry, check_member_rel, &db);
}

void chk_view_filed_aliase(ViewStmt *stmt) {
  for (List *a = stmt->cols; a; a = a->next) {
    auto *x = (Ident *)lfirst(a);
    if (x == nullptr || x->name == nullptr) continue;
    // Starting after the outer entry compares each pair once. For x, y, x the first x meets the
    // third entry, and 493 carries that later name.
    for (List *b = a->next; b; b = b->next) {
      auto *y = (Ident *)lfirst(b);
      if (y && y->name && cata_name_eq(x->name, y->name)) zm_raise(ERROR, ERR_VIEW_DUP_COL, y->name);
    }
  }
}

void complete_view_cols(ViewStmt *stmt, Query *q) {
  int given = length(stmt->cols), n = length(q->targets);
  if (given > n) zm_raise(ERROR, ERR_VIEW_COLS);
  int k = 0;
  for (List *l = q->targets; l; l = l->next) {
    // given was counted before the loop, so names appended below do not shift this test. With one
    // name for three columns, k = 1 is skipped and columns 2 and 3 are completed.
    if (++k <= given) continue;
    const char *nm = get_expr_name((Expr *)lfirst(l));
    char gen[24];
    if (nm == nullptr || *nm == 0) {
      snprintf(gen, sizeof gen, "#COL%d", k);
      nm = gen;
    }
    auto *id = (Ident *)newNode(sizeof(Ident), T_Ident);
    // Copied because nm may point into gen, which lives for one pass of the loop.
    id->name = mc_strdup(curr_mem(), nm);
    stmt->cols = lappend(stmt->cols, id);
  }
}

void ddl_cre_view(ViewStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  ViewName vn = split_view_name(stmt->view_name);
  int32_t schema = curr_thd->schema_id;
  if (!vn.schema_name.empty()) {
    schema = get_schema_id(db, vn.schema_name.c_str());
    if (schema < 1) zm_raise(ERROR, 280, vn.schema_name.c_str());
  }
  const char *name = mc_strdup(curr_mem(), vn.name.c_str());
  frame.audit(AUDIT_VIEW, schema, 0, name, OBJT_VIEW, ACT_CREATE);
  // Taken before the name is looked up, because the branch chosen below relies on the name staying
  // as it was found.
  frame.lock_catalog();
  ObjInfo oi = get_obj_info(db, schema, name);
  bool replace = false;
  // Three outcomes: an existing view needs the replace bit, any other kind of object raises 364
  // whatever the flags, and type 0 means the name is free in this schema.
  if (oi.obj_type == OBJT_VIEW) {
    if (oi.is_sys) zm_raise(ERROR, ERR_SYS_OBJ, obj_type_name(OBJT_VIEW), name);
    if (!(stmt->replace & MODE_REPLACE)) zm_raise(ERROR, 364, obj_type_name(OBJT_VIEW), name);
    // Replacing asks for the alter right on the existing view; a new view asks for the create
    // right in the schema.
    frame.check_right((int32_t)oi.obj_id, schema, (int32_t)oi.user_id, OBJT_VIEW, ACT_ALTER);
    invalidate_depend_objs(db, OBJT_VIEW, (int)oi.obj_id, ddl_timeout, true, true, true);
    ddl_notify(db, (int)oi.obj_id, NT_CHANGED, 0, nullptr);
    set_view_status(db, (int)oi.obj_id, false);
    replace = true;
  } else if (oi.obj_type != 0) {
    zm_raise(ERROR, 364, obj_type_name(oi.obj_type), name);
  } else {
    // Built-in views are seen by their plain names from every schema.
    if (find_sys_view_def(name) != nullptr) zm_raise(ERROR, 364, obj_type_name(OBJT_VIEW), name);
    if (temp_list_find(db, schema, name, 0) != nullptr) zm_raise(ERROR, ERR_OBJ_EXIST, name);
    frame.check_right(0, schema, 0, OBJT_VIEW, ACT_CREATE);
    ddl_make_schema_row(db, schema);
  }
  // From here on a null q means an invalid view kept by FORCE: steps that need the analysed tree
  // are skipped and the valid flag is written as false.
  Query *q = nullptr;
  try {
    q = analyse_view_query(stmt, schema, frame.user());
  } catch (ZMEx &e) {
    if (!(stmt->replace & MODE_FORCE) || !force_keeps(e)) throw;
    clear_error();
    q = nullptr;
  }
  // Outside the try block, so 1043 and 493 are raised even with FORCE. Completion goes first so
  // that generated names are compared too: one given name a, over a second column itself named a,
  // ends in 493.
  if (q) {
    complete_view_cols(stmt, q);
    chk_view_filed_aliase(stmt);
  }
  // Printed after the names were completed, so the stored text carries them; a view kept by FORCE
  // is printed with the names as written.
  const char *define = strof(stmt);
  if (q) {
    if (q->setop) check_view_member(db, (Node *)q->setop);
    for (List *l = q->from; l; l = l->next) check_view_member(db, (Node *)lfirst(l));
  }
  // A view in another user's schema belongs to the schema's owner.
  int32_t owner = frame.user();
  // With equal ids no lookup is made; if the lookup finds no owner, the creating user stays the
  // owner.
  if (schema != owner) {
    int32_t o = get_schema_owner(db, schema);
    if (o > 0) owner = o;
  }
  int32_t id;
  if (replace) {
    // The rows of the former query are cleared here, before the new ones are added below. Grants
    // on the view are removed as well, and nothing here writes them again.
    id = replace_view_def(db, owner, schema, name, define, stmt->view_option, q != nullptr, stmt->comment);
    invalidate_depend_objs(db, OBJT_VIEW, id, ddl_timeout, true, true, true);
    close_cached_view(db, id);
    remove_depend(db, id);
    delete_view_column_infos(db, id);
    tab_ddl_if().remove_acls(db, id, OBJT_VIEW);
  } else {
    id = alloc_oid(db);
    // Locked before the row is written, so whoever finds the new row meets a lock already held.
    glock(ddl_obj_lock_id(db, id), LOCK_X, -1);
    reg_view_def(db, owner, schema, id, name, define, stmt->view_option, q != nullptr, stmt->comment);
  }
  if (q) {
    reg_view_column_infos(db, id, column_rows(stmt, q));
    DependArg a{db, owner, id, {}};
    walk_query(q, reg_use, &a);
  }
  // Captured schemas and databases log the statement; the modify log
  // refuses (245) until it exists rather than miss the view.
  if (cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db))
    tab_ddl_if().modi_send_ddl(replace ? MODI_REPLACE_VIEW : MODI_NEW_VIEW, db, schema, OBJT_VIEW, id, define);
  // Reached when no step has raised; an error leaves the function without finishing the frame.
  frame.finish();
}

// Leaves finishing the frame to the caller.
void recompile_view(DdlFrame &frame, const char *name) {
  const int32_t db = frame.db();
  frame.audit(AUDIT_VIEW, 0, 0, name, OBJT_VIEW, ACT_ALTER);
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_VIEW) zm_raise(ERROR, 206, name);
  const int id = (int)oi.obj_id;
  frame.check_right(id, (int32_t)oi.schema_id, (int32_t)oi.user_id, OBJT_VIEW, ACT_ALTER);
  close_depend_objs(db, OBJT_VIEW, id, ddl_timeout, true, true);
  ViewRow row;
  if (!find_view_row(db, id, row)) zm_raise(ERROR, 206, name);
  List *stmts = parse_str(row.define.c_str(), false, 0);
  auto *vs = stmts ? (ViewStmt *)lfirst(stmts) : nullptr;
  // The stored text must parse back to a view statement; an empty result or another statement kind
  // is 873.
  if (vs == nullptr || !is_a(vs, T_ViewStmt)) zm_raise(ERROR, 873, name);
  // As the owner in the view's schema; an error leaves the view as it was.
  Query *q = analyse_view_query(vs, row.schema_id, row.user_id);
  // A view kept by FORCE was stored without completed names, so they are made here for the column
  // rows; the stored text is not rewritten.
  complete_view_cols(vs, q);
  chk_view_filed_aliase(vs);
  if (q->setop) check_view_member(db, (Node *)q->setop);
  for (List *l = q->from; l; l = l->next) check_view_member(db, (Node *)lfirst(l));
  // Writing starts once analysis, names and database checks have all passed. Old column and
  // dependency rows go before the new ones, as both carry the same view id.
  set_view_status(db, id, true);
  delete_view_column_infos(db, id);
  reg_view_column_infos(db, id, column_rows(vs, q));
  remove_depend(db, id);
  // Dependencies are recorded for the stored owner, who need not be the user running the
  // statement.
  DependArg a{db, row.user_id, id, {}};
  walk_query(q, reg_use, &a);
}

void ddl_cre_mview(CreateMViewStmt *stmt) {
  auto *v = make_node<ViewStmt>();
  // Neither bit is set, so a taken name is always 364 and an analysis error is always raised.
  v->replace = 0;
  v->view_name = stmt->view_name;
  v->cols = stmt->cols;
  v->query = stmt->query;
  v->view_option = 0;
  v->comment = stmt->comment;
  ddl_cre_view(v);
}
