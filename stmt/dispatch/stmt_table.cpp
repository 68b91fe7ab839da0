// The statement table of run_command (run_command.h): per tag, what is
// checked before the statement runs, what runs it and whether a command
// bracket is opened around it.
#include <algorithm>
#include <iterator>

#include "base/err.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/setup/clu_setup.h"
#include "stmt/dispatch/dispatch_door.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dispatch/stmt_reg.h"
#include "stmt/dml/dml_explain.h"
#include "sql/plan/plan_node.h"
#include "exec/exec_doors.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"

namespace {

// Statement tags the dispatcher itself looks at.
enum : int32_t {
  TAG_SHUTDOWN = 401,
  TAG_INSERT = 404,
  TAG_SELECT = 409,
  TAG_VOCABLE_LOAD = 433,
  TAG_VOCABLE_COMPILE = 434,
  TAG_CONTEXT = 437,
  TAG_USE = 445,
  TAG_EXPLAIN = 452,
  TAG_PROFILE = 936,
};

inline constexpr int32_t SYS_DB_ID = 1;
inline constexpr int ERR_SYS_BUSY = 46;
inline constexpr int ERR_READ_ONLY_CLUSTER = 1210;
inline constexpr int ERR_TRIG_NO_DDL = 1273;
inline constexpr int ERR_SESS_TEMP_ACTIVE = 1253;

// What runs the statement.
enum RunKind : uint8_t {
  RUN_HANDLER,   // the registered handler
  RUN_DML,       // the DML road
  RUN_SHUTDOWN,
  RUN_USE,
  RUN_EXPLAIN,
  RUN_ACCEPT,    // accepted; nothing is done
  RUN_VOCABLE,   // the handler, then the error it left recorded
};

// Checks before the statement.
enum PreKind : uint8_t {
  PRE_NONE,
  PRE_SYS_DB,       // 188 outside the system database, then the right in it
  PRE_RIGHT_SYS,    // the right in the system database
  PRE_RIGHT_CURR,   // the right in the current database
};

// The command bracket around the handler.
enum CmdKind : uint8_t {
  CMD_NONE,
  CMD_READ,
  CMD_WRITE,
  CMD_END_ONLY,   // end_command after the handler, no begin_command
};

struct StmtRow {
  int16_t tag;
  bool w;          // 1210 while the cluster is degraded
  RunKind run;
  PreKind pre;
  int8_t right;
  CmdKind cmd;
};

// Sorted by tag. A tag without a row is refused with 245, as is a row
// whose handler nobody registered.
constexpr StmtRow stmt_rows[] = {
    {400, true, RUN_HANDLER, PRE_SYS_DB, RIGHT_ALTER_CLUSTER, CMD_NONE},  // ALTER CLUSTER
    {401, true, RUN_SHUTDOWN, PRE_SYS_DB, RIGHT_SHUTDOWN, CMD_NONE},
    {402, false, RUN_HANDLER, PRE_NONE, 0, CMD_READ},      // PREPARE
    {403, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // DEALLOCATE
    {404, true, RUN_DML, PRE_NONE, 0, CMD_WRITE},          // INSERT
    {405, true, RUN_DML, PRE_NONE, 0, CMD_WRITE},          // INSERT ALL/FIRST
    {406, true, RUN_DML, PRE_NONE, 0, CMD_WRITE},          // MERGE
    {407, true, RUN_DML, PRE_NONE, 0, CMD_WRITE},          // DELETE
    {408, true, RUN_DML, PRE_NONE, 0, CMD_WRITE},          // UPDATE
    {409, false, RUN_DML, PRE_NONE, 0, CMD_READ},          // SELECT
    {411, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER TABLE
    {412, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER INDEX
    {414, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // GRANT/REVOKE
    {415, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // column GRANT/REVOKE
    {416, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // OPEN cursor
    {417, false, RUN_HANDLER, PRE_NONE, 0, CMD_END_ONLY},  // CLOSE cursor
    {420, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE TABLE
    {421, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // DROP
    {422, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // TRUNCATE
    {423, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // COMMENT ON
    {425, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // FETCH
    {426, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE INDEX
    {431, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // RECOMPILE
    {432, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER TRIGGER
    {433, true, RUN_VOCABLE, PRE_NONE, 0, CMD_NONE},       // LOAD VOCABLE TABLE
    {434, true, RUN_VOCABLE, PRE_NONE, 0, CMD_NONE},       // RECOMPILE VOCABLE TABLE
    {435, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // GET LOB
    {436, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // FLASHBACK TABLE
    {437, false, RUN_ACCEPT, PRE_NONE, 0, CMD_NONE},       // CREATE CONTEXT
    {438, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // RENAME
    {443, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE VIEW
    {445, false, RUN_USE, PRE_NONE, 0, CMD_NONE},          // USE
    {447, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE DATABASE
    {448, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE TABLESPACE
    {449, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE DIRECTORY
    {450, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // SHOW DIRECTORY
    {452, false, RUN_EXPLAIN, PRE_NONE, 0, CMD_READ},      // EXPLAIN
    {453, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE SEQUENCE
    {454, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER SEQUENCE
    {455, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // SET
    {456, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // SHOW
    {457, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // CREATE DOMAIN
    {458, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // ALTER DOMAIN
    {459, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // DROP DOMAIN
    {460, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE TRIGGER
    {464, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE USER
    {467, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER USER
    {469, false, RUN_HANDLER, PRE_NONE, 0, CMD_WRITE},     // LOCK TABLE
    {471, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE ROLE
    {472, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // GRANT/REVOKE ROLE
    {473, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // REINDEX
    {474, false, RUN_HANDLER, PRE_RIGHT_SYS, RIGHT_SHUTDOWN, CMD_NONE},  // CHECKPOINT
    {476, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE POLICY
    {477, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER POLICY
    {479, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER USER POLICY
    {480, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER TABLE POLICY
    {481, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // AUDIT
    {482, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // DROP SESSION
    {484, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // ALTER CONNECT POLICY
    {602, false, RUN_HANDLER, PRE_SYS_DB, RIGHT_CRE_ENCRYPTOR, CMD_NONE},  // CREATE ENCRYPTOR
    {604, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // ENCRYPT
    {607, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE SCHEMA
    {608, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER SCHEMA
    {609, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // ALTER TABLESPACE
    {700, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE PACKAGE
    {701, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE PACKAGE BODY
    {702, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE TYPE
    {703, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE TYPE BODY
    {704, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE PROCEDURE/FUNCTION
    {718, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // CURSOR declaration
    {737, true, RUN_HANDLER, PRE_NONE, 0, CMD_WRITE},      // EXECUTE, CALL
    {738, false, RUN_HANDLER, PRE_NONE, 0, CMD_END_ONLY},  // ? name (args)
    {739, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // DISASSEMBLE
    {740, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},      // TRACE
    {743, false, RUN_HANDLER, PRE_RIGHT_CURR, RIGHT_BACKUP, CMD_NONE},  // BACKUP, EXPORT
    {744, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // IMPORT, RESTORE
    {748, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE DATABASE LINK
    {749, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE SYNONYM
    {750, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE},       // CREATE MATERIALIZED VIEW
    {936, false, RUN_ACCEPT, PRE_NONE, 0, CMD_NONE},       // CREATE PROFILE
};

static_assert(std::is_sorted(std::begin(stmt_rows), std::end(stmt_rows),
                             [](const StmtRow &a, const StmtRow &b) { return a.tag < b.tag; }));

const StmtRow *find_row(int32_t tag) {
  auto it = std::lower_bound(std::begin(stmt_rows), std::end(stmt_rows), tag,
                             [](const StmtRow &r, int32_t t) { return r.tag < t; });
  return it != std::end(stmt_rows) && it->tag == tag ? it : nullptr;
}

bool cluster_degraded() {
  auto f = gstore_remote_if().fault_level;
  return f && f() > 0;
}

void check_right(int32_t db, int right) {
  if (!sys_check_auth(db, curr_thd->user_id, 0, 0, 0, 0, right)) zm_raise(ERROR, ERR_NO_AUTH);
}

void check_pre(const StmtRow &r) {
  switch (r.pre) {
    case PRE_NONE: break;
    case PRE_SYS_DB:
      if (curr_thd->db_id != SYS_DB_ID) zm_raise(ERROR, ERR_NEED_SYS_DB);
      check_right(SYS_DB_ID, r.right);
      break;
    case PRE_RIGHT_SYS: check_right(SYS_DB_ID, r.right); break;
    case PRE_RIGHT_CURR: check_right(curr_thd->db_id, r.right); break;
  }
}

StmtFacts facts_of(Node *stmt) {
  StmtFacts f{};
  auto fn = dispatch_doors().stmt_facts;
  if (!fn) exec_door_closed();
  fn(stmt, &f);
  return f;
}

DMLNode *plan_of(Node *stmt, int8_t mode) {
  auto fn = dispatch_doors().plan_stmt;
  if (!fn) exec_door_closed();
  return fn(stmt, mode);
}

TransCtl *curr_trans() { return curr_thd->sto->curr_trans; }

void run_dml(Node *stmt, int32_t tag) {
  bool read_only = false;
  if (tag == TAG_SELECT) {
    StmtFacts f = facts_of(stmt);
    read_only = curr_trans()->iso_level <= 2 && !f.for_update && !f.has_into;
  }
  begin_command(read_only);
  DMLNode *plan = plan_of(stmt, 0);
  exec_dml(plan, true);
  end_command();
}

void run_shutdown(Node *stmt) {
  StmtFacts f = facts_of(stmt);
  if (!f.immediate && count_active_sessions() > 1) zm_raise(ERROR, ERR_SYS_BUSY);
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", f.immediate ? "IMMEDIATE." : ".");
  if (clu_node_num > 1) {
    auto halt = dispatch_doors().halt_cluster;
    if (!halt) exec_door_closed();
    halt(f.restart, f.immediate);
    return;
  }
  // Exit state 3 tells the watchdog to stay down; 1 starts a new server.
  signal_exit(f.restart ? 1 : 3);
}

void run_use(Node *stmt, StmtHandler login) {
  const DispatchDoors &d = dispatch_doors();
  if (d.in_trigger && d.in_trigger()) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  if (!d.has_temp_tables) exec_door_closed();
  if (d.has_temp_tables(curr_thd->dbc) && curr_trans()->active) zm_raise(ERROR, ERR_SESS_TEMP_ACTIVE);
  if (!d.close_session_objects) exec_door_closed();
  // Cursors, temporary tables and prepared statements belong to the
  // database the session leaves.
  d.close_session_objects(curr_thd->dbc);
  // The switch runs in transactions of its own: what the session did
  // before is committed, and so is the switch.
  commit_trans(curr_trans());
  begin_trans(false);
  login(stmt);
  commit_trans(curr_trans());
  begin_trans(false);
}

void free_plan(DMLNode *plan) {
  if (plan->mem) {
    plan->mem->clear(plan->mem);
    mc_free(mc_owner(plan->mem), plan->mem);
  }
  mc_free(mc_owner(plan), plan);
}

void run_explain(Node *stmt) {
  StmtFacts f = facts_of(stmt);
  begin_command(true);
  int32_t inner = f.inner ? *(const int32_t *)f.inner : 0;
  if (inner < TAG_INSERT || inner > TAG_SELECT) return end_command();
  // The verbose form prints filters from the expressions they came from.
  ExplainSrcScope sources(f.verbose);
  DMLNode *plan = plan_of(f.inner, inner == TAG_SELECT ? 1 : 0);
  if (!plan) return end_command();
  auto explain = dispatch_doors().explain;
  if (!explain) exec_door_closed();
  explain(plan, f.verbose);
  // Whatever planning registered for the command must not take effect.
  do_all_on_cmd_err();
  free_plan(plan);
  end_command();
}

}  // namespace

void run_command(Node *stmt) {
  int32_t tag = *(const int32_t *)stmt;
  const StmtRow *r = find_row(tag);
  if (!r) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (r->w && cluster_degraded()) zm_raise(ERROR, ERR_READ_ONLY_CLUSTER);
  check_pre(*r);
  StmtHandler h = stmt_handler(tag);
  switch (r->run) {
    case RUN_DML: return run_dml(stmt, tag);
    case RUN_SHUTDOWN: return run_shutdown(stmt);
    case RUN_EXPLAIN: return run_explain(stmt);
    case RUN_ACCEPT: return;
    case RUN_USE:
      if (!h) zm_raise(ERROR, ERR_NO_SUPPORT);
      return run_use(stmt, h);
    case RUN_VOCABLE:
      if (!h) zm_raise(ERROR, ERR_NO_SUPPORT);
      h(stmt);
      // The vocable loaders record their failure instead of raising it.
      if (curr_thd->err_level > 0) zm_raise0();
      return;
    case RUN_HANDLER: break;
  }
  if (!h) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (r->cmd == CMD_READ || r->cmd == CMD_WRITE) begin_command(r->cmd == CMD_READ);
  h(stmt);
  if (r->cmd != CMD_NONE) end_command();
}

void run_anonymous_proc(Node *def) {
  auto run = dispatch_doors().run_proc;
  if (!run) exec_door_closed();
  begin_command(false);
  run(def, curr_thd->stmt_text);
  end_command();
}
