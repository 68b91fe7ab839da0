// Constants, expressions and stores as compiled routines list them: each
// case's code between ADJ_SP and the routine's return, the compile errors
// it records, and what it raises.
#include <cstring>
#include <regex>
#include <sstream>

#include "exec/exec_thd.h"
#include "pl/compiler/comp_int.h"
#include "pl_env.h"
#include "types/decimal.h"

namespace {

// The listing's instruction lines after ADJ_SP and before the first
// RET_NULL, without their indexes; handler addresses read {p}.
std::string body_of(const std::string &listing) {
  std::istringstream in(listing);
  std::string line, out;
  bool on = false;
  static const std::regex ptr("0x[0-9a-f]+");
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.rfind('\t');
    std::string ins = tab == std::string::npos ? line : line.substr(tab + 1);
    if (ins.rfind("ADJ_SP", 0) == 0) {
      on = true;
      continue;
    }
    if (!on) continue;
    if (ins.rfind("RET_NULL", 0) == 0) break;
    if (!out.empty()) out += "; ";
    out += std::regex_replace(ins, ptr, "{p}");
  }
  return out;
}

class PlExprTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_types(); }
  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_catalog_;
};

struct Case {
  const char *what;
  const char *text;
  const char *body;           // code between ADJ_SP and RET_NULL; null: not compared
  std::vector<int> errors;    // recorded compile errors
  int raised;
};

void run_cases(const Case *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Case &k = cases[i];
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    expect_outcome(r, k.raised, k.errors);
    if (k.body && !r.raised) {
      EXPECT_EQ(body_of(listing_of(make_proc(r))), k.body);
    }
  }
}

