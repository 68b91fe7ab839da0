/*
 * Compiles triggers from their stored text and attaches them to their table or view, or lists them
 * for a database. compile_trigger is the common core: it wraps the trigger's body in a ProcDef
 * with row and flag parameters and has compile_proc_body build it. Its callers differ in what
 * failure means: loading keeps the trigger attached as invalid, creation frees it and raises,
 * recompilation records the outcome in the catalog. install_trig_objects connects these functions
 * to the table layer and to the notices of other nodes.
 */
#include "pl/objects/trig_obj.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/audit_cache.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/auth/user_login.h"
#include "catalog/cons/cons_expr_if.h"
#include "catalog/core/cache_obj.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/depend/depend.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/trig_rows.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/table.h"
#include "catalog/table/table_mgr.h"
#include "catalog/table/trig_door.h"
#include "pl/compiler/compiler.h"
#include "pl/objects/load_state.h"
#include "pl/objects/proc_depends.h"
#include "pl/objects/proc_obj.h"
#include "pl/objects/trig_fire.h"
#include "pl/objects/view_obj.h"
#include "pl/runtime/proc_env.h"
#include "pl/runtime/procedure.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/txn/glock_if.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/nodes/print.h"
#include "sql/plan/plan.h"
#include "sql/analyze/prog_door.h"
#include "types/ttype.h"

