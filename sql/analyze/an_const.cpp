// Constants and casts: typing literals (parse_const, parse_neg_const) with
// the types' own text readers, and the one place that converts an
// expression to a wanted type (cast_expr), folding constants at once.
#include <cmath>
#include <cstdlib>

#include "sql/analyze/an_int.h"
#include "sql/nodes/print.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/decimal.h"
#include "types/date_type.h"
#include "types/dt_core.h"
#include "types/dtz_type.h"
#include "types/float_type.h"
#include "types/str_int.h"
#include "types/time_type.h"
#include "types/tl_sec.h"
#include "types/tl_type.h"

// Copies the node's source range into the thread's error state, where a later error finds it. The
// node must start with the ParseNode fields.
void PosGuard::set(const void *node) {
  auto *p = (const ParseNode *)node;
  Thd *t = curr_thd;
  t->err_start_pos = p->start_pos;
  t->err_end_pos = p->end_pos;
  t->err_start_loc = p->start_loc;
  t->err_end_loc = p->end_loc;
}

// All four fields go back to zero, which leaves no source position for later errors.
void PosGuard::clear() {
  Thd *t = curr_thd;
  t->err_start_pos = t->err_end_pos = t->err_start_loc = t->err_end_loc = 0;
}

namespace {

// The value cell starts out as NULL; callers that want a value must fill it. A prec of -1 means
// that no precision is set.
ExprConst *new_const(TType *t) {
  auto *c = new_expr<ExprConst>(T_ExprConst);
  c->type = t;
  c->prec = -1;
  return c;
}

// Text held in the cell by reference: literals live as long as the tree.
void set_text_ref(ZMVar *v, const char *s, uint32_t len) {
  // No copy is made, so the text must outlive the constant. The length shares one word with the
  // flag bits.
  v->data.ptr = const_cast<char *>(s);
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | len;
}

// Up to 8 bytes are stored inside the cell, longer values in a buffer of the current memory
// context. The source may be a local buffer, since both ways copy it: 3 bytes go inline, 9 are
// allocated.
void set_bytes(ZMVar *v, const void *p, uint32_t len) {
  if (len <= 8) {
    // Clears the whole word first, so that the bytes after a short value are zero and not left
    // over.
    v->data.u64 = 0;
    memcpy(v->data.b, p, len);
    v->len = VF_NOT_NULL | len;
    return;
  }
  char *buf = (char *)mc_alloc(curr_mem(), len);
  memcpy(buf, p, len);
  v->data.ptr = buf;
  v->len = VF_NOT_NULL | VF_OUT_OF_LINE | len;
}

// Gives 0 to 15, or -1 for a character that is no hex digit; 'C' and 'c' both give 12.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes X'..' digits; any non-hex character or an odd count is 303.
char *decode_hex(const char *hex, uint32_t *out_len) {
  // The digits are checked before decoding because hex2bin reports no errors and reads a bad digit
  // as 0.
  size_t n = strlen(hex);
  for (size_t i = 0; i < n; ++i)
    if (hex_digit(hex[i]) < 0) zm_raise(ERROR, CONST_ERR);
  if (n % 2) zm_raise(ERROR, CONST_ERR);
  // One byte more than needed, so the request is never for zero bytes. The text 4F2A has 4 digits
  // and gives 2 bytes.
  char *buf = (char *)mc_alloc(curr_mem(), (uint32_t)(n / 2 + 1));
  hex2bin(hex, buf);
  *out_len = (uint32_t)(n / 2);
  return buf;
}

// A NUMERIC literal's text: NUMERIC when it fits, DOUBLE when out of range.
ExprConst *numeric_literal(const char *text, bool negate, bool keep_word) {
  // The result is either NUMERIC or DOUBLE, so a caller that needs NUMERIC has to look at the
  // type.
  Decimal d;
  int st = str2numeric(text, (int)strlen(text), &d, DEC_UNCONSTRAINED);
  // Only malformed text is an error; any other failure falls through to DOUBLE below.
  if (st == DEC_FORMAT) zm_raise(ERROR, ERR_DATA_FORMAT);
  if (st != DEC_OK) {
    ExprConst *c = new_const(SysTypeR8);
    double v = atof_zm(text, (int)strlen(text));
    var_set_scalar<double>(&c->val, negate ? -v : v);
    return c;
  }
  // The sign is a flag bit next to the magnitude, so negating means flipping that bit.
  if (negate) d.flags ^= DEC_SIGN;
  ExprConst *c = new_const(SysTypeNum);
  pack_num_var(&c->val, &d);
  if (keep_word) {
    // The packed length counts the flag byte, hence L - 1 magnitude bytes, with three decimal
    // digits allowed for each. For 12.5, held as 125 in one byte with scale 1, L is 2 and the
    // precision 3.
    int L = (int)var_len(&c->val);
    int prec = 3 * (L - 1);
    if (prec > 38) prec = 38;
    // Precision goes in the upper 16 bits and scale below: precision 3 and scale 1 give 3 * 65536
    // + 1 = 196609.
    c->prec = prec << 16 | (d.flags & DEC_SCALE_MASK);
  } else {
    c->prec = 0;
  }
  return c;
}

// An empty session format is turned into null before it is handed to the date readers.
const char *date_fmt() {
  const char *f = curr_thd->dt_fmt;
  return f[0] ? f : nullptr;
}

// The value of a typed string literal.
ExprConst *typed_string(const char *type_name, const char *text, int32_t word) {
  // The named type is where the reading starts, but the text can change the result: a zone turns
  // TIME into its zoned type, and an out-of-range NUMERIC becomes DOUBLE.
  TType *t = get_type(type_name);
  if (!t) zm_raise(ERROR, ERR_TYPE_NO_EXIST, type_name);
  ExprConst *c = new_const(t);
  ZMVar *v = &c->val;
  int st = 0;
  int len = (int)strlen(text);
  switch (t->type_id) {
    case TID_BOOL:
      var_set_bool(v, !astricmp(text, "T") || !astricmp(text, "TRUE"));
      break;
    case TID_I1:
    case TID_I2:
    case TID_I4:
    case TID_I8: {
      int64_t x = 0;
      switch (t->type_id) {
        // The reader is picked by width and reports through st, which is checked before the value
        // is narrowed for the cell.
        case TID_I1: x = str2i1(text, len, &st); break;
        case TID_I2: x = str2i2(text, len, &st); break;
        case TID_I4: x = str2i4(text, len, &st); break;
        default: x = str2i8(text, len, &st); break;
      }
      // Status 4 is reported as a format error, any other failure as a length error.
      if (st == 4) zm_raise(ERROR, ERR_DATA_FORMAT);
      if (st) zm_raise(ERROR, ERR_DATA_LEN);
      if (t->type_id == TID_I1) var_set_scalar<int8_t>(v, (int8_t)x);
      if (t->type_id == TID_I2) var_set_scalar<int16_t>(v, (int16_t)x);
      if (t->type_id == TID_I4) var_set_scalar<int32_t>(v, (int32_t)x);
      if (t->type_id == TID_I8) var_set_scalar<int64_t>(v, x);
      break;
    }
    case TID_NUM: {
      ExprConst *n = numeric_literal(text, false, false);
      // Text out of range for NUMERIC comes back as a DOUBLE constant, which is returned as it is
      // in place of c.
      if (n->type != SysTypeNum) return n;
      n->prec = 0;
      return n;
    }
    case TID_R4: var_set_scalar<float>(v, (float)atof_zm(text, len)); break;
    case TID_R8: var_set_scalar<double>(v, atof_zm(text, len)); break;
    case TID_DATE: var_set_scalar<int32_t>(v, str2date(text, date_fmt(), word)); break;
    case TID_TIME:
    case TID_TIMEZ: {
      // One 64-bit result carries three things: milliseconds in the low 32 bits, the zone in
      // minutes in the next 16, and a flag telling whether a zone was written.
      int64_t r = str2timez(text, word);
      int32_t ms = (int32_t)(r & 0xffffffff);
      int16_t tz = (int16_t)((r >> 32) & 0xffff);
      if (r & TIMEZ_HAS_ZONE) {
        // A written zone wins over the type name: even a plain TIME literal becomes a zoned
        // constant.
        c->type = SysTypeTz;
        // Zoned times are stored in UTC, wrapped into one day. 01:00 at +08:00 is 3600000 - 480 *
        // 60000 = -25200000; adding 86400000 gives 61200000, which is 17:00 of the day before.
        int64_t utc = ((int64_t)ms - (int64_t)tz * 60000) % 86400000;
        // The remainder keeps the sign of its left side in C++, so a negative result needs a day
        // added.
        if (utc < 0) utc += 86400000;
        timez_set(v, (int32_t)utc, tz);
      } else if (t->type_id == TID_TIME) {
        var_set_scalar<int32_t>(v, ms);
      } else {
        timez_set(v, ms, 0);
      }
      break;
    }
    case TID_DT:
    case TID_DTZ: {
      tagDateTime tm = {};
      if (!str2tm(text, date_fmt(), word, tm)) zm_raise(ERROR, 608);
      int64_t local = tm2dt(&tm);
      // Only a plain type without a written zone keeps the local value; every other combination is
      // stored as a zoned constant.
      if (t->type_id == TID_DT && !tm.has_tz) {
        var_set_scalar<int64_t>(v, local);
      } else {
        c->type = SysTypeDtz;
        int16_t tz = tm.has_tz ? tm.tz_min : 0;
        // Local time is in microseconds, so the zone's minutes are scaled by 60000000. A zone of
        // 480 subtracts 28800000000, or 8 hours; without a written zone nothing is subtracted.
        dtz_set(v, local - (int64_t)tz * 60000000LL, tz);
      }
      break;
    }
    // Intervals that reach down to seconds take a 64-bit cell, the others a 32-bit one. The width
    // written here must match the type, because readers of the cell go by the type.
    case TID_Y: var_set_scalar<int32_t>(v, str2tly(text, word)); break;
    case TID_Y2M: var_set_scalar<int32_t>(v, str2tlym(text, word)); break;
    case TID_MON: var_set_scalar<int32_t>(v, str2tlmon(text, word)); break;
    case TID_D: var_set_scalar<int32_t>(v, str2tld(text, word)); break;
    case TID_D2H: var_set_scalar<int32_t>(v, str2tldh(text, word)); break;
    case TID_H: var_set_scalar<int32_t>(v, str2tlh(text, word)); break;
    case TID_D2M: var_set_scalar<int32_t>(v, str2tldm(text, word)); break;
    case TID_H2M: var_set_scalar<int32_t>(v, str2tlhm(text, word)); break;
    case TID_MI: var_set_scalar<int32_t>(v, str2tlmi(text, word)); break;
    case TID_D2S: var_set_scalar<int64_t>(v, str2tlds(text, word)); break;
    case TID_H2S: var_set_scalar<int64_t>(v, str2tlhs(text, word)); break;
    case TID_M2S: var_set_scalar<int64_t>(v, str2tlms(text, word)); break;
    case TID_S: var_set_scalar<int64_t>(v, str2tls(text, word)); break;
    case TID_CHAR: set_text_ref(v, text, (uint32_t)len); break;
    default: break;  // a NULL constant of that type
  }
  return c;
}

// Without a type name the bytes become BINARY. With one, floating types take the digits as their
// raw image, CHAR takes them as text, and any other type is refused.
ExprConst *hex_literal(const char *type_name, const char *hex) {
  if (!type_name) {
    ExprConst *c = new_const(SysTypeBin);
    uint32_t n;
    char *bytes = decode_hex(hex, &n);
    set_bytes(&c->val, bytes, n);
    return c;
  }
  TType *t = get_type(type_name);
  if (!t) zm_raise(ERROR, ERR_TYPE_NO_EXIST, type_name);
  ExprConst *c = new_const(t);
  size_t digits = strlen(hex);
  if (t->type_id == TID_R8 || t->type_id == TID_R4) {
    // The digits must cover the value exactly, two per byte: 16 for the 8-byte type, 8 for the
    // 4-byte one.
    if (digits != (t->type_id == TID_R8 ? 16u : 8u)) zm_raise(ERROR, CONST_ERR);
    uint32_t n;
    char *bytes = decode_hex(hex, &n);
    set_bytes(&c->val, bytes, n);
    return c;
  }
  if (t->type_id == TID_CHAR) {
    uint32_t n;
    char *bytes = decode_hex(hex, &n);
    // decode_hex has just allocated this buffer in the current memory context, so the cell can
    // point to it without a second copy.
    set_text_ref(&c->val, bytes, n);
    return c;
  }
  zm_raise(ERROR, CONST_ERR);
  return nullptr;
}

}  // namespace

