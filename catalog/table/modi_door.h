// The row capture of change-captured tables, which the modify log (a layer
// above) builds: the row operations hand it every inserted, updated and
// deleted row of a table with a capture bit and a change key, after the
// row is stored and inside the change's transaction.
//
// Filled by: tools/modi/modi_install.cpp `init_modi_sender` (every member).
// Until then a captured table's row changes are refused (245) before any
// change is made, never made without capture.
//
// Concurrency: filled at start-up before any session runs; each member is
// an atomic pointer (release by the setter, acquire by the callers).
#pragma once

struct Table;
struct Record;
struct ROWID;

struct ModiRowIf {
  void (*insert)(Table *tab, const ROWID *rowid, Record *rec);
  void (*update)(Table *tab, const ROWID *rowid, Record *old_rec, Record *new_rec);
  void (*remove)(Table *tab, const ROWID *rowid, Record *rec);
};
void set_modi_row_if(const ModiRowIf &f);
ModiRowIf modi_row_if_now();

// Does the table's change go to the log (a capture bit and a change key).
bool tab_captured(const Table *tab);
