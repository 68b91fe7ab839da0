/*
 * Stores user-defined types: the declaration of an object, varray or nested table type, and the
 * body of an object type. A declaration builds the type in memory, writes its row and then hands
 * the type to the object cache; a body is compiled into the type already opened from there. Both
 * resolve the name, take the catalog lock and wait for programs holding an existing type before
 * changing it. Since the type lives in memory as well as in rows, each has catch blocks that free
 * or close it when a later step raises.
 */
#include "pl/ddl/udt_ddl.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/core/cache_db.h"
#include "catalog/core/cache_obj.h"
#include "catalog/core/db_counter.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/programs/udt_rows.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "pl/ddl/ext_lang.h"
#include "pl/objects/proc_depends.h"
#include "pl/objects/udt_obj.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_schema.h"
#include "storage/txn/glock_if.h"

namespace {

constexpr int kUdAudit = 27;
constexpr int kUdReplace = 1;
constexpr int kUdModiNew = 8, kUdModiReplace = 9;
constexpr int kUdErrName = 279, kUdErrSchema = 280, kUdErrTaken = 364, kUdErrSys = 1001, kUdErrDepended = 362;
constexpr int kUdErrElem = 486, kUdErrPlOnly = 485, kUdErrNothing = 488, kUdErrNotObject = 489;

std::string ud_written(const void *node) {
  const char *all = curr_thd->stmt_text ? curr_thd->stmt_text : "";
  auto *pn = (const ParseNode *)node;
  size_t n = strlen(all);
  // The end is exclusive: 4 and 9 give five bytes. A node without a usable range yields the whole
  // request.
  if (pn->end_pos > pn->start_pos && pn->start_pos >= 0 && (size_t)pn->end_pos <= n)
    return std::string(all + pn->start_pos, (size_t)(pn->end_pos - pn->start_pos));
  return std::string(all);
}

// [x.]schema.name: the schema id and the bare name.
int32_t ud_resolve(int32_t db, const char *written, std::string &name) {
  std::vector<std::string> parts = ddl_name_parts(written);
  if (parts.size() > 3) zm_raise(ERROR, kUdErrName, parts[0].c_str());
  name = parts.back();
  int32_t schema = curr_thd->schema_id;
  // With A.B.T the schema is B and the name T; A is not looked at. A single part uses the
  // session's current schema, and a schema id below 1 means it was not found.
  if (parts.size() >= 2) {
    const std::string &sn = parts[parts.size() - 2];
    schema = get_schema_id(db, sn.c_str());
    if (schema < 1) zm_raise(ERROR, kUdErrSchema, sn.c_str());
  }
  return schema;
}

// Equal ids mean the user's own schema. When no owner is found for another schema, the user
// becomes the owner.
int32_t ud_owner(int32_t db, int32_t schema, int32_t user) {
  if (schema == user) return user;
  int32_t o = get_schema_owner(db, schema);
  return o > 0 ? o : user;
}

// What an object type depends on by its declaration: the supertype and
// the attributes' stored types.
void reg_spec_depends(int32_t db, const TObject *t, int32_t owner, int32_t id) {
  if (t->super) reg_udt_depend(db, t->super->type, OBJT_UDT, owner, id);
  // Inherited attributes come first in attrs and are skipped, being covered by the supertype's own
  // entry: with 2 inherited out of 5, indexes 2, 3 and 4 are registered.
  for (int32_t i = t->super ? t->super->n_attrs : 0; i < t->n_attrs; ++i)
    reg_udt_depend(db, t->attrs[i].type, OBJT_UDT, owner, id);
}

}  // namespace

