/*
 * Turns the parsed CREATE, ALTER and DROP DOMAIN statements into catalog changes, and gives table
 * creation the means to expand a column typed by a domain into a plain base type with rules. A
 * domain lives in two places that must agree: its SYS_DOMAINS row, found by id, and its object
 * registry entry, through which names are turned into ids. Defaults and checks are validated by
 * analysing them, stored as printed SQL, and parsed back into fresh trees whenever a column uses
 * the domain. For a new table, apply_column_domain has to run before reg_column_domains, which
 * relies on the domain name the former leaves in the Typenam. Each statement runs inside one
 * DdlFrame and reaches finish() only if nothing raised.
 */
#include "stmt/ddl/ddl_domain.h"

#include <strings.h>

#include <memory>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cata_rec.h"
#include "catalog/core/db_counter.h"
#include "catalog/cursor/cata_field.h"
#include "catalog/cursor/cscan.h"
#include "catalog/cursor/cscan_key.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/sysdb/schema.h"
#include "catalog/table/cata_row_int.h"
#include "catalog/systab/sys_defs.h"
#include "stmt/ddl/ddl_frame.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_schema.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/nodes/query_nodes.h"
#include "storage/txn/glock_if.h"
#include "types/ttype.h"

namespace {

using tab_rows::FieldText;

constexpr int AUDIT_DOMAIN = 30;
constexpr int DM_ACT_ALTER = 26;
// These are compared with ConstraintDef::contype, and C_CHECK is also written into the constraint
// that apply_column_domain builds.
constexpr int C_NULL = 1, C_NOT_NULL = 2, C_DEFAULT = 3, C_CHECK = 4;
constexpr int ERR_DUP_RULE = 921, ERR_NULL_CLASH = 1014, ERR_BAD_DEFAULT = 1015, ERR_BAD_CHECK = 1016,
              ERR_HAS_DEFAULT = 1017, ERR_NO_CHECK = 1021, ERR_DOMAIN_USED = 1022, ERR_NO_DOMAIN = 1023;
// Stored as CONS_NAME when a check was written without a name, so such a check can still be
// dropped, under this name.
constexpr const char *kDefCheckName = "CHK_VAL";

Table *domains_tab() { return open_sys_table(sys_tab_pos("SYS_DOMAINS")); }

// A written name after resolution: the schema's id and the bare last part.
struct Name2 {
  int32_t schema;
  std::string name;
};

// [ignored.]schema.name in the session's database.
Name2 resolve_name(int32_t db, const char *written) {
  // "D" gives the session's schema and "D"; "S.D" looks up S; "X.S.D" also looks up S and never
  // reads X; four parts raise 279.
  std::vector<std::string> parts = ddl_name_parts(written);
  if (parts.size() > 3) zm_raise(ERROR, 279, parts[0].c_str());
  Name2 n{curr_thd->schema_id, parts.back()};
  if (parts.size() >= 2) {
    n.schema = get_schema_id(db, parts[parts.size() - 2].c_str());
    if (n.schema < 1) zm_raise(ERROR, 280, parts[parts.size() - 2].c_str());
  }
  return n;
}

// True when a domain of that name would clash with the new one.
bool name_taken(int32_t db, int32_t schema, const char *name, bool global, int32_t except_id) {
  // Scans all domains of the database rather than one schema's, because a global domain clashes
  // across schemas. Names compare without regard to case.
  std::unique_ptr<CScan> cs(new CScan(db, domains_tab(), nullptr, nullptr, false));
  if (!cs->begin()) return false;
  while (cs->next()) {
    // ALTER ... OWNER TO passes the domain's own id here; without this skip a global domain would
    // always clash with itself.
    if (get_field_i4(cs.get(), "DOMAIN_ID") == except_id) continue;
    FieldText n(get_field_str(cs.get(), "DOMAIN_NAME"));
    if (strcasecmp(n.c_str(), name) != 0) continue;
    // Either side being global is enough. A local D in schema 5 and a new local D in schema 6 can
    // coexist, but if one of them is global the name is taken.
    if (global || get_field_bool(cs.get(), "IS_GLOBAL") || get_field_i4(cs.get(), "SCHEMA_ID") == schema) return true;
  }
  return false;
}

// A name that belongs to another kind of object, such as a table, is answered with 1023 just like
// an unknown one.
ObjInfo find_domain(int32_t db, const char *name) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_DOMAIN) zm_raise(ERROR, ERR_NO_DOMAIN, name);
  return oi;
}

