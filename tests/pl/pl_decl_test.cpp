// Declarations, scopes and names; written types; type-only compilation and
// conversions; data-area items.
#include <cstring>

#include "base/thd.h"
#include "pl/compiler/comp_int.h"
#include "pl_env.h"
#include "sql/analyze/cata_door.h"
#include "sql/plan/plan_node.h"
#include "types/decimal.h"

namespace {

// A compiler over a routine's node, for calling the declaration and name
// functions directly: the routine's scope is pushed and its parameters
// have their slots.
class Bench {
 public:
  // A constructor cannot use the ASSERT macros, which return a value-less result from a void
  // function. A text that does not parse is therefore reported and leaves `def` null with no scope
  // pushed, and tests check `def` before going on.
  explicit Bench(const char *routine_text) {
    // Counts, lists and flags of the compiler must start at zero. The cast to void * states that a
    // class object is cleared on purpose.
    memset((void *)&c, 0, sizeof c);
    c.code = (int32_t *)mc_alloc0(curr_mem(), CODE_STEP);
    // code_size is in bytes, like the size given to the allocator, whereas code_count counts
    // 32-bit words.
    c.code_size = CODE_STEP;
    c.data = (uint8_t *)mc_alloc0(curr_mem(), DATA_STEP);
    c.data_size = DATA_STEP;
    Node *stmt = parse_one(routine_text);
    def = stmt ? routine_of(stmt) : nullptr;
    EXPECT_NE(def, nullptr) << routine_text;
    if (!def) return;
    // The order matters: the routine's state holds next_slot, from which slots are given, and the
    // scope has to be open before the parameters are entered as its names.
    attach_proc_state(&c, def);
    push_scope(&c, (Node *)def);
    for (List *l = def->args; l; l = l->next) compile_proc_arg(&c, (FuncArg *)lfirst(l));
  }
  ~Bench() {
    // The nodes are not owned by the Bench, so the link put on them is taken off when the compiler
    // goes away. Walking the list rather than `def` covers a compiler that holds several routines.
    for (List *l = c.proc_states; l; l = l->next) ((ProcDef *)lfirst(l))->x_word1 = nullptr;
  }
  // A copy would share the code and data areas and the list of routines, and both destructors
  // would work on the same nodes.
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;

  // The declarations of `text` ("DECLARE ... BEGIN NULL; END"), in order.
  static std::vector<VarDef *> decls(const char *text) {
    // The nodes are parsed but not compiled. A test enters them into its own compiler one by one
    // with compile_vardef, which is what gives them a slot. A text that fails to parse yields an
    // empty vector.
    std::vector<VarDef *> v;
    Node *stmt = parse_one(text);
    ProcDef *d = stmt ? routine_of(stmt) : nullptr;
    EXPECT_NE(d, nullptr) << text;
    for (List *l = d ? d->var_defs : nullptr; l; l = l->next) v.push_back((VarDef *)lfirst(l));
    return v;
  }

  // There is no matching close: a test clears the top entry of scope_vars and then lowers
  // scope_depth.
  void open_block() { push_scope(&c, (Node *)make_node<StmtBlock>()); }

  Compiler c;
  // Null when the text did not parse.
  ProcDef *def = nullptr;
};

// These tests call compiler functions directly, so errors land in the thread's record and not in a
// Compiled result. Clearing it before and after keeps one test's errors out of the next.
class PlDeclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    clear_error();
  }
  void TearDown() override { clear_error(); }
  // Codes accumulate in the order recorded until clear_error, so a test clears between steps that
  // it checks separately.
  std::vector<int> errors() { return error_codes(recorded_errors()); }

  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

