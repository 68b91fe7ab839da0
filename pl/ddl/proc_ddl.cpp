/*
 * Compiles and stores a procedure or function definition, and sends a stored program's listing to
 * the client. Both statements open a DdlFrame first and reach its finish() only when nothing has
 * been raised on the way. Creation resolves the name, takes the catalog lock, settles the object's
 * id and lock, compiles into a scratch record and then writes the catalog row from separate text
 * copies. The listing chooses by object kind how to check rights and open the program, and the
 * small put_ helpers write the one-row result.
 */
#include "pl/ddl/proc_ddl.h"

#include "catalog/programs/proc_drop.h"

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
#include "catalog/depend/depend_items.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/proc_rows.h"
#include "catalog/programs/trig_drop.h"
#include "catalog/table/tab_open.h"
#include "catalog/sysdb/schema.h"
#include "catalog/systab/sys_defs.h"
#include "catalog/table/tab_ddl_if.h"
#include "net/dbc.h"
#include "pl/compiler/compiler.h"
#include "pl/ddl/ext_lang.h"
#include "pl/ddl/pack_ddl.h"
#include "pl/objects/proc_depends.h"
#include "pl/objects/proc_obj.h"
#include "pl/objects/trig_obj.h"
#include "pl/objects/view_obj.h"
#include "pl/runtime/disasm.h"
#include "sql/analyze/an_door.h"
#include "sql/nodes/list.h"
#include "sql/nodes/print.h"
#include "sql/plan/plan.h"
#include "stmt/ddl/ddl_codes.h"
#include "stmt/ddl/ddl_frame.h"
#include "stmt/ddl/ddl_schema.h"
#include "storage/txn/glock_if.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

constexpr int AUDIT_PROC = 9;
constexpr int ACT_EXECUTE = 4, ACT_ALTER = 26;
// Separate bits of stmt->replace: a value of 3 asks for both, 2 for FORCE without permission to
// replace.
constexpr int MODE_REPLACE = 1, MODE_FORCE = 2;
constexpr int MODI_NEW = 8, MODI_REPLACE = 9;
constexpr int ERR_OBJ_NAME = 279, ERR_NO_SCHEMA = 280, ERR_NAME_TAKEN = 364, ERR_SYS_OBJ = 1001;
constexpr int ERR_COMPILE = 597, ERR_TRIG_INVALID = 899;
constexpr int KIND_TRIGGER = 11, KIND_PACKAGE = 18;

// A procedure record for the statement's compilation, in the statement's
// memory: the parse nodes it resolves point into it and must not outlive
// it, so both go with the statement.
class ScratchProc {
 public:
  ScratchProc() {
    // Clears the whole record, so it has to come before the assignments; whatever the caller
    // leaves unset starts as zero bits.
    memset((void *)&p_, 0, sizeof p_);
    p_.mem = curr_mem();
    p_.obj_type = OBJT_PROC;
  }
  Procedure *get() { return &p_; }

 private:
  Procedure p_;
};

// A node's stretch of the request as written; `whole` when the node has
// no position.
std::string written(const void *node, bool whole) {
  const char *all = curr_thd->stmt_text ? curr_thd->stmt_text : "";
  auto *pn = (const ParseNode *)node;
  size_t n = strlen(all);
  // Positions are byte offsets into the request with end_pos exclusive: 7 and 10 give the three
  // bytes 7, 8 and 9. An empty, negative or overlong range is not cut and falls to the last
  // return.
  if (pn->end_pos > pn->start_pos && pn->start_pos >= 0 && (size_t)pn->end_pos <= n)
    return std::string(all + pn->start_pos, (size_t)(pn->end_pos - pn->start_pos));
  return whole ? std::string(all) : std::string();
}

void put_i4(DBC *s, int32_t v) {
  // Most significant byte first, whatever the host's order: 258 goes out as 0, 0, 1, 2 and -1 as
  // four bytes of 255.
  uint8_t b[4] = {(uint8_t)((uint32_t)v >> 24), (uint8_t)((uint32_t)v >> 16), (uint8_t)((uint32_t)v >> 8),
                  (uint8_t)v};
  s->send(s, b, 4);
}

// Sends a length and then the bytes. The length is that of the converted text, not len, because
// conversion can change the byte count; empty text is a zero length with nothing after it.
void put_text(DBC *s, const char *text, int len) {
  const CharSet *cs = s->client_charset ? s->client_charset : &zm_charset_utf8_general_ci;
  int n = 0;
  char *conv = strconv(curr_mem(), &zm_charset_utf8_general_ci, cs, text, len, &n);
  put_i4(s, n);
  if (n > 0) s->send(s, conv, n);
}

}  // namespace