// The domain an ALTER or DROP (`act`) names, audited, with the right to
// `act` checked: the right is the schema's, not the domain's own.
ObjInfo domain_for(DdlFrame &frame, const char *name, int act) {
  // Made before the lookup and the right check, so the audit call has happened even when one of
  // those raises.
  frame.audit(AUDIT_DOMAIN, 0, 0, name, OBJT_DOMAIN, act);
  ObjInfo oi = find_domain(frame.db(), name);
  frame.check_right(0, (int32_t)oi.schema_id, 0, OBJT_DOMAIN, act);
  return oi;
}

// Returns the cursor standing on the domain's row, so the caller can read, update or remove it
// directly. A registry entry without a row raises 1023 too; the name serves only that message.
std::unique_ptr<CScan> domain_row(int32_t db, int32_t id, bool modify, const char *name) {
  ZMVar k = int_key(id);
  std::unique_ptr<CScan> cs(new CScan(db, domains_tab(), "DOMAIN_ID", &k, modify));
  if (!cs->begin() || !cs->next()) zm_raise(ERROR, ERR_NO_DOMAIN, name);
  return cs;
}

// An analysis that fails at level 3 or below answers false; the error is
// not left on the thread.
template <class F>
bool analyses(F f) {
  try {
    return f();
  } catch (ZMEx &e) {
    // Only errors above level 3 travel on. For the others the callers raise their own 1015 or 1016
    // in place of the analysis error.
    if (e.level > ERROR) throw;
    clear_error();
    return false;
  }
}

// The word of the result is what CREATE stores as PRECI_SCALE; ALTER feeds it back as typmod and
// resolves the type again.
DType domain_type(int32_t db, Typenam *t) {
  DType d = parse_typenam(db, t, nullptr);
  if (d.type == nullptr) zm_raise(ERROR, ERR_TYPE_NO_EXIST, t->name ? t->name : "");
  return d;
}

// A copy of the row's fields that outlives the scan it was read from. The has_ flags record
// whether the field was null, apart from what its text is.
struct DomainDef {
  int32_t id = 0, owner = 0;
  std::string type_name;
  int32_t scale = -1;
  bool varying = false;
  bool not_null = false;
  bool has_def = false, has_check = false;
  std::string def_val, check_val;
};

// The domain a column's type name denotes: by name in the current schema
// (or as qualified) through the object registry.
bool find_domain_def(int32_t db, const char *name, DomainDef &out) {
  // Answers false instead of raising, because a column's type name may turn out to be no domain at
  // all.
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_DOMAIN) return false;
  ZMVar k = int_key((int32_t)oi.obj_id);
  std::unique_ptr<CScan> cs(new CScan(db, domains_tab(), "DOMAIN_ID", &k, false));
  if (!cs->begin() || !cs->next()) return false;
  out.id = (int32_t)oi.obj_id;
  out.owner = get_field_i4(cs.get(), "USER_ID");
  FieldText tn(get_field_str(cs.get(), "TYPE_NAME"));
  out.type_name = tn.c_str();
  out.scale = get_field_i4(cs.get(), "PRECI_SCALE");
  out.varying = get_field_bool(cs.get(), "VARYING") == 1;
  out.not_null = get_field_bool(cs.get(), "NOTNULL") != 0;
  if ((out.has_def = !cata_test_null(cs.get(), "DEF_VAL"))) {
    FieldText d(get_field_str(cs.get(), "DEF_VAL"));
    out.def_val = d.c_str();
  }
  if ((out.has_check = !cata_test_null(cs.get(), "CHECK_VAL"))) {
    FieldText c(get_field_str(cs.get(), "CHECK_VAL"));
    out.check_val = c.c_str();
  }
  return true;
}

// A stored expression text as a tree: the WHERE of a query over DUAL.
Node *parse_stored_expr(const std::string &text) {
  // For the text VALUE > 0 this parses SELECT 1 FROM "DUAL" WHERE VALUE > 0 and takes the
  // condition out. The tree is parsed but not analysed, so VALUE is still a plain identifier that
  // can be renamed.
  std::string sql = "SELECT 1 FROM \"DUAL\" WHERE " + text;
  List *stmts = parse_str(sql.c_str(), false, 0);
  return ((SelectStmt *)lfirst(stmts))->where;
}

// A default is a value, not a condition, so it is parsed as the only item of a select list and
// taken from there.
Node *parse_stored_value(const std::string &text) {
  std::string sql = "SELECT " + text + " FROM \"DUAL\"";
  List *stmts = parse_str(sql.c_str(), false, 0);
  return ((TargetItem *)lfirst(((SelectStmt *)lfirst(stmts))->targets))->val;
}

}  // namespace

