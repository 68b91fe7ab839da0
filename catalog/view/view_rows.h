// Views in the catalog: one SYS_VIEWS row per view (its CREATE VIEW text
// in DEFINE, VALID false while the text does not analyse), one
// SYS_VIEW_COLUMNS row per column and a SYS_OBJECTS row of type 9. Nothing
// analysed is kept here: the query layer parses DEFINE again whenever a
// statement names the view, so a cached copy never outlives a change.
//
// The built-in views of the system database have no rows: their texts
// are data (catalog/systab/sys_views.h).
//
// Errors (level 3): 206 no such view; 1001 a built-in view; 168 rights;
// 207 DROP VIEW of a view something depends on (without CASCADE).
// Everything runs in the caller's DDL transaction under its locks; errors
// of the row operations pass on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/core/cata_rec.h"

struct ViewRow {
  int32_t db_id = 0, schema_id = 0, user_id = 0, view_id = 0;
  std::string name, define;
  int32_t option = 0;
  bool valid = false, is_sys = false;
};

// By name in the schema (catalog case rule as stored), or by id; false
// when there is no such row.
bool find_view_row(int db, int schema, const char *name, ViewRow &out);
bool find_view_row(int db, int view_id, ViewRow &out);

// Inserts the SYS_VIEWS and SYS_OBJECTS rows; comment null or empty: none.
void reg_view_def(int db, int owner, int schema, int view_id, const char *name, const char *define, int option,
                  bool valid, const char *comment);
// Rewrites the existing row (206 when none) and returns its VIEW_ID; a
// null comment leaves COMMENTS, an empty one clears it.
int32_t replace_view_def(int db, int owner, int schema, const char *name, const char *define, int option, bool valid,
                         const char *comment);

struct ViewColRow {
  std::string name;
  std::string type_name;
  int32_t scale;
};
void reg_view_column_infos(int db, int view_id, const std::vector<ViewColRow> &cols);
void delete_view_column_infos(int db, int view_id);
// The view's column names by position (COL_NO from 0).
std::vector<std::string> view_column_names(int db, int view_id);
void set_view_status(int db, int view_id, bool valid);
// The cached record of the view (its triggers), closed; built again from
// the rows on next use.
void close_cached_view(int db, int view_id);

// DROP VIEW by name in the current schema: mode 0 refuses a view others
// depend on (207), mode 1 (CASCADE) invalidates them; both need the drop
// right. `stmt_text` goes to the modify log.
void drop_view(int db, const char *name, int mode, const char *stmt_text);
// Everything of a resolved view: dependants invalidated, synonyms,
// dependency, column, privilege and definition rows removed.
void drop_view(int db, const ObjInfo &oi);

// Registers the view kind's dropper (schema and database drops).
void install_views();
