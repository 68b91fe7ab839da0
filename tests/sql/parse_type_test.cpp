// Type names and their precision words, qualified names, literals and the
// errors of the leaf grammar.
#include <gtest/gtest.h>

#include <string>

#include "parse_util.h"

namespace {

// Feeds short SQL texts to the parser and compares the resulting nodes, or the errors recorded on
// the way, with expected values, mostly row by row from local tables. column_type and cast_type
// wrap a type or an expression in a full statement and dig the Typenam out of its tree; names and
// literals are reached through parse_one or parse_sql. The error list hangs on curr_thd and
// belongs to the latest parse, so it has to be read before the next parse starts.
class ParseTypeTest : public ::testing::Test {
 protected:
  ThdScope thd_;
};

// The Typenam of a column "a <type>" of CREATE TABLE (null on failure),
// and the codes recorded on the way.
Typenam *column_type(const std::string &type, std::vector<int> *codes = nullptr) {
  ParseOutcome r = parse_sql(("CREATE TABLE t (a " + type + ")").c_str());
  // Codes are appended before the null check, so a text that yields no tree still reports its
  // errors. The caller's vector is not emptied first.
  if (codes)
    for (const RecordedErr &e : r.errors) codes->push_back(e.code);
  // Only a missing tree counts as failure: NUMERIC(39) records an error and still returns its
  // Typenam, where parse_one would give null.
  if (!r.stmts) return nullptr;
  auto *t = (CreateTabStmt *)r.stmts->data.ptr;
  return (Typenam *)((ColumnSpec *)t->elements->data.ptr)->type_name;
}

// Goes through parse_one, so a syntax error and a recorded precision error both come back as null.
Typenam *cast_type(const std::string &text) {
  Node *n = parse_one(("SELECT " + text).c_str());
  if (!n) return nullptr;
  auto *c = (CastExpr *)((TargetItem *)((SelectStmt *)n)->targets->data.ptr)->val;
  // The cast to CastExpr above is unchecked, so the tag is tested before type is read.
  return c->tag == T_CastExpr ? (Typenam *)c->type : nullptr;
}

// The tests name errors by their index in err_info_tab, while RecordedErr holds the code stored
// there. The index is not range-checked.
int type_code(int no) { return err_info_tab[no].code; }

// Packs precision into the high 16 bits and scale into the low 16: w(10, 2) is 10 * 65536 + 2 =
// 655362. A scale outside 0 to 65535 would spill into the precision.
constexpr int w(int p, int s) { return p << 16 | s; }

}  // namespace

