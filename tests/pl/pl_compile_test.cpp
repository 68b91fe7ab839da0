// The compiler core: its errors, the thread fields it borrows, the scope
// stack, label and exception lookup, back-patching, the dependency list,
// data-area items, buffer growth and the source map's order.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "catalog/table/table.h"
#include "pl/builtins/bldin_func.h"
#include "pl/compiler/comp_int.h"
#include "pl_env.h"
#include "sql/plan/plan.h"

namespace {

// Only its address is used: the look-up hands it to the compiler, and these tests compile routines
// without running them.
void compile_test_stub(ZMVar *, ZMVar *) {}

class PlCompileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    // find_buildin_func is a global function pointer, so the replacement must be undone in
    // TearDown or later tests would get it too.
    saved_find_ = find_buildin_func;
    find_buildin_func = [](const char *name) -> BldinFunc {
      // The sources write bldin_stub in lower case; the compiler looks it up in upper case.
      return strcmp(name, "BLDIN_STUB") == 0 ? compile_test_stub : nullptr;
    };
  }
  void TearDown() override { find_buildin_func = saved_find_; }

  ThdScope thd_;
  BldinFunc (*saved_find_)(const char *) = nullptr;
};

// Tree changes for what the grammar cannot write.
void nameless_nested(ProcDef *def) {
  // Put at the front of the body, so the compiler meets it before the routine's other statements.
  // It has no name, which the grammar would not allow.
  auto *n = make_node<ProcDef>();
  def->body = lcons(n, def->body);
}
void pragma_bad_args(ProcDef *def) {
  auto *p = (PragmaDef *)lfirst(def->var_defs);
  p->args = lappend(nullptr, makeString(const_cast<char *>("E")));
}
void param_without_type(ProcDef *def) { ((FuncArg *)lfirst(def->args))->type = nullptr; }
void trigger_body(ProcDef *def) { mark_trigger_body(def); }

