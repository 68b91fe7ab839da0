// The SQL lexer: `next_token`, a single pass over the bytes of a LexInfo,
// and the look-ahead filter `base_yylex` (lexer.h).
//
// next_token skips white space and comments, then reads one token: a word
// (keyword or IDENT), a number (ICONST up to nine digits, else FCONST as
// written), a string, quoted-delimiter or hexadecimal literal, a quoted
// identifier, a hint comment, or an operator / single character. Multibyte
// characters are taken whole (the character set's own test); a lone 0xA1,
// or a multibyte character starting with it, is white space.
#include "sql/parser/lexer.h"

#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "sql/nodes/nodes.h"
#include "sql/parser/gram.h"
#include "sql/parser/keywords.h"
#include "sql/parser/parse_svc.h"

namespace {

constexpr int kMaxIdentBytes = 127;   // after conversion to UTF-8
constexpr int kMaxQuotedBytes = 128;  // a quoted name as written

constexpr bool is_letter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$' || c == '#';
}
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Letters and digits by byte, the inner loop of every word.
constexpr struct WordBytes {
  bool in[256];
  constexpr WordBytes() : in() {
    for (int c = 0; c < 256; ++c) in[c] = is_letter((unsigned char)c) || is_digit((unsigned char)c);
  }
} kWordBytes;

inline bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Bytes that may not appear outside literals and comments.
inline bool is_bad_byte(unsigned char c) {
  return (c >= 1 && c <= 8) || c == 11 || (c >= 14 && c <= 31) || c == 127 ||
         (c >= 128 && c != 0xA1);
}

inline uint32_t pack(uint32_t line, uint32_t col) { return line << 16 | col; }

// The converted text; the unconverted copy is released at once when the
// conversion made a new one.
char *converted(char *raw, char *conv) {
  if (conv != raw) mc_free(mc_owner(raw), raw);
  return conv;
}

// A position in the text while scanning: the byte and its line/column.
// Line and column saturate at 0xFFFF so that an overlong line cannot spill
// into the line half of a packed position.
struct Pos {
  const char *p;
  uint32_t line;
  uint32_t col;

  void step(int n) {
    p += n;
    col = col + (uint32_t)n > 0xFFFF ? 0xFFFF : col + (uint32_t)n;
  }
  void newline() {
    ++p;
    if (line < 0xFFFF) ++line;
    col = 0;
  }
  uint32_t loc() const { return pack(line, col); }
  unsigned char at(int i = 0) const { return (unsigned char)p[i]; }
};

class Scanner {
 public:
  Scanner(LexInfo *lex, PSQL_YYSTYPE *val, PSQL_YYLTYPE *loc) : lex_(lex), val_(val), loc_(loc) {
    cur_.p = lex->cursor;
    cur_.line = lex->cursor_loc >> 16;
    cur_.col = lex->cursor_loc & 0xFFFF;
  }

  int scan();

 private:
  int finish(int token, const Pos &start) {
    loc_->start_pos = (uint32_t)(start.p - lex_->text);
    loc_->start_loc = start.loc();
    loc_->end_pos = (uint32_t)(cur_.p - lex_->text);
    loc_->end_loc = cur_.loc();
    lex_->prev_token_loc = lex_->token_loc;
    lex_->prev_cursor_loc = lex_->cursor_loc;
    lex_->token = start.p;
    lex_->token_loc = start.loc();
    lex_->cursor = cur_.p;
    lex_->cursor_loc = cur_.loc();
    return token;
  }

  // Sets the thread's error position to start..cur, then raises.
  template <class... Args>
  [[noreturn]] void fail(const Pos &start, int no, Args... args) {
    if (Thd *thd = curr_thd) {
      thd->err_start_pos = (int32_t)(start.p - lex_->text);
      thd->err_end_pos = (int32_t)(cur_.p - lex_->text);
      thd->err_start_loc = (int32_t)start.loc();
      thd->err_end_loc = (int32_t)cur_.loc();
    }
    zm_raise(ERROR, no, args...);
    __builtin_unreachable();
  }

