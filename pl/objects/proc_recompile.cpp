// ALTER PROCEDURE/FUNCTION ... RECOMPILE: the stored text compiled again
// as its owner; VALID written with the outcome. The compiled result is
// not kept: the next open loads it again.
#include <string>

#include "catalog/programs/proc_drop.h"

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/audit.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/proc_rows.h"
#include "pl/objects/proc_obj.h"
#include "pl/objects/proc_depends.h"

namespace {

constexpr int kNoProc = 509, kRecompileWarn = 597, kActAlter = 26;

}  // namespace

// The kind of object and the right to alter it are checked before the exclusive lock and before
// anything is closed, so a refusal there leaves the cached copy in place.
bool recompile_procedure(int db, const char *name) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_PROC) zm_raise(ERROR, kNoProc, name);
  const int id = (int)oi.obj_id;
  if (!sys_check_auth(db, curr_thd->user_id, id, (int)oi.schema_id, (int)oi.user_id, (int8_t)OBJT_PROC, kActAlter))
    zm_raise(ERROR, ERR_NO_AUTH);
  refuse_held_program(db, id, name);
  lock_program_x(db, id, name);
  close_depend_objs(db, OBJT_PROC, id, ddl_timeout, true, true);
  if (auto *o = (ZMDBObj *)cache_get_obj(db, id); o && o->obj_type == OBJT_PROC)
    close_procedure(&reinterpret_cast<ProcObj *>(o)->proc);
  ProcRow row;
  if (!find_proc_row(db, id, row)) zm_raise(ERROR, kNoProc, name);
  // A valid program keeps its dependency rows, and they are not written again on success. An
  // invalid one starts from none and gets its rows from the new compilation below.
  if (!row.valid) remove_depend(db, id);

  Procedure p{};
  p.mem = create_link_mem(curr_mem(), false);
  p.proc_id = id;
  p.db_id = db;
  p.schema_id = row.schema_id;
  p.user_id = row.user_id;
  p.rowid = row.rowid;
  p.name = mc_strdup(p.mem, row.name.c_str());
  p.obj_type = OBJT_PROC;
  p.is_tsql = row.language == "TSQL" || row.language == "tsql";
  // Frees the compiled result on every way out, including a throw above level ERROR from
  // load_proc_def. The Procedure itself is on the stack, so only its context has to go.
  struct FreeMem {
    MemCtx *m;
    ~FreeMem() {
      m->clear(m);
      mc_free(mc_owner(m), m);
    }
  } free_mem{p.mem};

  load_user_auth_by_id(db, row.user_id);
  bool ok = load_proc_def(row.define.c_str(), &p);
  if (ok) {
    // A compilation that succeeded may still have left something recorded above level 1, which
    // must not be taken for a failure of the statement.
    if (curr_thd->err_level > 1) clear_error();
    if (!row.valid) reg_proc_depends(db, p.depends, row.user_id, id);
    set_proc_valid(db, id, true);
    return true;
  }
  // A program that was valid until now still has its dependency rows, so they are removed here as
  // well.
  remove_depend(db, id);
  invalidate_depend_objs(db, OBJT_PROC, id, 0, false, false, false);
  set_proc_valid(db, id, false);
  // Reported, as a failed package, type or trigger recompilation is.
  set_error(NOTICE, kRecompileWarn, name);
  return false;
}
