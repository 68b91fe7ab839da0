// User-defined types in the catalog: one SYS_TYPES row each (an object
// type's CREATE TYPE text in SPEC and its CREATE TYPE BODY text in BODY; a
// VARRAY's or nested table's element type by name in MEMBER_DT, with its
// scale word and, for a VARRAY, the limit) and a SYS_OBJECTS row of kind
// 19. Nothing compiled is kept: the procedural layer (pl/objects/) builds
// the descriptor when a type is opened.
//
// Errors (level 3): 363 no such type; row operations' errors pass on.
// Everything runs in the caller's transaction under its locks.
#pragma once

#include <cstdint>
#include <string>

struct UdtRow {
  int32_t db_id = 0, schema_id = 0, user_id = 0, type_id = 0, udt_type = 0, super_id = 0;
  std::string name, member_dt, spec, body;
  int32_t member_scale = 0, member_num = 0;
  bool has_member_num = false;
  int64_t create_time = 0;
  bool valid = false, is_sys = false;
  uint64_t rowid = 0;
};

// The columns CREATE TYPE writes; the kind's own columns only where they
// apply (object types: SUPER_ID and SPEC; VARRAY and nested table:
// MEMBER_DT, MEMBER_SCALE; VARRAY: MEMBER_NUM).
struct UdtDefine {
  int32_t schema_id = 0, user_id = 0, udt_type = 0, super_id = 0;
  const char *name = nullptr;
  const char *spec = nullptr;
  const char *member_dt = nullptr;
  int32_t member_scale = 0, member_num = 0;
  const char *comment = nullptr;  // null: none given; empty: none
};

bool find_udt_row(int db, int schema, const char *name, UdtRow &out);
bool find_udt_row(int db, int type_id, UdtRow &out);
// A new type: its row (VALID true) and its SYS_OBJECTS row; IS_SYS when the
// creating user is internal.
void register_udt(int db, int type_id, const UdtDefine &d);
// A replaced type: the kind's columns rewritten, BODY emptied, VALID true,
// CREATE_TIME kept; a null comment keeps COMMENTS, an empty one clears it.
bool replace_udt(int db, int type_id, const UdtDefine &d);
// An object type's body: BODY and CREATE_TIME.
bool reg_obj_body(int db, int type_id, const char *body);
bool set_udt_valid(int db, int type_id, bool valid);
// Deletes the row by name in the schema and returns its TYPE_ID; 363 when
// none.
int32_t delete_udt_row(int db, int schema, const char *name);
