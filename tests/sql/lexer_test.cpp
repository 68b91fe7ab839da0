// The lexer: token streams with values, literal forms, the look-ahead
// filter, packed positions, lexical errors with their positions, multibyte
// text, and the keyword table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_util.h"
#include "sql/parser/gram.h"
#include "sql/parser/keywords.h"

namespace {

struct Tok {
  int code;
  std::string value;  // str or ival as text; "" for tokens without a value
  bool operator==(const Tok &o) const { return code == o.code && value == o.value; }
};

std::ostream &operator<<(std::ostream &os, const Tok &t) { return os << "{" << t.code << ",\"" << t.value << "\"}"; }

bool has_str_value(int code) {
  return code == IDENT || code == FCONST || code == SCONST || code == BITCONST ||
         code == _HINT_TEXT || code == Op || code == LE || code == GE || code == NE ||
         (code >= 258 && code != ICONST && code != TYPECAST && code != ASSIGN &&
          code != TWO_DOT && code != _O_JOIN && code != UNIONJOIN);
}

std::vector<Tok> scan(const char *text, const CharSet *cs = nullptr) {
  LexInfo lex;
  lex_start(&lex, text, cs);
  std::vector<Tok> out;
  for (int guard = 0; guard < 1000; ++guard) {
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE l;
    v.str = nullptr;
    int code = base_yylex(&v, &l, &lex);
    if (code == 0) break;
    std::string value;
    if (code == ICONST)
      value = std::to_string(v.ival);
    else if (has_str_value(code) && v.str)
      value = v.str;
    out.push_back({code, value});
  }
  return out;
}

// The error a text raises while scanning, and the thread's error position.
struct LexErr {
  int no = 0;
  int start_loc = -1;
  int start_pos = -1;
};

LexErr scan_error(const char *text, const CharSet *cs = nullptr) {
  LexErr e;
  try {
    scan(text, cs);
  } catch (ZMEx &ex) {
    e.no = ex.no;
    e.start_loc = curr_thd->err_start_loc;
    e.start_pos = curr_thd->err_start_pos;
  }
  return e;
}

class LexerTest : public ::testing::Test {
 protected:
  void SetUp() override { init_lexer_keyword(); }
  ThdScope thd_;
};

}  // namespace

TEST_F(LexerTest, Tokens_WordsNumbersLiteralsOperators) {
  struct Case {
    const char *text;
    std::vector<Tok> expect;
  } cases[] = {
      {"select", {{SELECT, "SELECT"}}},
      {"Select1 _a$b#", {{IDENT, "SELECT1"}, {IDENT, "_A$B#"}}},
      {"TRIM consistency Exist", {{IDENT, "TRIM"}, {IDENT, "CONSISTENCY"}, {IDENT, "EXIST"}}},
      {"char exec analyse elseif topoverlaps",
       {{CHARACTER, "CHAR"}, {EXECUTE, "EXEC"}, {ANALYZE, "ANALYSE"}, {ELSIF, "ELSEIF"},
        {AOVERLAPS, "TOPOVERLAPS"}}},
      {"date null in", {{_DATE, "DATE"}, {_NULL, "NULL"}, {_IN, "IN"}}},
      {"\"  a  \"", {{IDENT, "a"}}},
      {"\"a\"\"b\" \"s.t\" \"Mixed`", {{IDENT, "a\"b"}, {IDENT, "s\x01t"}, {IDENT, "Mixed"}}},
      {"'it''s' '' 'a\\b'", {{SCONST, "it's"}, {SCONST, ""}, {SCONST, "a\\b"}}},
      {"N'abc' M'x'", {{SCONST, "abc"}, {SCONST, "x"}}},
      {"n'abc'", {{IDENT, "N"}, {SCONST, "abc"}}},
      {"q'[a]b]' Q'!x'!' q'<'>'", {{SCONST, "a]b"}, {SCONST, "x'"}, {SCONST, "'"}}},
      {"X'0Fh' H'ab' B'1'", {{BITCONST, "0F"}, {BITCONST, "ab"}, {BITCONST, "1"}}},
      {"x'0F'", {{IDENT, "X"}, {SCONST, "0F"}}},
      {"123456789 1234567890", {{ICONST, "123456789"}, {FCONST, "1234567890"}}},
      {"0 007", {{ICONST, "0"}, {ICONST, "7"}}},
      {"1e 1e+ 1e-5 1.5E3 .5 1.", {{FCONST, "1e"}, {FCONST, "1e+"}, {FCONST, "1e-5"},
                                   {FCONST, "1.5E3"}, {FCONST, ".5"}, {FCONST, "1."}}},
      {"1..10", {{ICONST, "1"}, {TWO_DOT, ""}, {ICONST, "10"}}},
      {"1...5", {{FCONST, "1."}, {TWO_DOT, ""}, {ICONST, "5"}}},
      {"1.e5", {{FCONST, "1."}, {IDENT, "E5"}}},
      {"12ab -1", {{ICONST, "12"}, {IDENT, "AB"}, {'-', ""}, {ICONST, "1"}}},
      {"a(+) ( +)", {{IDENT, "A"}, {_O_JOIN, ""}, {'(', ""}, {'+', ""}, {')', ""}}},
      {"!= <> <= >= || :: := !", {{NE, "<>"}, {NE, "<>"}, {LE, "<="}, {GE, ">="}, {Op, "||"},
                                   {TYPECAST, ""}, {ASSIGN, ""}, {'!', ""}}},
      {"%&*,/;=?@[\\]^{|}~", {{'%', ""}, {'&', ""}, {'*', ""}, {',', ""}, {'/', ""},
                             {';', ""}, {'=', ""}, {'?', ""}, {'@', ""}, {'[', ""},
                             {'\\', ""}, {']', ""}, {'^', ""}, {'{', ""}, {'|', ""},
                             {'}', ""}, {'~', ""}}},
      {"a -- x\nb --", {{IDENT, "A"}, {IDENT, "B"}}},
      {"a/* x\n y */b", {{IDENT, "A"}, {IDENT, "B"}}},
      {"/*+ INDEX(t i) */", {{_HINT_TEXT, " INDEX(t i) "}}},
      {" \t\r\f\n/* c */ -- d", {}},
      {"a\xA1" "b", {{IDENT, "A"}, {IDENT, "B"}}},
  };
  for (const Case &c : cases) EXPECT_EQ(scan(c.text), c.expect) << c.text;
}

