// The conversion matrix (conv_matrix.h): converter table, convertibility
// tests, implicit distances, common types and convert_data.
#include "types/conv_matrix.h"

#include <algorithm>
#include <iterator>

#include "types/bldin_funcs.h"
#include "types/zm_var.h"

// Two lookup tables drive type conversion: convertor_tab says which function converts a pair of
// type ids, and dist_tab says how costly the implicit conversion is. init_converts_map must fill
// both before any query. The tests then consult get_convertor and add their own rules: base types
// and large objects in can_convert, possible loss of values in can_convert_alt, distances in
// can_convert_imp. get_common_type builds on can_convert, and convert_data runs the converter or
// moves the cell when none is registered.
const ConvEntry *convertor_tab[CONV_TAB_DIM * CONV_TAB_DIM];

namespace {

const ConvEntry kConvertors[] = {
#define CONV(src, tgt, func, mark) {src, tgt, func, mark},
#include "types/conv_tab.def"
#undef CONV
};

// Guards the indexing of both tables; id 0 and negative ids fail, so row 0 and column 0 are never
// consulted.
inline bool in_matrix(int32_t id) { return id >= 1 && id <= MAX_SYS_TID; }

// Implicit distances by source; a pair not listed is not implicit, except
// for the sources in kAnyPairSources.
struct Dist {
  int8_t src, tgt, dist;
};
// A row here is not enough by itself: can_convert_imp also demands a registered converter for the
// pair. Smaller means preferred, so I4 goes to I8 (1) before NUM (2).
const Dist kDistances[] = {
    {TID_I1, TID_BOOL, 0}, {TID_I1, TID_I2, 1}, {TID_I1, TID_I4, 2}, {TID_I1, TID_I8, 3},
    {TID_I1, TID_NUM, 4}, {TID_I1, TID_R4, 5}, {TID_I1, TID_R8, 6}, {TID_I1, TID_CHAR, 10},
    {TID_I2, TID_BOOL, 0}, {TID_I2, TID_I1, 5}, {TID_I2, TID_I4, 1}, {TID_I2, TID_I8, 2},
    {TID_I2, TID_NUM, 3}, {TID_I2, TID_R4, 4}, {TID_I2, TID_R8, 5}, {TID_I2, TID_CHAR, 10},
    {TID_I4, TID_BOOL, 0}, {TID_I4, TID_I1, 6}, {TID_I4, TID_I2, 5}, {TID_I4, TID_I8, 1},
    {TID_I4, TID_NUM, 2}, {TID_I4, TID_R4, 1}, {TID_I4, TID_R8, 4}, {TID_I4, TID_CHAR, 10},
    {TID_I8, TID_I1, 7}, {TID_I8, TID_I2, 6}, {TID_I8, TID_I4, 5}, {TID_I8, TID_NUM, 0},
    {TID_I8, TID_R4, 2}, {TID_I8, TID_R8, 1}, {TID_I8, TID_CHAR, 10},
    {TID_NUM, TID_I1, 8}, {TID_NUM, TID_I2, 7}, {TID_NUM, TID_I4, 6}, {TID_NUM, TID_I8, 5},
    {TID_NUM, TID_R4, 3}, {TID_NUM, TID_R8, 2}, {TID_NUM, TID_CHAR, 10},
    {TID_R4, TID_I1, 9}, {TID_R4, TID_I2, 8}, {TID_R4, TID_I4, 7}, {TID_R4, TID_I8, 6},
    {TID_R4, TID_NUM, 1}, {TID_R4, TID_R8, 0}, {TID_R4, TID_CHAR, 10},
    {TID_R8, TID_I1, 10}, {TID_R8, TID_I2, 9}, {TID_R8, TID_I4, 8}, {TID_R8, TID_I8, 7},
    {TID_R8, TID_R4, 5}, {TID_R8, TID_NUM, 1}, {TID_R8, TID_CHAR, 10},
    {TID_DATE, TID_DT, 0}, {TID_DATE, TID_CHAR, 10}, {TID_TIME, TID_DT, 0}, {TID_TIME, TID_CHAR, 10},
    {TID_DT, TID_DATE, 1}, {TID_DT, TID_TIME, 2}, {TID_DT, TID_CHAR, 10},
    {TID_DTZ, TID_TIMEZ, 2},
    {TID_Y, TID_Y2M, 0}, {TID_Y, TID_MON, 0},
    {TID_Y2M, TID_Y, 1}, {TID_Y2M, TID_MON, 2},
    {TID_MON, TID_Y, 1}, {TID_MON, TID_Y2M, 0},
    {TID_D, TID_D2H, 0}, {TID_D, TID_H, 0}, {TID_D, TID_D2M, 0}, {TID_D, TID_H2M, 0},
    {TID_D, TID_MI, 0}, {TID_D, TID_D2S, 0}, {TID_D, TID_H2S, 0}, {TID_D, TID_M2S, 0},
    {TID_D, TID_S, 0},
    {TID_D2H, TID_H, 2}, {TID_H, TID_D2H, 0},
    {TID_D2M, TID_H2M, 0}, {TID_D2M, TID_MI, 2},
    {TID_H2M, TID_D2M, 1}, {TID_H2M, TID_MI, 2},
    {TID_MI, TID_D2M, 0}, {TID_MI, TID_H2M, 0},
    {TID_D2S, TID_H2S, 1}, {TID_D2S, TID_M2S, 0}, {TID_D2S, TID_S, 2},
    {TID_H2S, TID_D2S, 0}, {TID_H2S, TID_M2S, 0}, {TID_H2S, TID_S, 1},
    {TID_M2S, TID_D2S, 1}, {TID_M2S, TID_H2S, 2}, {TID_M2S, TID_S, 3},
    {TID_S, TID_D2S, 0}, {TID_S, TID_H2S, 0}, {TID_S, TID_M2S, 0},
    {TID_GUID, TID_CHAR, 0},
    {TID_CHAR, TID_BOOL, -2}, {TID_CHAR, TID_I1, -3}, {TID_CHAR, TID_I2, -4},
    {TID_CHAR, TID_I4, -5}, {TID_CHAR, TID_I8, -6}, {TID_CHAR, TID_NUM, -7},
    {TID_CHAR, TID_R4, -8}, {TID_CHAR, TID_R8, -9}, {TID_CHAR, TID_DATE, 2},
    {TID_CHAR, TID_TIME, 3}, {TID_CHAR, TID_DT, 1}, {TID_CHAR, TID_Y, 3},
    {TID_CHAR, TID_Y2M, 3}, {TID_CHAR, TID_MON, 3}, {TID_CHAR, TID_D, 3},
    {TID_CHAR, TID_D2H, 3}, {TID_CHAR, TID_H, 3}, {TID_CHAR, TID_D2M, 3},
    {TID_CHAR, TID_H2M, 3}, {TID_CHAR, TID_MI, 3}, {TID_CHAR, TID_D2S, 3},
    {TID_CHAR, TID_H2S, 3}, {TID_CHAR, TID_M2S, 3}, {TID_CHAR, TID_S, 3},
    {TID_CHAR, TID_GUID, 0}, {TID_CHAR, TID_CLOB, 0}, {TID_CHAR, TID_BIN, 0},
    {TID_CHAR, TID_ROWID, 0},
    {TID_CLOB, TID_CHAR, 3}, {TID_CLOB, TID_BIN, 3}, {TID_CLOB, TID_BLOB, 0},
};

// Lies outside the listed distances (-9 to 10), so an absent pair cannot be confused with a real
// distance of 0.
constexpr int8_t NO_DIST = 127;
// Starts zero-filled like any static array, which would read as distance 0 for every pair until
// init_converts_map writes NO_DIST.
int8_t dist_tab[MAX_SYS_TID + 1][MAX_SYS_TID + 1];

// Sources that allow every pair with a converter at distance 0.
bool any_pair_source(int32_t id) {
  // can_convert_imp asks this before reading dist_tab, because a source such as BOOL has no row in
  // kDistances and would be refused there.
  return id == TID_BOOL || id == TID_TIMEZ || id == TID_ROWVER || id == TID_BIN ||
         id == TID_BLOB || id > TID_BLOB;
}

// The word packs precision above scale: NUMERIC(10,2) is 10 << 16 | 2 = 655362, giving 10, 2 and 8
// integer digits. For -1 both halves read 65535, so test the sign first.
int32_t prec_of(int32_t word) { return (word >> 16) & 0xFFFF; }
int32_t scale_of(int32_t word) { return word & 0xFFFF; }
// Integer digits of a declared NUMERIC; an undeclared word (-1) holds any
// number (38 digits, no scale limit).
int32_t int_digits(int32_t word) { return word < 0 ? 38 : prec_of(word) - scale_of(word); }

bool is_int_type(int32_t id) { return id >= TID_I1 && id <= TID_I8; }

// Null for 0, negative and user-defined ids, so callers must check the result before using it.
TType *base_lookup(int32_t id) {
  if (id > 0 && id < SYS_DTYPE_NUM) return sys_dtypes[id];
  if (id == TID_REFCUR) return SysTypeRefCur;
  return nullptr;  // user-defined types come with the catalog
}

}  // namespace

