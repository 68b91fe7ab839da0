// What the DDL frame reads of layers that have not landed or sit above
// this one: the thread's trigger nesting depth and its procedural-context
// marker (0 client or dynamic SQL, 1 compiling a stored program, 2 running
// one, 3 compiling a trigger), and the command log.
//
// Filled by: pl/pl_doors.cpp `pl_fill_doors` (trig_depth, proc_ctx,
// recompile_proc, recompile_pack, recompile_type, recompile_trig).
// server/cmd_log.cpp `open_command_log` (log_ddl).
//
// Concurrency: filled once on the boot thread before requests run.
#pragma once

struct DdlDoors {
  int (*trig_depth)();
  int (*proc_ctx)();
  // ALTER PROCEDURE/FUNCTION ... RECOMPILE of a name in the current
  // schema; false when the compilation failed (recorded, not raised).
  bool (*recompile_proc)(int db, const char *name);
  // ALTER PACKAGE ... RECOMPILE of a name in the current schema: raises
  // 295, 168 and 897; members that fail record warning 597.
  void (*recompile_pack)(int db, const char *name);
  // ALTER TYPE ... RECOMPILE: raises 363, 168 and 898.
  void (*recompile_type)(int db, const char *name);
  // ALTER TRIGGER ... RECOMPILE: raises 204, 874, 168 and 899.
  void (*recompile_trig)(int db, const char *name);
  // Writes a DDL statement that took effect to the command log (setting
  // reg_ddl); without it there is no log to write to.
  void (*log_ddl)(const char *text);
};

// Sets the non-null members; the others keep what they hold.
void set_ddl_doors(const DdlDoors &d);
void reset_ddl_doors();
const DdlDoors &ddl_doors();
// The table as reset_ddl_doors leaves it (the start-up check compares).
DdlDoors ddl_doors_defaults();