  // Every character set the server speaks is a superset of ASCII, so a
  // byte below 0x80 is never the start of a multibyte character.
  int mb_len() const { return cur_.at() < 0x80 ? 0 : svc_mb_len(lex_->charset, cur_.p); }

  bool skip_blanks();
  int word(const Pos &start);
  int number(const Pos &start, bool frac_digits);
  int string_lit(const Pos &start);
  int qdelim_lit(const Pos &start);
  int hex_lit(const Pos &start);
  int quoted_ident(const Pos &start);
  int hint(const Pos &start);
  int op_token(const Pos &start);

  LexInfo *lex_;
  PSQL_YYSTYPE *val_;
  PSQL_YYLTYPE *loc_;
  Pos cur_;
};

// Skips white space and comments; false at the end of the text.
bool Scanner::skip_blanks() {
  for (;;) {
    unsigned char c = cur_.at();
    if (c == 0) return false;
    if (int n = mb_len()) {
      if (c != 0xA1) return true;
      cur_.step(n);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == 0xA1) {
      cur_.step(1);
    } else if (c == '\n') {
      cur_.newline();
    } else if (c == '-' && cur_.at(1) == '-') {
      while (cur_.at() && cur_.at() != '\n') cur_.step(1);
    } else if (c == '/' && cur_.at(1) == '*' && cur_.at(2) != '+') {
      Pos start = cur_;
      cur_.step(2);
      for (;;) {
        if (!cur_.at()) fail(start, 585);
        if (cur_.at() == '*' && cur_.at(1) == '/') break;
        if (cur_.at() == '\n')
          cur_.newline();
        else
          cur_.step(1);
      }
      cur_.step(2);
    } else {
      return true;
    }
  }
}

int Scanner::scan() {
  if (!skip_blanks()) return finish(0, cur_);
  Pos start = cur_;
  unsigned char c = cur_.at();
  if (mb_len()) return word(start);
  if (is_letter(c)) {
    if (cur_.at(1) == '\'') {
      if (c == 'N' || c == 'M') {
        cur_.step(1);
        Pos quote = cur_;  // the location starts at the quote
        return string_lit(quote);
      }
      if (c == 'X' || c == 'H' || c == 'B') return hex_lit(start);
      if (c == 'q' || c == 'Q') return qdelim_lit(start);
    }
    return word(start);
  }
  if (is_digit(c)) return number(start, false);
  if (c == '.') {
    if (cur_.at(1) == '.') {
      cur_.step(2);
      return finish(TWO_DOT, start);
    }
    if (is_digit(cur_.at(1))) {
      cur_.step(2);
      return number(start, true);
    }
  }
  if (c == '\'') return string_lit(start);
  if (c == '"' || c == '`') return quoted_ident(start);
  if (c == '/' && cur_.at(1) == '*' && cur_.at(2) == '+') return hint(start);
  if (is_bad_byte(c)) {
    cur_.step(1);
    fail(start, 584);
  }
  return op_token(start);
}

// A word of ASCII bytes only (nearly every word) reads the same in every
// character set and in UTF-8, so it is upper-cased while copied and needs
// no conversion; other words go through the character set.
int Scanner::word(const Pos &start) {
  bool ascii = true;
  for (;;) {
    const char *p = cur_.p;
    while (kWordBytes.in[(unsigned char)*p]) ++p;
    cur_.step((int)(p - cur_.p));
    unsigned char c = cur_.at();
    int n = mb_len();  // 0 for every byte below 0x80
    if (!n || c == 0xA1) break;
    ascii = false;
    cur_.step(n);
  }
  int len = (int)(cur_.p - start.p);
  char *text;
  if (ascii) {
    if (len > kMaxIdentBytes) fail(start, 586, kMaxQuotedBytes);
    // Two zero bytes, as a converted text ends.
    text = (char *)mc_alloc(curr_mem(), (uint32_t)len + 2);
    for (int i = 0; i < len; ++i) {
      char c = start.p[i];
      text[i] = c >= 'a' && c <= 'z' ? (char)(c - ('a' - 'A')) : c;
    }
    text[len] = text[len + 1] = 0;
  } else {
    text = svc_to_utf8(lex_->charset, start.p, len, &len);
    if (len > kMaxIdentBytes) fail(start, 586, kMaxQuotedBytes);
    if (len == 0) fail(start, 593);
    svc_upper_utf8(text);
  }
  const ScanKeyword *kw = scan_keyword_find(text, len);
  val_->str = text;
  return finish(kw ? kw->token : IDENT, start);
}