// An error is either raised, which ends the compilation, or recorded, which lets it go on; that is
// why one row can expect both 669 and 670. Each row is checked for both kinds, so a raised error
// must not leave recorded ones behind.
TEST_F(PlCompileTest, Errors_RecordedOrRaised) {
  struct Case {
    const char *what;
    const char *text;
    uint8_t caps;
    // Applied between parsing and compiling; null leaves the tree as parsed.
    void (*mutate)(ProcDef *);
    int raised;                // error number thrown, 0 none
    std::vector<int> errors;   // error numbers recorded, in order
  } cases[] = {
      {"679 two parameters of one name", "CREATE PROCEDURE p(a INTEGER, \"a\" INTEGER) IS BEGIN NULL; END", 1,
       nullptr, 0, {679}},
      {"the same names compile with a case-sensitive catalog",
       "CREATE PROCEDURE p(a INTEGER, \"a\" INTEGER) IS BEGIN NULL; END", 0, nullptr, 0, {}},
      {"545 parameter without a type", "CREATE PROCEDURE p(a INTEGER) IS BEGIN NULL; END", 1, param_without_type, 0,
       {545}},
      {"70 unknown parameter type", "CREATE PROCEDURE p(a NO_SUCH_TYPE) IS BEGIN NULL; END", 1, nullptr, 0, {70}},
      {"680 external library",
       "CREATE FUNCTION f RETURN INTEGER IS LANGUAGE C NAME bldin_stub LIBRARY lib PARAMETERS (CONTEXT)", 1,
       nullptr, 0, {680}},
      {"681 no such built-in", "CREATE FUNCTION f RETURN INTEGER IS LANGUAGE C NAME no_such_routine", 1, nullptr, 0,
       {681}},
      {"682 unsupported language", "CREATE PROCEDURE p IS LANGUAGE java NAME x", 1, nullptr, 0, {682}},
      {"682 for C in a nested routine",
       "CREATE PROCEDURE p IS BEGIN PROCEDURE q IS LANGUAGE C NAME bldin_stub; NULL; END", 1, nullptr, 0, {682}},
      {"1226 EXCEPTION_INIT of an undeclared exception",
       "CREATE PROCEDURE p IS PRAGMA EXCEPTION_INIT(e, 20001); BEGIN NULL; END", 1, nullptr, 1226, {}},
      {"1227 EXCEPTION_INIT without its argument node",
       "CREATE PROCEDURE p IS PRAGMA EXCEPTION_INIT(e, 20001); BEGIN NULL; END", 1, pragma_bad_args, 1227, {}},
      {"1228 number 0", "CREATE PROCEDURE p IS e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 0); BEGIN NULL; END", 1,
       nullptr, 1228, {}},
      {"1228 number 100000",
       "CREATE PROCEDURE p IS e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 100000); BEGIN NULL; END", 1, nullptr, 1228, {}},
      {"number 99999", "CREATE PROCEDURE p IS e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 99999); BEGIN NULL; END", 1,
       nullptr, 0, {}},
      {"other pragmas make nothing",
       "CREATE PROCEDURE p IS PRAGMA SERIALLY_REUSABLE; PRAGMA UDF; PRAGMA whatever(a, b); BEGIN NULL; END", 1,
       nullptr, 0, {}},
      {"1239 nameless nested routine", "CREATE PROCEDURE p IS BEGIN NULL; END", 1, nameless_nested, 1239, {}},
      {"1273 COMMIT in a trigger body", "BEGIN COMMIT; END", 1, trigger_body, 1273, {}},
      {"1273 CREATE TABLE in a trigger body", "BEGIN CREATE TABLE t(a INTEGER); END", 1, trigger_body, 1273, {}},
      {"667 a user exception numbered 50000", "CREATE PROCEDURE p IS e EXCEPTION 50000; BEGIN NULL; END", 1,
       nullptr, 0, {667}},
      {"668 named like a system error", "CREATE PROCEDURE p IS err_abort EXCEPTION; BEGIN NULL; END", 1, nullptr, 0,
       {668}},
      {"669 and 670: a name and a number taken",
       "CREATE PROCEDURE p IS e EXCEPTION 60000; e EXCEPTION; f EXCEPTION 60000; BEGIN NULL; END", 1, nullptr, 0,
       {669, 670}},
      {"786 handler of an unknown exception", "BEGIN NULL; EXCEPTION WHEN nosuch THEN NULL; END", 1, nullptr, 0,
       {786}},
      // One 245 a routine: a later one of the same text is dropped.
      {"245 statements whose compiler lands later", "BEGIN IF a THEN NULL; END IF; IF b THEN NULL; END IF; END", 1, nullptr, 0,
       {245}},
      {"532 an argument for a routine without parameters", "BEGIN PROCEDURE q IS BEGIN NULL; END; q(1); END", 1, nullptr, 0,
       {532}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    // Set before the parse, so that parser and compiler work under the same case rule.
    CapsScope caps(k.caps);
    Node *stmt = parse_one(k.text);
    ProcDef *def = stmt ? routine_of(stmt) : nullptr;
    ASSERT_NE(def, nullptr);
    if (k.mutate) k.mutate(def);
    Compiled r = compile_def(def, k.text);
    expect_outcome(r, k.raised, k.errors);
  }
}

TEST_F(PlCompileTest, Errors_AtTheirPositions) {
  CapsScope caps(1);
  const char *text = "CREATE PROCEDURE p(a INTEGER,\n  b INTEGER, A INTEGER) IS BEGIN NULL; END";
  Compiled r = compile_text(text);
  ASSERT_EQ(r.errors.size(), 1u);
  // The line is in the upper 16 bits and the column in the lower, both counted from 0. In the
  // second line two blanks, "b INTEGER," and a blank fill columns 0 to 12, so A stands at 13.
  EXPECT_EQ(r.errors[0].pos, 1 << 16 | 13);  // the later A: line 1, column 13
  EXPECT_NE(r.errors[0].text.find("P"), std::string::npos);

  // A statement left for later is reported where it stands, and emits
  // nothing: the code is the empty routine's.
  Compiled later = compile_text("BEGIN NULL;\n x := 1; END");
  ASSERT_EQ(later.errors.size(), 1u);
  EXPECT_EQ(later.errors[0].pos, 1 << 16 | 1);
  // Two header words, ADJ_SP with its two operands, RET_NULL with one, and the end mark. The
  // second header word is 0 because there are no nested routines; otherwise it holds the index of
  // their table.
  EXPECT_EQ(words_of(later.c), (std::vector<int32_t>{0, 0, OP_ADJ_SP, 0, 0, OP_RET_NULL, 1, OP_END_CODE_SEGMENT}));
}

TEST_F(PlCompileTest, ExceptionInit_SetsTheNumberInTheTopRoutineOnly) {
  CapsScope caps(1);
  Compiled r = compile_text(
      "CREATE PROCEDURE p IS e EXCEPTION; PRAGMA EXCEPTION_INIT(e, 99999); "
      "BEGIN PROCEDURE q IS PRAGMA EXCEPTION_INIT(e, 12345); BEGIN NULL; END; NULL; "
      "EXCEPTION WHEN e THEN NULL; END");
  ASSERT_EQ(r.raised, 0);
  ASSERT_TRUE(r.errors.empty());
  ASSERT_EQ(length(r.c.exceptions), 1);
  EXPECT_EQ(((ExceptionDef *)lfirst(r.c.exceptions))->err_no, 99999);
  EXPECT_NE(listing_of(make_proc(r)).find("WHEN EX 99999 THEN"), std::string::npos);
}

TEST_F(PlCompileTest, ThreadFields_ChangedWhileCompilingAndPutBackOnEveryExit) {
  // Static, because the look-up below must convert to a plain function pointer and so cannot
  // capture a local variable.
  static struct Seen {
    void *params;
    int32_t param_num;
    int32_t internal_exec;
    void *compiler;
  } seen;
  // The built-in look-up runs in the middle of the compilation.
  find_buildin_func = [](const char *) -> BldinFunc {
    Thd *t = curr_thd;
    seen = {t->params, t->param_num, t->internal_exec, t->compiler};
    return compile_test_stub;
  };
  int dummy;
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing" : "succeeding");
    // Values a compilation would not leave by itself, so fields that were merely cleared on the
    // way out differ from fields put back.
    thd_->params = &dummy;
    thd_->param_num = 3;
    thd_->internal_exec = 0;
    thd_->compiler = &seen;
    const char *text = fail ? "CREATE PROCEDURE p IS BEGIN PROCEDURE q IS LANGUAGE C NAME x; NULL; END"
                            : "CREATE PROCEDURE p IS LANGUAGE C NAME x";
    Node *stmt = parse_one(text);
    ProcDef *def = routine_of(stmt);
    if (fail) nameless_nested(def);
    seen = {};
    Compiled r = compile_def(def, text);
    EXPECT_EQ(r.raised, fail ? ERR_FUNC_10116 : 0);
    // Checked only on success, as a compilation that fails need not get as far as the look-up.
    // Inside, the parameters are hidden, internal_exec is 1 and the compiler field holds something
    // other than the marker set above.
    if (!fail) {
      EXPECT_EQ(seen.params, nullptr);
      EXPECT_EQ(seen.param_num, 0);
      EXPECT_EQ(seen.internal_exec, 1);
      EXPECT_NE(seen.compiler, nullptr);
      EXPECT_NE(seen.compiler, (void *)&seen);
    }
    EXPECT_EQ(thd_->params, &dummy);
    EXPECT_EQ(thd_->param_num, 3);
    EXPECT_EQ(thd_->internal_exec, 0);
    EXPECT_EQ(thd_->compiler, (void *)&seen);
    // No compile state stays on the tree.
    EXPECT_EQ(def->x_word1, nullptr);
    // Nested routines carry their own compile state, so each one in the body is checked as well,
    // including the nameless one that made the compilation fail.
    for (List *l = def->body; l; l = l->next) {
      if (is_a(lfirst(l), T_ProcDef)) {
        EXPECT_EQ(((ProcDef *)lfirst(l))->x_word1, nullptr);
      }
    }
  }
}