TEST_F(PlExprTest, Golden_ConstantsConvertedAtCompileTime) {
  const Case cases[] = {
      {"NUMERIC(10,2) := 1: CONST_N, STO_N with 10 << 16 | 2", "DECLARE x NUMERIC(10,2) := 1; BEGIN NULL; END",
       "CONST_N 1; STO_N 0 PRECI(655362)", {}, 0},
      {"TINYINT from number texts rounds down, as CONST_I",
       "DECLARE v TINYINT := 1.7; w TINYINT := -1.2; BEGIN v := -1.2; END",
       "CONST_I 1; STO 0; CONST_I -2; STO 1; CONST_I -2; STO 0", {}, 0},
      {"TINYINT from an integer is CONST_I1", "DECLARE v TINYINT := 12; BEGIN NULL; END", "CONST_I1 12; STO 0", {}, 0},
      {"TINYINT := 200 is out of range", "DECLARE v TINYINT := 200; BEGIN NULL; END", nullptr, {ERR_DATA_LEN}, 0},
      {"SMALLINT from a string", "DECLARE v SMALLINT := '-300'; BEGIN NULL; END", "CONST_I2 -300; STO 0", {}, 0},
      {"SMALLINT from a bad string", "DECLARE v SMALLINT := '3x'; BEGIN NULL; END", nullptr, {ERR_DATA_FORMAT}, 0},
      {"BOOLEAN from 'u', -1, 'f' and TRUE",
       "DECLARE b BOOLEAN := 'u'; c BOOLEAN := -1; d BOOLEAN := 'f'; e BOOLEAN := TRUE; BEGIN NULL; END",
       "CONST_BOOL UNKNOW; STO 0; CONST_BOOL UNKNOW; STO 1; CONST_BOOL FALSE; STO 2; CONST_BOOL TRUE; STO 3", {}, 0},
      {"BOOLEAN := 2 is a bad constant", "DECLARE b BOOLEAN; BEGIN b := 2; END", nullptr, {CONST_ERR}, 0},
      {"BOOLEAN := 'maybe' is a bad constant", "DECLARE b BOOLEAN; BEGIN b := 'maybe'; END", nullptr, {CONST_ERR}, 0},
      {"BIGINT from a number text truncates", "DECLARE b BIGINT := 2.9; BEGIN NULL; END", "CONST_L 2; STO 0", {}, 0},
      {"DOUBLE and FLOAT from integers", "DECLARE d DOUBLE := 3; f FLOAT := 2; BEGIN NULL; END",
       "CONST_D 3; STO 0; CONST_F 2; STO 1", {}, 0},
      {"a GUID text of 35 characters ends the compilation",
       "DECLARE g GUID := '12345678123456781234567812345678123'; BEGIN NULL; END", nullptr, {}, ERR_DATA_FORMAT},
      {"a GUID from 32 hex digits is one opcode-23 item", "DECLARE g GUID := '0123456789abcdef0123456789abcdef'; BEGIN NULL; END",
       "STO 0", {}, 0},
      {"NUMERIC(5,2) := 'abc' still emits its CONST_N", "DECLARE n NUMERIC(5,2) := 'abc'; BEGIN NULL; END",
       "CONST_N 0; STO_N 0 PRECI(327682)", {ERR_DATA_FORMAT}, 0},
      {"a DOUBLE literal into a CLOB is one CONST_CLOB of its %.16g text",
       "DECLARE c CLOB := 1.5E300; BEGIN NULL; END", "CONST_CLOB '1.5e+300'; STO_LOB 0", {}, 0},
      {"a NUMERIC literal into a CLOB is a bad constant", "DECLARE c CLOB := 1.5; BEGIN NULL; END", nullptr,
       {CONST_ERR}, 0},
      {"integers into CHAR are their decimal text", "DECLARE s VARCHAR(8) := -42; BEGIN NULL; END",
       "CONST_STR '-42'; STO_STR TO(0) PRECI(8)", {}, 0},
      {"INTERVAL YEAR TO MONTH is a 4-byte CONST_I",
       "DECLARE y INTERVAL YEAR TO MONTH := INTERVAL '1-2' YEAR TO MONTH; BEGIN NULL; END", "CONST_I 14; STO 0", {},
       0},
      {"INTERVAL DAY TO SECOND is CONST_L",
       "DECLARE y INTERVAL DAY TO SECOND := INTERVAL '1 00:00:01' DAY TO SECOND; BEGIN NULL; END", nullptr, {}, 0},
      {"a NULL initial value stores nothing", "DECLARE x INTEGER := NULL; BEGIN x := NULL; END", "CONST_NULL; STO 0",
       {}, 0},
      {"a record type cannot be a constant's type",
       "DECLARE TYPE rt IS RECORD(f INTEGER); r rt; BEGIN r := 1; END", "INIT_REC ADDR(0) FN(1); STO_REC 0", {723},
       0},
      {"BLOB takes no constants", "DECLARE b BLOB; BEGIN b := 'ab'; END", nullptr, {724}, 0},
  };
  run_cases(cases, std::size(cases));
}