void pack_num_var(ZMVar *v, const Decimal *d) {
  int n = 16;
  while (n > 1 && d->mag[n - 1] == 0) --n;
  // One flag byte plus at most 16 magnitude bytes. Zero bytes at the high end are dropped but one
  // always stays, so a zero value packs to 2 bytes.
  uint8_t img[17];
  img[0] = d->flags;
  memcpy(img + 1, d->mag, (size_t)n);
  // The image is a local array, which is fine because set_bytes copies it.
  set_bytes(v, img, (uint32_t)(n + 1));
}

// The output needs room for half the digits and gets no terminator. A single digit left at the end
// is ignored.
void hex2bin(const char *hex, char *out) {
  for (; hex[0] && hex[1]; hex += 2) {
    int hi = hex_digit(hex[0]), lo = hex_digit(hex[1]);
    *out++ = (char)((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
  }
}

Expr *make_const_bool(bool v) {
  ExprConst *c = new_const(SysTypeBool);
  var_set_bool(&c->val, v ? 1 : 0);
  return c;
}

Expr *parse_const(Query *, Node *n) {
  auto *lit = (ConstExpr *)n;
  ExprConst *c = nullptr;
  switch (lit->val.tag) {
    case T_Boolean: {
      c = new_const(SysTypeBool);
      int b = lit->val.val.ival;
      // The value 255 stands for UNKNOWN here, next to the ordinary true and false.
      if (b == 255)
        var_set_unknown(&c->val);
      else
        var_set_bool(&c->val, b);
      break;
    }
    case T_Integer: {
      int32_t x = lit->val.val.ival;
      // An integer gets the narrowest type that holds it: 100 becomes SysTypeI1, 200 SysTypeI2 and
      // 40000 SysTypeI4.
      if (x >= -128 && x <= 127) {
        c = new_const(SysTypeI1);
        var_set_scalar<int8_t>(&c->val, (int8_t)x);
      } else if (x >= -32768 && x <= 32767) {
        c = new_const(SysTypeI2);
        var_set_scalar<int16_t>(&c->val, (int16_t)x);
      } else {
        c = new_const(SysTypeI4);
        var_set_scalar<int32_t>(&c->val, x);
      }
      break;
    }
    case T_Numeric: c = numeric_literal(lit->val.val.str, false, true); break;
    case T_String:
      if (!lit->type_name) {
        c = new_const(SysTypeChar);
        set_text_ref(&c->val, lit->val.val.str, (uint32_t)strlen(lit->val.val.str));
      } else {
        c = typed_string(lit->type_name, lit->val.val.str, lit->typmod);
      }
      break;
    case T_BitString: c = hex_literal(lit->type_name, lit->val.val.str); break;
    case T_Null:
      c = new_const(SysTypeNull);
      // A NULL with a type name keeps that type and an empty value cell; a plain one has the NULL
      // type, which cast_expr can later retype in place.
      if (lit->type_name) {
        TType *t = get_type(lit->type_name);
        if (!t) zm_raise(ERROR, ERR_TYPE_NO_EXIST, lit->type_name);
        c->type = t;
      }
      break;
    default: zm_raise(ERROR, CONST_ERR);
  }
  // For CHAR the precision is the byte length plus 2, so 'abc' gets 5. do_cast compares against
  // it: a wanted CHAR precision of 10 then needs no cast.
  if (c->type && c->type->type_id == TID_CHAR) c->prec = (int32_t)var_len(&c->val) + 2;
  return c;
}

// Negates while building the constant. Integers always come out as SysTypeI4 here, unlike in
// parse_const, which picks the narrowest type.
Expr *parse_neg_const(Query *, Node *n) {
  auto *lit = (ConstExpr *)n;
  if (lit->val.tag == T_Integer) {
    ExprConst *c = new_const(SysTypeI4);
    // The grammar's integers are 32-bit; -(-2147483648) cannot be written.
    var_set_scalar<int32_t>(&c->val, (int32_t)(0u - (uint32_t)lit->val.val.ival));
    return c;
  }
  if (lit->val.tag == T_Numeric) return numeric_literal(lit->val.val.str, true, false);
  zm_raise(ERROR, CONST_ERR);
  return nullptr;
}

// ---- casts ----

namespace {

// Counts types derived from the geometry base type as well as the built-in range.
bool is_geo(const TType *t) {
  return t && ((t->type_id >= TID_GEOM && t->type_id <= TID_POLYGON) || t->base_type == TID_GEOM);
}
bool is_udt(const TType *t) {
  return t && (t->type_id == TID_OBJECT || t->type_id == TID_VARRAY || t->type_id == TID_NTABLE);
}

// Shared cast nodes of the query form.
Expr *find_cast(Query *q, Expr *e, TType *t, int32_t prec) {
  for (List *c = q->shared; c; c = c->next) {
    // The shared list mixes casts with function calls, so the tag is tested before arg is read.
    // The operand and the type are compared by pointer.
    auto *x = (Expr *)c->data.ptr;
    if (x->tag == T_ExprCast && ((ExprCast *)x)->arg == e && x->type == t && x->prec == prec) return x;
  }
  return nullptr;
}

// Returns the expression itself when no conversion is needed, otherwise a shared cast, or a new
// node from make_expr_cast. Callers must use the returned pointer.
Expr *do_cast(Query *q, Expr *e, TType *t, int32_t p) {
  if (!e) return e;
  TType *s = e->type;
  // An expression without a real type takes the wanted one in place, with no cast node. Its
  // precision is filled in only if it had none.
  if (!s || s->type_id == TID_NULL) {
    e->type = t;
    if (p > 0 && e->prec <= 0) e->prec = p;
    return e;
  }
  // Bytes pass to BINARY as they are, but a large object's value is its
  // record: it is read into bytes (lob2bin) like an explicit CAST.
  if ((t->type_id == TID_BIN && !is_geo(s) && !s->is_lob) || (t->type_id == TID_BLOB && is_geo(s)))
    return e;
  if (is_udt(t)) {
    if (is_udt(s) && !(s->udt_id == t->udt_id && s->obj_id == t->obj_id))
      zm_raise(ERROR, ERR_TYPE_CONVER, s->name, t->name);
    return e;
  }
  // Within one type, a cast is needed only for a different precision, and for CHAR only when the
  // wanted one is smaller.
  if (t == s || t->type_id == s->type_id) {
    if (p <= 0 || p == e->prec || (t->type_id == TID_CHAR && p > e->prec)) return e;
  } else if (t->type_id == s->base_type) {
    if (p <= 0 || p == e->prec) return e;
  }
  if (!can_convert(s, t)) zm_raise(ERROR, ERR_TYPE_CONVER, s->name, t->name);
  // Without a query there is no list to share in, so a new node is made.
  if (q) {
    Expr *found = find_cast(q, e, t, p);
    if (found) return found;
  }
  Expr *r = make_expr_cast(e, t, p);
  // Folded constants, copied parameters and retyped subqueries are not cast nodes and stay out of
  // the shared list.
  if (q && r->tag == T_ExprCast) add_shared(q, r);
  return r;
}

}  // namespace

// With a query, equal casts of one node share a single cast node; the overload without one shares
// nothing.
Expr *cast_expr(Query *q, Expr *e, TType *t, int32_t prec) { return do_cast(q, e, t, prec); }
Expr *cast_expr(Expr *e, TType *t, int32_t prec) { return do_cast(nullptr, e, t, prec); }

namespace {

bool is_int_tid(int t) { return t >= TID_I1 && t <= TID_I8; }

// The constant's value as a 64-bit integer, when it is one exactly.
bool const_exact_int64(const ExprConst *c, int64_t *out) {
  // The constant must not be NULL: the cell is read without a test, so callers check first.
  const ZMVar *v = &c->val;
  double d;
  switch (tid_of(c)) {
    case TID_I1: *out = var_get<int8_t>(v); return true;
    case TID_I2: *out = var_get<int16_t>(v); return true;
    case TID_I4: *out = var_get<int32_t>(v); return true;
    case TID_I8: *out = var_get<int64_t>(v); return true;
    case TID_NUM: {
      int st = DEC_OK;
      // A fraction fails here; an integer too large for 64 bits fails through the status below.
      if (!numeric_is_integer(var_ptr(v), (int)var_len(v))) return false;
      *out = numeric2i8(var_ptr(v), (int)var_len(v), &st);
      return st == DEC_OK;
    }
    // Floating values are only loaded here. The test after the switch then refuses out-of-range
    // values before the conversion, which would be undefined for them, and fractions such as 2.5.
    case TID_R4: d = var_get<float>(v); break;
    case TID_R8: d = var_get<double>(v); break;
    default: return false;
  }
  // 2^63 is exact as a double; NaN fails every comparison.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::trunc(d)) return false;
  *out = (int64_t)d;
  return true;
}

bool int_fits_tid(int64_t x, int tid) {
  switch (tid) {
    case TID_I1: return x >= INT8_MIN && x <= INT8_MAX;
    case TID_I2: return x >= INT16_MIN && x <= INT16_MAX;
    case TID_I4: return x >= INT32_MIN && x <= INT32_MAX;
    // Any 64-bit value fits the widest integer type, so nothing is left to test.
    default: return true;
  }
}

}  // namespace

bool const_held_exactly(const Expr *c, const Expr *col) {
  int tid = tid_of(col), sid = tid_of(c);
  // True also where the question does not arise: the column is no integer, the types agree, or the
  // value is NULL or no constant. The usual cast then applies.
  if (!is_int_tid(tid) || sid == tid || c->tag != T_ExprConst || var_is_null(&((const ExprConst *)c)->val)) return true;
  if (!is_int_tid(sid) && sid != TID_NUM && sid != TID_R4 && sid != TID_R8) return true;
  int64_t x;
  // The value must be an exact integer and also lie in the column's range: 300 fits a SysTypeI2
  // column but not a SysTypeI1 one, and 2.5 fits neither. x is read only if the first test set it.
  return const_exact_int64((const ExprConst *)c, &x) && int_fits_tid(x, tid);
}

Expr *cast_const_to_col(Query *q, Expr *c, const Expr *col, int32_t prec) {
  // Cast to the column's type, 2.5 would compare as 2 and 3000000000 would
  // overflow; compared in the common type they give the right rows.
  return const_held_exactly(c, col) ? cast_expr(q, c, col->type, prec) : c;
}

// How the type changes depends on the node: constants are converted at once, parameters copied,
// subqueries retyped in place, and everything else wrapped in a cast. Whether the types convert at
// all is checked by do_cast beforehand.
Expr *make_expr_cast(Expr *e, TType *t, int32_t prec) {
  switch ((int)e->tag) {
    case T_ExprConst: {
      auto *old = (ExprConst *)e;
      ExprConst *c = new_const(t);
      c->prec = prec;
      c->flags = old->flags;
      c->name = old->name;
      // A NULL constant needs no conversion; the new constant is already a NULL of the wanted
      // type.
      if (!var_is_null(&old->val)) {
        // convert_data may take the source's buffer: convert a copy.
        ZMVar src = {};
        mcSetData(curr_mem(), &src, var_ptr(&old->val), var_len(&old->val));
        if (!convert_data(&src, old->type->type_id, &c->val, t->type_id, prec))
          zm_raise(ERROR, ERR_TYPE_CONVER, old->type->name, t->name);
      }
      return c;
    }
    case T_ExprParam: {
      // A copy takes the new type, so other uses of the same parameter node keep theirs.
      auto *p = (ExprParam *)newNode(sizeof(ExprParam), T_ExprParam);
      memcpy(p, e, sizeof(ExprParam));
      p->type = t;
      p->prec = prec;
      return p;
    }
    case T_ExprSubLink: {
      auto *s = (ExprSubLink *)e;
      // The cast goes inside, onto the first output column, so the subquery itself yields the
      // wanted type; the outer node must then declare the same one.
      if (s->sub && s->sub->targets) {
        auto *first = (Expr *)s->sub->targets->data.ptr;
        s->sub->targets->data.ptr = make_expr_cast(first, t, prec);
      }
      s->type = t;
      s->prec = prec;
      return s;
    }
    default: {
      auto *c = new_expr<ExprCast>(T_ExprCast);
      c->arg = e;
      c->type = t;
      c->prec = prec;
      c->name = e->name;
      return c;
    }
  }
}

// The records of the year and year-to-month differences of two DATETIME
// values: not in the registry (no SQL text reaches them by name).
static Operator *year_diff_op(bool years) {
  // Filled once (after the type table exists) by a thread-safe static.
  static Operator ops[2];
  static bool ready = [] {
    ops[0] = {"-", "DATETIME", "DATETIME", "INTERVAL YEAR", SysTypeDt, SysTypeDt, SysTypeY,
              nullptr, nullptr, dt_sub_dt_y, 0, 0};
    ops[1] = {"-", "DATETIME", "DATETIME", "INTERVAL YEAR TO MONTH", SysTypeDt, SysTypeDt,
              SysTypeY2M, nullptr, nullptr, dt_sub_dt_ym, 0, 0};
    return true;
  }();
  (void)ready;
  // The records are static and shared by all callers, so the returned pointer stays valid and must
  // not be written through.
  return &ops[years ? 0 : 1];
}

Expr *parse_typecast(Query *q, Node *n) {
  auto *ce = (CastExpr *)n;
  auto *tn = (Typenam *)ce->type;
  TType *t = tn ? get_type(tn->name) : nullptr;
  if (!t) zm_raise(ERROR, ERR_TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
  int32_t word = tn->typmod;
  // A date difference cast to a year interval is recognized on the syntax tree, before the minus
  // is resolved as an ordinary operator, because the target type decides which difference is
  // computed.
  if ((t->type_id == TID_Y || t->type_id == TID_Y2M) && is_a(ce->arg, T_A_Expr)) {
    auto *a = (A_Expr *)ce->arg;
    // The left operand is required, which keeps a unary minus out.
    if (a->kind == 0 && a->lexpr && a->op_name && !strcmp(a->op_name, "-")) {
      Expr *l = parse_expr(q, a->lexpr);
      Expr *r = parse_expr(q, a->rexpr);
      auto is_dt = [](Expr *e) { return tid_of(e) >= TID_DATE && tid_of(e) <= TID_DTZ; };
      // One date operand is enough; the other is cast to DATETIME along with it.
      if (is_dt(l) || is_dt(r)) {
        // The year differences exist for DATETIME only; zoned operands
        // are compared as DATETIME.
        l = cast_expr(l, SysTypeDt, -1);
        r = cast_expr(r, SysTypeDt, -1);
        Operator *op = year_diff_op(t->type_id == TID_Y);
        auto *o = new_expr<ExprOp>(T_ExprOp);
        o->op = "-";
        o->left = l;
        o->right = r;
        o->oper = op;
        o->type = op->result;
        o->prec = -1;
        return o;
      }
      // The operands are already parsed at this point, so the ordinary minus is built from them
      // instead of parsing the argument a second time.
      return cast_expr(make_expr_op("-", l, r, nullptr), t, word);
    }
  }
  return cast_expr(parse_expr(q, ce->arg), t, word);
}
