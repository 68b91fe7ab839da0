// User-defined types made usable: a SYS_TYPES row built into a type
// descriptor on first use on this node and cached until DDL closes it.
//
//   get_udt(db, schema, name, mode)   object lock in `mode`; cache; loading
//                                     lock, cache again; load_udt
//   get_udt(type id)                  the same in the thread's database
//   load_udt                          the row (363) by kind: make_udt_obj
//                                     and compile_objt_body (898 when either
//                                     fails), make_udt_varray, make_udt_tab
//
// A type is built on the thread's opening list and cached only once
// complete, so other sessions never see a half-built one and its own
// members can name it meanwhile. The openers never raise a loading error:
// they clear it and answer null.
//
// The holder `UdtObj` (the catalog's object head first) keeps the
// descriptor and, for an object type, this layer's record `TObject`, whose
// address the descriptor's spare bytes hold. Member subprograms are
// `PackMember`s (pl/compiler/comp_pack.h): member_kind 1 constructor, 2
// static, 4 member.
//
// Errors (level 3): 344-347, 354-360, 363, 485, 597, 898, 1265 as the
// functions below say. Concurrency: built by one thread under the loading
// lock, then only read; CREATE TYPE BODY holds the type's object lock in X
// while it recompiles the members in place.
#pragma once

#include <cstdint>

#include "catalog/core/cata_rec.h"
#include "pl/runtime/procedure.h"
#include "storage/txn/lock.h"
#include "types/ttype.h"

struct List;
struct Node;
struct UdtBody;
struct UdtDecl;

struct UdtAttr {
  char *name;
  uint8_t marks[2];        // CONSTANT, NOT NULL as declared
  TType *type;
  int32_t scale;           // the type name's length/scale word
  Node *def;               // constant default, or null
};

struct UdtObj;

struct TObject {
  TType *type;             // the descriptor callers hold (type id 1001)
  UdtObj *holder;
  int32_t rights_mode;
  int32_t n_attrs;         // inherited ones included, first
  int32_t n_methods;       // this type's own
  MemCtx *mem;
  MemCtx *code_mem;        // the members' code; null before a body
  TObject *super;
  UdtAttr *attrs;
  Procedure **methods;
  uint8_t *data;
  int32_t *code;
  int32_t code_count;
  int32_t data_len;
  List *depends;
};

struct UdtObj {
  ZMDBObj head;            // obj_type 19
  union {
    TType base;
    TObjectType obj;
    TVarrayType varr;
    TTableType tab;
  } t;
  TObject info;            // object types only
};

// This layer's record of an object type descriptor, else null.
TObject *udt_info(const TType *t);
// The holder of a descriptor this layer built: an object type's own, a
// collection's through the cache; null for any other.
UdtObj *udt_obj_of(const TType *t);

TType *get_udt(int db, int schema, const char *name, LockT mode);
TType *get_udt(int type_id);
Procedure *get_constructor(int db, int schema, const char *name, List *rparams);
// The best-fitting member whose kind shares a bit with `mask`, this type
// first, then its supertypes; null when none fits.
Procedure *get_member_func(TObject *t, const char *name, int32_t mask, List *rparams);
// Position (inherited attributes first), type and scale word; false (and
// zeros) when the type has no attribute of that name.
bool get_member_var_info(const TObject *t, const char *name, int32_t *no, TType **type, int32_t *scale);

// Builders; none adds the result to the cache. `depends`: record the
// dependency rows on the supertype and the attribute types (CREATE TYPE;
// a load only rebuilds). 354, 344, 345, 346, 347, 355, 356, 357, 485, 1265.
UdtObj *make_udt_obj(int db, int schema, int owner, int id, const char *name, const char *text, UdtDecl *decl,
                     bool depends);
// 358, 345; VARRAY limit below 1: 1265 ("VARRAY", 2147483647).
UdtObj *make_udt_varray(int db, int schema, int owner, int id, const char *name, const char *elem, int32_t limit,
                        int32_t scale);
UdtObj *make_udt_tab(int db, int schema, int owner, int id, const char *name, const char *elem, int32_t scale);
// The member bodies into the type: 359, 360; 597 after compile errors.
void compile_objt_body(int db, TObject *t, const char *text, UdtBody *body);
// A dependency row: (kind, owner, id) depends on the stored type.
void reg_udt_depend(int db, const TType *type, int kind, int owner, int id);
// Out of the cache (when cached) and freed.
void close_udt(TType *t);
void free_udt_obj(UdtObj *u);
// ALTER TYPE ... RECOMPILE: 363, 168; 898 after marking the row and the
// dependants invalid.
void recompile_objt(int db, const char *name);

// The stored-program door's type members and the kind-19 closer
// (start-up).
void install_udt_objects();