namespace {

constexpr int kToCreatorNoAuth = 926, kToCreatorLeafNoAuth = 927;
constexpr int kToFieldNoExist = 220, kToTrigNoExist = 204, kToLockBusy = 874, kToTrigInvalid = 899, kToCompileWarn = 597;
constexpr int kToActAlter = 26, kToAuditTrig = 10;
constexpr int kToModeIn = 1, kToModeInOut = 3;
constexpr int kToRowType = 1009;

// Clearing drops what was allocated in the context; the context itself then goes back to its
// owner. Null is accepted.
void free_ctx(MemCtx *m) {
  if (m == nullptr) return;
  m->clear(m);
  mc_free(mc_owner(m), m);
}

// The record lies in cata_mem and its name in a context of its own, to which the condition and
// column list are added later. It starts enabled and valid; trigger_of_row then overwrites both
// flags from the row.
Trigger *new_trigger(int32_t db, int32_t trig_id, int32_t schema, int32_t owner, const char *name) {
  auto *t = new (mc_alloc0(cata_mem, sizeof(Trigger))) Trigger();
  t->mem = create_link_mem(cata_mem, true);
  t->head.obj_id = trig_id;
  t->head.db_id = db;
  t->head.schema_id = schema;
  t->head.user_id = owner;
  t->head.obj_type = OBJT_TRIGGER;
  t->head.name = mc_strdup(t->mem, name ? name : "");
  t->db_id = db;
  t->enabled = 1;
  t->valid = 1;
  return t;
}

// The result has no body or condition yet, so `valid` here only repeats the row's flag until
// compile_trigger has run.
Trigger *trigger_of_row(const TrigRow &r) {
  Trigger *t = new_trigger(r.db_id, r.trig_id, r.schema_id, r.user_id, r.name.c_str());
  t->table_id = r.obj_id;
  t->timing = r.timing;
  t->events = r.events;
  t->level = r.level;
  t->enabled = r.enabled ? 1 : 0;
  t->valid = r.valid ? 1 : 0;
  t->is_tsql = strcasecmp(r.language.c_str(), "TSQL") == 0 ? 1 : 0;
  return t;
}

// Both strings are copied into the current memory, so the caller's may go away. The table name in
// compile_trigger does so at the end of its block, before the definition is compiled.
FuncArg *make_arg(const char *name, int mode, int type_id, const char *type_name) {
  auto *tn = make_node<Typenam>();
  tn->type_id = type_id;
  tn->name = mc_strdup(curr_mem(), type_name);
  auto *a = make_node<FuncArg>();
  a->name = mc_strdup(curr_mem(), name);
  a->mode = mode;
  a->type = (Node *)tn;
  return a;
}

// "SCHEMA"."TABLE" as a %ROWTYPE name resolves it from any schema.
std::string qualified(const Table *tab) {
  std::string s;
  // The schema name comes back as a block to be freed here. If there is none, the result is the
  // bare table name.
  if (char *sn = get_schema_name(tab->db_id, tab->schema_id)) {
    s = sn;
    mc_free(mc_owner(sn), sn);
    s += '.';
  }
  s += tab->name ? tab->name : "";
  return s;
}

// The WHEN condition over the table's columns, the row name `alias`
// standing for the table; null when it does not compile that way.
void *when_as(Table *tab, const char *define, int is_tsql, const char *alias, MemCtx *mem) {
  // The text is parsed afresh on each call because the renaming below changes the condition tree
  // in place; after a try with one alias, the tree could not serve for the other. With alias NEW
  // and table T, NEW.A > 5 becomes T.A > 5, which is then printed and parsed as a check condition.
  List *stmts = parse_str(define, false, is_tsql);
  auto *n = stmts ? (CreateTrigStmt *)lfirst(stmts) : nullptr;
  if (n == nullptr || !is_a((Node *)n, T_CreateTrigStmt) || n->when_cond == nullptr) return nullptr;
  chg_ident_name(n->when_cond, alias, tab->name);
  std::string text = strof(n->when_cond);
  if (cons_expr_if().parse_check_val == nullptr) return nullptr;
  return cons_expr_if().parse_check_val(mem, tab, text.c_str());
}

// Tries the new row's name first and the old row's second; each try renames only one of them.
// when_old is set only if the second try succeeds, and check_trig_cond picks the row by it. If
// both fail, when_cond stays null and compile_trigger records 483.
void compile_when(Table *tab, Trigger *trig, const CreateTrigStmt *n, const char *define) {
  const char *nw = n->new_alias ? n->new_alias : "NEW";
  const char *old = n->old_alias ? n->old_alias : "OLD";
  trig->when_old = false;
  trig->when_cond = when_as(tab, define, trig->is_tsql, nw, trig->mem);
  if (trig->when_cond == nullptr) {
    trig->when_cond = when_as(tab, define, trig->is_tsql, old, trig->mem);
    trig->when_old = trig->when_cond != nullptr;
  }
}

// Counts the names first so that one block holds them all, with room for one entry even when the
// list is empty. n_upd_cols grows only as names are resolved, so it covers just the filled entries
// if an unknown column raises 220.
void fill_upd_cols(Table *tab, Trigger *trig, List *cols) {
  int32_t n = 0;
  for (List *l = cols; l; l = l->next) ++n;
  trig->upd_cols = (int32_t *)mc_alloc0(trig->mem, (uint32_t)(sizeof(int32_t) * (size_t)(n ? n : 1)));
  trig->n_upd_cols = 0;
  for (List *l = cols; l; l = l->next) {
    const char *name = (const char *)lfirst(l);
    int32_t no = get_field_no(tab, name);
    if (no < 0) zm_raise(ERROR, kToFieldNoExist, name);
    trig->upd_cols[trig->n_upd_cols++] = no;
  }
}

void body_failed(Trigger *trig) {
  if (trig->body == nullptr) return;
  free_ctx(trig->body->mem);
  trig->body = nullptr;
}

// Builds, appends and compiles one trigger of a table from its row; one
// that does not compile stays attached, invalid.
Trigger *load_one(Table *tab, const TrigRow &r, List **list) {
  Trigger *t = trigger_of_row(r);
  *list = mc_lappend(cata_mem, *list, t);
  // compile_trigger acts as the trigger's owner, so the owner's rights are loaded ahead of it.
  load_user_auth_by_id(r.db_id, r.user_id);
  bool ok;
  try {
    ok = compile_trigger(r.db_id, tab, t, r.has_cond ? r.cond.c_str() : nullptr, r.define.c_str());
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    ok = false;
  }
  if (!ok) {
    clear_error();
    // Only a trigger whose row still says valid is reported; one already known to be invalid is
    // not reported again at each load.
    if (t->valid) report_trig_invalid(r.db_id, r.trig_id);
    t->valid = 0;
  }
  return t;
}

// The formal parameters from the types the compilation resolved (the
// analyser's parameter typing has no row types of tables).
void make_params(Procedure *p, ProcDef *def) {
  // Must run after compile_proc_body, which leaves the resolved types on the argument nodes; a
  // node without one raises 623. For a table trigger this gives five parameters, for a database
  // trigger three.
  for (List *a = def->args; a; a = a->next) {
    auto *arg = (FuncArg *)lfirst(a);
    auto *tn = (Typenam *)arg->type;
    auto *type = tn ? (TType *)tn->resolved_type : nullptr;
    if (type == nullptr) zm_raise(ERROR, 623, arg->name ? arg->name : "");
    auto *fp = (FParam *)mc_alloc0(p->mem, sizeof(FParam));
    fp->name = mc_strdup(p->mem, arg->name);
    fp->type = type->is_shared ? type : clone_type(p->mem, type);
    fp->prec = -1;
    fp->mode = arg->mode;
    p->params = mc_lappend(p->mem, p->params, fp);
  }
}

List *door_load(Table *tab) { return load_table_triggers(tab); }

}  // namespace

