// The door through which query analysis reaches stored programs: routines,
// packages and their members, object and collection types with their
// member functions, and the program being compiled. The stored-program
// subsystem fills `g_prog_door` at start-up; until it does, every lookup
// answers "none", so a routine name ends in the ordinary not-found error
// of the identifier instead of a made-up call.
//
// `ProgProc` and `ProgPack` are what analysis reads of an open routine or
// package; the owner keeps its own descriptor behind `handle`, open (with a
// shared lock) for at least the statement.
//
// Concurrency: written once on the boot thread, read without locks after.
#pragma once

#include <cstdint>

#include "sql/nodes/nodes.h"

struct TType;
struct MemCtx;
struct Query;

// A formal parameter of a routine (parse_fparam makes them from a
// definition; routines carry a list of them).
struct FParam {
  const char *name;
  TType *type;             // null when the definition did not resolve
  Node *def_val;           // default-value parse node, or null
  int32_t prec;
  int32_t mode;            // 1 IN, 2 OUT, 3 IN OUT
  uint8_t opt[2];
};

struct ProgProc {
  void *handle;
  const char *name;
  TType *result;           // null: a procedure
  int32_t result_prec;
  List *fparams;           // FParam, in formal order
  int32_t member_kind;     // member of an object type: 1 constructor, 2 static
  uint8_t body_private;    // package member declared in the body only
};

struct ProgPack {
  void *handle;
  const char *name;
  int32_t schema_id;
};

// Filled by pl/pl_doors.cpp (through install_proc_objects): open_procedure
// and create_with_function; the rest waits for packages and object types.
struct ProgDoor {
  ProgProc *(*open_procedure)(int32_t db, int32_t schema, const char *name, int lock);
  ProgPack *(*open_package)(int32_t db, int32_t schema, const char *name, int lock);
  // The member of that name that fits the actual arguments (RParam list).
  ProgProc *(*get_pack_member_proc)(ProgPack *pack, const char *name, List *rparams);
  // The package whose declaration or body the procedural compiler is
  // compiling, or null.
  ProgPack *(*compiling_package)();
  // An object (1001), VARRAY (1004) or nested-table (1005) type, or null.
  TType *(*get_udt)(int32_t db, int32_t schema, const char *name, int lock);
  ProgProc *(*get_member_func)(TType *type, const char *name, int kinds, List *rparams);
  // Attributes of an object type in declaration order.
  int32_t (*udt_attr_num)(TType *type);
  TType *(*udt_attr_type)(TType *type, int32_t i);
  const char *(*udt_attr_name)(TType *type, int32_t i);
  // The attribute of that name: its 0-based number, type and precision
  // word; false when the type has none.
  bool (*get_member_var_info)(TType *type, const char *name, int32_t *no, TType **attr_type, int32_t *prec);
  // The object type whose body the procedural compiler is compiling, or null.
  TType *(*compiling_type)();
  // Records a type used by the object being compiled as its dependency.
  void (*add_depend)(TType *type);
  // Compiles a function of a WITH clause (a CREATE FUNCTION node) into
  // the query's `with_func`, a ProgProc that lives in the statement's
  // memory; raises its compile errors.
  void (*create_with_function)(Query *q, Node *stmt);
};

extern ProgDoor g_prog_door;
