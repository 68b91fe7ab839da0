// `Eval`: the compiled form of an expression, and its constructors
// (make_*). The planner compiles each analysed expression it needs at run
// time into a tree of these nodes; operators evaluate the trees for every
// row with compute_expr (compute_expr.h). A node never changes after it is
// built, so one tree serves every row and every run, on any thread.
//
// Every node starts with its kind (EvalKind) and its result type id. The
// compiler overwrites the result type with the source expression's,
// except a type id of 1013 or more that a constructor already stored.
//
// Memory: every constructor allocates its zero-filled node in the plan's
// memory context (the first argument) and nothing frees a node by itself;
// out of memory raises error 64. Constructors raise nothing else.
//
// What the analysed tree gives (GREATEST/LEAST argument lists, IN lists,
// row IN lists) reaches these constructors already compiled: the
// expression compiler sits above the executor and hands over Evals,
// compare functions and constant cells.
//
// See also: eval_make.cpp (constructors), eval_in.cpp (IN lists),
// eval_walk.cpp (traver_check_eval).
#pragma once

#include <cstdint>

#include "types/ttype.h"
#include "types/zm_var.h"

struct MemCtx;
class Scan;
struct Operator;
struct Method;
struct Procedure;
struct Cursor;
struct DataEj;
struct SubLk;

enum EvalKind : int32_t {
  EV_SUBLK_ROW_COL = 888,  // column of the current sub-link row (multi-column SET)
  EV_FIELD = 889,          // column of the current row
  EV_KEY_COL = 890,        // column of the current index key
  EV_NEW_COL = 891,        // trigger NEW row
  EV_OLD_COL = 892,        // trigger OLD row
  EV_PRIOR_COL = 893,
  EV_LTREE_COL = 894,
  EV_CONNECT_ROOT = 895,
  EV_CONNECT_PATH = 896,   // SYS_CONNECT_BY_PATH
  EV_SCAN_DATA = 897,      // column of another operator's output
  EV_ROW_IMG_COL = 898,    // column of one of the thread's row images
  EV_CURSOR_COL = 899,
  EV_FUNCALL = 900,
  EV_CONSTRUCTOR = 901,
  EV_CAST = 902,
  EV_OPER = 903,
  EV_IS_NULL = 904,
  EV_NOT_NULL = 905,
  EV_AND = 906,
  EV_OR = 907,
  EV_NOT = 908,
  EV_MAX2 = 909,
  EV_MIN2 = 910,
  EV_LEAST = 911,
  EV_GREATEST = 912,
  EV_ROW_MEMBER = 913,
  EV_REC_MEMBER = 914,
  EV_CUR_MEMBER = 915,
  EV_TAB_MEMBER = 916,
  EV_ITAB_MEMBER = 917,
  EV_VARRAY_MEMBER = 918,
  EV_CVARRAY_MEMBER = 919,
  EV_ROWNUM = 920,
  EV_STAGE_ROWNUM = 921,
  EV_SUBLINK = 922,
  EV_SUBLINK_COL = 923,
  EV_CASE = 924,
  EV_NVL = 925,
  EV_CONST = 926,
  EV_COUNT_STAR = 927,
  EV_PARAM = 928,
  EV_IN = 929,
  EV_VIN = 930,
  EV_GROUPING = 931,
  EV_GROUPING_ID = 932,
  EV_UDT_VAL = 938,
};

// Pseudo column numbers of EV_FIELD.
inline constexpr int32_t COL_ROWID = -1;
inline constexpr int32_t COL_ROWVER = -2;
inline constexpr int32_t COL_ROWPOS = -3;
inline constexpr int32_t COL_TRANID = -4;
inline constexpr int32_t COL_ISDEL = -5;

struct Eval {
  int32_t kind;
  int32_t type;  // TypeID of the result
};