// Failure comes back in two ways, and callers must handle both: false, or a thrown error. An
// unknown column in the update list, for instance, throws from fill_upd_cols before the try block
// around the body is reached. If the body itself does not compile, the trigger keeps the body it
// had.
bool compile_trigger(int32_t db, Table *tab, Trigger *trig, const char *cond, const char *define) {
  ThdIdentity identity;
  identity.act_as(db, trig->head.schema_id, trig->head.user_id);
  LoadState state(curr_mem());
  List *stmts = parse_str(define, false, trig->is_tsql);
  auto *n = stmts ? (CreateTrigStmt *)lfirst(stmts) : nullptr;
  if (n == nullptr || !is_a((Node *)n, T_CreateTrigStmt)) {
    set_error(ERROR, 597, trig->head.name);
    return false;
  }
  if (tab && n->update_cols) fill_upd_cols(tab, trig, n->update_cols);
  // `cond` only tells that there is a condition and supplies the text for the error; the tree that
  // is compiled comes from `define`.
  if (tab && cond && *cond) {
    compile_when(tab, trig, n, define);
    if (trig->when_cond == nullptr) {
      set_error(ERROR, 483, cond, n->new_alias ? n->new_alias : "NEW");
      return false;
    }
  }
  // Table T and trigger G give @TRIG_T_G; without a table the name is @TRIG_PROC_G. A longer name
  // is cut at 299 characters.
  char name[300];
  if (tab)
    snprintf(name, sizeof name, "@TRIG_%s_%s", tab->name ? tab->name : "", trig->head.name);
  else
    snprintf(name, sizeof name, "@TRIG_PROC_%s", trig->head.name);
  auto *def = make_node<ProcDef>();
  def->name = mc_strdup(curr_mem(), name);
  // run_trigger pushes its arguments in exactly this order, so a change here needs the same change
  // there. The new row is passed in-out and the old row in only.
  if (tab) {
    std::string rt = qualified(tab);
    def->args = lappend(def->args, make_arg(n->new_alias ? n->new_alias : "NEW", kToModeInOut, kToRowType, rt.c_str()));
    def->args = lappend(def->args, make_arg(n->old_alias ? n->old_alias : "OLD", kToModeIn, kToRowType, rt.c_str()));
  }
  for (const char *flag : {"INSERTING", "UPDATING", "DELETING"})
    def->args = lappend(def->args, make_arg(flag, kToModeIn, 0, "BOOLEAN"));
  def->var_defs = n->var_defs;
  def->body = n->body;
  def->exceptions = n->exceptions;

  auto *p = (Procedure *)mc_alloc0(cata_mem, sizeof(Procedure));
  p->mem = create_link_mem(cata_mem, true);
  p->db_id = db;
  p->schema_id = tab ? tab->schema_id : 1;
  p->user_id = trig->head.user_id;
  p->name = mc_strdup(p->mem, name);
  p->obj_type = OBJT_TRIGGER;
  p->is_tsql = trig->is_tsql;
  // For a procedure of kind OBJT_TRIGGER this field holds the Trigger, not a PLPackage, so check
  // obj_type before following it.
  p->package = (PLPackage *)(void *)trig;
  try {
    compile_proc_body(p, def, define);
    make_params(p, def);
  } catch (ZMEx &e) {
    free_ctx(p->mem);
    mc_free(mc_owner(p), p);
    if (e.level > ERROR) throw;
    return false;
  }
  // The previous body is dropped only now, when its replacement is complete.
  body_failed(trig);
  trig->body = p;
  return true;
}

