// The procedural-language compiler: one routine's parse tree (`ProcDef`:
// a procedure, function, anonymous block, trigger body, object method or
// package member) into word code (pl/word_code.h).
//
//   Compiler c = compile(mem, def, source_text);   // comp_entry.cpp
//     compile_procedure(&c, def)                   // comp_proc.cpp
//       header, ADJ_SP, declarations, body through compile_stmt
//       (comp_stmt.cpp), epilogue, handlers, sub-procedure table,
//       then each nested routine (compile_sub_procedure)
//   c.code[0 .. code_count), c.data[0 .. data_len), c.src_map (ascending),
//   c.lvars, c.depends: the caller copies them into its compiled unit.
//
// Errors at a source position (add_parse_error) are collected on the
// thread and the compilation goes on; the caller raises 597 when the list
// is not empty. Structural errors (a full scope stack, bad EXCEPTION_INIT,
// trigger restrictions, a nameless nested routine) are raised at level 3.
// A statement or declaration whose compiler lands later records 245 at its
// position and emits nothing.
//
// Memory: the code buffer, the data area, the source map and the variable
// table come from the thread's current context, dependency items from
// `mem_ctx` (the thread's own context when it is null).
// Concurrency: a compilation runs on its thread only; the thread's
// `compiler` pointer is read by the same thread's SQL analyser.
//
// See also: comp_int.h (what the compiler's files share), comp_buf.cpp
// (emission and the maps), comp_scope.cpp (scopes, labels),
// comp_wback.cpp (back-patching), comp_depend.cpp, comp_data.cpp; pl/README.md
// lists the rest.
#pragma once

#include <cstdint>

#include "pl/word_code.h"
#include "sql/nodes/nodes.h"

struct MemCtx;
struct PLPackage;
struct Table;
struct Thd;
struct Target;
struct TObject;
struct TRecordType;
struct TType;
struct CataTable;
struct FParam;
struct Method;
struct ProgProc;
struct ParamEntry;

inline constexpr int32_t MAX_SCOPE_DEPTH = 100;
inline constexpr int32_t CODE_STEP = 10240;   // code buffer: first size and growth, bytes
inline constexpr int32_t DATA_STEP = 4096;    // data area: first size, bytes
inline constexpr int32_t SRC_MAP_STEP = 1024;  // source map growth, entries
inline constexpr int32_t LVAR_STEP = 256;     // variable table: least growth, entries

struct Compiler {
  MemCtx *mem_ctx;
  PLPackage *package;          // package whose member is compiled, else null
  TObject *udt;                // object type whose body is compiled, else null
  int32_t scope_depth;         // entries of `scopes` in use
  int32_t frame_depth;         // statement blocks open in the routine
  Node *scopes[MAX_SCOPE_DEPTH];       // the node that opened each scope
  List *scope_vars[MAX_SCOPE_DEPTH];   // per scope, its VarDef and CursorDef nodes
  const char *source_text;     // the parse nodes' byte offsets point into it
  int32_t code_size;           // bytes
  int32_t code_count;          // words written; the next word's index
  int32_t *code;
  int32_t data_size;           // bytes
  int32_t data_len;            // bytes in use
  uint8_t *data;
  int32_t src_map_size;        // entries
  int32_t src_map_count;
  CodeSrcPos *src_map;
  int32_t lvar_size;           // entries
  int32_t lvar_count;
  LVarEntry *lvars;
  List *local_types;           // TYPE declarations of this compilation
  List *pack_decls;            // package-level declarations
  List *exceptions;            // ExceptionDef nodes, in declaration order
  List *depends;               // DependItem records and AuthChk trees
  bool dry_run;                // compiling only to learn a type
  int16_t subproc_count;       // numbers the nested routines, from 1
  List *local_temp_tabs;       // names of local temporary tables the SQL used
  bool in_trigger;             // a trigger body: no TCL, no CREATE TABLE
  // The routines whose compile state (ProcState) this compilation hung on
  // their nodes; the state is taken off them when the compilation ends.
  List *proc_states;
  // The request's bound parameters (exec/exec_thd.h ParamEntry), which
  // `compile` takes off the thread for the compilation's duration: an
  // anonymous block addresses them as :name and :n.
  void *req_params;
  int32_t req_param_num;
};