TEST_F(ParseTypeTest, TypeNames_NamesAndPrecisionWords) {
  // Some rows spell the packed value out: 786432 is w(12, 0), 786435 is w(12, 3), 589824 is w(9,
  // 0) and 589830 is w(9, 6). So a * in DECIMAL stands for precision 12 or scale 3, while an
  // omitted scale is 0.
  struct Case {
    const char *type;
    const char *name;
    // -1 when no length or precision is kept, as for FLOAT(33), whose number only selects DOUBLE
    // over FLOAT; a plain number for lengths and for TIME and DATETIME digits; packed as by w for
    // NUMERIC and INTERVAL.
    int typmod;
    // VARCHAR2 and CHARACTER both get the name CHAR, so this flag keeps them apart.
    bool varying;
  } cases[] = {
      {"NUMERIC", "NUMERIC", 786432, false},
      {"DECIMAL", "NUMERIC", 786432, false},
      {"DEC", "NUMERIC", 786432, false},
      {"NUMBER", "NUMERIC", 786432, false},
      {"NUMERIC(10)", "NUMERIC", 655360, false},
      {"NUMERIC(10,2)", "NUMERIC", w(10, 2), false},
      {"DECIMAL(*,2)", "NUMERIC", w(12, 2), false},
      {"DECIMAL(10,*)", "NUMERIC", w(10, 3), false},
      {"DECIMAL(*)", "NUMERIC", 786432, false},
      {"DECIMAL(*,*)", "NUMERIC", 786435, false},
      {"FLOAT", "FLOAT", -1, false},
      {"FLOAT(32)", "FLOAT", -1, false},
      {"FLOAT(33)", "DOUBLE", -1, false},
      {"FLOAT(128)", "DOUBLE", -1, false},
      {"DOUBLE PRECISION", "DOUBLE", -1, false},
      {"DOUBLE", "DOUBLE", -1, false},
      {"CHAR", "CHAR", -1, false},
      {"CHARACTER(4)", "CHAR", 4, false},
      {"NCHAR(3)", "CHAR", 3, false},
      {"VARCHAR2(10)", "CHAR", 10, true},
      {"NVARCHAR(10)", "CHAR", 10, true},
      {"CHARACTER VARYING(10)", "CHAR", 10, true},
      {"NATIONAL CHARACTER VARYING (5 CHAR)", "CHAR", 5, true},
      {"BIT", "BIT", -1, false},
      {"BIT VARYING(8)", "BIT", 8, true},
      {"RAW(16)", "BINARY", 16, false},
      {"RAW", "BINARY", -1, false},
      {"BINARY", "BINARY", -1, false},
      {"DATE", "DATE", -1, false},
      {"TIME", "TIME", 3, false},
      {"TIME(2) WITH TIME ZONE", "TIME WITH TIME ZONE", 2, false},
      {"DATETIME", "DATETIME", 6, false},
      {"DATETIME(3) WITHOUT TIME ZONE", "DATETIME", 3, false},
      {"DATETIME WITH TIME ZONE", "DATETIME WITH TIME ZONE", 6, false},
      {"INTERVAL DAY", "INTERVAL DAY", 589824, false},
      {"INTERVAL DAY(3) TO SECOND(2)", "INTERVAL DAY TO SECOND", w(3, 2), false},
      {"INTERVAL SECOND", "INTERVAL SECOND", 589830, false},
      {"INTERVAL SECOND(2,3)", "INTERVAL SECOND", w(2, 3), false},
      {"INTERVAL SECOND(4)", "INTERVAL SECOND", w(4, 6), false},
      {"INTERVAL YEAR TO MONTH", "INTERVAL YEAR TO MONTH", w(8, 0), false},
      {"INTERVAL HOUR TO SECOND", "INTERVAL HOUR TO SECOND", w(7, 6), false},
      {"INTEGER", "INTEGER", -1, false},
      {"my_type", "MY_TYPE", -1, false},
  };
  for (const Case &c : cases) {
    Typenam *t = column_type(c.type);
    // ASSERT leaves the whole test at the first null, because the next lines dereference t.
    ASSERT_NE(t, nullptr) << c.type;
    EXPECT_STREQ(t->name, c.name) << c.type;
    EXPECT_EQ(t->typmod, c.typmod) << c.type;
    EXPECT_EQ(t->varying, c.varying) << c.type;
    // Plain names keep id 0, even one that is not built in such as my_type; composite types get
    // nonzero ids.
    EXPECT_EQ(t->type_id, 0) << c.type;
  }
}

TEST_F(ParseTypeTest, Timestamp_IsDatetimeWithAutoUpdate) {
  Typenam *t = column_type("TIMESTAMP");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "DATETIME");
  EXPECT_EQ(t->typmod, 6);
  // The name equals that of a plain DATETIME, so this flag and auto_update carry the difference.
  EXPECT_TRUE(t->is_timestamp);
  // 'i' results when AUTO UPDATE is not written, 'u' when it is.
  EXPECT_EQ(t->auto_update, 'i');
  t = column_type("TIMESTAMP(3) WITH TIME ZONE AUTO UPDATE");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->name, "DATETIME WITH TIME ZONE");
  EXPECT_EQ(t->typmod, 3);
  EXPECT_EQ(t->auto_update, 'u');
  t = column_type("DATETIME");
  EXPECT_FALSE(t->is_timestamp);
  EXPECT_EQ(t->auto_update, 0);
}