// Routines nested n deep: p1 in p0, p2 in p1, ...
std::string nested_routines(int n) {
  std::string s = "CREATE PROCEDURE p0 IS BEGIN ";
  for (int i = 1; i < n; ++i) s += "PROCEDURE p" + std::to_string(i) + " IS BEGIN ";
  for (int i = 1; i < n; ++i) s += "NULL; END; ";
  return s + "NULL; END";
}

TEST_F(PlCompileTest, ScopeStack_HoldsOneHundredAndRefusesTheNext) {
  std::string ok = nested_routines(100);
  Compiled r = compile_text(ok.c_str());
  EXPECT_EQ(r.raised, 0);
  EXPECT_TRUE(r.errors.empty());
  // p0 itself is not counted, so 100 routines give 99.
  EXPECT_EQ(r.c.subproc_count, 99);

  std::string deep = nested_routines(101);
  Compiled d = compile_text(deep.c_str());
  EXPECT_EQ(d.raised, TANTO_NEST_LEVEL);
  EXPECT_NE(std::string(thd_->err_msg).find("100"), std::string::npos) << thd_->err_msg;
}

TEST_F(PlCompileTest, CodeBuffer_GrowsPast10240BytesKeepingIndexesAndPatches) {
  // A call of a nested routine that is compiled only after some 3000
  // savepoints' worth of code; every savepoint names its own item.
  constexpr int kSavepoints = 1500;
  std::string text = "CREATE PROCEDURE p IS BEGIN last_one; ";
  for (int i = 0; i < kSavepoints; ++i) text += "SAVEPOINT s" + std::to_string(i) + "; ";
  text += "PROCEDURE last_one IS BEGIN NULL; END; END";
  Compiled r = compile_text(text.c_str());
  ASSERT_EQ(r.raised, 0);
  ASSERT_TRUE(r.errors.empty());
  const Compiler &c = r.c;
  EXPECT_GT(4 * c.code_count, CODE_STEP);
  EXPECT_EQ(c.code_size % CODE_STEP, 0);
  EXPECT_GT(c.data_size, DATA_STEP);
  // LCALL at 5; then SAVEPOINTs from 9 on, two words each.
  ASSERT_EQ(c.code[5], OP_LCALL);
  for (int i = 0; i < kSavepoints; ++i) {
    int32_t at = 9 + 2 * i;
    ASSERT_EQ(c.code[at], OP_TRANS_SAVEPOINT) << i;
    // The code refers to an item by its index in the data area, not by address, so the index must
    // still lead to the right name after that area has grown and moved.
    ASSERT_STREQ(item_text(c.data, c.code[at + 1]), ("S" + std::to_string(i)).c_str()) << i;
  }
  // Word 1 of the header leads to the table of nested routines, and the fourth word of the table's
  // entry is where the routine's code begins.
  int32_t subtab = c.code[1];
  ASSERT_GT(subtab, 0);
  int32_t entry = c.code[subtab + 3];
  // The routine starts beyond the first step of the buffer, so the call at 5 could be given its
  // target only after the buffer had grown. The patch has to land in the grown buffer, which the
  // next check shows.
  EXPECT_GT(4 * entry, CODE_STEP);
  EXPECT_EQ(c.code[6], entry);
  // The nested routine has two header words of its own ahead of ADJ_SP.
  EXPECT_EQ(c.code[entry + 2], OP_ADJ_SP);
}

