// Server-internal SQL: exec_sql (run_command.h).
//
// The statement runs on the caller's thread inside the caller's
// transaction, in a statement memory of its own that goes with it on
// every path. Its failure is not rolled back here: the caller reads the
// error left recorded on the thread and decides.
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/pub_field.h"
#include "base/thd.h"
#include "sql/nodes/list.h"
#include "sql/nodes/nodes.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "stmt/dispatch/run_command.h"
#include "storage/sto_thd.h"
#include "storage/trans_ctl.h"
#include "storage/txn/trans_life.h"
#include "text/charset.h"

namespace {

inline constexpr uint32_t SQL_MEM_PIECE = 8192;

void set_text(Thd *thd, const char *text) {
  MutexLock g(thd->mutex);
  thd->stmt_text = text;
}

// The thread's statement text and memory for the internal statement, put
// back however it ends.
class StmtScope {
 public:
  StmtScope(Thd *thd, const char *text) : thd_(thd), text_(thd->stmt_text), mem_(thd->curr_mem) {
    own_ = create_bin_mem(mem_, SQL_MEM_PIECE, false);
    thd->curr_mem = own_;
    set_text(thd, text);
  }
  ~StmtScope() {
    set_text(thd_, text_);
    thd_->curr_mem = mem_;
    own_->clear(own_);
    mc_free(mc_owner(own_), own_);
  }
  StmtScope(const StmtScope &) = delete;
  StmtScope &operator=(const StmtScope &) = delete;

 private:
  Thd *thd_;
  const char *text_;
  MemCtx *mem_;
  MemCtx *own_;
};

// Clears the implicit-transaction flag for the statement, so its
// end_command does not commit the caller's transaction, and restores it.
class ImplicitOff {
 public:
  explicit ImplicitOff(TransCtl *t) : t_(t), saved_(t->implicit) { t->implicit = 0; }
  ~ImplicitOff() { t_->implicit = saved_; }
  ImplicitOff(const ImplicitOff &) = delete;
  ImplicitOff &operator=(const ImplicitOff &) = delete;

 private:
  TransCtl *t_;
  uint8_t saved_;
};

// The first statement of server text (UTF-8); null for a text without one
// (empty, blanks, comments). A syntax error raises 90.
Node *parse_first(const char *text) {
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

void run_first(const char *text) {
  Node *stmt = parse_first(text);
  if (!stmt) return;
  ImplicitOff keep(curr_thd->sto->curr_trans);
  // A named block is a definition, which the dispatcher refuses.
  if (is_a(stmt, T_ProcDef) && ((const ProcDef *)stmt)->name == nullptr) return run_anonymous_proc(stmt);
  run_command(stmt);
}

}  // namespace

bool exec_sql(char *text, int language) {
  Thd *thd = curr_thd;
  if (language == 1) {
    set_error(ERROR, ERR_NOT_SUPPORT_TSQL);
    return false;
  }
  StmtScope scope(thd, text);
  TransCtl *tr = thd->sto->curr_trans;
  pub_store(tr->cmd_no, tr->cmd_no + 1);
  // The caller's statement reads on with its own snapshot afterwards.
  CmdSnapSave snap;
  try {
    run_first(text);
  } catch (ZMEx &) {
    return false;
  }
  return true;
}
