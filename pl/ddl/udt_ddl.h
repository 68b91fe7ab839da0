// The statements over user-defined types, registered with the dispatcher
// at start-up (pl/pl_doors.cpp):
//
//   ddl_cre_udt_spec  CREATE [OR REPLACE] TYPE ... AS OBJECT | VARRAY(n) OF |
//                     TABLE OF (702): the type built (make_udt_obj and the
//                     collection builders), its SYS_TYPES row written
//   ddl_cre_udt_body  CREATE [OR REPLACE] TYPE BODY (703): the members
//                     compiled into the cached type, BODY stored
//
// Each runs in the DDL frame. Errors (level 3): 279 / 280 names; 168
// rights; 364 the name is taken (without OR REPLACE, or by another kind);
// 1001 a system type; 362 a replaced type something depends on; 486 an
// unknown element type, 485 one known only inside PL code; 488 nothing
// built; 489 a body for what is not an object type; 597 a body with
// compile errors; the builders' own errors.
#pragma once

struct UdtBody;
struct UdtDecl;

void ddl_cre_udt_spec(UdtDecl *decl);
void ddl_cre_udt_body(UdtBody *body);
