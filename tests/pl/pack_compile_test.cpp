// Packages compiled in memory: the declaration's initialiser and
// variable ids, the body's members (declared members keep their records,
// body-only ones are numbered apart, a failing one stays unusable), and
// the overload scores a call's arguments get against a member.
#include <cstring>
#include <sstream>

#include "../sql/analyze_env.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "pl/compiler/comp_pack.h"
#include "pl/compiler/comp_stmts.h"
#include "sql/analyze/an_door.h"
#include "pl/word_code.h"
#include "pl/objects/pack_match.h"
#include "pl/objects/pack_obj.h"
#include "pl_env.h"
#include "sql/nodes/list.h"
#include "types/ttype.h"

namespace {

class PackCompileTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  void TearDown() override {
    for (PackObj *po : made_) free_pack_obj(po);
  }
  PLPackage *make(int32_t id, bool is_sys = false, int32_t db = -1) {
    Thd *t = curr_thd;
    PackObj *po = new_pack_obj(db < 0 ? t->db_id : db, t->schema_id, t->user_id, id, "K", is_sys, 0);
    made_.push_back(po);
    return &po->pack;
  }
  // Compiles both texts (the body may be empty); the compile errors are
  // dropped so each case starts clean.
  bool declare_pack(PLPackage *p, const char *text) {
    clear_error();
    bool ok = compile_pack_spec(p, text, nullptr);
    errors_ = recorded_errors();
    return ok;
  }
  bool body(PLPackage *p, const char *text, bool tolerant = true) {
    clear_error();
    bool ok = compile_pack_body(p, text, nullptr, tolerant);
    errors_ = recorded_errors();
    return ok;
  }
  Procedure *member(PLPackage *p, int i) { return (Procedure *)nth(i, p->members); }

  ThdScope thd_;
  CapsScope caps_{1};
  std::vector<PackObj *> made_;
  std::vector<RecordedErr> errors_;
};

// The initialiser's instructions as "index text", "; " between. A body's
// starts with its handler word, a declaration's with ADJ_SP.
std::string init_lines(const PLPackage *p) {
  const Procedure *init = p->init;
  if (!init) return "none";
  std::vector<char *> texts((size_t)init->code_count, nullptr);
  disassemble(init, init->code[0] == OP_ADJ_SP ? 0 : 1, texts.data());
  std::string out;
  for (int32_t i = 0; i < init->code_count; ++i) {
    if (!texts[(size_t)i] || !*texts[(size_t)i]) continue;
    std::string t = texts[(size_t)i];
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    if (!out.empty()) out += "; ";
    out += std::to_string(i) + " " + t;
  }
  return out;
}

TEST_F(PackCompileTest, SpecInitialiser_OnlyWhenAVariableNeedsOne) {
  struct Case {
    const char *decl;
    const char *init;  // code lines of "$INIT", or "none"
  } cases[] = {
      {"CREATE PACKAGE k IS a INTEGER; PROCEDURE p; END", "none"},
      // Constant defaults too: sessions must read 5, not NULL.
      {"CREATE PACKAGE k IS a INTEGER := 5; END", "0 ADJ_SP LVAR_NUM(0) ARG_NUM(0); 3 CONST_I 5; 5 STO 16384; 7 RET_NULL(1)"},
      {"CREATE PACKAGE k IS a INTEGER := 5; b INTEGER := a + 1; END",
       "0 ADJ_SP LVAR_NUM(0) ARG_NUM(0); 3 CONST_I 5; 5 STO 16384; 7 LOAD_VAR 16384; 9 CONST_I 1; 11 ADD_I; "
       "12 STO 16385; 14 RET_NULL(1)"},
  };
  for (const Case &k : cases) {
    PLPackage *p = make(4);
    ASSERT_TRUE(declare_pack(p, k.decl)) << k.decl;
    EXPECT_EQ(init_lines(p), k.init) << k.decl;
  }
}