bool apply_column_domain(int32_t db, ColumnSpec *col, bool seen_null, ConstraintDef **check) {
  *check = nullptr;
  auto *tn = (Typenam *)col->type_name;
  // A type that is already resolved, or has no name to look up, is left alone. The next test lets
  // a built-in type win over a domain of the same name.
  if (tn == nullptr || tn->type_id != 0 || tn->resolved_type != nullptr || tn->name == nullptr) return false;
  if (get_type(tn->name) != nullptr) return false;
  DomainDef d;
  if (!find_domain_def(db, tn->name, d)) return false;
  // The domain's name must be saved before name is overwritten with the base type;
  // reg_column_domains finds the domain again through x_text.
  tn->x_text = tn->name;
  tn->name = mc_strdup(curr_mem(), d.type_name.c_str());
  tn->typmod = d.scale;
  // A varying text domain keeps its columns varying: a fixed column is
  // stored, and keyed, at its full width.
  tn->varying = d.varying;
  // The flag is only ever raised here: a domain without NOT NULL does not undo what the column
  // itself says.
  if (d.not_null && !seen_null) col->x_bool = true;
  if (d.has_def && col->x_node == nullptr) col->x_node = parse_stored_value(d.def_val);
  if (d.has_check) {
    Node *cond = parse_stored_expr(d.check_val);
    // For a column QTY the check VALUE > 0 becomes QTY > 0. The tree was parsed just for this
    // column, so renaming in place touches no other user of the domain.
    chg_ident_name(cond, "VALUE", col->col_name);
    auto *c = make_node<ConstraintDef>();
    c->contype = C_CHECK;
    c->check_expr = cond;
    c->enabled = 1;
    *check = c;
  }
  return true;
}

// Needs the table's id, so it comes after the table has one. Columns without a saved domain name
// are skipped, and so is a name that no longer finds a domain.
void reg_column_domains(int32_t db, int32_t owner, int32_t table_id, List *columns) {
  for (List *l = columns; l; l = l->next) {
    auto *tn = (Typenam *)((ColumnSpec *)lfirst(l))->type_name;
    if (tn == nullptr || tn->x_text == nullptr) continue;
    DomainDef d;
    if (find_domain_def(db, tn->x_text, d)) reg_depend(db, OBJT_DOMAIN, d.owner, d.id, OBJ_TYPE_TABLE, owner, table_id);
  }
}

// The expression is analysed against a new, empty SELECT, then cast to the domain's type and
// scale. A null result of the cast counts as failure just as a caught error does.
bool check_domain_def_val(TType *type, int32_t scale, Node *expr) {
  return analyses([&] {
    Query *q = make_query(QK_SELECT, nullptr, 0);
    Expr *e = parse_expr(q, expr);
    return cast_expr(q, e, type, scale) != nullptr;
  });
}

// For INT and VALUE > 0 the probe is SELECT 1 FROM (SELECT CAST(NULL AS INT) "VALUE" FROM "DUAL")
// "DOMAIN_TMP_TABLE" WHERE (VALUE > 0). It is only parsed and analysed here, not run.
bool check_domain_chk_cons(int32_t, Node *type_name, Node *cond) {
  return analyses([&] {
    // One column "VALUE" of the domain's type in the only FROM entry.
    std::string sql = "SELECT 1 FROM (SELECT CAST(NULL AS ";
    sql += strof(type_name);
    sql += ") \"VALUE\" FROM \"DUAL\") \"DOMAIN_TMP_TABLE\" WHERE (";
    sql += strof(cond);
    sql += ")";
    List *stmts = parse_str(sql.c_str(), false, 0);
    Query *q = parse_select(nullptr, (Node *)lfirst(stmts), 0, nullptr);
    Expr *e = q->where;
    // Analysing without an error is not enough: the condition must also have the BOOLEAN type,
    // since its text will later stand as a column's check.
    return e && e->type && e->type->type_id == TID_BOOL;
  });
}

