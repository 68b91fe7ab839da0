// The statement table of run_command (run_command.h): per tag, what is
// checked before the statement runs, what runs it and whether a command
// bracket is opened around it. The DML road reads the few fields it
// decides by from the statement node and calls the analyser and the
// planner itself.
#include <algorithm>
#include <iterator>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "catalog/table/tab_temp.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/setup/clu_setup.h"
#include "exec/exec_doors.h"
#include "net/conn_policy.h"
#include "net/dbc.h"
#include "net/login_db.h"
#include "runtime/log.h"
#include "runtime/sys_state.h"
#include "sql/analyze/analyze.h"
#include "sql/nodes/nodes.h"
#include "sql/plan/explain_src.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_node.h"
#include "stmt/ddl/alt_index.h"
#include "stmt/ddl/alt_rename.h"
#include "stmt/ddl/alt_table.h"
#include "stmt/ddl/cre_index.h"
#include "stmt/ddl/cre_table.h"
#include "stmt/ddl/cre_view.h"
#include "stmt/ddl/ddl_alter_clu.h"
#include "stmt/ddl/ddl_audit.h"
#include "stmt/ddl/ddl_comment.h"
#include "stmt/ddl/ddl_cre_db.h"
#include "stmt/ddl/ddl_dir.h"
#include "stmt/ddl/ddl_domain.h"
#include "stmt/ddl/ddl_drop.h"
#include "stmt/ddl/ddl_encrypt.h"
#include "stmt/ddl/ddl_grant.h"
#include "stmt/ddl/ddl_link.h"
#include "stmt/ddl/ddl_policy.h"
#include "stmt/ddl/ddl_recompile.h"
#include "stmt/ddl/ddl_trig.h"
#include "stmt/ddl/ddl_schema.h"
#include "stmt/ddl/ddl_seq.h"
#include "stmt/ddl/ddl_session.h"
#include "stmt/ddl/ddl_space.h"
#include "stmt/ddl/ddl_synonym.h"
#include "stmt/ddl/ddl_trunc.h"
#include "stmt/ddl/ddl_user.h"
#include "stmt/ddl/flashback.h"
#include "stmt/ddl/reindex.h"
#include "stmt/dispatch/dispatch_door.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dispatch/stmt_reg.h"
#include "stmt/dml/dml_explain.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/exec_imm.h"
#include "stmt/sess/get_lob.h"
#include "stmt/sess/lock_table.h"
#include "stmt/sess/prepare.h"
#include "stmt/set/set_var.h"
#include "storage/chkpt/chkpt.h"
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
  // The handler built in this layer; null for the statements whose owner
  // has not landed (the procedural language, the tools, database links,
  // full-text vocables), which register theirs (stmt_reg.h).
  StmtHandler fn;
};

// A handler's statement type named once, so no handler casts its node.
template <class Stmt, void (*F)(Stmt *)>
void run_as(Node *n) {
  F((Stmt *)n);
}

// USE db [USER = u] [PASSWORD = 'p']: the switch itself; the dispatcher
// commits around it.
void use_database(LoginStmt *u) { login_database(u->db_name, u->user, u->password); }
void set_stmt(VariableSetStmt *n) { set_variable(curr_thd->dbc, n->name, n->value); }
void show_stmt(VariableShowStmt *n) { show_variable(curr_thd->dbc, n->name); }
void connect_policy_stmt(ConnectPolicyStmt *n) { ddl_alter_connect_policy(n); }
// The dispatcher has checked the right; the checkpoint spans the cluster.
void checkpoint_stmt(CheckPointStmt *) { sys_checkpoint(); }