TEST_F(PackCompileTest, VariableIds_SpecThenBody_SystemBit_Limit) {
  PLPackage *p = make(7);
  ASSERT_TRUE(declare_pack(p, "CREATE PACKAGE k IS a INTEGER; b INTEGER := 2; END"));
  ASSERT_TRUE(body(p, "CREATE PACKAGE BODY k IS c INTEGER; d INTEGER; PROCEDURE q IS BEGIN d := a; END; END"));
  std::vector<int32_t> ids;
  for (List *l = p->vars; l; l = l->next) ids.push_back(((VarDef *)lfirst(l))->x_int);
  EXPECT_EQ(ids, (std::vector<int32_t>{7 << 12 | 0, 7 << 12 | 1}));
  EXPECT_EQ(p->n_vars, 4u) << "the body's two continue the numbering";
  // The initialiser sets b (id 1); q reads a (id 0) into d, the body's
  // second variable (id 3).
  EXPECT_EQ(init_lines(p).substr(0, 57), "1 ADJ_SP LVAR_NUM(0) ARG_NUM(0); 4 CONST_I 2; 6 STO 28673") << init_lines(p);
  std::string ql = listing_of(*member(p, 0));
  EXPECT_NE(ql.find("LOAD_VAR 28672\r\n\t17\tSTO 28675"), std::string::npos) << ql;

  EXPECT_EQ(pack_var_id(make(9, true, 1), 3), (int32_t)(PACK_VAR_SYS | 9 << 12 | 3));
  EXPECT_EQ(pack_var_id(make(9, true, 2), 3), 9 << 12 | 3) << "the system bit is the system database's";
  EXPECT_EQ(pack_var_id(p, 4094), 7 << 12 | 4094);
  clear_error();
  int raised = 0;
  try {
    pack_var_id(p, 4095);
  } catch (ZMEx &e) {
    raised = e.no;
  }
  EXPECT_EQ(raised, 1074) << "the 4096th";
  clear_error();
}

// Variables declared together are numbered one by one, as if declared
// alone (a VarDefList in the declaration: the grammar makes none yet).
TEST_F(PackCompileTest, VariablesDeclaredTogether_NumberedOneByOne) {
  const char *text = "CREATE PACKAGE k IS a INTEGER := 1; b INTEGER := 2; c INTEGER := 3; END";
  auto *decl = (PackDecl *)parse_one(text);
  ASSERT_NE(decl, nullptr);
  auto *together = make_node<VarDefList>();
  together->defs = lappend(lappend(nullptr, nth(0, decl->specs)), nth(1, decl->specs));
  decl->specs = lappend(lappend(nullptr, together), nth(2, decl->specs));
  PLPackage *p = make(3);
  clear_error();
  ASSERT_TRUE(compile_pack_spec(p, text, decl));
  std::vector<int32_t> ids;
  for (List *l = p->vars; l; l = l->next) ids.push_back(((VarDef *)lfirst(l))->x_int);
  EXPECT_EQ(ids, (std::vector<int32_t>{3 << 12 | 0, 3 << 12 | 1, 3 << 12 | 2}));
  EXPECT_EQ(init_lines(p),
            "0 ADJ_SP LVAR_NUM(0) ARG_NUM(0); 3 CONST_I 1; 5 STO 12288; 7 CONST_I 2; 9 STO 12289; 11 CONST_I 3; "
            "13 STO 12290; 15 RET_NULL(1)");
}