void ddl_create_domain(CreateDomainStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  frame.audit(AUDIT_DOMAIN, 0, 0, stmt->domain_name, OBJT_DOMAIN, ACT_CREATE);
  Name2 n = resolve_name(db, stmt->domain_name);
  // Comes before name_taken and the inserts, so the test and the registration of the name happen
  // under the same lock.
  frame.lock_catalog();
  frame.check_right(0, n.schema, 0, OBJT_DOMAIN, ACT_CREATE);
  ddl_make_schema_row(db, n.schema);
  int32_t owner = frame.user();
  // A domain made in another's schema belongs to that schema's owner: user 7 creating in schema 9
  // owned by user 5 stores owner 5. If no owner is found, the session's user stays.
  if (n.schema != owner) {
    int32_t o = get_schema_owner(db, n.schema);
    if (o > 0) owner = o;
  }
  const bool global = stmt->is_global;
  if (name_taken(db, n.schema, n.name.c_str(), global, 0)) zm_raise(ERROR, 364, "DOMAIN", stmt->domain_name);
  int32_t id = alloc_oid(db);
  glock(ddl_obj_lock_id(db, id), LOCK_X, -1);
  auto *tn = (Typenam *)stmt->type_name;
  DType d = domain_type(db, tn);
  bool has_null = false, not_null = false;
  const char *def_text = nullptr, *check_text = nullptr, *check_name = nullptr;
  // Each kind of rule may appear once, and NULL excludes NOT NULL in either order. A plain NULL is
  // not stored; has_null exists only to detect repeats and the clash.
  for (List *l = stmt->constraints; l; l = l->next) {
    auto *c = (ConstraintDef *)lfirst(l);
    switch (c->contype) {
      case C_NULL:
        if (has_null) zm_raise(ERROR, ERR_DUP_RULE, "NULL");
        if (not_null) zm_raise(ERROR, ERR_NULL_CLASH, "NULL", "NOT NULL");
        has_null = true;
        break;
      case C_NOT_NULL:
        if (not_null) zm_raise(ERROR, ERR_DUP_RULE, "NOT NULL");
        if (has_null) zm_raise(ERROR, ERR_NULL_CLASH, "NOT NULL", "NULL");
        not_null = true;
        break;
      case C_DEFAULT:
        if (def_text) zm_raise(ERROR, ERR_DUP_RULE, "DEFAULT");
        if (!check_domain_def_val(d.type, d.word, c->check_expr)) zm_raise(ERROR, ERR_BAD_DEFAULT);
        def_text = strof(c->check_expr);
        break;
      case C_CHECK:
        if (check_text) zm_raise(ERROR, ERR_DUP_RULE, kDefCheckName);
        if (!check_domain_chk_cons(db, stmt->type_name, c->check_expr)) zm_raise(ERROR, ERR_BAD_CHECK);
        check_text = strof(c->check_expr);
        check_name = c->name ? c->name : kDefCheckName;
        break;
      default:
        zm_raise(ERROR, ERR_NO_SUPPORT);
    }
  }
  Table *t = domains_tab();
  CataRec cr(t);
  Record *r = cr.p();
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "DOMAIN_ID", id);
  set_field_i4(r, t, "SCHEMA_ID", n.schema);
  set_field_i4(r, t, "USER_ID", owner);
  set_field_str(r, t, "DOMAIN_NAME", n.name.c_str());
  set_field_str(r, t, "TYPE_NAME", d.type->name ? d.type->name : "");
  set_field_i4(r, t, "PRECI_SCALE", d.word);
  // Taken from the type as written, since apply_column_domain later copies it onto each column's
  // type.
  set_field_bool(r, t, "VARYING", tn->varying ? 1 : 0);
  set_field_bool(r, t, "NOTNULL", not_null ? 1 : 0);
  // Without a default or check the fields are not set; readers test them for null to tell whether
  // the rule exists.
  if (def_text) set_field_str(r, t, "DEF_VAL", def_text);
  if (check_text) {
    set_field_str(r, t, "CONS_NAME", check_name);
    set_field_str(r, t, "CHECK_VAL", check_text);
  }
  if (stmt->comment && *stmt->comment) set_field_dbstr(r, t, "COMMENTS", stmt->comment);
  set_field_bool(r, t, "IS_GLOBAL", global ? 1 : 0);
  set_field_bool(r, t, "IS_SYS", 0);
  ROWID rid{};
  insert_table_row(t, r, &rid, 0);
  // Lookups by name go through the registry, so without this entry ALTER, DROP and column types
  // could not find the new row.
  reg_obj_info(db, owner, n.schema, id, n.name.c_str(), OBJT_DOMAIN, false);
  frame.finish();
}

