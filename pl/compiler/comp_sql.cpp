// SQL statements in routine code. INSERT, UPDATE, DELETE, MERGE and
// SELECT ... INTO are analysed here, with the routine's variables turned
// into statement parameters (comp_sqlparam.cpp); the code pushes each
// parameter's value and type word, prepares the statement from its
// printed text, executes it (storing INTO targets) and frees it. Any
// other statement is kept as its source text and run as dynamic SQL.
//
// An analysis error is a compile error of that statement only: the
// statements after it are still compiled.
#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/table/tab_fields.h"
#include "catalog/table/tab_temp.h"
#include "catalog/table/table.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/cata_door.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "sql/plan/plan.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

// The statement analysed, or null after `err` with the analyser's message.
template <class F>
Query *analyse(F f, int32_t err) {
  SrcPosSave stmt_pos;  // the statement's, as compile_stmt set it
  try {
    return f();
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    // The analyser clears the position where it has no node of its own;
    // errors are recorded once per position, so such an error is put at
    // the statement, or a second statement's error would be lost.
    if (curr_thd->err_start_loc == 0) stmt_pos.restore();
    add_caught_error(err);
    return nullptr;
  }
}

Query *analyse_dml(Node *stmt) {
  switch (node_tag(stmt)) {
    case T_InsertStmt: return parse_insert(stmt, 0, nullptr);
    case T_UpdateStmt: return parse_update(stmt, 0, nullptr);
    case T_DeleteStmt: return parse_delete(stmt, 0, nullptr);
    default: return parse_mergeinto(stmt, 0, nullptr);
  }
}

// Local temporary tables among the relations of a query and its
// sub-queries.
void find_local_temps(Compiler *c, Relation *r);

void find_local_temps(Compiler *c, Query *q) {
  if (!q) return;
  if (q->setop) find_local_temps(c, q->setop);
  if (q->dml_target) find_local_temps(c, q->dml_target);
  for (List *l = q->from; l; l = l->next) find_local_temps(c, (Relation *)lfirst(l));
  for (List *l = q->sublinks; l; l = l->next) find_local_temps(c, ((ExprSubLink *)lfirst(l))->sub);
}

void find_local_temps(Compiler *c, Relation *r) {
  switch (r->tag) {
    case T_RTable: {
      CataTable *t = ((RTable *)r)->table;
      if (t && t->temp_kind == TEMP_LOCAL) c->local_temp_tabs = lappend(c->local_temp_tabs, (void *)t->name);
      return;
    }
    case T_RSubJoin:
      find_local_temps(c, ((RSubJoin *)r)->left);
      find_local_temps(c, ((RSubJoin *)r)->right);
      return;
    case T_RSubQry: find_local_temps(c, ((RSubQry *)r)->query); return;
    case T_RSetOp:
      find_local_temps(c, ((RSetOp *)r)->left);
      find_local_temps(c, ((RSetOp *)r)->right);
      return;
    default: return;
  }
}

// The prepared statement: CONST_DML, the execution with its INTO targets
// (or EXE_DML), FREE_DML.
void run_prepared(Compiler *c, Node *stmt, int32_t n, List *cols, List *into, bool bulk) {
  char *text = strof(stmt);
  int32_t sql = make_const_sql(c, text, (int32_t)strlen(text));
  int32_t slot = take_stmt_slot(c);
  emit_op(c, OP_CONST_DML, {sql, slot});
  if (into) {
    if (!compile_into(c, slot, cols, into, bulk, n)) return;
  } else {
    emit_op(c, OP_EXE_DML, {slot, n});
  }
  emit_op(c, OP_FREE_DML, {slot});
}

bool no_from(const SelectStmt *s) { return !s->from && s->set_op == 0 && !s->larg; }

// SELECT e1, e2 INTO t1, t2 without FROM: the assignments t := e.
void select_as_assignments(Compiler *c, SelectStmt *s) {
  if (length(s->targets) != length(s->into)) {
    add_parse_error(CE_SELECT_COUNT);
    return;
  }
  List *t = s->into;
  for (List *e = s->targets; e; e = e->next, t = t->next) {
    auto *a = make_node<VarAssign>();
    auto *pa = (ParseNode *)a;
    *pa = *(ParseNode *)s;
    pa->tag = T_VarAssign;
    a->target = (Node *)lfirst(t);
    a->value = ((TargetItem *)lfirst(e))->val;
    compile_varassign(c, a);
  }
}

// TSQL's select items written as name = expression, in a SELECT without
// FROM or INTO: each is the assignment name := expression. False when no
// item is written so.
bool select_item_assignments(Compiler *c, SelectStmt *s) {
  bool any = false;
  for (List *l = s->targets; l; l = l->next) {
    auto *item = (TargetItem *)lfirst(l);
    auto *e = (A_Expr *)item->val;
    if (item->name || !e || !is_a(e, T_A_Expr) || e->kind != 0 || !e->op_name || strcmp(e->op_name, "=") != 0)
      continue;
    auto *name = (Ident *)e->lexpr;
    if (!name || !is_a(name, T_Ident) || !name->name || name->kind != 0 || name->next) continue;
    auto *a = make_node<VarAssign>();
    auto *pa = (ParseNode *)a;
    *pa = *(ParseNode *)item;
    pa->tag = T_VarAssign;
    a->target = (Node *)name;
    a->value = e->rexpr;
    compile_varassign(c, a);
    any = true;
  }
  return any;
}