TEST_F(PackCompileTest, Body_MembersBodyOnlyAndAFailingOne) {
  PLPackage *p = make(5);
  ASSERT_TRUE(declare_pack(p, "CREATE PACKAGE k IS PROCEDURE f(a INTEGER); PROCEDURE f(a VARCHAR); PROCEDURE g; END"));
  ASSERT_EQ(length(p->members), 3);
  Procedure *f_int = member(p, 0), *f_chr = member(p, 1), *g = member(p, 2);
  // f(VARCHAR) defined, f(INT) not, g fails, h is the body's own.
  EXPECT_FALSE(body(p,
                    "CREATE PACKAGE BODY k IS PROCEDURE f(a VARCHAR) IS BEGIN NULL; END; "
                    "PROCEDURE g IS BEGIN nosuch := 1; END; PROCEDURE h(x INTEGER) IS BEGIN f(x); END; END"));
  EXPECT_FALSE(errors_.empty());
  ASSERT_EQ(length(p->members), 4);
  EXPECT_EQ(member(p, 0), f_int) << "declared members keep their records";
  EXPECT_EQ(f_int->valid, 0);
  EXPECT_EQ(f_chr->valid, 1);
  EXPECT_EQ(g->valid, 0);
  Procedure *h = member(p, 3);
  EXPECT_EQ(h->body_only, 1);
  EXPECT_EQ(h->proc_id, 0) << "body-only members are numbered apart";
  EXPECT_EQ(h->valid, 1);
  EXPECT_EQ(h->code, f_chr->code) << "one code array";
  EXPECT_NE(h->entry, f_chr->entry);
  // h's f(x) of an INT: the f(INT) heading, exact, over f(VARCHAR).
  std::string hl = listing_of(*h);
  EXPECT_NE(hl.find("PACK_CALL  F"), std::string::npos) << hl;
  EXPECT_EQ(hl.find("TYPE_CONVERT"), std::string::npos) << hl;

  // A second body: the body-only member goes, the declared members stay.
  EXPECT_TRUE(body(p, "CREATE PACKAGE BODY k IS PROCEDURE g IS BEGIN NULL; END; END"));
  EXPECT_EQ(length(p->members), 3);
  EXPECT_EQ(g->valid, 1);
  EXPECT_EQ(f_chr->valid, 0);
  EXPECT_EQ(p->init, nullptr) << "no variables, declarations or initialisation: no initialiser";
}

// Arguments: a type and, in named notation, a name.
struct Arg {
  const char *name;
  TType *type;
};

List *args_of(std::initializer_list<Arg> args) {
  List *out = nullptr;
  for (const Arg &a : args) {
    auto *r = make_node<RParam>();
    r->name = (char *)a.name;
    r->x_word = (intptr_t)a.type;
    out = lappend(out, r);
  }
  return out;
}

struct Param {
  const char *name;
  TType *type;
  bool has_default;
};

List *params_of(std::initializer_list<Param> ps) {
  List *out = nullptr;
  for (const Param &p : ps) {
    auto *f = (FParam *)mc_alloc0(curr_mem(), sizeof(FParam));
    f->name = p.name;
    f->type = p.type;
    f->def_val = p.has_default ? (Node *)make_node<ConstExpr>() : nullptr;
    out = lappend(out, f);
  }
  return out;
}

TEST_F(PackCompileTest, ParamMatchScores) {
  int conv = get_conver_core(SysTypeI4, SysTypeChar);
  ASSERT_GT(conv, 0);
  ASSERT_LT(conv, 100);
  struct Case {
    const char *what;
    List *params;
    List *args;
    int32_t score;
  } cases[] = {
      {"nothing for nothing", nullptr, nullptr, 100},
      {"arguments, no parameters", nullptr, args_of({{nullptr, SysTypeI4}}), -1},
      {"exact", params_of({{"A", SysTypeI4, false}}), args_of({{nullptr, SysTypeI4}}), 101},
      {"by conversion", params_of({{"A", SysTypeChar, false}}), args_of({{nullptr, SysTypeI4}}), 1 + conv},
      {"NULL argument", params_of({{"A", SysTypeChar, false}}), args_of({{nullptr, SysTypeNull}}), 51},
      {"too many", params_of({{"A", SysTypeI4, false}}), args_of({{nullptr, SysTypeI4}, {nullptr, SysTypeI4}}), -1},
      {"trailing default", params_of({{"A", SysTypeI4, false}, {"B", SysTypeI4, true}}), args_of({{nullptr, SysTypeI4}}), 101},
      {"missing, no default", params_of({{"A", SysTypeI4, false}, {"B", SysTypeI4, false}}),
       args_of({{nullptr, SysTypeI4}}), -1},
      {"untyped argument", params_of({{"A", SysTypeI4, false}}), args_of({{nullptr, nullptr}}), -1},
      {"named, any order", params_of({{"A", SysTypeI4, false}, {"B", SysTypeChar, false}}),
       args_of({{"B", SysTypeChar}, {"A", SysTypeI4}}), 201},
      {"named, one left to its default", params_of({{"A", SysTypeI4, true}, {"B", SysTypeI4, false}}),
       args_of({{"B", SysTypeI4}}), 101},
      {"named, one missing", params_of({{"A", SysTypeI4, false}, {"B", SysTypeI4, false}}), args_of({{"B", SysTypeI4}}),
       -1},
      {"named, a name no parameter has", params_of({{"A", SysTypeI4, true}}), args_of({{"Z", SysTypeI4}}), -1},
  };
  for (const Case &k : cases) EXPECT_EQ(compute_param_match_core(k.params, k.args), k.score) << k.what;
}

