/*
 * Splits the element list of a CREATE TABLE into columns, key constraints and other constraints,
 * and later writes the catalog rows for them. The parse nodes carry the state between the steps:
 * process_table_elements first settles nullability, defaults, names, keys and cooked CHECK texts
 * on them, raising an error where clauses clash. Once a table id exists, process_columns and
 * register_constraints read those same fields, so they expect lists that have already been through
 * the first step.
 */
#include "stmt/ddl/col_defs.h"
#include "stmt/ddl/ddl_domain.h"

#include <cstring>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/core/db_counter.h"
#include "catalog/depend/depend.h"
#include "catalog/depend/depend_items.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/seq/seq.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/table/tab_rows.h"
#include "stmt/ddl/ddl_rows.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/cons_expr.h"
#include "stmt/ddl/obj_name.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int CONS_NULL = 1, CONS_NOT_NULL = 2, CONS_DEFAULT = 3, CONS_CHECK = 4, CONS_PK = 5, CONS_UNIQUE = 6;
constexpr int CONS_DEFERRABLE = 7, CONS_NOT_DEFERRABLE = 8, CONS_INI_DEFERRED = 9, CONS_INI_IMMEDIATE = 10;
constexpr int ROW_LIMIT = 59999;

[[noreturn]] void raise_at(const void *node, int no, const char *a = nullptr, const char *b = nullptr) {
  if (node) curr_thd->err_start_loc = ((const ParseNode *)node)->start_loc;
  zm_raise(ERROR, no, a, b);
  zm_raise0();
}

uint32_t max_char_bytes() {
  const CharSet *cs = curr_thd->db_cs ? curr_thd->db_cs : curr_thd->client_cs;
  return cs ? cs->max_bytes_per_char : 1;
}

Ident *make_key_ident(const char *name) {
  auto *id = make_node<Ident>();
  id->name = mc_strdup(curr_mem(), name);
  return id;
}

ConstraintDef *unique_on(const char *col) {
  auto *c = make_node<ConstraintDef>();
  c->contype = CONS_UNIQUE;
  c->enabled = true;
  c->keys = lappend(nullptr, make_key_ident(col));
  return c;
}

// A constraint-state target's column texts against a key's Ident list.
bool same_keys(List *texts, List *idents) {
  // Order counts: the texts A, B do not match a key on B, A. With equal lengths the loop reaches
  // the end of both lists together.
  if (length(texts) != length(idents)) return false;
  for (; texts && idents; texts = texts->next, idents = idents->next)
    if (!cata_name_eq((const char *)lfirst(texts), ((Ident *)lfirst(idents))->name)) return false;
  return true;
}

// A key constraint, named when unnamed, goes to both lists.
void add_key(ConstraintDef *c, List *&keys, List *&cons) {
  // Both lists hold the same node, so a later change to it shows in both.
  if (!c->name) c->name = makeObjectName(c->contype == CONS_PK ? "PK" : "UK");
  keys = lappend(keys, c);
  cons = lappend(cons, c);
}

void add_check(ConstraintDef *c, const char *col, List *&cons) {
  if (!c->name) c->name = makeObjectName("CHK");
  // Has to be stored before the text is cooked, because make_cooked_expr reads x_text1; a
  // table-level CHECK passes null here.
  if (col) c->x_text1 = mc_strdup(curr_mem(), col);
  make_cooked_expr(c);
  cons = lappend(cons, c);
}

// The column's share of the row: CHAR by characters, other types by their
// fixed length, 32 for variable ones.
int64_t col_len(const TType *ty, const Typenam *tn) {
  // A varying CHAR counts as one character whatever length it declares. A fixed one counts in
  // full: CHAR(10) at 3 bytes per character gives 30, and a negative typmod counts as length 1.
  if (ty->type_id == TID_CHAR) {
    if (tn->varying) return max_char_bytes();
    return (int64_t)(tn->typmod < 0 ? 1 : tn->typmod) * max_char_bytes();
  }
  return ty->fixed_len > 0 ? ty->fixed_len : 32;
}

}  // namespace

char *key_cols_text(List *keys) {
  std::string out;
  for (List *k = keys; k; k = k->next) {
    if (!out.empty()) out += ',';
    const char *n = is_a(lfirst(k), T_Ident) ? ((Ident *)lfirst(k))->name : strVal(lfirst(k));
    out += '"';
    for (const char *p = n; *p; ++p) out += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    out += '"';
  }
  return mc_strdup(curr_mem(), out.c_str());
}