struct EvSubLkRowCol : Eval { int32_t pos; int32_t prec; };                      // 888
struct EvField : Eval {                                                           // 889
  int32_t col_no; int32_t prec; int32_t db_cs; int32_t sess_cs; Eval *def;
};
struct EvKeyCol : Eval {                                                          // 890
  int16_t key_num; int16_t key_idx; int32_t prec; int32_t db_cs; int32_t sess_cs;
};
struct EvTrigCol : Eval { int32_t col_no; uint32_t db_cs; uint32_t sess_cs; };   // 891, 892
struct EvTreeCol : Eval { int32_t col_no; };                                      // 893-895
struct EvConnectPath : Eval { int32_t col_no; ZMVar sep; };                       // 896
struct EvScanData : Eval { Scan *scan; int32_t col; };                            // 897
struct EvRowImgCol : Eval { int16_t src; int32_t col_no; };                       // 898
struct EvCursorCol : Eval {                                                       // 899
  int32_t col_type; Cursor *cursor; int32_t tab_idx; int32_t col_no;
};
struct EvFuncall : Eval {                                                         // 900
  int32_t res_word; int32_t is_user; void *func; int32_t argc; Eval **args;
};
struct EvConstructor : Eval {                                                     // 901
  TType *ttype; Procedure *ctor; int32_t argc; Eval **args;
};
// `fmt`: the date-time format the cast converts under (a shipped cast keeps
// its sender's); null: the thread's current format.
struct EvCast : Eval { Eval *arg; int32_t src_type; int32_t tgt_type; int32_t tgt_word; const char *fmt; };  // 902
struct EvOper : Eval { OpFunc func; Eval *left; Eval *right; Eval *third; };     // 903
struct EvUnary : Eval { Eval *arg; };                                             // 904, 905, 908
struct EvBool2 : Eval { Eval *left; Eval *right; };                               // 906, 907
struct EvMinMax2 : Eval { CmpFunc cmp; Eval *first; Eval *second; };              // 909, 910
struct EvLeastGreatest : Eval { CmpFunc cmp; Eval **args; int32_t argc; };        // 911, 912
struct EvMember : Eval { Eval *obj; int32_t field; };                             // 913-915
struct EvElem : Eval { Eval *coll; Eval *idx; };                                  // 916-919
struct EvRownum : Eval { Scan *scan; };                                           // 920
struct EvStageRownum : Eval { DataEj *stage; };                                   // 921
struct EvSubLink : Eval { SubLk *link; };                                         // 922
struct EvSubLinkCol : Eval { SubLk *link; int32_t col; };                         // 923
struct EvWhen { EvWhen *next; Eval *cond; Eval *result; };
struct EvCase : Eval { EvWhen *when; Eval *els; };                                // 924
struct EvNvl : Eval { Eval *tested; Eval *repl; Eval *third; };                   // 925
struct EvConst : Eval { ZMVar val; };                                             // 926
struct EvCountStar : Eval { int32_t db_id; int32_t tab_id; };                     // 927
struct EvParam : Eval { char *name; int32_t pos; };                               // 928
struct EvInCell { EvInCell *next; ZMVar val; };
struct EvIn : Eval {                                                              // 929
  int32_t arg_type; Eval *arg; CmpFunc cmp; uint32_t bucket_num; EvInCell **buckets;
  uint8_t not_in; uint8_t has_null;
};
struct EvVIn : Eval {                                                             // 930
  int32_t n; int32_t m; Eval **tested; Eval ***rows; CmpFunc *cmps; uint8_t not_in;
};
// GROUPING_ID with arg_bits: one bit per argument, the first argument's
// the highest (each arg_bits[i] is that argument's bit in the set column).
struct EvGrouping : Eval { Eval *arg; uint32_t mask; const uint32_t *arg_bits; int32_t arg_num; };  // 931, 932
struct EvUdtVal : Eval { Eval *inner; int32_t type_id; };                         // 938

// What make_field_val reads of a table column.
struct EvColDesc {
  int32_t type_id;
  int32_t prec;   // precision word
  Eval *def;      // compiled default value, may be null
};

// --- Constructors (eval_make.cpp) ---------------------------------------------

Eval *make_udt_val(MemCtx *mem, Eval *inner, int32_t type_id);
Eval *make_cvarray_member(MemCtx *mem, Eval *coll, Eval *idx);
Eval *make_varray_member(MemCtx *mem, Eval *coll, Eval *idx);
Eval *make_itab_member(MemCtx *mem, Eval *coll, Eval *key);
Eval *make_tab_member(MemCtx *mem, Eval *coll, Eval *idx);
Eval *make_rec_member(MemCtx *mem, Eval *rec, int32_t field);
Eval *make_cur_member(MemCtx *mem, Eval *cur, int32_t col);
Eval *make_row_member(MemCtx *mem, Eval *row, int32_t field);
Eval *make_nvl_node(MemCtx *mem, Eval *tested, Eval *repl, Eval *third);
// `when` is built with make_when_node, in order.
EvWhen *make_when_node(MemCtx *mem, EvWhen *next, Eval *cond, Eval *result);
Eval *make_case_node(MemCtx *mem, EvWhen *when, Eval *els);
Eval *make_max(MemCtx *mem, CmpFunc cmp, Eval *first, Eval *second);
Eval *make_min(MemCtx *mem, CmpFunc cmp, Eval *first, Eval *second);
Eval *make_rownum_node(MemCtx *mem, Scan *scan);
Eval *make_stage_rownum(MemCtx *mem, DataEj *stage);
Eval *make_count_star(MemCtx *mem, int32_t db_id, int32_t tab_id);
Eval *make_connect_by_root(MemCtx *mem, int32_t col_no, int32_t type);
Eval *make_ltree_col(MemCtx *mem, int32_t col_no, int32_t type);
Eval *make_prior_col(MemCtx *mem, int32_t col_no, int32_t type);
Eval *make_old_data(MemCtx *mem, int32_t col_no, int32_t type, uint32_t db_cs, uint32_t sess_cs);
Eval *make_new_data(MemCtx *mem, int32_t col_no, int32_t type, uint32_t db_cs, uint32_t sess_cs);
Eval *make_cursor_data(MemCtx *mem, Cursor *cur, int32_t tab_idx, int32_t col_no, int32_t type);
Eval *make_scan_data(MemCtx *mem, Scan *scan, int32_t col, int32_t type);
Eval *make_row_img_col(MemCtx *mem, int16_t src, int32_t col_no, int32_t type);
Eval *make_key_col(MemCtx *mem, int16_t key_num, int16_t key_idx, int32_t type, int32_t prec,
                   int32_t db_cs, int32_t sess_cs);
