// The statements over packages, registered with the dispatcher at start-up
// (pl/pl_doors.cpp):
//
//   cre_pack_spec   CREATE [OR REPLACE] [FORCE] PACKAGE (700): the
//                   declaration checked (511, 512, the compiler's errors:
//                   514, a warning under FORCE) and stored; a replaced one
//                   empties BODY and closes the compiled copy
//   cre_pack_body   CREATE [OR REPLACE] [FORCE] PACKAGE BODY (701): compiled
//                   against the declaration (513 without one, 972 for a
//                   second body without OR REPLACE, 514 when a member fails;
//                   FORCE stores it with ALL_OK false and warning 514)
//
// Each runs in the DDL frame. Other errors (level 3): 279 / 280 names; 364
// the name is taken (without OR REPLACE, or by another kind); 1001 a system
// package; 168 rights.
#pragma once

#include <cstdint>

struct PackBody;
struct PackDecl;

void cre_pack_spec(PackDecl *decl);
void cre_pack_body(PackBody *body);
// The listing of every member of a valid package; -1 when none opens.
int32_t disassemble_package_by_id(int32_t db, int32_t pack_id, char **out);