void init_converts_map() {
  std::fill(std::begin(convertor_tab), std::end(convertor_tab), nullptr);
  // Stores pointers into the static kConvertors array, so they stay valid for the whole run. If a
  // pair were listed twice, the later entry would win.
  for (const ConvEntry &e : kConvertors) convertor_tab[e.src * CONV_TAB_DIM + e.tgt] = &e;
  for (auto &row : dist_tab) std::fill(std::begin(row), std::end(row), NO_DIST);
  for (const Dist &d : kDistances) dist_tab[d.src][d.tgt] = d.dist;
}

ConvFunc get_convertor(int32_t src, int32_t tgt) {
  if (!in_matrix(src) || !in_matrix(tgt)) return nullptr;
  const ConvEntry *e = convertor_tab[src * CONV_TAB_DIM + tgt];
  return e ? e->func : nullptr;
}

int can_convert(int32_t src, int32_t, int32_t tgt, int32_t) {
  // Tested before any type lookup, so equal ids and a NULL source succeed even for ids that have
  // no descriptor here.
  if (get_convertor(src, tgt) || src == tgt || src == TID_NULL) return 1;
  TType *s;
  if (src < SYS_DTYPE_NUM)
    s = src > 0 ? sys_dtypes[src] : nullptr;
  else
    s = base_lookup(src);
  // The target must be a type as well: a source without a base type (0)
  // does not convert to the id 0.
  if (!s || !base_lookup(tgt)) return 0;
  // One direction only: a derived type converts to its base, but the base does not convert back by
  // this rule.
  if (tgt == s->base_type) return 1;
  if (s->is_lob && tgt == TID_BLOB) return 1;
  if (src == TID_DT && tgt == TID_DTZ) return 1;
  return 0;
}