void ddl_alter_domain(AlterDomainStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *name = stmt->domain_name;
  const int32_t id = (int32_t)domain_for(frame, name, DM_ACT_ALTER).obj_id;
  close_depend_objs(db, OBJT_DOMAIN, id, -1, true, false);
  ddl_notify(db, id, NT_CHANGED, 0, nullptr);
  // Opened for modification because this same cursor writes the changes after the switch.
  auto cs = domain_row(db, id, true, name);
  Table *t = cs->table();
  FieldText type_name(get_field_str(cs.get(), "TYPE_NAME"));
  FieldText dom_name(get_field_str(cs.get(), "DOMAIN_NAME"));
  // Rebuilds the base type from the stored row, as the statement carries none. SET DEFAULT needs
  // it for the cast and the check action needs it as a node to print into its probe query.
  auto *tn = make_node<Typenam>();
  tn->name = mc_strdup(curr_mem(), type_name.c_str());
  tn->typmod = get_field_i4(cs.get(), "PRECI_SCALE");
  tn->varying = get_field_bool(cs.get(), "VARYING") == 1;
  DType d = domain_type(db, tn);
  CataRec cr(t);
  Record *r = cr.p();
  // Each action puts only the fields it changes into the record; the single update after the
  // switch writes them. An action that raises never reaches that update.
  switch (stmt->action) {
    case 1:
      if (!cata_test_null(cs.get(), "DEF_VAL")) zm_raise(ERROR, ERR_HAS_DEFAULT, name);
      if (!check_domain_def_val(d.type, d.word, stmt->default_expr)) zm_raise(ERROR, ERR_BAD_DEFAULT);
      set_field_str(r, t, "DEF_VAL", strof(stmt->default_expr));
      break;
    case 2:
      if (cata_test_null(cs.get(), "DEF_VAL")) zm_raise(ERROR, ERR_BAD_DEFAULT);
      // Storing null is what removes the rule, because find_domain_def derives has_def from the
      // null test.
      set_field_str(r, t, "DEF_VAL", nullptr);
      break;
    case 3:
      set_field_bool(r, t, "NOTNULL", 1);
      break;
    case 4:
      set_field_bool(r, t, "NOTNULL", 0);
      break;
    case 5: {
      auto *c = (ConstraintDef *)stmt->constraint;
      if (c == nullptr || !check_domain_chk_cons(db, (Node *)tn, c->check_expr)) zm_raise(ERROR, ERR_BAD_CHECK);
      set_field_str(r, t, "CONS_NAME", c->name ? c->name : kDefCheckName);
      set_field_str(r, t, "CHECK_VAL", strof(c->check_expr));
      break;
    }
    case 6: {
      FieldText cons(get_field_str(cs.get(), "CONS_NAME"));
      // A null CONS_NAME means there is no check to drop. The comparison ignores case, so chk_val
      // finds a check stored under the default name.
      if (cons.p == nullptr || strcasecmp(cons.c_str(), stmt->name ? stmt->name : "") != 0)
        zm_raise(ERROR, ERR_NO_CHECK, name, stmt->name ? stmt->name : "");
      set_field_str(r, t, "CONS_NAME", nullptr);
      set_field_str(r, t, "CHECK_VAL", nullptr);
      break;
    }
    case 7: {
      int32_t user = get_user_id(db, stmt->owner ? stmt->owner : "");
      if (user <= 0) zm_raise(ERROR, ERR_USER_NO_EXIST, stmt->owner ? stmt->owner : "");
      // The domain moves into the new owner's schema, which must not
      // hold a domain of that name already.
      bool global = get_field_bool(cs.get(), "IS_GLOBAL") != 0;
      if (name_taken(db, user, dom_name.c_str(), global, id)) zm_raise(ERROR, 364, "DOMAIN", name);
      set_field_i4(r, t, "USER_ID", user);
      // The user's id serves as the schema id as well, which is also how the name test above was
      // made.
      set_field_i4(r, t, "SCHEMA_ID", user);
      // The registry entry carries owner and schema, so it is replaced under the same id and name
      // to keep it in step with the row.
      delete_obj_info(db, id);
      reg_obj_info(db, user, user, id, dom_name.c_str(), OBJT_DOMAIN, false);
      break;
    }
    default:
      zm_raise(ERROR, ERR_NO_SUPPORT);
  }
  cs->update(r);
  frame.finish();
}

void ddl_drop_domain(DropDomainStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *name = stmt->domain_name;
  const int32_t id = (int32_t)domain_for(frame, name, ACT_DROP).obj_id;
  // Tested before anything is invalidated or removed, so a refused DROP leaves the domain and its
  // dependants as they were. With CASCADE the test is skipped.
  if (stmt->behavior == 0 && check_depend(db, id)) zm_raise(ERROR, ERR_DOMAIN_USED, name);
  invalidate_depend_objs(db, OBJT_DOMAIN, id, ddl_timeout, true, true, true);
  ddl_notify(db, id, NT_DROPPED, 0, nullptr);
  {
    // The inner block closes the cursor on the deleted row before the dependencies and the
    // registry entry are removed by id.
    auto cs = domain_row(db, id, true, name);
    cs->remove();
  }
  remove_depended(db, id, true);
  delete_obj_info(db, id);
  frame.finish();
}