// System tables get no triggers. For other tables the list follows the order of the rows found,
// and that is the order in which try_run_triggers walks it.
List *load_table_triggers(Table *tab) {
  if (tab == nullptr || tab->is_sys) return nullptr;
  List *list = nullptr;
  for (const TrigRow &r : find_trig_rows(tab->db_id, tab->obj_id)) load_one(tab, r, &list);
  return list;
}

// Database triggers are filed under the database's id as their object id, hence db twice in the
// lookup. Unlike load_one, this writes VALID back as true when a trigger marked invalid compiles
// again.
List *load_database_triggers(int32_t db) {
  List *list = nullptr;
  for (const TrigRow &r : find_trig_rows(db, db)) {
    Trigger *t = trigger_of_row(r);
    list = mc_lappend(cata_mem, list, t);
    load_user_auth_by_id(db, r.user_id);
    bool ok;
    try {
      ok = compile_trigger(db, nullptr, t, nullptr, r.define.c_str());
    } catch (ZMEx &e) {
      if (e.level > ERROR) throw;
      ok = false;
    }
    if (ok && !r.valid) {
      set_trig_valid(db, r.trig_id, true);
      t->valid = 1;
    } else if (!ok) {
      clear_error();
      if (r.valid) report_trig_invalid(db, r.trig_id);
      t->valid = 0;
    }
  }
  return list;
}

void free_trigger_list(List *l) {
  for (List *c = l; c;) {
    // The link is read before the node that holds it is freed.
    List *next = c->next;
    free_trigger((Trigger *)lfirst(c));
    mc_free(mc_owner(c), c);
    c = next;
  }
}

void open_trigger(Table *tab, int32_t trig_id) {
  TrigRow r;
  // The comparison of object ids keeps a trigger of another table from being attached to this one.
  if (tab == nullptr || !find_trig_row(tab->db_id, trig_id, r) || r.obj_id != tab->obj_id) return;
  auto *list = (List *)tab->triggers;
  // Appending to an empty list changes its head, so load_one works on a local pointer that is
  // stored back afterwards.
  load_one(tab, r, &list);
  tab->triggers = list;
}

// Finds only triggers attached to a table or view that is already in the cache. If the owner is
// not cached the result is null, and nothing is loaded or compiled.
Trigger *open_trigger(int32_t db, int32_t schema, const char *name) {
  TrigRow r;
  if (!find_trig_row(db, schema, name, r)) return nullptr;
  auto *o = (ZMDBObj *)cache_get_obj(db, r.obj_id);
  List *list = nullptr;
  if (o != nullptr && o->obj_type == OBJ_TYPE_TABLE) list = (List *)static_cast<Table *>(o)->triggers;
  if (o != nullptr && o->obj_type == OBJT_VIEW) list = static_cast<View *>(o)->triggers;
  for (List *l = list; l; l = l->next)
    if (((Trigger *)lfirst(l))->head.obj_id == r.trig_id) return (Trigger *)lfirst(l);
  return nullptr;
}