TEST_F(LexerTest, Filter_MergesAndReclassifies) {
  struct Case {
    const char *text;
    std::vector<int> expect;
  } cases[] = {
      {"DOUBLE PRECISION", {_DOUBLE}},
      {"DOUBLE x", {_DOUBLE, IDENT}},
      {"UNION JOIN", {UNIONJOIN}},
      {"UNION ALL", {UNION, ALL}},
      {"FOR i IN REVERSE 1..3", {FOR, IDENT, _IN, REVERSE, ICONST, TWO_DOT, ICONST}},
      {"x REVERSE", {IDENT, IDENT}},
      {"ACCOUNT LOCK", {ACCOUNT, _LOCK}},
      {"ACCOUNT UNLOCK", {ACCOUNT, UNLOCK}},
      {"ACCOUNT x", {IDENT, IDENT}},
      {"PARALLEL 4", {PARALLEL, ICONST}},
      {"PARALLEL x", {IDENT, IDENT}},
      // The mend: a bare PARALLEL ending a statement is the clause ...
      {"t PARALLEL", {IDENT, PARALLEL}},
      {"t PARALLEL;", {IDENT, PARALLEL, ';'}},
      {"t PARALLEL WAIT", {IDENT, PARALLEL, WAIT}},
      {"t PARALLEL NOWAIT", {IDENT, PARALLEL, NOWAIT}},
      {"t PARALLEL WITH", {IDENT, PARALLEL, WITH}},
      // ... unless the word before it calls for a name.
      {"AS PARALLEL", {AS, IDENT}},
      {"a = PARALLEL", {IDENT, '=', IDENT}},
      {"TABLE PARALLEL", {TABLE, IDENT}},
      {"BY PARALLEL;", {BY, IDENT, ';'}},
  };
  for (const Case &c : cases) {
    std::vector<int> got;
    for (const Tok &t : scan(c.text)) got.push_back(t.code);
    EXPECT_EQ(got, c.expect) << c.text;
  }
  // The merged word keeps its own value.
  EXPECT_EQ(scan("double precision")[0].value, "DOUBLE");
  EXPECT_EQ(scan("account x")[0].value, "ACCOUNT");
}