TEST_F(PlCompileTest, SourceMap_SortedAscendingByFirstWord) {
  // A fixed seed gives the same maps in every run, so a failure can be repeated.
  std::mt19937 rng(17);
  // `keys` bounds the random first word: 1000 entries over 50 values must contain ties, while 1 <<
  // 30 values make them rare.
  auto shuffled = [&](int n, int keys) {
    std::vector<CodeSrcPos> v;
    for (int i = 0; i < n; ++i) v.push_back({(int32_t)(rng() % keys), i, i, i});
    return v;
  };
  auto run = [&](int n, std::function<int32_t(int)> key) {
    std::vector<CodeSrcPos> v;
    for (int i = 0; i < n; ++i) v.push_back({key(i), i, i, i});
    return v;
  };
  struct Case {
    const char *what;
    std::vector<CodeSrcPos> map;
  } cases[] = {
      {"none", {}},
      {"one", {{7, 1, 2, 3}}},
      {"ascending", run(200, [](int i) { return i; })},
      {"descending", run(200, [](int i) { return 200 - i; })},
      {"all equal", run(50, [](int) { return 4; })},
      {"random with ties", shuffled(1000, 50)},
      {"random", shuffled(1001, 1 << 30)},
  };
  for (Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<CodeSrcPos> got = k.map;
    // The empty case passes a count of 0 with a pointer that may be null, so the sort must not
    // read through it.
    sort_src_map(got.data(), (int32_t)got.size());
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](auto &a, auto &b) { return a.first < b.first; }));
    // The same entries, whole: each carries its own tag in `last`.
    auto by_tag = [](auto &a, auto &b) { return a.last < b.last; };
    // The order among equal first words is left open, so both lists are brought into tag order
    // before they are compared. This shows that entries moved as a whole and that none was lost or
    // doubled.
    std::vector<CodeSrcPos> a = got, b = k.map;
    std::sort(a.begin(), a.end(), by_tag);
    std::sort(b.begin(), b.end(), by_tag);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(memcmp(&a[i], &b[i], sizeof a[i]), 0);
  }
}