// `prev` trails by one node so that the match can be unlinked; if the first node matches, the
// table's list head moves instead. An id that is not on the list changes nothing.
void close_trigger(Table *tab, int32_t trig_id) {
  if (tab == nullptr) return;
  List *prev = nullptr;
  for (auto *l = (List *)tab->triggers; l; prev = l, l = l->next) {
    auto *t = (Trigger *)lfirst(l);
    if (t->head.obj_id != trig_id) continue;
    if (prev)
      prev->next = l->next;
    else
      tab->triggers = l->next;
    mc_free(mc_owner(l), l);
    free_trigger(t);
    return;
  }
}

void close_table_triggers(Table *tab) {
  if (tab == nullptr) return;
  free_trigger_list((List *)tab->triggers);
  // The field is cleared so that no later walk or second close reaches the freed list.
  tab->triggers = nullptr;
}

// The body is handled first because its memory is a context separate from the trigger's. Freeing
// t->mem then takes the name, the WHEN condition and the column list, and the record itself goes
// last.
void free_trigger(Trigger *t) {
  if (t == nullptr) return;
  body_failed(t);
  free_ctx(t->mem);
  t->~Trigger();
  mc_free(mc_owner(t), t);
}

namespace {

// A trigger of a table (kind 5) or a view (kind 9, `tab` its column
// shape) compiled, checked, registered and appended to `list`.
void cre_trig(int32_t db, Table *tab, int owner_kind, List **list, int32_t schema, int32_t owner, int32_t trig_id,
              const char *name, int32_t timing, int32_t events, int32_t level, const char *cond, const char *define,
              const char *comment, int32_t creator) {
  // Until the append at the end the trigger belongs to this function alone, so each failing exit
  // below has to free it.
  Trigger *t = new_trigger(db, trig_id, schema, owner, name);
  t->table_id = tab->obj_id;
  t->timing = timing;
  t->events = events;
  t->level = level;
  bool ok;
  try {
    ok = compile_trigger(db, tab, t, cond, define);
  } catch (...) {
    free_trigger(t);
    throw;
  }
  if (!ok) {
    free_trigger(t);
    zm_raise0();
  }
  // The list mixes dependency items with access entries, and only the latter are tested. They are
  // checked against the creator, who may be a different user from the owner under whom the body
  // was compiled.
  for (List *l = t->body->depends; l; l = l->next) {
    void *e = lfirst(l);
    if (e == nullptr || !is_auth_entry(e) || check_trig_auth(creator, db, (const AuthChk *)e)) continue;
    free_trigger(t);
    // A missing right is recorded only as a notice. A higher level means that something else went
    // wrong during the check, and that error is raised in place of 926.
    if (curr_thd->err_level > NOTICE) zm_raise0();
    zm_raise(ERROR, kToCreatorNoAuth);
  }
  TrigDefine d;
  d.schema_id = schema;
  d.user_id = owner;
  d.obj_id = tab->obj_id;
  d.name = name;
  d.timing = timing;
  d.events = events;
  d.level = level;
  // An empty condition is registered as none, matching the test in compile_trigger.
  d.cond = cond && *cond ? cond : nullptr;
  d.define = define;
  d.comment = comment;
  try {
    reg_trigger(db, trig_id, d);
    reg_proc_depends(db, t->body->depends, owner, trig_id, OBJT_TRIGGER);
    // The owning table or view is registered as a dependency even if the body never names it.
    reg_depend(db, owner_kind, tab->user_id, tab->obj_id, OBJT_TRIGGER, owner, trig_id);
  } catch (...) {
    free_trigger(t);
    throw;
  }
  *list = mc_lappend(cata_mem, *list, t);
}

}  // namespace

void cata_cre_tab_trig(int32_t db, Table *tab, int32_t schema, int32_t owner, int32_t trig_id, const char *name,
                       int32_t timing, int32_t events, int32_t level, const char *cond, const char *define,
                       const char *comment, int32_t creator) {
  // The table's list head is stored back only after cre_trig returns, so a throw leaves the
  // table's triggers as they were.
  auto *list = (List *)tab->triggers;
  cre_trig(db, tab, OBJ_TYPE_TABLE, &list, schema, owner, trig_id, name, timing, events, level, cond, define, comment,
           creator);
  tab->triggers = list;
}