TEST_F(PackCompileTest, MemberChoice_ExactWinsTiesGoFirst) {
  PLPackage *p = make(6);
  ASSERT_TRUE(declare_pack(p, "CREATE PACKAGE k IS PROCEDURE f(a VARCHAR); PROCEDURE f(a INTEGER); PROCEDURE g(a INTEGER); END"));
  Procedure *f_chr = member(p, 0), *f_int = member(p, 1);
  EXPECT_EQ(get_pack_member_proc(p, "f", args_of({{nullptr, SysTypeI4}})), f_int) << "100 beats a conversion";
  EXPECT_EQ(get_pack_member_proc(p, "F", args_of({{nullptr, SysTypeChar}})), f_chr);
  EXPECT_EQ(get_pack_member_proc(p, "f", args_of({{nullptr, SysTypeNull}})), f_chr) << "equal scores: the first";
  EXPECT_EQ(get_pack_member_proc(p, "f", args_of({{nullptr, SysTypeI4}, {nullptr, SysTypeI4}})), nullptr);
  EXPECT_EQ(get_pack_member_proc(p, "nosuch", nullptr), nullptr);
}


// With the analyser's stand-in catalog: table T (A, B, C).
class PackSqlTest : public PackCompileTest {
 protected:
  void SetUp() override {
    PackCompileTest::SetUp();
    saved_cata_ = g_cata_door;
    saved_an_ = g_an_door;
    catalog_.take();
    install_fake_catalog();
    g_an_door.parse_plsql_param = parse_plsql_param;
    g_an_door.compile_state = compile_state;
    curr_thd->db_id = 1;
    curr_thd->schema_id = 1;
  }
  void TearDown() override {
    PackCompileTest::TearDown();
    g_cata_door = saved_cata_;
    g_an_door = saved_an_;
    catalog_.restore();
    clear_error();
  }
  CataDoor saved_cata_{};
  AnDoor saved_an_{};
  FakeCatalogSnapshot catalog_;
};

// The routine each PACK_CALL of a member's listing calls, in order.
std::vector<const Procedure *> pack_call_targets(const Procedure &p) {
  std::vector<const Procedure *> out;
  std::istringstream in(listing_of(p));
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find("\tPACK_CALL");
    if (at == std::string::npos) continue;
    int32_t pos = std::stoi(line.substr(line.find_first_not_of('\t')));
    out.push_back((const Procedure *)get_code_ptr(p.code, pos + 1));
  }
  return out;
}