// Deferrability attributes follow their constraint as separate list nodes, so each is applied to
// the nearest real constraint before it, which must be a foreign key. The attribute nodes stay in
// the list, and process_table_elements passes over them in its default case.
void transformConstraintAttrs(List *constraints) {
  Node *last = nullptr;
  bool seen_defer = false, seen_initially = false;
  for (List *l = constraints; l; l = l->next) {
    auto *n = (Node *)lfirst(l);
    // A foreign key node gives 0 and so counts as a real constraint. Each real constraint clears
    // both flags, which keeps the attributes of one foreign key from clashing with those of the
    // next.
    int kind = is_a(n, T_ConstraintDef) ? ((ConstraintDef *)n)->contype : 0;
    if (kind < CONS_DEFERRABLE || kind > CONS_INI_IMMEDIATE) {
      last = n;
      seen_defer = seen_initially = false;
      continue;
    }
    auto *fk = is_a(last, T_FkConstraint) ? (FkConstraint *)last : nullptr;
    switch (kind) {
      case CONS_DEFERRABLE:
        if (!fk) raise_at(last, 144);
        if (seen_defer) raise_at(n, 145);
        seen_defer = true;
        fk->deferrable = true;
        break;
      case CONS_NOT_DEFERRABLE:
        if (!fk) raise_at(last, 149);
        if (seen_defer) raise_at(n, 145);
        seen_defer = true;
        fk->deferrable = false;
        if (seen_initially && fk->initdeferred) raise_at(n, 146);
        break;
      case CONS_INI_DEFERRED:
        if (!fk) raise_at(last, 147);
        if (seen_initially) raise_at(n, 148);
        seen_initially = true;
        fk->initdeferred = true;
        // INITIALLY DEFERRED alone makes the key deferrable; after an explicit NOT DEFERRABLE it
        // raises 146.
        if (!seen_defer)
          fk->deferrable = true;
        else if (!fk->deferrable)
          raise_at(n, 146);
        break;
      default:  // INITIALLY IMMEDIATE
        if (!fk) raise_at(last, 147);
        if (seen_initially) raise_at(n, 148);
        seen_initially = true;
        fk->initdeferred = false;
        break;
    }
  }
}

// Copies the state given by a separate property onto the constraint. The first matching property
// wins, and without a match the constraint keeps its flags. A primary key matches by kind alone, a
// UNIQUE constraint by name or column list, other kinds by name.
void preprocess_constraint(ConstraintDef *c, List *props) {
  for (List *l = props; l; l = l->next) {
    auto *p = (ConstraintProp *)lfirst(l);
    bool hit;
    if (c->contype == CONS_PK)
      hit = p->contype == CONS_PK;
    else if (c->contype == CONS_UNIQUE)
      hit = (p->contype == 0 && c->name && p->name && cata_name_eq(p->name, c->name)) ||
            (p->contype == CONS_UNIQUE && same_keys(p->cols, c->keys));
    else
      hit = p->contype == 0 && c->name && p->name && cata_name_eq(p->name, c->name);
    if (!hit) continue;
    c->enabled = p->enable;
    // Stored negated; register_constraints negates it again for the row.
    c->x_bool1 = !p->validate;
    c->x_bool2 = p->cascade;
    c->x_text2 = p->exceptions;
    return;
  }
}

// For a CHECK tied to a column, the column replaces the quoted placeholder: "VALUE" > 0 on QTY
// becomes "QTY" > 0. A null x_text1 leaves the text as printed.
char *make_cooked_expr(ConstraintDef *c) {
  std::string text = strof(c->check_expr);
  if (c->x_text1) {
    std::string col = "\"";
    col += c->x_text1;
    col += '"';
    const std::string value = "\"VALUE\"";
    // The search resumes behind the inserted name; restarting at the match would never end for a
    // column itself called VALUE.
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + col.size()))
      text.replace(at, value.size(), col);
  }
  c->cooked = mc_strdup(curr_mem(), text.c_str());
  return c->cooked;
}