// Follows one name through three states: declared in the routine, hidden by a block, and visible
// again once the block is closed. Slots tell the declarations apart, since the names are equal.
TEST_F(PlDeclTest, Scopes_InnerHidesOuterDuplicatesAreRefused) {
  Bench b("CREATE PROCEDURE p(a INTEGER) IS BEGIN NULL; END");
  ASSERT_NE(b.def, nullptr);
  std::vector<VarDef *> top = Bench::decls("DECLARE x INTEGER; x INTEGER; a INTEGER; BEGIN NULL; END");
  compile_vardef(&b.c, top[0]);
  EXPECT_EQ(top[0]->x_int, 1);  // after the parameter's slot 0
  compile_vardef(&b.c, top[1]);
  compile_vardef(&b.c, top[2]);
  EXPECT_EQ(errors(), (std::vector<int>{code_of(751)}));  // one text a routine: x and a alike
  clear_error();

  // A block inside: its own x hides the routine's, a may be declared.
  b.open_block();
  std::vector<VarDef *> inner = Bench::decls("DECLARE x VARCHAR(5); a BIGINT; BEGIN NULL; END");
  compile_vardef(&b.c, inner[0]);
  compile_vardef(&b.c, inner[1]);
  EXPECT_TRUE(errors().empty());
  // Asked for in upper case although declared in lower case: lookup ignores case.
  PlDType x = get_var_dtype(&b.c, "X");
  EXPECT_EQ(x.pos, inner[0]->x_int);
  EXPECT_EQ(x.type->type_id, TID_CHAR);
  EXPECT_EQ(x.prec, 5);
  EXPECT_EQ(get_var_dtype(&b.c, "a").type->type_id, TID_I8);
  EXPECT_EQ(get_var_node(&b.c, "x"), (Node *)inner[0]);

  // Out of the block the routine's own declarations are seen again.
  b.c.scope_vars[b.c.scope_depth - 1] = nullptr;
  // The entry is cleared first, while scope_depth - 1 still names the block. The other way round,
  // the routine's own declarations would be wiped.
  --b.c.scope_depth;
  EXPECT_EQ(get_var_dtype(&b.c, "x").pos, top[0]->x_int);
  PlDType a = get_var_dtype(&b.c, "a");
  // Slot 0 is the parameter's, so the refused variable of the same name has not replaced it.
  EXPECT_EQ(a.pos, 0);
  EXPECT_TRUE(a.read_only);  // an IN parameter
  // An unknown name is answered by a null type; the caller decides whether that is an error.
  EXPECT_EQ(get_var_dtype(&b.c, "nosuch").type, nullptr);
}

TEST_F(PlDeclTest, Scopes_ReadOnlyFlags) {
  Bench b("CREATE PROCEDURE p(i INTEGER, o OUT INTEGER, io IN OUT INTEGER) IS BEGIN NULL; END");
  ASSERT_NE(b.def, nullptr);
  std::vector<VarDef *> d = Bench::decls("DECLARE k CONSTANT INTEGER := 1; v INTEGER; BEGIN NULL; END");
  compile_vardef(&b.c, d[0]);
  compile_vardef(&b.c, d[1]);
  struct Row {
    const char *name;
    bool read_only;
  } rows[] = {{"i", true}, {"o", false}, {"io", false}, {"k", true}, {"v", false}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    PlDType t = get_var_dtype(&b.c, r.name);
    ASSERT_NE(t.type, nullptr);
    EXPECT_EQ(t.read_only, r.read_only);
  }
  // Parameters are numbered from 0 in the order written, so the third has slot 2. The function
  // looks at parameters alone, which is why the constant k is not found although get_var_dtype
  // knows it.
  EXPECT_EQ(get_fparam_dtype(&b.c, "io").pos, 2);
  EXPECT_EQ(get_fparam_dtype(&b.c, "k").type, nullptr);  // not a parameter
}