TEST_F(LexerTest, Positions_PackedLineColumnAndLookAheadPutBack) {
  const char *text = "SELECT a,\n  b UNION ALL\n\t'x\ny' z";
  LexInfo lex;
  lex_start(&lex, text, nullptr);
  struct Want {
    int code;
    uint32_t start_pos, start_loc, end_pos, end_loc, prev_cursor_loc;
  } want[] = {
      {SELECT, 0, 0, 6, 6, 0},
      {IDENT, 7, 7, 8, 8, 6},
      {',', 8, 8, 9, 9, 8},
      {IDENT, 12, 1 << 16 | 2, 13, 1 << 16 | 3, 9},
      {UNION, 14, 1 << 16 | 4, 19, 1 << 16 | 9, 1 << 16 | 3},
      {ALL, 20, 1 << 16 | 10, 23, 1 << 16 | 13, 1 << 16 | 9},
      {SCONST, 25, 2 << 16 | 1, 30, 3 << 16 | 2, 1 << 16 | 13},
      {IDENT, 31, 3 << 16 | 3, 32, 3 << 16 | 4, 3 << 16 | 2},
      {0, 32, 3 << 16 | 4, 32, 3 << 16 | 4, 3 << 16 | 4},
  };
  for (const Want &w : want) {
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE l;
    int code = base_yylex(&v, &l, &lex);
    SCOPED_TRACE(std::to_string(w.start_pos));
    EXPECT_EQ(code, w.code);
    EXPECT_EQ(l.start_pos, w.start_pos);
    EXPECT_EQ(l.start_loc, w.start_loc);
    EXPECT_EQ(l.end_pos, w.end_pos);
    EXPECT_EQ(l.end_loc, w.end_loc);
    EXPECT_EQ(lex.prev_cursor_loc, w.prev_cursor_loc);
    EXPECT_EQ(lex.token_loc, w.start_loc);
  }
  EXPECT_EQ(curr_thd->last_token, 0);
}

TEST_F(LexerTest, Positions_LiteralStartRules) {
  struct Case {
    const char *text;
    uint32_t start_pos, end_pos;
  } cases[] = {
      {"  N'ab'", 3, 7},     // at the opening quote, not at N
      {"  X'0F'", 4, 7},     // after the opening quote
      {"  q'[ab]'", 5, 9},   // at the contents
      {"  \"  ab\"", 4, 8},  // the opening quote moved by the two spaces
      {"  DOUBLE PRECISION x", 2, 18},
  };
  for (const Case &c : cases) {
    LexInfo lex;
    lex_start(&lex, c.text, nullptr);
    PSQL_YYSTYPE v;
    PSQL_YYLTYPE l;
    base_yylex(&v, &l, &lex);
    EXPECT_EQ(l.start_pos, c.start_pos) << c.text;
    EXPECT_EQ(l.end_pos, c.end_pos) << c.text;
  }
}

TEST_F(LexerTest, Words_127BytesAcceptedAnd128Refused) {
  std::string w127(127, 'a'), w128(128, 'a');
  ASSERT_EQ(scan(w127.c_str()).size(), 1u);
  EXPECT_EQ(scan(w127.c_str())[0].value, std::string(127, 'A'));
  EXPECT_EQ(scan_error(w128.c_str()).no, 586);
  EXPECT_NE(std::string(curr_thd->err_msg).find("128"), std::string::npos) << curr_thd->err_msg;
  // A quoted name may hold 127 bytes too; 129 as written is refused.
  EXPECT_EQ(scan(("\"" + w127 + "\"").c_str())[0].value, w127);
  EXPECT_EQ(scan_error(("\"" + std::string(129, 'a') + "\"").c_str()).no, 586);
  EXPECT_EQ(scan_error(("\"" + w128 + "\"").c_str()).no, 586);
}

TEST_F(LexerTest, Errors_NumberAndPosition) {
  struct Case {
    const char *text;
    int no;
    int start_loc;
  } cases[] = {
      {"a \x01", 584, 2},
      {"\n  \x7f", 584, 1 << 16 | 2},
      {"\xC3\xA9", 584, 0},  // no character set: every byte alone
      {"q'#a#'", 584, 0},
      {"x /* y", 585, 2},
      {"/*+ y", 585, 0},
      {"\"\"", 588, 0},
      {"a \"   \"", 588, 5},
      {"\"abc", 591, 0},
      {"'abc", 592, 0},
      {"X'0F", 592, 0},
      {"q'[abc]", 592, 0},
      {"X'0G'", ERR_BIT_STR, 2},
      {"X'0F''1'", ERR_BIT_STR, 2},
      {"\"a%b\"", 1011, 0},
  };
  for (const Case &c : cases) {
    LexErr e = scan_error(c.text);
    EXPECT_EQ(e.no, c.no) << c.text;
    EXPECT_EQ(e.start_loc, c.start_loc) << c.text;
  }
}