// Integer digits, then an optional fraction and exponent. frac_digits: the
// scan began with "." and a digit, both already taken.
int Scanner::number(const Pos &start, bool frac_digits) {
  enum { INT, FRAC, FRAC_DIGITS, EXP, EXP_DIGITS } state = frac_digits ? FRAC_DIGITS : INT;
  for (;;) {
    unsigned char c = cur_.at();
    if (!c || mb_len()) break;
    if (is_digit(c)) {
      if (state == FRAC) state = FRAC_DIGITS;
      if (state == EXP) state = EXP_DIGITS;
      cur_.step(1);
    } else if (c == 'e' || c == 'E') {
      if (state != INT && state != FRAC_DIGITS) break;
      state = EXP;
      cur_.step(1);
    } else if (c == '.') {
      if (state != INT) break;
      // "1..5" is 1, "..", 5; "1...5" reads "1." and leaves "..".
      if (cur_.at(1) == '.' && cur_.at(2) != '.') break;
      state = FRAC;
      cur_.step(1);
    } else if ((c == '+' || c == '-') && state == EXP) {
      cur_.step(1);
    } else {
      break;
    }
  }
  int len = (int)(cur_.p - start.p);
  if (state == INT && len <= 9) {
    int32_t v = 0;
    for (const char *q = start.p; q < cur_.p; ++q) v = v * 10 + (*q - '0');
    val_->ival = v;
    return finish(ICONST, start);
  }
  auto *text = (char *)mc_alloc(curr_mem(), (uint32_t)len + 1);
  memcpy(text, start.p, (size_t)len);
  text[len] = 0;
  val_->str = text;
  return finish(FCONST, start);
}

// '...' with '' for a quote; the location starts at the opening quote.
int Scanner::string_lit(const Pos &start) {
  cur_.step(1);
  const char *body = cur_.p;
  int quotes = 0;
  for (;;) {
    unsigned char c = cur_.at();
    if (!c) fail(start, 592);
    if (int n = mb_len()) {
      cur_.step(n);
    } else if (c == '\'') {
      if (cur_.at(1) != '\'') break;
      ++quotes;
      cur_.step(2);
    } else if (c == '\n') {
      cur_.newline();
    } else {
      cur_.step(1);
    }
  }
  int raw = (int)(cur_.p - body);
  cur_.step(1);
  char *buf = (char *)mc_alloc(curr_mem(), (uint32_t)raw + 2);
  int n = 0;
  if (!quotes) {
    memcpy(buf, body, (size_t)raw);
    n = raw;
  } else {
    for (int i = 0; i < raw; ++i) {
      buf[n++] = body[i];
      if (body[i] == '\'') ++i;  // a doubled quote: keep one (multibyte
                                 // trail bytes are never a quote)
    }
  }
  buf[n] = buf[n + 1] = 0;  // two zero bytes, as a converted text ends
  // Already in the session's set (a client's text usually is): no copy.
  if (lex_->charset && lex_->charset != svc_session_cs())
    buf = converted(buf, svc_to_session(lex_->charset, buf, n, nullptr));
  val_->str = buf;
  return finish(SCONST, start);
}