// A variable of an enclosing routine is addressed by the PL_PARENT_VAR flag, the number of the
// owning routine shifted left by 12, and the slot. Here x gives 0 << 12 | 1 and y gives 1 << 12 |
// 0. The cast to int32_t matches the signed number in the listing.
TEST_F(PlDeclTest, NestedRoutines_ReachTheParentsTopLevelWithBit31) {
  const char *text =
      "CREATE PROCEDURE p(a INTEGER) IS x INTEGER; BEGIN "
      "PROCEDURE q IS y INTEGER; BEGIN x := 1; PROCEDURE r IS BEGIN y := 2; q.y := 3; END; NULL; END; NULL; END";
  Compiled r = compile_text(text);
  ASSERT_EQ(r.raised, 0);
  EXPECT_TRUE(r.errors.empty());
  std::string l = listing_of(make_proc(r));
  // x: routine 0 slot 1; y: routine 1 slot 0.
  EXPECT_NE(l.find("STO " + std::to_string((int32_t)(PL_PARENT_VAR | 1u))), std::string::npos) << l;
  EXPECT_NE(l.find("STO " + std::to_string((int32_t)(PL_PARENT_VAR | 1u << 12))), std::string::npos) << l;

  // A variable of a block of the parent is not seen from a nested routine.
  Bench b("CREATE PROCEDURE p IS BEGIN NULL; END");
  ASSERT_NE(b.def, nullptr);
  std::vector<VarDef *> d = Bench::decls("DECLARE tv INTEGER; bv INTEGER; BEGIN NULL; END");
  compile_vardef(&b.c, d[0]);
  // The parent's blocks are closed when its nested routines compile.
  b.open_block();
  compile_vardef(&b.c, d[1]);
  // Closes the block by hand, leaving the parent in the state in which a nested routine would find
  // it: top level open, block gone.
  b.c.scope_vars[b.c.scope_depth - 1] = nullptr;
  --b.c.scope_depth;
  auto *q = make_node<ProcDef>();
  q->name = (char *)"Q";
  // Builds by hand what a nested routine needs for lookup: a link to its parent, a number
  // different from the parent's 0, and a scope of its own on top.
  attach_proc_state(&b.c, q)->parent = b.def;
  proc_state(q)->routine_no = 1;
  push_scope(&b.c, (Node *)q);
  // tv is slot 0 of routine 0, so nothing but the flag remains.
  EXPECT_EQ(get_var_dtype(&b.c, "tv").pos, (int32_t)(PL_PARENT_VAR | 0u));
  EXPECT_EQ(get_var_dtype(&b.c, "bv").type, nullptr);
}

// Package-level variables keep the slot the package compiler gave them.
TEST_F(PlDeclTest, PackageVariables_SlotGivenDuplicatesRefused) {
  Compiler c{};
  c.code = (int32_t *)mc_alloc0(curr_mem(), CODE_STEP);
  c.code_size = CODE_STEP;
  c.data = (uint8_t *)mc_alloc0(curr_mem(), DATA_STEP);
  c.data_size = DATA_STEP;
  std::vector<VarDef *> d = Bench::decls("DECLARE v INTEGER := 7; V BIGINT; w NOSUCH; BEGIN NULL; END");
  // The slots are set before compiling and lie far from 0, where a routine's own numbering starts.
  // A slot handed out by the compiler itself would show up at once.
  d[0]->x_int = 4100;
  d[1]->x_int = 4101;
  d[2]->x_int = 4102;
  compile_pack_vardef(&c, d[0]);
  // The initial value is compiled at the declaration: load 7, then store it in the given slot.
  EXPECT_EQ(words_of(c), (std::vector<int32_t>{OP_CONST_I, 7, OP_STO, 4100}));
  EXPECT_TRUE(errors().empty());
  // V differs from v in case and type, and is still refused, because the name alone counts.
  compile_pack_vardef(&c, d[1]);
  EXPECT_EQ(errors(), (std::vector<int>{code_of(751)}));
  clear_error();
  compile_pack_vardef(&c, d[2]);
  EXPECT_EQ(errors(), (std::vector<int>{code_of(70)}));
  EXPECT_EQ(length(c.pack_decls), 1);  // the failed ones are not declared
  PlDType v = get_var_dtype(&c, "v");
  // The lookup finds the package variable with no routine scope open, and the duplicate has
  // changed neither its slot nor its type.
  EXPECT_EQ(v.pos, 4100);
  EXPECT_EQ(v.type, SysTypeI4);
}