// The compile-time type of a PL value.
struct PlDType {
  // Where the value lives: a slot of the routine (parameters first), a
  // package variable's id, an enclosing routine's slot (PL_PARENT_VAR |
  // routine number << 12 | slot), a field or attribute number, a bind
  // parameter's index; 0 for a computed value.
  int32_t pos;
  TType *type;                 // null: the name or expression did not resolve
  int32_t prec;                // precision << 16 | scale, a length; -1 not fixed
  bool read_only;              // a CONSTANT, a parameter without OUT
};
inline constexpr uint32_t PL_PARENT_VAR = 0x80000000u;
// The `pos` of what a method that leaves no value (DELETE, EXTEND, TRIM)
// answers: a statement, never a value.
inline constexpr int32_t PL_NO_VALUE = -2;
inline constexpr int32_t PL_SLOT_MASK = 0xFFF;

// Target kinds of an assignment (compile_lvar): what the store must be.
inline constexpr int32_t LV_VAR = 0;          // variable, parameter, package variable
inline constexpr int32_t LV_OBJ_ATTR = 1001;  // attribute of an object
inline constexpr int32_t LV_REC_FIELD = 1003;  // field of a record
inline constexpr int32_t LV_VARRAY_ELEM = 1004;
inline constexpr int32_t LV_TAB_ELEM = 1005;   // element of a nested table
inline constexpr int32_t LV_ITAB_ELEM = 1006;  // element of an index-by table
inline constexpr int32_t LV_BIND = 1012;       // a bind parameter of the request

// The compile state of one routine, reached from its ProcDef's x_word1
// (proc_state); the parse node's own fields stay as the grammar made them.
struct ProcState {
  int32_t entry;               // index of the routine's header; 0 until compiled (nested)
  int32_t routine_no;          // from subproc_count; 0 for the top routine
  List *nested;                // nested ProcDefs, in order
  List *fixups;                // WriteBack records of pending LCALL and GOTO operands
  List *temp_tabs;             // RoutineTempTab records
  int32_t next_slot;           // next free variable slot
  ProcDef *parent;             // the enclosing routine of a nested one
  bool autonomous;             // PRAGMA AUTONOMOUS_TRANSACTION
  bool is_trigger;             // a trigger body
};

// A local temporary table that CREATE TABLE in the routine made.
struct RoutineTempTab {
  const char *name;            // as the statement writes it
  Table *table;                // its description on the session's list, or null
  bool drop_at_end;
};

// A pending jump operand (back-patching, comp_wback.cpp).
struct WriteBack {
  void *target;                // LabelStmt of a GOTO, ProcDef of an LCALL; null for conditions
  int32_t kind;                // 1 taken when true, 0 when false, -1 unconditional
  int32_t slot;                // index of the operand word
  bool negated;                // NOT swaps the roles of kinds 1 and 0
};
inline constexpr int32_t WB_TRUE = 1;
inline constexpr int32_t WB_FALSE = 0;
inline constexpr int32_t WB_JUMP = -1;

// A dependency of the compiled code on a catalog object (in `depends`).
struct DependItem {
  int32_t mode;                // 0, 2 or 4, as the caller passes it
  int32_t reserved;
  int32_t db_id;
  int32_t schema_id;
  int32_t obj_id;
  int32_t obj_kind;            // 7 procedure, 8 sequence, 18 package, 19 type
};

// ---- entry (comp_entry.cpp) ----
// Compiles `def`, parsed from `source_text`. While it runs, the thread's
// statement parameters are cleared, its internal-execution marker is 1 and
// its `compiler` points at the record; all three are put back on every
// exit. Raises what the compilation raises.
Compiler compile(MemCtx *mem, ProcDef *def, const char *source_text);
// Flags `def` as a trigger body before it is compiled (no transaction
// control, no CREATE TABLE in it).
void mark_trigger_body(ProcDef *def);

// ---- routines and statements (comp_proc.cpp, comp_stmt.cpp) ----
void compile_procedure(Compiler *c, ProcDef *def);
void compile_sub_procedure(Compiler *c, ProcDef *def);
// Always 1: the parameter takes one argument slot, also when its type is bad.
int32_t compile_proc_arg(Compiler *c, FuncArg *arg);
void compile_stmt(Compiler *c, Node *stmt);

