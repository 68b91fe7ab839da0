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

// ---- names ----
// Catalog name rule: ASCII case ignored while g_cata_caps is set.
bool pl_name_eq(const char *a, const char *b);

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