void cata_cre_view_trig(int32_t db, View *v, int32_t schema, int32_t owner, int32_t trig_id, const char *name,
                        int32_t timing, int32_t events, int32_t level, const char *define, const char *comment,
                        int32_t creator) {
  // The view's `tab` supplies the columns for the row parameters and the column list. No WHEN
  // condition is passed for a view's trigger.
  cre_trig(db, v->tab, OBJT_VIEW, &v->triggers, schema, owner, trig_id, name, timing, events, level, nullptr, define,
           comment, creator);
}

// Walks the access tree: an AND node needs both sides, an OR node needs one, a leaf asks
// sys_check_auth, and a null entry counts as granted. For x AND (y OR z) with y refused and x and
// z granted, the OR goes on to z and the result is true.
bool check_trig_auth(int32_t user, int32_t db, const AuthChk *entry) {
  if (entry == nullptr) return true;
  // Errors above notice level are cleared at each node, so a high err_level that cre_trig sees
  // afterwards comes from the check itself.
  if (curr_thd->err_level > NOTICE) clear_error();
  if (entry->op == AUTH_AND) return check_trig_auth(user, db, entry->left) && check_trig_auth(user, db, entry->right);
  if (entry->op == AUTH_OR) return check_trig_auth(user, db, entry->left) || check_trig_auth(user, db, entry->right);
  const int8_t kind = (int8_t)entry->obj_kind;
  if (sys_check_auth(db, user, entry->obj_id, entry->schema_id, entry->owner_id, kind, entry->op)) return true;
  char *name = get_obj_name(db, entry->obj_id);
  // Recorded as a notice naming the object; the statement fails with 926.
  set_error(NOTICE, kToCreatorLeafNoAuth, obj_type_name(kind), name ? name : "");
  // The name is freed only after set_error has been given it; an object without a name is reported
  // with an empty one.
  if (name) mc_free(mc_owner(name), name);
  return false;
}

// The trigger compiled here only shows that the text compiles and supplies the dependencies. The
// guard frees it on every exit, and run_logon_trigger builds its own from the rows. The user's id
// serves as both schema and owner.
void cata_cre_database_trig(int32_t db, int32_t user, int32_t trig_id, const char *name, int32_t timing,
                            int32_t events, int32_t level, const char *define, const char *comment) {
  Trigger *t = new_trigger(db, trig_id, user, user, name);
  t->table_id = db;
  t->timing = timing;
  t->events = events;
  t->level = level;
  struct Free {
    Trigger *t;
    ~Free() { free_trigger(t); }
  } guard{t};
  if (!compile_trigger(db, nullptr, t, nullptr, define)) zm_raise0();
  TrigDefine d;
  d.schema_id = user;
  d.user_id = user;
  d.obj_id = db;
  d.name = name;
  d.timing = timing;
  d.events = events;
  d.level = level;
  d.define = define;
  d.comment = comment;
  reg_trigger(db, trig_id, d);
  reg_proc_depends(db, t->body->depends, user, trig_id, OBJT_TRIGGER);
}

