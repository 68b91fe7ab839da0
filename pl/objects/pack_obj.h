// Packages made usable: the SYS_PACKAGES row's two texts compiled on first
// use on this node (comp_pack.h), the result cached until DDL, a
// recompilation or a change of what it uses closes it.
//
//   open_package(db, schema, name, mode)
//     the name in the database, else a system package of database 1
//     object lock (2 << 60 | db << 32 | id) in `mode`, held by the
//       transaction also when the result is null
//     cached: done; loading lock of the database, cache again
//     row: none -> null; VALID false -> 897 raised
//     declaration compiled; failed: 897 recorded, VALID reported false
//     body compiled tolerantly with the package on the opening list (a
//       failing member stays unusable); ALL_OK reported when it changed
//   open_package(db, id, mode): the same by id; an invalid package is not
//     found, nothing is recorded
//
// The cache and the opening list hold `PackObj` (the catalog's object head
// first); callers see the `PLPackage`.
//
// Errors: 897 (see above), 279 (get_pack_member_type), 295, 168 and 597 as
// a notice (recompile_package). Concurrency: a package is built by one
// thread under the loading lock, then only read; the object lock held by
// the opener's transaction keeps DDL from closing it meanwhile.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/prog_door.h"
#include "storage/txn/lock.h"

struct PackObj {
  ZMDBObj head;            // obj_type 18; the cache's view of it
  PLPackage pack;
  ProgPack prog;           // what query analysis reads
};

PackObj *pack_obj_of(PLPackage *p);

PLPackage *open_package(int db, int schema, const char *name, LockT mode);
PLPackage *open_package(int db, int pack_id, LockT mode);
// Takes it out of the cache (when this is the cached copy), drops every
// session's instance of it (remove_package_instances) and frees it.
void close_package(PLPackage *p);

// A type declared in a package: T (the package given, in the current
// schema), P.T or S.P.T; null when none; 279 for four or more parts.
TType *get_pack_member_type(PLPackage *pack, const char *name);
// EXECUTE of [schema.]package.member: the best-fitting member of kind 0,
// or null.
Procedure *open_pack_proc(int db, int schema, const char *name, List *rparams, LockT mode);

// ALTER PACKAGE ... RECOMPILE: 295, 168; 897 when the declaration no
// longer compiles (VALID and ALL_OK stored false, dependants invalidated);
// members that fail leave ALL_OK false and record warning 597.
void recompile_package(int db, const char *name);

// A new PLPackage from a row's fields, with its two memory contexts.
PackObj *new_pack_obj(int db, int schema, int user, int pack_id, const char *name, bool is_sys, uint64_t rowid);
void free_pack_obj(PackObj *po);

// Fills the stored-program door's package members, the kind-18 closer
// (start-up).
void install_pack_objects();
