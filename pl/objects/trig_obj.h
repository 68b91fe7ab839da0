// Triggers as the procedural layer keeps them: `Trigger`, compiled from
// its SYS_TRIGGERS row when the table it belongs to opens (the table
// layer's trigger door), attached to the table's trigger list, freed with
// the table. The body is a `Procedure` named "@TRIG_<table>_<trigger>"
// ("@TRIG_PROC_<trigger>" for a database trigger) whose parameters are the
// new and old rows (tables only) and INSERTING, UPDATING, DELETING.
//
// A WHEN condition is compiled over the table's columns with one of the
// two row names standing for the table: it reads the new row, or the old
// row when it names only the old row's name (or when there is no new row).
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"

struct List;
struct MemCtx;
struct Procedure;
struct Table;

struct Trigger {
  ZMDBObj head;          // obj_id, schema_id, user_id, name; obj_type 11
  MemCtx *mem;           // the trigger's own context: columns, condition
  int32_t db_id;
  int32_t table_id;      // OBJ_ID
  int32_t timing;
  int32_t events;
  int32_t level;
  int32_t n_upd_cols;
  int32_t *upd_cols;     // column numbers of UPDATE OF
  int32_t is_tsql;
  void *when_cond;       // compiled WHEN, or null
  bool when_old;         // the condition reads the old row
  Procedure *body;       // null when the body did not compile
  uint8_t enabled;
  uint8_t valid;
};

// Compiles the body (and the WHEN condition and UPDATE OF list) from the
// definition text with `tab` current (null: a database trigger); true
// when it compiled. On failure the error stays recorded on the thread.
bool compile_trigger(int32_t db, Table *tab, Trigger *trig, const char *cond, const char *define);

// The table's triggers (a List of Trigger*), each compiled; a trigger that
// does not compile is attached invalid and its VALID reported false.
List *load_table_triggers(Table *tab);
// The database's logon triggers, compiled; the caller frees the list.
List *load_database_triggers(int32_t db);
void free_trigger_list(List *l);
// Loads one trigger of an open table from its row and appends it.
void open_trigger(Table *tab, int32_t trig_id);
// The trigger of that name attached to its cached table, or null.
Trigger *open_trigger(int32_t db, int32_t schema, const char *name);
void close_trigger(Table *tab, int32_t trig_id);
void close_table_triggers(Table *tab);
void free_trigger(Trigger *t);

// CREATE TRIGGER's registration: compiles, checks that `creator` holds
// the rights on everything the body uses (check_trig_auth; 926, or the
// error recorded), writes the rows and attaches the trigger to the table.
// Raises the compile error.
void cata_cre_tab_trig(int32_t db, Table *tab, int32_t schema, int32_t owner, int32_t trig_id, const char *name,
                       int32_t timing, int32_t events, int32_t level, const char *cond, const char *define,
                       const char *comment, int32_t creator);

// The same for an INSTEAD OF trigger of a view: compiled over the view's
// columns, registered, appended to the view record's list.
struct View;
void cata_cre_view_trig(int32_t db, View *v, int32_t schema, int32_t owner, int32_t trig_id, const char *name,
                        int32_t timing, int32_t events, int32_t level, const char *define, const char *comment,
                        int32_t creator);

// One privilege-check tree of a trigger body for its creator: AND (57) and
// OR (58) nodes, leaves by sys_check_auth; a failing leaf records 927
// with the object's kind and name and answers false. Null is true.
struct AuthChk;
bool check_trig_auth(int32_t user, int32_t db, const AuthChk *entry);
// A database trigger: compiled as a test, registered, not attached.
void cata_cre_database_trig(int32_t db, int32_t user, int32_t trig_id, const char *name, int32_t timing,
                            int32_t events, int32_t level, const char *define, const char *comment);

// ALTER TRIGGER ... RECOMPILE: the trigger built again from its row; a
// body that no longer compiles leaves it attached invalid, its dependants
// invalidated, warning 597 recorded and 899 raised.
void recompile_trigger(int32_t db, const char *name);

// Start-up: the table layer's trigger door.
void install_trig_objects();