TEST_F(PlExprTest, Golden_OperatorsAndStores) {
  const Case cases[] = {
      {"1/2 is divided in DOUBLE", "DECLARE d DOUBLE; BEGIN d := 1/2; END", "CONST_D 1; CONST_D 2; DIV_D; STO 0", {},
       0},
      {"a NUMERIC operand divides in NUMERIC", "DECLARE n NUMERIC(10,2); BEGIN n := n / 2; END",
       nullptr, {}, 0},
      {"TINYINT + TINYINT goes through the operator table",
       "DECLARE a TINYINT; b TINYINT; c BIGINT; BEGIN c := a + b; END",
       "LOAD_VAR 0; TYPE_CONVERT FROM 3(-1) TO 5(-1); LOAD_VAR 1; TYPE_CONVERT FROM 3(-1) TO 5(-1); "
       "SYS_CALL {p} PN(2) TYPE(6); STO 2",
       {}, 0},
      {"'1' + 2 adds in BIGINT", "DECLARE c BIGINT; BEGIN c := '1' + 2; END", "CONST_L 1; CONST_L 2; ADD_L; STO 0", {},
       0},
      {"a constant left operand lands before the right operand, in the common type",
       "DECLARE a BIGINT; c BIGINT; BEGIN c := 5 + a; END", "CONST_L 5; LOAD_VAR 0; ADD_L; STO 1", {}, 0},
      {"the left variable's conversion goes before the right operand",
       "DECLARE a INTEGER; b BIGINT; BEGIN b := a - b; END",
       "LOAD_VAR 0; TYPE_CONVERT FROM 5(-1) TO 6(-1); LOAD_VAR 1; SUB_L; STO 1", {}, 0},
      {"minus folds into literals; prefix plus is the operand",
       "DECLARE c INTEGER; n NUMERIC(4,1); BEGIN c := -5; c := +c; n := -(-2.5); END",
       "CONST_I -5; STO 0; LOAD_VAR 0; STO 0; CONST_N -2.5; NEG_N; STO_N 1 PRECI(262145)",
       {}, 0},
      {"minus on an INTEGER variable is NEG_I", "DECLARE c INTEGER; BEGIN c := -c; END", "LOAD_VAR 0; NEG_I; STO 0",
       {}, 0},
      {"minus on a DATE variable is 712", "DECLARE a DATE; BEGIN a := -a; END", nullptr, {712}, 0},
      {"|| makes CHAR of both sides", "DECLARE s VARCHAR(20); i INTEGER; BEGIN s := 'a' || 1; s := i || s; END",
       "CONST_STR 'a'; CONST_STR '1'; ADD_STR; STO_STR TO(0) PRECI(20); LOAD_VAR 1; TYPE_CONVERT FROM 5(-1) TO 30(-1); "
       "LOAD_VAR 0; ADD_STR; STO_STR TO(0) PRECI(20)",
       {}, 0},
      {"a record field and a varray element",
       "DECLARE TYPE rt IS RECORD(f INTEGER); TYPE vt IS VARRAY(10) OF NUMERIC(8,3); r rt; v vt; "
       "BEGIN r.f := 0; v(1) := 0; END",
       "INIT_REC ADDR(0) FN(1); INIT_VARRAY ADDR(1) SIZE(10) MEMBER_TID(7); LOAD_OBJ 0; CONST_I 0; SET_REC_MEMBER FNO(0); "
       "LOAD_OBJ 1; CONST_I 1; CONST_N 0; SET_VARRAY_MEMBER",
       {}, 0},
      {"an index-by element takes its key type",
       "DECLARE TYPE t IS TABLE OF INTEGER INDEX BY VARCHAR(10); x t; BEGIN x('k') := 1; x(2) := 3; END",
       "INIT_ITAB ADDR(0) MEMBER_TID(5) KEY_TID(30); LOAD_OBJ 0; CONST_STR 'k'; CONST_I 1; SET_ITAB_MEMBER; "
       "LOAD_OBJ 0; CONST_I 2; TYPE_CONVERT FROM 5(-1) TO 30(-1); CONST_I 3; SET_ITAB_MEMBER",
       {}, 0},
      {"a nested record field is read on the way", "DECLARE TYPE a IS RECORD(x INTEGER); TYPE b IS RECORD(y a); "
       "r b; BEGIN r.y.x := 1; END",
       "INIT_REC ADDR(0) FN(1); LOAD_OBJ 0; GET_REC_MEMBER FNO(0); CONST_I 1; SET_REC_MEMBER FNO(0)", {}, 0},
      {"r.nofield is 758", "DECLARE TYPE rt IS RECORD(f INTEGER); r rt; BEGIN r.nofield := 0; END", nullptr, {758}, 0},
      {"a varray element needs its one subscript", "DECLARE TYPE vt IS VARRAY(3) OF INTEGER; v vt; BEGIN v.f := 0; END",
       nullptr, {EXPR_ERR}, 0},
      {"an unknown target is 684", "BEGIN nosuch := 1; END", nullptr, {684}, 0},
      {"a failed conversion to the common type takes back what it emitted",
       "DECLARE r ROWVERSION; s VARCHAR(5); BEGIN r := r + s; END", "LOAD_VAR 0; LOAD_VAR 1",
       {ERR_TYPE_CONVER}, 0},
      {"a constant that fails its conversion", "DECLARE c BIGINT; BEGIN c := 'x' + 2; END", "", {ERR_DATA_FORMAT},
       0},
      {"a value whose type does not convert is 759",
       "DECLARE TYPE rt IS RECORD(f INTEGER); r rt; i INTEGER; BEGIN i := r; END", nullptr, {759}, 0},
  };
  run_cases(cases, std::size(cases));
}

