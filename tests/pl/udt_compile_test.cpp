// Object types built and compiled in memory: the declaration's refusals,
// the member kinds a lookup mask admits, and member bodies: SELF first
// unless static, SELF's attributes by bare name, attributes and member
// calls after an object value (a static one pops the object first).
#include <string>

#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/objects/udt_obj.h"
#include "sql/analyze/prog_door.h"
#include "pl_env.h"
#include "sql/nodes/list.h"

namespace {

class UdtCompileTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  void TearDown() override {
    for (UdtObj *u : made_) free_udt_obj(u);
  }
  // The type of `text`, or null with the raised error in `raised`.
  UdtObj *make(const char *text, int *raised = nullptr) {
    clear_error();
    Thd *t = curr_thd;
    try {
      UdtObj *u = make_udt_obj(t->db_id, t->schema_id, t->user_id, 9000 + (int)made_.size(), "PT", text, nullptr, false);
      made_.push_back(u);
      return u;
    } catch (ZMEx &e) {
      if (raised) *raised = e.no;
      clear_error();
      return nullptr;
    }
  }
  // Compiles a body; the error raised, 0 for none.
  int body(UdtObj *u, const char *text) {
    clear_error();
    try {
      compile_objt_body(curr_thd->db_id, &u->info, text, nullptr);
    } catch (ZMEx &e) {
      errors_ = recorded_errors();
      clear_error();
      return e.no;
    }
    errors_ = recorded_errors();
    return 0;
  }
  Procedure *method(UdtObj *u, int i) { return u->info.methods[i]; }

  ThdScope thd_;
  CapsScope caps_{1};
  std::vector<UdtObj *> made_;
  std::vector<RecordedErr> errors_;
};

constexpr const char *kPt =
    "CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER, CONSTRUCTOR FUNCTION pt(a INTEGER) RETURN SELF AS RESULT, "
    "MEMBER PROCEDURE mv(d INTEGER), MEMBER PROCEDURE mv(d VARCHAR), STATIC PROCEDURE st(a INTEGER))";

TEST_F(UdtCompileTest, Declaration_Refusals) {
  struct Case {
    const char *text;
    int raised;
  } cases[] = {
      {"CREATE TYPE pt AS OBJECT (MEMBER PROCEDURE p)", 1265},
      {"CREATE TYPE pt AS OBJECT (a INTEGER, a VARCHAR(10))", 344},
      {"CREATE TYPE pt AS OBJECT (a INTEGER, MEMBER PROCEDURE a)", 344},
      {"CREATE TYPE pt AS OBJECT (a no_such_type)", 345},
      {"CREATE TYPE pt AS OBJECT (a INTEGER DEFAULT 1 + 1)", 357},
      {"CREATE TYPE pt AS OBJECT (a INTEGER, MEMBER PROCEDURE p(x no_such_type))", 346},
      {"CREATE TYPE pt AS OBJECT (a INTEGER, MEMBER FUNCTION f RETURN no_such_type)", 347},
      {"CREATE TYPE pt AS OBJECT (a INTEGER, MEMBER PROCEDURE p(x INTEGER), MEMBER PROCEDURE p(y INTEGER))", 356},
  };
  for (const Case &k : cases) {
    int raised = 0;
    EXPECT_EQ(make(k.text, &raised), nullptr) << k.text;
    EXPECT_EQ(raised, k.raised) << k.text;
  }
  // Overloads by a parameter type, and the same name in two kinds.
  UdtObj *u = make(kPt);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->info.n_attrs, 2);
  EXPECT_EQ(u->info.n_methods, 4);
  EXPECT_EQ(u->t.base.type_id, TID_OBJECT);
  EXPECT_EQ(method(u, 0)->ret_type, &u->t.base) << "a constructor returns its type";
}