void ddl_cre_procedure(CreProcedureStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  auto *def = (ProcDef *)stmt->proc;
  if (def == nullptr) zm_raise(ERROR, ERR_NO_SUPPORT);
  // Recorded with the name as written; def->name is overwritten with the bare name further down.
  frame.audit(AUDIT_PROC, 0, 0, def->name, OBJT_PROC, ACT_CREATE);
  check_ext_lang(def);
  DBC *sess = curr_thd->dbc;
  if (sess && g_an_door.session_dialect && g_an_door.session_dialect(sess) == 1)
    zm_raise(ERROR, ERR_NOT_SUPPORT_TSQL);
  std::vector<std::string> parts = ddl_name_parts(def->name);
  // The last part is the name and the one before it the schema: A.B.P means P in schema B, and A
  // is not looked at. Without a schema part the session's current schema is used.
  if (parts.size() > 3) zm_raise(ERROR, ERR_OBJ_NAME, parts[0].c_str());
  int32_t schema = curr_thd->schema_id;
  if (parts.size() >= 2) {
    const std::string &sn = parts[parts.size() - 2];
    schema = get_schema_id(db, sn.c_str());
    if (schema < 1) zm_raise(ERROR, ERR_NO_SCHEMA, sn.c_str());
  }
  const char *name = mc_strdup(curr_mem(), parts.back().c_str());
  def->name = (char *)name;
  // Taken before the lookup, so that whether the name is free, and who holds it, is read under the
  // lock.
  frame.lock_catalog();

  ObjInfo oi = get_obj_info(db, schema, name);
  int32_t id = 0;
  bool replace = false;
  if (oi.obj_type == OBJT_PROC) {
    if (!(stmt->replace & MODE_REPLACE)) zm_raise(ERROR, ERR_NAME_TAKEN, obj_type_name(OBJT_PROC), name);
    if (oi.is_sys) zm_raise(ERROR, ERR_SYS_OBJ, obj_type_name(OBJT_PROC), name);
    frame.check_right((int32_t)oi.obj_id, schema, (int32_t)oi.user_id, OBJT_PROC, ACT_ALTER);
    // The replaced procedure keeps its id. The refusals and the exclusive lock come before
    // anything is changed; then dependents are invalidated, the cached copy closed and the old
    // dependency rows removed.
    id = (int32_t)oi.obj_id;
    refuse_held_program(db, id, name);
    lock_program_x(db, id, name);
    invalidate_depend_objs(db, OBJT_PROC, id, ddl_timeout, true, true, true);
    ddl_notify(db, id, NT_CHANGED, 0, nullptr);
    // The cast to ProcObj is valid only after the kind test, since the cache is asked by id alone.
    if (auto *o = (ZMDBObj *)cache_get_obj(db, id); o && o->obj_type == OBJT_PROC)
      close_procedure(&reinterpret_cast<ProcObj *>(o)->proc);
    remove_depend(db, id);
    replace = true;
  } else if (oi.obj_type != 0) {
    zm_raise(ERROR, ERR_NAME_TAKEN, obj_type_name(oi.obj_type), name);
  } else {
    frame.check_right(0, schema, 0, OBJT_PROC, ACT_CREATE);
    id = alloc_oid(db);
    // A new id is locked exclusively before its row is written.
    glock(ddl_obj_lock_id(db, id), LOCK_X, -1);
  }
  ddl_make_schema_row(db, schema);
  // A procedure in another user's schema belongs to the schema's owner.
  int32_t owner = frame.user();
  // Equal schema and user ids mean the user's own schema. If the owner lookup gives 0 or less, the
  // current user stays the owner.
  if (schema != owner) {
    int32_t o = get_schema_owner(db, schema);
    if (o > 0) owner = o;
  }

  const std::string define = written(stmt, true);
  ScratchProc scratch;
  Procedure *p = scratch.get();
  p->db_id = db;
  p->schema_id = schema;
  p->user_id = owner;
  p->proc_id = id;
  p->name = (char *)name;
  bool valid = true;
  try {
    // The specification is compiled first, into the same record that the body then continues with.
    compile_proc_spec(p, def);
    compile_proc_body(p, def, define.c_str());
  } catch (ZMEx &e) {
    // FORCE absorbs errors up to level ERROR; anything more severe is thrown on even then. The
    // recorded error is cleared so that the statement can still end successfully.
    if (!(stmt->replace & MODE_FORCE) || e.level > ERROR) throw;
    clear_error();
    valid = false;
  }
  // Skipped for an invalid definition, whose dependency list may be incomplete; one replaced under
  // FORCE is thus left without dependency rows.
  if (valid) reg_proc_depends(db, p->depends, owner, id);

  ProcDefine d;
  d.user_id = owner;
  d.schema_id = schema;
  d.name = name;
  // The return type as written, or printed from its node when that has no position. d.ret_type
  // points into this string, so it must live until the row is written; a null there means no
  // return type was given.
  std::string ret = def->ret_type ? written(def->ret_type, false) : std::string();
  if (def->ret_type && ret.empty()) ret = strof(def->ret_type);
  d.ret_type = def->ret_type ? ret.c_str() : nullptr;
  d.define = define.c_str();
  d.valid = valid;
  d.comment = def->comment;
  if (replace)
    replace_proc(db, id, d);
  else
    register_proc(db, id, d);
  // Either flag, the schema's or the database's, is enough for the statement text to be passed on.
  if (cache_get_schema_reg_modify(db, schema) || cache_get_db_reg_modify(db))
    tab_ddl_if().modi_send_ddl(replace ? MODI_REPLACE : MODI_NEW, db, schema, OBJT_PROC, id, define.c_str());
  frame.finish();
  // Sent with the successful answer.
  if (!valid) set_error(NOTICE, ERR_COMPILE, name);
}

