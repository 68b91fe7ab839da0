// Calls as compiled routines list them: arguments matched by position and
// by name with defaults, OUT arguments by reference, nested routines,
// built-in functions and stored routines (through a stub of the
// stored-program door), and the errors of each.
#include <cstring>
#include <sstream>

#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "pl/runtime/procedure.h"
#include "pl_env.h"
#include "sql/analyze/cata_door.h"
#include "sql/analyze/prog_door.h"

namespace {

// A stored function SF(x INTEGER) RETURN INTEGER and a stored procedure
// SP(a INTEGER), as the door gives them once procedures are in the catalog.
struct StoredRoutines {
  // The program entries and parameter lists built below point into this same object, so a
  // StoredRoutines must stay where it was constructed. A copy would still refer to the records and
  // parameters of the original.
  Procedure sf_rec{}, sp_rec{};
  FParam x{}, a{};
  ProgProc sf{}, sp{};
  StoredRoutines() {
    sf_rec.name = (char *)"SF", sp_rec.name = (char *)"SP";
    // These ids come back in the dependency item that StoredCallsCarryTheRoutineAndItsDependency
    // checks: 9001 for SF, with database 2 and schema 3.
    sf_rec.proc_id = 9001, sf_rec.db_id = 2, sf_rec.schema_id = 3;
    sp_rec.proc_id = 9002, sp_rec.db_id = 2, sp_rec.schema_id = 3;
    x = FParam{"X", SysTypeI4, nullptr, -1, 1, {0, 0}};
    a = FParam{"A", SysTypeI4, nullptr, -1, 1, {0, 0}};
    sf = ProgProc{&sf_rec, "SF", SysTypeI4, -1, lappend(nullptr, &x), 0, 0};
    sp = ProgProc{&sp_rec, "SP", nullptr, -1, lappend(nullptr, &a), 0, 0};
  }
};
// The door's lambdas capture nothing, so they reach the running test's routines through this
// pointer. It is set only between SetUp and TearDown and owns nothing.
StoredRoutines *g_stored = nullptr;

class PlCallTest : public ::testing::Test {
 protected:
  // The types are set up first because the StoredRoutines constructor reads SysTypeI4 for its
  // parameters and the function's result. g_stored is filled before the stub that dereferences it
  // goes in.
  void SetUp() override {
    ensure_types();
    stored_ = std::make_unique<StoredRoutines>();
    g_stored = stored_.get();
    // The whole door is saved by value, so TearDown also undoes the second replacement of
    // open_procedure that Execute_DottedNames makes in its own body.
    saved_ = g_prog_door;
    // Only schema -1 is answered, which is what a name without a schema is looked up with here.
    // Names compare without case, and a null result means there is no such routine. The entries
    // handed out stay owned by the fixture.
    g_prog_door.open_procedure = [](int32_t, int32_t schema, const char *name, int) -> ProgProc * {
      if (schema != -1) return nullptr;
      if (strcasecmp(name, "SF") == 0) return &g_stored->sf;
      if (strcasecmp(name, "SP") == 0) return &g_stored->sp;
      return nullptr;
    };
  }
  // The door is put back before g_stored is cleared, so the stub is no longer reachable once the
  // pointer it uses is null.
  void TearDown() override {
    g_prog_door = saved_;
    g_stored = nullptr;
  }
  // Members are built in this order and destroyed in reverse, so the thread scope exists before
  // the other members and outlives all of them, the stored routines included.
  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
  ProgDoor saved_{};
  std::unique_ptr<StoredRoutines> stored_;
};

// The routine's own code between ADJ_SP and its RET_NULL.
std::string body(const Compiled &r) { return code_lines(listing_of(make_proc(r)), false); }

// The number before each instruction is its word offset in the code. CONST_I, LOAD_VAR and STO
// take two words, LCALL and CALL three, TYPE_CONVERT and SYS_CALL five, and POP one. In these rows
// the first nested routine starts seven words after the listed body: in the first row POP at 14
// ends at 15, and 15 + 7 gives ADDR[22]. Lengthening a row's body therefore moves its LCALL
// address as well.
TEST_F(PlCallTest, Golden_Calls) {
  struct Case {
    const char *what;
    const char *text;
    const char *code;
  } cases[] = {
      {"p(a, b, x DEFAULT 0) called with 1, 2 pushes 1, 2 and the default",
       "BEGIN PROCEDURE p(a INTEGER, b INTEGER, x INTEGER DEFAULT 0) IS BEGIN NULL; END; p(1, 2); END",
       "5 CONST_I 1; 7 CONST_I 2; 9 CONST_I 0; 11 LCALL  ADDR[22]  PROC_NO[1]; 14 POP"},
      {"b => 2, a => 1 pushes a's value first",
       "BEGIN PROCEDURE p(a INTEGER, b INTEGER) IS BEGIN NULL; END; p(b => 2, a => 1); END",
       "5 CONST_I 1; 7 CONST_I 2; 9 LCALL  ADDR[20]  PROC_NO[1]; 12 POP"},
      {"named with a default for the rest; a literal argument is converted at compile time",
       "BEGIN PROCEDURE p(a NUMERIC(10,2), b INTEGER DEFAULT 7) IS BEGIN NULL; END; p(a => 1); END",
       "5 CONST_N 1; 7 CONST_I 7; 9 LCALL  ADDR[20]  PROC_NO[1]; 12 POP"},
      {"OUT given a variable: L_REF; a record field: GET_REC_MEMBER_PTR, L_REF0; a constant: its value",
       "DECLARE r INTEGER; TYPE rt IS RECORD (f INTEGER, g INTEGER); rv rt; "
       "BEGIN PROCEDURE p(o OUT INTEGER) IS BEGIN NULL; END; p(r); p(rv.g); p(3); END",
       "5 INIT_REC ADDR(1) FN(2); 8 L_REF 0; 10 LCALL  ADDR[36]  PROC_NO[1]; 13 POP; 14 LOAD_OBJ 1; "
       "16 GET_REC_MEMBER_PTR FNO(1); 18 L_REF0; 19 LCALL  ADDR[36]  PROC_NO[1]; 22 POP; 23 CONST_I 3; "
       "25 LCALL  ADDR[36]  PROC_NO[1]; 28 POP"},
      {"IN OUT given a CONSTANT passes its value",
       "DECLARE k CONSTANT INTEGER := 4; BEGIN PROCEDURE p(o IN OUT INTEGER) IS BEGIN NULL; END; p(k); END",
       "5 CONST_I 4; 7 STO 0; 9 LOAD_VAR 0; 11 LCALL  ADDR[22]  PROC_NO[1]; 14 POP"},
      {"a function's value converted where it is used",
       "DECLARE n BIGINT; BEGIN FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN NULL; END; n := f(2); END",
       "5 CONST_I 2; 7 LCALL  ADDR[24]  PROC_NO[1]; 10 TYPE_CONVERT FROM 5(-1) TO 6(-1); 15 STO 0"},
      {"stored function and procedure: CALL with the routine; a built-in: SYS_CALL",
       "DECLARE r INTEGER; BEGIN r := sf(1); sp(2); r := abs(r); END",
       "5 CONST_I 1; 7 CALL  SF; 10 STO 0; 12 CONST_I 2; 14 CALL  SP; 17 POP; 18 LOAD_VAR 0; "
       "20 SYS_CALL {p} PN(1) TYPE(5); 25 STO 0"},
      {"local variables hide a stored function and a built-in of their names",
       "DECLARE r INTEGER; sf INTEGER; abs INTEGER; BEGIN r := sf; r := abs; END",
       "5 LOAD_VAR 1; 7 STO 0; 9 LOAD_VAR 2; 11 STO 0"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    // A compilation that raised has no listing worth comparing, so this check ends the test, while
    // a wrong error list or listing lets the remaining rows run.
    ASSERT_EQ(r.raised, 0);
    // The text after << is evaluated only when the check fails, that is when there is at least one
    // error, so errors[0] is not touched on an empty list.
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].text;
    EXPECT_EQ(body(r), k.code);
  }
}

TEST_F(PlCallTest, StoredCallsCarryTheRoutineAndItsDependency) {
  Compiled r = compile_text("DECLARE v INTEGER; BEGIN v := sf(1) + sf(2); END");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].text;
  // CALL's two operand words are the routine's record.
  EXPECT_EQ(r.c.code[7], OP_CALL);
  // CONST_I 1 fills words 5 and 6, so CALL stands at 7 and its pointer begins at 8. The code holds
  // the address of the fixture's own record, not of a copy, so it is good only while stored_
  // lives.
  EXPECT_EQ(get_code_ptr(r.c.code, 8), (void *)&stored_->sf_rec);
  // One dependency item for the two calls, kind 7, with the record's ids.
  int n = 0;
  for (List *l = r.c.depends; l; l = l->next) {
    auto *d = (DependItem *)lfirst(l);
    // Items of other kinds are passed over, so the count below concerns routines alone and fails
    // if the second call to SF adds an item of its own.
    if (d->obj_kind != 7) continue;
    ++n;
    EXPECT_EQ(d->obj_id, 9001);
    EXPECT_EQ(d->db_id, 2);
    EXPECT_EQ(d->schema_id, 3);
  }
  EXPECT_EQ(n, 1);
}