List *process_table_elements(int32_t db, CreateTabStmt *stmt) {
  const char *tab = stmt->rel_name;
  for (List *a = stmt->elements; a; a = a->next) {
    if (!is_a(lfirst(a), T_ColumnSpec)) continue;
    for (List *b = a->next; b; b = b->next)
      if (is_a(lfirst(b), T_ColumnSpec) &&
          cata_name_eq(((ColumnSpec *)lfirst(a))->col_name, ((ColumnSpec *)lfirst(b))->col_name))
        raise_at(lfirst(b), ERR_SAME_NAME_FIELD, ((ColumnSpec *)lfirst(b))->col_name);
  }
  List *keys = nullptr, *cons = nullptr, *cols = nullptr;
  int n = 0;
  int64_t len = 0;
  bool rowver = false;
  for (List *e = stmt->elements; e; e = e->next) {
    auto *node = (Node *)lfirst(e);
    if (is_a(node, T_ConstraintDef)) {
      auto *c = (ConstraintDef *)node;
      // Comes before add_key and add_check, which give an unnamed constraint a generated name that
      // would then take part in the match by name.
      preprocess_constraint(c, stmt->constraint_props);
      if (c->contype == CONS_PK || c->contype == CONS_UNIQUE)
        add_key(c, keys, cons);
      else if (c->contype == CONS_CHECK)
        add_check(c, nullptr, cons);
      continue;
    }
    if (is_a(node, T_FkConstraint)) {
      cons = lappend(cons, node);
      continue;
    }
    if (!is_a(node, T_ColumnSpec)) zm_raise(ERROR, 25, (int)node_tag(node));
    auto *col = (ColumnSpec *)node;
    ++n;
    transformConstraintAttrs(col->constraints);
    // Appended before the loop, so the identity column's UNIQUE constraint is named and listed by
    // the same code as a written one.
    if (col->is_serial) col->constraints = lappend(col->constraints, unique_on(col->col_name));
    // Tells a stated NULL or NOT NULL from the initial x_bool. Repeating the same clause passes,
    // while stating both raises the conflict.
    bool seen_null = false;
    for (List *q = col->constraints; q; q = q->next) {
      auto *qn = (Node *)lfirst(q);
      if (is_a(qn, T_FkConstraint)) {
        auto *fk = (FkConstraint *)qn;
        fk->fk_attrs = lappend(nullptr, make_key_ident(col->col_name));
        cons = lappend(cons, fk);
        continue;
      }
      auto *c = (ConstraintDef *)qn;
      preprocess_constraint(c, stmt->constraint_props);
      switch (c->contype) {
        case CONS_NULL:
          if (seen_null && col->x_bool) raise_at(c, ERR_NULL_CONFLICT, tab, col->col_name);
          seen_null = true;
          col->x_bool = false;
          break;
        case CONS_NOT_NULL:
          if (seen_null && !col->x_bool) raise_at(c, ERR_NULL_CONFLICT, tab, col->col_name);
          seen_null = true;
          col->x_bool = true;
          break;
        case CONS_DEFAULT:
          if (col->is_serial) raise_at(c, 920, col->col_name);
          if (col->x_node) raise_at(c, ERR_MULT_DEF_VAL, tab, col->col_name);
          col->x_node = c->check_expr;
          break;
        case CONS_CHECK:
          add_check(c, col->col_name, cons);
          break;
        case CONS_PK:
        case CONS_UNIQUE:
          if (!c->keys) c->keys = lappend(nullptr, make_key_ident(col->col_name));
          add_key(c, keys, cons);
          break;
        default:
          break;
      }
    }
    // A domain's base type, rules and check, under what the column says.
    ConstraintDef *domain_check = nullptr;
    // Runs after the loop because seen_null tells it whether the column stated its own
    // nullability. The type is read only afterwards, since the domain may supply it.
    if (apply_column_domain(db, col, seen_null, &domain_check) && domain_check)
      add_check(domain_check, col->col_name, cons);
    auto *tn = (Typenam *)col->type_name;
    DType dt = parse_typenam(db, tn, nullptr);
    if (!dt.type) raise_at(tn, ERR_TYPE_NO_EXIST, tn->name);
    if (dt.type->type_id >= 48 && dt.type->udt_id == 0) raise_at(tn, 485, tn->name);
    if (col->is_serial && dt.type->type_id != TID_I4 && dt.type->type_id != TID_I8) raise_at(col, 908, col->col_name);
    if (dt.type->type_id == TID_ROWVER) {
      if (rowver) raise_at(col, ERR_FIELD_EXIST1, tab, tn->name);
      rowver = true;
    }
    len += col_len(dt.type, tn);
    cols = lappend(cols, col);
  }
  // One bit per column rounded up to whole bytes, plus 20. Each column also adds an offset of 1
  // byte while the lengths total less than 256, otherwise 2. Ten columns with a total length of
  // 300 give 22 + 300 + 20 = 342.
  int64_t header = (n + 7) / 8 + 20;
  int64_t offsets = len < 256 ? n : 2 * (int64_t)n;
  if (header + len + offsets > ROW_LIMIT) zm_raise(ERROR, 918);
  // Replaced only now, because the loop above walks the old list. The returned keys are also in
  // x_list.
  stmt->elements = cols;
  stmt->x_list = cons;
  return keys;
}

