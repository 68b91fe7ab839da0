// The SQL parser's entry point. A caller fills a LexInfo (lexer.h) with
// the text and its character set, clears the thread's parse-error list and
// calls psql_yyparse, which stores the statement list (null for an empty
// text) into *result when the whole text has been reduced and returns
//   0  the text was accepted, possibly after syntax errors it resumed from;
//   1  a syntax error left no point to resume from (*result untouched);
//   2  the stacks ran out ("memory exhausted"; *result untouched).
// The caller then raises error 90 when the list is null or the thread's
// parse-error list is not empty. Lexical errors and errors raised by
// actions leave by exception (ZMEx1 / ZMEx2).
//
// Re-entrant: all parser state lives in the call; the thread's error
// position, parse-error list and last token are the only shared state.
#pragma once

#include "sql/nodes/nodes.h"
#include "sql/parser/lexer.h"

int psql_yyparse(List **result, LexInfo *lex);