// ---- maps and tables (comp_buf.cpp) ----
void reg_stmt_info(Compiler *c, int32_t first, int32_t begin, int32_t end);
void reg_stmt_info(Compiler *c, int32_t first, const Node *stmt);
void reg_local_var_info(Compiler *c, int32_t owner, List *decls);
void reg_proc_para_info(Compiler *c, int32_t owner, ProcDef *def);
// Ascending by first word; the pivot rotates as the compiler's sort does.
void sort_src_map(CodeSrcPos *map, int32_t n);

// ---- dependencies (comp_depend.cpp) ----
// The item with equal schema, object, database and kind (mode not
// compared), else a new one appended; the list cell.
List *add_depend_item(Compiler *c, int32_t schema, int32_t obj, int32_t db, int32_t kind, int32_t mode);
// add_depend_item (kind 19) for an object, varray or nested-table type
// that has a catalog id; nothing for other types.
void add_udt_depend_item(Compiler *c, const TType *type, int32_t mode);

// ---- scopes, labels and exception names (comp_scope.cpp, comp_except.cpp) ----
void unreg_var(Compiler *c, Node *decl);
// A system error's code, else a user exception's number, else -1.
int32_t get_except_id(Compiler *c, const char *name);
// The LabelStmt `name` visible from the current scope, or null; *blocks
// receives the statement blocks between here and it. The label's x_int2
// receives the frame depth at which it stands.
LabelStmt *get_label(Compiler *c, const char *name, int32_t *blocks);
// The innermost open LoopStmt or ForStmt labelled `name`, or null.
Node *get_label_loop(Compiler *c, const char *name);
// The declaration (VarDef, CursorDef or FuncArg) `name` denotes, or null.
Node *get_var_node(Compiler *c, const char *name);
// Checks and registers a user exception; the updated list.
List *compile_exception_def(Compiler *c, ExceptionDef *def);
// An exception section at the current position: its table (named handlers
// in source order, OTHERS last), the handlers, and CLR_EX where each of
// them ends.
void compile_exception(Compiler *c, List *handlers);

// ---- back-patching (comp_wback.cpp) ----
// The two operands of the conditional jump just emitted (`next` is
// code_count after it): {kind 1 at next - 2} and {kind 0 at next - 1}.
List *make_write_back_list(int32_t next);
List *add_write_back(List *list, void *target, int32_t kind, int32_t slot);
void write_back_true(Compiler *c, List *list, int32_t target);
void write_back_false(Compiler *c, List *list, int32_t target);
void write_back_cond(Compiler *c, WriteBack *wb, int32_t true_target, int32_t false_target);

// ---- declarations and names (comp_vardef.cpp, comp_names.cpp, comp_type.cpp) ----
// Declares a variable in the innermost scope, gives it the routine's next
// slot and emits its initialisation; always 1.
int32_t compile_vardef(Compiler *c, VarDef *def);
// A package-level variable: its slot (the variable id) is the package
// compiler's; always 1.
int32_t compile_pack_vardef(Compiler *c, VarDef *def);
void compile_init_obj(Compiler *c, int32_t slot, TType *obj);
void compile_init_rec(Compiler *c, int32_t slot, TRecordType *rec);
// Whether the innermost scope (and, at a routine's top, its parameters)
// declares `name`.
bool is_defined_var(Compiler *c, const char *name);
// Variables in scope, parameters, enclosing routines' variables, package
// variables; a type-less result when nothing of that name resolves. The
// SQL analyser calls it through the thread's `compiler`.
PlDType get_var_dtype(Compiler *c, const char *name);
// Variables and parameters of the routines enclosing the one whose scope
// entry is at `depth`.
PlDType get_var_dtype_parent(Compiler *c, const char *name, int32_t depth);
// routine.name: a variable or parameter of a routine on the scope stack.
PlDType get_pproc_var_dtype(Compiler *c, Ident *id);
FuncArg *get_func_arg(Compiler *c, const char *name);
PlDType get_fparam_dtype(Compiler *c, const char *name);
PlDType get_pack_var_dt(Compiler *c, PLPackage *pack, const char *name);
// A field of a record type: number, type, precision word, CONSTANT flag.
PlDType get_field_dtype(const TRecordType *rec, const char *name);
// The status names of the TSQL dialect (ERROR, ROWCOUNT, ...).
PlDType get_gvar_dtype(const char *name);

