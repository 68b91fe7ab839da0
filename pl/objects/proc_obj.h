// Stored procedures and functions made runnable: the SYS_PROCEDURES row's
// CREATE text parsed and compiled on first use on this node, the result
// cached in the object cache until DDL, a recompilation or a change of
// what it uses closes it.
//
//   open_procedure(db, schema, name, mode)
//     object lock (2 << 60 | db << 32 | id) in `mode`; 902 recorded if refused
//     cached and valid: done
//     loading lock of the database (node-local X), cache again
//     row: none -> null; VALID false -> 896 recorded
//     ProcObj on the opening list, owner's rights loaded
//     load_proc_def: thread switched to the owner's database, character
//       set, schema and user (put back on every exit), parse, spec, body
//     ok: cached, traced ("PL_LOAD"); failed: 896 recorded, the
//       validity task queued
//
// The cache and the opening list hold `ProcObj` (the catalog's object head
// first, then the `Procedure`); callers see the `Procedure`.
//
// Errors: opening records (never raises) 896 and 902; compile_proc_spec
// raises 70, 679 (at the later parameter) and 623; compile_proc_body 597.
// Concurrency: a procedure is built by one thread under the loading lock,
// then only read; the object lock held by the opener's transaction keeps
// DDL from closing it meanwhile.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"
#include "pl/runtime/procedure.h"
#include "sql/analyze/prog_door.h"
#include "storage/txn/lock.h"

struct ProcDef;
struct CreProcedureStmt;

struct ProcObj {
  ZMDBObj head;            // obj_type 7; the cache's view of it
  Procedure proc;
  ProgProc prog;           // what query analysis reads
  int64_t create_time;     // CREATE_TIME of the row it was built from
};

// The holder of a procedure built by this layer.
ProcObj *proc_obj_of(Procedure *p);

Procedure *open_procedure(int db, int schema, const char *name, LockT mode);
// By id: nothing is recorded on failure.
Procedure *open_procedure(int db, int obj_id, LockT mode);
// Takes it out of the cache (when this is the cached copy) and frees it.
void close_procedure(Procedure *p);

// Resolves the return type (70) and the parameters (679, 623) into the
// procedure's memory.
void compile_proc_spec(Procedure *p, ProcDef *def);
// Compiles into the procedure's memory: code, data, variable table and
// source map copied into exact blocks; 597 when errors were collected.
void compile_proc_body(Procedure *p, ProcDef *def, const char *text);
// Parses `text` as the procedure's CREATE statement and compiles it as
// its owner in its database and schema. False on an error of level 3 or
// below (the thread's error and compile errors as they were before);
// higher levels pass on. The thread's identity is put back in every case.
bool load_proc_def(const char *text, Procedure *p);

// ALTER PROCEDURE/FUNCTION ... RECOMPILE: 509, 168; a failed compilation
// stores VALID false, invalidates the dependants and records warning 597.
// Returns whether it compiled.
bool recompile_procedure(int db, const char *name);

// A function of a WITH clause, compiled into `q->with_func` in the
// statement's memory (proc_with.cpp); its compile errors are raised.
struct Query;
void create_with_function(Query *q, CreProcedureStmt *stmt);

// 1 while this thread compiles a stored program, else 0.
int proc_compiling();

// Fills the stored-program door's open_procedure and create_with_function
// and the kind-7 closer (start-up).
void install_proc_objects();