int can_convert(const TType *src, const TType *tgt) {
  // Comes before the null test, so two null pointers count as convertible while a single null does
  // not.
  if (src == tgt) return 1;
  if (!src || !tgt) return 0;
  // Reads the base type from the descriptor itself, since base_lookup returns null for
  // user-defined ids and the id overload could not see their base.
  if (src->type_id == tgt->type_id || tgt->type_id == src->base_type ||
      src->type_id == TID_NULL || (src->is_lob && tgt->type_id == TID_BLOB))
    return 1;
  return can_convert(src->type_id, -1, tgt->type_id, -1);
}

// Stricter than the implicit rules: I1 to CHAR has an implicit distance, yet altering such a
// column gives 0.
int can_convert_alt(int32_t s, int32_t sw, int32_t t, int32_t tw) {
  if (!in_matrix(s) || !in_matrix(t)) return 0;
  if (s == t) {
    if (s == TID_NUM) {
      if (tw < 0) return 1;
      if (sw < 0) return 2;
      // Both sides of the point must fit. From NUMERIC(10,2) to NUMERIC(10,4) the integer digits
      // fall from 8 to 6, so the answer is 2; NUMERIC(12,4) keeps 8 and gives 1.
      return int_digits(tw) < int_digits(sw) || scale_of(tw) < scale_of(sw) ? 2 : 1;
    }
    // A source without a declared length gives 2 whatever the target, since its values may have
    // any length.
    if (s == TID_CHAR || s == TID_BIN) return tw < sw || sw <= 0 ? 2 : 1;
    return 1;
  }
  if (s == TID_NULL) return 1;
  if (t == TID_NULL || !get_convertor(s, t)) return 0;
  // Meaningful only when the target is NUM; the branches below read it just in that case. An
  // undeclared target counts as 38 digits.
  int32_t tint = int_digits(tw);
  switch (s) {
    case TID_I1:
      if (t == TID_I2 || t == TID_I4 || t == TID_I8 || t == TID_R4 || t == TID_R8) return 1;
      // An I1 value needs up to three integer digits: NUMERIC(5,2) has 3 and gives 1, NUMERIC(4,2)
      // has 2 and gives 2.
      if (t == TID_NUM) return tint < 3 ? 2 : 1;
      return 0;
    case TID_I2:
      if (t == TID_I4 || t == TID_I8 || t == TID_R4 || t == TID_R8) return 1;
      if (t == TID_I1) return 2;
      if (t == TID_NUM) return tint < 5 ? 2 : 1;
      return 0;
    case TID_I4:
      if (t == TID_I8 || t == TID_R8) return 1;
      if (t == TID_I1 || t == TID_I2 || t == TID_R4) return 2;
      // An I4 value can have ten digits (2147483647), so nine integer digits may lose values.
      if (t == TID_NUM) return tint > 9 ? 1 : 2;
      return 0;
    case TID_I8:
      if (t == TID_I1 || t == TID_I2 || t == TID_I4 || t == TID_R4 || t == TID_R8) return 2;
      if (t == TID_NUM) return tint >= 20 ? 1 : 2;
      return 0;
    case TID_NUM: {
      int32_t sp = sw < 0 ? 38 : prec_of(sw), ss = sw < 0 ? 0 : scale_of(sw);
      // An undeclared NUMERIC is not whole, as it may hold fractions, so it cannot be altered to
      // an integer type. NUMERIC(4,0) to I2 gives 1, while NUMERIC(4,1) gives 0.
      bool whole = sw >= 0 && ss == 0;
      if (t == TID_I1) return whole && sp < 3 ? 1 : 0;
      if (t == TID_I2) return whole && sp < 5 ? 1 : 0;
      if (t == TID_I4) return whole && sp < 10 ? 1 : 0;
      if (t == TID_I8) return whole && sp < 20 ? 1 : 0;
      if (t == TID_R4) return sp > 7 ? 2 : 1;
      if (t == TID_R8) return sp > 16 ? 2 : 1;
      if (t == TID_CHAR) return 0;
      return t == TID_GUID || t == TID_CLOB ? 1 : 0;
    }
    case TID_CHAR:
      return t == TID_GUID || t == TID_CLOB ? 1 : 0;
    case TID_R4:
      if (t >= TID_I1 && t <= TID_NUM) return 2;
      return t == TID_R8 ? 1 : 0;
    case TID_R8:
      return t >= TID_I1 && t <= TID_R4 ? 2 : 0;
    case TID_DATE:
      return t == TID_DT ? 1 : 0;
    case TID_DT:
      return t == TID_DATE ? 1 : 0;
    case TID_Y2M:
    case TID_MON:
      return t == TID_Y2M || t == TID_MON ? 1 : 0;
    case TID_D2H:
    case TID_H:
      return t == TID_D2H || t == TID_H ? 1 : 0;
    case TID_D2M:
    case TID_H2M:
    case TID_MI:
      // This range test and the one for the next group rely on the numeric order of the interval
      // ids; renumbering them would change which pairs are accepted.
      return t > TID_H && t <= TID_MI ? 1 : 0;
    case TID_D2S:
    case TID_H2S:
    case TID_M2S:
    case TID_S:
      return t >= TID_D2S && t <= TID_S ? 1 : 0;
    case TID_GUID:
      // An undeclared length (-1) fails this test too, so the target length must be declared.
      return t == TID_CHAR && tw > 128 ? 1 : 0;
    case TID_CLOB:
      return t == TID_BLOB ? 1 : 0;
    default:
      return 0;
  }
}

