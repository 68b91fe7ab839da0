// The registries of built-in operators (526), methods (588, the SQL
// functions) and aggregates (99): record layouts, start-up preparation and
// the lookups with their overload scoring.
//
// The records are data (op_tab.def, mthd_tab.def, aggr_tab.def). At start
// init_buildin_ops resolves the operators' type names, links each record to
// its swapped and negated partner, sorts the table by operator text and
// numbers it; init_buildin_mthds sorts and numbers the methods by name;
// init_buildin_aggrs numbers the aggregates in table order. Plans shipped
// to other nodes name operators, methods and aggregates by these 1-based
// ordinals, so the tables and the sort must be the same on every node.
//
// Concurrency: prepared once on the boot thread; read without locks after.
// The lookups score every candidate each time (the catalog cache that will
// remember answers per signature belongs to the catalog subsystem).
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct Operator {                // 88 bytes
  const char *text;              // "+", "<=", "LIKE", "CONTAINS" ...
  const char *left_name;         // "" for prefix operators
  const char *right_name;
  const char *result_name;
  TType *left;                   // resolved at start-up
  TType *right;
  TType *result;
  Operator *swapped;             // same result with the operands exchanged
  Operator *negated;             // the negated result
  OpFunc func;
  int32_t rtree_class;           // spatial records: R-tree key class
  int32_t ordinal;               // 1-based after sorting
};
static_assert(sizeof(Operator) == 88);

struct MethodParam {             // 16 bytes
  const char *type_name;
  MethodParam *next;
};

// Method property bits.
inline constexpr int32_t MP_CONTEXT = 1;     // flags the query being analysed
inline constexpr int32_t MP_VARYING = 2;
inline constexpr int32_t MP_SESSION = 4;
inline constexpr int32_t MP_PRECOMPUTE = 8;  // may be computed once
inline constexpr int32_t MP_NO_FOLD = 16;    // never folded to a constant

struct Method {                  // 48 bytes
  const char *name;
  const char *result_name;
  int32_t param_num;             // shown in listings; matching counts the list
  MethodParam *params;
  OpFunc func;
  int32_t ordinal;
  int32_t props;
};
static_assert(sizeof(Method) == 48);

struct Aggre {                   // 88 bytes
  const char *name;
  const char *arg_name;
  const char *result_name;
  AggIniFunc ini;
  AggStepFunc step;
  AggFinalFunc final;
  AggToVarFunc to_var;           // null unless the state holds out-of-line data
  AggMergeFunc merge;
  AggResultFunc result;
  int32_t state_size;
  int32_t median;                // 1 only for MEDIAN
  uint8_t keep_sorted;           // 1 only for MEDIAN
  int32_t ordinal;               // 1-based, table order
};
static_assert(sizeof(Aggre) == 88);

inline constexpr int BUILDIN_OP_NUM = 526;
inline constexpr int BUILDIN_MTHD_NUM = 588;
inline constexpr int BUILDIN_AGGR_NUM = 99;

extern Operator *buildin_ops[BUILDIN_OP_NUM];
extern Method *buildin_mthds[BUILDIN_MTHD_NUM];
extern Aggre *buildin_aggrs[BUILDIN_AGGR_NUM];

void init_buildin_ops();
void init_buildin_mthds();
void init_buildin_aggrs();

// Best operator for the text and operand types (null left: prefix); null
// when none fits.
Operator *get_operator(const char *text, TType *left, TType *right);
// "=" and "<>" of two values of the same object or collection type.
Operator *get_udt_operator(const char *text, TType *left, TType *right);
Operator *get_operator(int32_t ordinal);
Method *get_method(int32_t ordinal);
// Best method for the name and the argument types in call order; raises
// error 976 when several fit equally, unless `no_cache` is set (an argument
// is a NULL constant), when the first of them is returned.
Method *get_method(const char *name, TType *const *args, int nargs, bool no_cache);
Aggre *get_aggregate(const char *name, TType *arg);
Aggre *get_aggregate(int32_t ordinal);

// Result-set replies listing the registries to a client.
void send_operator_info(DBC *sess);
void send_method_info(DBC *sess);
