// Cursors: declarations (in a routine and in a package), OPEN, FETCH and
// CLOSE. A declared cursor's query is analysed once, at its declaration,
// to learn its row type; its text goes into the data area. The PL values
// the query uses are statement parameters numbered after the cursor's
// declared parameters, and OPEN pushes them after the arguments.
//
// What a declaration learnt (CursorComp) hangs on its CursorDef's x_comp,
// a field the node copier leaves empty; it is set again whenever the
// declaration is compiled, so a tree compiled twice never reads an old one.
#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/prog_door.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "types/conv_matrix.h"
#include "types/ttype.h"

namespace {

constexpr int32_t kTagRecordLike = 12, kTagCursor = 15;

// The row type of an analysed query: one field per select-list column.
TType *query_row_type(Query *q) {
  MemCtx *mem = curr_mem();
  int32_t n = length(q->targets);
  auto *rec = (TRecordType *)mc_alloc0(mem, sizeof(TRecordType));
  rec->tag = kTagRecordLike;
  rec->type_id = TID_RECORD_LIKE2;
  rec->fixed_len = -1;
  rec->name = "";
  rec->member_num = n;
  // The extra zeroed entry keeps the allocation from being empty when there are no columns;
  // member_num does not count it.
  rec->members = (TMember *)mc_alloc0(mem, (uint32_t)(sizeof(TMember) * (size_t)(n + 1)));
  int32_t i = 0;
  for (List *l = q->targets; l; l = l->next, ++i) {
    auto *e = (Expr *)lfirst(l);
    const char *name = get_expr_name(e);
    rec->members[i].name = mc_strdup(mem, text_or_empty(name));
    rec->members[i].type = e->type;
    rec->members[i].prec = e->prec;
  }
  return rec;
}

TCursorType *cursor_type(TType *row) {
  auto *t = (TCursorType *)mc_alloc0(curr_mem(), sizeof(TCursorType));
  t->tag = kTagCursor;
  t->type_id = TID_CURSOR;
  t->fixed_len = -1;
  t->name = "CURSOR";
  // The row is shared with the caller's CursorComp, not copied.
  t->row = row;
  return t;
}

Query *analyse_query(Node *query, List *params) {
  auto *s = (SelectStmt *)query;
  // A set operation can show itself either by set_op or by a left branch, and both go to the
  // set-operation analyser. The declared parameters are passed along so that the query can refer
  // to them.
  if (s->set_op != 0 || s->larg) return parse_setop(nullptr, query, 0, params);
  return parse_select(nullptr, query, 0, params);
}

// The declaration's formal parameters, or null after the type's own error.
bool cursor_params(Compiler *c, CursorDef *def, List **out) {
  try {
    *out = compile_func_args(c, def->params);
    return true;
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    // compile_typenam recorded why the type did not resolve.
    if (!curr_thd->parse_errors) add_parse_error(CE_CUR_DEF);
    return false;
  }
}

// A cursor variable (REF CURSOR) or a declared cursor `name` denotes;
// 684 when it is neither. *def receives a declared cursor's node.
bool find_cursor(Compiler *c, const char *name, CursorDef **def, PlDType *var) {
  // A null name is never looked up; it goes straight to the undefined error. On success, a
  // non-null *def means a declared cursor and a null one means that *var was filled, which is the
  // test the callers and cursor_slot use.
  Node *d = name ? get_var_node(c, name) : nullptr;
  *def = nullptr;
  if (d && is_a(d, T_CursorDef)) {
    *def = (CursorDef *)d;
    return true;
  }
  PlDType v = name ? get_var_dtype(c, name) : PlDType{};
  if (d && v.type && v.type->type_id == TID_REFCUR) {
    *var = v;
    return true;
  }
  add_parse_error(CE_VAR_UNDEFINED, text_or_empty(name));
  return false;
}

int32_t cursor_slot(const CursorDef *def, const PlDType &var) { return def ? def->x_int : var.pos; }

// One argument in its parameter's type, then its type word.
bool cursor_arg(Compiler *c, const char *cursor, FParam *fp, Node *arg, int32_t index) {
  PlDType target{0, fp->type, fp->prec, false};
  // A literal, or a literal under a unary minus such as -5, is converted now and needs no run-time
  // conversion. compile_const_as has recorded its own error when it fails, so none is added here.
  if (Node *k = const_value(arg)) {
    if (!compile_const_as(c, k, target)) return false;
  } else {
    PlDType d = compile_expr(c, arg);
    if (!d.type) return false;
    if (!try_type_convert(c, d, target)) {
      add_parse_error(CE_CUR_ARG_TYPE, cursor);
      return false;
    }
  }
  // The type word follows its value directly, so each argument occupies a pair: value, type.
  compile_param_type(c, fp->type, index);
  return true;
}

// The declaration's parameter records, kept from its compilation.
List *declared_params(const CursorDef *def) { return def->x_list; }

// CONST_CURSOR name, query, slot, count.
void const_cursor(Compiler *c, const char *name, int32_t sql, int32_t slot, int32_t n) {
  emit_op(c, OP_CONST_CURSOR, {make_const_utfstr(c, name, 0), sql, slot, n});
}

void open_declared(Compiler *c, OpenCursorStmt *s, CursorDef *def) {
  // A declared cursor already has its query, so an OPEN that brings another one, as a SELECT or as
  // an expression, is refused.
  if (s->select || s->expr) {
    add_parse_error(CE_OPEN_FOR_DECL);
    return;
  }
  CursorComp *cc = cursor_comp(def);
  // A zero sql marks a declaration that has no query or whose compilation failed before the text
  // was stored.
  if (!cc || !cc->sql) {
    add_parse_error(CE_CUR_NO_QUERY);
    return;
  }
  int32_t n = 0;
  if (!compile_cursor_args(c, def, s->using_, &n)) return;
  // The order must agree with the numbering made in compile_cursor. With two arguments and one PL
  // variable, the arguments take 0 and 1, n is 2 here, the variable is pushed as number 2, and
  // CONST_CURSOR gets a count of 3.
  n += compile_sql_params(c, cc->refs, n);
  const_cursor(c, def->cursor_name, cc->sql, def->x_int, n);
}

void open_static(Compiler *c, OpenCursorStmt *s, const PlDType &var) {
  List *refs = nullptr;
  // There are no declared parameters here, so the PL variables of the query are numbered from 0,
  // and compile_sql_params below starts at 0 too.
  TType *row = compile_cursor(c, nullptr, nullptr, s->select, &refs);
  if (!row) {
    if (!curr_thd->parse_errors) add_parse_error(CE_CUR_NO_QUERY);
    return;
  }
  // The variable's own cursor descriptor learns the row it will give.
  auto *own = (TCursorType *)var.type;
  // The row was built in curr_mem, while the variable's type gets a copy made in unit_mem.
  // Assigning here changes the type object itself, so a later OPEN of the same variable replaces
  // the row.
  own->row = clone_type(unit_mem(c), row);
  char *text = strof(s->select);
  int32_t sql = make_const_sql(c, text, (int32_t)strlen(text));
  int32_t n = compile_sql_params(c, refs, 0);
  const_cursor(c, s->cursor, sql, var.pos, n);
}

void open_dynamic(Compiler *c, OpenCursorStmt *s, const PlDType &var) {
  PlDType t = compile_expr(c, s->expr);
  if (!t.type) {
    if (!curr_thd->parse_errors) add_parse_error(CE_DYN_CUR_TYPE);
    return;
  }
  // The text must already be CHAR: no conversion is tried, and a NULL literal, whose type is
  // TID_NULL, is refused as well.
  if (t.type->type_id != TID_CHAR) {
    add_parse_error(CE_DYN_CUR_TYPE);
    return;
  }
  int32_t n = 0;
  for (List *l = s->using_; l; l = l->next) {
    PlDType d = compile_expr(c, (Node *)lfirst(l));
    if (!d.type) return;
    // USING values keep their own types, as there is no declared parameter to convert them to. The
    // stack then holds the query text, followed by a value and type word for each of them.
    compile_param_type(c, d.type, n++);
  }
  emit_op(c, OP_DYNA_CURSOR, {make_const_utfstr(c, s->cursor, 0), var.pos, n});
}

// A type not known on either side counts as convertible, so no compile error is raised for it.
bool converts(const TType *from, const TType *to) { return !from || !to || can_convert(from, to) != 0; }

// Fields are compared by position and their names play no part. The counts must be equal, which
// also keeps the index within both member arrays.
bool record_fits(const TRecordType *row, const TType *rec) {
  auto *r = (const TRecordType *)rec;
  if (row->member_num != r->member_num) return false;
  for (int32_t i = 0; i < r->member_num; ++i)
    if (!converts(row->members[i].type, r->members[i].type)) return false;
  return true;
}

// FETCH ... BULK COLLECT INTO one or more collections.
void fetch_bulk(Compiler *c, FetchStmt *s, int32_t slot, const TRecordType *row) {
  int32_t k = length(s->into);
  // The row is null for a cursor variable, and then the checks on count and types are left out.
  if (k > 1 && row && row->member_num != k) {
    add_parse_error(CE_INTO_COUNT);
    return;
  }
  int32_t i = 0;
  for (List *l = s->into; l; l = l->next, ++i) {
    auto *t = (Ident *)lfirst(l);
    PlDType d = push_target_ref(c, t);
    if (!d.type) return;
    TType *elem = nullptr;
    int32_t prec = -1;
    if (!bulk_elem(t, d.type, &elem, &prec)) return;
    // A single collection of records takes whole rows, with the columns spread over the element's
    // fields. With several collections, each takes one column instead.
    if (k == 1 && is_record_type(elem)) {
      if (row && !record_fits(row, elem)) {
        add_parse_error(CE_INTO_CONV);
        return;
      }
      emit_op(c, OP_CONST_I, {d.type->type_id});
      int32_t fields = push_field_words(c, elem);
      emit_op(c, OP_FETCH_BULK_REC, {slot, fields, s->limit});
      return;
    }
    const TMember *col = row && i < row->member_num ? &row->members[i] : nullptr;
    // A column without a name is not checked.
    bool checked = col && (k == 1 || (col->name && *col->name));
    if (checked && !converts(col->type, elem)) {
      add_parse_error(CE_BULK_ELEM);
      return;
    }
    // For each collection the stack gets its reference, then three words: collection type, element
    // type (0 if unknown) and precision. FETCH_BULK comes once, after all k groups.
    emit_op(c, OP_CONST_I, {d.type->type_id});
    emit_op(c, OP_CONST_I, {elem ? elem->type_id : 0});
    emit_op(c, OP_CONST_I, {prec});
  }
  emit_op(c, OP_FETCH_BULK, {slot, k, s->limit});
}

// A target's container (compile_lvar), for the store after the fetch.
PlDType fetch_target(Compiler *c, Ident *t, int32_t *kind) {
  *kind = LV_VAR;
  return compile_lvar(c, t, kind);
}

void fetch_rows(Compiler *c, FetchStmt *s, int32_t slot, const TRecordType *row) {
  int32_t k = length(s->into);
  if (k == 1) {
    auto *t = (Ident *)lfirst(s->into);
    int32_t kind = LV_VAR;
    // The container is compiled before the fetch instructions, so that what it pushes lies below
    // the fetched value when make_sto_var emits the store.
    PlDType d = fetch_target(c, t, &kind);
    if (!d.type) return;
    if (is_record_type(d.type)) {
      if (row && !record_fits(row, d.type)) {
        add_parse_error(CE_INTO_CONV);
        return;
      }
      int32_t fields = push_field_words(c, d.type);
      emit_op(c, OP_FETCH_REC, {slot, fields});
      make_sto_var(c, d.pos, d.type->type_id, d.prec, kind);
      return;
    }
    // A single target that is not a record is checked against column 0, the column that the FETCH
    // below names.
    if (row && (row->member_num < 1 || !converts(row->members[0].type, d.type))) {
      add_parse_error(CE_INTO_CONV);
      return;
    }
    emit_op(c, OP_CURSOR_NEXT, {slot});
    emit_op(c, OP_LOAD_VAR, {slot});
    emit_op(c, OP_FETCH, {0, d.type->type_id, d.prec});
    make_sto_var(c, d.pos, d.type->type_id, d.prec, kind);
    return;
  }
  if (row && row->member_num != k) {
    add_parse_error(CE_INTO_COUNT);
    return;
  }
  // Emitted once, ahead of the loop, so that all targets read the same row. For INTO a, b the code
  // is CURSOR_NEXT, then container a, LOAD_VAR, FETCH 0, store a, then container b, LOAD_VAR,
  // FETCH 1, store b.
  emit_op(c, OP_CURSOR_NEXT, {slot});
  int32_t i = 0;
  for (List *l = s->into; l; l = l->next, ++i) {
    auto *t = (Ident *)lfirst(l);
    int32_t kind = LV_VAR;
    PlDType d = fetch_target(c, t, &kind);
    if (!d.type) return;
    if (row && !converts(row->members[i].type, d.type)) {
      add_parse_error(CE_FETCH_CONV, node_text(t));
      return;
    }
    emit_op(c, OP_LOAD_VAR, {slot});
    emit_op(c, OP_FETCH, {i, d.type->type_id, d.prec});
    make_sto_var(c, d.pos, d.type->type_id, d.prec, kind);
  }
}

}  // namespace

