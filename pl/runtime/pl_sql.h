// SQL run from PL code: the statement constants of a procedure's data area
// with their shared plans, statement slots, running a plan in a command of
// its own, and the thread state a statement borrows (parameters, INTO
// control). The instructions are in ops_dml.cpp, ops_cursor.cpp and
// ops_dynsql.cpp.
//
// A statement constant (the SQL item of word_code.h) is planned on first
// load, in proc_gmem, and the plan is shared by every session running the
// loaded procedure: the constant holds one reference, each holder (a
// statement slot, a cursor) one more, counted with atomic adds; the holder
// that drops the last frees it. proc_sql_mutex[(address >> 3) & 15]
// guards a constant's plan, use count and unplannable byte; dml_list_spin,
// taken inside it, the procedures' statement lists (Procedure::sql_plans),
// which release_proc_sql empties when the compiled form goes.
//
// A statement that does not plan (no DML, a query whose plan depends on
// its parameters or on a row policy's predicate, a missing table) is
// marked unplannable and served as a
// statement-text node (tag 878), planned again at every use. So is every
// statement of a procedure running with its caller's rights for a user
// other than the one whose plan is cached: names, privileges and row
// policies are the caller's; and every statement of a procedure compiled
// for one statement (Procedure::transient), whose plans nothing would
// release.
//
// "proc_reuse_cnt" above 0 retires a cached plan at the load that finds
// that many uses counted (INSERT ... VALUES counts none). A DELETE, UPDATE
// or MERGE plan made before its table had triggers is retired at its next
// load (plan_blind_to_triggers): the triggers need the whole old row.
#pragma once

#include <cstdint>

#include "storage/txn/trans_life.h"
#include "types/zm_var.h"

struct DMLNode;
struct DMLIntoCtl;
struct Interp;
struct MemCtx;
struct ParamEntry;
struct Procedure;
struct Thd;

inline constexpr int32_t STMT_TEXT_TAG = 878;
struct StmtTextNode {
  int32_t tag;  // 878
  char *text;   // UTF-8, two zero bytes after it
};

inline bool is_stmt_text(const void *node) { return node && *(const int32_t *)node == STMT_TEXT_TAG; }

// The node for the constant at data + off: its plan with one reference
// counted for the caller, or a statement-text node in the current memory.
void *load_const_sql(Procedure *proc, uint8_t *data, int32_t off);
// The plan a statement slot holds: its own (temporary false), or one made
// now for a statement-text node (temporary true: the caller destroys it);
// null when the cell is NULL or planning failed (the error recorded).
DMLNode *load_dml(ZMVar *cell, bool *temporary);
// Drops one reference; the last frees the plan.
void plan_drop_ref(DMLNode *plan);
// Frees a plan nobody else holds.
void destroy_plan(DMLNode *plan);
// A statement slot's node released: the cell zeroed.
void free_stmt_slot(ZMVar *cell);
// A statement-text node freed with its text.
void free_stmt_text(void *node);
// Runs the plan as one command of the current transaction in an 8 KB
// memory of its own; false with the error left on the thread.
bool try_exec_dml(DMLNode *plan, bool send);

// A statement run from PL is a command of its own: a number above the ones
// before it and a snapshot that sees what they wrote (an UPDATE run twice
// adds twice; a SELECT INTO after it reads its rows). The caller's
// statement reads on with its own snapshot once the scope ends.
class PlCmdScope {
 public:
  PlCmdScope();
  PlCmdScope(const PlCmdScope &) = delete;
  PlCmdScope &operator=(const PlCmdScope &) = delete;

 private:
  CmdSnapSave keep_;
};
// Every plan on the procedure's statement list loses its constant's
// reference; the list is emptied.
void release_proc_sql(Procedure *proc);
// The same for a package's initialiser and every member.
struct PLPackage;
void release_pack_sql(PLPackage *pack);

// A text cell's bytes in UTF-8 (from the thread's database character
// set), in the current memory context; *len without the two zero bytes.
char *pl_text_utf8(const ZMVar *text, int *len);

// The thread's parameter array and INTO control, put back when the scope
// ends; params() installs `p` pairs from just below `cells`.
class SqlThdScope {
 public:
  SqlThdScope();
  ~SqlThdScope();
  SqlThdScope(const SqlThdScope &) = delete;
  SqlThdScope &operator=(const SqlThdScope &) = delete;
  void params(ZMVar *cells, int32_t p);
  void use(void *params, int32_t n);

 private:
  Thd *t_;
  void *params_;
  int32_t num_, rows_;
  void *into_;
  ParamEntry *built_ = nullptr;
};

// A statement's error, once its cells are popped: the exception dispatch
// for level 3 and below, else it leaves the invocation.
void pl_sql_failed(Interp &in);
// Errors 9 and 10 of a SELECT with INTO of `kind` that gave `rows` rows
// (at level 3; true when one was raised through the dispatch), else the
// thread's error state cleared.
bool pl_into_rows(Interp &in, int32_t tag, int32_t kind, int32_t rows);
// The session's row count (SQL%ROWCOUNT).
int32_t pl_sess_rows(Interp &in);

// ExecDoors::cur_member: field `field` of a cursor-row value: a record, or
// the cursor itself (a cursor FOR loop's record), whose current row it
// reads (ops_cursor.cpp).
struct EvMember;
void pl_cur_member(EvMember *node, ZMVar *cur, char *frame, ZMVar *res);
// Column n of the current row of the cursor `obj` (an object a cell
// holds), or null when `obj` is no open cursor of the session or has no
// current row. For GET_REC_MEMBER of a cursor FOR loop's record.
ZMVar *pl_cursor_field(const void *obj, int32_t n);

// Fills the statement layer's INTO-variable interface (set_into_var_if).
void pl_fill_into_if();