TEST_F(LexerTest, Multibyte_WordsSpacesAndConversion) {
  const CharSet *utf8 = &zm_charset_utf8_general_ci;
  const CharSet *gbk = &zm_charset_gbk_chinese_ci;
  // UTF-8: a multibyte character is a word character; words are upper-
  // cased beyond ASCII too, quoted names keep their case.
  std::vector<Tok> t = scan("名字 a名 café \"café\"", utf8);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0], (Tok{IDENT, "名字"}));
  EXPECT_EQ(t[1], (Tok{IDENT, "A名"}));
  EXPECT_EQ(t[2], (Tok{IDENT, "CAFÉ"}));
  EXPECT_EQ(t[3], (Tok{IDENT, "café"}));
  // Columns count bytes.
  LexInfo lex;
  lex_start(&lex, "'名' x", utf8);
  PSQL_YYSTYPE v;
  PSQL_YYLTYPE l;
  EXPECT_EQ(base_yylex(&v, &l, &lex), SCONST);
  EXPECT_STREQ(v.str, "名");
  EXPECT_EQ(base_yylex(&v, &l, &lex), IDENT);
  EXPECT_EQ(l.start_loc, 6u);
  // GBK: A1A1 (the full-width space) separates words; other double-byte
  // characters are word characters, also ones whose second byte is ASCII.
  // Words reach the parser in UTF-8, string literals in the session's set
  // (UTF-8 here: no session, no database).
  std::vector<Tok> g = scan("a\xA1\xA1" "b \xB0\xA1x \x81\x40 '\xB0\xA1'", gbk);
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[0], (Tok{IDENT, "A"}));
  EXPECT_EQ(g[1], (Tok{IDENT, "B"}));
  EXPECT_EQ(g[2], (Tok{IDENT, "啊X"}));
  EXPECT_EQ(g[3], (Tok{IDENT, "丂"}));
  EXPECT_EQ(g[4], (Tok{SCONST, "啊"}));
  // A lead byte at the very end of the text is a lone byte, not a character
  // read past the terminating zero.
  EXPECT_EQ(scan_error("a \x81", gbk).no, 584);
  // An empty hint is empty, not the rest of the text.
  EXPECT_EQ(scan("/*+*/ x", utf8)[0], (Tok{_HINT_TEXT, ""}));
}

TEST_F(LexerTest, KeywordTable_SortedCountedAndFound) {
  ASSERT_EQ(keyword_num, 571);
  int reserved = 0;
  for (int i = 0; i < SCAN_KEYWORD_NUM; ++i) {
    const ScanKeyword &k = ScanKeywords[i];
    if (i > 0) {
      EXPECT_LT(strcmp(ScanKeywords[i - 1].name, k.name), 0) << k.name;
    }
    if (k.category & 0xF) ++reserved;
    EXPECT_EQ(scan_keyword_lookup(k.name), &k) << k.name;
    std::string lower(k.name);
    for (char &c : lower) c = (char)tolower(c);
    EXPECT_EQ(scan_keyword_lookup(lower.c_str()), &k) << k.name;
  }
  EXPECT_EQ(reserved, 163);
  EXPECT_EQ(scan_keyword_lookup("SELECTX"), nullptr);
  EXPECT_EQ(scan_keyword_lookup("TRIM"), nullptr);
  EXPECT_EQ(scan_keyword_lookup("PARALLEL")->category, 1);
  EXPECT_EQ(scan_keyword_lookup("ABORT")->token, _ABORT);
  EXPECT_EQ(scan_keyword_lookup("DOMAIN")->token, _DOMAIN_);
  EXPECT_EQ(scan_keyword_lookup(std::string(40, 'A').c_str()), nullptr);
  // The lexer's look-up: upper-case bytes and their length.
  EXPECT_EQ(scan_keyword_find("SELECTX", 6), scan_keyword_lookup("SELECT"));
  EXPECT_EQ(scan_keyword_find("SELEC", 5), nullptr);
  EXPECT_EQ(scan_keyword_find("select", 6), nullptr);
  EXPECT_EQ(scan_keyword_find("", 0), nullptr);
}

// Words made of ASCII bytes read the same in every character set; a word
// that goes on with multibyte characters is converted and upper-cased
// whole, and is no keyword.
TEST_F(LexerTest, Words_SameInEveryCharacterSet) {
  const CharSet *sets[] = {nullptr, &zm_charset_utf8_general_ci, &zm_charset_gbk_chinese_ci,
                           &zm_charset_latin1};
  const std::vector<Tok> expect = {{SELECT, "SELECT"}, {IDENT, "SELECT1"}, {IDENT, "_A$B#9"},
                                   {FROM, "FROM"},     {IDENT, "X2"},      {IDENT, "ZZ"}};
  std::string w128(128, 'q');
  for (const CharSet *cs : sets) {
    EXPECT_EQ(scan("sElEcT Select1 _a$b#9\tfrom\nx2 zz", cs), expect)
        << (cs ? cs->collation_name : "none");
    EXPECT_EQ(scan_error(w128.c_str(), cs).no, 586);
  }
  const CharSet *utf8 = &zm_charset_utf8_general_ci;
  EXPECT_EQ(scan("select名 ab名cd", utf8),
            (std::vector<Tok>{{IDENT, "SELECT名"}, {IDENT, "AB名CD"}}));
  // 42 three-byte characters are 126 bytes, one more letter 127; the
  // converted length counts, not the characters.
  std::string mb;
  for (int i = 0; i < 42; ++i) mb += "名";
  EXPECT_EQ(scan((mb + "a").c_str(), utf8).size(), 1u);
  EXPECT_EQ(scan_error((mb + "ab").c_str(), utf8).no, 586);
}