// q'<delimiter>...<closing delimiter>''; the location starts at the
// contents.
int Scanner::qdelim_lit(const Pos &start) {
  cur_.step(2);
  unsigned char open = cur_.at();
  unsigned char close;
  switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    case '!':
    case '\\': close = open; break;
    default:
      if (open) cur_.step(1);
      fail(start, 584);
  }
  cur_.step(1);
  Pos body = cur_;
  for (;;) {
    unsigned char c = cur_.at();
    if (!c) fail(start, 592);
    if (c == close && cur_.at(1) == '\'') break;
    if (int n = mb_len())
      cur_.step(n);
    else if (c == '\n')
      cur_.newline();
    else
      cur_.step(1);
  }
  int len = (int)(cur_.p - body.p);
  cur_.step(2);
  val_->str = svc_to_session(lex_->charset, body.p, len, nullptr);
  return finish(SCONST, body);
}

// X'..', H'..' or B'..': hexadecimal digits, "h"/"H" dropped; the location
// starts after the opening quote.
int Scanner::hex_lit(const Pos &start) {
  cur_.step(2);
  Pos body = cur_;
  for (;;) {
    unsigned char c = cur_.at();
    if (!c) fail(start, 592);
    if (c == '\'') {
      if (cur_.at(1) != '\'') break;
      cur_.step(2);  // stepped over; fails the digit test below
    } else if (c == '\n') {
      cur_.newline();
    } else {
      cur_.step(1);
    }
  }
  int raw = (int)(cur_.p - body.p);
  cur_.step(1);
  char *buf = (char *)mc_alloc(curr_mem(), (uint32_t)raw + 1);
  int n = 0;
  for (int i = 0; i < raw; ++i) {
    unsigned char c = (unsigned char)body.p[i];
    if (is_hex(c))
      buf[n++] = (char)c;
    else if (c != 'h' && c != 'H')
      fail(body, ERR_BIT_STR);
  }
  buf[n] = 0;
  val_->str = buf;
  return finish(BITCONST, body);
}

// "..." or `...`; closed by either quote, "" is one quote, and the name's
// dots become 0x01 so that it is never split at them later.
int Scanner::quoted_ident(const Pos &start) {
  cur_.step(1);
  int spaces = 0;
  while (cur_.at() == ' ') {
    cur_.step(1);
    ++spaces;
  }
  Pos tok = start;
  tok.step(spaces);
  const char *body = cur_.p;
  for (;;) {
    unsigned char c = cur_.at();
    if (!c) fail(tok, 591);
    if (int n = mb_len()) {
      cur_.step(n);
    } else if (c == '"' && cur_.at(1) == '"') {
      cur_.step(2);
    } else if (c == '"' || c == '`') {
      break;
    } else if (c == '%') {
      cur_.step(1);
      fail(tok, 1011, "%");
    } else {
      cur_.step(1);
    }
  }
  int raw = (int)(cur_.p - body);
  cur_.step(1);
  if (raw > kMaxQuotedBytes) fail(tok, 586, kMaxQuotedBytes);
  if (raw == 0) fail(tok, 588);
  char *buf = (char *)mc_alloc(curr_mem(), (uint32_t)raw + 1);
  int n = 0;
  for (int i = 0; i < raw; ++i) {
    char c = body[i];
    if (c == '"') ++i;  // "" inside: one quote
    buf[n++] = c == '.' ? '\x01' : c;
  }
  while (n > 0 && buf[n - 1] == ' ') --n;
  if (n == 0) fail(tok, 588);
  int len = 0;
  val_->str = converted(buf, svc_to_utf8(lex_->charset, buf, n, &len));
  if (len > kMaxIdentBytes) fail(tok, 586, kMaxQuotedBytes);
  return finish(IDENT, tok);
}

// "/*+ ... */": the text between, converted to UTF-8.
int Scanner::hint(const Pos &start) {
  cur_.step(3);
  const char *body = cur_.p;
  for (;;) {
    unsigned char c = cur_.at();
    if (!c) fail(start, 585);
    if (c == '*' && cur_.at(1) == '/') break;
    if (c == '\n')
      cur_.newline();
    else
      cur_.step(1);
  }
  int len = (int)(cur_.p - body);
  cur_.step(2);
  val_->str = svc_to_utf8(lex_->charset, body, len, nullptr);
  return finish(_HINT_TEXT, start);
}

