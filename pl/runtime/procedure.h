// Compiled PL code as the runtime holds it: `Procedure` (a procedure,
// function, package member, trigger body or initialiser) and `PLPackage`.
// The stored-program catalog fills them from a finished compilation
// (pl/compiler/compiler.h: code words, data area, source map, variable
// table, dependency list) and keeps them in the object cache; the
// interpreter runs them and the listing (disasm.h) prints them. The word
// code's layout is pl/word_code.h.
//
// Lifetime: everything a record points to lives in its `mem` (a package's
// code and data in its `code_mem`) and goes with it. Code holds raw
// pointers to other records (CALL, PACK_CALL), valid while both are loaded.
// Concurrency: written once while loading, then only read.
#pragma once

#include <cstdint>

#include "pl/word_code.h"

struct List;
struct MemCtx;
struct PLPackage;
struct TType;

struct Procedure {
  int32_t proc_id;         // catalog id; a package member's number
  int32_t db_id;
  int32_t schema_id;
  int32_t user_id;         // owner
  uint64_t rowid;          // position part of the catalog row's ROWID
  char *name;
  int32_t obj_type;        // 7; 11 for a trigger's body (its owner a Trigger)
  MemCtx *mem;
  PLPackage *package;      // the owner: a package (or the object type or trigger that holds it)
  int32_t is_tsql;         // 1: T-SQL dialect
  int32_t member_kind;     // object-type members: 1 constructor, 2 static, 4 member; else 0
  TType *ret_type;         // null for a procedure
  int32_t ret_type_mod;
  List *depends;           // AuthChk trees and dependency items
  uint8_t *data;           // data area
  int32_t *code;           // code words
  int32_t entry;           // index of the routine's header
  int32_t n_srcpos;
  int32_t n_lvars;
  CodeSrcPos *srcpos;      // ascending by first word
  LVarEntry *lvars;
  List *params;            // formal parameters (FParam)
  List *sql_plans;         // plans of the embedded statements, made on first run
  int32_t rights_mode;     // below 2: runs as user_id in schema_id
  uint8_t body_only;       // package members defined only in the body
  uint8_t valid;           // 0: not runnable
  uint8_t transient;       // compiled for one statement (a WITH function): its
                           // statements are planned at every use, as nothing
                           // would release cached plans
  // The extent of `code` and `data`: what a reader may look at.
  int32_t code_count;
  int32_t data_len;
};

struct PLPackage {
  uint32_t pack_id;
  int32_t db_id;
  uint32_t schema_id;
  uint32_t user_id;
  uint64_t rowid;
  char *name;
  uint32_t obj_type;       // 18
  uint8_t is_sys;
  MemCtx *mem;             // declaration memory
  MemCtx *code_mem;        // code memory, refilled at every body compilation
  Procedure *init;         // "$INIT", or null
  List *vars;
  List *members;           // Procedure records, declaration members first
  List *types;
  List *exceptions;
  uint8_t *data;
  int32_t *code;
  List *depends;
  uint32_t n_vars;
  uint32_t rights_mode;
  uint8_t all_ok;
};
