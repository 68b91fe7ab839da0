/*
 * Turns stored package rows into compiled, cached objects and takes them down again. Opening
 * resolves the name or id, takes the object lock, looks in the cache and, on a miss, builds the
 * package from its row under the database's loading lock. Closing undoes this: cache entry,
 * session instances, then memory. Recompiling closes the old copy and builds a new one, storing
 * validity and dependencies itself. Query analysis and the catalog reach these functions through
 * hooks filled at start-up.
 */
#include "pl/objects/pack_obj.h"

#include <strings.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_obj.h"
#include "catalog/depend/depend.h"
#include "catalog/listen/ddl_notice.h"
#include "catalog/obj/obj_name_lock.h"
#include "catalog/obj/obj_notice.h"
#include "catalog/obj/obj_ops.h"
#include "catalog/obj/obj_rec.h"
#include "catalog/obj/obj_reg.h"
#include "catalog/programs/pack_rows.h"
#include "catalog/programs/proc_drop.h"
#include "catalog/sysdb/schema.h"
#include "pl/compiler/comp_pack.h"
#include "pl/objects/load_state.h"
#include "pl/objects/pack_match.h"
#include "pl/objects/proc_depends.h"
#include "pl/runtime/pkg_inst.h"
#include "pl/runtime/pl_sql.h"
#include "runtime/event_center.h"
#include "runtime/log.h"
#include "sql/nodes/list.h"
#include "stmt/ddl/ddl_frame.h"
#include "storage/txn/glock_if.h"
#include "types/ttype.h"

