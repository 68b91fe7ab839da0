// The conversion matrix: implicit distances and scores, convertibility
// tests, common types and convert_data.
#include "types_env.h"

namespace {

class ConvMatrixTest : public TypesTest {};

// Lets the tables hold plain type ids, which also print readably when a row fails.
TType *T(int id) { return get_type_by_id(id); }

}  // namespace

// 0 means that no implicit conversion exists, and 25 is the score of a type with itself. It is not
// the maximum: CHAR to DOUBLE scores 34, so callers must not take 25 as an upper bound. The
// direction counts as well, since NULL to DATE scores 25 and DATE to NULL scores 0.
TEST_F(ConvMatrixTest, Score_ImplicitDistances) {
  struct {
    int src, tgt, score;
  } cases[] = {
      {TID_I1, TID_I2, 24},  {TID_I4, TID_I8, 24},   {TID_I4, TID_R4, 24},   {TID_I8, TID_NUM, 25},
      {TID_R8, TID_I1, 15},  {TID_I4, TID_CHAR, 15}, {TID_CHAR, TID_R8, 34}, {TID_CHAR, TID_R4, 33},
      {TID_CHAR, TID_BOOL, 27}, {TID_CHAR, TID_DT, 24}, {TID_CHAR, TID_D2S, 22},
      {TID_CHAR, TID_TIMEZ, 0},  // registered converter, but no implicit pair
      {TID_I8, TID_BOOL, 0},     // converter, not named for BIGINT
      {TID_BIN, TID_I4, 25},     // BINARY allows every pair with a converter
      {TID_BOOL, TID_I4, 0},     // no converter from BOOLEAN
      {TID_NULL, TID_DATE, 25},  {TID_DATE, TID_NULL, 0},  {TID_I4, TID_DATE, 0},
      {TID_I4, TID_I4, 25},      {TID_CLOB, TID_CHAR, 22}, {TID_DT, TID_TIME, 23},
      {TID_GUID, TID_CHAR, 25},  {TID_M2S, TID_S, 22},
  };
  for (auto &c : cases)
    EXPECT_EQ(get_conver_core(T(c.src), T(c.tgt)), c.score) << c.src << "->" << c.tgt;
  // Two missing types count as the same type, but one missing type converts to nothing.
  EXPECT_EQ(get_conver_core(nullptr, nullptr), 25);
  EXPECT_EQ(get_conver_core(nullptr, SysTypeI4), 0);
}

// The ids 1500 and -3 lie outside the known types and must be answered with 0 rather than used as
// an index. Conversion to a base type works one way only: POLYGON becomes GEOMETRY, not the
// reverse.
TEST_F(ConvMatrixTest, CanConvert_RegisteredPairsAndSpecialCases) {
  struct {
    int src, tgt, ok;
  } cases[] = {{TID_DATE, TID_CHAR, 1}, {TID_CHAR, TID_TIMEZ, 1}, {TID_I4, TID_I4, 1},
               {TID_NULL, TID_BLOB, 1}, {TID_I4, TID_DATE, 0},    {TID_BOOL, TID_I4, 0},
               {TID_DT, TID_DTZ, 1},    {TID_CLOB, TID_BLOB, 1},  {TID_GEOM, TID_BLOB, 1},
               {TID_POLYGON, TID_GEOM, 1}, {TID_GEOM, TID_POLYGON, 0}, {TID_BLOB, TID_CHAR, 0},
               {1500, TID_I4, 0},       {-3, TID_I4, 0},
               // No type has the id 0, although types without a base
               // type hold 0 there.
               {TID_I4, 0, 0},          {TID_REFCUR, 0, 0},       {TID_CHAR, 31, 0}};
  for (auto &c : cases)
    EXPECT_EQ(can_convert(c.src, -1, c.tgt, -1), c.ok) << c.src << "->" << c.tgt;
  // The overload taking descriptors must agree with the one taking ids, and a missing target is
  // refused.
  EXPECT_EQ(can_convert(SysTypeI4, SysTypeI4), 1);
  EXPECT_EQ(can_convert(SysTypeI4, nullptr), 0);
  EXPECT_EQ(can_convert(SysTypeClob, SysTypeBlob), 1);
}

