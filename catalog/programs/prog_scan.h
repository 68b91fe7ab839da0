// Scans of the program catalogs (SYS_PROCEDURES, SYS_PACKAGES, SYS_TYPES)
// and their text columns. Each table's index leads with (name, schema); a
// scan by id goes through the object's name in SYS_OBJECTS with the id
// still checked, and is a sequential scan only when the name is unknown.
#pragma once

#include <memory>
#include <string>

class CScan;

// One program catalog: its table and the columns and object kind of its
// rows.
struct ProgCata {
  const char *table;     // "SYS_PROCEDURES", ...
  const char *name_col;  // "PROC_NAME", ...
  const char *id_col;    // "PROC_ID", ...
  int obj_type;          // the SYS_OBJECTS kind of its rows
};

std::unique_ptr<CScan> prog_scan_by_name(int db, const ProgCata &pc, int schema, const char *name, bool modify);
std::unique_ptr<CScan> prog_scan_by_id(int db, const ProgCata &pc, int id, bool modify);
// A text column ("" when NULL; `present` says whether it was not).
std::string prog_text(CScan *cs, const char *col, bool *present = nullptr);
// A large-object text column ("" when NULL).
std::string prog_clob(CScan *cs, const char *col);