// The names are matched in any case. Known ones are numbered from 1, which leaves 0, together with
// a null type, to mean that the name is not one of them.
TEST_F(PlDeclTest, GlobalStatusNames) {
  struct Row {
    const char *name;
    int32_t pos, type_id;
  } rows[] = {{"error", 1, TID_I4},    {"ROWCOUNT", 2, TID_I4},   {"Fetch_Status", 3, TID_I4},
              {"IDENTITY", 4, TID_I8}, {"trancount", 5, TID_I8}, {"OTHER", 0, 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    PlDType d = get_gvar_dtype(r.name);
    EXPECT_EQ(d.pos, r.pos);
    EXPECT_EQ(d.type ? d.type->type_id : 0, r.type_id);
  }
}

// Checks the listing and the errors together, as a failing declaration can still produce code: the
// row with error 980 keeps its INIT_REC. Field numbers count from 0, so the default of b, the
// second field, is set with FNO(1). The precision word of NUMERIC(10,2) is 10 << 16 | 2 = 655362.
TEST_F(PlDeclTest, Declarations_InitialisationByKind) {
  struct Case {
    const char *what;
    const char *text;
    const char *listing_part;  // null: none expected
    std::vector<int> errors;
  } cases[] = {
      {"record defaults: INIT_REC, LOAD_VAR, the constant, SET_REC_MEMBER",
       "DECLARE TYPE rt IS RECORD(a INTEGER, b INTEGER := 5); r rt; BEGIN NULL; END",
       "INIT_REC ADDR(0) FN(2)\r\n\t8\tLOAD_VAR 0\r\n\t10\tCONST_I 5\r\n\t12\tSET_REC_MEMBER FNO(1)", {}},
      {"a field default that is an expression is 980",
       "DECLARE TYPE rt IS RECORD(a INTEGER := 1 + 2); r rt; BEGIN NULL; END", "INIT_REC ADDR(0) FN(1)", {980}},
      {"nested table", "DECLARE TYPE t IS TABLE OF BIGINT; v t; BEGIN NULL; END", "INIT_TAB ADDR(0) TYPE_ID(6)", {}},
      {"index-by table", "DECLARE TYPE t IS TABLE OF INTEGER INDEX BY INTEGER; v t; BEGIN NULL; END",
       "INIT_ITAB ADDR(0) MEMBER_TID(5) KEY_TID(5)", {}},
      {"varray", "DECLARE TYPE t IS VARRAY(7) OF DOUBLE; v t; BEGIN NULL; END",
       "INIT_VARRAY ADDR(0) SIZE(7) MEMBER_TID(9)", {}},
      {"a NULL initial value stores nothing", "DECLARE v INTEGER := NULL; BEGIN NULL; END", nullptr, {}},
      {"an initial value that does not convert is 752",
       "DECLARE TYPE rt IS RECORD(a INTEGER); r rt; i INTEGER := r; BEGIN NULL; END", nullptr, {752}},
      {"an unknown type is 70 (1012 at the same place is not repeated)", "DECLARE x NOSUCH; BEGIN NULL; END",
       nullptr, {70}},
      {"TABLE OF an unknown type is 674", "DECLARE TYPE t IS TABLE OF NOSUCH; BEGIN NULL; END", nullptr, {70}},
      {"a key type without comparison is 736", "DECLARE TYPE t IS TABLE OF INTEGER INDEX BY BLOB; BEGIN NULL; END",
       nullptr, {736}},
      {"TYPE twice and TYPE INTEGER are 485",
       "DECLARE TYPE t IS TABLE OF INTEGER; TYPE t IS TABLE OF INTEGER; TYPE integer IS VARRAY(2) OF INTEGER; "
       "BEGIN NULL; END",
       nullptr, {485, 485}},
      {"a declared scalar type keeps its precision word",
       "DECLARE TYPE money IS NUMERIC(10,2); m money := 1; BEGIN NULL; END", "STO_N 0 PRECI(655362)", {}},
      {"%TYPE of NUMERIC(10,2) keeps the precision word", "DECLARE z NUMERIC(10,2); w z%TYPE := 1; BEGIN NULL; END",
       "STO_N 1 PRECI(655362)", {}},
      {"%TYPE of a record field", "DECLARE TYPE rt IS RECORD(f VARCHAR(3)); r rt; s r.f%TYPE := 'x'; BEGIN NULL; END",
       "STO_STR TO(1) PRECI(3)", {}},
      {"%TYPE of an unknown name is 674", "DECLARE s nosuch%TYPE; BEGIN NULL; END", nullptr, {674}},
      {"%ROWTYPE of an unknown name is 674", "DECLARE s nosuch%ROWTYPE; BEGIN NULL; END", nullptr, {674}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
    std::string l = listing_of(make_proc(r));
    if (k.listing_part) {
      EXPECT_NE(l.find(k.listing_part), std::string::npos) << l;
    } else {
      // Searching for the bare letters covers STO_N and STO_STR as well, so no kind of store may
      // appear.
      EXPECT_EQ(l.find("STO"), std::string::npos) << l;
    }
  }
}

TEST_F(PlDeclTest, RefCursorVariables_HaveTheirOwnType) {
  std::vector<Node *> d;
  Compiled r = compile_text("DECLARE TYPE rc IS REF CURSOR; a rc; b rc; BEGIN NULL; END", &d);
  ASSERT_EQ(r.raised, 0);
  EXPECT_TRUE(r.errors.empty());
  // The TYPE declaration is an entry too, so the variables are entries 1 and 2. The size is
  // asserted before they are indexed.
  ASSERT_EQ(d.size(), 3u);
  auto *a = (VarDef *)d[1], *b = (VarDef *)d[2];
  ASSERT_TRUE(is_a(a, T_VarDef) && is_a(b, T_VarDef));
  TType *ta = typenam_type(a->type), *tb = typenam_type(b->type);
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(ta->type_id, TID_REFCUR);
  // Compares the objects, not their contents: two variables of one declared type must not share
  // it, or a change made for one cursor would show in the other.
  EXPECT_NE(ta, tb);
}

// %ROWTYPE and table.column%TYPE through the catalog's door.
TEST_F(PlDeclTest, RowTypes_FromTablesAndCursors) {
  // Static, so that the lambda below can return the table without capturing it. A lambda with
  // captures would not convert to the plain function pointer of the door.
  static CataCol cols[2] = {};
  cols[0].name = "ID";
  cols[0].type = SysTypeI4;
  cols[0].prec = -1;
  cols[1].name = "NAME";
  cols[1].type = SysTypeChar;
  cols[1].prec = 12;
  cols[1].not_null = 1;
  static CataTable emp = {};
  emp.obj_id = 1234;
  emp.name = "EMP";
  emp.col_num = 2;
  emp.cols = cols;
  // The door is global to the program, so the whole of it is saved here and put back after the
  // catalog cases.
  CataDoor saved = g_cata_door;
  g_cata_door.open_table = [](int32_t, const char *name, int, int32_t) -> CataTable * {
    // A qualified name arrives as one string with its dot, hence the two spellings of the same
    // table.
    return strcasecmp(name, "EMP") == 0 || strcasecmp(name, "S.EMP") == 0 ? &emp : nullptr;
  };
  // 0 stands for an unknown schema. It is the answer for Q, which makes the q.emp case below end
  // with SCHEMA_NOT_EXIST.
  g_cata_door.get_schema_id = [](int32_t, const char *name) -> int32_t { return strcasecmp(name, "S") == 0 ? 9 : 0; };

  std::vector<Node *> d;
  Compiled r = compile_text(
      "DECLARE e emp%ROWTYPE; f s.emp%ROWTYPE; n emp.name%TYPE := 'x'; BEGIN e.name := 'y'; END", &d);
  EXPECT_EQ(r.raised, 0);
  EXPECT_TRUE(r.errors.empty());
  auto *e = (VarDef *)d[0];
  auto *rec = (TRecordType *)typenam_type(e->type);
  ASSERT_NE(rec, nullptr);
  // The record is named after the table's object id, 1234, and not after its name.
  EXPECT_STREQ(rec->name, "T1234%ROWTYPE");
  ASSERT_EQ(rec->member_num, 2);
  EXPECT_STREQ(rec->members[1].name, "NAME");
  EXPECT_EQ(rec->members[1].prec, 12);
  // Carries over not_null from the second column.
  EXPECT_EQ(rec->members[1].flags[1], 1);
  std::string l = listing_of(make_proc(r));
  // n takes slot 2, after the records e and f, and its length of 12 comes from the catalog column.
  EXPECT_NE(l.find("STO_STR TO(2) PRECI(12)"), std::string::npos) << l;
  EXPECT_NE(l.find("SET_REC_MEMBER FNO(1)"), std::string::npos) << l;

  // Two dots, and an unknown schema, end the compilation.
  EXPECT_EQ(compile_text("DECLARE e a.b.c%ROWTYPE; BEGIN NULL; END").raised, OBJ_NAME_ERR);
  EXPECT_EQ(compile_text("DECLARE e q.emp%ROWTYPE; BEGIN NULL; END").raised, SCHEMA_NOT_EXIST);
  g_cata_door = saved;

  // A cursor's result columns: labels without their prefix and suffix.
  Target t[3] = {};
  t[0].name = (char *)"E.ID";
  t[0].type_id = TID_I4;
  t[1].name = (char *)"COUNT%X";
  t[1].type_id = TID_I8;
  t[2].name = (char *)"C";
  t[2].type_id = 2000;  // a user-defined type: none until the door gives them
  auto *row = (TRecordType *)make_cursor_row_type(t, 3);
  EXPECT_STREQ(row->name, "CursorRow");
  EXPECT_STREQ(row->members[0].name, "ID");
  EXPECT_STREQ(row->members[1].name, "COUNT");
  EXPECT_EQ(row->members[1].type, SysTypeI8);
  EXPECT_EQ(row->members[2].type, nullptr);
}

// Finding the type of an expression means compiling it for real and then undoing the effects. The
// test notes the counters, types a good and a bad expression, and expects the counters unchanged.
TEST_F(PlDeclTest, TypeOnlyCompilation_LeavesNothingBehind) {
  Bench b("CREATE PROCEDURE p(a INTEGER) IS BEGIN NULL; END");
  ASSERT_NE(b.def, nullptr);
  std::vector<VarDef *> d = Bench::decls("DECLARE n NUMERIC(9,3); BEGIN NULL; END");
  compile_vardef(&b.c, d[0]);
  Node *stmt = parse_one("BEGIN a := (n + 1) || 'abc'; a := nosuch + 1; END");
  ASSERT_NE(stmt, nullptr);
  // The statement is only parsed, so both expressions are still untyped. n resolves to the
  // variable declared in the Bench, not to anything in this text.
  auto *good = ((VarAssign *)nth(0, ((ProcDef *)stmt)->body))->value;
  auto *bad = ((VarAssign *)nth(1, ((ProcDef *)stmt)->body))->value;
  // These are the things compiling would move: the code, the data area (the 'abc' literal needs
  // room there), the scope stack and, below, the next free slot.
  int32_t code = b.c.code_count, data = b.c.data_len, depth = b.c.scope_depth;
  int32_t slot = proc_state(b.def)->next_slot;
  PlDType t = get_expr_dtype0(&b.c, good);
  EXPECT_EQ(t.type, SysTypeChar);
  EXPECT_EQ(get_expr_dtype0(&b.c, bad).type, nullptr);
  EXPECT_TRUE(errors().empty());  // errors found while typing are dropped
  EXPECT_EQ(get_expr_dtype(&b.c, good).type, SysTypeChar);
  EXPECT_EQ(b.c.code_count, code);
  EXPECT_EQ(b.c.data_len, data);
  EXPECT_EQ(b.c.scope_depth, depth);
  EXPECT_EQ(proc_state(b.def)->next_slot, slot);
  // Left set, the flag would turn later, real compilation into a trial run.
  EXPECT_FALSE(b.c.dry_run);

  // A raised error becomes 707 carrying its message.
  auto *lit = make_node<ConstExpr>();
  lit->val.tag = T_String;
  lit->val.val.str = (char *)"x";
  // An unknown type name on a literal raises instead of recording an error, so this reaches the
  // path where typing is cut short.
  lit->type_name = (char *)"NOSUCH";
  EXPECT_EQ(get_expr_dtype(&b.c, (Node *)lit).type, nullptr);
  std::vector<RecordedErr> e = recorded_errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, code_of(707));
  EXPECT_NE(e[0].text.find("NOSUCH"), std::string::npos) << e[0].text;
  // The code count must be restored on that path too, although the expression was never compiled
  // to its end.
  EXPECT_EQ(b.c.code_count, code);
}

// A typed literal whose type is unknown ends the compilation at the
// literal's own position.
TEST_F(PlDeclTest, TypedLiteralOfUnknownType_RaisedAtItsPosition) {
  const char *text = "DECLARE x VARCHAR(9); BEGIN NULL;\n  x := 'abc'; END";
  Node *stmt = parse_one(text);
  ASSERT_NE(stmt, nullptr);
  auto *def = (ProcDef *)stmt;
  // Index 1, because the NULL statement is entry 0 of the body.
  auto *lit = (ConstExpr *)((VarAssign *)nth(1, def->body))->value;
  ASSERT_TRUE(is_a(lit, T_ConstExpr));
  // The type name is put on the parsed node by hand, so the literal keeps the position the parser
  // gave it.
  lit->type_name = (char *)"NOSUCH";
  Compiled r = compile_def(def, text);
  EXPECT_EQ(r.raised, ERR_TYPE_NO_EXIST);
  EXPECT_EQ(curr_thd->err_start_pos, lit->start_pos);
  // Makes the check before it meaningful: if the literal and its statement had one position,
  // either could have been reported.
  EXPECT_NE(lit->start_pos, ((VarAssign *)nth(1, def->body))->start_pos);
}

// A conversion either writes nothing or one five-word instruction: the opcode, then type and
// precision of the source and of the target. The return value tells whether it is possible; equal
// types and NULL on either side are possible without code.
TEST_F(PlDeclTest, TypeConvert_Cases) {
  Compiler c{};
  int32_t code[64] = {};
  c.code = code;
  // In bytes, 256 for these 64 words.
  c.code_size = (int32_t)sizeof code;
  std::vector<Node *> d;
  Compiled recs = compile_text(
      "DECLARE TYPE r1 IS RECORD(a INTEGER); TYPE r2 IS RECORD(a VARCHAR(2)); x r1; y r2; BEGIN NULL; END", &d);
  // Two TYPE declarations come first, so the variables x and y are entries 2 and 3.
  ASSERT_EQ(d.size(), 4u);
  TType *r1 = typenam_type(((VarDef *)d[2])->type);
  TType *r2 = typenam_type(((VarDef *)d[3])->type);
  ASSERT_TRUE(r1 && r2);
  TObjectType o1{}, o2{};
  // Both have the same type_id, so the identity alone makes them different types.
  o1.type_id = o2.type_id = TID_OBJECT;
  o1.identity = 1;
  o2.identity = 2;
  struct Row {
    const char *what;
    const TType *from, *to;
    bool ok;
    std::vector<int32_t> words;
  } rows[] = {
      {"INTEGER to INTEGER", SysTypeI4, SysTypeI4, true, {}},
      {"NULL to anything", SysTypeNull, SysTypeDate, true, {}},
      {"anything to NULL", SysTypeChar, SysTypeNull, true, {}},
      {"INTEGER to CHAR", SysTypeI4, SysTypeChar, true, {OP_TYPE_CONVERT, 5, -1, 30, -1}},
      {"two object types", &o1, &o2, false, {}},
      {"one object type", &o1, &o1, true, {}},
      {"records of other field types", r1, r2, false, {}},
      {"a record to INTEGER", r1, SysTypeI4, false, {}},
      {"a missing type", nullptr, SysTypeI4, false, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one buffer; without the reset, a row would also see the words of those before
    // it.
    c.code_count = 0;
    EXPECT_EQ(compile_type_convert(&c, r.from, r.to), r.ok);
    EXPECT_EQ(words_of(c), r.words);
  }
}

TEST_F(PlDeclTest, ParamTypes) {
  Compiler c{};
  int32_t code[16] = {};
  c.code = code;
  c.code_size = (int32_t)sizeof code;
  compile_param_type(&c, SysTypeDate, 0);
  EXPECT_EQ(words_of(c), (std::vector<int32_t>{OP_CONST_I, TID_DATE}));
  TVarrayType v{};
  v.type_id = TID_VARRAY;
  // A user-defined type is passed by its udt_id. Its type_id would say no more than that it is a
  // varray.
  v.udt_id = 2001;
  c.code_count = 0;
  compile_param_type(&c, &v, 0);
  EXPECT_EQ(words_of(c), (std::vector<int32_t>{OP_CONST_I, 2001}));
  TRecordType rec{};
  rec.type_id = TID_RECORD;
  rec.name = "R";
  c.code_count = 0;
  compile_param_type(&c, &rec, 0);
  EXPECT_EQ(errors(), (std::vector<int>{code_of(ERR_FUNC_10118)}));
  clear_error();
  compile_param_type(&c, nullptr, 2);
  // The count was last reset before the record case, so this covers both refusals: neither the
  // record nor the missing type may leave a word behind.
  EXPECT_EQ(c.code_count, 0);
  std::vector<RecordedErr> e = recorded_errors();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, code_of(702));
  // The index passed is 2, counted from 0, while the message counts parameters from 1.
  EXPECT_NE(e[0].text.find('3'), std::string::npos) << e[0].text;
}

// An item takes n + 6 bytes, its contents starting 4 bytes in, and begins at a multiple of 4.
// "hello" fills 0 to 10, so data_len is 11; the next item starts at 12 and its contents at 16.
TEST_F(PlDeclTest, DataArea_ItemsAlignedAndGrown) {
  Compiler c{};
  c.data = (uint8_t *)mc_alloc0(curr_mem(), DATA_STEP);
  c.data_size = DATA_STEP;
  EXPECT_EQ(make_const_str(&c, "hello"), 0);
  EXPECT_EQ(c.data_len, 11);
  EXPECT_EQ(make_const_utfstr(&c, "ab", 0), 12);
  EXPECT_EQ(memcmp(c.data + 16, "ab\0\0", 4), 0);
  // Rounds up to a multiple of 4, as the item's start must be: 11 would become 12, and 12 would
  // stay.
  int32_t start = (c.data_len + 3) & ~3;
  uint8_t num[DEC_LEN] = {1, 2, 3};
  EXPECT_EQ(make_const_num(&c, num, DEC_LEN), start);
  EXPECT_EQ(c.data_len, start + DEC_LEN + 6);

  // An item leaving fewer than 16 spare bytes grows the area by n + 4096.
  int32_t n = c.data_size - c.data_len - 20;
  std::string big((size_t)n, 'x');
  make_const_str(&c, big.data(), n);
  EXPECT_EQ(c.data_size, DATA_STEP);
  int32_t size = c.data_size;
  make_const_str(&c, "0123456789", 10);
  EXPECT_EQ(c.data_size, size + 10 + 4096);
  // Read through c.data again, since growing may have moved the area and an older pointer could be
  // stale.
  EXPECT_EQ(memcmp(c.data + 4, "hello", 5), 0);  // contents kept
}

}  // namespace