// Comparisons and LIKE as values come from conditions; here the parsed
// "+" of the routine's first assignment takes their operator text.
TEST_F(PlExprTest, Golden_ComparisonsAndOperatorCalls) {
  struct Row {
    const char *what;
    const char *text;
    const char *op;
    int operands;  // 2; 1 drops the right operand; 3 gives LIKE an escape
    const char *body;
    std::vector<int> errors;
  } rows[] = {
      {">= of INTEGERs", "DECLARE a INTEGER; b BOOLEAN; BEGIN b := a + 3; END", ">=", 2,
       "LOAD_VAR 0; CONST_I 3; CMPGEI; STO 1", {}},
      {"= of DATEs takes the INTEGER group", "DECLARE a DATE; b BOOLEAN; BEGIN b := a + a; END", "=", 2,
       "LOAD_VAR 0; LOAD_VAR 0; CMPEI; STO 1", {}},
      {"<> of DATETIMEs takes the BIGINT group", "DECLARE a DATETIME; b BOOLEAN; BEGIN b := a + a; END", "<>", 2,
       "LOAD_VAR 0; LOAD_VAR 0; CMPNEL; STO 1", {}},
      {"< of texts", "DECLARE a VARCHAR(4); b BOOLEAN; BEGIN b := a + 'x'; END", "<", 2,
       "LOAD_VAR 0; CONST_STR 'x'; CMPLS; STO 1", {}},
      {"% of INTEGERs", "DECLARE a INTEGER; BEGIN a := a + 3; END", "%", 2, "LOAD_VAR 0; CONST_I 3; MOD_I; STO 0", {}},
      {"* of BIGINTs", "DECLARE a BIGINT; BEGIN a := a + 3; END", "*", 2, "LOAD_VAR 0; CONST_L 3; MUL_L; STO 0", {}},
      {"LIKE without ESCAPE pushes CONST_NULL, PN 3",
       "DECLARE s VARCHAR(5); b BOOLEAN; BEGIN b := s + 'a%'; END", "LIKE", 2,
       "LOAD_VAR 0; CONST_STR 'a%'; CONST_NULL; SYS_CALL {p} PN(3) TYPE(2); STO 1", {}},
      {"like with an escape", "DECLARE s VARCHAR(5); b BOOLEAN; BEGIN b := s + 'a%'; END", "like", 3,
       "LOAD_VAR 0; CONST_STR 'a%'; CONST_STR 'a%'; SYS_CALL {p} PN(3) TYPE(2); STO 1", {}},
      {"a binary operator without its right operand is 309", "DECLARE a INTEGER; BEGIN a := a + 3; END", "+", 1,
       nullptr, {EXPR_ERR}},
      {"an operator no operand types fit is 309", "DECLARE a INTEGER; BEGIN a := a + 3; END", "@@@", 2, nullptr,
       {EXPR_ERR}},
  };
  for (const Row &k : rows) {
    SCOPED_TRACE(k.what);
    Node *stmt = parse_one(k.text);
    ProcDef *def = stmt ? routine_of(stmt) : nullptr;
    ASSERT_NE(def, nullptr);
    auto *a = (A_Expr *)((VarAssign *)lfirst(def->body))->value;
    ASSERT_TRUE(is_a(a, T_A_Expr));
    a->op_name = (char *)k.op;
    if (k.operands == 1) a->rexpr = nullptr;
    if (k.operands == 3) a->escape = a->rexpr;
    Compiled r = compile_def(def, k.text);
    expect_outcome(r, 0, k.errors);
    if (k.body) {
      EXPECT_EQ(body_of(listing_of(make_proc(r))), k.body);
    }
  }
}