CursorComp *cursor_comp(const CursorDef *def) { return (CursorComp *)def->x_comp; }

// Analyses the query, numbers its PL variables and returns its row type. After an analysis error
// it returns null with the error recorded and leaves *refs as it was; errors above ERROR level
// pass through to the caller.
TType *compile_cursor(Compiler *c, const char *, List *params, Node *query, List **refs) {
  Query *q = nullptr;
  try {
    q = analyse_query(query, params);
  } catch (ZMEx &x) {
    if (x.level > ERROR) throw;
    add_caught_error(CE_ANALYSE);
    return nullptr;
  }
  note_sql_uses(c, q);
  // Numbered after the declared parameters.
  int32_t first = length(params), i = 0;
  for (List *l = q->pl_vars; l; l = l->next, ++i) {
    auto *p = (ExprParam *)lfirst(l);
    // With two declared parameters the query's PL variables become 2, 3 and so on. The number goes
    // on the Ident node as well, and the callers print the query with strof only after this loop
    // has run.
    p->no = first + i;
    ((Ident *)p->holder)->param_no = first + i;
  }
  *refs = q->pl_vars;
  return query_row_type(q);
}

// Matches arguments to parameters by position and fills the missing ones from their defaults. With
// parameters (a, b DEFAULT 5), one argument is enough, none is an error for a, and three are too
// many. The caller sets *n beforehand; it counts the pushed arguments and also serves as the index
// in type errors.
bool compile_cursor_args(Compiler *c, CursorDef *def, List *args, int32_t *n) {
  List *fps = declared_params(def);
  const char *name = text_or_empty(def->cursor_name);
  if (length(args) > length(fps)) {
    add_parse_error(CE_CUR_ARGS, name);
    return false;
  }
  List *a = args;
  for (List *l = fps; l; l = l->next) {
    auto *fp = (FParam *)lfirst(l);
    Node *arg = a ? (Node *)lfirst(a) : fp->def_val;
    if (a) a = a->next;
    if (!arg) {
      add_parse_error(CE_CUR_ARGS, name);
      return false;
    }
    if (!cursor_arg(c, name, fp, arg, *n)) return false;
    ++*n;
  }
  return true;
}