TEST_F(PlCompileTest, WriteBack_PatchesByKindAndNegationFirstPatchWins) {
  Compiler c{};
  int32_t code[16] = {};
  c.code = code;
  c.code_count = 16;
  // The size is in bytes, the count above it in words.
  c.code_size = (int32_t)sizeof code;
  // A conditional jump's two operands at 4 and 5.
  List *cond = make_write_back_list(6);
  auto *t = (WriteBack *)nth(0, cond), *f = (WriteBack *)nth(1, cond);
  EXPECT_EQ(t->kind, WB_TRUE);
  EXPECT_EQ(t->slot, 4);
  EXPECT_EQ(f->kind, WB_FALSE);
  EXPECT_EQ(f->slot, 5);

  write_back_true(&c, cond, 10);
  write_back_false(&c, cond, 11);
  EXPECT_EQ(code[4], 10);
  EXPECT_EQ(code[5], 11);
  write_back_true(&c, cond, 20);  // patched already: kept
  EXPECT_EQ(code[4], 10);

  // Negated (NOT): the roles swap.
  List *neg = make_write_back_list(9);
  // The records still name slots 7 and 8 as true and false, but with `negated` set write_back_true
  // fills the false slot: 30 lands in 8 and 31 in 7.
  for (List *l = neg; l; l = l->next) ((WriteBack *)lfirst(l))->negated = true;
  write_back_true(&c, neg, 30);
  write_back_false(&c, neg, 31);
  EXPECT_EQ(code[7], 31);
  EXPECT_EQ(code[8], 30);

  // One record at a time.
  WriteBack a{nullptr, WB_TRUE, 12, false}, b{nullptr, WB_FALSE, 13, true}, j{nullptr, WB_JUMP, 14, false};
  write_back_cond(&c, &a, 40, 41);
  write_back_cond(&c, &b, 40, 41);
  write_back_cond(&c, &j, 40, 41);
  EXPECT_EQ(code[12], 40);
  EXPECT_EQ(code[13], 40);
  EXPECT_EQ(code[14], 0);
}

