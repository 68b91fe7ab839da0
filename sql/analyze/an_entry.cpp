// The entry points that bring SQL text into analysis: parse_request (a
// client's text in the session's character set), parse_str (text the
// server holds, UTF-8) and parse_and_plan (parse, analyse and plan one DML
// statement inside a private memory context).
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "sql/analyze/an_int.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "sql/opt/opt.h"
#include "sql/plan/plan.h"
#include "text/charset.h"

namespace {

// The grammar's syntax errors are collected on the thread; a parse that
// leaves any, or no list, fails with error 90.
List *run_grammar(const char *text, const CharSet *cs) {
  LexInfo lex;
  lex_start(&lex, text, cs);
  List *stmts = nullptr;
  int rc = psql_yyparse(&stmts, &lex);
  PosGuard::clear();
  if (rc != 0 || !stmts || curr_thd->parse_errors) zm_raise(ERROR, ERR_PARSE);
  // Each statement's unnamed placeholders count from 1 in written order.
  for (List *c = stmts; c; c = c->next) {
    int count = 1;
    pretreat_qry_params(*(Node **)&c->data.ptr, count);
  }
  return stmts;
}

}  // namespace

List *parse_request(DBC *sess, const char *text) {
  ParseErr *saved = curr_thd->parse_errors;
  curr_thd->parse_errors = nullptr;
  PosGuard::clear();
  const CharSet *cs = curr_thd->client_cs;
  if (!cs) cs = load_charset(def_charset.load(std::memory_order_relaxed));
  if (sess && g_an_door.session_dialect(sess) == 1) zm_raise(ERROR, ERR_NOT_SUPPORT_TSQL);
  List *stmts = run_grammar(text, cs);
  curr_thd->parse_errors = saved;
  return stmts;
}

List *parse_str(const char *text, bool, int dialect) {
  PosGuard pos;
  PosGuard::clear();
  ParseErr *saved = curr_thd->parse_errors;
  curr_thd->parse_errors = nullptr;
  if (dialect == 1) zm_raise(ERROR, ERR_NOT_SUPPORT_TSQL);
  List *stmts = run_grammar(text, &zm_charset_utf8_general_ci);
  curr_thd->parse_errors = saved;
  return stmts;
}

void *parse_and_plan(MemCtx *ctx, char *text, bool force) {
  Thd *t = curr_thd;
  MemCtx *saved_mem = t->curr_mem;
  BinMem *mem = create_bin_mem(saved_mem, 8192, false);
  t->curr_mem = mem;
  int32_t lvl = t->err_level, no = t->err_no, code = t->err_code;
  char msg[ERR_MSG_LEN + 1];
  memcpy(msg, t->err_msg, sizeof msg);
  auto release = [&] {
    PosGuard::clear();
    t->curr_mem = saved_mem;
    mem->clear(mem);
    mc_free(mc_owner(mem), mem);
  };
  void *planned = nullptr;
  try {
    ParseErr *saved_pe = t->parse_errors;
    t->parse_errors = nullptr;
    List *stmts = run_grammar(text, &zm_charset_utf8_general_ci);
    t->parse_errors = saved_pe;
    auto *stmt = (Node *)stmts->data.ptr;
    Query *q = nullptr;
    switch ((int)stmt->tag) {
      case T_InsertStmt: q = parse_insert(stmt, 1, nullptr); break;
      case T_InsertMultiTabStmt: q = parse_insert_multi_tab(stmt, 1, nullptr); break;
      case T_MergeIntoStmt: q = parse_mergeinto(stmt, 1, nullptr); break;
      case T_DeleteStmt: q = parse_delete(stmt, 1, nullptr); break;
      case T_UpdateStmt: q = parse_update(stmt, 1, nullptr); break;
      case T_SelectStmt:
        q = ((SelectStmt *)stmt)->set_op ? parse_setop(nullptr, stmt, 1, nullptr)
                                         : g_an_door.parse_select(nullptr, stmt, 1, nullptr);
        break;
      default: break;
    }
    if (q && (force || !q->no_plan_reuse)) planned = plan(ctx, q);
  } catch (ZMEx1 &) {
    // The failure stays the thread's last error for the caller to report.
    release();
    return nullptr;
  } catch (...) {
    release();
    throw;
  }
  release();
  t->err_level = lvl;
  t->err_no = no;
  t->err_code = code;
  memcpy(t->err_msg, msg, sizeof msg);
  return planned;
}
