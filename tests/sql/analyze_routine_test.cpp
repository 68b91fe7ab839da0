// Calls of stored routines, package members and object and collection types
// through a stored-program door double: binding by position and by name,
// defaults, the call errors, constructors, and formal parameters of a
// definition.
#include "analyze_env.h"

#include "sql/analyze/prog_door.h"

namespace {

// Checks how a name followed by arguments becomes a call, a constructor, an element or a member
// access, and which error is raised when it cannot. The helpers at the top build routines from
// formal definitions, and RoutineTest::SetUp puts them in a Programs object that the callbacks of
// g_prog_door reach through g_progs. Tests then analyse a SELECT and look at its first target,
// some after replacing a callback or changing a routine's member_kind. MemberTest adds a table
// with composite columns to the same setup. value_node needs an expression that parses, since it
// takes the first target's raw parse node unchecked.
Node *value_node(const char *expr) {
  std::string sql = std::string("SELECT ") + expr + " FROM t";
  auto *s = (SelectStmt *)parse_one(sql.c_str());
  return ((TargetItem *)s->targets->data.ptr)->val;
}

// Builds what the parser would give for one formal parameter. The strings are borrowed, not
// copied, and a null def means the parameter has no default, so a call has to supply it.
FuncArg *formal_def(const char *name, const char *type, const char *def = nullptr) {
  auto *tn = make_node<Typenam>();
  tn->name = const_cast<char *>(type);
  auto *a = make_node<FuncArg>();
  a->name = const_cast<char *>(name);
  a->mode = 1;
  a->type = (Node *)tn;
  a->default_expr = def ? value_node(def) : nullptr;
  return a;
}

// A null result makes a procedure, which a SELECT refuses with 1078. In these tests kind 1 is a
// constructor, 2 a static function and 3 a member function that needs an object.
ProgProc *make_proc(const char *name, TType *result, std::initializer_list<FuncArg *> defs, int kind = 0) {
  auto *p = (ProgProc *)mc_alloc0(curr_mem(), sizeof(ProgProc));
  p->name = name;
  p->result = result;
  p->result_prec = -1;
  p->member_kind = kind;
  for (FuncArg *d : defs) {
    FParam *f = parse_fparam(curr_mem(), d);
    // EXPECT, not ASSERT, because ASSERT returns without a value and cannot be used in a function
    // that returns a pointer.
    EXPECT_NE(f, nullptr);
    p->fparams = lappend(p->fparams, f);
  }
  return p;
}

// The routines, packages and types the door double knows.
struct Programs {
  ProgProc *f = nullptr, *proc = nullptr, *g = nullptr, *h = nullptr;
  ProgPack pk = {nullptr, "PK", 1};
  TObjectType ot = {};
  TVarrayType va = {};
};
// The door callbacks capture nothing, so this pointer is their only way to the current fixture's
// objects. It is valid from SetUp to TearDown.
Programs *g_progs = nullptr;

class RoutineTest : public AnalyzeTest {
 protected:
  void SetUp() override {
    AnalyzeTest::SetUp();
    saved_prog_ = g_prog_door;
    progs_.f = make_proc("F", SysTypeI4, {formal_def("A", "INTEGER"), formal_def("B", "INTEGER", "5")});
    progs_.proc = make_proc("P", nullptr, {formal_def("A", "INTEGER")});
    progs_.g = make_proc("G", SysTypeI4, {formal_def("X", "INTEGER")});
    progs_.h = make_proc("H", SysTypeI4, {});
    // H counts as declared in the package body only: calling it from outside gives 925, and it is
    // allowed while PK itself is being compiled.
    progs_.h->body_private = 1;
    progs_.ot.type_id = TID_OBJECT;
    progs_.ot.name = "OT";
    progs_.va.type_id = TID_VARRAY;
    progs_.va.name = "VA";
    progs_.va.elem = SysTypeI4;
    // Makes va(1, 2, 3, 4) one element too long (640), while va(t.a, t.b, 3) just fits.
    progs_.va.limit = 3;
    g_progs = &progs_;
    // Answers null for a name it does not know, so nosuch(1) ends as an unknown field, not as a
    // call error.
    g_prog_door.open_procedure = [](int32_t, int32_t, const char *n, int) -> ProgProc * {
      if (!strcasecmp(n, "F")) return g_progs->f;
      if (!strcasecmp(n, "P")) return g_progs->proc;
      return nullptr;
    };
    g_prog_door.open_package = [](int32_t, int32_t, const char *n, int) -> ProgPack * {
      return strcasecmp(n, "PK") ? nullptr : &g_progs->pk;
    };
    // G takes one argument; H none.
    g_prog_door.get_pack_member_proc = [](ProgPack *, const char *n, List *args) -> ProgProc * {
      if (!strcasecmp(n, "G") && length(args) == 1) return g_progs->g;
      if (!strcasecmp(n, "H") && !args) return g_progs->h;
      return nullptr;
    };
    g_prog_door.get_udt = [](int32_t, int32_t, const char *n, int) -> TType * {
      if (!strcasecmp(n, "OT")) return &g_progs->ot;
      if (!strcasecmp(n, "VA")) return &g_progs->va;
      return nullptr;
    };
    // OT has two attributes, INTEGER then CHAR. ot(t.a, t.c) matches them; ot(1) does not and ends
    // as an unknown field.
    g_prog_door.udt_attr_num = [](TType *) -> int32_t { return 2; };
    g_prog_door.udt_attr_type = [](TType *, int32_t i) -> TType * { return i == 0 ? SysTypeI4 : SysTypeChar; };
  }
  void TearDown() override {
    g_prog_door = saved_prog_;
    g_progs = nullptr;
    AnalyzeTest::TearDown();
  }