TEST_F(PlCompileTest, DependItems_OnePerObjectWhateverTheMode) {
  Compiler c{};
  // An access-check tree ahead of the items is passed over.
  AuthChk tree{AUTH_AND, nullptr, nullptr, 0, 0, 0, 0};
  c.depends = lappend(nullptr, &tree);
  // The arguments are schema 3, object 100, database 2, kind 7 and mode 2. The second call differs
  // only in mode and gets the first item back with mode 2 unchanged; kind 8 makes a new item. With
  // the tree the list has three entries.
  List *first = add_depend_item(&c, 3, 100, 2, 7, 2);
  List *again = add_depend_item(&c, 3, 100, 2, 7, 4);
  List *seq = add_depend_item(&c, 3, 100, 2, 8, 4);
  EXPECT_EQ(again, first);
  EXPECT_NE(seq, first);
  EXPECT_EQ(length(c.depends), 3);
  auto *d = (DependItem *)lfirst(first);
  EXPECT_EQ(d->mode, 2);
  EXPECT_EQ(d->db_id, 2);
  EXPECT_EQ(d->schema_id, 3);
  EXPECT_EQ(d->obj_id, 100);
  EXPECT_EQ(d->obj_kind, 7);
}

TEST_F(PlCompileTest, Labels_VisibleOutwardsSecondDefinitionIs708) {
  CapsScope caps(1);
  Node *stmt = parse_one("BEGIN <<a>> NULL; <<a>> NULL; <<c>> NULL; END");
  auto *def = routine_of(stmt);
  ASSERT_NE(def, nullptr);
  Compiler c{};
  // The scopes are pushed by hand, as a compilation would have them in the middle of a block
  // inside the routine.
  push_scope(&c, (Node *)def);
  auto *block = make_node<StmtBlock>();
  push_scope(&c, (Node *)block);
  // Only the block counts; the routine's own scope is depth 0.
  EXPECT_EQ(c.frame_depth, 1);

  clear_error();
  int32_t blocks = -1;
  LabelStmt *a = get_label(&c, "A", &blocks);
  ASSERT_EQ(a, (LabelStmt *)lfirst(def->body));
  // How many blocks lie between the current scope and the one that holds the label: one here, as
  // the search starts in the block.
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(a->x_int2, 0);  // it stands in the routine's body, outside the block
  // The look-up itself reports the double definition while still returning the first label, so
  // errors are cleared before each group of look-ups.
  EXPECT_EQ(error_codes(recorded_errors()), std::vector<int>{code_of(708)});

  clear_error();
  LabelStmt *cl = get_label(&c, "c", &blocks);
  ASSERT_NE(cl, nullptr);
  EXPECT_STREQ(cl->label, "C");
  EXPECT_EQ(get_label(&c, "zz", &blocks), nullptr);
  // A label that is not found gives null and no error; reporting it is left to the caller.
  EXPECT_TRUE(recorded_errors().empty());

  auto *loop = make_node<LoopStmt>();
  loop->label = const_cast<char *>("L");
  push_scope(&c, (Node *)loop);
  EXPECT_EQ(get_label_loop(&c, "l"), (Node *)loop);
  // Label A exists but stands on a plain statement, and this search takes loops only.
  EXPECT_EQ(get_label_loop(&c, "A"), nullptr);
  {
    CapsScope exact(0);
    // The label is stored as "L", so "l" does not match once case counts.
    EXPECT_EQ(get_label_loop(&c, "l"), nullptr);
  }
}

