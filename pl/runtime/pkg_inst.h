// Package instances: each session's own copy of a package's variables,
// made in the global PL memory on the first access of one of them and
// filled by the package's initialiser, run once per session with
// definer's rights. Kept in the session's 32 buckets (DBC::pkg_instances,
// bucket = package number mod 32), newest first, keyed by database and
// package id so that another database's package of the same id is
// another instance.
//
// Concurrency: a session's instances are used only by the thread running
// its request. A package that changes (remove_package_instances, any
// thread) bumps its generation in a table under one mutex and a global
// epoch; a session sees the epoch move when its next outermost PL call
// begins (pkg_instances_refresh) and then frees its own stale instances, so
// no thread touches another session's buckets, and no instance is freed
// while a running call may still hold a reference into it.
#pragma once

#include <cstdint>

#include "types/zm_var.h"

struct DBC;
struct PLPackage;

// Bit 18 of a package number: a package of the system database.
inline constexpr int32_t PKG_SYS_BIT = 0x40000;

struct PkgInst {
  PkgInst *next;
  int32_t pack_no;    // as the operand gives it, system bit included
  int32_t n_vars;
  int32_t db_id;
  uint32_t gen;       // the package's generation when the instance was made
  uint32_t seen;      // the epoch at which `gen` was last found current
  int32_t pad;
  ZMVar vars[];       // n_vars cells, NULL at creation
};

// Opens package `id` of database `db` (shared lock), or null. Filled by
// pl/pl_doors.cpp with the package objects' open by id; tests put their
// own package here.
extern PLPackage *(*g_pkg_open_by_id)(int32_t db, int32_t id);

// The calling session's cell of package-variable operand v (v >= 4096),
// or null when v is no package operand or its slot lies beyond the
// package's variables. Raises 787 when the package does not open; an
// initialiser that fails removes the instance (the next access runs it
// again) and its error goes on.
ZMVar *PackageVar(int32_t v);
// Frees the session's instances of packages changed since they were made;
// called as an outermost PL call begins (nothing of the session's PL runs).
void pkg_instances_refresh(DBC *sess);

// Drops the session's instances of package `id` of database `db` (the
// package changed), or every instance when `id` is -1; frees their cells.
void drop_pkg_instances(DBC *sess, int32_t db, int32_t id);

// Package `id` of database `db` changed or went (dropped, recompiled, its
// body re-created, its cached copy closed): every session's instance of it
// is stale; each session frees its own at its next package-variable access
// (or when it closes) and the access after runs the initialiser again.
void remove_package_instances(int32_t db, int32_t id);