TEST_F(ParseTypeTest, CompositeTypes_Ids) {
  struct Case {
    const char *type;
    int type_id;
    // Null demands a null name; it does not skip the check. The ROWTYPE and TYPE rows carry the
    // source name, folded to upper case.
    const char *name;
  } cases[] = {
      {"SYS_REFCURSOR", 1008, nullptr},
      {"sys_refcursor", 1008, nullptr},
      {"REF CURSOR", 1008, nullptr},
      {"emp%ROWTYPE", 1009, "EMP"},
      {"emp%ROW TYPE", 1009, "EMP"},
      {"ROWTYPE OF emp", 1009, "EMP"},
      {"ROW TYPE OF s.emp", 1009, "S.EMP"},
      {"emp.sal%TYPE", 1010, "EMP.SAL"},
      {"TYPE OF emp.sal", 1010, "EMP.SAL"},
      {"TABLE OF INT", 1005, nullptr},
      {"TABLE OF INT INDEX BY VARCHAR(10)", 1006, nullptr},
      {"VARRAY(5) OF INT", 1004, nullptr},
      {"VARYING ARRAY(5) OF INT", 1004, nullptr},
      {"RECORD (x INT, y CONSTANT CHAR NOT NULL DEFAULT 'a')", 1003, nullptr},
  };
  for (const Case &c : cases) {
    Typenam *t = column_type(c.type);
    ASSERT_NE(t, nullptr) << c.type;
    EXPECT_EQ(t->type_id, c.type_id) << c.type;
    if (c.name) {
      EXPECT_STREQ(t->name, c.name) << c.type;
    } else {
      EXPECT_EQ(t->name, nullptr) << c.type;
    }
  }
  Typenam *v = column_type("VARRAY(5) OF NUMERIC(3)");
  EXPECT_EQ(v->max_size, 5);
  // The element is a Typenam with its own typmod, 3 << 16 = 196608, separate from the array bound
  // in max_size.
  EXPECT_EQ(((Typenam *)v->elem_type)->typmod, w(3, 0));
  Typenam *r = column_type("RECORD (x INT, y CONSTANT CHAR NOT NULL DEFAULT 'a')");
  // nth counts from 0, so reading y below needs this second field to exist.
  ASSERT_EQ(length(r->fields), 2);
  auto *y = (VarDef *)nth(1, r->fields);
  EXPECT_STREQ(y->var_name, "Y");
  EXPECT_TRUE(y->is_constant);
  EXPECT_TRUE(y->not_null);
  EXPECT_NE(y->default_expr, nullptr);
}

TEST_F(ParseTypeTest, CastTargets_NoZoneForTimestampAndTime) {
  // Mapping the pointer to a word makes a failure print "refused" instead of an address.
  EXPECT_STREQ(cast_type("CAST(x AS RAW(4))") ? "parsed" : "refused", "parsed");
  EXPECT_STREQ(cast_type("x :: NUMERIC(5,1)")->name, "NUMERIC");
  EXPECT_STREQ(cast_type("x :: DATETIME WITH TIME ZONE")->name, "DATETIME WITH TIME ZONE");
  EXPECT_EQ(cast_type("x :: TIME(2)")->typmod, 2);
  EXPECT_EQ(cast_type("x :: RAW(4)"), nullptr);  // RAW is no "::" target
  EXPECT_EQ(cast_type("x :: TIME WITH TIME ZONE"), nullptr);
}