// The NUMERIC item of an initial value: 17 bytes at a 4-byte boundary.
TEST_F(PlExprTest, NumericItem_SeventeenBytes) {
  Compiled r = compile_text("DECLARE x NUMERIC(10,2) := 1; BEGIN NULL; END");
  ASSERT_EQ(r.raised, 0);
  std::vector<int32_t> w = words_of(r.c);
  auto at = std::find(w.begin(), w.end(), (int32_t)OP_CONST_N);
  ASSERT_NE(at, w.end());
  int32_t off = at[1];
  EXPECT_EQ(off % 4, 0);
  int32_t len;
  memcpy(&len, r.c.data + off, 4);
  EXPECT_EQ(len, DEC_LEN);
  EXPECT_EQ(r.c.data_len, off + DEC_LEN + 6);
  // The store carries the precision word after the slot.
  auto sto = std::find(w.begin(), w.end(), (int32_t)OP_STO_N);
  ASSERT_NE(sto, w.end());
  EXPECT_EQ(sto[2], 10 << 16 | 2);
  // A varray element store carries the element's precision word.
  Compiled v = compile_text("DECLARE TYPE vt IS VARRAY(10) OF NUMERIC(8,3); v vt; BEGIN v(1) := 0; END");
  std::vector<int32_t> vw = words_of(v.c);
  auto set = std::find(vw.begin(), vw.end(), (int32_t)OP_SET_VARRAY_MEMBER);
  ASSERT_NE(set, vw.end());
  EXPECT_EQ(set[1], 8 << 16 | 3);
}

TEST_F(PlExprTest, Targets_ReadOnlyParametersAndBindParameters) {
  struct Target {
    const char *what;
    const char *text;
    const char *language;   // the routine's, null as parsed
    std::vector<int> errors;
    const char *body;
  } cases[] = {
      {"an IN parameter is read-only", "CREATE PROCEDURE p(a INTEGER) IS BEGIN a := 1; END", nullptr, {756}, nullptr},
      {"a CONSTANT is read-only", "CREATE PROCEDURE p IS k CONSTANT INTEGER := 3; BEGIN k := 2; END", nullptr, {756},
       nullptr},
      {"in a TSQL routine a CONSTANT takes the store", "CREATE PROCEDURE p IS k CONSTANT INTEGER := 3; BEGIN k := 2; END",
       "TSQL", {}, "CONST_I 3; STO 0; CONST_I 2; STO 0"},
      {"IN OUT and OUT parameters are assignable",
       "CREATE PROCEDURE p(a IN OUT INTEGER, b OUT VARCHAR(4)) IS BEGIN a := 1; b := 'x'; END", nullptr, {},
       "CONST_I 1; STO 0; CONST_STR 'x'; STO_STR TO(1) PRECI(4)"},
      {":a names the routine's parameter", "CREATE PROCEDURE p(a OUT INTEGER) IS BEGIN :a := 1; END", nullptr, {},
       "CONST_I 1; STO 0"},
      {":p in a named routine without p is 753", "CREATE PROCEDURE p IS BEGIN :p := 1; END", nullptr, {753}, nullptr},
      {":3 with two bind parameters is 755", "BEGIN :3 := 1; END", nullptr, {755}, nullptr},
      {":0 is 755", "BEGIN :0 := 1; END", nullptr, {755}, nullptr},
      {":2 stores with SET_PARAM", "BEGIN :2 := 1; END", nullptr, {}, "CONST_STR '1'; SET_PARAM PNO(1) TID(30)"},
      {":B by name, case ignored", "BEGIN :b := 'v'; END", nullptr, {}, "CONST_STR 'v'; SET_PARAM PNO(1) TID(30)"},
      {":nosuch is 753", "BEGIN :nosuch := 1; END", nullptr, {753}, nullptr},
  };
  ParamEntry params[2] = {};
  params[0].type_id = TID_I4;
  params[0].name = (char *)"A";
  params[1].type_id = TID_CHAR;
  params[1].name = (char *)"B";
  for (const Target &k : cases) {
    SCOPED_TRACE(k.what);
    curr_thd->params = params;
    curr_thd->param_num = 2;
    Node *stmt = parse_one(k.text);
    ProcDef *def = stmt ? routine_of(stmt) : nullptr;
    ASSERT_NE(def, nullptr);
    if (k.language) def->language = (char *)k.language;
    Compiled r = compile_def(def, k.text);
    curr_thd->params = nullptr;
    curr_thd->param_num = 0;
    expect_outcome(r, 0, k.errors);
    if (k.body) {
      EXPECT_EQ(body_of(listing_of(make_proc(r))), k.body);
    }
  }
}