// In these rows 0 refuses the change, 1 allows it where the new type has room for the old values,
// and 2 allows it where a value may not fit or may lose digits. INT needs up to 10 digits
// (2147483647), so NUMERIC(10) gives 1 and NUMERIC(9) gives 2. The way back is 1 from NUMERIC(9),
// whose maximum 999999999 fits, and 0 from NUMERIC(10).
TEST_F(ConvMatrixTest, CanConvertAlt_ForColumnChanges) {
  // A NUMERIC type word holds the precision in the upper 16 bits and the scale in the lower: (10,
  // 2) is 10 * 65536 + 2 = 655362.
  auto nw = [](int p, int s) { return p << 16 | s; };
  struct {
    const char *id;
    int src, sw, tgt, tw, want;
  } cases[] = {
      {"num narrower", TID_NUM, nw(10, 2), TID_NUM, nw(8, 2), 2},
      {"num wider", TID_NUM, nw(10, 2), TID_NUM, nw(12, 2), 1},
      {"num less scale", TID_NUM, nw(10, 2), TID_NUM, nw(12, 1), 2},
      {"char shorter", TID_CHAR, 10, TID_CHAR, 5, 2},
      {"char longer", TID_CHAR, 5, TID_CHAR, 10, 1},
      {"char unbounded", TID_CHAR, -1, TID_CHAR, 10, 2},
      {"tiny to int", TID_I1, -1, TID_I4, -1, 1},
      {"int to short", TID_I4, -1, TID_I2, -1, 2},
      {"int to num(10)", TID_I4, -1, TID_NUM, nw(10, 0), 1},
      {"int to num(9)", TID_I4, -1, TID_NUM, nw(9, 0), 2},
      {"tiny to num(3,1)", TID_I1, -1, TID_NUM, nw(3, 1), 2},
      {"num(9) to int", TID_NUM, nw(9, 0), TID_I4, -1, 1},
      {"num(10) to int", TID_NUM, nw(10, 0), TID_I4, -1, 0},
      {"num(5,2) to int", TID_NUM, nw(5, 2), TID_I4, -1, 0},
      {"num(17) to double", TID_NUM, nw(17, 0), TID_R8, -1, 2},
      {"num to char", TID_NUM, nw(5, 0), TID_CHAR, 10, 0},
      {"double to float", TID_R8, -1, TID_R4, -1, 2},
      {"float to double", TID_R4, -1, TID_R8, -1, 1},
      {"date to datetime", TID_DATE, -1, TID_DT, -1, 1},
      {"guid to char(129)", TID_GUID, -1, TID_CHAR, 129, 1},
      {"guid to char(128)", TID_GUID, -1, TID_CHAR, 128, 0},
      {"char to guid", TID_CHAR, 36, TID_GUID, -1, 1},
      {"int to date", TID_I4, -1, TID_DATE, -1, 0},
      {"null to int", TID_NULL, -1, TID_I4, -1, 1},
      {"second intervals", TID_S, -1, TID_D2S, -1, 1},
  };
  for (auto &c : cases) EXPECT_EQ(can_convert_alt(c.src, c.sw, c.tgt, c.tw), c.want) << c.id;
}

// The common type need not be one of the two: CHAR with INT gives BIGINT, and POLYLINE with
// POLYGON gives their base GEOMETRY.
TEST_F(ConvMatrixTest, CommonType_OfTwoAndOfLists) {
  struct {
    int a, b, want;  // 0: no common type
  } cases[] = {{TID_CHAR, TID_I4, TID_I8},   {TID_I2, TID_CHAR, TID_I8},   {TID_CHAR, TID_DATE, TID_DATE},
               {TID_I4, TID_R8, TID_R8},     {TID_I4, TID_DATE, 0},        {TID_NULL, TID_DATE, TID_DATE},
               {TID_BOOL, TID_I4, TID_BOOL}, {TID_I2, TID_BOOL, TID_BOOL}, {TID_I8, TID_BOOL, 0},
               {TID_POLYLINE, TID_POLYGON, TID_GEOM}, {TID_GEOM, TID_POLYLINE, TID_GEOM},
               {TID_I2, TID_I8, TID_I8},     {TID_NUM, TID_R4, TID_R4},    {TID_R8, TID_NUM, TID_R8}};
  for (auto &c : cases) {
    TType *r = get_common_type(T(c.a), T(c.b));
    // A null result is mapped to 0, which no real type has as its id.
    EXPECT_EQ(r ? r->type_id : 0, c.want) << c.a << "," << c.b;
  }
  // A missing type does not block the search; the other one is the answer.
  EXPECT_EQ(get_common_type(nullptr, SysTypeI4), SysTypeI4);
  TType *list[] = {SysTypeI2, SysTypeI4, SysTypeR8};
  EXPECT_EQ(get_common_type(list, 3), SysTypeR8);
  // The first two agree on DOUBLE, yet one member without a common type, the DATE, makes the whole
  // list fail.
  TType *bad[] = {SysTypeI4, SysTypeR8, SysTypeDate};
  EXPECT_EQ(get_common_type(bad, 3), nullptr);
}