// String literals reach the grammar in the session's character set: the
// client's, else (no session) the database's, else UTF-8. A literal
// already in that set is kept as written; without a set for the text, its
// bytes are kept.
TEST_F(LexerTest, StringLiterals_ConvertedToSessionSet) {
  const CharSet *utf8 = &zm_charset_utf8_general_ci;
  const CharSet *gbk = &zm_charset_gbk_chinese_ci;
  const char *ah_gbk = "\xB0\xA1";  // 啊
  struct Case {
    const CharSet *text_cs, *session, *db;
    const char *text;
    std::string expect;
  } cases[] = {
      {gbk, gbk, utf8, "'\xB0\xA1'", ah_gbk},
      {utf8, gbk, utf8, "'啊'", ah_gbk},
      {gbk, utf8, gbk, "'\xB0\xA1'", "啊"},
      {utf8, utf8, gbk, "'啊'", "啊"},
      {utf8, nullptr, gbk, "'啊'", ah_gbk},
      {utf8, nullptr, nullptr, "'啊'", "啊"},
      {nullptr, gbk, utf8, "'\xB0\xA1'", ah_gbk},
      {nullptr, utf8, gbk, "'啊'", "啊"},
      {utf8, gbk, utf8, "q'[啊]'", ah_gbk},
      {gbk, utf8, utf8, "q'(\xB0\xA1)'", "啊"},
      {utf8, gbk, utf8, "N'啊'", ah_gbk},
      {utf8, gbk, utf8, "'啊''b'", std::string(ah_gbk) + "'b"},
  };
  for (const Case &c : cases) {
    curr_thd->client_cs = c.session;
    curr_thd->db_cs = c.db;
    std::vector<Tok> t = scan(c.text, c.text_cs);
    ASSERT_EQ(t.size(), 1u) << c.text;
    EXPECT_EQ(t[0], (Tok{SCONST, c.expect}))
        << c.text << " session " << (c.session ? c.session->collation_name : "none");
  }
  // Words and quoted names go to UTF-8 whatever the session's set.
  curr_thd->client_cs = gbk;
  curr_thd->db_cs = utf8;
  EXPECT_EQ(scan("a名 \"名\"", utf8), (std::vector<Tok>{{IDENT, "A名"}, {IDENT, "名"}}));
}

// A text of the grammar that names a file reaches the tree in UTF-8 from
// whatever set the session and the database use.
TEST_F(LexerTest, StringLiterals_FileNamesReachTreeInUtf8) {
  const CharSet *utf8 = &zm_charset_utf8_general_ci;
  const CharSet *gbk = &zm_charset_gbk_chinese_ci;
  const char *utf8_text =
      "CREATE TABLE t (a INT) ORGANIZATION EXTERNAL (DEFAULT DIR d1 LOCATION '啊.txt')";
  const char *gbk_text =
      "CREATE TABLE t (a INT) ORGANIZATION EXTERNAL (DEFAULT DIR d1 LOCATION '\xB0\xA1.txt')";
  struct Case {
    const CharSet *text_cs, *session, *db;
    const char *text;
  } cases[] = {
      {gbk, gbk, utf8, gbk_text},   {gbk, gbk, gbk, gbk_text},   {utf8, utf8, gbk, utf8_text},
      {utf8, gbk, utf8, utf8_text}, {gbk, utf8, gbk, gbk_text},  {utf8, nullptr, gbk, utf8_text},
  };
  for (const Case &c : cases) {
    curr_thd->client_cs = c.session;
    curr_thd->db_cs = c.db;
    ParseOutcome r = parse_sql(c.text, c.text_cs);
    ASSERT_EQ(r.raised, 0) << c.text;
    EXPECT_NE(r.dump.find("location=\"啊.txt\""), std::string::npos)
        << (c.session ? c.session->collation_name : "none") << "/" << c.db->collation_name << "\n"
        << r.dump;
  }
}
