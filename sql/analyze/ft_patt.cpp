// The search patterns of full-text scans (exec/scan/ft_idx_scan.h): the
// text is parsed as the one statement "lexer " + text + ";", in the
// database's character set (the set the indexed words are split in), the
// thread's parse state saved around it.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "exec/scan/ft_idx_scan.h"
#include "sql/analyze/an_int.h"
#include "sql/parser/lexer.h"
#include "sql/parser/parser.h"
#include "text/charset.h"

namespace {

// A ";" outside a quoted word would end the LEXER statement early and let
// the rest of the text be parsed as statements of its own.
bool has_bare_semicolon(const char *t, int32_t n) {
  char quote = 0;
  for (int32_t i = 0; i < n; ++i) {
    char c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      return true;
    }
  }
  return false;
}

FtPatt *to_patt(const Node *n, MemCtx *mc) {
  if (!n || node_tag(n) != T_TextPattern) zm_raise(ERROR, ERR_PARSE);
  auto *t = (const TextPattern *)n;
  auto *p = (FtPatt *)mc_alloc0(mc, sizeof(FtPatt));
  p->op = t->op;
  if (t->op == 't' || t->op == '[') {
    const char *w = (const char *)t->left;
    size_t len = w ? strlen(w) : 0;
    char *c = (char *)mc_alloc(mc, (uint32_t)len + 1);
    if (len) memcpy(c, w, len);
    c[len] = 0;
    p->word = c;
    p->len = (int32_t)len;
    return p;
  }
  p->left = to_patt((const Node *)t->left, mc);
  p->right = to_patt(t->right, mc);
  return p;
}

FtPatt *parse_ft_pattern(const char *text, int32_t len) {
  if (len < 0 || has_bare_semicolon(text, len)) zm_raise(ERROR, ERR_PARSE);
  MemCtx *mc = curr_mem();
  auto *buf = (char *)mc_alloc(mc, (uint32_t)len + 8);
  memcpy(buf, "lexer ", 6);
  memcpy(buf + 6, text, (size_t)len);
  buf[len + 6] = ';';
  buf[len + 7] = 0;
  // A zero byte inside the value would end the text the lexer reads.
  if (memchr(text, 0, (size_t)len)) zm_raise(ERROR, ERR_PARSE);
  Thd *t = curr_thd;
  int32_t pos[4] = {t->err_start_pos, t->err_end_pos, t->err_start_loc, t->err_end_loc};
  ParseErr *saved = t->parse_errors;
  t->parse_errors = nullptr;
  struct Restore {
    Thd *t;
    ParseErr *saved;
    int32_t *pos;
    ~Restore() {
      t->parse_errors = saved;
      t->err_start_pos = pos[0];
      t->err_end_pos = pos[1];
      t->err_start_loc = pos[2];
      t->err_end_loc = pos[3];
    }
  } restore{t, saved, pos};
  List *res = nullptr;
  LexInfo lex;
  lex_start(&lex, buf, t->db_cs ? t->db_cs : &zm_charset_utf8_general_ci);
  int rc = psql_yyparse(&res, &lex);
  if (rc != 0 || !res || res->next || t->parse_errors) zm_raise(ERROR, ERR_PARSE);
  return to_patt((const Node *)res->data.ptr, mc);
}

}  // namespace

void init_ft_patt() { set_ft_patt_parser(parse_ft_pattern); }