// Sorted by tag. A tag without a row is refused with 245, as is a row
// without a handler whose owner registered none.
constexpr StmtRow stmt_rows[] = {
    {400, true, RUN_HANDLER, PRE_SYS_DB, RIGHT_ALTER_CLUSTER, CMD_NONE, run_as<AlterCluStmt, ddl_alter_cluster>},  // ALTER CLUSTER
    {401, true, RUN_SHUTDOWN, PRE_SYS_DB, RIGHT_SHUTDOWN, CMD_NONE, nullptr},
    {402, false, RUN_HANDLER, PRE_NONE, 0, CMD_READ, run_as<PrepareStmt, prepare_stmt>},      // PREPARE
    {403, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<DeallocateStmt, deallocate>},      // DEALLOCATE
    {404, true, RUN_DML, PRE_NONE, 0, CMD_WRITE, nullptr},          // INSERT
    {405, true, RUN_DML, PRE_NONE, 0, CMD_WRITE, nullptr},          // INSERT ALL/FIRST
    {406, true, RUN_DML, PRE_NONE, 0, CMD_WRITE, nullptr},          // MERGE
    {407, true, RUN_DML, PRE_NONE, 0, CMD_WRITE, nullptr},          // DELETE
    {408, true, RUN_DML, PRE_NONE, 0, CMD_WRITE, nullptr},          // UPDATE
    {409, false, RUN_DML, PRE_NONE, 0, CMD_READ, nullptr},          // SELECT
    {411, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterTableStmt, ddl_alter_table>},       // ALTER TABLE
    {412, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterIndexStmt, ddl_alter_index>},       // ALTER INDEX
    {414, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<ChangeACLStmt, ddl_grant>},       // GRANT/REVOKE
    {415, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<ChangeAttrACLStmt, ddl_field_grant>},       // column GRANT/REVOKE
    {416, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<OpenCursorStmt, open_cursor>},      // OPEN cursor
    {417, false, RUN_HANDLER, PRE_NONE, 0, CMD_END_ONLY, run_as<CloseCursorStmt, close_cursor_stmt>},  // CLOSE cursor
    {420, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateTabStmt, ddl_create_table>},       // CREATE TABLE
    {421, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<DropStmt, ddl_drop_obj>},       // DROP
    {422, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<TruncateStmt, ddl_truncate_table>},       // TRUNCATE
    {423, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CommentStmt, ddl_comment>},      // COMMENT ON
    {425, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<FetchStmt, cursor_fetch>},      // FETCH
    {426, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<IndexStmt, ddl_cre_index>},       // CREATE INDEX
    {431, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<RecompileStmt, ddl_recompile>},       // RECOMPILE
    {432, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<EnableStmt, ddl_enable>},       // ALTER TRIGGER
    {433, true, RUN_VOCABLE, PRE_RIGHT_SYS, RIGHT_SHUTDOWN, CMD_NONE, nullptr},  // LOAD VOCABLE TABLE (the DBA right)
    {434, true, RUN_VOCABLE, PRE_RIGHT_SYS, RIGHT_SHUTDOWN, CMD_NONE, nullptr},  // RECOMPILE VOCABLE TABLE (the DBA right)
    {435, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<GetLobStmt, get_lob_data>},      // GET LOB
    {436, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<FlashBackStmt, ddl_flashback_table>},      // FLASHBACK TABLE
    {437, false, RUN_ACCEPT, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE CONTEXT
    {438, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<RenameStmt, ddl_rename>},       // RENAME
    {443, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<ViewStmt, ddl_cre_view>},       // CREATE VIEW
    {445, false, RUN_USE, PRE_NONE, 0, CMD_NONE, run_as<LoginStmt, use_database>},          // USE
    {447, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreatedbStmt, ddl_cre_db>},       // CREATE DATABASE
    {448, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreatespacStmt, ddl_cre_space>},       // CREATE TABLESPACE
    {449, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateDirStmt, ddl_cre_dir>},       // CREATE DIRECTORY
    {450, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<ShowDirStmt, ddl_show_dir>},      // SHOW DIRECTORY
    {452, false, RUN_EXPLAIN, PRE_NONE, 0, CMD_READ, nullptr},      // EXPLAIN
    {453, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateSeqStmt, ddl_cre_sequence>},       // CREATE SEQUENCE
    {454, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterSeqStmt, ddl_alt_sequence>},       // ALTER SEQUENCE
    {455, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<VariableSetStmt, set_stmt>},      // SET
    {456, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<VariableShowStmt, show_stmt>},      // SHOW
    {457, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateDomainStmt, ddl_create_domain>},      // CREATE DOMAIN
    {458, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterDomainStmt, ddl_alter_domain>},      // ALTER DOMAIN
    {459, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<DropDomainStmt, ddl_drop_domain>},      // DROP DOMAIN
    {460, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE TRIGGER
    {464, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateUserStmt, ddl_cre_user>},       // CREATE USER
    {467, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterUserStmt, ddl_alt_user>},       // ALTER USER
    {469, false, RUN_HANDLER, PRE_NONE, 0, CMD_WRITE, run_as<LockStmt, dml_do_lock>},     // LOCK TABLE
    {471, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateRoleStmt, ddl_cre_role>},       // CREATE ROLE
    {472, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterRoleStmt, ddl_alt_role>},       // GRANT/REVOKE ROLE
    {473, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<ReindexStmt, ddl_reindex>},       // REINDEX
    {474, false, RUN_HANDLER, PRE_RIGHT_SYS, RIGHT_SHUTDOWN, CMD_NONE, run_as<CheckPointStmt, checkpoint_stmt>},  // CHECKPOINT
    {476, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreatePolicyStmt, ddl_cre_policy>},       // CREATE POLICY
    {477, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterPolicyStmt, ddl_alt_policy>},       // ALTER POLICY
    {479, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterUserPolicyStmt, ddl_set_user_policy>},       // ALTER USER POLICY
    {480, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterTabPolicyStmt, ddl_set_tab_policy>},       // ALTER TABLE POLICY
    {481, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AuditStmt, ddl_audit>},       // AUDIT
    {482, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<DropSessionStmt, ddl_kill_session>},      // DROP SESSION
    {484, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<ConnectPolicyStmt, connect_policy_stmt>},      // ALTER CONNECT POLICY
    {602, false, RUN_HANDLER, PRE_SYS_DB, RIGHT_CRE_ENCRYPTOR, CMD_NONE, run_as<CreateEncryptStmt, ddl_cre_encryptor>},  // CREATE ENCRYPTOR
    {604, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<EncryptStmt, ddl_encrypt>},      // ENCRYPT
    {607, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateSchemaStmt, ddl_cre_schema>},       // CREATE SCHEMA
    {608, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterSchemaStmt, ddl_alter_schema>},       // ALTER SCHEMA
    {609, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<AlterspacStmt, ddl_alt_space>},       // ALTER TABLESPACE
    {700, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE PACKAGE
    {701, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE PACKAGE BODY
    {702, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE TYPE
    {703, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE TYPE BODY
    {704, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE PROCEDURE/FUNCTION
    {718, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CursorDef, create_cursor>},      // CURSOR declaration
    {737, true, RUN_HANDLER, PRE_NONE, 0, CMD_WRITE, run_as<ExecuteStmt, dml_execute_stmt>},      // EXECUTE, CALL
    {738, false, RUN_HANDLER, PRE_NONE, 0, CMD_END_ONLY, run_as<ExePrepareStmt, exe_prepare>},  // ? name (args)
    {739, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},      // DISASSEMBLE
    {740, false, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},      // TRACE
    {743, false, RUN_HANDLER, PRE_RIGHT_CURR, RIGHT_BACKUP, CMD_NONE, nullptr},  // BACKUP, EXPORT
    {744, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, nullptr},       // IMPORT, RESTORE
    {748, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateLinkStmt, ddl_cre_dblink>},       // CREATE DATABASE LINK
    {749, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateSynonymStmt, ddl_cre_synonym>},       // CREATE SYNONYM
    {750, true, RUN_HANDLER, PRE_NONE, 0, CMD_NONE, run_as<CreateMViewStmt, ddl_cre_mview>},       // CREATE MATERIALIZED VIEW
    {936, false, RUN_ACCEPT, PRE_NONE, 0, CMD_NONE, nullptr},       // CREATE PROFILE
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

TransCtl *curr_trans() { return curr_thd->sto->curr_trans; }

void run_dml(Node *stmt, int32_t tag) {
  bool read_only = false;
  if (tag == TAG_SELECT) {
    auto *s = (const SelectStmt *)stmt;
    bool into = s->into != nullptr || s->into_table != nullptr;
    read_only = curr_trans()->iso_level <= 2 && s->for_update == nullptr && !into;
  }
  begin_command(read_only);
  DMLNode *plan = plan_stmt(stmt, 0);
  exec_dml(plan, true);
  end_command();
}

void run_shutdown(const ShutdownStmt *stmt) {
  if (!stmt->immediate && count_active_sessions() > 1) zm_raise(ERROR, ERR_SYS_BUSY);
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", stmt->immediate ? "IMMEDIATE." : ".");
  if (clu_node_num > 1) {
    auto halt = dispatch_doors().halt_cluster;
    if (!halt) exec_door_closed();
    halt(stmt->restart, stmt->immediate);
    return;
  }
  // Exit state 3 tells the watchdog to stay down; 1 starts a new server.
  signal_exit(stmt->restart ? 1 : 3);
}

// USE: what the session had open in the database it leaves. The plans of
// cursors and prepared statements hold the tables they name, temporary
// ones too, so they go before the tables.
void close_session_objects(DBC *s) {
  if (!s) return;
  close_all_cursor(s);
  if (s->prepares) close_all_prepares(s);
  if (s->dyn_stmts)
    if (auto close_dyn = dispatch_doors().close_dyn_stmts) close_dyn(s);
  close_temp_tables(&s->open_tables);
}

void run_use(Node *stmt, StmtHandler login) {
  auto in_trigger = dispatch_doors().in_trigger;
  if (in_trigger && in_trigger()) zm_raise(ERROR, ERR_TRIG_NO_DDL);
  DBC *sess = curr_thd->dbc;
  bool temp_tables = sess != nullptr && sess->open_tables != nullptr;
  if (temp_tables && curr_trans()->active) zm_raise(ERROR, ERR_SESS_TEMP_ACTIVE);
  // Cursors, temporary tables and prepared statements belong to the
  // database the session leaves.
  close_session_objects(sess);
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

void run_explain(const ExplainStmt *stmt) {
  begin_command(true);
  int32_t inner = stmt->query ? (int32_t)node_tag(stmt->query) : 0;
  if (inner < TAG_INSERT || inner > TAG_SELECT) return end_command();
  // The verbose form prints filters from the expressions they came from.
  ExplainSrcScope sources(stmt->verbose);
  DMLNode *plan = plan_stmt(stmt->query, inner == TAG_SELECT ? 1 : 0);
  if (!plan) return end_command();
  send_explain(plan, stmt->verbose);
  // Whatever planning registered for the command must not take effect.
  do_all_on_cmd_err();
  free_plan(plan);
  end_command();
}

}  // namespace

DMLNode *plan_stmt(Node *stmt, int8_t mode) {
  Query *q = nullptr;
  switch ((int)stmt->tag) {
    case T_InsertStmt: q = parse_insert(stmt, mode, nullptr); break;
    case T_InsertMultiTabStmt: q = parse_insert_multi_tab(stmt, mode, nullptr); break;
    case T_MergeIntoStmt: q = parse_mergeinto(stmt, mode, nullptr); break;
    case T_DeleteStmt: q = parse_delete(stmt, mode, nullptr); break;
    case T_UpdateStmt: q = parse_update(stmt, mode, nullptr); break;
    case T_SelectStmt:
      q = ((SelectStmt *)stmt)->set_op ? parse_setop(nullptr, stmt, mode, nullptr)
                                       : parse_select(nullptr, stmt, mode, nullptr);
      break;
    default: return nullptr;
  }
  return plan(curr_mem(), q);
}

StmtHandler stmt_handler_of(int32_t tag) {
  if (StmtHandler h = stmt_handler(tag)) return h;
  const StmtRow *r = find_row(tag);
  return r ? r->fn : nullptr;
}

void run_command(Node *stmt) {
  int32_t tag = (int32_t)node_tag(stmt);
  const StmtRow *r = find_row(tag);
  if (!r) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (r->w && cluster_degraded()) zm_raise(ERROR, ERR_READ_ONLY_CLUSTER);
  check_pre(*r);
  StmtHandler h = stmt_handler_of(tag);
  switch (r->run) {
    case RUN_DML: return run_dml(stmt, tag);
    case RUN_SHUTDOWN: return run_shutdown((const ShutdownStmt *)stmt);
    case RUN_EXPLAIN: return run_explain((const ExplainStmt *)stmt);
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
