/*
 * Creates or replaces a package's declaration and its body, and disassembles a package found by
 * id. Both creators open a DdlFrame, audit, take the catalog lock, deal with holders of the old
 * package, check rights, compile, write the catalog row and end with frame.finish(). A declaration
 * is stored as source text under a new or kept id; a body needs a declaration that opens, and is
 * compiled into that opened package. Refusals leave by an exception, before finish() is reached.
 */
#include "pl/ddl/pack_ddl.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/db_counter.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/pack_rows.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "pl/ddl/ext_lang.h"
#include "sql/nodes/list.h"
#include "exec/settings/sys_setting.h"
#include "pl/compiler/comp_pack.h"
#include "pl/objects/pack_obj.h"
#include "pl/runtime/pkg_inst.h"
#include "pl/objects/proc_depends.h"
#include "pl/runtime/disasm.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_schema.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kPackAudit = 26;
constexpr int kPackAlter = 26;
// Bits of the parse nodes' `replace` field: the first permits overwriting what exists, the second
// permits storing code that did not compile. A value of 3 asks for both.
constexpr int kPackReplace = 1, kPackForce = 2;
constexpr int kPackModiNew = 8, kPackModiReplace = 9;
constexpr int kPackErrName = 279, kPackErrSchema = 280, kPackErrTaken = 364, kPackErrSys = 1001;
constexpr int kPackErrSpec = 514, kPackErrNoSpec = 513, kPackErrTwice = 972, kPackErrVarLimit = 1074;
constexpr int kPackErrInvalid = 897;

// The statement's own stretch of the request.
std::string pack_written(const void *node) {
  const char *all = curr_thd->stmt_text ? curr_thd->stmt_text : "";
  auto *pn = (const ParseNode *)node;
  size_t n = strlen(all);
  // Positions 10 and 50 give the 40 bytes from offset 10. An empty or reversed range, a negative
  // start or an end past the text falls back to the whole request.
  if (pn->end_pos > pn->start_pos && pn->start_pos >= 0 && (size_t)pn->end_pos <= n)
    return std::string(all + pn->start_pos, (size_t)(pn->end_pos - pn->start_pos));
  return std::string(all);
}

// A registration on either the schema or the database is enough for the statement to be sent on
// through modi_send_ddl.
bool pack_captured(int32_t db, int32_t schema) {
  return cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db);
}

}  // namespace

void cre_pack_spec(PackDecl *decl) {
  DdlFrame frame;
  const int32_t db = frame.db();
  std::vector<std::string> parts = ddl_name_parts(decl->pack_name);
  if (parts.size() > 3) zm_raise(ERROR, kPackErrName, parts[0].c_str());
  const char *name = mc_strdup(curr_mem(), parts.back().c_str());
  frame.audit(kPackAudit, 0, 0, name, OBJT_PACKAGE, ACT_CREATE);
  int32_t schema = curr_thd->schema_id;
  // For a.b.c the name is c and the schema b; a single part takes the session's current schema. A
  // schema id below 1 means the lookup failed.
  if (parts.size() >= 2) {
    const std::string &sn = parts[parts.size() - 2];
    schema = get_schema_id(db, sn.c_str());
    if (schema < 1) zm_raise(ERROR, kPackErrSchema, sn.c_str());
  }
  frame.lock_catalog();
  ObjInfo oi = get_obj_info(db, schema, name);
  // A kept plan calling a member holds the package: wait for it before
  // anything of the old declaration goes.
  if (oi.obj_type == OBJT_PACKAGE) {
    refuse_held_program(db, (int)oi.obj_id, name);
    lock_program_x(db, (int)oi.obj_id, name);
  }
  // Before the checks: a refusal rolls the invalidation back with the
  // statement.
  if (oi.obj_type == OBJT_PACKAGE) invalidate_depend_objs(db, OBJT_PACKAGE, (int)oi.obj_id, ddl_timeout, true, true, true);
  const bool replace = oi.obj_type == OBJT_PACKAGE;
  // Type 0 means the name is free. Otherwise only a package can be replaced, and only with the
  // replace bit set; the right is then checked against the existing object and its owner, not
  // against the schema alone.
  if (oi.obj_type != 0) {
    if (oi.obj_type != OBJT_PACKAGE) zm_raise(ERROR, kPackErrTaken, obj_type_name(oi.obj_type), name);
    if (oi.is_sys && !g_sys_maint_mode.load(std::memory_order_relaxed))
      zm_raise(ERROR, kPackErrSys, obj_type_name(OBJT_PACKAGE), name);
    if (!(decl->replace & kPackReplace)) zm_raise(ERROR, kPackErrTaken, obj_type_name(OBJT_PACKAGE), name);
    frame.check_right((int32_t)oi.obj_id, schema, (int32_t)oi.user_id, OBJT_PACKAGE, kPackAlter);
  } else {
    frame.check_right(0, schema, 0, OBJT_PACKAGE, ACT_CREATE);
  }
  ddl_make_schema_row(db, schema);
  int32_t owner = frame.user();
  // A package made in another schema belongs to that schema's owner. The current user stays the
  // owner when the two ids are equal or no owner id above 0 is found.
  if (schema != owner) {
    int32_t o = get_schema_owner(db, schema);
    if (o > 0) owner = o;
  }

  bool warned = false;
  // Compile errors arrive in two ways: thrown, or collected in parse_errors, so both are tested.
  // The force bit forgives a thrown error only up to level ERROR; a more severe one goes on to the
  // caller.
  try {
    precompile_pack_spec(decl, nullptr);
  } catch (ZMEx &e) {
    if (!(decl->replace & kPackForce) || e.level > ERROR) throw;
    clear_error();
    warned = true;
  }
  if (curr_thd->parse_errors != nullptr) {
    if (!(decl->replace & kPackForce)) zm_raise(ERROR, kPackErrSpec, name);
    warned = true;
  }
  // A declaration that could never be opened is not stored.
  if (length(decl->x_list2) > PACK_VAR_LIMIT) zm_raise(ERROR, kPackErrVarLimit);

  const std::string spec = pack_written(decl);
  int32_t id = 0;
  PackRow row;
  // Replacing keeps the package id; the cached object is closed and the change announced before
  // the new text is written. A new id is locked exclusively before its row is registered.
  if (find_pack_row(db, schema, name, row)) {
    id = row.pack_id;
    if (auto *o = (ZMDBObj *)cache_get_obj(db, id)) close_obj(o, 0);
    ddl_notify(db, id, NT_CHANGED, 0, nullptr);
    replace_pack_spec(db, id, spec.c_str(), decl->comment);
  } else {
    id = alloc_pack_id(db);
    glock(ddl_obj_lock_id(db, id), LOCK_X, -1);
    register_pack(db, id, schema, owner, name, spec.c_str(), decl->comment);
  }
  if (pack_captured(db, schema))
    tab_ddl_if().modi_send_ddl(replace ? kPackModiReplace : kPackModiNew, db, schema, OBJT_PACKAGE, id, spec.c_str());
  frame.finish();
  // The forced statement has succeeded by now; the notice tells the client that the stored
  // declaration has errors.
  if (warned) set_error(NOTICE, kPackErrSpec, name);
}

