// INTO targets of procedural statements: SELECT ... INTO, BULK COLLECT
// INTO and RETURNING ... INTO. The procedural runtime registers the
// targets with set_dml_into before the statement runs; the executors hand
// each produced row to dml_into, which assigns it to the thread's current
// INTO control (ExecThd::into_ctl).
//
//   set_dml_into(ctl, plan, mem, vars, count, kind, flag)
//     1026  count differs from the plan's target count
//     kind 0 (scalar variables): object, varray and nested-table
//           variables emptied
//     1027  a target's type does not convert to its variable's
//     then: ctl filled (with the plan) and made current
//   dml_into(n, targets, cells)   one row, target order; nothing without
//                                 a current control
//     NULL     the variable becomes NULL
//     same type  copied: up to 8 bytes inline, longer into the
//                variable's own buffer in the control's memory, objects
//                cloned there
//     other type converted to the variable's type and precision; 361
//                (the variable's type id) when no conversion exists
//   Each call assigns one row: the last row assigned wins.
//
// Variables are the procedural runtime's cells: each begins with its value
// cell; where the i-th of a list lies and its declared type come from the
// runtime (set_into_var_if). Kind 2 (one record): each row becomes a new
// record, its fields converted to theirs (361), the last row winning; 1060
// when there is no variable. Kinds 1 and 3 (BULK COLLECT): every variable
// must hold a collection (1060), emptied before the statement; each row
// appends one element per column, or one record, converted to the
// element's or field's type; with `flag` above 0 at most that many rows
// are appended (a LIMIT). Every kind is refused with 245 while the
// variable interface is not filled.
//
// Runs on the statement's thread; the control lives in the caller's frame.
#pragma once

#include <cstdint>

struct DMLNode;
struct MemCtx;
struct Target;
struct ZMVar;

enum : int32_t {
  INTO_VARS = 0,          // scalar variables, one per column
  INTO_COLLECTIONS = 1,   // one collection per column (BULK COLLECT)
  INTO_RECORD = 2,        // one record variable
  INTO_RECORDS = 3,       // one collection of records (BULK COLLECT)
};

struct DMLIntoCtl {
  int32_t kind;
  int32_t count;
  int32_t flag;           // the caller's option word, kept with the control
  ZMVar *vars;            // the first variable cell of the target list
  MemCtx *mem;            // where assigned values are allocated
  const DMLNode *plan;    // the statement the targets were registered for
  int32_t rows;           // rows appended (kinds 1 and 3: `flag` above 0 limits them)
};

// The procedural runtime's variable cells, by the kind of the target list.
// Filled by: pl/runtime/pl_sql.cpp `pl_fill_into_if` (from pl_fill_doors).
struct IntoVarIf {
  // The variable of column i (kinds 0, 1), or the one target (kinds 2, 3).
  ZMVar *(*var_at)(ZMVar *first, int kind, int i);
  // The declared type id and precision word column i goes into: its
  // variable, its collection's element, the record's field i.
  void (*var_type)(ZMVar *first, int kind, int i, int32_t *type_id, int32_t *prec);
  // Where its values go: `mem`, or the global PL memory for a package
  // variable.
  MemCtx *(*var_mem)(ZMVar *first, int kind, int i, MemCtx *mem);
  // Kind 2: `var` holds, instead of its value, a new record whose fields
  // take over the n cells (made in the current memory context, or in the
  // global PL memory when `global`).
  void (*take_record)(ZMVar *var, ZMVar *cells, int n, bool global);
  // Kinds 1 and 3: empties the collection `var` holds; false when it holds
  // none.
  bool (*clear_coll)(ZMVar *var);
  // Kind 1: one element holding a copy of `val` at the end of the
  // collection of column i.
  void (*append_value)(ZMVar *first, int i, ZMVar *val, bool global);
  // Kind 3: a new record element of n fields at the end of the
  // collection; its fields, or null when its kind takes none.
  ZMVar *(*append_record)(ZMVar *first, int n, bool global);
};
void set_into_var_if(const IntoVarIf &vif);

void set_dml_into(DMLIntoCtl *ctl, DMLNode *plan, MemCtx *mem, ZMVar *vars, int count, int kind, int flag);
void dml_into(int count, Target *targets, ZMVar *cells);
// The INTO count of `plan` in this run: the thread's current INTO control's
// when it was registered for `plan`, else 0 (rows are sent). Read instead
// of a field of the plan, which sessions may share.
int dml_into_count(const DMLNode *plan);