  Expr *first(const char *sql) { return target(analyse(sql), 0); }
  // Valid only for a T_ExprCall node, so tests check the tag first.
  static Expr *arg(Expr *call, int i) { return (Expr *)nth(i, ((ExprCall *)call)->args); }

  ProgDoor saved_prog_{};
  Programs progs_;
};

struct RoutineErrCase {
  const char *sql;
  int err;
};

// F has A without a default and B with default 5. Mixing the two forms of binding fails in either
// order (1076), a third argument is one too many (548), and leaving out A fails even when B is
// named (1077).
TEST_F(RoutineTest, BindingErrors) {
  const RoutineErrCase cases[] = {
      {"SELECT f(1, b => 2) FROM t", 1076},
      {"SELECT f(a => 1, 2) FROM t", 1076},
      {"SELECT f(1, 2, 3) FROM t", 548},
      {"SELECT f() FROM t", 1077},           // no arguments: named binding, A has no default
      {"SELECT f(b => 1) FROM t", 1077},
      {"SELECT f(X'0A') FROM t", 545},
      {"SELECT p(1) FROM t", 1078},
      {"SELECT pk.h FROM t", 925},          // declared in the package body only
      {"SELECT pk.g(1, 2) FROM t", 635},     // no member fits: the recorded error ends the name
      {"SELECT va(1, 2, 3, 4) FROM t", 640},
      {"SELECT va('x') FROM t", 639},
      {"SELECT va FROM t", 636},
      {"SELECT ot(1) FROM t", ERR_FIELD_NO_EXIST},
      {"SELECT nosuch(1) FROM t", ERR_FIELD_NO_EXIST},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { analyse(c.sql); }), c.err);
  }
}