namespace {

constexpr int kPackInvalid = 897, kPackObjName = 279, kPackNone = 295, kPackCompile = 597;
constexpr int kPackActAlter = 26;

bool po_name_eq(const char *a, const char *b) {
  if (!a || !b) return false;
  return g_cata_caps ? strcasecmp(a, b) == 0 : strcmp(a, b) == 0;
}

PackObj *cached_pack(void *o) {
  auto *h = (ZMDBObj *)o;
  // The cast relies on `head` being the first member of PackObj. Null and objects of another kind
  // both come out as null.
  return h != nullptr && h->obj_type == OBJT_PACKAGE ? reinterpret_cast<PackObj *>(h) : nullptr;
}

enum class Load { ok, spec_failed };

// Declaration, then the body tolerantly with the package on the opening
// list (its own code may name it). Errors above level 3 pass on with the
// package freed.
Load compile_both(PackObj *po, const PackRow &row, bool *all_ok) {
  PLPackage *p = &po->pack;
  // Puts the caller's error state back on every way out, so the clear_error calls below touch only
  // errors of this load.
  LoadState errs;
  try {
    load_user_auth_by_id(p->db_id, (int32_t)p->user_id);
    if (!compile_pack_spec(p, row.spec.c_str(), nullptr)) {
      clear_error();
      return Load::spec_failed;
    }
    errs.drop_errors();
    cata_open_push(&po->head);
    try {
      *all_ok = compile_pack_body(p, row.body.c_str(), nullptr, true);
    } catch (...) {
      // The package must leave the opening list before the error travels on, because the package
      // is freed further up and the list would keep a dangling pointer.
      cata_open_pop(&po->head);
      throw;
    }
    cata_open_pop(&po->head);
    p->all_ok = *all_ok ? 1 : 0;
    clear_error();
    return Load::ok;
  } catch (ZMEx &e) {
    if (e.level > ERROR) throw;
    clear_error();
    // A body that raises an error, instead of returning false, ends here as well, and the whole
    // package then counts as failed.
    return Load::spec_failed;
  }
}

// Build, compile and cache the package of a row; null when its
// declaration did not compile (VALID reported false).
PackObj *load_pack_row(int db, const PackRow &row) {
  PackObj *po = new_pack_obj(db, row.schema_id, row.user_id, row.pack_id, row.name.c_str(), row.is_sys, row.rowid);
  bool all_ok = false;
  Load r;
  try {
    r = compile_both(po, row, &all_ok);
  } catch (...) {
    free_pack_obj(po);
    throw;
  }
  if (r == Load::spec_failed) {
    report_pack_invalid(db, row.pack_id);
    free_pack_obj(po);
    return nullptr;
  }
  // Cached only once compiled, so no other thread can find a half-built package.
  cache_add_obj(db, row.schema_id, po->pack.name, po);
  // The row is written only when the outcome differs from what it stores, and not at all for a
  // package without a body.
  if (all_ok != row.all_ok && row.has_body) report_pack_all_ok(db, row.pack_id, all_ok);
  reg_sys_trace("PL_LOAD", "Package %s (%d) of database %d loaded", po->pack.name, row.pack_id, db);
  return po;
}

ProgPack *door_open_package(int32_t db, int32_t schema, const char *name, int lock) {
  PLPackage *p = open_package(db, schema, name, (LockT)lock);
  return p ? &pack_obj_of(p)->prog : nullptr;
}

ProgProc *door_member_proc(ProgPack *pack, const char *name, List *rparams) {
  if (!pack) return nullptr;
  // The arguments come from query analysis with an Expr in x_word, so they are converted first.
  // Members of every kind are candidates here, unlike in open_pack_proc.
  Procedure *m = get_pack_member_proc((const PLPackage *)pack->handle, name, typed_args(rparams));
  return m ? &pack_member_of(m)->prog : nullptr;
}

ProgPack *door_compiling_package() {
  PLPackage *p = pack_compiling();
  return p ? &pack_obj_of(p)->prog : nullptr;
}

TType *find_pack_type(const PLPackage *p, const char *name) {
  for (List *l = p ? p->types : nullptr; l; l = l->next) {
    auto *t = (TType *)lfirst(l);
    if (po_name_eq(t->name, name)) return t;
  }
  return nullptr;
}

// "s.p.t" gives three parts, and "p." gives "p" and an empty one. The last part is always pushed,
// so the result has at least one element and back() can be used on it.
std::vector<std::string> split_dots(const char *name) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char *s = name; *s; ++s) {
    if (*s == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *s;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

PackObj *pack_obj_of(PLPackage *p) {
  // Steps back from the embedded member to the object around it. This holds only for a PLPackage
  // that lives inside a PackObj, as new_pack_obj makes them; for any other the result would point
  // at foreign memory.
  return p ? reinterpret_cast<PackObj *>(reinterpret_cast<char *>(p) - offsetof(PackObj, pack)) : nullptr;
}

PackObj *new_pack_obj(int db, int schema, int user, int pack_id, const char *name, bool is_sys, uint64_t rowid) {
  // The object is constructed in place in catalog memory, so it must be ended by free_pack_obj,
  // which calls the destructor by hand, and not by delete.
  auto *po = new (mc_alloc0(cata_mem, sizeof(PackObj))) PackObj();
  PLPackage &p = po->pack;
  p.obj_type = OBJT_PACKAGE;
  p.pack_id = (uint32_t)pack_id;
  p.rowid = rowid;
  p.mem = create_link_mem(cata_mem, true);
  p.code_mem = create_link_mem(cata_mem, true);
  // This one copy, in the package's own memory, is shared by `head.name` and `prog.name`; all
  // three end when `mem` is cleared.
  p.name = mc_strdup(p.mem, name ? name : "");
  p.schema_id = (uint32_t)schema;
  p.user_id = (uint32_t)user;
  p.is_sys = is_sys ? 1 : 0;
  p.db_id = db;
  po->head.obj_id = (uint32_t)pack_id;
  po->head.db_id = db;
  po->head.schema_id = (uint32_t)schema;
  po->head.user_id = (uint32_t)user;
  po->head.name = p.name;
  po->head.obj_type = OBJT_PACKAGE;
  po->head.is_sys = p.is_sys;
  po->head.mem = p.mem;
  po->prog.handle = &po->pack;
  po->prog.name = p.name;
  po->prog.schema_id = schema;
  return po;
}

void free_pack_obj(PackObj *po) {
  if (po == nullptr) return;
  // Runs while the package's two memory contexts are still intact; after the loop below its name
  // and code are gone.
  release_pack_sql(&po->pack);
  for (MemCtx *m : {po->pack.code_mem, po->pack.mem}) {
    if (!m) continue;
    m->clear(m);
    mc_free(mc_owner(m), m);
  }
  po->~PackObj();
  mc_free(mc_owner(po), po);
}

PLPackage *open_package(int db, int schema, const char *name, LockT mode) {
  ObjInfo oi = get_obj_info(db, schema, name);
  if (oi.obj_type == 0) {
    // Only a system package of the system database is seen from every
    // database, and only where the name is free.
    ObjInfo sys = get_obj_info(1, 1, name);
    if (sys.obj_type != OBJT_PACKAGE || !sys.is_sys) return nullptr;
    // From here on the lock, the cache lookup and the row all refer to database 1, not to the
    // caller's database.
    db = 1;
    oi = sys;
  } else if (oi.obj_type != OBJT_PACKAGE) {
    return nullptr;
  }
  // Locked before the cache is read, so that DDL cannot close the package between finding it and
  // using it.
  if (mode != LOCK_NONE) glock(ddl_obj_lock_id(db, (int32_t)oi.obj_id), mode, -1);
  PackObj *got = cached_pack(cache_get_obj(db, (int)oi.schema_id, oi.obj_name));
  if (got) return &got->pack;
  ObjNameLock loading(db);
  // Another thread may have built the package while this one waited for the loading lock. Without
  // the second look it would be compiled and cached twice.
  got = cached_pack(cache_get_obj(db, (int)oi.schema_id, oi.obj_name));
  if (got) return &got->pack;
  PackRow row;
  if (!find_pack_row(db, (int)oi.schema_id, oi.obj_name, row)) return nullptr;
  if (!row.valid) zm_raise(ERROR, kPackInvalid, name);
  got = load_pack_row(db, row);
  // The failed load cleared its own error, so one is recorded here to tell the caller why the
  // result is null.
  if (!got) set_error(ERROR, kPackInvalid, name);
  return got ? &got->pack : nullptr;
}

PLPackage *open_package(int db, int pack_id, LockT mode) {
  uint64_t lid = ddl_obj_lock_id(db, pack_id);
  if (mode != LOCK_NONE) glock(lid, mode, -1);
  PackObj *got = nullptr;
  bool other_kind = false;
  // Run once without and once under the loading lock. `other_kind` notes that the id belongs to a
  // cached object that is no package, in which case no row is searched and nothing is built.
  auto look = [&]() {
    auto *h = (ZMDBObj *)cache_get_obj(db, pack_id);
    other_kind = h != nullptr && h->obj_type != OBJT_PACKAGE;
    got = cached_pack(h);
  };
  look();
  if (!got && !other_kind) {
    ObjNameLock loading(db);
    look();
    PackRow row;
    if (!got && !other_kind && find_pack_row(db, pack_id, row) && row.valid) got = load_pack_row(db, row);
  }
  // A lookup by id that finds nothing gives its lock back, whereas the lookup by name keeps it.
  if (got == nullptr && mode != LOCK_NONE) gunlock(lid, mode);
  return got ? &got->pack : nullptr;
}

void close_package(PLPackage *p) {
  if (p == nullptr) return;
  PackObj *po = pack_obj_of(p);
  // The pointers are compared because the cache may hold a different copy under this id, which
  // must stay. The entry goes before the memory does, so no lookup can return a freed package.
  if (cached_pack(cache_get_obj(p->db_id, (int)p->pack_id)) == po) cache_remove_obj(p->db_id, (int)p->schema_id, p->name);
  // Session state was made from this copy: the next access starts again.
  remove_package_instances(p->db_id, (int32_t)p->pack_id);
  free_pack_obj(po);
}

TType *get_pack_member_type(PLPackage *pack, const char *name) {
  if (!name) return nullptr;
  std::vector<std::string> parts = split_dots(name);
  if (parts.size() > 3) zm_raise(ERROR, kPackObjName, parts[0].c_str());
  Thd *t = curr_thd;
  int32_t schema = 0;
  if (parts.size() == 3) {
    schema = get_schema_id(t->db_id, parts[0].c_str());
    if (schema <= 0) return nullptr;
  }
  const char *type_name = parts.back().c_str();
  if (parts.size() == 1) {
    // A bare type name counts only when the given package lies in the current schema.
    if (!pack || (int32_t)pack->schema_id != t->schema_id) return nullptr;
    return find_pack_type(pack, type_name);
  }
  // The part before the type: index 0 of "p.t", index 1 of "s.p.t".
  const std::string &pname = parts[parts.size() - 2];
  int32_t want = schema > 0 ? schema : t->schema_id;
  // The given package is searched directly, without opening it, so a package still being compiled
  // and not yet cached can name its own types.
  if (pack && po_name_eq(pack->name, pname.c_str()))
    return (int32_t)pack->schema_id == want ? find_pack_type(pack, type_name) : nullptr;
  PLPackage *p = open_package(t->db_id, schema, pname.c_str(), LOCK_S);
  return p ? find_pack_type(p, type_name) : nullptr;
}

Procedure *open_pack_proc(int db, int schema, const char *name, List *rparams, LockT mode) {
  if (!name) return nullptr;
  // Splits at the last dot: "s.p.f" opens package "s.p" and looks for member "f". The arguments
  // are passed on as they are, so their x_word must already hold types.
  const char *dot = strrchr(name, '.');
  if (!dot) return nullptr;
  std::string head(name, (size_t)(dot - name));
  PLPackage *p = open_package(db, schema, head.c_str(), mode);
  return p ? get_pack_member_proc(p, dot + 1, rparams, true) : nullptr;
}

void recompile_package(int db, const char *name) {
  ObjInfo oi = get_obj_info(db, 0, name);
  if (oi.obj_type != OBJT_PACKAGE) zm_raise(ERROR, kPackNone, name);
  if (!sys_check_auth(db, cata_curr_user(), (int)oi.obj_id, (int)oi.schema_id, (int)oi.user_id, (int8_t)OBJT_PACKAGE,
                      kPackActAlter))
    zm_raise(ERROR, ERR_NO_AUTH);
  const int id = (int)oi.obj_id;
  // This check and the exclusive lock come before the first change, so a refusal leaves the cached
  // package and its dependencies as they were.
  refuse_held_program(db, id, name);
  lock_program_x(db, id, name);
  close_depend_objs(db, OBJT_PACKAGE, id, ddl_timeout, true, true);
  ddl_notify(db, id, NT_CHANGED, 0, nullptr);
  // The old dependencies are dropped here, and those the new compilation collects are registered
  // further down.
  remove_depend(db, id);
  if (PackObj *po = cached_pack(cache_get_obj(db, id))) close_package(&po->pack);
  PackRow row;
  if (!find_pack_row(db, (int)oi.schema_id, oi.obj_name, row)) zm_raise(ERROR, kPackNone, name);
  PackObj *po = new_pack_obj(db, row.schema_id, row.user_id, row.pack_id, row.name.c_str(), row.is_sys, row.rowid);
  bool all_ok = false, spec_ok = false, listed = false;
  try {
    // Declared inside the try so that it is gone before the results are stored. The final error or
    // notice is then set on the caller's restored state and not on the load's.
    LoadState errs;
    load_user_auth_by_id(db, row.user_id);
    spec_ok = compile_pack_spec(&po->pack, row.spec.c_str(), nullptr);
    if (spec_ok) {
      cata_open_push(&po->head);
      try {
        all_ok = compile_pack_body(&po->pack, row.body.c_str(), nullptr, true);
      } catch (...) {
        cata_open_pop(&po->head);
        throw;
      }
      cata_open_pop(&po->head);
      // Copied to a local because the list is freed together with `errs`. Listed errors count as a
      // failure even when the body compiler returned true.
      listed = errs.any_errors();
      if (listed) all_ok = false;
    }
    clear_error();
  } catch (ZMEx &e) {
    if (e.level > ERROR) {
      free_pack_obj(po);
      throw;
    }
    clear_error();
    // The error may have come from the body after the declaration had succeeded, so the flag is
    // reset and the package is treated as invalid.
    spec_ok = false;
  } catch (...) {
    free_pack_obj(po);
    throw;
  }
  if (!spec_ok) {
    free_pack_obj(po);
    invalidate_depend_objs(db, OBJT_PACKAGE, id, 0, false, false, false);
    set_pack_valid(db, id, false, false);
    zm_raise(ERROR, kPackInvalid, name);
  }
  po->pack.all_ok = all_ok ? 1 : 0;
  reg_proc_depends(db, po->pack.depends, (int32_t)po->pack.user_id, id, OBJT_PACKAGE);
  set_pack_valid(db, id, true, all_ok);
  // Comes after the dependencies and flags are stored. From here the package belongs to the cache
  // and is freed through close_package.
  cache_add_obj(db, row.schema_id, po->pack.name, po);
  if (!all_ok || listed) set_error(NOTICE, kPackCompile, name);
}

void install_pack_objects() {
  g_prog_door.open_package = door_open_package;
  g_prog_door.get_pack_member_proc = door_member_proc;
  g_prog_door.compiling_package = door_compiling_package;
  // Lets the catalog close a package knowing only its object head; the kind is checked before the
  // cast.
  set_obj_closer(OBJT_PACKAGE, [](ZMDBObj *o, int) {
    if (o && o->obj_type == OBJT_PACKAGE) close_package(&reinterpret_cast<PackObj *>(o)->pack);
  });
}