TEST_F(UdtCompileTest, MemberLookup_MasksAndOverloads) {
  UdtObj *u = make(kPt);
  ASSERT_NE(u, nullptr);
  auto *arg = make_node<RParam>();
  arg->x_word = (intptr_t)SysTypeI4;
  List *one_int = lappend(nullptr, arg);
  EXPECT_EQ(get_member_func(&u->info, "PT", 1, one_int), method(u, 0));
  EXPECT_EQ(get_member_func(&u->info, "PT", 6, one_int), nullptr) << "mask 6 never finds a constructor";
  EXPECT_EQ(get_member_func(&u->info, "MV", 1, one_int), nullptr) << "mask 1 only constructors";
  EXPECT_EQ(get_member_func(&u->info, "MV", 6, one_int), method(u, 1)) << "the INTEGER overload";
  EXPECT_EQ(get_member_func(&u->info, "ST", 0xffff, one_int), method(u, 3));
  int32_t no = -1, scale = 0;
  TType *at = nullptr;
  EXPECT_TRUE(get_member_var_info(&u->info, "y", &no, &at, &scale));
  EXPECT_EQ(no, 1);
  EXPECT_FALSE(get_member_var_info(&u->info, "z", &no, &at, &scale));

  // get_constructor: the type by name through the door, then the
  // constructor of the type's own name that fits the arguments.
  static UdtObj *s_pt;
  s_pt = u;
  auto saved = g_prog_door.get_udt;
  g_prog_door.get_udt = [](int32_t, int32_t, const char *n, int) -> TType * {
    return std::string(n) == "pt" ? &s_pt->t.base : nullptr;
  };
  EXPECT_EQ(get_constructor(1, 1, "pt", one_int), method(u, 0));
  EXPECT_EQ(get_constructor(1, 1, "pt", nullptr), nullptr) << "no argument for its parameter";
  EXPECT_EQ(get_constructor(1, 1, "other", one_int), nullptr);
  g_prog_door.get_udt = saved;
}

TEST_F(UdtCompileTest, Body_SelfAttributesCallsAndStatics) {
  UdtObj *u = make(kPt);
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(body(u,
                 "CREATE TYPE BODY pt IS "
                 "MEMBER PROCEDURE mv(d INTEGER) IS v INTEGER; BEGIN v := x; v := SELF.y; SELF.st(d); SELF.mv('a'); mv('b'); "
                 "st(3); END; "
                 "MEMBER PROCEDURE mv(d VARCHAR) IS BEGIN NULL; END; "
                 "STATIC PROCEDURE st(a INTEGER) IS BEGIN NULL; END; END"),
            0)
      << (errors_.empty() ? "" : errors_[0].text);
  Procedure *mv = method(u, 1), *st = method(u, 3);
  EXPECT_EQ(mv->valid, 1);
  EXPECT_EQ(method(u, 0)->valid, 0) << "the constructor has no definition";
  std::string l = listing_of(*mv);
  EXPECT_NE(l.find("addr:[0,0] tid:[1001] name:[SELF]"), std::string::npos) << l;
  // x bare: SELF's attribute through LOAD_OBJ 0; SELF.st pops the object;
  // mv('b') inside the body passes SELF, st(3) nothing.
  EXPECT_EQ(code_lines(l, false),
            "5 LOAD_OBJ 0; 7 GET_OBJ_MEMBER FNO(0); 9 STO 2; 11 LOAD_VAR 0; 13 GET_OBJ_MEMBER FNO(1); 15 STO 2; "
            "17 LOAD_VAR 0; 19 POP; 20 LOAD_VAR 1; 22 PACK_CALL  ST; 25 POP; 26 LOAD_VAR 0; 28 CONST_STR 'a'; "
            "30 PACK_CALL  MV; 33 POP; 34 LOAD_OBJ 0; 36 CONST_STR 'b'; 38 PACK_CALL  MV; 41 POP; 42 CONST_I 3; "
            "44 PACK_CALL  ST; 47 POP")
      << l;
  std::string sl = listing_of(*st);
  EXPECT_EQ(sl.find("SELF"), std::string::npos) << "a static member has no SELF: " << sl;
  EXPECT_EQ(st->code, mv->code) << "one code array";

  // An unknown member 737; twice 359; undeclared 360.
  EXPECT_EQ(body(u, "CREATE TYPE BODY pt IS MEMBER PROCEDURE mv(d INTEGER) IS BEGIN SELF.nosuch(1); END; END"), 597);
  EXPECT_EQ(error_codes(errors_), (std::vector<int>{code_of(737)}));
  EXPECT_EQ(body(u,
                 "CREATE TYPE BODY pt IS STATIC PROCEDURE st(a INTEGER) IS BEGIN NULL; END; "
                 "STATIC PROCEDURE st(b INTEGER) IS BEGIN NULL; END; END"),
            359);
  EXPECT_EQ(body(u, "CREATE TYPE BODY pt IS MEMBER PROCEDURE st(a INTEGER) IS BEGIN NULL; END; END"), 360)
      << "st is declared static, not member";
}