// The code is only compiled and listed, so q's recursion needs no end condition.
TEST_F(PlCallTest, NestedRoutines_RecursionAndCallsBeforeTheBody) {
  // q calls r before r's body exists (patched), and itself (its own entry).
  Compiled r = compile_text("CREATE PROCEDURE p IS BEGIN PROCEDURE q(n INTEGER) IS BEGIN r(n); q(n - 1); END; "
                            "PROCEDURE r(m INTEGER) IS BEGIN NULL; END; q(3); END");
  ASSERT_EQ(r.raised, 0);
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].text;
  // The true argument keeps the nested routines' lines, which body() leaves out.
  std::string all = code_lines(listing_of(make_proc(r)), true);
  // A call's address is that of the SUBPROC header, two words before ADJ_SP: q calls itself at 21
  // while its ADJ_SP is at 23. The call at 28 must already show 44, although r's header was placed
  // there only after q had been compiled.
  EXPECT_NE(all.find("SUBPROC[1]:Q; 23 ADJ_SP LVAR_NUM(0) ARG_NUM(1); 26 LOAD_VAR 0; 28 LCALL  ADDR[44]  PROC_NO[2]; "
                     "31 POP; 32 LOAD_VAR 0; 34 CONST_I 1; 36 SUB_I; 37 LCALL  ADDR[21]  PROC_NO[1]"),
            std::string::npos)
      << all;
  // This ties the patched address to its target: 44 in q's call is right only if r's header really
  // stands at 44.
  EXPECT_NE(all.find("44 SUBPROC[2]:R"), std::string::npos) << all;
}