// The arguments are written b first, yet the call holds A then B, since named binding fills the
// formal parameters' slots. call_flags is 1 for a stored routine.
TEST_F(RoutineTest, NamedBindingFollowsFormalOrder) {
  Expr *call = first("SELECT f(b => t.b, a => t.a) FROM t");
  ASSERT_EQ(call->tag, T_ExprCall);
  auto *c = (ExprCall *)call;
  EXPECT_EQ(c->call_flags, 1);
  EXPECT_EQ(c->func, (void *)progs_.f);
  EXPECT_EQ(c->argc, 2);
  EXPECT_EQ(c->type, SysTypeI4);
  EXPECT_STREQ(((ExprAttr *)arg(call, 0))->col_name, "A");
  EXPECT_STREQ(((ExprAttr *)arg(call, 1))->col_name, "B");
  // A default fills B; an unknown name is ignored.
  for (const char *sql : {"SELECT f(a => t.a) FROM t", "SELECT f(a => t.a, z => 3) FROM t", "SELECT f(t.a) FROM t"}) {
    SCOPED_TRACE(sql);
    call = first(sql);
    ASSERT_EQ(length(((ExprCall *)call)->args), 2);
    EXPECT_STREQ(((ExprAttr *)arg(call, 0))->col_name, "A");
    Expr *b = arg(call, 1);
    ASSERT_EQ(b->tag, T_ExprConst);
    // B comes from the literal 5. Small literals are TINYINT on their own, as the message in
    // PackageMissRecordsTheFullName shows, so I4 means the default took the formal parameter's
    // type.
    EXPECT_EQ(b->type->type_id, TID_I4);
  }
}

TEST_F(RoutineTest, NamedParameterArgumentSwitchesToNamedBinding) {
  // :a names its argument A, so the call binds by name and the unnamed
  // second argument mixes the two forms.
  Node *s = parse_one("SELECT f(:a, 2) FROM t");
  EXPECT_EQ(raised([&] { parse_select(nullptr, s, 1, nullptr); }), 1076);
  s = parse_one("SELECT f(:a) FROM t");
  Query *q = parse_select(nullptr, s, 1, nullptr);
  Expr *call = target(q, 0);
  ASSERT_EQ(call->tag, T_ExprCall);
  // Parameter :a fills A and the default fills B, which makes two arguments out of one written.
  EXPECT_EQ(((ExprCall *)call)->argc, 2);
}

// A stored routine anywhere in the block, here in WHERE, sets serial_only; the built-in ABS does
// not.
TEST_F(RoutineTest, StoredCallMarksTheBlockSerial) {
  Query *q = analyse("SELECT a FROM t WHERE f(a, b) > 1");
  EXPECT_EQ(q->serial_only, 1);
  q = analyse("SELECT a FROM t WHERE ABS(a) > 1");
  EXPECT_EQ(q->serial_only, 0);
}

TEST_F(RoutineTest, PackageMembers) {
  Expr *call = first("SELECT pk.g(t.a) FROM t");
  ASSERT_EQ(call->tag, T_ExprCall);
  EXPECT_EQ(((ExprCall *)call)->func, (void *)progs_.g);
  // A member declared in the body only may be called inside the
  // package's own compilation.
  g_an_door.compile_state = [] { return 1; };
  // Has to return the very package that open_package gives, because it is PK's own compilation
  // that opens the body's members.
  g_prog_door.compiling_package = []() -> ProgPack * { return &g_progs->pk; };
  EXPECT_EQ(raised([&] { analyse("SELECT pk.h FROM t"); }), 0);
}

TEST_F(RoutineTest, PackageMissRecordsTheFullName) {
  // Mixed binding is reported as 1076 before the missing member can be reported as 635.
  EXPECT_EQ(raised([&] { analyse("SELECT pk.g(1, b => 2) FROM t"); }), 1076);
  // Clears that 1076, so the number read further down can come only from the direct
  // parse_pack_call.
  clear_error();
  Query *q = analyse("SELECT a FROM t");
  // The name is built by hand as a chain PK, G, argument list, linked through next; kind 5 marks
  // the node that carries the arguments.
  Ident id = {};
  id.tag = T_Ident;
  id.name = const_cast<char *>("PK");
  Ident mem = {};
  mem.tag = T_Ident;
  mem.name = const_cast<char *>("G");
  Ident args = {};
  args.tag = T_Ident;
  args.kind = 5;
  args.args = lappend(lappend(nullptr, value_node("1")), value_node("'x'"));
  id.next = (Node *)&mem;
  mem.next = (Node *)&args;
  // A miss returns null and only records the error, without raising it. The text lists the
  // argument types in order: 1 gives TINYINT and 'x' gives CHAR.
  EXPECT_EQ(parse_pack_call(q, 1, 0, &id), nullptr);
  EXPECT_EQ(curr_thd->err_no, 635);
  std::string msg = curr_thd->err_msg;
  EXPECT_EQ(msg, "包PK中无成员函数G(TINYINT,CHAR)");
}