// Takes one of three paths after the row is read: a view's trigger is recompiled by rebuilding the
// view, a database trigger in a throwaway record, a table's trigger in place on the table's list.
// A failed compilation is written as VALID false with its dependants invalidated, and then 899 is
// raised.
void recompile_trigger(int32_t db, const char *name) {
  Thd *thd = curr_thd;
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_TRIGGER) zm_raise(ERROR, kToTrigNoExist, name);
  const int32_t id = (int32_t)oi.obj_id;
  if (enable_audit && thd->internal_exec == 0 && sys_state.load(std::memory_order_acquire) == 1) {
    int when = find_audit_def(db, thd->user_id, id, kToAuditTrig);
    if (when != 0) audit_reg(kToAuditTrig, db, (int32_t)oi.schema_id, id, name, OBJT_TRIGGER, kToActAlter, when);
  }
  TrigRow r;
  if (!find_trig_row(db, id, r)) zm_raise(ERROR, kToTrigNoExist, name);
  // Both tests are needed: a table or view could have an object id equal to the database's id, and
  // level 0 tells them apart.
  const bool on_db = r.obj_id == db && r.level == 0;
  Table *tab = nullptr;
  if (!on_db) {
    if (glock(tab_lock_id(db, r.obj_id), LOCK_X, ddl_timeout) == 0) zm_raise(ERROR, kToLockBusy);
    if (ObjInfo owner = get_obj_info(db, r.obj_id); owner.obj_type == OBJT_VIEW) {
      if (!sys_check_auth(db, thd->user_id, id, r.schema_id, r.user_id, (int8_t)OBJT_TRIGGER, kToActAlter))
        zm_raise(ERROR, ERR_NO_AUTH);
      // The view's record is built again, its triggers compiled, on next use.
      reg_undo_open_obj(db, r.obj_id);
      // The first call may return the cached record built earlier. Closing it makes the second
      // call build the view again and compile its triggers from the current rows.
      if (View *v = open_view_rec(db, r.obj_id)) close_view(v);
      View *v = open_view_rec(db, r.obj_id);
      Trigger *t = nullptr;
      for (List *l = v ? v->triggers : nullptr; l; l = l->next)
        if (((Trigger *)lfirst(l))->head.obj_id == id) t = (Trigger *)lfirst(l);
      // Loading keeps the row's VALID; a body that compiled makes it valid.
      if (t && t->body) {
        t->valid = 1;
        remove_depend(db, id);
        reg_proc_depends(db, t->body->depends, r.user_id, id, OBJT_TRIGGER);
        reg_depend(db, OBJT_VIEW, v->user_id, v->obj_id, OBJT_TRIGGER, r.user_id, id);
        if (thd->err_level > 1) clear_error();
        if (!r.valid) set_trig_valid(db, id, true);
        return;
      }
      clear_error();
      invalidate_depend_objs(db, OBJT_TRIGGER, id, 0, false, false, false);
      set_trig_valid(db, id, false);
      set_error(NOTICE, kToCompileWarn, name);
      zm_raise(ERROR, kToTrigInvalid, name);
    }
    // No lock is asked for because the exclusive one was taken above.
    tab = open_table(db, r.obj_id, LOCK_NONE);
    if (tab == nullptr) return;
  }
  // The right before anything changes, the cached trigger included.
  if (!sys_check_auth(db, thd->user_id, id, r.schema_id, r.user_id, (int8_t)OBJT_TRIGGER, kToActAlter))
    zm_raise(ERROR, ERR_NO_AUTH);
  // The old dependency rows go before the compilation. Success writes them anew from the fresh
  // body; a trigger that fails is left with none.
  remove_depend(db, id);
  bool ok;
  if (on_db) {
    // The record exists only for this compilation, as database triggers are not kept on any cached
    // object.
    Trigger *t = trigger_of_row(r);
    struct Free {
      Trigger *t;
      ~Free() { free_trigger(t); }
    } guard{t};
    load_user_auth_by_id(db, r.user_id);
    try {
      ok = compile_trigger(db, nullptr, t, nullptr, r.define.c_str());
    } catch (ZMEx &e) {
      if (e.level > ERROR) throw;
      ok = false;
    }
    if (ok) reg_proc_depends(db, t->body->depends, r.user_id, id, OBJT_TRIGGER);
  } else {
    // Other nodes are told before the local copy is replaced; their handler closes the table,
    // which then loads the trigger on next use.
    ddl_notify(db, r.obj_id, NT_REOPEN_TRIG, id, nullptr);
    // A rollback closes the table, which then loads the committed state.
    reg_undo_open_obj(db, r.obj_id);
    close_trigger(tab, id);
    auto *list = (List *)tab->triggers;
    Trigger *t = trigger_of_row(r);
    // Attached before it is compiled, so a trigger that fails stays on the table with valid 0. An
    // enabled one then makes try_run_triggers refuse the change with 899; it does not silently go
    // missing.
    list = mc_lappend(cata_mem, list, t);
    tab->triggers = list;
    load_user_auth_by_id(db, r.user_id);
    try {
      ok = compile_trigger(db, tab, t, r.has_cond ? r.cond.c_str() : nullptr, r.define.c_str());
    } catch (ZMEx &e) {
      if (e.level > ERROR) throw;
      ok = false;
    }
    t->valid = ok ? 1 : 0;
    if (ok) {
      reg_proc_depends(db, t->body->depends, r.user_id, id, OBJT_TRIGGER);
      reg_depend(db, OBJ_TYPE_TABLE, tab->user_id, tab->obj_id, OBJT_TRIGGER, r.user_id, id);
    }
  }
  if (ok) {
    if (thd->err_level > 1) clear_error();
    // VALID is written only when it changes; a row that was already valid is left as it is.
    if (!r.valid) set_trig_valid(db, id, true);
    return;
  }
  clear_error();
  invalidate_depend_objs(db, OBJT_TRIGGER, id, 0, false, false, false);
  set_trig_valid(db, id, false);
  set_error(NOTICE, kToCompileWarn, name);
  zm_raise(ERROR, kToTrigInvalid, name);
}