// SELECT ... INTO #t or ##t (TSQL): one INTO name that begins with "#"
// and is no variable names a new table, which the statement creates from
// its result when it runs. The INTO list becomes the statement's INTO
// table, of temporary kind 2 for "##", else 1.
void into_table_form(Compiler *c, SelectStmt *s) {
  if (!s->into || s->into->next || s->bulk || s->into_table || s->set_op != 0 || s->larg) return;
  auto *id = (Ident *)lfirst(s->into);
  if (!is_a(id, T_Ident) || id->kind != 0 || id->next || !id->name || id->name[0] != '#') return;
  if (get_var_dtype(c, id->name).type) return;
  s->into_table = id->name;
  s->into_temp = (uint8_t)(id->name[1] == '#' ? TEMP_GLOBAL : TEMP_LOCAL);
  s->into = nullptr;
}

// The new table of SELECT ... INTO a table, described from the query's
// result columns, when the session's database has no table of its name:
// the routine's later statements analyse against it.
void describe_into_table(Compiler *c, SelectStmt *s, Query *q) {
  Thd *thd = curr_thd;
  if (g_cata_door.open_table(thd->db_id, s->into_table, LK_IS, -1)) return;
  std::vector<ColRow> rows;
  int32_t i = 0;
  for (List *l = q->targets; l; l = l->next, ++i) {
    auto *e = (Expr *)lfirst(l);
    ColRow r{};
    // A column keeps its name unless the item gives another.
    const char *name = e->name;
    if (!name && e->tag == T_ExprAttr) name = ((ExprAttr *)e)->col_name;
    r.col_name = name && *name ? name : "NO_NAME";
    r.col_no = i;
    r.type_name = e->type ? get_type_full_name(e->type) : nullptr;
    r.scale = e->prec;
    r.varying = e->type && e->type->type_id == TID_CHAR && e->prec < 0;
    rows.push_back(r);
  }
  LocalTempDef d{};
  d.db_id = thd->db_id;
  d.owner = thd->user_id;
  d.schema_id = thd->schema_id;
  d.name = s->into_table;
  d.charset_id = thd->client_cs ? (uint32_t)thd->client_cs->id : 0;
  d.col_num = (int32_t)rows.size();
  d.cols = rows.data();
  if (Table *t = make_temp_table_desc(d, s->into_temp)) note_temp_table(c, s->into_table, t, false);
}

}  // namespace

void add_caught_error(int32_t no) {
  std::string msg = curr_thd->err_msg;
  add_parse_error(no, msg.c_str());
  SrcPosSave keep;
  clear_raised_error();
}

int32_t take_stmt_slot(Compiler *c) { return proc_state(nearest_routine(c))->next_slot++; }

void note_sql_uses(Compiler *c, Query *q) {
  find_local_temps(c, q);
  MemCtx *mem = unit_mem(c);
  if (AuthChk *auth = collect_access_auth(mem, q)) c->depends = mc_lappend(mem, c->depends, auth);
}

int32_t compile_sql_params(Compiler *c, List *pl_vars, int32_t first) {
  int32_t i = 0;
  for (List *l = pl_vars; l; l = l->next, ++i) {
    auto *p = (ExprParam *)lfirst(l);
    auto *id = (Ident *)p->holder;
    // The value is the name's own: read it unmarked.
    bool was = id->is_param;
    id->is_param = false;
    PlDType d = compile_expr(c, (Node *)id);
    id->is_param = was;
    if (!d.type) return i;
    compile_param_type(c, d.type, first + i);
    p->no = first + i;
    id->param_no = first + i;
    id->is_param = true;
  }
  return i;
}

void compile_dmlstmt(Compiler *c, Node *stmt) {
  Query *q = analyse(
      [&] {
        Query *q = analyse_dml(stmt);
        note_sql_uses(c, q);
        return q;
      },
      CE_DML_ANALYSE);
  if (!q) return;
  int32_t n = compile_sql_params(c, q->pl_vars, 0);
  run_prepared(c, stmt, n, q->returning, q->into, q->bulk);
}

void compile_select(Compiler *c, SelectStmt *s) {
  into_table_form(c, s);
  if (no_from(s) && s->into) {
    select_as_assignments(c, s);
    return;
  }
  if (no_from(s) && !s->into_table && select_item_assignments(c, s)) return;
  Query *q = analyse(
      [&] {
        Query *q = s->set_op != 0 || s->larg ? parse_setop(nullptr, (Node *)s, 0, nullptr)
                                             : parse_select(nullptr, (Node *)s, 0, nullptr);
        note_sql_uses(c, q);
        if (s->into_table) describe_into_table(c, s, q);
        return q;
      },
      CE_ANALYSE);
  if (!q) return;
  int32_t n = compile_sql_params(c, q->pl_vars, 0);
  run_prepared(c, (Node *)s, n, q->targets, s->into, s->bulk);
}

void compile_sql(Compiler *c, Node *stmt) {
  switch (node_tag(stmt)) {
    case T_PrepareStmt:
    case T_ExePrepareStmt: add_parse_error(CE_PREPARE); return;
    case T_FetchStmt: add_parse_error(CE_FETCH_FORM); return;
    case T_VariableShowStmt: add_parse_error(CE_SHOW); return;
    default: break;
  }
  auto *p = (const ParseNode *)stmt;
  const char *src = c->source_text;
  int32_t len = p->end_pos - p->start_pos;
  if (!src || p->start_pos < 0 || len <= 0 || (size_t)p->end_pos > strlen(src)) {
    add_parse_error(CE_SQL_TEXT);
    return;
  }
  const CharSet *from = curr_thd->client_cs ? curr_thd->client_cs : err_cset;
  int out_len = 0;
  char *text = strconv(curr_mem(), from, err_cset, src + p->start_pos, len, &out_len);
  if (!text || out_len <= 0) {
    add_parse_error(CE_SQL_TEXT);
    return;
  }
  emit_op(c, OP_CONST_UTFSTR, {make_const_utfstr(c, text, out_len)});
  emit_op(c, OP_DYNA_UTFSQL);
}