// ---- types (comp_type.cpp, comp_conv.cpp) ----
// `t` resolved (its type_id, resolved_type and precision word set), or null
// after a compile error.
Typenam *compile_typenam(Compiler *c, Typenam *t);
// A TYPE declaration: the type, cloned into `mem` (the thread's own
// context when null) under the declared name, or null.
TType *compile_typedef(Compiler *c, TypeDef *def, MemCtx *mem);
// The record type of a table's (or view's) rows: "T<id>%ROWTYPE".
TType *make_table_row_type(const CataTable *t);
// The record type of a session cursor's result columns: "CursorRow".
TType *make_cursor_row_type(const Target *cols, int32_t n);
// The type at the end of a member path (field names, subscripts).
PlDType get_final_dtype(TType *type, Ident *parts);
// The type of an expression; nothing it emits, declares or records stays.
PlDType get_expr_dtype0(Compiler *c, Node *expr);
// Whether a value of `from` can be used as `to`; emits TYPE_CONVERT when
// the value must change at run time.
bool compile_type_convert(Compiler *c, const PlDType &from, const PlDType &to);
bool compile_type_convert(Compiler *c, const TType *from, const TType *to);
// The same, false where the conversion raised an error of level ERROR or
// below (the caller reports its own); errors above it go on.
bool try_type_convert(Compiler *c, const PlDType &from, const PlDType &to);
// The type word after the `index`-th (from 0) value an SQL statement gets.
void compile_param_type(Compiler *c, const TType *type, int32_t index);

// ---- data-area items (comp_data.cpp); each returns the item's offset ----
int32_t make_const_str(Compiler *c, const char *bytes, int32_t len);
int32_t make_const_str(Compiler *c, const char *text);
// A length below 1 measures the text up to its zero byte.
int32_t make_const_utfstr(Compiler *c, const char *text, int32_t len);
int32_t make_const_sql(Compiler *c, const char *text, int32_t len);
// A NUMERIC image of `len` bytes; two bytes are reserved after it.
int32_t make_const_num(Compiler *c, const void *bytes, int32_t len);

// ---- constants (comp_const.cpp) ----
// A literal in its own type: one instruction.
PlDType compile_const(Compiler *c, Node *lit);
// A literal converted at compile time to `target`: one instruction, or a
// compile error. False when it recorded one.
bool compile_const_as(Compiler *c, Node *lit, const PlDType &target);
// A bind value of the client's request as a constant of its type
// (comp_qparam.cpp); 303 for a type no constant instruction holds.
PlDType compile_qry_param(Compiler *c, const ParamEntry *p);

// ---- expressions (comp_expr.cpp, comp_oper.cpp) ----
// Emits code that leaves the value on the stack; a type-less result after
// a compile error.
PlDType compile_expr(Compiler *c, Node *expr);
// The type only: nothing emitted stays; a raised error becomes 707.
PlDType get_expr_dtype(Compiler *c, Node *expr);
PlDType compile_oper(Compiler *c, Node *expr);
// A name's value (variables and parameters; other meanings land with the
// identifier compiler).
PlDType compile_ident(Compiler *c, Node *ident);
// [schema.]name.part that is no variable: nested and stored routines,
// a sequence's NEXTVAL (comp_qual.cpp).
PlDType compile_qualified(Compiler *c, Ident *id);
// FOUND, NOTFOUND (NOFOUND), ISOPEN (BOOLEAN) and ROWCOUNT (INTEGER) of a
// cursor, a REF CURSOR variable or SQL (comp_attr.cpp).
PlDType compile_ident_attr(Compiler *c, Node *node);
// The parts after a value of `type` on the stack: record fields and
// collection members (object members land with object types).
PlDType compile_member(Compiler *c, Ident *part, TType *type);
// A subscript or method after a nested table, index-by table or varray
// (comp_coll.cpp).
PlDType compile_coll_member(Compiler *c, Ident *part, TType *coll);
// An attribute or member call after an object value (comp_obj.cpp).
PlDType compile_obj_member(Compiler *c, Ident *part, TType *obj);