// EXTEND on a nested table of objects names the element's attribute
// count; the element type is the object type being compiled.
TEST_F(UdtCompileTest, ExtendOfATableOfObjects) {
  UdtObj *u = make("CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER, MEMBER PROCEDURE grow)");
  ASSERT_NE(u, nullptr);
  // The attribute count comes through the stored-program door.
  ProgDoor saved = g_prog_door;
  install_udt_objects();
  int raised = body(u, "CREATE TYPE BODY pt IS MEMBER PROCEDURE grow IS TYPE tt IS TABLE OF pt; t tt; "
                       "BEGIN t.EXTEND; END; END");
  g_prog_door = saved;
  ASSERT_EQ(raised, 0) << (errors_.empty() ? "" : errors_[0].text);
  std::string l = listing_of(*method(u, 0));
  EXPECT_NE(l.find("APPEND_TAB_R  FN(2)"), std::string::npos) << l;
}


// Member functions return through RETURN; a bare attribute of SELF is
// assigned in place, a local of the same name hides it.
TEST_F(UdtCompileTest, Body_FunctionsAndBareSelfAssignment) {
  UdtObj *u = make("CREATE TYPE pt AS OBJECT (x INTEGER, y INTEGER, MEMBER FUNCTION total RETURN INTEGER, "
                   "MEMBER FUNCTION total(d INTEGER) RETURN INTEGER, MEMBER PROCEDURE put(a INTEGER), "
                   "STATIC FUNCTION one RETURN INTEGER)");
  ASSERT_NE(u, nullptr);
  ProgDoor saved = g_prog_door;
  install_udt_objects();  // SELF.y goes through the door
  int raised = body(u, "CREATE TYPE BODY pt IS MEMBER FUNCTION total RETURN INTEGER IS BEGIN RETURN x + y; END; "
                       "MEMBER FUNCTION total(d INTEGER) RETURN INTEGER IS BEGIN RETURN total() + d; END; "
                       "MEMBER PROCEDURE put(a INTEGER) IS y INTEGER; BEGIN x := a; y := 2; SELF.y := one(); END; "
                       "STATIC FUNCTION one RETURN INTEGER IS BEGIN RETURN 1; END; END");
  g_prog_door = saved;
  ASSERT_EQ(raised, 0) << (errors_.empty() ? "" : errors_[0].text);
  EXPECT_EQ(code_lines(listing_of(*method(u, 0)), false),
            "5 LOAD_OBJ 0; 7 GET_OBJ_MEMBER FNO(0); 9 LOAD_OBJ 0; 11 GET_OBJ_MEMBER FNO(1); 13 ADD_I; 14 RET(1)");
  EXPECT_EQ(code_lines(listing_of(*method(u, 1)), false), "24 LOAD_OBJ 0; 26 PACK_CALL  TOTAL; 29 LOAD_VAR 1; 31 ADD_I; 32 RET(1)")
      << "total() inside the body: the overload without parameters, on SELF";
  // x := a sets the attribute; y := 2 the local y; SELF.y the attribute.
  EXPECT_EQ(code_lines(listing_of(*method(u, 2)), false),
            "42 LOAD_OBJ 0; 44 LOAD_VAR 1; 46 SET_OBJ_MEMBER FNO(0); 49 CONST_I 2; 51 STO 2; 53 LOAD_OBJ 0; "
            "55 PACK_CALL  ONE; 58 SET_OBJ_MEMBER FNO(1)");
  EXPECT_EQ(code_lines(listing_of(*method(u, 3)), false), "69 CONST_I 1; 71 RET(1)");
  // A static member has no SELF: a bare attribute is no name there.
  EXPECT_EQ(body(u, "CREATE TYPE BODY pt IS STATIC FUNCTION one RETURN INTEGER IS BEGIN x := 1; RETURN 1; END; END"),
            597);
  EXPECT_EQ(error_codes(errors_), (std::vector<int>{code_of(CE_VAR_UNDEFINED)}));
}

}  // namespace
