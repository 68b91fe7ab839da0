// Procedures and functions in the catalog: one SYS_PROCEDURES row each
// (the whole CREATE text in DEFINE, VALID false while it does not
// compile) and a SYS_OBJECTS row of kind 7. Nothing compiled is kept
// here: the procedural layer (pl/objects/) parses and compiles DEFINE when
// a procedure is opened, and this layer never parses.
//
// Errors (level 3): 509 no such procedure; row operations' errors pass on.
// Everything runs in the caller's transaction under its locks.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/core/cata_rec.h"

struct ProcRow {
  int32_t db_id = 0, schema_id = 0, user_id = 0, proc_id = 0;
  std::string name, language, ret_type, define, comments;
  bool has_ret = false, has_comments = false;
  int64_t create_time = 0;
  bool valid = false, is_sys = false;
  uint64_t rowid = 0;  // position part of the row's ROWID
};

// By name in the schema (catalog case rule as stored), or by id; false
// when there is no such row.
bool find_proc_row(int db, int schema, const char *name, ProcRow &out);
bool find_proc_row(int db, int proc_id, ProcRow &out);
// How many procedures and functions of that name the schema holds.
int check_exist_proc(int db, int schema, const char *name);

// The fields a CREATE statement writes.
struct ProcDefine {
  int32_t user_id = 0, schema_id = 0;
  const char *name = nullptr;
  const char *language = "PLSQL";
  const char *ret_type = nullptr;  // null: a procedure
  const char *define = nullptr;
  bool valid = false;
  const char *comment = nullptr;   // null: none given; empty: none
};

// Inserts the SYS_PROCEDURES row and its SYS_OBJECTS row; IS_SYS when the
// creating user is internal (id below 0).
void register_proc(int db, int proc_id, const ProcDefine &d);
// Rewrites the row of `proc_id`, keeping PROC_ID, IS_SYS and the
// SYS_OBJECTS row; CREATE_TIME renewed; a null comment leaves COMMENTS,
// an empty one clears it. False (nothing changed) when there is no row.
bool replace_proc(int db, int proc_id, const ProcDefine &d);
// VALID of the row with that id; false when there is none.
bool set_proc_valid(int db, int proc_id, bool valid);
// Deletes the row by name in the schema and returns its PROC_ID; 509
// when none.
int32_t delete_proc_row(int db, int schema, const char *name);