TEST_F(ParseTypeTest, Errors_PrecisionAndLength) {
  // Rows probe both sides of a limit, such as VARCHAR with 60000 and 60001. Interval precision has
  // two tiers: YEAR(10) is over the maximum of 9 and gives 970, while YEAR(11) gives 961.
  struct Case {
    const char *type;
    // The complete list in order, so an additional error fails the row too.
    std::vector<int> codes;
    const char *text;  // message of the first error, when checked
  } cases[] = {
      {"NUMERIC(39)", {type_code(82)}, "NUMERIC类型精度39不在1与38之间"},
      {"NUMERIC(0)", {type_code(82)}, nullptr},
      {"NUMERIC(5,6)", {type_code(83)}, "NUMERIC类型标度6不在0与5之间"},
      {"NUMERIC(5,-1)", {}, nullptr},  // "-1" is no ICONST: a syntax error below
      {"DECIMAL(2,*)", {type_code(84)}, "DECIMAL类型精度2不在1与3之间"},
      {"DECIMAL(*,13)", {type_code(85)}, "DECIMAL类型标度13不在0与12之间"},
      {"NUMBER(40,50)", {type_code(84)}, nullptr},  // one error per position
      {"FLOAT(0)", {type_code(80)}, nullptr},
      {"FLOAT(129)", {type_code(81)}, nullptr},
      {"VARCHAR(0)", {type_code(88)}, nullptr},
      {"VARCHAR(60001)", {type_code(89)}, "类型精度不能大于60000"},
      {"VARCHAR(60000)", {}, nullptr},
      {"BIT(0)", {type_code(88)}, nullptr},
      {"TIME(4)", {type_code(971)}, "类型TIME的最大标度为3"},
      {"DATETIME(7)", {type_code(971)}, "类型DATETIME的最大标度为6"},
      {"TIMESTAMP(7)", {type_code(971)}, "类型TIMESTAMP的最大标度为6"},
      {"INTERVAL YEAR(10)", {type_code(970)}, "类型INTERVAL YEAR的最大精度为9"},
      {"INTERVAL YEAR(11)", {type_code(961)}, nullptr},
      {"INTERVAL DAY(7) TO SECOND", {type_code(970)}, "类型INTERVAL DAY TO SECOND的最大精度为6"},
      {"INTERVAL HOUR TO SECOND(7)", {type_code(971)}, nullptr},
      {"INTERVAL SECOND(10)", {type_code(970)}, "类型INTERVAL SECOND的最大精度为9"},
      {"INTERVAL SECOND(13)", {type_code(961)}, nullptr},
      {"INTERVAL SECOND(2,7)", {type_code(971)}, nullptr},
      {"INTERVAL SECOND(2,10)", {type_code(961)}, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<int> codes;
    Typenam *t = column_type(c.type, &codes);
    // This row yields no tree, so its empty code list is not an expectation and is never compared.
    if (!strcmp(c.type, "NUMERIC(5,-1)")) {
      EXPECT_EQ(t, nullptr);
      continue;
    }
    EXPECT_NE(t, nullptr) << c.type;  // the type is built all the same
    EXPECT_EQ(codes, c.codes) << c.type;
    if (c.text) {
      // Reads the live list on curr_thd, which is still the one left by the parse inside
      // column_type.
      EXPECT_EQ(recorded_errors()[0].text, c.text) << c.type;
    }
  }
  // The rule's location is recorded with the precision errors.
  ParseOutcome r = parse_sql("CREATE TABLE t (a INT,\n b NUMERIC(99))");
  ASSERT_EQ(r.errors.size(), 1u);
  // The value is 65546: the second line counts as 1, and offset 10 in it, counted from 0, is the
  // opening bracket after NUMERIC.
  EXPECT_EQ(r.errors[0].pos, 1 << 16 | 10);
}

TEST_F(ParseTypeTest, Names_QualifiedAndTooLong) {
  auto *d = (DropStmt *)parse_one("DROP TABLE s.t.u");
  EXPECT_STREQ(d->name, "S.T.U");
  d = (DropStmt *)parse_one("DROP TABLE SELF.x");
  EXPECT_STREQ(d->name, "SELF.X");
  d = (DropStmt *)parse_one("DROP TABLE \"a.b\".\"C\"");
  // A dot inside a quoted part is stored as byte 1, which keeps it distinct from the dots that
  // join parts. The literal is split because \x01b would be read as the single escape 0x1b.
  EXPECT_STREQ(d->name, "a\x01" "b.C");
  // Joining two texts whose lengths add up to more than 380 bytes records
  // 305: "a.b" (255 bytes) with 125 more is the limit.
  std::string a(127, 'a'), b(127, 'b'), c(126, 'c');
  std::string ok = "DROP TABLE " + a + "." + b + "." + std::string(125, 'c');
  EXPECT_EQ(parse_sql(ok.c_str()).raised, 0);
  ParseOutcome r = parse_sql(("DROP TABLE " + a + "." + b + "." + c).c_str());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].code, type_code(305));
  EXPECT_EQ(r.errors[0].text, "名字超长(超过384字节)");
  // A very long dotted name parses in linear time and fails cleanly.
  std::string many = "DROP TABLE a";
  // Gives a name of 1 + 2 * 20000 = 40001 bytes.
  for (int i = 0; i < 20000; ++i) many += ".a";
  EXPECT_EQ(parse_sql(many.c_str()).raised, ERR_PARSE);
}