// SmartSp keeps the scope depth of its construction and goes back to it when it is destroyed, by a
// normal end or by an exception.
TEST_F(PlCompileTest, SmartSp_PopsOnNormalEndAndOnError) {
  Compiler c{};
  auto *block = make_node<StmtBlock>();
  // Declarations hang on the scope level, not on the node. The list at level 0 must be gone after
  // the pop, or the next scope pushed at that level would start with them.
  c.scope_vars[0] = lappend(nullptr, block);
  {
    SmartSp outer(&c);
    push_scope(&c, (Node *)block);
    try {
      // Built when one scope is already pushed. When the exception destroys it, it drops just the
      // scopes pushed after it, which leaves depth 1 for the outer one.
      SmartSp inner(&c);
      for (int i = 0; i < 200; ++i) push_scope(&c, (Node *)block);
      FAIL() << "the 101st push was taken";
    } catch (ZMEx &e) {
      EXPECT_EQ(e.no, TANTO_NEST_LEVEL);
    }
    EXPECT_EQ(c.scope_depth, 1);
    EXPECT_EQ(c.frame_depth, 1);
  }
  EXPECT_EQ(c.scope_depth, 0);
  EXPECT_EQ(c.frame_depth, 0);
  EXPECT_EQ(c.scope_vars[0], nullptr);
}

TEST_F(PlCompileTest, Declarations_FoundInnermostFirstThenParametersAndUnregistered) {
  CapsScope caps(1);
  Node *stmt = parse_one("CREATE PROCEDURE p(x INTEGER, y INTEGER) IS BEGIN NULL; END");
  ProcDef *def = routine_of(stmt);
  Compiler c{};
  push_scope(&c, (Node *)def);
  auto var = [](const char *name) {
    auto *v = make_node<VarDef>();
    v->var_name = const_cast<char *>(name);
    return v;
  };
  // Three things answer to x: the block's variable, the routine's variable and the parameter. The
  // look-up takes them in that order, so the parameter stays hidden here, while y is found among
  // the parameters because no variable has its name.
  VarDef *outer = var("X"), *inner = var("X");
  c.scope_vars[0] = lappend(nullptr, outer);
  push_scope(&c, (Node *)make_node<StmtBlock>());
  c.scope_vars[1] = lappend(nullptr, inner);
  EXPECT_EQ(get_var_node(&c, "x"), (Node *)inner);
  // Taking out the only entry leaves the level's list null, and the same look-up then falls
  // through to the outer variable.
  unreg_var(&c, (Node *)inner);
  EXPECT_EQ(c.scope_vars[1], nullptr);
  EXPECT_EQ(get_var_node(&c, "x"), (Node *)outer);
  EXPECT_EQ(get_var_node(&c, "y"), (Node *)nth(1, def->args));
  EXPECT_EQ(get_var_node(&c, "z"), nullptr);
  unreg_var(&c, (Node *)inner);  // held by no list: nothing happens
  EXPECT_EQ(length(c.scope_vars[0]), 1);
}

// The session's local temporary tables that the routine's CREATE TABLE
// statements made: the statements that fill the list come with embedded
// SQL, so the state is hung on the routine by hand here.
TEST_F(PlCompileTest, TempTables_DroppedAtTheEndUnderTheirQuotedName) {
  const char *text = "BEGIN NULL; END";
  ProcDef *def = routine_of(parse_one(text));
  // The name holds a quote followed by SQL text. The quote must be doubled in the generated DROP,
  // so that the whole name stays one identifier. Only the table whose flag is true is dropped; the
  // other must not appear in the code.
  RoutineTempTab drop{"t\";DROP TABLE x", nullptr, true}, keep{"k", nullptr, false};
  auto *st = (ProcState *)mc_alloc0(curr_mem(), sizeof(ProcState));
  st->temp_tabs = lappend(lappend(nullptr, &drop), &keep);
  def->x_word1 = st;
  Compiled r = compile_def(def, text);
  ASSERT_EQ(r.raised, 0);
  // The compiler takes the state hung on the routine and clears the field when it is done.
  EXPECT_EQ(def->x_word1, nullptr);
  std::string l = listing_of(make_proc(r));
  // The DROP stands at words 5 to 7, between ADJ_SP and the return at 8, so it runs on the way out
  // of the routine.
  EXPECT_NE(l.find("\t5\tCONST_UTFSTR 'DROP TABLE \"t\"\";DROP TABLE x\";'\r\n\t7\tDYNA_UTFSQL\r\n\t8\tRET_NULL(1)"),
            std::string::npos)
      << l;
  EXPECT_EQ(l.find("\"k\""), std::string::npos);
}

