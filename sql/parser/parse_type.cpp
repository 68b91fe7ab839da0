// Action helpers of the leaf grammar: type names and their precision words
// (NUMERIC, FLOAT, character lengths, date-time fractions, the interval
// qualifier word), qualified names, literal constants, and the small
// routine-argument and variable nodes shared with the procedural grammar.
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "sql/parser/parse_actions.h"
#include "sql/parser/parse_svc.h"

namespace {

constexpr int kMaxNumericPrec = 38;
constexpr int kDefaultPrec = 12;
constexpr int kMaxLength = 60000;
constexpr size_t kMaxQualifiedName = 384;

// Interval qualifier codes 1..13: type name, largest (and default) leading
// precision, and whether the form has seconds.
struct IntervalForm {
  const char *name;
  int max_leading;
  bool seconds;
};
constexpr IntervalForm interval_names[13] = {
    {"INTERVAL YEAR", 9, false},          {"INTERVAL MONTH", 9, false},
    {"INTERVAL YEAR TO MONTH", 8, false}, {"INTERVAL DAY", 9, false},
    {"INTERVAL HOUR", 9, false},          {"INTERVAL MINUTE", 9, false},
    {"INTERVAL SECOND", 9, true},         {"INTERVAL DAY TO HOUR", 7, false},
    {"INTERVAL DAY TO MINUTE", 6, false}, {"INTERVAL DAY TO SECOND", 6, true},
    {"INTERVAL HOUR TO MINUTE", 7, false}, {"INTERVAL HOUR TO SECOND", 7, true},
    {"INTERVAL MINUTE TO SECOND", 7, true},
};

constexpr int kMaxFraction = 6;

// precision << 16 | scale, in unsigned arithmetic whatever was written.
int prec_word(int precision, int scale) {
  return (int)((uint32_t)precision << 16 | ((uint32_t)scale & 0xFFFF));
}

}  // namespace

Node *make_typenam(const char *name, int typmod) {
  auto *n = make_node<Typenam>();
  n->name = pstrdup(name);
  n->typmod = typmod;
  return (Node *)n;
}

namespace {

// Type words the grammar reads as keywords and the type each stands for
// when written without a length or precision. An alias may name one of
// them ("TEXT VARCHAR"): it must mean what the word means written in its
// place, as no type of the type table carries these names.
struct KeywordType {
  const char *word;
  const char *type;
  bool varying;
};
constexpr KeywordType keyword_types[] = {
    {"VARCHAR", "CHAR", true},   {"VARCHAR2", "CHAR", true}, {"NVARCHAR", "CHAR", true},
    {"NVARCHAR2", "CHAR", true}, {"CHARACTER", "CHAR", false}, {"NCHAR", "CHAR", false},
    {"DECIMAL", "NUMERIC", false}, {"DEC", "NUMERIC", false}, {"NUMBER", "NUMERIC", false},
    {"RAW", "BINARY", false},
};

}  // namespace

// SYS_REFCURSOR is the REF CURSOR type; any other name goes through the
// type-alias map.
Node *make_generic_type(char *name) {
  if (!astricmp(name, "SYS_REFCURSOR")) {
    auto *n = make_node<Typenam>();
    n->type_id = 1008;
    return (Node *)n;
  }
  const char *type = svc_type_alias(name);
  if (!astricmp(type, "TIMESTAMP")) return make_datetime_type(DT_TIMESTAMP, -1, 0, 0);
  for (const KeywordType &k : keyword_types)
    if (!astricmp(type, k.word)) {
      auto *n = (Typenam *)make_typenam(k.type, -1);
      n->varying = k.varying;
      return (Node *)n;
    }
  auto *n = make_node<Typenam>();
  n->name = const_cast<char *>(type);
  n->typmod = -1;
  return (Node *)n;
}

Node *make_coll_type(int type_id, Node *elem, Node *index, int max_size) {
  auto *n = make_node<Typenam>();
  n->type_id = type_id;
  n->elem_type = elem;
  n->index_type = index;
  n->max_size = max_size;
  return (Node *)n;
}

Node *make_ref_type(int type_id, char *name) {
  auto *n = make_node<Typenam>();
  n->type_id = type_id;
  n->name = name;
  return (Node *)n;
}