TEST_F(ConvMatrixTest, CommonDType_Words) {
  auto nw = [](int p, int s) { return p << 16 | s; };
  // The order of the operands matters for the scale: NUMERIC(10,2) before INT widens to (38,6),
  // while INT before the same NUMERIC keeps scale 2. Code that swaps the operands changes the
  // result type.
  DType r = get_common_dtype({SysTypeNum, nw(10, 2)}, {SysTypeI4, -1});
  EXPECT_EQ(r.type, SysTypeNum);
  EXPECT_EQ(r.word, nw(38, 6));
  r = get_common_dtype({SysTypeI4, -1}, {SysTypeNum, nw(10, 2)});
  EXPECT_EQ(r.word, nw(38, 2));
  // Two NUMERIC words take the larger scale, 8 here, with the precision raised to 38.
  r = get_common_dtype({SysTypeNum, nw(10, 8)}, {SysTypeNum, nw(10, 2)});
  EXPECT_EQ(r.word, nw(38, 8));
  r = get_common_dtype({SysTypeChar, 10}, {SysTypeChar, 20});
  EXPECT_EQ(r.word, 20);
  // -1 means no length limit and must win over 10, so a plain maximum of the two words would be
  // wrong.
  r = get_common_dtype({SysTypeChar, 10}, {SysTypeChar, -1});
  EXPECT_EQ(r.word, -1);
  // NULL next to CHAR(20) does not keep the 20; the word becomes 32.
  r = get_common_dtype({SysTypeNull, -1}, {SysTypeChar, 20});
  EXPECT_EQ(r.type, SysTypeChar);
  EXPECT_EQ(r.word, 32);
  r = get_common_dtype({SysTypeI4, -1}, {SysTypeR8, -1});
  EXPECT_EQ(r.type, SysTypeR8);
  EXPECT_EQ(r.word, -1);
}

TEST_F(ConvMatrixTest, ConvertData_CallsMovesOrRefuses) {
  // Equal ids without a converter move the value.
  ZMVar src = cell_text("a value long enough for a buffer"), res = {};
  // The cell was first filled with a long text so that it owns a buffer. Storing a number keeps
  // that buffer, which makes the move visible.
  var_set_scalar<int32_t>(&src, 42);
  ASSERT_NE(src.buf, nullptr);
  EXPECT_EQ(convert_data(&src, TID_I4, &res, TID_I4, -1), 1);
  // The buffer has passed to the result, so the source no longer owns it and res is the one to
  // release.
  EXPECT_EQ(src.buf, nullptr);
  EXPECT_EQ(var_get<int32_t>(&res), 42);
  var_release(&res);
  // A registered converter is called.
  ZMVar i4 = cell<int32_t>(-7), i8 = {};
  EXPECT_EQ(convert_data(&i4, TID_I4, &i8, TID_I8, -1), 1);
  EXPECT_EQ(var_len(&i8), 8u);
  EXPECT_EQ(var_get<int64_t>(&i8), -7);
  // Without a converter the call returns 0 and raises nothing, so callers have to check the
  // result. The id 1500, which belongs to no type, is answered in the same way.
  EXPECT_EQ(convert_data(&i4, TID_I4, &i8, TID_DATE, -1), 0);
  EXPECT_EQ(convert_data(&i4, TID_I4, &i8, 1500, -1), 0);
  // A POLYGON becomes a GEOMETRY by moving the value (its base type).
  ZMVar geo = cell_text("geometry image bytes"), out = {};
  EXPECT_EQ(convert_data(&geo, TID_POLYGON, &out, TID_GEOM, -1), 1);
  EXPECT_EQ(text_of(&out), "geometry image bytes");
  var_release(&out);
  // Every large object goes to BLOB, as can_convert answers, by moving it;
  // nothing else goes there without a converter.
  for (int lob : {TID_CLOB, TID_GEOM, TID_POLYGON}) {
    // Built anew for each type because a successful move takes the value away.
    ZMVar v = cell_text("large object image"), b = {};
    ASSERT_EQ(can_convert(lob, -1, TID_BLOB, -1), 1) << lob;
    EXPECT_EQ(convert_data(&v, lob, &b, TID_BLOB, -1), 1) << lob;
    EXPECT_EQ(text_of(&b), "large object image") << lob;
    var_release(&b);
  }
  ZMVar txt = cell_text("text"), blob = {};
  // Plain text is no large object and CHAR has no converter to BLOB. Nothing was moved, so the
  // value is still released through txt.
  EXPECT_EQ(convert_data(&txt, TID_CHAR, &blob, TID_BLOB, -1), 0);
  var_release(&txt);
  // Errors of the converter propagate.
  ZMVar bad = cell_text("12a"), n = {};
  // A bad value differs from a missing converter: it raises the converter's error instead of
  // returning 0.
  EXPECT_EQ(raised([&] { convert_data(&bad, TID_CHAR, &n, TID_I4, -1); }), ERR_DATA_FORMAT);
}
