// The statement dispatcher's doors (stmt/dispatch/dispatch_door.h) over the
// analyser, the planner, the grammar and the session record, and the
// request handler's registration of `run_command`, and the DDL handlers
// registered with the dispatcher; the transaction layer's view of the
// session's commit flags.
#include <cstddef>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "stmt/dispatch/dispatch_door.h"
#include "stmt/dispatch/run_command.h"
#include "stmt/dispatch/stmt_reg.h"
#include "catalog/table/tab_temp.h"
#include "sql/plan/plan_node.h"
#include "net/conn_policy.h"
#include "net/dbc.h"
#include "net/login_db.h"
#include "runtime/req_dispatch.h"
#include "server/boot.h"
#include "sql/analyze/analyze.h"
#include "stmt/ddl/ddl_handlers.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "sql/plan/plan.h"
#include "stmt/sess/cursor.h"
#include "stmt/sess/prepare.h"
#include "storage/txn/rtrans_if.h"
#include "text/charset.h"

// The executor walks the planner's lists through PlanCell.
static_assert(offsetof(List, next) == offsetof(PlanCell, next) && offsetof(List, tail) == offsetof(PlanCell, tail) &&
              offsetof(List, data) == offsetof(PlanCell, ptr));

namespace {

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

void stmt_facts(const Node *stmt, StmtFacts *f) {
  switch ((int)stmt->tag) {
    case T_SelectStmt: {
      auto *s = (const SelectStmt *)stmt;
      f->for_update = s->for_update != nullptr;
      f->has_into = s->into != nullptr || s->into_table != nullptr;
      break;
    }
    case T_ShutdownStmt: {
      auto *s = (const ShutdownStmt *)stmt;
      f->restart = s->restart;
      f->immediate = s->immediate;
      break;
    }
    case T_ExplainStmt: {
      auto *s = (const ExplainStmt *)stmt;
      f->inner = s->query;
      f->verbose = s->verbose;
      break;
    }
    case T_ProcDef: f->named = ((const ProcDef *)stmt)->name != nullptr; break;
    default: break;
  }
}

// The first statement of server text (UTF-8); null for a text without one
// (empty, blanks, comments). A syntax error raises 90.
Node *parse_first(const char *text, int) {
  Thd *t = curr_thd;
  ParseErr *saved = t->parse_errors;
  t->parse_errors = nullptr;
  LexInfo lex;
  lex_start(&lex, text, &zm_charset_utf8_general_ci);
  List *stmts = nullptr;
  int rc = psql_yyparse(&stmts, &lex);
  bool bad = rc != 0 || t->parse_errors;
  t->parse_errors = saved;
  if (bad) zm_raise(ERROR, ERR_PARSE);
  return stmts ? (Node *)stmts->data.ptr : nullptr;
}

// USE: what the session had open in the database it leaves. The plans of
// cursors and prepared statements hold the tables they name, temporary
// ones too, so they go before the tables.
void close_session_objects(DBC *s) {
  if (!s) return;
  close_all_cursor(s);
  if (s->prepares) close_all_prepares(s);
  close_temp_tables(&s->open_tables);
}

// USE db [USER = u] [PASSWORD = 'p']: the switch itself; the dispatcher
// commits around it.
void use_database(Node *stmt) {
  auto *u = (LoginStmt *)stmt;
  login_database(u->db_name, u->user, u->password);
}

const ReqDispatch *with_run_command() {
  static ReqDispatch d;
  d = *req_dispatch();
  d.run_command = [](void *stmt) { run_command((Node *)stmt); };
  return &d;
}

}  // namespace

void fill_dispatch_doors() {
  DispatchDoors d = dispatch_doors();
  d.plan_stmt = plan_stmt;
  d.stmt_facts = stmt_facts;
  d.parse_first = parse_first;
  d.explain = send_explain;
  d.client_version = [](DBC *s) -> int32_t { return s ? s->client_version : 0; };
  d.set_row_count = [](DBC *s, int32_t rows, bool found) {
    if (!s) return;
    s->row_count = rows;
    s->found = found;
  };
  d.has_temp_tables = [](DBC *s) { return s && s->open_tables != nullptr; };
  d.close_session_objects = close_session_objects;
  set_dispatch_doors(d);
  set_stmt_handler(T_LoginStmt, use_database);
  set_stmt_handler(T_ConnectPolicyStmt, [](Node *n) { ddl_alter_connect_policy((ConnectPolicyStmt *)n); });
  ddl_register_handlers([](NodeTag tag, DdlHandler fn) { set_stmt_handler((int32_t)tag, fn); });
  reg_set_show_handlers();
  fill_stmt_doors();
  set_req_dispatch(with_run_command());
  // Without these a session's implicit transaction is never committed at
  // the end of a command in auto-commit mode: acknowledged changes would
  // wait for the next error or logout to be thrown away.
  TransSessIf ts{};
  ts.has_session = [](Thd *t) { return t->dbc != nullptr; };
  ts.strict_commit = [](Thd *t) { return t->dbc && t->dbc->strict_commit != 0; };
  ts.auto_commit = [](Thd *t) { return t->dbc && t->dbc->auto_commit != 0; };
  set_trans_sess_if(ts);
}
