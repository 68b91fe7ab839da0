// Test helpers for the SQL front end: parse a text the way the server's
// parse entry points do (clear the parse-error list, parse, error 90 when
// the result is null or an error was recorded), a compact S-expression
// form of expression trees.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "base/err.h"
#include "base/thd.h"
#include "sql/nodes/node_desc.h"
#include "sql/nodes/node_dump.h"
#include "sql/nodes/nodes.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "text/charset.h"

struct RecordedErr {
  int code;
  int pos;  // line << 16 | column
  std::string text;
};

struct ParseOutcome {
  List *stmts = nullptr;
  int rc = -1;          // psql_yyparse's result; -1 when it threw
  int raised = 0;       // error thrown (lexical) or 90 after the parse
  std::vector<RecordedErr> errors;
  std::string dump;     // stmt_list_dump of the result
};

inline std::vector<RecordedErr> recorded_errors() {
  std::vector<RecordedErr> v;
  for (ParseErr *e = curr_thd->parse_errors; e; e = e->next) v.push_back({e->code, e->pos, e->text});
  return v;
}

// Parses `text` like the server's entry points: a null result or any
// recorded error makes the request fail with error 90.
inline ParseOutcome parse_sql(const char *text, const CharSet *cs = nullptr) {
  ParseOutcome out;
  clear_error();
  curr_thd->last_token = 0;
  LexInfo lex;
  lex_start(&lex, text, cs);
  try {
    out.rc = psql_yyparse(&out.stmts, &lex);
    if (!out.stmts || curr_thd->parse_errors) out.raised = ERR_PARSE;
  } catch (ZMEx &e) {
    out.raised = e.no;
  }
  out.errors = recorded_errors();
  out.dump = stmt_list_dump(out.stmts);
  return out;
}

// The first statement of a text that must parse cleanly.
inline Node *parse_one(const char *text) {
  ParseOutcome r = parse_sql(text);
  if (r.raised || !r.stmts) return nullptr;
  return (Node *)r.stmts->data.ptr;
}

// Expression trees as S-expressions: (op l r), (AND a b), (NOT a),
// (ISNULL a), (NOTNULL a), names dotted, calls name(args), constants as
// written, (IN x [..]), (BETWEEN x l h), (CASE ...).
std::string sexpr(const void *node);

// The statements of a golden corpus file: blocks of lines separated by blank
// lines.
std::vector<std::string> split_statements(const std::string &text);