void ddl_cre_udt_spec(UdtDecl *decl) {
  DdlFrame frame;
  const int32_t db = frame.db();
  std::string bare;
  const int32_t schema = ud_resolve(db, decl->type_name, bare);
  const char *name = mc_strdup(curr_mem(), bare.c_str());
  // The name is resolved before this, so a bad name or unknown schema raises without an audit
  // record.
  frame.audit(kUdAudit, 0, 0, decl->type_name, OBJT_UDT, ACT_CREATE);
  // Asked without an object id, since the lookup comes later: a replacement needs the create right
  // on the schema as well.
  frame.check_right(0, schema, 0, OBJT_UDT, ACT_CREATE);
  frame.lock_catalog();
  ddl_make_schema_row(db, schema);
  const int32_t owner = ud_owner(db, schema, frame.user());
  ObjInfo oi = get_obj_info(db, schema, name);
  int32_t id = 0;
  const bool replace = oi.obj_type == OBJT_UDT;
  if (oi.obj_type == 0) {
    id = alloc_oid(db);
    glock(ddl_obj_lock_id(db, id), LOCK_X, -1);
  } else if (oi.obj_type != OBJT_UDT) {
    zm_raise(ERROR, kUdErrTaken, obj_type_name(oi.obj_type), name);
  } else {
    if (oi.is_sys) zm_raise(ERROR, kUdErrSys, obj_type_name(OBJT_UDT), name);
    if (!(decl->replace & kUdReplace)) zm_raise(ERROR, kUdErrTaken, obj_type_name(OBJT_UDT), name);
    id = (int32_t)oi.obj_id;
    // A type that others depend on cannot be redeclared, even with OR REPLACE. Replacing a body,
    // by contrast, invalidates the dependents and goes on.
    if (check_depend(db, id)) zm_raise(ERROR, kUdErrDepended, name);
    // A kept plan calling a member holds the type: wait for it before the
    // old declaration goes.
    refuse_held_program(db, id, name);
    lock_program_x(db, id, name);
    ddl_notify(db, id, NT_CHANGED, 0, nullptr);
    // The old declaration leaves the cache before the new one is added under the same id.
    if (auto *o = (ZMDBObj *)cache_get_obj(db, id)) close_obj(o, 0);
    // Its declaration's dependencies are registered anew below.
    remove_depend(db, id);
  }

  const std::string text = ud_written(decl);
  // Holds plain pointers into name, text and member_dt, which must all outlive the row write.
  UdtDefine d;
  d.schema_id = schema;
  d.user_id = owner;
  d.udt_type = decl->type_id;
  d.name = name;
  d.comment = decl->comment;
  UdtObj *u = nullptr;
  // Declared outside the branch that fills it, because d.member_dt points into it until the row is
  // written.
  std::string member_dt;
  if (decl->type_id == TID_OBJECT) {
    u = make_udt_obj(db, schema, owner, id, name, text.c_str(), decl, true);
    d.spec = text.c_str();
    if (u && u->info.super) d.super_id = u->info.super->type->obj_id;
  } else if (decl->type_id == TID_VARRAY || decl->type_id == TID_NTABLE) {
    auto *tn = (Typenam *)decl->elem_type;
    DType et = tn ? parse_typenam(db, tn, nullptr) : DType{};
    // A name that does not parse as a known type is looked up as a user-defined one, with schema
    // 0.
    if (!et.type && tn && tn->name) et.type = get_udt(db, 0, tn->name, LOCK_S);
    if (!et.type) {
      if (tn) {
        auto *pn = (const ParseNode *)tn;
        // Points the error at the element type within the request rather than at the whole
        // statement.
        curr_thd->err_start_pos = pn->start_pos;
        curr_thd->err_end_pos = pn->end_pos;
        curr_thd->err_start_loc = pn->start_loc;
        curr_thd->err_end_loc = pn->end_loc;
      }
      zm_raise(ERROR, kUdErrElem, tn && tn->name ? tn->name : "");
    }
    // A type id above 47 needs a catalog object behind it: id 50 with object id 0 is refused, with
    // object id 1234 it passes.
    if (et.type->type_id > 47 && et.type->obj_id == 0) zm_raise(ERROR, kUdErrPlOnly, tn->name ? tn->name : "");
    member_dt = get_type_full_name(et.type);
    d.member_dt = member_dt.c_str();
    d.member_scale = et.word;
    d.member_num = decl->max_size;
    // Only the varray is built with the maximum size, though d.member_num carries the declared
    // value for both kinds.
    u = decl->type_id == TID_VARRAY ? make_udt_varray(db, schema, owner, id, name, member_dt.c_str(), decl->max_size, et.word)
                                    : make_udt_tab(db, schema, owner, id, name, member_dt.c_str(), et.word);
    if (u) reg_udt_depend(db, et.type, OBJT_UDT, owner, id);
  }
  // Reached with null when the build gave nothing, or when the type id is none of the three
  // handled above.
  if (!u) zm_raise(ERROR, kUdErrNothing, decl->type_name ? decl->type_name : "");
  // Until the type is in the cache this function alone holds it, so a failed row write has to free
  // it here.
  try {
    if (replace)
      replace_udt(db, id, d);
    else
      register_udt(db, id, d);
    if (cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db))
      tab_ddl_if().modi_send_ddl(replace ? kUdModiReplace : kUdModiNew, db, schema, OBJT_UDT, id, text.c_str());
  } catch (...) {
    free_udt_obj(u);
    throw;
  }
  cache_add_obj(db, schema, u->head.name, u);
  // The cache now holds the type, so a failed finish closes it there instead of freeing it;
  // otherwise later lookups could find a declaration that was never committed.
  try {
    frame.finish();
  } catch (...) {
    close_udt(&u->t.base);
    throw;
  }
}