TEST_F(RoutineTest, Constructors) {
  Expr *k = first("SELECT ot(t.a, t.c) FROM t");
  ASSERT_EQ(k->tag, T_ExprConstructor);
  auto *c = (ExprConstructor *)k;
  EXPECT_EQ(c->type, (TType *)&progs_.ot);
  EXPECT_EQ(c->prec, -1);
  EXPECT_EQ(c->argc, 2);
  // With no constructor routine, the values go straight to the attributes and proc stays null.
  EXPECT_EQ(c->proc, nullptr);
  EXPECT_EQ(c->one, 1);
  k = first("SELECT va(t.a, t.b, 3) FROM t");
  ASSERT_EQ(k->tag, T_ExprConstructor);
  EXPECT_EQ(((ExprConstructor *)k)->argc, 3);
  // A constructor routine binds like a call; a member function that is
  // neither constructor nor static needs an object.
  ProgProc *ctor = make_proc("OT", &progs_.ot, {formal_def("A", "INTEGER")}, 1);
  static ProgProc *s_ctor;
  // Assigned apart from the declaration, because a static's initialiser runs only once per process
  // and a repeated run would keep the pointer of an earlier one.
  s_ctor = ctor;
  // Ignores the name, so the same routine answers for ot(t.a) and later for ot.m(1), where kind 3
  // without an object gives 1081.
  g_prog_door.get_member_func = [](TType *, const char *, int, List *) -> ProgProc * { return s_ctor; };
  k = first("SELECT ot(t.a) FROM t");
  ASSERT_EQ(k->tag, T_ExprConstructor);
  EXPECT_EQ(((ExprConstructor *)k)->proc, (void *)ctor);
  EXPECT_EQ(((ExprConstructor *)k)->argc, 1);
  ctor->member_kind = 3;
  EXPECT_EQ(raised([&] { analyse("SELECT ot.m(1) FROM t"); }), 1081);
}

// parse_fparam works in the given context but must leave curr_mem() as it was, on failure as on
// success. An unknown type returns null and records 623.
TEST_F(RoutineTest, FormalParameterDefinitions) {
  MemCtx *before = curr_mem();
  BinMem *ctx = create_bin_mem(curr_mem(), 8192, false);
  FParam *f = parse_fparam(ctx, formal_def("X", "NOSUCHTYPE"));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(curr_thd->err_no, 623);
  EXPECT_EQ(curr_mem(), before);
  clear_error();
  FuncArg *def = formal_def("X", "INTEGER", "7");
  f = parse_fparam(ctx, def);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(curr_mem(), before);
  EXPECT_STREQ(f->name, "X");
  // Different pointers show that name and default are copies, so the parameter does not depend on
  // the parse tree.
  EXPECT_NE(f->name, def->name);
  EXPECT_EQ(f->type->type_id, TID_I4);
  EXPECT_EQ(f->mode, 1);
  ASSERT_NE(f->def_val, nullptr);
  EXPECT_NE(f->def_val, def->default_expr);
  // The contents go first, then the context itself is given back to its owner; f is dead from here
  // on.
  ctx->clear(ctx);
  mc_free(mc_owner(ctx), ctx);
}

}  // namespace