// ---- conditions and branching (comp_cond.cpp, comp_branch.cpp) ----
// A condition's jumps with both targets open: the write-back list, or
// null after a compile error.
List *compile_cond(Compiler *c, Node *cond);
// A comparison ("=", "<>", ">", ">=", "<", "<=") as one compare-and-jump
// in the operands' common type; false after a compile error. The caller
// makes the write-back list.
bool compile_rop(Compiler *c, Node *cmp);
void compile_ifelse(Compiler *c, IfElseStmt *stmt);
void compile_case_stmt(Compiler *c, CaseStmt *stmt);
// IN lists, BETWEEN, LEAST, GREATEST, CAST, CASE, NVL and NVL2 as values
// (comp_cexpr.cpp).
PlDType compile_cond_expr(Compiler *c, Node *expr);
PlDType compile_greatest(Compiler *c, Node *expr);

// ---- targets and stores (comp_lvar.cpp) ----
// Emits what puts the target's container on the stack; *kind receives the
// target kind (LV_*). A type-less result when it does not resolve.
PlDType compile_lvar(Compiler *c, Ident *target, int32_t *kind);
// The one store into a target of that kind, type and precision.
void make_sto_var(Compiler *c, int32_t pos, int32_t type_id, int32_t prec, int32_t kind);
// A reference to the target (FETCH, INTO lists, OUT arguments).
void make_lvar_addr(Compiler *c, int32_t pos, int32_t kind);
void compile_varassign(Compiler *c, VarAssign *stmt);
// Reads member `no` (of type `member`) of the composite on the stack, held
// in a container of kind `container` (LV_*).
void compile_get_udt_member(Compiler *c, TType *member, int32_t container, int32_t no);

// ---- construction (comp_construct.cpp) ----
// A subscript or constructor argument's value; a named one is 1080.
PlDType compile_param_expr(Compiler *c, Node *arg);
// The object, record or collection type `name` declared in this
// compilation (ASCII case ignored), or null.
TType *get_compiled_udt(Compiler *c, const char *name);
// BUILD_REC, BUILD_OBJCET, BUILD_TAB, BUILD_ITAB or BUILD_VARRAY of the
// values `args` converted to the slots' types.
PlDType compile_default_construct(Compiler *c, TType *type, List *args, Node *name);

// ---- calls (comp_call.cpp, comp_args.cpp) ----
void compile_execute(Compiler *c, ExecuteStmt *stmt);
// The call a name (with the argument list of its next part) denotes: a
// built-in function, a nested routine, a stored routine. `found` tells
// whether any matched; the value's type, empty after a compile error.
PlDType compile_routine_call(Compiler *c, Ident *id, bool &found);
// A nested routine of the compilation by name: the current routine, its
// parent, their nested routines; LCALL, back-patched when the callee's
// body comes later. `found` false when none has the name.
PlDType compile_local_proc_call(Compiler *c, Node *name, List *args, bool &found);
// CALL (PACK_CALL for a package member) of an open stored routine.
PlDType compile_proc_call(Compiler *c, ProgProc *proc, List *args, bool pack_member);
PlDType compile_bldin_func(Compiler *c, Method *m, List *args);
// The arguments typed as argument nodes (RParam): named ones as they are,
// positional ones wrapped; null after an error (1076, 1079).
List *precompile_rparams(Compiler *c, List *args);
// Arguments matched to formal parameters (FParam) and pushed in formal
// order: 532, 753, 1077; false on the first failure.
bool compile_rparams(Compiler *c, const char *routine, List *fparams, List *args);
bool compile_rparam(Compiler *c, const char *routine, FParam *fp, Node *arg);
// Formal parameters of a nested routine's declared ones, resolved with
// the compilation's own types; 623 raised.
List *compile_func_args(Compiler *c, List *func_args);
// The same for catalog code, through the analyser, in `mem` (the
// thread's context when null); 623 raised.
List *compile_args_list(MemCtx *mem, List *func_args);

// The four thread fields of a compilation (request parameters and their
// count, the internal-execution flag, the compiler), changed for its
// duration and put back on every exit, an error's included; the routine
// states hung on parse nodes come off at the end.
class CompileThdFields {
 public:
  explicit CompileThdFields(Compiler *c);
  ~CompileThdFields();
  CompileThdFields(const CompileThdFields &) = delete;
  CompileThdFields &operator=(const CompileThdFields &) = delete;

  void *saved_params() const { return params_; }
  int32_t saved_param_num() const { return param_num_; }
  void release_states();

 private:
  Thd *thd_;
  Compiler *c_;
  void *params_;
  int32_t param_num_;
  int32_t internal_exec_;
  void *compiler_;
};