void ddl_cre_udt_body(UdtBody *body) {
  DdlFrame frame;
  const int32_t db = frame.db();
  std::string bare;
  const int32_t schema = ud_resolve(db, body->type_name, bare);
  frame.audit(kUdAudit, 0, 0, body->type_name, OBJT_UDT, ACT_CREATE);
  frame.check_right(0, schema, 0, OBJT_UDT, ACT_CREATE);
  // Checked before the catalog lock is taken, so a refused method language holds up nobody.
  check_ext_lang_list(body->methods);
  frame.lock_catalog();
  ddl_make_schema_row(db, schema);
  // A kept plan calling a member holds the type: wait for it before the
  // body's code is replaced.
  if (ObjInfo held = get_obj_info(db, schema, bare.c_str()); held.obj_type == OBJT_UDT) {
    refuse_held_program(db, (int)held.obj_id, bare.c_str());
    lock_program_x(db, (int)held.obj_id, bare.c_str());
  }
  // Opened exclusively because the compilation below changes this shared object in place. A name
  // that yields no object type ends in the error.
  TObject *t = udt_info(get_udt(db, schema, bare.c_str(), LOCK_X));
  if (!t) zm_raise(ERROR, kUdErrNotObject, body->type_name ? body->type_name : "");
  const int32_t id = t->type->obj_id;
  // Taken from the declaration, so the body keeps that owner whoever runs the statement.
  const int32_t owner = t->holder->head.user_id;
  // Dependents are found through the dependency rows, so they are invalidated first; remove_depend
  // then clears what this type itself depends on.
  invalidate_depend_objs(db, OBJT_UDT, id, ddl_timeout, true, true, true);
  remove_depend(db, id);
  const std::string text = ud_written(body);
  try {
    // The compiler gets the whole request, which the nodes' positions index into, while the row
    // stores only the body's own stretch.
    compile_objt_body(db, t, curr_thd->stmt_text, body);
    reg_obj_body(db, id, text.c_str());
    reg_proc_depends(db, t->depends, owner, id, OBJT_UDT);
    // The declaration's own dependencies went with the rows above.
    reg_spec_depends(db, t, owner, id);
    ddl_notify(db, id, NT_CHANGED, 0, nullptr);
    if (cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db))
      tab_ddl_if().modi_send_ddl(kUdModiReplace, db, schema, OBJT_UDT, id, text.c_str());
    frame.finish();
  } catch (...) {
    // The members were reset in place: the next open builds from the row.
    close_udt(t->type);
    throw;
  }
}