// FLOAT(p): 1..32 FLOAT, 33..128 DOUBLE (the table message of 81 names 16).
char *float_type_name(int precision, const PSQL_YYLTYPE &loc) {
  if (precision < 1) {
    set_err_pos(loc);
    add_parse_error(ERR_FLOAT_PREC1);
  } else if (precision > 128) {
    set_err_pos(loc);
    add_parse_error(ERR_FLOAT_PREC2);
  }
  return const_cast<char *>(precision <= 32 ? "FLOAT" : "DOUBLE");
}

// NUMERIC (82/83) or DECIMAL, DEC, NUMBER (84/85): precision 1..38, scale
// 0..precision. The word keeps the values as written.
int numeric_word(int precision, int scale, bool decimal, const PSQL_YYLTYPE &loc) {
  int prec_err = decimal ? ERR_DECI_PREC : ERR_NUM_PREC;
  int scale_err = decimal ? ERR_DECI_SCALE : ERR_NUM_SCALE;
  if (precision < 1 || precision > kMaxNumericPrec) {
    set_err_pos(loc);
    add_parse_error(prec_err, precision, kMaxNumericPrec);
  }
  if (scale == PREC_NO_SCALE) return prec_word(precision, 0);
  if (scale < 0 || scale > precision) {
    set_err_pos(loc);
    add_parse_error(scale_err, scale, precision);
  }
  return prec_word(precision, scale);
}

// DECIMAL(*, s): precision 12, scale 0..12.
int decimal_star_prec(int scale, const PSQL_YYLTYPE &loc) {
  if (scale < 0 || scale > kDefaultPrec) {
    set_err_pos(loc);
    add_parse_error(ERR_DECI_SCALE, scale, kDefaultPrec);
  }
  return prec_word(kDefaultPrec, scale);
}

// DECIMAL(p, *): scale 3, so the precision must be at least 3.
int decimal_star_scale(int precision, const PSQL_YYLTYPE &loc) {
  if (precision < 1 || precision > kMaxNumericPrec) {
    set_err_pos(loc);
    add_parse_error(ERR_DECI_PREC, precision, kMaxNumericPrec);
  }
  if (precision <= 2) {
    set_err_pos(loc);
    add_parse_error(ERR_DECI_PREC, precision, 3);
  }
  return prec_word(precision, 3);
}

// Character and BIT lengths 1..60000, stored as written.
int check_length(int length, const PSQL_YYLTYPE &loc) {
  if (length < 1) {
    set_err_pos(loc);
    add_parse_error(ERR_STR_LEN1);
  } else if (length > kMaxLength) {
    set_err_pos(loc);
    add_parse_error(ERR_STR_LEN2, kMaxLength);
  }
  return length;
}

// TIMESTAMP / DATETIME: up to 6 fraction digits (default 6); TIME up to 3.
Node *make_datetime_type(DatetimeKind kind, int fraction, int with_zone, int auto_update) {
  const char *word = kind == DT_TIMESTAMP ? "TIMESTAMP" : kind == DT_TIME ? "TIME" : "DATETIME";
  int max = kind == DT_TIME ? 3 : 6;
  if (fraction < 0) fraction = max;
  if (fraction > max) add_parse_error(971, word, max);
  const char *name;
  if (kind == DT_TIME)
    name = with_zone ? "TIME WITH TIME ZONE" : "TIME";
  else
    name = with_zone ? "DATETIME WITH TIME ZONE" : "DATETIME";
  auto *n = (Typenam *)make_typenam(name, fraction);
  if (kind == DT_TIMESTAMP) {
    n->is_timestamp = 1;
    n->auto_update = auto_update ? 'u' : 'i';
  }
  return (Node *)n;
}

Node *make_interval_type(uint32_t word) {
  uint32_t code = word >> 28;
  const char *name = code >= 1 && code <= 13 ? interval_names[code - 1].name : "INTERVAL";
  return make_typenam(name, (int)(word & 0x0FFFFFFF));
}

// A label "(n)" of an interval or date-time type: at most 10.
int check_sub_label(int n) {
  if (n > 10) add_parse_error(961);
  return n;
}