bool can_convert_imp(const TType *src, const TType *tgt, int *dist) {
  *dist = 0;
  if (src == tgt) return true;
  if (!src || !tgt) return false;
  int32_t s = src->type_id, t = tgt->type_id;
  if (s == t || s == TID_NULL) return true;
  // Moves that need no converter, such as a user-defined type to its base, pass can_convert but
  // are not implicit.
  if (t == TID_NULL || !in_matrix(s) || !in_matrix(t) || !get_convertor(s, t)) return false;
  if (any_pair_source(s)) return true;
  int8_t d = dist_tab[s][t];
  if (d == NO_DIST) return false;
  *dist = d;
  return true;
}

int get_conver_core(const TType *src, const TType *tgt) {
  int dist;
  // Equal types score 25 and I1 to CHAR scores 15, while CHAR to R8 scores 34, above an exact
  // match. The largest listed distance is 10, so 0 can only mean not allowed.
  return can_convert_imp(src, tgt, &dist) ? 25 - dist : 0;
}

// The rules run from specific to general and the first match wins. A null pointer yields the other
// type; a null result means no common type.
TType *get_common_type(TType *a, TType *b) {
  if (!a) return b;
  if (!b) return a;
  int32_t x = a->type_id, y = b->type_id;
  if (x == y) return a;
  if (a->base_type == y) return b;
  if (b->base_type == x) return a;
  // The first test keeps two types without a base (0) from matching each other.
  if (a->base_type && a->base_type == b->base_type) return base_lookup(a->base_type);
  if (x == TID_NULL) return b;
  if (y == TID_NULL) return a;
  // Text gives way to the other type, and an integer partner widens to I8: CHAR with I2 gives I8,
  // CHAR with DATE gives DATE. No converter is checked here.
  if (x == TID_CHAR) return is_int_type(y) ? SysTypeI8 : b;
  if (y == TID_CHAR) return is_int_type(x) ? SysTypeI8 : a;
  if (x == TID_BOOL && y <= TID_I4) return a;
  if (y == TID_BOOL && x < TID_I8) return b;
  // The numeric order of the ids serves as the ranking: the higher id is the result, provided the
  // lower one converts to it.
  if (x > y) return can_convert(y, -1, x, -1) ? a : nullptr;
  return can_convert(x, -1, y, -1) ? b : nullptr;
}

