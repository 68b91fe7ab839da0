/*
 * Turns a stored program's catalog row into a cached, runnable ProcObj and hands it out by name or
 * by id. Both opens look in the cache first and, on a miss, look again under the loading lock
 * before load_row builds and compiles the object from the row's text. load_proc_def parses that
 * text, then runs compile_proc_spec and compile_proc_body in that order, with the results kept in
 * the Procedure's own memory context. Callers hold a pointer to the Procedure inside the ProcObj,
 * and proc_obj_of steps back from it to the holder.
 */
#include "pl/objects/proc_obj.h"

#include <strings.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/thd_identity.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_obj.h"
#include "catalog/obj/obj_name_lock.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/proc_rows.h"
#include "pl/compiler/compiler.h"
#include "pl/objects/load_state.h"
#include "pl/runtime/pl_sql.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/list.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/txn/glock_if.h"
#include "types/ttype.h"

namespace {

constexpr int kTypeNoExist = 70, kParamDup = 679, kParamType = 623, kCompileErr = 597;
constexpr int kProcInvalid = 896, kProcLock = 902;

// Kept per thread, so a compilation on one thread does not show in proc_compiling() on another.
thread_local int t_compiling = 0;

// With g_cata_caps on, "a" and "A" are the same name; with it off they differ. Two null names are
// equal, a null and a non-null one are not.
bool name_eq(const char *a, const char *b) {
  if (!a || !b) return a == b;
  return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

// The procedural-context marker for one compilation.
class CompilingMark {
 public:
  // The earlier value is saved instead of assuming 0, so a compilation nested in another leaves
  // the mark at 1 when it ends.
  CompilingMark() : saved_(t_compiling) { t_compiling = 1; }
  ~CompilingMark() { t_compiling = saved_; }
  CompilingMark(const CompilingMark &) = delete;
  CompilingMark &operator=(const CompilingMark &) = delete;

 private:
  int saved_;
};

// Copies n elements into a fresh zeroed block, followed by `extra` bytes that stay zero. With a
// 4-byte T, n = 10 and extra = 8, the block has 48 bytes and 40 are copied. A count of zero or
// less copies nothing but still asks for at least one byte.
template <class T>
T *exact_copy(MemCtx *mem, const T *src, int32_t n, int32_t extra = 0) {
  size_t bytes = sizeof(T) * (size_t)(n > 0 ? n : 0) + (size_t)extra;
  auto *dst = (T *)mc_alloc0(mem, (uint32_t)(bytes ? bytes : 1));
  if (src && n > 0) memcpy(dst, src, sizeof(T) * (size_t)n);
  return dst;
}

// The holder comes from cata_mem, while the strings, types and code hang on the procedure's own
// context, so clearing that one context drops them together. The head and the Procedure share one
// name string.
ProcObj *new_proc_obj(int db, int schema, const ProcRow &row) {
  auto *po = new (mc_alloc0(cata_mem, sizeof(ProcObj))) ProcObj();
  Procedure &p = po->proc;
  p.mem = create_link_mem(cata_mem, true);
  p.proc_id = row.proc_id;
  p.db_id = db;
  p.schema_id = schema;
  p.user_id = row.user_id;
  p.rowid = row.rowid;
  p.name = mc_strdup(p.mem, row.name.c_str());
  p.obj_type = OBJT_PROC;
  p.is_tsql = strcasecmp(row.language.c_str(), "TSQL") == 0 ? 1 : 0;
  po->head.obj_id = row.proc_id;
  po->head.db_id = db;
  po->head.schema_id = schema;
  po->head.user_id = row.user_id;
  po->head.name = p.name;
  po->head.obj_type = OBJT_PROC;
  po->head.is_sys = row.is_sys ? 1 : 0;
  po->head.mem = p.mem;
  po->create_time = row.create_time;
  return po;
}

// The order matters: release_proc_sql is given the procedure while its memory still stands, then
// the context goes, and the holder, which lies outside that context, goes last.
void free_proc_obj(ProcObj *po) {
  if (po == nullptr) return;
  release_proc_sql(&po->proc);
  if (MemCtx *m = po->proc.mem) {
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  po->~ProcObj();
  mc_free(mc_owner(po), po);
}

// An object of another kind counts as a miss. The cast relies on `head` being the first member of
// ProcObj.
ProcObj *cached(void *o) {
  auto *h = (ZMDBObj *)o;
  return h != nullptr && h->obj_type == OBJT_PROC ? reinterpret_cast<ProcObj *>(h) : nullptr;
}

// Steps shared by both opens once the row is read: build, compile, cache.
ProcObj *load_row(int db, int schema, const ProcRow &row) {
  ProcObj *po = new_proc_obj(db, schema, row);
  // The object is on the opening list only while it compiles. It has to be popped on the throwing
  // path too, and before it is freed, or the list would keep a dangling head.
  cata_open_push(&po->head);
  bool ok = false;
  try {
    load_user_auth_by_id(db, row.user_id);
    po->proc.valid = 0;
    ok = load_proc_def(row.define.c_str(), &po->proc);
  } catch (...) {
    cata_open_pop(&po->head);
    free_proc_obj(po);
    throw;
  }
  cata_open_pop(&po->head);
  if (!ok) {
    free_proc_obj(po);
    return nullptr;
  }
  po->proc.valid = 1;
  // Only a fully compiled object is put in the cache, so no other thread can find a half-built one
  // there.
  cache_add_obj(db, schema, po->proc.name, po);
  reg_sys_trace("PL_LOAD", "Procedure %s (%d) of database %d loaded", po->proc.name, po->proc.proc_id, db);
  return po;
}

// The pointers are borrowed from the Procedure, so `prog` is usable only as long as the Procedure
// lives.
void fill_prog(ProcObj *po) {
  po->prog.handle = &po->proc;
  po->prog.name = po->proc.name;
  po->prog.result = po->proc.ret_type;
  po->prog.result_prec = po->proc.ret_type_mod;
  po->prog.fparams = po->proc.params;
}

ProgProc *door_open_procedure(int32_t db, int32_t schema, const char *name, int lock) {
  Procedure *p = open_procedure(db, schema, name, (LockT)lock);
  if (p == nullptr) return nullptr;
  ProcObj *po = proc_obj_of(p);
  fill_prog(po);
  return &po->prog;
}

}  // namespace

// Valid only for a Procedure that is the `proc` member of a ProcObj. A trigger's body or the local
// one in recompile_procedure stands alone, and the subtraction would point at foreign memory.
ProcObj *proc_obj_of(Procedure *p) {
  return p ? reinterpret_cast<ProcObj *>(reinterpret_cast<char *>(p) - offsetof(ProcObj, proc)) : nullptr;
}

// Works in three passes, and the first failure raises: return type, duplicate names, parameter
// types. Names are compared pairwise, so for (a, b, a) the pair a-b passes and the pair a-a stops
// at the third parameter.
void compile_proc_spec(Procedure *p, ProcDef *def) {
  Thd *t = curr_thd;
  if (def->ret_type) {
    auto *tn = (Typenam *)def->ret_type;
    DType d = parse_typenam(t->db_id, tn, nullptr);
    if (d.type == nullptr) zm_raise(ERROR, kTypeNoExist, tn->name ? tn->name : "");
    // A shared type is pointed at as it is; any other is cloned into the procedure's memory so
    // that it lasts as long as the procedure.
    p->ret_type = d.type->is_shared ? d.type : clone_type(p->mem, d.type);
    p->ret_type_mod = d.word;
  }
  for (List *a = def->args; a; a = a->next)
    for (List *b = a->next; b; b = b->next)
      if (name_eq(((FuncArg *)lfirst(a))->name, ((FuncArg *)lfirst(b))->name)) {
        auto *at = (const ParseNode *)lfirst(b);
        t->err_start_pos = at->start_pos;
        t->err_end_pos = at->end_pos;
        t->err_start_loc = at->start_loc;
        t->err_end_loc = at->end_loc;
        zm_raise(ERROR, kParamDup, def->name ? def->name : "");
      }
  for (List *a = def->args; a; a = a->next) {
    auto *arg = (FuncArg *)lfirst(a);
    FParam *fp = parse_fparam(p->mem, arg);
    if (fp == nullptr || fp->type == nullptr) zm_raise(ERROR, kParamType, arg->name ? arg->name : "");
    p->params = mc_lappend(p->mem, p->params, fp);
    // The body compilation is handed the same `def` afterwards, so the resolved type travels with
    // the argument node.
    if (auto *tn = (Typenam *)arg->type) tn->resolved_type = fp->type;
  }
}

// Compile errors can be collected in parse_errors instead of thrown, so that list is checked
// before any result is copied into the procedure.
void compile_proc_body(Procedure *p, ProcDef *def, const char *text) {
  CompilingMark mark;
  Compiler c = compile(p->mem, def, text);
  if (curr_thd->parse_errors != nullptr) zm_raise(ERROR, kCompileErr, p->name ? p->name : "");
  // An authid of 0 is stored as 1, so rights_mode does not end up 0.
  p->rights_mode = def->authid != 0 ? def->authid : 1;
  p->depends = c.depends;
  // Exact blocks, the code and data 8 zero bytes longer: readers may look
  // one word past the end.
  p->code = exact_copy(p->mem, c.code, c.code_count, 8);
  p->code_count = c.code_count;
  p->data = exact_copy(p->mem, c.data, c.data_len, 8);
  p->data_len = c.data_len;
  p->lvars = exact_copy(p->mem, c.lvars, c.lvar_count);
  // exact_copy duplicated the entries, but their name pointers are still the compiler's; each name
  // gets a copy of its own here.
  for (int32_t i = 0; i < c.lvar_count; ++i)
    if (c.lvars[i].name) p->lvars[i].name = mc_strdup(p->mem, c.lvars[i].name);
  p->n_lvars = c.lvar_count;
  p->srcpos = exact_copy(p->mem, c.src_map, c.src_map_count);
  p->n_srcpos = c.src_map_count;
  p->entry = 0;
  p->valid = 1;
}

bool load_proc_def(const char *text, Procedure *p) {
  ThdIdentity identity;
  LoadState state(p->mem);
  identity.act_as(p->db_id, p->schema_id, p->user_id);
  try {
    List *stmts = parse_str(text, false, p->is_tsql ? 1 : 0);
    // Only the first statement of the text counts. Empty text or another kind of statement raises
    // 597, which the catch below turns into false.
    Node *n = stmts ? (Node *)lfirst(stmts) : nullptr;
    if (n == nullptr || !is_a(n, T_CreProcedureStmt) || ((CreProcedureStmt *)n)->proc == nullptr)
      zm_raise(ERROR, kCompileErr, p->name ? p->name : "");
    auto *def = (ProcDef *)((CreProcedureStmt *)n)->proc;
    compile_proc_spec(p, def);
    compile_proc_body(p, def, text);
    p->valid = 1;
    return true;
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    return false;
  }
}

Procedure *open_procedure(int db, int schema, const char *name, LockT mode) {
  ObjInfo oi = get_obj_info(db, schema, name);
  // A name that belongs to another kind of object gives null with no lock taken and no error
  // recorded here.
  if (oi.obj_type != OBJT_PROC) return nullptr;
  uint64_t lid = ddl_obj_lock_id(db, (int32_t)oi.obj_id);
  if (mode != LOCK_NONE && glock(lid, mode, -1) == 0) {
    set_error(ERROR, kProcLock, name);
    return nullptr;
  }
  ProcObj *got = cached(cache_get_obj(db, (int)oi.schema_id, oi.obj_name));
  if (got == nullptr || !got->proc.valid) {
    // The first look was made without this lock, so another thread may have finished loading
    // meanwhile; looking again keeps the procedure from being compiled twice.
    ObjNameLock loading(db);
    got = cached(cache_get_obj(db, (int)oi.schema_id, oi.obj_name));
    if (got == nullptr) {
      ProcRow row;
      if (!find_proc_row(db, (int)oi.schema_id, oi.obj_name, row)) {
        // Gone meanwhile.
      } else if (!row.valid) {
        set_error(ERROR, kProcInvalid, name);
      } else if ((got = load_row(db, (int)oi.schema_id, row)) == nullptr) {
        // The compilation's own error is dropped, so what the caller finds recorded is 896 with
        // the procedure's name.
        clear_error();
        report_proc_invalid(db, row.proc_id, row.create_time);
        set_error(ERROR, kProcInvalid, name);
      }
    }
  }
  // On success the object lock stays held for the caller; on failure nothing was opened, so it is
  // given back here.
  if (got == nullptr && mode != LOCK_NONE) gunlock(lid, mode);
  return got ? &got->proc : nullptr;
}

// The id alone gives the lock key, so the lock comes before any lookup, and the schema is taken
// from the row. A failed compilation is cleared and, unlike in the open by name, not reported to
// the validity task.
Procedure *open_procedure(int db, int obj_id, LockT mode) {
  uint64_t lid = ddl_obj_lock_id(db, obj_id);
  if (mode != LOCK_NONE && glock(lid, mode, -1) == 0) return nullptr;
  ProcObj *got = cached(cache_get_obj(db, obj_id));
  if (got == nullptr || !got->proc.valid) {
    ObjNameLock loading(db);
    got = cached(cache_get_obj(db, obj_id));
    if (got == nullptr) {
      ProcRow row;
      if (find_proc_row(db, obj_id, row) && row.valid && (got = load_row(db, row.schema_id, row)) == nullptr)
        clear_error();
    }
  }
  if (got == nullptr && mode != LOCK_NONE) gunlock(lid, mode);
  return got ? &got->proc : nullptr;
}

void close_procedure(Procedure *p) {
  if (p == nullptr) return;
  ProcObj *po = proc_obj_of(p);
  // The cache may hold a different build under this id, which must stay, hence the pointer
  // comparison. The removal comes before the free because it reads p->name.
  if (cached(cache_get_obj(p->db_id, p->proc_id)) == po) cache_remove_obj(p->db_id, p->schema_id, p->name);
  free_proc_obj(po);
}

int proc_compiling() { return t_compiling; }

void install_proc_objects() {
  g_prog_door.open_procedure = door_open_procedure;
  g_prog_door.create_with_function = [](Query *q, Node *n) { create_with_function(q, (CreProcedureStmt *)n); };
  set_obj_closer(OBJT_PROC, [](ZMDBObj *o, int) {
    if (o && o->obj_type == OBJT_PROC) close_procedure(&reinterpret_cast<ProcObj *>(o)->proc);
  });
}