// References to targets: a bind parameter's is PARA_REF with its index (an
// L_REF operand is a frame slot), members take their pointer and L_REF0.
TEST_F(PlExprTest, LvarAddr_ByKind) {
  struct Row {
    int32_t kind;
    std::vector<int32_t> words;
  } rows[] = {
      {LV_VAR, {OP_L_REF, 4}},
      {LV_BIND, {OP_PARA_REF, 4}},
      {LV_OBJ_ATTR, {OP_GET_OBJ_MEMBER_PTR, 4, OP_L_REF0}},
      {LV_REC_FIELD, {OP_GET_REC_MEMBER_PTR, 4, OP_L_REF0}},
      {LV_VARRAY_ELEM, {OP_GET_VARRAY_MEMBER_PTR, OP_L_REF0}},
      {LV_TAB_ELEM, {OP_GET_TAB_MEMBER_PTR, OP_L_REF0}},
      {LV_ITAB_ELEM, {OP_GET_ITAB_MEMBER_PTR, OP_L_REF0}},
      {1011, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.kind);
    Compiler c{};
    int32_t code[64] = {};
    c.code = code;
    c.code_size = (int32_t)sizeof code;
    make_lvar_addr(&c, 4, r.kind);
    EXPECT_EQ(words_of(c), r.words);
  }
}

TEST_F(PlExprTest, StoreByKindAndType) {
  struct Row {
    int32_t kind, type_id;
    std::vector<int32_t> words;
  } rows[] = {
      {LV_VAR, TID_BOOL, {OP_STO, 3}},       {LV_VAR, TID_DATE, {OP_STO, 3}},
      {LV_VAR, TID_DT, {OP_STO, 3}},         {LV_VAR, TID_S, {OP_STO, 3}},
      {LV_VAR, TID_GUID, {OP_STO, 3}},       {LV_VAR, TID_REFCUR, {OP_STO, 3}},
      {LV_VAR, TID_NUM, {OP_STO_N, 3, 9}},   {LV_VAR, TID_CHAR, {OP_STO_STR, 3, 9}},
      {LV_VAR, TID_CLOB, {OP_STO_LOB, 3}},   {LV_VAR, TID_BLOB, {OP_STO_LOB, 3}},
      {LV_VAR, TID_BIN, {OP_STO_BIN, 3}},    {LV_VAR, TID_RECORD, {OP_STO_REC, 3}},
      {LV_VAR, TID_TIMEZ, {OP_STO_OBJ, 3}},  {LV_VAR, TID_DTZ, {OP_STO_OBJ, 3}},
      {LV_VAR, TID_ROWVER, {OP_STO_OBJ, 3}}, {LV_VAR, TID_ROWID, {OP_STO_OBJ, 3}},
      {LV_VAR, TID_VARRAY, {OP_STO_OBJ, 3}}, {LV_VAR, TID_OBJECT, {OP_STO_OBJ, 3}},
      {LV_OBJ_ATTR, TID_I4, {OP_SET_OBJ_MEMBER, 3, 9}},
      {LV_REC_FIELD, TID_I4, {OP_SET_REC_MEMBER, 3}},
      {LV_VARRAY_ELEM, TID_I4, {OP_SET_VARRAY_MEMBER, 9}},
      {LV_TAB_ELEM, TID_I4, {OP_SET_TAB_MEMBER, 9}},
      {LV_ITAB_ELEM, TID_I4, {OP_SET_ITAB_MEMBER}},
      {LV_BIND, TID_I4, {OP_SET_PARAM, 3, TID_I4}},
      {1011, TID_I4, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << r.kind << "/" << r.type_id);
    Compiler c{};
    int32_t code[64] = {};
    c.code = code;
    c.code_size = (int32_t)sizeof code;
    make_sto_var(&c, 3, r.type_id, 9, r.kind);
    EXPECT_EQ(words_of(c), r.words);
  }
}

}  // namespace
