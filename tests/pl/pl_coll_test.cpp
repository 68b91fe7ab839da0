// Collection members as compiled routines list them: subscripts and the
// methods of nested tables, index-by tables and varrays, with their
// argument forms and errors.
#include <regex>

#include "pl/compiler/comp_int.h"
#include "pl_env.h"

namespace {

class PlCollTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

// Types and variables every case may use: t a nested table of INTEGER,
// tr one of records with three fields, v a varray of INTEGER limited to 3,
// x an index-by table keyed by VARCHAR, k one keyed by INTEGER.
constexpr const char *kDecls =
    "DECLARE TYPE rt IS RECORD (f INTEGER, g INTEGER, h INTEGER); TYPE tt IS TABLE OF INTEGER; "
    "TYPE trt IS TABLE OF rt; TYPE vt IS VARRAY(3) OF INTEGER; "
    "TYPE xt IS TABLE OF INTEGER INDEX BY VARCHAR(10); TYPE kt IS TABLE OF INTEGER INDEX BY INTEGER; "
    "t tt; tr trt; v vt; x xt; k kt; n INTEGER; s VARCHAR(10); b BOOLEAN; BEGIN ";

struct CollCase {
  const char *what;
  const char *stmts;
  const char *code;         // the statements' code (after the declarations'), or null
  std::vector<int> errors;
};

// The code after what the declarations alone compile to.
std::string stmts_code(const Compiled &r, const Compiled &empty) {
  std::string all = code_lines(listing_of(make_proc(r)), false);
  std::string pre = code_lines(listing_of(make_proc(empty)), false);
  if (all.compare(0, pre.size(), pre) != 0) return all;
  std::string rest = all.substr(pre.size());
  return rest.rfind("; ", 0) == 0 ? rest.substr(2) : rest;
}

TEST_F(PlCollTest, Methods) {
  const CollCase cases[] = {
      {"EXTEND on a table of records: APPEND_TAB_R with the field count", "tr.EXTEND;", "LOAD_VAR 1; APPEND_TAB_R  FN(3); POP", {}},
      {"EXTEND(n) and EXTEND(n, i) on a table of INTEGER", "t.EXTEND; t.EXTEND(2); t.EXTEND(2, 1);",
       "LOAD_VAR 0; APPEND_TAB; POP; LOAD_VAR 0; CONST_I 2; APPEND_TAB_N; POP; LOAD_VAR 0; CONST_I 2; CONST_I 1; "
       "APPEND_TAB_N_COPY; POP",
       {}},
      // Each method leaves the collection's cell NULL on the stack: dropped.
      {"DELETE(1) on a nested table", "t.DELETE(1);", "LOAD_VAR 0; CONST_I 1; DEL_TAB_MEMBER1; POP", {}},
      {"COUNT written in lower case, with a case-insensitive catalog", "n := t.count;", "LOAD_VAR 0; TAB_COUNT; STO 5", {}},
      {"FIRST of a VARCHAR-keyed table has the key type", "s := x.FIRST; n := x.FIRST;",
       "LOAD_VAR 3; ITAB_FIRST; STO_STR TO(6) PRECI(10); LOAD_VAR 3; ITAB_FIRST; TYPE_CONVERT FROM 30(-1) TO 5(-1); STO 5", {}},
      {"a subscript of a nested table and of a varray", "n := t(1) + v(2);",
       "LOAD_VAR 0; CONST_I 1; GET_TAB_MEMBER; LOAD_VAR 2; CONST_I 2; GET_VARRAY_MEMBER; ADD_I; STO 5", {}},
      {"EXISTS and LIMIT of a varray", "b := v.EXISTS(1); n := v.LIMIT;",
       "LOAD_VAR 2; CONST_I 1; VARRAY_MEMBER_EXIST; STO 7; LOAD_VAR 2; VARRAY_LIMIT; STO 5", {}},
      {"DELETE(1) on a varray", "v.DELETE(1);", nullptr, {1256}},
      {"LIMIT with an argument", "n := t.LIMIT(1);", nullptr, {1256}},
      {"EXTEND on an index-by table", "x.EXTEND;", nullptr, {309}},
      {"an unknown method", "n := t.SIZE;", nullptr, {309}},
      {"NEXT of a BOOLEAN", "n := t.NEXT(b);", nullptr, {75}},
      {"an index-by key that does not convert", "n := k.NEXT(b);", nullptr, {735}},
      {"a subscript of two values", "n := t(1, 2);", nullptr, {309}},
      {"a method's value used further", "n := t.COUNT.x;", nullptr, {309}},
      {"a method without value used as one", "n := t.TRIM;", nullptr, {309}},
  };
  Compiled empty = compile_text((std::string(kDecls) + "NULL; END").c_str());
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text((std::string(kDecls) + k.stmts + " END").c_str());
    expect_outcome(r, 0, k.errors);
    if (k.code && r.errors.empty()) {
      static const std::regex index("(^|; )[0-9]+ ");
      EXPECT_EQ(std::regex_replace(stmts_code(r, empty), index, "$1"), k.code);
    }
  }
  // The error's texts name what they should.
  Compiled r = compile_text((std::string(kDecls) + "n := t.NEXT(b); END").c_str());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].text.find("INTEGER"), std::string::npos) << r.errors[0].text;
  EXPECT_NE(r.errors[0].text.find("BOOLEAN"), std::string::npos) << r.errors[0].text;
}

}  // namespace
