// Package compilation: a package's declaration (CREATE PACKAGE) and
// body (CREATE PACKAGE BODY) into its `PLPackage` (pl/runtime/procedure.h).
//
//   precompile_pack_spec(decl, pack)     sorts and checks the declarations
//                                        (511, 512); CREATE PACKAGE runs it
//                                        alone, without a package
//   compile_pack_spec(pack, text, decl)  types, numbered variables and
//                                        cursors, member headings, and an
//                                        initialiser "$INIT" when a variable
//                                        needs one
//   compile_pack_body(pack, text, body, tolerant)
//                                        one code array for "$INIT" and all
//                                        members; body-only members
//
// Package variable id: pack_id << 12 | n, bit 30 for a system package of
// database 1; n counts the declaration's variables and cursors, then the
// body's, in declaration order (those declared together one by one); the
// 4096th raises 1074.
//
// Both compilations run as the package's owner in its database and schema
// and put the thread's identity, compiler and compile errors' state back on
// every exit. Errors of level 3 and below make the result false (the
// thread's compile-error list says why); higher levels pass on.
//
// Members are `PackMember`s: the runtime's `Procedure` first, then what
// query analysis reads of it. A member keeps its record across body
// recompilations; body-only members are made anew each time.
#pragma once

#include <cstdint>

#include "pl/runtime/procedure.h"
#include "sql/analyze/prog_door.h"

struct PackBody;
struct PackDecl;

struct PackMember {
  Procedure proc;
  ProgProc prog;
};

inline PackMember *pack_member_of(Procedure *p) { return reinterpret_cast<PackMember *>(p); }

inline constexpr int32_t PACK_VAR_LIMIT = 4095;
inline constexpr uint32_t PACK_VAR_SYS = 0x40000000u;

// The id of package variable `n` of `pack`; 1074 when n reaches the limit.
int32_t pack_var_id(const PLPackage *pack, uint32_t n);

void precompile_pack_spec(PackDecl *decl, PLPackage *pack);
bool compile_pack_spec(PLPackage *pack, const char *text, PackDecl *decl);
bool compile_pack_body(PLPackage *pack, const char *text, PackBody *body, bool tolerant);

// The package whose declaration or body this thread compiles, or null.
PLPackage *pack_compiling();