void compile_cursordef(Compiler *c, CursorDef *def) {
  def->x_comp = nullptr;
  if (is_defined_var(c, def->cursor_name)) {
    add_parse_error(CE_DUP_VAR, def->cursor_name);
    return;
  }
  int32_t top = c->scope_depth - 1;
  // The declaration joins the scope before its parameters and query are compiled. If those fail,
  // later statements still find the name and report a lacking query or row type rather than an
  // undefined variable.
  c->scope_vars[top] = lappend(c->scope_vars[top], def);
  def->x_int = proc_state(nearest_routine(c))->next_slot++;
  auto *cc = (CursorComp *)mc_alloc0(curr_mem(), sizeof(CursorComp));
  def->x_comp = cc;
  if (!def->query) {
    add_parse_error(CE_CUR_DEF);
    return;
  }
  List *fps = nullptr;
  if (!cursor_params(c, def, &fps)) return;
  def->x_list = fps;
  // The row, text and type are filled in this order and stay zero from the first failure on, which
  // is what OPEN and FETCH test.
  cc->row = compile_cursor(c, def->cursor_name, fps, def->query, &cc->refs);
  if (!cc->row) return;
  char *text = strof(def->query);
  cc->sql = make_const_sql(c, text, (int32_t)strlen(text));
  cc->type = cursor_type(cc->row);
}

