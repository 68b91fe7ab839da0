// The repeat-rule grammar's token source (catalog/job/job_rule.h): the SQL
// lexer over the rule text in the UTF-8 collation, its tokens reduced to
// words, integers and single characters.
#include "sql/parser/sched_lex.h"

#include <cstring>
#include <new>

#include "catalog/job/job_rule.h"
#include "sql/parser/gram.h"
#include "sql/parser/keywords.h"
#include "sql/parser/lexer.h"
#include "text/charset.h"

namespace {

static_assert(sizeof(LexInfo) <= sizeof(SchedLexer::state), "the scanner state fits the caller's buffer");

LexInfo *lex_of(SchedLexer *lx) { return reinterpret_cast<LexInfo *>(lx->state); }

void start(SchedLexer *lx, const char *text) {
  LexInfo *lex = new (lx->state) LexInfo;
  lex_start(lex, text, &zm_charset_utf8_general_ci);
}

void next(SchedLexer *lx, SchedToken *tok) {
  PSQL_YYSTYPE v;
  PSQL_YYLTYPE l;
  v.str = nullptr;
  int code = base_yylex(&v, &l, lex_of(lx));
  tok->word = nullptr;
  tok->ival = 0;
  if (code == 0) {
    tok->kind = JTOK_END;
  } else if (code == ICONST) {
    tok->kind = JTOK_INT;
    tok->ival = v.ival;
  } else if (code == IDENT) {
    tok->kind = JTOK_IDENT;
    tok->word = v.str;
  } else if (code > 0 && code < 256) {
    tok->kind = JTOK_CHAR;
    tok->ival = code;
  } else if (v.str && scan_keyword_lookup(v.str)) {
    tok->kind = JTOK_KEYWORD;
    tok->word = v.str;
  } else {
    tok->kind = JTOK_OTHER;
  }
}

}  // namespace

void install_sched_lexer() { set_sched_lex_door({start, next}); }