TEST_F(PlCompileTest, ExceptionNames_SystemErrorsFirstUsersNumberedFrom50001) {
  CapsScope caps(1);
  Compiler c{};
  auto decl = [&](const char *name, int32_t no) {
    auto *e = make_node<ExceptionDef>();
    e->exc_name = const_cast<char *>(name);
    e->err_no = no;
    compile_exception_def(&c, e);
    return e;
  };
  // -1 means that no number was given. The next number is one above the highest taken so far,
  // starting at 50001: after 60000 it is 60001, not 50002.
  EXPECT_EQ(decl("E1", -1)->err_no, 50001);
  EXPECT_EQ(decl("E2", 60000)->err_no, 60000);
  EXPECT_EQ(decl("E3", -1)->err_no, 60001);
  EXPECT_EQ(get_except_id(&c, "e3"), 60001);
  EXPECT_EQ(get_except_id(&c, "nothing"), -1);
  // A user exception that slipped in under a system error's name loses.
  auto *shadow = make_node<ExceptionDef>();
  // Put into the list directly, since compile_exception_def would refuse the name. Although it
  // stands first in the list, the system error's code must be returned.
  shadow->exc_name = const_cast<char *>("ERR_ABORT");
  shadow->err_no = 70000;
  c.exceptions = lcons(shadow, c.exceptions);
  EXPECT_EQ(get_except_id(&c, "err_abort"), err_info_tab[ERR_ABORT].code);
}

TEST_F(PlCompileTest, DataItems_AlignedLaidOutAndGrown) {
  Compiler c{};
  c.data = (uint8_t *)mc_alloc0(curr_mem(), DATA_STEP);
  c.data_size = DATA_STEP;
  EXPECT_EQ(make_const_str(&c, "abcde"), 0);
  // A 4-byte length, 5 characters and two zero bytes make 11. The next item starts at the next
  // multiple of 4, 12, and an empty text takes 4 + 2 bytes there, which ends at 18.
  EXPECT_EQ(c.data_len, 11);
  EXPECT_EQ(item_len(c.data, 0), 5);
  EXPECT_EQ(memcmp(c.data + 4, "abcde\0\0", 7), 0);
  EXPECT_EQ(make_const_utfstr(&c, "", 0), 12);
  EXPECT_EQ(c.data_len, 18);

  // The end is set back by hand to an unaligned value, to see where the next item starts: 8 for a
  // plain text, but 12 for an SQL item from the same place.
  c.data_len = 5;
  EXPECT_EQ(make_const_str(&c, "t"), 8);
  c.data_len = 5;
  int32_t sql = make_const_sql(&c, "0123456789", 10);
  EXPECT_EQ(sql, 12);
  // Ten characters take 50 bytes, so 40 of them are not text.
  EXPECT_EQ(c.data_len, 12 + 50);
  EXPECT_EQ(data_word(c.data, sql), SQL_ITEM_KIND);
  EXPECT_EQ(sql_item_len(c.data, sql), 10);
  EXPECT_EQ(c.data[sql + 28], 0);
  EXPECT_STREQ(sql_item_text(c.data, sql), "0123456789");
  for (int i = 4; i < 24; ++i) EXPECT_EQ(c.data[sql + i], 0) << i;

  // Fewer than 16 spare bytes after the item: the area grows by its size
  // plus 4096, keeping what it held.
  std::string big(DATA_STEP - c.data_len - 10, 'q');
  int32_t at = make_const_str(&c, big.c_str(), (int32_t)big.size());
  EXPECT_EQ(c.data_size, DATA_STEP + (int32_t)big.size() + DATA_STEP);
  // Read again through the old index, as growing may have moved the area.
  EXPECT_STREQ(sql_item_text(c.data, sql), "0123456789");
  EXPECT_EQ(item_len(c.data, at), (int32_t)big.size());
}

}  // namespace