TEST_F(PlCallTest, ArgumentErrors) {
  const char *decl = "DECLARE r INTEGER; n NUMERIC(10,2); BEGIN PROCEDURE p(a INTEGER, b INTEGER) IS BEGIN NULL; END; "
                     "PROCEDURE q(o OUT NUMERIC) IS BEGIN NULL; END; ";
  // Each call is placed after the shared declarations and closed with END, so a row differs from a
  // valid block only in the one call it tests.
  struct Case {
    const char *what;
    const char *call;
    int error;
    const char *text;  // a word the message must hold, or null
  } cases[] = {
      {"three arguments for two parameters", "p(1, 2, 3);", 532, "P"},
      {"a named argument after a positional one", "p(1, b => 2);", 1076, nullptr},
      {"a positional argument after a named one", "p(a => 1, 2);", 1076, nullptr},
      {"only b named, a without default", "p(b => 2);", 1077, "A"},
      {"a named argument naming no parameter", "p(a => 1, bb => 2);", 753, "BB"},
      {"OUT NUMERIC given an INTEGER variable", "q(r);", 734, "Q"},
      {"an argument of no type", "p(1, nosuch);", 245, nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::string text = std::string(decl) + k.call + " END";
    Compiled r = compile_text(text.c_str());
    EXPECT_EQ(r.raised, 0);
    // The full list is compared, so a second error following from the first fails the row too. The
    // check is fatal because errors[0] is read below and needs exactly this one entry.
    ASSERT_EQ(error_codes(r.errors), std::vector<int>{code_of(k.error)});
    if (k.text) {
      EXPECT_NE(r.errors[0].text.find(k.text), std::string::npos) << r.errors[0].text;
    }
  }
  // The right type by reference: no error.
  Compiled ok = compile_text((std::string(decl) + "q(n); END").c_str());
  EXPECT_TRUE(ok.errors.empty());
}

// A type's name used like a function builds a value of that type. In the first row the literal 2
// is an INTEGER and field g a BIGINT, so it is converted at offset 12, before BUILD_REC gathers
// the two values; 1 already has f's type and needs nothing.
TEST_F(PlCallTest, DefaultConstruction) {
  struct Case {
    const char *what;
    const char *text;
    const char *code;  // null: not compared
    std::vector<int> errors;
  } cases[] = {
      {"a record from its fields' values, each converted to its field",
       "DECLARE TYPE rt IS RECORD (f INTEGER, g BIGINT); rv rt; BEGIN rv := rt(1, 2); END",
       "5 INIT_REC ADDR(0) FN(2); 8 CONST_I 1; 10 CONST_I 2; 12 TYPE_CONVERT FROM 5(-1) TO 6(-1); "
       "17 BUILD_REC FN(2); 19 STO_REC 0",
       {}},
      {"a varray: its limit, the value count, the element type",
       "DECLARE TYPE vt IS VARRAY(3) OF INTEGER; v vt; BEGIN v := vt(1, 2); END", nullptr, {}},
      {"a record of three fields from two values", "DECLARE TYPE rt IS RECORD (f INTEGER, g INTEGER, h INTEGER); "
       "rv rt; BEGIN rv := rt(1, 2); END", nullptr, {738}},
      {"a varray limited to 3 from four values",
       "DECLARE TYPE vt IS VARRAY(3) OF INTEGER; v vt; BEGIN v := vt(1, 2, 3, 4); END", nullptr, {746}},
      {"a named value", "DECLARE TYPE vt IS VARRAY(3) OF INTEGER; v vt; BEGIN v := vt(a => 1); END", nullptr,
       {1080}},
      {"a value that does not convert to the field",
       "DECLARE TYPE rt IS RECORD (f DATE); rv rt; b BOOLEAN; BEGIN rv := rt(b); END", nullptr, {739}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
    if (k.code) {
      EXPECT_EQ(body(r), k.code);
    }
  }
  // The varray row above compares only the errors, so its instruction is looked for here as a part
  // of the listing: limit 3, two values given, and element type 5, the same number TYPE_CONVERT
  // shows for INTEGER.
  Compiled v = compile_text("DECLARE TYPE vt IS VARRAY(3) OF INTEGER; v vt; BEGIN v := vt(1, 2); END");
  EXPECT_NE(body(v).find("BUILD_VARRAY SIZE(3) NUM(2) MEMBER_TID(5)"), std::string::npos) << body(v);
}

}  // namespace

namespace {

// The 2 and the 77 return as the two constants pushed for NEXTVAL, and the 77 again as the
// dependency's object id. It has static lifetime because the door hands out its address.
CataSeq g_seq{2, 77, 3, 1};

// EXECUTE's name is one word with its dots ("s1.sp"): split, it is a
// schema's routine like any qualified name; the value the call leaves is
// dropped.
TEST_F(PlCallTest, Execute_DottedNames) {
  // S1 is schema 5 and any other name gives 0, which the stub below refuses. EXECUTE s1.sp(2) can
  // thus succeed only if the word was split: the undivided "s1.sp" matches neither SF nor SP.
  g_cata_door.get_schema_id = [](int32_t, const char *name) -> int32_t { return strcasecmp(name, "S1") == 0 ? 5 : 0; };
  // This replaces the stub from SetUp, which answers schema -1 alone. Keeping -1 here lets the row
  // without a dot take its usual path.
  g_prog_door.open_procedure = [](int32_t, int32_t schema, const char *name, int) -> ProgProc * {
    if (schema != -1 && schema != 5) return nullptr;
    if (strcasecmp(name, "SF") == 0) return &g_stored->sf;
    if (strcasecmp(name, "SP") == 0) return &g_stored->sp;
    return nullptr;
  };
  struct Case {
    const char *what;
    const char *text;
    const char *code;  // null: not compared
    std::vector<int> errors;
  } cases[] = {
      {"EXECUTE s1.sp(2) calls the schema's procedure", "BEGIN EXECUTE s1.sp(2); END", "5 CONST_I 2; 7 CALL  SP; 10 POP",
       {}},
      {"CALL s1.sf(1) drops the function's value", "BEGIN CALL s1.sf(1); END", "5 CONST_I 1; 7 CALL  SF; 10 POP", {}},
      {"EXECUTE sp(2), no dot, as before", "BEGIN EXECUTE sp(2); END", "5 CONST_I 2; 7 CALL  SP; 10 POP", {}},
      {"a dotted name that is nothing", "BEGIN EXECUTE nosuch.sp(2); END", nullptr, {309}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
    if (k.code) {
      EXPECT_EQ(body(r), k.code);
    }
  }
}

TEST_F(PlCallTest, SequenceNextValueAndQualifiedNames) {
  // The fixture saves only the stored-program door, so this test keeps the catalog door itself and
  // restores it on its last line. A fatal assertion placed directly in this body would return
  // before that line.
  CataDoor saved = g_cata_door;
  // The database and schema arguments are ignored; the name alone decides. The CURRVAL row
  // therefore finds its sequence and still ends in 309, because of the word after the dot.
  g_cata_door.open_sequence = [](int32_t, int32_t, const char *name, int) -> CataSeq * {
    return strcasecmp(name, "SEQ") == 0 ? &g_seq : nullptr;
  };
  struct Case {
    const char *what;
    const char *text;
    const char *code;  // null: not compared
    std::vector<int> errors;
  } cases[] = {
      {"seq.NEXTVAL: the sequence's database and id, the next-value built-in, BIGINT",
       "DECLARE n BIGINT; BEGIN n := seq.nextval; END", "5 CONST_I 2; 7 CONST_I 77; 9 SYS_CALL {p} PN(2) TYPE(6); 14 STO 0",
       {}},
      {"seq.CURRVAL is not recognised", "DECLARE n BIGINT; BEGIN n := seq.CURRVAL; END", nullptr, {309}},
      {"a dotted name that is nothing", "DECLARE n BIGINT; BEGIN n := nosuch.thing; END", nullptr, {309}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
    if (k.code) {
      EXPECT_EQ(body(r), k.code);
    }
  }
  // The row above spells nextval in small letters and this text in capitals, so both spellings are
  // compiled.
  Compiled r = compile_text("DECLARE n BIGINT; BEGIN n := seq.NEXTVAL; END");
  bool dep = false;
  // One matching item anywhere in the list is enough; unlike the test for stored functions, this
  // one does not count duplicates.
  for (List *l = r.c.depends; l; l = l->next)
    dep |= ((DependItem *)lfirst(l))->obj_kind == 8 && ((DependItem *)lfirst(l))->obj_id == 77;
  EXPECT_TRUE(dep);
  g_cata_door = saved;
}

}  // namespace

namespace {

// A request's bind value read by an anonymous block is a constant of its
// own type; stored code never reads one (it is compiled again at each
// load, under whatever request loads it).
TEST_F(PlCallTest, BindMarkersAsValues) {
  // Every row compiles under the same seven request parameters, A to G. The first row shows the
  // order of lookup: the procedure's own a is loaded from its slot, though the request's A would
  // give CONST_I 7. The :8 row is the first number past the end.
  struct Case {
    const char *what;
    const char *text;
    const char *code;
    std::vector<int> errors;
  } cases[] = {
      {":a of the routine's own parameter", "CREATE PROCEDURE p(a INTEGER) IS n INTEGER; BEGIN n := :a; END",
       "5 LOAD_VAR 0; 7 STO 1", {}},
      {":a by name, an INTEGER", "DECLARE n INTEGER; BEGIN n := :a; END", "5 CONST_I 7; 7 STO 0", {}},
      {":2 by number, a CHAR", "DECLARE s VARCHAR(8); BEGIN s := :2; END", "5 CONST_STR 'xy'; 7 STO_STR TO(0) PRECI(8)",
       {}},
      {"a BIGINT", "DECLARE n BIGINT; BEGIN n := :3; END", "5 CONST_L 5000000000; 8 STO 0", {}},
      {"a NULL keeps its type", "DECLARE n INTEGER; BEGIN n := :4 + 1; END", "5 CONST_NULL; 6 CONST_I 1; 8 ADD_I; 9 STO 0",
       {}},
      {"a BOOLEAN", "DECLARE b BOOLEAN; BEGIN b := :5; END", "5 CONST_BOOL TRUE; 7 STO 0", {}},
      {"a NUMERIC has no constant instruction: 303 (then the assignment's 759)",
       "DECLARE n INTEGER; BEGIN n := :6; END", nullptr, {303, 759}},
      {"a DATE keeps its type", "DECLARE d DATE; BEGIN d := :7; END", "5 CONST_I 738000; 7 STO 0", {}},
      {":8 with seven request parameters", "DECLARE n INTEGER; BEGIN n := :8; END", nullptr, {731}},
      {":x without such a request parameter", "DECLARE n INTEGER; BEGIN n := :x; END", nullptr, {730}},
      {"a request parameter with a member", "DECLARE n INTEGER; BEGIN n := :a.f; END", nullptr, {729}},
      {"a stored procedure never reads the request's :a",
       "CREATE PROCEDURE p IS n INTEGER; BEGIN n := :a; END", nullptr, {730}},
      {"nor its :1", "CREATE PROCEDURE p IS n INTEGER; BEGIN n := :1; END", nullptr, {731}},
  };
  // The entries start zeroed, and the fourth, D, gets a type but no value. That is the NULL the
  // row with :4 expects, still typed as INTEGER so that ADD_I is chosen.
  ParamEntry params[7] = {};
  const int32_t tids[7] = {TID_I4, TID_CHAR, TID_I8, TID_I4, TID_BOOL, TID_NUM, TID_DATE};
  const char *names[7] = {"A", "B", "C", "D", "E", "F", "G"};
  for (int i = 0; i < 7; ++i) {
    params[i].type_id = tids[i];
    params[i].name = (char *)names[i];
  }
  var_set_scalar<int32_t>(&params[0].val, 7);
  var_point_bytes(&params[1].val, "xy", 2);
  // The value does not fit in 32 bits, so its constant takes two operand words: CONST_L at 5 is
  // followed by STO at 8, where a CONST_I would end at 7.
  var_set_scalar<int64_t>(&params[2].val, 5000000000LL);
  var_set_bool(&params[4].val, 1);
  var_point_bytes(&params[5].val, "\x01\x02\x03", 3);
  var_set_scalar<int32_t>(&params[6].val, 738000);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    // The thread is lent this function's local array for the compilation alone. It is taken back
    // before the checks, so no pointer to the array remains when the function returns, and the
    // listing is made without any request parameters.
    curr_thd->params = params;
    curr_thd->param_num = 7;
    Compiled r = compile_text(k.text);
    curr_thd->params = nullptr;
    curr_thd->param_num = 0;
    expect_outcome(r, 0, k.errors);
    if (k.code) {
      EXPECT_EQ(body(r), k.code);
    }
  }
}

}  // namespace
