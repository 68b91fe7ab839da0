// Doors through which the executor reaches work owned by layers above it
// (the procedural runtime: user functions, objects, collections, cursors;
// sub-query links; the table layer's stored row counts; distributed
// stages). Each layer fills its entries at start-up (set_exec_doors);
// an entry still empty raises error 245 "not supported" when called, so a
// missing subsystem never yields a made-up value.
//
// Concurrency: filled once on the boot thread before requests run; read
// without locks afterwards.
#pragma once

#include <cstdint>

struct ZMVar;
struct Eval;
struct EvFuncall;
struct EvConstructor;
struct EvCursorCol;
struct EvMember;
struct EvElem;
struct EvUdtVal;
struct DataEj;
struct TType;

// Filled by: pl/pl_doors.cpp (user_func, cur_member, routine_lock_id) and
// pl/values/value_doors.cpp `install_value_doors` (construct, rec_member,
// coll_member, unpack_udt, coll_count, coll_exists, coll_elem,
// object_members); cursor_col by the statement layer's cursors
// (stmt/sess/sess_stmt.cpp `fill_sess_doors`); stage_rows waits for the
// distributed stages.
struct ExecDoors {
  // 900 with a user function: arguments on the procedural stack, the call,
  // the stack restored; errors 793/794 for an invalid function.
  void (*user_func)(EvFuncall *node, char *frame, ZMVar *res);
  // 901: object and collection constructors, default or user-defined.
  void (*construct)(EvConstructor *node, char *frame, ZMVar *res);
  // 899: a cursor's current row column (stmt/sess/cursor.cpp).
  void (*cursor_col)(EvCursorCol *node, ZMVar *res);
  // 914 on an object or record value (`obj` not NULL).
  void (*rec_member)(EvMember *node, ZMVar *obj, ZMVar *res);
  // 915: the cursor value's column entry evaluated into res.
  void (*cur_member)(EvMember *node, ZMVar *cur, char *frame, ZMVar *res);
  // 916-919: element `idx` (or key) of the collection `coll` (both not NULL).
  void (*coll_member)(EvElem *node, ZMVar *coll, ZMVar *idx, ZMVar *res);
  // 938: a packed user-defined-type image rebuilt into an object.
  void (*unpack_udt)(int32_t type_id, ZMVar *val, ZMVar *res);
  // 921: a distributed stage's row counter.
  int32_t (*stage_rows)(DataEj *stage);
  // Collections as tables (FuncTScan): element count, whether element i
  // (1-based) exists, and element i into `res`; `coll` is the object.
  int32_t (*coll_count)(void *coll);
  bool (*coll_exists)(void *coll, int32_t i);
  void (*coll_elem)(void *coll, int32_t i, ZMVar *res);
  // An object element's members into `vals` (room for `room` cells,
  // never more): returns the member count, or -1 when the value is a
  // record (a `Record`, which is then the row itself).
  int32_t (*object_members)(void *obj, ZMVar *vals, int32_t room);
  // The global object lock a plan holding user function `func` (the
  // analyser's ProgProc of a 900 node) takes and counts; 0 for none.
  uint64_t (*routine_lock_id)(void *func);
};

// Replaces the whole table; a layer fills its entries by reading the
// table, setting them and writing it back.
void set_exec_doors(const ExecDoors &d);
const ExecDoors &exec_doors();
// Error 245 at level 3, naming nothing: the door's owner has not landed.
[[noreturn]] void exec_door_closed();