// Does the work of compile_cursordef for a package: duplicates are sought among the package's
// cursor declarations, and no routine slot is taken.
void compile_pack_cursordef(Compiler *c, CursorDef *def) {
  def->x_comp = nullptr;
  for (List *l = c->pack_decls; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    if (is_a(d, T_CursorDef) && pl_name_eq(((CursorDef *)d)->cursor_name, def->cursor_name)) {
      add_parse_error(CE_DUP_VAR, def->cursor_name);
      return;
    }
  }
  c->pack_decls = lappend(c->pack_decls, def);
  auto *cc = (CursorComp *)mc_alloc0(curr_mem(), sizeof(CursorComp));
  def->x_comp = cc;
  // A package may declare a cursor without its query, so this is no error here. Its CursorComp
  // stays empty, and an OPEN or FETCH that finds this declaration reports the lack.
  if (!def->query) return;
  List *fps = nullptr;
  if (!cursor_params(c, def, &fps)) return;
  def->x_list = fps;
  cc->row = compile_cursor(c, def->cursor_name, fps, def->query, &cc->refs);
  if (!cc->row) return;
  char *text = strof(def->query);
  cc->sql = make_const_sql(c, text, (int32_t)strlen(text));
  cc->type = cursor_type(cc->row);
}

void compile_open_cursor(Compiler *c, OpenCursorStmt *s) {
  CursorDef *def = nullptr;
  PlDType var{};
  if (!find_cursor(c, s->cursor, &def, &var)) return;
  // The declared cursor is handled first because var is filled only for a cursor variable; the two
  // calls below depend on it.
  if (def) {
    open_declared(c, s, def);
    return;
  }
  if (s->select) {
    open_static(c, s, var);
    return;
  }
  if (!s->expr) {
    add_parse_error(CE_DYN_CUR_TEXT);
    return;
  }
  open_dynamic(c, s, var);
}