void ddl_disassemble(DisassembleStmt *stmt) {
  DdlFrame frame;
  const int32_t db = frame.db();
  const char *name = stmt->name ? stmt->name : "";
  // The name goes in unsplit with schema 0, where creation works out the schema itself.
  ObjInfo oi = get_obj_info(db, 0, name);
  char *text = nullptr;
  int32_t len = 0;
  switch (oi.obj_type) {
    case OBJT_PROC: {
      if (!sys_check_auth(db, frame.user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id, (int8_t)OBJT_PROC,
                          ACT_EXECUTE))
        zm_raise(ERROR, ERR_NO_AUTH);
      Procedure *p = open_procedure(db, (int)oi.obj_id, LOCK_S);
      if (p == nullptr) zm_raise(ERROR, ERR_PROC_NO_EXIST, name);
      len = disassemble_proc(p, &text);
      break;
    }
    case KIND_PACKAGE: {
      if (!sys_check_auth(db, frame.user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id,
                          (int8_t)KIND_PACKAGE, ACT_EXECUTE))
        zm_raise(ERROR, ERR_NO_AUTH);
      len = disassemble_package_by_id(db, (int)oi.obj_id, &text);
      if (len < 0) zm_raise(ERROR, ERR_PROC_NO_EXIST, name);
      break;
    }
    case KIND_TRIGGER: {
      // A trigger asks for the alter right, while procedures and packages ask for execute.
      if (!sys_check_auth(db, frame.user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id,
                          (int8_t)KIND_TRIGGER, ACT_ALTER))
        zm_raise(ERROR, ERR_NO_AUTH);
      // The trigger as its table holds it: opening the table loads it.
      ObjInfo on = get_trig_obj_info(db, (int32_t)oi.obj_id);
      if (on.obj_type == OBJ_TYPE_TABLE) open_table(db, (int32_t)on.obj_id, LOCK_NONE);
      if (on.obj_type == OBJT_VIEW) open_view_rec(db, (int32_t)on.obj_id);
      Trigger *t = open_trigger(db, (int32_t)oi.schema_id, oi.obj_name);
      if (t == nullptr) zm_raise(ERROR, ERR_TRIG_NO_EXIST, name);
      // A trigger that exists but has no compiled body gets its own error, distinct from one that
      // cannot be opened.
      if (t->body == nullptr) zm_raise(ERROR, ERR_TRIG_INVALID, name);
      len = disassemble_proc(t->body, &text);
      break;
    }
    default:
      // Reached both for an unknown name and for an object of another kind, such as a table.
      zm_raise(ERROR, ERR_PROC_NO_EXIST, name);
  }
  // Built whole before anything is sent: an error leaves no output pending.
  if (DBC *s = curr_thd->dbc) {
    // The column description goes first: a count of 1, then name, type, precision and a zero. The
    // row with its single length-prefixed value follows, and the order is part of the protocol.
    s->send(s, "A", 1);
    put_i4(s, 1);
    put_text(s, "DISASSEMBLE", 11);
    put_i4(s, TID_CHAR);
    put_i4(s, -1);
    put_i4(s, 0);
    s->send(s, "R", 1);
    put_text(s, text ? text : "", len);
  }
  frame.finish();
}