// The labels of a lone SECOND: leading <= 12 and fraction <= 9 here, then
// the limits of INTERVAL SECOND (9, 6) in interval_second_word.
int check_sub_label2(int leading, int fraction, bool fraction_given) {
  if (leading > 12 || (fraction_given && fraction > 9)) add_parse_error(961);
  return (int)(((uint32_t)leading & 0xFFFF) << 16 | ((uint32_t)fraction & 0xFFFF));
}

// code << 28 | leading << 16 | fraction; a missing leading precision or
// fraction (-1) takes the form's limit. The fields are masked to their
// widths so that a precision written too large (already recorded) cannot
// change the code.
uint32_t interval_word(int code, int leading, int fraction) {
  const IntervalForm &form = interval_names[code - 1];
  if (leading > form.max_leading) add_parse_error(970, form.name, form.max_leading);
  if (leading < 0) leading = form.max_leading;
  if (form.seconds) {
    if (fraction > kMaxFraction) add_parse_error(971, form.name, kMaxFraction);
    if (fraction < 0) fraction = kMaxFraction;
  } else {
    fraction = 0;
  }
  return (uint32_t)code << 28 | ((uint32_t)leading & 0xFFF) << 16 | ((uint32_t)fraction & 0xFFFF);
}

uint32_t interval_second_word(int labels) {
  int leading = (int)((uint32_t)labels >> 16);
  int fraction = labels & 0xFFFF;
  if (leading > 9) add_parse_error(970, "INTERVAL SECOND", 9);
  if (fraction > kMaxFraction) add_parse_error(971, "INTERVAL SECOND", kMaxFraction);
  return 7u << 28 | ((uint32_t)leading & 0xFFF) << 16 | (uint32_t)fraction;
}

// a "." b; over 384 bytes records 305. A name that is already over the
// limit is not grown further: the statement fails anyway, and growing it
// would make a very long dotted name cost quadratic time.
char *join_name_space(char *a, char *b) {
  size_t la = strlen(a), lb = strlen(b);
  if (la + lb + 4 > kMaxQualifiedName) {
    add_parse_error(NAME_TOO_LONG, (int)kMaxQualifiedName);
    if (la > kMaxQualifiedName) return a;
  }
  auto *t = (char *)mc_alloc(curr_mem(), (uint32_t)(la + lb + 4));
  memcpy(t, a, la);
  t[la] = '.';
  memcpy(t + la + 1, b, lb + 1);
  return t;
}

Node *make_text_const(NodeTag kind, char *text) {
  auto *c = make_node<ConstExpr>();
  c->val.tag = kind;
  c->val.val.str = text;
  return (Node *)c;
}

Node *make_null_const() {
  auto *c = make_node<ConstExpr>();
  c->val.tag = T_Null;
  return (Node *)c;
}

// INTERVAL 'text' qualifier, or its negation for INTERVAL - 'text': after
// leading spaces a "+" becomes "-" and a "-" a space (in place); otherwise
// "-" is put in front of the whole text.
Node *make_interval_const(char *text, uint32_t word, int negative) {
  if (negative) {
    char *p = text;
    while (*p == ' ') ++p;
    if (*p == '+')
      *p = '-';
    else if (*p == '-')
      *p = ' ';
    else
      text = concat_text("-", text);
  }
  auto *c = (ConstExpr *)make_text_const(T_String, text);
  uint32_t code = word >> 28;
  c->type_name = pstrdup(code >= 1 && code <= 13 ? interval_names[code - 1].name : "INTERVAL");
  c->typmod = (int)(word & 0x0FFFFFFF);
  return (Node *)c;
}

Node *make_func_arg(char *name, int mode, Node *type, Node *default_expr) {
  auto *n = make_node<FuncArg>();
  n->name = name;
  n->mode = mode;
  n->type = type;
  n->default_expr = default_expr;
  return (Node *)n;
}

Node *make_var_def(char *name, int is_constant, Node *type, int not_null, Node *default_expr) {
  auto *n = make_node<VarDef>();
  n->var_name = name;
  n->is_constant = is_constant;
  n->type = type;
  n->not_null = not_null;
  n->default_expr = default_expr;
  return (Node *)n;
}