bool check_check_val(const Table *tab, List *columns, const char *text) {
  if (tab != nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Each new column as a typed NULL of a derived table, so the condition
  // resolves its names and types exactly as it will over the stored table.
  std::string sql = "SELECT 0 FROM (SELECT ";
  // A column QTY of type INT with the text QTY > 0 gives, quoting aside, SELECT 0 FROM (SELECT
  // CAST(NULL AS INT) QTY FROM DUAL) "~TMP" WHERE QTY > 0.
  bool first = true;
  for (List *l = columns; l; l = l->next) {
    auto *col = (ColumnSpec *)lfirst(l);
    if (!first) sql += ", ";
    first = false;
    sql += "CAST(NULL AS ";
    sql += strof(col->type_name);
    sql += ") ";
    tab_rows::append_std_name(sql, col->col_name);
  }
  sql += " FROM DUAL) \"~TMP\" WHERE ";
  sql += text;
  try {
    List *stmts = parse_str(sql.c_str(), false, 0);
    if (stmts == nullptr || stmts->next != nullptr || !is_a((Node *)lfirst(stmts), T_SelectStmt)) return false;
    Query *q = parse_select(nullptr, (Node *)lfirst(stmts), 0, nullptr);
    return q != nullptr && q->where != nullptr && q->params == nullptr && q->sublinks == nullptr;
  } catch (ZMEx1 &) {
    // Here an analysis error is just a negative answer, so it is cleared from the thread.
    // Exceptions of other types pass on.
    clear_error();
    return false;
  }
}

int32_t serial_sequence(int32_t db, int32_t owner, int32_t table_id, const SerialOpt *opt, int64_t max_val,
                        std::optional<int64_t> first) {
  int64_t seed = opt != nullptr && opt->seed != nullptr ? intVal(opt->seed) : 1;
  int64_t step = opt != nullptr && opt->step != nullptr ? intVal(opt->step) : 1;
  if (step == 0) step = 1;
  // Start and minimum differ only when first is given: seed 1 with first 501 starts at 501 and
  // keeps 1 as the minimum.
  int id = cmd_create_sequence(db, nullptr, 1, false, first.value_or(seed), seed, max_val, step, 100, true, nullptr);
  reg_depend(db, OBJT_SEQ, 1, id, OBJ_TYPE_TABLE, owner, table_id);
  return id;
}

// Column numbers start at 0 and follow the list order. The list may hold only ColumnSpec nodes, as
// each element is cast without a check, and their resolved_type must be filled in.
void process_columns(int32_t db, int32_t owner, int32_t table_id, List *columns) {
  int32_t i = 0;
  for (List *l = columns; l; l = l->next, ++i) {
    auto *col = (ColumnSpec *)lfirst(l);
    auto *tn = (Typenam *)col->type_name;
    ColRowDef c{};
    c.name = col->col_name;
    c.col_no = i;
    c.type_name = get_type_full_name((const TType *)tn->resolved_type);
    c.scale = tn->typmod;
    c.varying = tn->varying;
    c.not_null = col->x_bool;
    c.ts_kind = tn->is_timestamp ? (char)tn->auto_update : 'n';
    if (col->is_serial) {
      c.is_serial = true;
      // Overrides a NULL clause written on the identity column.
      c.not_null = true;
      c.serial_id = serial_sequence(db, owner, table_id, (SerialOpt *)col->serial, INT32_MAX);
    }
    check_default_expr(db, tn, col->x_node);
    char *def = col->x_node ? strof(col->x_node) : nullptr;
    c.def_val = def;
    reg_attr(db, table_id, c, col->comment);
    reg_def_constraint_depend(db, owner, table_id, def);
  }
}

// Foreign keys are skipped, and constraint kinds without a case get no row. A CHECK needs its
// cooked text by now, which add_check produced.
void register_constraints(int32_t db, int32_t table_id, List *constraints) {
  for (List *l = constraints; l; l = l->next) {
    if (!is_a(lfirst(l), T_ConstraintDef)) continue;
    auto *c = (ConstraintDef *)lfirst(l);
    const char *type;
    const char *define;
    switch (c->contype) {
      case CONS_NOT_NULL:
        type = "N";
        define = c->keys ? key_cols_text(lappend(nullptr, lfirst(c->keys))) : "";
        break;
      case CONS_DEFAULT:
        type = "D";
        define = strof(c->check_expr);
        break;
      case CONS_CHECK:
        type = "C";
        define = c->cooked;
        break;
      case CONS_PK:
        type = "P";
        define = key_cols_text(c->keys);
        break;
      case CONS_UNIQUE:
        type = "U";
        define = key_cols_text(c->keys);
        break;
      default:
        continue;
    }
    // Recorded as written: DISABLE and NOVALIDATE are kept.
    reg_constraint_row(db, table_id, ConsRow{c->name, type, define, c->enabled, !c->x_bool1});
  }
}