namespace {

// Columns of composite types: a record R(X INTEGER, Y CHAR(5)), a VARRAY
// ARR of INTEGER and an object OBJ of the double's type OT.
class MemberTest : public RoutineTest {
 protected:
  void SetUp() override {
    RoutineTest::SetUp();
    // Static because the record type keeps a pointer to the array. Position counts from 0: X is 0,
    // Y is 1.
    static TMember fields[2] = {{"X", {0, 0}, nullptr, -1, nullptr}, {"Y", {0, 0}, nullptr, 5, nullptr}};
    fields[0].type = SysTypeI4;
    fields[1].type = SysTypeChar;
    static TRecordType rec = {};
    rec.type_id = TID_RECORD;
    rec.name = "REC";
    rec.member_num = 2;
    rec.members = fields;
    static TVarrayType arr = {};
    arr.type_id = TID_VARRAY;
    arr.name = "ARR_T";
    arr.elem = SysTypeI4;
    arr.limit = 10;
    fake_catalog()->tables["RT"] = FakeCatalog::make(
        "RT", 106, {col("R", &rec, -1), col("ARR", &arr, -1), col("OBJ", &progs_.ot, -1)});
    // Knows the single attribute A1, as number 1 of type INTEGER. Any other name answers false,
    // which is why obj.zz ends in EXPR_ERR.
    g_prog_door.get_member_var_info = [](TType *, const char *n, int32_t *no, TType **t, int32_t *prec) {
      if (strcasecmp(n, "A1")) return false;
      *no = 1;
      *t = SysTypeI4;
      *prec = -1;
      return true;
    };
  }
  void TearDown() override {
    // RT was given the address of progs_.ot, which dies with the fixture, so the entry must not
    // stay in the catalog.
    fake_catalog()->tables.erase("RT");
    RoutineTest::TearDown();
  }
};

// No table is called r, arr or obj, so these names resolve to columns of RT. r.y becomes member 1
// over column R with the field's CHAR type and length 5, and arr(t2) an element whose index is
// INTEGER. An index cannot be passed by name (1080).
TEST_F(MemberTest, FieldsElementsAndAttributes) {
  Expr *e = first("SELECT r.y FROM rt");
  ASSERT_EQ(e->tag, T_ExprMemberObj);
  EXPECT_EQ(((ExprMember *)e)->no, 1);
  EXPECT_EQ(e->type, SysTypeChar);
  EXPECT_EQ(e->prec, 5);
  EXPECT_EQ(((ExprMember *)e)->base->tag, T_ExprAttr);
  e = first("SELECT arr(t2) FROM rt, (SELECT 2 t2 FROM t) s");
  ASSERT_EQ(e->tag, T_ExprElemVarray);
  EXPECT_EQ(e->type, SysTypeI4);
  EXPECT_EQ(((ExprElem *)e)->index->type, SysTypeI4);
  e = first("SELECT obj.a1 FROM rt");
  ASSERT_EQ(e->tag, T_ExprMemberObj);
  EXPECT_EQ(((ExprMember *)e)->no, 1);
  const RoutineErrCase cases[] = {
      {"SELECT r.z FROM rt", EXPR_ERR},
      {"SELECT obj.zz FROM rt", EXPR_ERR},
      {"SELECT arr(i => 2) FROM rt", 1080},
      {"SELECT r.x, arr(1), obj.a1 FROM rt", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(raised([&] { analyse(c.sql); }), c.err);
  }
}

// The object becomes argument 0 ahead of the written ones, so obj.m(a) has two arguments. Changing
// the shared routine to kind 2 makes it static, and the same text then passes a alone.
TEST_F(MemberTest, MemberFunctionTakesTheObjectFirst) {
  static ProgProc *s_m;
  s_m = make_proc("M", SysTypeI4, {formal_def("X", "INTEGER")}, 3);
  g_prog_door.get_member_func = [](TType *, const char *n, int, List *) -> ProgProc * {
    return strcasecmp(n, "M") ? nullptr : s_m;
  };
  Query *q = analyse("SELECT obj.m(a) FROM rt, t");
  Expr *call = target(q, 0);
  ASSERT_EQ(call->tag, T_ExprCall);
  auto *c = (ExprCall *)call;
  EXPECT_EQ(c->argc, 2);
  EXPECT_STREQ(((ExprAttr *)arg(call, 0))->col_name, "OBJ");
  EXPECT_STREQ(((ExprAttr *)arg(call, 1))->col_name, "A");
  EXPECT_EQ(q->serial_only, 1);
  // A static function takes no object.
  s_m->member_kind = 2;
  call = first("SELECT obj.m(a) FROM rt, t");
  ASSERT_EQ(call->tag, T_ExprCall);
  EXPECT_EQ(((ExprCall *)call)->argc, 1);
}

}  // namespace