TEST_F(ParseTypeTest, Literals_ConstantsAndIntervals) {
  // A minus after INTERVAL is folded into the text: it replaces a leading plus, turns a leading
  // minus into a blank, and otherwise goes in front, even ahead of blanks, as in "-  2".
  struct Case {
    const char *expr;
    NodeTag kind;
    const char *text;       // for text kinds
    const char *type_name;  // null: none
    int typmod;
  } cases[] = {
      {"12", T_Integer, nullptr, nullptr, 0},
      {"1.5", T_Numeric, "1.5", nullptr, 0},
      {"'ab' 'cd'", T_String, "abcd", nullptr, 0},
      {"'ab' NEWLINE 'cd'", T_String, "ab\ncd", nullptr, 0},
      {"X'0F'", T_BitString, "0F", nullptr, 0},
      {"TRUE", T_Boolean, nullptr, "BOOLEAN", -1},
      {"NULL", T_Null, nullptr, nullptr, 0},
      {"INTERVAL '1' DAY", T_String, "1", "INTERVAL DAY", 589824},
      {"INTERVAL - '1' DAY", T_String, "-1", "INTERVAL DAY", 589824},
      {"INTERVAL - '+1' DAY", T_String, "-1", "INTERVAL DAY", 589824},
      {"INTERVAL - '-1' DAY", T_String, " 1", "INTERVAL DAY", 589824},
      {"INTERVAL - '  2' HOUR", T_String, "-  2", "INTERVAL HOUR", 589824},
      {"INTERVAL + '3' MINUTE", T_String, "3", "INTERVAL MINUTE", 589824},
  };
  for (const Case &c : cases) {
    auto *s = (SelectStmt *)parse_one((std::string("SELECT ") + c.expr).c_str());
    ASSERT_NE(s, nullptr) << c.expr;
    auto *k = (ConstExpr *)((TargetItem *)s->targets->data.ptr)->val;
    // Must hold before val is read through the unchecked cast. It also shows that an interval's
    // sign became part of the constant, not an operator node around it.
    ASSERT_EQ(k->tag, T_ConstExpr) << c.expr;
    EXPECT_EQ(k->val.tag, c.kind) << c.expr;
    // Null skips this check, so str is read only for kinds that hold text; the value of 12 is not
    // compared.
    if (c.text) {
      EXPECT_STREQ(k->val.val.str, c.text) << c.expr;
    }
    if (c.type_name) {
      EXPECT_STREQ(k->type_name, c.type_name) << c.expr;
    } else {
      EXPECT_EQ(k->type_name, nullptr) << c.expr;
    }
    EXPECT_EQ(k->typmod, c.typmod) << c.expr;
  }
}
