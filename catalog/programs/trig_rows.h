// Triggers in the catalog: one SYS_TRIGGERS row each (the whole CREATE
// TRIGGER text in DEFINE) with a SYS_OBJECTS row of kind 11. Nothing
// compiled is kept here: the procedural layer (pl/objects/) compiles
// DEFINE when the table a trigger belongs to opens.
//
// Everything runs in the caller's transaction under its locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/obj/obj_reg.h"

// Timing (TRIG_TIME), event bits (TRIG_EVENT) and level (TRIG_TYPE).
inline constexpr int TRIG_BEFORE = 1, TRIG_INSTEAD = 2, TRIG_AFTER = 4;
inline constexpr int TRIG_INSERT = 1, TRIG_UPDATE = 2, TRIG_DELETE = 4, TRIG_LOGON = 8;
inline constexpr int TRIG_ROW = 1, TRIG_STATEMENT = 2;

struct TrigRow {
  int32_t db_id = 0, schema_id = 0, user_id = 0, obj_id = 0, trig_id = 0;
  std::string name, cond, language, define;
  bool has_cond = false;
  int32_t timing = 0, events = 0, level = 0;
  int64_t create_time = 0;
  bool enabled = true, valid = true, is_sys = false;
};

// The fields CREATE TRIGGER writes.
struct TrigDefine {
  int32_t schema_id = 0, user_id = 0, obj_id = 0;
  const char *name = nullptr;
  const char *language = nullptr;  // null: "PLSQL"
  int32_t timing = 0, events = 0, level = 0;
  const char *cond = nullptr;      // null: no WHEN condition
  const char *define = nullptr;
  const char *comment = nullptr;   // null or empty: none
};

// Inserts the SYS_TRIGGERS row (VALID and ENABLE true, IS_SYS when the
// creating user is internal) and its SYS_OBJECTS row.
void reg_trigger(int db, int32_t trig_id, const TrigDefine &d);
// The rows of the triggers of table, view or database `obj_id`, in scan
// order.
std::vector<TrigRow> find_trig_rows(int db, int32_t obj_id);
bool find_trig_row(int db, int32_t trig_id, TrigRow &out);
bool find_trig_row(int db, int32_t schema_id, const char *name, TrigRow &out);
// ENABLE / VALID of one row; false when the row is gone.
bool set_trig_enable(int db, int32_t trig_id, bool on);
bool set_trig_valid(int db, int32_t trig_id, bool valid);
// Deletes one trigger's row with its dependency, privilege and SYS_OBJECTS
// rows; false when there is no row.
bool delete_trig_row(int db, int32_t trig_id);
// The same for every trigger of a dropped table or view.
void delete_trig_defines(int db, int32_t obj_id);
