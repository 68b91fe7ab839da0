// Packages in the catalog: one SYS_PACKAGES row each (the CREATE PACKAGE
// text in SPEC, the CREATE PACKAGE BODY text in BODY, empty until a body
// is stored) and a SYS_OBJECTS row of kind 18. Nothing compiled is kept:
// the procedural layer (pl/objects/) compiles both texts when a package
// is opened.
//
// Errors (level 3): 295 no such package; row operations' errors pass on.
// Everything runs in the caller's transaction under its locks.
#pragma once

#include <cstdint>
#include <string>

struct PackRow {
  int32_t db_id = 0, schema_id = 0, user_id = 0, pack_id = 0;
  std::string name, spec, body, comments;
  bool has_body = false;   // BODY is present and not empty
  int64_t create_time = 0;
  bool valid = false, all_ok = false, is_sys = false;
  uint64_t rowid = 0;      // position part of the row's ROWID
};

// By name in the schema, or by id; false when there is no such row.
bool find_pack_row(int db, int schema, const char *name, PackRow &out);
bool find_pack_row(int db, int pack_id, PackRow &out);

// A new declaration: the SYS_PACKAGES row (VALID true, ALL_OK false, no
// body) and its SYS_OBJECTS row; IS_SYS when the creating user is
// internal (id below 0). An empty or null comment stores none.
void register_pack(int db, int pack_id, int32_t schema, int32_t owner, const char *name, const char *spec,
                   const char *comment);
// A replaced declaration: SPEC rewritten, BODY emptied, VALID true; a
// null comment leaves COMMENTS, an empty one clears it. False when there
// is no row.
bool replace_pack_spec(int db, int pack_id, const char *spec, const char *comment);
// A stored body and the result of its compilation.
bool set_pack_body(int db, int pack_id, const char *body, bool all_ok);
// ALL_OK, or VALID and ALL_OK together, of the row with that id; false
// when there is none.
bool set_pack_all_ok(int db, int pack_id, bool all_ok);
bool set_pack_valid(int db, int pack_id, bool valid, bool all_ok);
// Deletes the row by name in the schema and returns its PACK_ID; 295
// when none.
int32_t delete_pack_row(int db, int schema, const char *name);