Eval *make_sublk_row_col(MemCtx *mem, int32_t pos, int32_t type, int32_t prec);
Eval *make_bool_not(MemCtx *mem, Eval *arg);
Eval *make_bool_or(MemCtx *mem, Eval *left, Eval *right);
Eval *make_bool_and(MemCtx *mem, Eval *left, Eval *right);
Eval *make_cast_node(MemCtx *mem, Eval *arg, int32_t src_type, int32_t tgt_type, int32_t tgt_word);
Eval *make_notnul(MemCtx *mem, Eval *arg);
Eval *make_isnul(MemCtx *mem, Eval *arg);
Eval *make_sublink(MemCtx *mem, SubLk *link);
Eval *make_sublk_ref(MemCtx *mem, SubLk *link, int32_t col);
Eval *make_grouping(MemCtx *mem, Eval *arg, uint32_t mask, bool as_id);

// Column `col_no` of a table whose columns `cols` describes (null for a
// pseudo column, col_no < 0: ROWID gives type 45, the others BIGINT).
Eval *make_field_val(MemCtx *mem, const EvColDesc *cols, int32_t col_no, int32_t db_cs,
                     int32_t sess_cs);
// Built-in (is_user 0: `func` a Method) or user function (a Procedure).
Eval *make_funcall_node(MemCtx *mem, void *func, Eval **args, int32_t argc, int32_t is_user);
Eval *make_oper_node(MemCtx *mem, const Operator *op, Eval *left, Eval *right, Eval *third);
// A copy of `val` (null: the NULL constant): objects cloned into `mem`,
// values over 8 bytes into a buffer of exactly their length, others inline.
Eval *make_const_node(MemCtx *mem, const ZMVar *val, int32_t type_id);
Eval *make_connect_by_path(MemCtx *mem, int32_t col_no, const ZMVar *sep);
Eval *make_param_node(MemCtx *mem, int32_t type_id, const char *name, int32_t pos);
Eval *make_constructor(MemCtx *mem, TType *type, Procedure *ctor, int32_t argc, Eval **args,
                       int ignored);
// GREATEST (greatest true) or LEAST of the compiled arguments, compared
// with the result type's sort compare function.
Eval *make_greatest(MemCtx *mem, CmpFunc cmp, Eval **args, int32_t argc);
Eval *make_least(MemCtx *mem, CmpFunc cmp, Eval **args, int32_t argc);
// Row IN list: n tested Evals, m rows of n Evals each, n compare functions.
Eval *make_vin(MemCtx *mem, int32_t n, Eval **tested, int32_t m, Eval ***rows, CmpFunc *cmps,
               bool not_in);
// IN list of constants (eval_in.cpp): the compiled tested expression, its
// type and compare function, and the list's constant cells (NULL cells
// allowed), hashed into `count` buckets by in_list_hash.
Eval *make_in(MemCtx *mem, Eval *arg, int32_t arg_type, CmpFunc cmp, const ZMVar *vals,
              int32_t count, bool not_in);
// The bucket hash of an IN list's value (and of the operand): tag_hash of
// its bytes, a NUMERIC list's by value (num_hash).
int32_t in_list_hash(const EvIn *n, const void *p, int32_t len);

// The value copy rule of make_const_node, into a cell of the plan's context.
void eval_copy_const(MemCtx *mem, ZMVar *dst, const ZMVar *src);

// --- Walker (eval_walk.cpp) ----------------------------------------------------

// Depth-first walk calling `check` (see the table in eval_walk.cpp for which
// nodes are checked and visited); a check result of 0 or more stops the
// walk and is returned; -1 when the walk ends (also for a null tree).
using EvalCheck = int8_t (*)(Eval *node, void *ctx1, void *ctx2);
int8_t traver_check_eval(Eval *node, EvalCheck check, void *ctx1, void *ctx2);