TType *get_common_type(TType *const *types, int n) {
  if (n <= 0) return nullptr;
  TType *res = types[0];
  for (int i = 1; i < n; ++i) {
    res = get_common_type(res, types[i]);
    if (!res) return nullptr;
  }
  // An early element was matched only against an intermediate result, so each is checked again
  // against the final type. A null element fails here.
  for (int i = 0; i < n; ++i)
    if (!can_convert(types[i], res)) return nullptr;
  return res;
}

DType get_common_dtype(DType a, DType b) {
  DType r = {get_common_type(a.type, b.type), -1};
  if (!r.type) return r;
  auto is = [](const DType &d, int32_t id) { return d.type && d.type->type_id == id; };
  // Scale of a declared word, or 6 when none is declared.
  auto low = [](int32_t w) { return w > 0 ? w & 0xFFFF : 6; };
  if (r.type->type_id == TID_NUM) {
    int32_t scale;
    if (is(a, TID_NUM))
      scale = std::max(low(a.word), low(b.word));
    else if (is(b, TID_NUM))
      scale = b.word > 0 ? b.word & 0xFFFF : low(a.word);
    else
      scale = low(a.word);
    // Precision is always raised to 38: NUMERIC(10,2) with NUMERIC(8,4) gives 38 << 16 | 4.
    r.word = 38 << 16 | scale;
  } else if (r.type->type_id == TID_CHAR) {
    bool unbounded = (is(a, TID_CHAR) && a.word <= 0) || (is(b, TID_CHAR) && b.word <= 0);
    // An operand that is not CHAR counts as 32 characters: NULL with CHAR(10) gives 32, with
    // CHAR(40) gives 40.
    r.word = unbounded ? -1 : std::max(is(a, TID_CHAR) ? a.word : 32, is(b, TID_CHAR) ? b.word : 32);
  } else {
    r.word = std::max(a.word, b.word);
  }
  return r;
}

int convert_data(ZMVar *src, int32_t sid, ZMVar *res, int32_t tid, int32_t word) {
  // Tried before the ids are compared, so a converter registered from a type to itself takes
  // precedence over the plain move.
  if (ConvFunc f = get_convertor(sid, tid)) {
    f(src, word, res);
    return 1;
  }
  if (sid != tid) {
    // Keeps the sys_dtypes index below within bounds; higher ids can still be moved when both are
    // equal.
    if (sid > 47 || tid > 47) return 0;
    TType *s = sid > 0 ? sys_dtypes[sid] : nullptr;
    // A large object goes to BLOB as can_convert promises: its record
    // moves unchanged and is read as bytes.
    if (!s || tid == 0 || (s->base_type != tid && !(s->is_lob && tid == TID_BLOB))) return 0;
  }
  // The word is not applied on this path: the value moves as it is, without being fitted to a
  // precision.
  var_move(res, src);
  return 1;
}