int Scanner::op_token(const Pos &start) {
  unsigned char c = cur_.at();
  unsigned char d = cur_.at(1);
  int token = c;
  int len = 1;
  const char *text = nullptr;
  if (c == '(' && d == '+' && cur_.at(2) == ')') {
    token = _O_JOIN;
    len = 3;
  } else if (c == ':' && d == ':') {
    token = TYPECAST;
    len = 2;
  } else if (c == ':' && d == '=') {
    token = ASSIGN;
    len = 2;
  } else if (c == '<' && d == '=') {
    token = LE, len = 2, text = "<=";
  } else if (c == '>' && d == '=') {
    token = GE, len = 2, text = ">=";
  } else if ((c == '<' && d == '>') || (c == '!' && d == '=')) {
    token = NE, len = 2, text = "<>";
  } else if (c == '|' && d == '|') {
    token = Op, len = 2, text = "||";
  }
  cur_.step(len);
  // Operator texts are static constants, never freed.
  if (text) val_->str = const_cast<char *>(text);
  return finish(token, start);
}

int next_token(LexInfo *lex, PSQL_YYSTYPE *val, PSQL_YYLTYPE *loc) {
  return Scanner(lex, val, loc).scan();
}

// A bare PARALLEL (no degree) is the clause of a statement when what
// follows ends the clause (the end of the statement, WAIT, NOWAIT, WITH NO
// UNDO) and what precedes it does not call for a name: after an operator,
// a punctuation mark other than ")", or a word such as AS, FROM, BY or TO
// the word PARALLEL names something.
bool ends_parallel_clause(int token) {
  return token == 0 || token == ';' || token == WAIT || token == NOWAIT || token == WITH;
}

bool wants_name_after(int token) {
  if (token > 0 && token < 256) return token != ')';
  switch (token) {
    case LE: case GE: case NE: case Op: case TYPECAST: case ASSIGN: case TWO_DOT:
    case AS: case SELECT: case FROM: case BY: case SET: case TABLE: case INTO: case WHERE:
    case AND: case OR: case NOT: case ON: case USING: case WHEN: case THEN: case ELSE:
    case _IN: case LIKE: case ILIKE: case BETWEEN: case DISTINCT: case ALL: case HAVING:
    case PRIOR: case TO: case TRUNCATE: case _LOCK: case CLOSE: case FETCH: case OPEN:
    case DEALLOCATE: case SAVEPOINT: case RETURNING:
      return true;
    default:
      return false;
  }
}

}  // namespace

int base_yylex(PSQL_YYSTYPE *val, PSQL_YYLTYPE *loc, LexInfo *lex) {
  Thd *thd = curr_thd;
  int token = next_token(lex, val, loc);
  if (token == _DOUBLE || token == UNION || token == ACCOUNT || token == PARALLEL) {
    // One token of look-ahead into scratch space; put back unless merged.
    LexInfo saved = *lex;
    PSQL_YYSTYPE next_val;
    PSQL_YYLTYPE next_loc;
    int next = next_token(lex, &next_val, &next_loc);
    bool merged = false;
    if (token == _DOUBLE && next == PRECISION) {
      merged = true;
    } else if (token == UNION && next == JOIN) {
      token = UNIONJOIN;
      merged = true;
    } else if (token == ACCOUNT && next != UNLOCK && next != _LOCK) {
      token = IDENT;
    } else if (token == PARALLEL && next != ICONST &&
               (!ends_parallel_clause(next) || (thd && wants_name_after(thd->last_token)))) {
      token = IDENT;
    }
    if (merged) {
      loc->end_pos = next_loc.end_pos;
      loc->end_loc = next_loc.end_loc;
      // The merged token starts where the first word did.
      lex->token = saved.token;
      lex->token_loc = saved.token_loc;
      lex->prev_token_loc = saved.prev_token_loc;
      lex->prev_cursor_loc = saved.prev_cursor_loc;
    } else {
      *lex = saved;
    }
  } else if (token == REVERSE) {
    if (!thd || thd->last_token != _IN) token = IDENT;
  }
  if (thd) thd->last_token = token;
  return token;
}
