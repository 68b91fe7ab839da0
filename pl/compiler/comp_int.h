// What the compiler's files share and nothing else includes: emission, the
// thread's source position, the catalog's name rule, scopes and their
// guard, and the routines' compile state.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "pl/compiler/compiler.h"

// Compile errors that the error table lists without a symbolic name.
enum CompErr : int {
  CE_PARAM_TYPE = 545,       // parameter %s without a type
  CE_EXC_NO_LOW = 667,       // a user exception's number must be above %d
  CE_EXC_SYS_NAME = 668,     // a user exception named like a system error
  CE_EXC_DUP = 669,          // an exception declared twice
  CE_EXC_NO_USED = 670,      // exception number %d taken
  CE_DUP_PARAM = 679,        // routine %s with two parameters of one name
  CE_EXT_LIBRARY = 680,      // external libraries are not supported
  CE_NO_BUILDIN = 681,       // no built-in routine %s
  CE_LANGUAGE = 682,         // routines in language %s are not supported
  CE_DUP_LABEL = 708,        // a label defined twice
  CE_TYPE_TEMPLATE = 674,    // type template %s does not exist
  CE_TYPE_FIELD = 675,       // no type field %s (raised)
  CE_VAR_UNDEFINED = 684,    // variable %s not defined
  CE_PARAM_NO_TYPE = 702,    // parameter %d without a type, or a bad one
  CE_ANALYSE = 707,          // analysis error: %s
  CE_EXPR_USE = 712,         // an expression used wrongly
  CE_NO_FIELDS = 726,        // a record type without fields
  CE_NO_FIELD = 727,         // record %s has no field %s
  CE_CONST_TYPE = 723,       // type %s cannot be a constant's type
  CE_CONST_USE = 724,        // type %s cannot be used for constants
  CE_ITAB_KEY = 736,         // index-by key type %s has no comparison routine
  CE_DUP_VAR = 751,          // variable %s defined twice
  CE_VAR_INIT = 752,         // initial value of %s does not match its type
  CE_PARAM_UNDEFINED = 753,  // parameter %s not defined
  CE_BIND_RANGE = 755,       // bind parameter number out of range
  CE_READ_ONLY = 756,        // a read-only variable cannot be assigned
  CE_VARRAY_LIMIT = 757,     // an array type without a size limit
  CE_NO_ATTR = 758,          // type %s has no attribute %s
  CE_ASSIGN_TYPE = 759,      // the assigned value's type does not match
  CE_TYPE_CLASH = 485,       // a type declared twice or named like a known type
  CE_DEFAULT_CONST = 980,    // the default of %s must be a constant
  CE_VAR_TYPE = 1012,        // the type of variable %s does not resolve
  CE_EXC_UNDEFINED = 786,    // exception %s not defined
  CE_EXC_UNDECLARED = 1226,  // EXCEPTION_INIT of undeclared exception %s
  CE_EXC_INIT_ARG = 1227,    // EXCEPTION_INIT without its (name, number)
  CE_EXC_INIT_NO = 1228,     // EXCEPTION_INIT number outside 1..99999
};

// ---- emission (comp_buf.cpp) ----
// Grows the code buffer when 4 × code_count ≥ code_size − 32: after one
// check an instruction of up to eight words fits.
void code_reserve(Compiler *c);
// One word at code_count (checked).
void emit_word(Compiler *c, int32_t w);
// An opcode and its operand words after one check (at most 7 operands).
void emit_op(Compiler *c, int32_t op, std::initializer_list<int32_t> operands = {});
// A pointer operand: two words, low half first.
void emit_ptr(Compiler *c, const void *p);
// The word at `slot`, set only while it still holds 0 (the first patch wins).
void patch_word(Compiler *c, int32_t slot, int32_t value);

// ---- source position (comp_buf.cpp) ----
// The thread's current source position: the node's four position numbers,
// read by add_parse_error; cleared between statements.
void set_src_pos(const void *node);
void clear_src_pos();
// A caught analysis error becomes compile error `no` with its message and
// leaves the thread: a later look-up must not find it pending and raise it
// as its own (nor clear it, and the collected errors with it). The
// position stays (comp_sql.cpp).
void add_caught_error(int32_t no);

// Puts the thread's source position back when it goes: around a node whose
// own position an error must carry. While a raised error unwinds it leaves
// the node's position in place for the error's report; a catcher that goes
// on puts it back with its own guard.
class SrcPosSave {
 public:
  SrcPosSave();
  ~SrcPosSave();
  void restore();
  SrcPosSave(const SrcPosSave &) = delete;
  SrcPosSave &operator=(const SrcPosSave &) = delete;

 private:
  int32_t pos_[4];
  int unwinding_;
};

// ---- names ----
// Catalog name rule: ASCII case ignored while g_cata_caps is set.
bool pl_name_eq(const char *a, const char *b);

// ---- declarations ----
inline TType *typenam_type(const void *t) { return t ? (TType *)((const Typenam *)t)->resolved_type : nullptr; }
inline int32_t typenam_prec(const void *t) { return t ? ((const Typenam *)t)->typmod : 0; }
// Whether the innermost routine is written in the TSQL dialect (stores
// into read-only variables are allowed there).
bool routine_is_tsql(Compiler *c);
// The context of dependency items and of what lives as long as the
// compiled unit: mem_ctx, else the thread's own.
MemCtx *unit_mem(Compiler *c);

// ---- constants ----
// The literal a value stands for: a constant node, or a minus before an
// integer or number literal folded into a negated copy; null otherwise.
Node *const_value(Node *value);
// A copy of the integer or number literal under a prefix minus, negated;
// null for any other operand.
Node *negate_literal(const A_Expr *minus);
// The text of a node for messages.
const char *node_text(const void *n);

// ---- scopes (comp_scope.cpp) ----
// 266 (100) when the stack is full; a statement block also opens a frame.
void push_scope(Compiler *c, Node *node);
// The innermost ProcDef on the scope stack, or null.
ProcDef *nearest_routine(Compiler *c);

// Pops what was pushed after it was made, on a normal end and when an
// error unwinds: frees the declaration Lists of those scopes and puts
// scope_depth and frame_depth back.
class SmartSp {
 public:
  explicit SmartSp(Compiler *c);
  ~SmartSp();
  SmartSp(const SmartSp &) = delete;
  SmartSp &operator=(const SmartSp &) = delete;

 private:
  Compiler *c_;
  int32_t scope_depth_;
  int32_t frame_depth_;
};

// ---- statement lists (comp_stmt.cpp) ----
// A label standing right before a LOOP, FOR or FORALL names that loop.
void give_loop_label(Node *stmt);
// Each statement in order, loops taking their labels.
void compile_stmt_list(Compiler *c, List *stmts);

// ---- pragmas (comp_pragma.cpp) ----
// `top`: the routine is the compilation's top one (EXCEPTION_INIT acts
// there only).
void compile_pragma(Compiler *c, ProcDef *def, PragmaDef *p, bool top);

// ---- routine state (comp_entry.cpp) ----
inline ProcState *proc_state(const ProcDef *def) { return (ProcState *)def->x_word1; }
// A fresh state for `def`, hung on it until the compilation ends (a state
// made by mark_trigger_body is kept).
ProcState *attach_proc_state(Compiler *c, ProcDef *def);