// Cursors of the declaration and of the body are numbered with the
// variables and compiled like a routine's: OPEN, FETCH and CLOSE name the
// package variable id; the query's PL values are statement parameters.
TEST_F(PackSqlTest, Cursors_SpecAndBody_NumberedWithTheVariables) {
  PLPackage *p = make(8);
  ASSERT_TRUE(declare_pack(p, "CREATE PACKAGE k IS n INTEGER := 2; CURSOR c IS SELECT a FROM t WHERE b = n; "
                      "FUNCTION f RETURN INTEGER; END"))
      << (errors_.empty() ? "" : errors_[0].text);
  std::vector<int32_t> ids;
  for (List *l = p->vars; l; l = l->next) {
    auto *d = (Node *)lfirst(l);
    ids.push_back(is_a(d, T_CursorDef) ? ((CursorDef *)d)->x_int : ((VarDef *)d)->x_int);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{8 << 12 | 0, 8 << 12 | 1}));
  ASSERT_TRUE(body(p, "CREATE PACKAGE BODY k IS CURSOR d(x INTEGER) IS SELECT b FROM t WHERE a = x; "
                      "FUNCTION f RETURN INTEGER IS v INTEGER; BEGIN OPEN c; FETCH c INTO v; CLOSE c; "
                      "OPEN d(v); CLOSE d; RETURN v; END; END"))
      << (errors_.empty() ? "" : errors_[0].text);
  EXPECT_EQ(p->n_vars, 3u);
  EXPECT_EQ(code_lines(listing_of(*member(p, 0)), false),
            "15 LOAD_VAR 32768; 17 CONST_I 5; 19 CONST_CURSOR (C) ( SELECT; \"A\"; FROM; \"T\"; WHERE (\"B\") = "
            "(:1 :: INTEGER)) ADDR(32769) PN(1); 24 CURSOR_NEXT 32769; 26 LOAD_VAR 32769; 28 FETCH FNO(0) TYPE(5) "
            "PREC(-1); 32 STO 0; 34 CLOSE_CURSOR 32769; 36 LOAD_VAR 0; 38 CONST_I 5; 40 CONST_CURSOR (D) ( SELECT; "
            "\"B\"; FROM; \"T\"; WHERE (\"A\") = (\"X\")) ADDR(32770) PN(1); 45 CLOSE_CURSOR 32770; 47 LOAD_VAR 0; "
            "49 RET(1)")
      << listing_of(*member(p, 0));

  // A cursor whose query names a column T lacks: the declaration fails.
  PLPackage *q = make(9);
  EXPECT_FALSE(declare_pack(q, "CREATE PACKAGE k IS CURSOR c IS SELECT nosuch FROM t; END"));
  EXPECT_FALSE(errors_.empty());
}

// Functions as members: RETURN compiles in each overload, the result type
// is the heading's, and a call inside the body takes the exact overload.
TEST_F(PackCompileTest, Functions_ReturnOverloadsAndTheCallersChoice) {
  PLPackage *p = make(10);
  ASSERT_TRUE(declare_pack(p, "CREATE PACKAGE k IS FUNCTION f(a INTEGER) RETURN INTEGER; "
                      "FUNCTION f(a VARCHAR) RETURN VARCHAR; FUNCTION g RETURN INTEGER; END"));
  Procedure *f_int = member(p, 0), *f_chr = member(p, 1), *g = member(p, 2);
  EXPECT_EQ(f_int->ret_type->type_id, SysTypeI4->type_id);
  EXPECT_EQ(f_chr->ret_type->type_id, SysTypeChar->type_id);
  ASSERT_TRUE(body(p, "CREATE PACKAGE BODY k IS FUNCTION f(a INTEGER) RETURN INTEGER IS BEGIN RETURN a + 1; END; "
                      "FUNCTION f(a VARCHAR) RETURN VARCHAR IS BEGIN RETURN a; END; "
                      "FUNCTION g RETURN INTEGER IS BEGIN RETURN f(3) + LENGTH(f('x')) + f(NULL); END; END"))
      << (errors_.empty() ? "" : errors_[0].text);
  EXPECT_EQ(code_lines(listing_of(*f_int), false), "5 LOAD_VAR 0; 7 CONST_I 1; 9 ADD_I; 10 RET(1)");
  // f(NULL) scores 50 at both: the first declared.
  EXPECT_EQ(pack_call_targets(*g), (std::vector<const Procedure *>{f_int, f_chr, f_int}));
  EXPECT_EQ(listing_of(*g).find("TYPE_CONVERT"), std::string::npos) << listing_of(*g);

  // A function whose body lacks a value for RETURN, and a procedure's value used.
  EXPECT_FALSE(body(p, "CREATE PACKAGE BODY k IS FUNCTION g RETURN INTEGER IS BEGIN RETURN; END; END"));
  EXPECT_EQ(g->valid, 0);
}

}  // namespace