void cre_pack_body(PackBody *body) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *written_name = body->pack_name ? body->pack_name : "";
  frame.audit(kPackAudit, 0, 0, written_name, OBJT_PACKAGE, ACT_CREATE);
  check_ext_lang_list(body->procs);
  frame.lock_catalog();
  // Error state left from earlier would blur the test after open_package, which reads err_no to
  // tell a declaration that no longer compiles from one that is absent.
  clear_error();
  // A kept plan calling a member holds the package: wait for it before
  // the body's code is replaced.
  if (ObjInfo held = get_obj_info(db, 0, written_name); held.obj_type == OBJT_PACKAGE) {
    refuse_held_program(db, (int)held.obj_id, written_name);
    lock_program_x(db, (int)held.obj_id, written_name);
  }
  PLPackage *p = open_package(db, 0, written_name, LOCK_X);
  // A declaration that no longer compiles: the open recorded 897.
  if (p == nullptr && curr_thd->err_no == kPackErrInvalid) zm_raise0();
  // A package that belongs to another database counts as having no declaration here.
  if (p == nullptr || p->db_id != db) zm_raise(ERROR, kPackErrNoSpec, written_name);
  const int32_t id = (int32_t)p->pack_id;
  frame.check_right(id, (int32_t)p->schema_id, (int32_t)p->user_id, OBJT_PACKAGE, kPackAlter);
  PackRow row;
  if (!find_pack_row(db, id, row)) zm_raise(ERROR, kPackErrNoSpec, written_name);
  // The first body needs no replace bit, since only the declaration exists so far; the bit and the
  // system-package rule matter once a body is stored.
  if (row.has_body) {
    if (row.is_sys && !g_sys_maint_mode.load(std::memory_order_relaxed))
      zm_raise(ERROR, kPackErrSys, obj_type_name(OBJT_PACKAGE), p->name);
    if (!(body->replace & kPackReplace)) zm_raise(ERROR, kPackErrTwice, p->name);
  }
  invalidate_depend_objs(db, OBJT_PACKAGE, id, ddl_timeout, true, true, true);
  // The old dependencies go before reg_proc_depends records those of the newly compiled body.
  remove_depend(db, id);
  // The new body brings its own initialiser: every session starts again.
  remove_package_instances(db, id);

  const std::string text = pack_written(body);
  const bool force = (body->replace & kPackForce) != 0;
  bool all_ok = false;
  try {
    // Without the force bit a failed compile ends in an exception, so code past these tests runs
    // with all_ok false only when forced. The body is then stored all the same, with the flag
    // recording its state.
    all_ok = compile_pack_body(p, curr_thd->stmt_text, body, force);
    // A raised error (1074, 266) says more than the summary.
    if (!all_ok && !force && curr_thd->err_level > NOTICE) zm_raise0();
    if (!all_ok && !force) zm_raise(ERROR, kPackErrSpec, p->name);
    p->all_ok = all_ok ? 1 : 0;
    reg_proc_depends(db, p->depends, (int32_t)p->user_id, id, OBJT_PACKAGE);
    set_pack_body(db, id, text.c_str(), all_ok);
    ddl_notify(db, id, NT_CHANGED, 0, nullptr);
    // Sent as a replacement even for a first body, because the package itself already exists
    // through its declaration.
    if (pack_captured(db, (int32_t)p->schema_id))
      tab_ddl_if().modi_send_ddl(kPackModiReplace, db, (int32_t)p->schema_id, OBJT_PACKAGE, id, text.c_str());
    frame.finish();
  } catch (...) {
    // The cached copy holds the body the catalog did not take.
    close_package(p);
    throw;
  }
  if (!all_ok) set_error(NOTICE, kPackErrSpec, written_name);
}

// Answers -1 when the package cannot be opened, leaving *out untouched; otherwise the result is
// the disassembler's own.
int32_t disassemble_package_by_id(int32_t db, int32_t pack_id, char **out) {
  PLPackage *p = open_package(db, pack_id, LOCK_S);
  if (p == nullptr) return -1;
  return disassemble_package(p, out);
}