void compile_fetch(Compiler *c, FetchStmt *s) {
  if (s->how_many) {
    add_parse_error(CE_FETCH_FORM);
    return;
  }
  if (!s->into) {
    add_parse_error(CE_NO_INTO);
    return;
  }
  CursorDef *def = nullptr;
  PlDType var{};
  if (!find_cursor(c, s->cursor, &def, &var)) return;
  // Stays null for a cursor variable, even if an earlier OPEN gave its type a row: the variable
  // may be opened for different queries, so the targets are not checked against one.
  const TRecordType *row = nullptr;
  if (def) {
    CursorComp *cc = cursor_comp(def);
    if (!cc || !cc->row) {
      add_parse_error(CE_NO_ROW_TYPE);
      return;
    }
    row = (const TRecordType *)cc->row;
  }
  int32_t slot = cursor_slot(def, var);
  if (s->bulk)
    fetch_bulk(c, s, slot, row);
  else
    fetch_rows(c, s, slot, row);
}

void compile_close_cursor(Compiler *c, CloseCursorStmt *s) {
  CursorDef *def = nullptr;
  PlDType var{};
  if (!find_cursor(c, s->cursor, &def, &var)) return;
  emit_op(c, OP_CLOSE_CURSOR, {cursor_slot(def, var)});
}
