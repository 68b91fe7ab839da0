// The SQL lexer: the scanner state `LexInfo`, the token location
// `PSQL_YYLTYPE`, and `base_yylex`, the token source of the parser (and of
// the job scheduler, which tokenises repeat-interval rules with it alone).
//
// A caller starts a scan with `text`, `token` and `cursor` at the text's
// first byte, the packed positions 0 and `charset` set (null: every byte
// counts alone), then calls base_yylex until it returns 0. Positions are
// packed as line << 16 | column, both counted from 0, columns in bytes.
// Token texts are allocated in the current memory context.
//
// Lexical errors (584..593, 93, 1011) are raised at once with zm_raise at
// level 3, after the offending token's location has been copied into the
// thread's error position.
//
// Concurrency: no shared mutable state; the LexInfo belongs to its caller
// and last_token lives in the calling thread's record.
#pragma once

#include <cstdint>

struct CharSet;
union PSQL_YYSTYPE;

struct LexInfo {
  const CharSet *charset;    // set of the text; null: every byte alone
  const char *text;          // the whole text, zero-terminated
  const char *token;         // first byte of the token last returned
  const char *cursor;        // scan position, just past that token
  uint32_t prev_token_loc;   // packed positions, updated per token
  uint32_t prev_cursor_loc;  // where the scan of the last token began
  uint32_t token_loc;
  uint32_t cursor_loc;
};

// The location of a token and of every grammar symbol.
struct PSQL_YYLTYPE {
  uint32_t start_pos;  // byte offset of the first byte
  uint32_t start_loc;  // packed position of the first byte
  uint32_t end_pos;    // byte offset just past the last byte
  uint32_t end_loc;    // packed position just past it
};
#define PSQL_YYLTYPE_IS_DECLARED 1
#define PSQL_YYLTYPE_IS_TRIVIAL 1

inline void lex_start(LexInfo *lex, const char *text, const CharSet *cs) {
  lex->charset = cs;
  lex->text = lex->token = lex->cursor = text;
  lex->prev_token_loc = lex->prev_cursor_loc = lex->token_loc = lex->cursor_loc = 0;
}

// The next token after the look-ahead merges (DOUBLE PRECISION, UNION
// JOIN) and re-classifications (ACCOUNT, PARALLEL, REVERSE); 0 at the end.
int base_yylex(PSQL_YYSTYPE *value, PSQL_YYLTYPE *loc, LexInfo *lex);