// Start-up wiring: the table layer loads, closes and fires triggers through g_trig_door, so these
// entries must be filled before a table with triggers is used.
void install_trig_objects() {
  g_trig_door.load_table_triggers = [](Table *tab) -> void * { return door_load(tab); };
  g_trig_door.close_table_triggers = close_table_triggers;
  g_trig_door.open_trigger = [](Table *tab, int32_t id) { open_trigger(tab, id); };
  g_trig_door.close_trigger = close_trigger;
  // Another node's changes: 23 created, 24 changed, 25 dropped.
  // A view's record is built again on next use. So is a table's for a new
  // or changed trigger: compiling the body here would lock the table, which
  // the sender holds until the notice is answered.
  set_obj_action(NT_CRE_TRIG, [](ZMDBObj *o, int, const ZMVar *) {
    if (o->obj_type == OBJT_VIEW) return close_view(static_cast<View *>(o));
    if (o->obj_type == OBJ_TYPE_TABLE) close_obj(o, 0);
  });
  set_obj_action(NT_REOPEN_TRIG, [](ZMDBObj *o, int, const ZMVar *) {
    if (o->obj_type == OBJT_VIEW) return close_view(static_cast<View *>(o));
    if (o->obj_type == OBJ_TYPE_TABLE) close_obj(o, 0);
  });
  // A drop needs no compilation, so the table's record stays and only the one trigger is unlinked
  // and freed. A view is closed as a whole here too.
  set_obj_action(NT_DROP_TRIG, [](ZMDBObj *o, int id, const ZMVar *) {
    if (o->obj_type == OBJT_VIEW) return close_view(static_cast<View *>(o));
    if (o->obj_type == OBJ_TYPE_TABLE) close_trigger(static_cast<Table *>(o), id);
  });
  g_trig_door.try_run_trigger = [](Table *tab, int level, int event, int phase, Record *nw, Record *old, bool marks,
                                   const uint8_t *set_cols) {
    return try_run_trigger(tab, level, event, phase, nw, old, marks, set_cols);
  };
  // For a table, the old record is removed and a new one compiled from the current row. The order
  // matters: close_trigger removes the first match by id, so opening first would leave two and
  // drop the old one only by its position.
  set_trig_reload([](void *owner, int trig_id) {
    auto *o = (ZMDBObj *)owner;
    if (o->obj_type == OBJT_VIEW) return close_view(static_cast<View *>(o));
    if (o->obj_type != OBJ_TYPE_TABLE) return;
    close_trigger(static_cast<Table *>(o), trig_id);
    open_trigger(static_cast<Table *>(o), trig_id);
  });
}
