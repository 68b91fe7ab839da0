// SQL statements in routine code as compiled routines list them: embedded
// DML and SELECT ... INTO with the routine's variables as statement
// parameters, other statements kept as text, and their compile errors.
#include <string>
#include <vector>

#include "../sql/analyze_env.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/tab_temp.h"
#include "pl/compiler/comp_stmts.h"
#include "pl_env.h"
#include "sql/analyze/an_door.h"
#include "sql/analyze/cata_open.h"
#include "sql/nodes/print.h"

namespace {

// Fixture for compiling routine text against an in-memory catalog. SetUp saves the two global door
// structs before overwriting them, and TearDown puts the saved copies back, so tests that run
// later in the same process see the doors they expect. A fixture derived from this one must keep
// that nesting: base SetUp first, base TearDown last.
class PlSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    // Both doors are copied before anything is installed. A copy taken after
    // install_fake_catalog() or after the assignments to g_an_door would make TearDown restore the
    // test's own hooks.
    saved_cata_ = g_cata_door;
    saved_an_ = g_an_door;
    catalog_.take();
    install_fake_catalog();
    // These two pointers link the analyser to the routine compiler. The goldens depend on the
    // link: x in "SET a = x" is listed as the typed parameter ":1 :: INTEGER" instead of staying a
    // plain name.
    g_an_door.parse_plsql_param = parse_plsql_param;
    g_an_door.compile_state = compile_state;
    // Table lookups go by the thread's database and schema, for example temp_list_find() in the
    // derived fixture's open_table, so both are fixed before any text is compiled.
    curr_thd->db_id = 1;
    curr_thd->schema_id = 1;
  }
  // Runs before the members are destroyed, so the thread record of thd_ still exists when the
  // catalog is restored and the error cleared.
  void TearDown() override {
    g_cata_door = saved_cata_;
    g_an_door = saved_an_;
    catalog_.restore();
    clear_error();
  }
  ThdScope thd_;
  // The expected listings rely on the case rule: names written as t and a in the routine text are
  // listed as "T" and "A".
  CapsScope caps_{1};
  CataDoor saved_cata_{};
  AnDoor saved_an_{};
  FakeCatalogSnapshot catalog_;
};

// One routine text with its expected listing. The number in front of each instruction is its word
// offset, so an instruction that grows or shrinks moves the ones after it as well as the jump
// targets. Code starts at 5, which agrees with the two header words and three-word ADJ_SP that Asm
// writes.
struct SqlGolden {
  const char *what;
  const char *text;
  const char *code;  // code_lines of the listing up to the first RET_NULL
};

// Pins the calling pattern of embedded statements: parameters are pushed as value and type word,
// CONST_DML prepares the statement into a hidden slot, an EXE_DML form runs it with its counts,
// and FREE_DML releases that slot. PN counts the parameters and FN the INTO targets or record
// fields.
TEST_F(PlSqlTest, Golden_EmbeddedStatements) {
  // In the first case x and y hold slots 0 and 1, so the statement goes to slot 2. LOAD_VAR 0 is
  // followed by 5, the type word of INTEGER, and LOAD_VAR 1 by 6, that of BIGINT, which gives
  // PN(2). The three statements of the third case take slots 2, 3 and 4: a slot is not used again
  // after its FREE_DML. Type declarations such as rt and tt take no slot.
  const SqlGolden cases[] = {
      {"UPDATE with two PL variables: each value and its type word, then the prepared statement",
       "DECLARE x INTEGER; y BIGINT; BEGIN UPDATE t SET a = x WHERE b = y; END",
       "5 LOAD_VAR 0; 7 CONST_I 5; 9 LOAD_VAR 1; 11 CONST_I 6; 13 CONST_DML( UPDATE \"T\" SET \"A\"=:1 :: INTEGER "
       "WHERE (\"B\") = (:2 :: BIGINT),2); 16 EXE_DML 2 PN(2); 19 FREE_DML 2 "},
      {"a variable named like a column is the column; the same variable twice is one parameter",
       "DECLARE p INTEGER; x INTEGER; BEGIN UPDATE t SET a = x, b = x WHERE c = p; END",
       "5 LOAD_VAR 1; 7 CONST_I 5; 9 CONST_DML( UPDATE \"T\" SET \"A\"=:1 :: INTEGER,\"B\"=:1 :: INTEGER WHERE (\"C\") "
       "= (\"P\"),2); 12 EXE_DML 2 PN(1); 15 FREE_DML 2 "},
      {"INSERT, DELETE and SELECT ... INTO",
       "DECLARE x INTEGER; y INTEGER; BEGIN INSERT INTO t (a, b) VALUES (x, 1); DELETE FROM t WHERE a = x; "
       "SELECT a, b INTO x, y FROM t WHERE a = y; END",
       "5 LOAD_VAR 0; 7 CONST_I 5; 9 CONST_DML( INSERT INTO \"T\"(\"A\",\"B\") VALUES (:1 :: INTEGER,1),2); 12 EXE_DML "
       "2 PN(1); 15 FREE_DML 2 ; 17 LOAD_VAR 0; 19 CONST_I 5; 21 CONST_DML( DELETE \"T\" WHERE (\"A\") = (:1 :: "
       "INTEGER),3); 24 EXE_DML 3 PN(1); 27 FREE_DML 3 ; 29 LOAD_VAR 1; 31 CONST_I 5; 33 CONST_DML( SELECT; \"A\",; "
       "\"B\" INTO \"X\",\"Y\"; FROM; \"T\"; WHERE (\"A\") = (:1 :: INTEGER),4); 36 L_REF 0; 38 CONST_I 5; 40 CONST_I "
       "-1; 42 L_REF 1; 44 CONST_I 5; 46 CONST_I -1; 48 EXE_DML_INTO 4 FN(2) PN(1); 52 FREE_DML 4 "},
      {"SELECT INTO a record, and BULK COLLECT into a table",
       "DECLARE TYPE rt IS RECORD (f INTEGER, g INTEGER); r rt; TYPE tt IS TABLE OF INTEGER; tv tt; "
       "BEGIN SELECT a, b INTO r FROM t; SELECT a BULK COLLECT INTO tv FROM t; END",
       "5 INIT_REC ADDR(0) FN(2); 8 INIT_TAB ADDR(1) TYPE_ID(5); 11 CONST_DML( SELECT; \"A\",; \"B\" INTO \"R\"; FROM; "
       "\"T\",2); 14 L_REF 0; 16 CONST_I 5; 18 CONST_I -1; 20 CONST_I 5; 22 CONST_I -1; 24 EXE_DML_REC (nil) ADDR(2) "
       "FN(2) PN(0); 28 FREE_DML 2 ; 30 CONST_DML( SELECT; \"A\" BULK COLLECT INTO \"TV\"; FROM; \"T\",3); 33 L_REF 1; "
       "35 CONST_I 1005; 37 CONST_I 5; 39 CONST_I -1; 41 EXE_DML_BULK (nil) ADDR(3) FN(1) PN(0); 45 FREE_DML 3 "},
      {"UPDATE ... RETURNING ... INTO", "DECLARE x INTEGER; BEGIN UPDATE t SET a = 1 RETURNING b INTO x; END",
       "5 CONST_DML( UPDATE \"T\" SET \"A\"=1 RETURNING \"B\" INTO \"X\",1); 8 L_REF 0; 10 CONST_I 5; 12 CONST_I -1; "
       "14 EXE_DML_INTO 1 FN(1) PN(0); 18 FREE_DML 1 "},
      {"SELECT x + 1 INTO y without FROM is the assignment",
       "DECLARE x INTEGER; y INTEGER; BEGIN SELECT x + 1 INTO y; END", "5 LOAD_VAR 0; 7 CONST_I 1; 9 ADD_I; 10 STO 1"},
      {"GRANT is kept as its text and run as dynamic SQL", "BEGIN GRANT SELECT ON t TO u1; END",
       "5 CONST_UTFSTR 'GRANT SELECT ON t TO u1;'; 7 DYNA_UTFSQL"},
  };
  // EXPECT_EQ does not leave the test, so one run reports each case whose listing differs, with
  // its description from the trace.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(clean_code(k.text), k.code);
  }
}

// Errors in a routine body are collected rather than thrown: expect_outcome() is given 0 as the
// raised number and the whole list in source order. The list has to match completely, so an extra
// follow-on error would fail a case just as a missing one does.
TEST_F(PlSqlTest, CompileErrors) {
  struct Case {
    // The numbers depend on the kind of statement: the misspelt column gives 785 in an UPDATE but
    // 707 in a SELECT or a sub-query. For INTO, three targets for two columns are 686, while a
    // single scalar for two columns is 692.
    const char *what;
    const char *text;
    std::vector<int> errors;  // message numbers, in order
  } cases[] = {
      {"a misspelt column is 785 and the statements after it still compile",
       "DECLARE x INTEGER; BEGIN UPDATE t SET nosuch = 1; EXIT; END",
       {785, 774}},
      {"an analysis error is kept when a later statement analyses cleanly",
       "DECLARE x INTEGER; BEGIN UPDATE t SET nosuch = 1; UPDATE t SET a = 1; END", {785}},
      {"each statement's analysis error, with its own message",
       "BEGIN INSERT INTO nosuch1 VALUES (1); INSERT INTO nosuch2 VALUES (1); END", {785, 785}},
      {"an analysis error of a query is 707", "DECLARE x INTEGER; BEGIN SELECT nosuch INTO x FROM t; END", {707}},
      {"a sub-query that does not analyse", "DECLARE x INTEGER; BEGIN x := (SELECT nosuch FROM t); END", {707}},
      {"SELECT 1, 2 INTO a without FROM", "DECLARE a INTEGER; BEGIN SELECT 1, 2 INTO a; END", {784}},
      {"several targets for other columns: 686; one scalar target for two columns: 692",
       "DECLARE x INTEGER; y INTEGER; z INTEGER; BEGIN SELECT a, b INTO x, y, z FROM t; SELECT a, b INTO x FROM t; END",
       {686, 692}},
      {"a column that does not become its target",
       "DECLARE x INTEGER; TYPE tt IS TABLE OF INTEGER; tv tt; BEGIN SELECT a, a INTO x, tv FROM t; END",
       {694}},
      {"BULK COLLECT into a scalar", "DECLARE x INTEGER; BEGIN SELECT a BULK COLLECT INTO x FROM t; END", {690}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    expect_outcome(compile_text(k.text), 0, k.errors);
  }
}

// What an embedded statement needs at run time joins the routine's
// dependency list; a statement kept as text adds nothing.
TEST_F(PlSqlTest, Dependencies_FromEmbeddedStatements) {
  Compiled r = compile_text("DECLARE x INTEGER; BEGIN UPDATE t SET a = x; END");
  ASSERT_TRUE(r.errors.empty());
  // The one entry comes from the UPDATE on t; the variable x is a parameter and adds none.
  EXPECT_EQ(length(r.c.depends), 1);
  // This GRANT names t as well, but the statement is not analysed as embedded DML, so the list
  // stays empty.
  Compiled g = compile_text("BEGIN GRANT SELECT ON t TO u1; END");
  EXPECT_EQ(length(g.c.depends), 0);
}

// A statement kept as text is listed without the password it carries.
TEST_F(PlSqlTest, Listing_MasksPasswordsOfStatementTexts) {
  Compiled r = compile_text("BEGIN CREATE USER u1 IDENTIFIED BY \"Secret_99\"; END");
  ASSERT_TRUE(r.errors.empty());
  std::string listing = listing_of(make_proc(r));
  EXPECT_EQ(listing.find("Secret_99"), std::string::npos) << listing;
  // Shows that the statement really is in the listing with its masked password. Without this check
  // the one before it would also pass on a listing that lost the statement altogether.
  EXPECT_NE(listing.find("IDENTIFIED BY ******"), std::string::npos) << listing;
}

// Pins the slots and instruction order of cursors. A declared cursor takes a variable slot like
// any other declaration: in the second case c is 0, x and y are 1 and 2, the record r is 3 and the
// tables are 4 and 5, while the types rt and tt take none.
TEST_F(PlSqlTest, Golden_Cursors) {
  // In the first case the four CONST_I are two pairs: 1 with type word 5 for the argument, then
  // the default value 5 with type word 5. The variable v follows as the third pair, which is why
  // the query shows it as :3 and the count is PN(3). In the cursor FOR case REP 10 and the GOTO of
  // CONTINUE both return to CURSOR_NEXT at 10, and JZ leaves for CLOSE_CURSOR at 29, so the cursor
  // is closed once the rows run out.
  const SqlGolden cases[] = {
      {"OPEN c(1) of two parameters, the second with a default; the query's variable after them",
       "DECLARE v INTEGER; CURSOR c(x INTEGER, y INTEGER DEFAULT 5) IS SELECT a FROM t WHERE a = x AND b = v; "
       "BEGIN OPEN c(1); CLOSE c; END",
       "5 CONST_I 1; 7 CONST_I 5; 9 CONST_I 5; 11 CONST_I 5; 13 LOAD_VAR 0; 15 CONST_I 5; 17 CONST_CURSOR (C) ( "
       "SELECT; \"A\"; FROM; \"T\"; WHERE ((\"A\") = (\"X\")) AND ((\"B\") = (:3 :: INTEGER))) ADDR(1) PN(3); 22 "
       "CLOSE_CURSOR 1"},
      {"FETCH into two variables and into a record; BULK COLLECT with a LIMIT",
       "DECLARE CURSOR c IS SELECT a, b FROM t; x INTEGER; y INTEGER; TYPE rt IS RECORD (f INTEGER, g INTEGER); "
       "r rt; TYPE tt IS TABLE OF INTEGER; t1 tt; t2 tt; "
       "BEGIN FETCH c INTO x, y; FETCH c INTO r; FETCH c BULK COLLECT INTO t1, t2 LIMIT 100; END",
       "5 INIT_REC ADDR(3) FN(2); 8 INIT_TAB ADDR(4) TYPE_ID(5); 11 INIT_TAB ADDR(5) TYPE_ID(5); 14 CURSOR_NEXT 0; 16 "
       "LOAD_VAR 0; 18 FETCH FNO(0) TYPE(5) PREC(-1); 22 STO 1; 24 LOAD_VAR 0; 26 FETCH FNO(1) TYPE(5) PREC(-1); 30 "
       "STO 2; 32 CONST_I 5; 34 CONST_I -1; 36 CONST_I 5; 38 CONST_I -1; 40 FETCH_REC TO 0 FN(2); 43 STO_REC 3; 45 "
       "L_REF 4; 47 CONST_I 1005; 49 CONST_I 5; 51 CONST_I -1; 53 L_REF 5; 55 CONST_I 1005; 57 CONST_I 5; 59 CONST_I "
       "-1; 61 FETCH_BULK CURSOR(0) FN(2) LIMIT(100)"},
      {"a REF CURSOR opened for a query and for a text with USING; FETCH rc INTO a, b is not checked",
       "DECLARE TYPE rct IS REF CURSOR; rc rct; x INTEGER; y INTEGER; s VARCHAR(20); "
       "BEGIN OPEN rc FOR SELECT a FROM t WHERE b = x; OPEN rc FOR s USING x; FETCH rc INTO x, y; END",
       "5 LOAD_VAR 1; 7 CONST_I 5; 9 CONST_CURSOR (RC) ( SELECT; \"A\"; FROM; \"T\"; WHERE (\"B\") = (:1 :: INTEGER)) "
       "ADDR(0) PN(1); 14 LOAD_VAR 3; 16 LOAD_VAR 1; 18 CONST_I 5; 20 DYNA_CURSOR (RC) ADDR(0)  PN(1); 24 CURSOR_NEXT "
       "0; 26 LOAD_VAR 0; 28 FETCH FNO(0) TYPE(5) PREC(-1); 32 STO 1; 34 LOAD_VAR 0; 36 FETCH FNO(1) TYPE(5) PREC(-1); "
       "40 STO 2"},
      {"cursor FOR over a declared cursor: CURSOR_NEXT, JZ to after the REP, CLOSE_CURSOR; CONTINUE on CURSOR_NEXT",
       "DECLARE CURSOR c IS SELECT a FROM t; x INTEGER; BEGIN FOR r IN c LOOP x := r.a; CONTINUE; END LOOP; END",
       "5 CONST_CURSOR () ( SELECT; \"A\"; FROM; \"T\") ADDR(0) PN(0); 10 CURSOR_NEXT 0; 12 JZ 29; 14 LOAD_VAR 0; 16 "
       "STO 2; 18 LOAD_VAR 2; 20 GET_REC_MEMBER FNO(0); 22 STO 1; 24 GOTO 10 0; 27 REP 10; 29 CLOSE_CURSOR 0"},
      {"cursor FOR over an inline query, with a variable of the routine",
       "DECLARE x INTEGER; BEGIN FOR r IN (SELECT a FROM t WHERE b = x) LOOP NULL; END LOOP; END",
       "5 LOAD_VAR 0; 7 CONST_I 5; 9 CONST_CURSOR () ( SELECT; \"A\"; FROM; \"T\"; WHERE (\"B\") = (:1 :: INTEGER)) "
       "ADDR(2) PN(1); 14 CURSOR_NEXT 2; 16 JZ 24; 18 LOAD_VAR 2; 20 STO 1; 22 REP 14; 24 CLOSE_CURSOR 2"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(clean_code(k.text), k.code);
  }
}

// Covers wrong argument counts, wrong kinds of name and targets that do not fit. A query that does
// not analyse is reported from its declaration, even when the body never opens the cursor. FOR
// tells an INTEGER variable (773) from a missing name (684), whereas CLOSE of an INTEGER variable
// and FETCH of a missing name both give 684.
TEST_F(PlSqlTest, CursorErrors) {
  struct Case {
    const char *what;
    const char *text;
    std::vector<int> errors;
  } cases[] = {
      {"OPEN c(1, 2, 3) for two parameters",
       "DECLARE CURSOR c(x INTEGER, y INTEGER) IS SELECT a FROM t; "
       "BEGIN OPEN c(1, 2, 3); END",
       {537}},
      {"a parameter without default and no argument",
       "DECLARE CURSOR c(x INTEGER, y INTEGER) IS SELECT a FROM t; BEGIN OPEN c(1); END",
       {537}},
      {"OPEN FOR on a declared cursor",
       "DECLARE CURSOR c IS SELECT a FROM t; BEGIN OPEN c FOR SELECT b FROM t; END",
       {696}},
      {"FETCH into two of three columns",
       "DECLARE CURSOR c IS SELECT a, b, c FROM t; x INTEGER; y INTEGER; "
       "BEGIN FETCH c INTO x, y; END",
       {686}},
      {"BULK COLLECT into an index-by table keyed by VARCHAR",
       "DECLARE CURSOR c IS SELECT a FROM t; TYPE xt IS TABLE OF INTEGER INDEX BY VARCHAR(10); v xt; "
       "BEGIN FETCH c BULK COLLECT INTO v LIMIT 100; END",
       {691}},
      {"CLOSE of an INTEGER variable, FETCH of an unknown name",
       "DECLARE x INTEGER; BEGIN CLOSE x; FETCH nope INTO x; END",
       {684, 684}},
      {"a cursor FOR over an INTEGER variable, and over a missing name",
       "DECLARE x INTEGER; BEGIN FOR r IN x LOOP NULL; END LOOP; FOR r IN nope LOOP NULL; END LOOP; END",
       {773, 684}},
      {"a cursor whose query does not analyse", "DECLARE CURSOR c IS SELECT nosuch FROM t; BEGIN NULL; END", {707}},
      {"a cursor declared twice",
       "DECLARE CURSOR c IS SELECT a FROM t; CURSOR c IS SELECT b FROM t; BEGIN NULL; END",
       {751}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    expect_outcome(compile_text(k.text), 0, k.errors);
  }
}

// FORALL prepares its statement once in front of the loop and frees it once behind it, and each
// pass only pushes parameters and executes. The exit jump must land on FREE_DML, never after it,
// or the prepared statement would stay in its slot.
TEST_F(PlSqlTest, Golden_Forall) {
  // For 1..0 the code stores 1 in slot 1, pushes the upper bound 0 and then the index 1. The
  // comparison 0 >= 1 fails and control goes to 41, the FREE_DML, without one EXE_DML. In the same
  // case the index is pushed first and v(i) second, so SET shows :2 and WHERE shows :1. The
  // INDICES OF case deletes by v(i) alone, yet the index is still pushed as the first parameter,
  // hence PN(2) beside a text that contains only :2.
  const SqlGolden cases[] = {
      {"FORALL over 1..0 still prepares before the loop and frees after it",
       "DECLARE TYPE tt IS TABLE OF INTEGER; v tt; BEGIN FORALL i IN 1..0 UPDATE t SET a = v(i) WHERE b = i; END",
       "5 INIT_TAB ADDR(0) TYPE_ID(5); 8 CONST_DML( UPDATE \"T\" SET \"A\"=:2 :: INTEGER WHERE (\"B\") = (:1 :: "
       "INTEGER),2); 11 CONST_I 1; 13 STO 1; 15 CONST_I 0; 17 LOAD_VAR 1; 19 CMPJGEI 22 ELSE 41; 22 LOAD_VAR 1; 24 "
       "CONST_I 5; 26 LOAD_VAR 0; 28 LOAD_VAR 1; 30 GET_TAB_MEMBER; 31 CONST_I 5; 33 EXE_DML 2 PN(2); 36 INC_I 1; 38 "
       "GOTO 15 0; 41 FREE_DML 2 "},
      {"INDICES OF a nested table, and BETWEEN bounds",
       "DECLARE TYPE tt IS TABLE OF INTEGER; v tt; BEGIN FORALL i IN INDICES OF v DELETE FROM t WHERE a = v(i); "
       "FORALL j IN INDICES OF v BETWEEN 3 AND 5 DELETE FROM t WHERE a = j; END",
       "5 INIT_TAB ADDR(0) TYPE_ID(5); 8 CONST_DML( DELETE \"T\" WHERE (\"A\") = (:2 :: INTEGER),2); 11 LOAD_VAR 0; 13 "
       "TAB_FIRST; 14 STO 1; 16 LOAD_VAR 1; 18 IF NULL 45 ELSE 21; 21 LOAD_VAR 1; 23 CONST_I 5; 25 LOAD_VAR 0; 27 "
       "LOAD_VAR 1; 29 GET_TAB_MEMBER; 30 CONST_I 5; 32 EXE_DML 2 PN(2); 35 LOAD_VAR 0; 37 LOAD_VAR 1; 39 TAB_NEXT; 40 "
       "STO 1; 42 GOTO 16 0; 45 FREE_DML 2 ; 47 CONST_DML( DELETE \"T\" WHERE (\"A\") = (:1 :: INTEGER),4); 50 "
       "LOAD_VAR 0; 52 CONST_I 3; 54 TAB_FIRST_AT; 55 STO 3; 57 LOAD_VAR 3; 59 CONST_I 5; 61 CMPJLEI 64 ELSE 81; 64 "
       "LOAD_VAR 3; 66 CONST_I 5; 68 EXE_DML 4 PN(1); 71 LOAD_VAR 0; 73 LOAD_VAR 3; 75 TAB_NEXT; 76 STO 3; 78 GOTO 57 "
       "0; 81 FREE_DML 4 "},
      {"VALUES OF an INTEGER collection walks a hidden position",
       "DECLARE TYPE tt IS TABLE OF INTEGER; v tt; BEGIN FORALL i IN VALUES OF v DELETE FROM t WHERE a = i; END",
       "5 INIT_TAB ADDR(0) TYPE_ID(5); 8 CONST_DML( DELETE \"T\" WHERE (\"A\") = (:1 :: INTEGER),2); 11 LOAD_VAR 0; 13 "
       "TAB_FIRST; 14 STO 3; 16 LOAD_VAR 3; 18 IF NULL 45 ELSE 21; 21 LOAD_VAR 0; 23 LOAD_VAR 3; 25 GET_TAB_MEMBER; 26 "
       "STO 1; 28 LOAD_VAR 1; 30 CONST_I 5; 32 EXE_DML 2 PN(1); 35 LOAD_VAR 0; 37 LOAD_VAR 3; 39 TAB_NEXT; 40 STO 3; "
       "42 GOTO 16 0; 45 FREE_DML 2 "},
      {"RETURNING ... BULK COLLECT INTO on every pass",
       "DECLARE TYPE tt IS TABLE OF INTEGER; v tt; w tt; "
       "BEGIN FORALL i IN 1..3 UPDATE t SET a = 1 WHERE b = i RETURNING a BULK COLLECT INTO w; END",
       "5 INIT_TAB ADDR(0) TYPE_ID(5); 8 INIT_TAB ADDR(1) TYPE_ID(5); 11 CONST_DML( UPDATE \"T\" SET \"A\"=1 WHERE "
       "(\"B\") = (:1 :: INTEGER) RETURNING \"A\" BULK COLLECT INTO \"W\",3); 14 CONST_I 1; 16 STO 2; 18 CONST_I 3; 20 "
       "LOAD_VAR 2; 22 CMPJGEI 25 ELSE 46; 25 LOAD_VAR 2; 27 CONST_I 5; 29 L_REF 1; 31 CONST_I 1005; 33 CONST_I 5; 35 "
       "CONST_I -1; 37 EXE_DML_BULK (nil) ADDR(3) FN(1) PN(1); 41 INC_I 2; 43 GOTO 18 0; 46 FREE_DML 3 "},
      {"EXECUTE IMMEDIATE with USING the index",
       "DECLARE s VARCHAR(30); BEGIN FORALL i IN 1..3 EXECUTE IMMEDIATE s USING i; END",
       "5 LOAD_VAR 0; 7 DYNA_DML 2 ; 9 CONST_I 1; 11 STO 1; 13 CONST_I 3; 15 LOAD_VAR 1; 17 CMPJGEI 20 ELSE 32; 20 "
       "LOAD_VAR 1; 22 CONST_I 5; 24 EXE_DML 2 PN(1); 27 INC_I 1; 29 GOTO 13 0; 32 FREE_DML 2 "},
  };
  // The offsets of the loop instructions are part of the comparison, so a changed loop head also
  // shows up in the targets of GOTO and ELSE.
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(clean_code(k.text), k.code);
  }
}

// A DELETE that does not analyse inside FORALL is expected as 707, where the plain UPDATE and
// INSERT statements of CompileErrors give 785. An unknown collection name is 763 and a name that
// is not a collection 764.
TEST_F(PlSqlTest, ForallErrors) {
  struct Case {
    const char *what;
    const char *text;
    std::vector<int> errors;
  } cases[] = {
      {"VALUES OF a VARCHAR collection",
       "DECLARE TYPE st IS TABLE OF VARCHAR(5); v st; BEGIN FORALL i IN VALUES OF v DELETE FROM t WHERE a = 1; END",
       {769}},
      {"INDICES OF an unknown name, and of a scalar",
       "DECLARE x INTEGER; BEGIN FORALL i IN INDICES OF nope DELETE FROM t; FORALL i IN INDICES OF x DELETE FROM t; "
       "END",
       {763, 764}},
      {"an EXECUTE IMMEDIATE of an INTEGER",
       "DECLARE n INTEGER; BEGIN FORALL i IN 1..2 EXECUTE IMMEDIATE n; END",
       {761}},
      {"a statement that does not analyse", "BEGIN FORALL i IN 1..2 DELETE FROM t WHERE nosuch = i; END", {707}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    expect_outcome(compile_text(k.text), 0, k.errors);
  }
}

// CREATE TABLE in routine code runs as its text; a local temporary table
// made to be dropped is dropped before the routine returns.
TEST_F(PlSqlTest, CreateTable_TextAndDropAtEnd) {
  const char *text = "BEGIN CREATE TEMPORARY TABLE tmp1(a INTEGER); END";
  // The test parses and compiles in two steps so that it can set a flag on the statement node in
  // between. The flag is what adds the DROP TABLE behind the CREATE.
  ProcDef *def = routine_of(parse_one(text));
  ASSERT_NE(def, nullptr);
  // Must hold before the cast on the next line, which would otherwise write the flag into a node
  // of another type.
  ASSERT_TRUE(is_a(lfirst(def->body), T_CreateTabStmt));
  ((CreateTabStmt *)lfirst(def->body))->x_bool = true;
  Compiled r = compile_def(def, text);
  expect_outcome(r, 0, {});
  // Each statement is a two-word CONST_UTFSTR and a one-word DYNA_UTFSQL, giving offsets 5, 7, 8
  // and 10. The CREATE keeps the spelling of the source, while the DROP is built from the stored
  // name, in upper case and quoted.
  EXPECT_EQ(code_lines(listing_of(make_proc(r)), false),
            "5 CONST_UTFSTR 'CREATE TEMPORARY TABLE tmp1(a INTEGER);'; 7 DYNA_UTFSQL; "
            "8 CONST_UTFSTR 'DROP TABLE \"TMP1\";'; 10 DYNA_UTFSQL");
  std::string cols;
  // Builds "c0 INTEGER, c1 INTEGER" and so on up to c1023; only the first column goes without a
  // leading comma. These 1024 columns are refused with 882.
  for (int i = 0; i < 1024; ++i) cols += (i ? ", c" : "c") + std::to_string(i) + " INTEGER";
  std::string wide = "BEGIN CREATE TABLE w(" + cols + "); END";
  expect_outcome(compile_text(wide.c_str()), 0, {882});
  // The same kind of table compiled without errors above; with a PRIMARY KEY it is refused with
  // 931.
  expect_outcome(compile_text("BEGIN CREATE TEMPORARY TABLE w(a INTEGER, PRIMARY KEY (a)); END"), 0, {931});
}

// Tables the block creates: the session's list of temporary tables as a
// connection keeps it, and a catalog door that finds what is on it (through
// the real table opening) before the double's tables.
void *g_session_temps = nullptr;
// Hands out the address of the list head, not its value, so that the list code can put a new head
// in place when the first entry is added or the last one goes.
void **session_temps() { return &g_session_temps; }
// The door that PlSqlTest installed. It is a global because the open_table replacement is a lambda
// without captures and cannot reach the fixture's members.
CataDoor g_fake_door{};

// Adds a session list of temporary tables to PlSqlTest. A table name is looked up on that list
// first and in the fake catalog second, so a statement can be analysed against a table created
// earlier in the same block. Tests must leave the list empty, which TearDown checks.
class PlTempTableTest : public PlSqlTest {
 protected:
  void SetUp() override {
    // Has to come first: it installs the fake catalog's door, which is copied and then overridden
    // below.
    PlSqlTest::SetUp();
    saved_list_ = temp_list_fn_now();
    set_temp_list_fn(session_temps);
    TabOpenIf f{};
    // Answers "not found" for each name, so the real table opening gets no table from a catalog
    // lookup by name.
    f.obj_info_by_name = [](int32_t, const char *, ObjInfo &) { return false; };
    set_tab_open_if(f);
    // Copied before open_table is replaced. The other way round, the fallback call in the lambda
    // would reach the lambda itself and recurse without end.
    g_fake_door = g_cata_door;
    g_cata_door.open_table = [](int32_t db, const char *name, int lock, int32_t wait) -> CataTable * {
      // Only names on the session's list for this database and schema take the real opening;
      // everything else, such as t, goes on to the fake catalog.
      if (temp_list_find(db, curr_thd->schema_id, name, 0)) return open_cata_table(db, name, lock, wait);
      return g_fake_door.open_table(db, name, lock, wait);
    };
  }
  void TearDown() override {
    // A description left behind is a fault the tests report, not one that
    // reaches the next test (its memory is let go).
    EXPECT_EQ(temp_list_count(), 0);
    // Cleared only after the count above has been read, and while session_temps is still the
    // installed list function.
    g_session_temps = nullptr;
    reset_tab_open_if();
    set_temp_list_fn(saved_list_);
    // Last, because it also removes the open_table override: it writes back the whole door saved
    // before either SetUp changed it.
    PlSqlTest::TearDown();
  }
  TempListFn saved_list_ = nullptr;
};

// Later statements of the block analyse against the table it creates; the
// description leaves the session's list when the compilation ends.
TEST_F(PlTempTableTest, Golden_StatementsOnTablesTheBlockCreates) {
  // In the first case the CREATE is kept as text and takes no slot, so after x and s the INSERT
  // gets slot 2 and the SELECT slot 3. The target s is described by its reference, type word 30
  // and length 10 from VARCHAR(10). SELECT ... INTO #t lists as a CREATE ... AS run by plain
  // EXE_DML, whereas the declared variable #v gets EXE_DML_INTO with a target.
  const SqlGolden cases[] = {
      {"CREATE TEMPORARY TABLE #t, then INSERT into it and SELECT from it",
       "DECLARE x INTEGER; s VARCHAR(10); BEGIN CREATE TEMPORARY TABLE #t(a INTEGER, b VARCHAR(10)); "
       "INSERT INTO #t VALUES (x, 'k'); SELECT b INTO s FROM #t WHERE a = x; END",
       "5 CONST_UTFSTR 'CREATE TEMPORARY TABLE #t(a INTEGER, b VARCHAR(10));'; 7 DYNA_UTFSQL; 8 LOAD_VAR 0; "
       "10 CONST_I 5; 12 CONST_DML( INSERT INTO \"#T\" VALUES (:1 :: INTEGER,'k'),2); 15 EXE_DML 2 PN(1); "
       "18 FREE_DML 2 ; 20 LOAD_VAR 0; 22 CONST_I 5; 24 CONST_DML( SELECT; \"B\" INTO \"S\"; FROM; \"#T\"; "
       "WHERE (\"A\") = (:1 :: INTEGER),3); 27 L_REF 1; 29 CONST_I 30; 31 CONST_I 10; 33 EXE_DML_INTO 3 FN(1) "
       "PN(1); 37 FREE_DML 3 "},
      {"SELECT ... INTO #t makes the table from the result; its columns are the items' names",
       "DECLARE x INTEGER; BEGIN SELECT a, c INTO #t FROM t; SELECT a INTO x FROM #t WHERE c = 'k'; END",
       "5 CONST_DML(CREATE TEMPORARY TABLE \"#T\" AS; ( SELECT; \"A\",; \"C\"; FROM; \"T\"),1); 8 EXE_DML 1 PN(0); "
       "11 FREE_DML 1 ; 13 CONST_DML( SELECT; \"A\" INTO \"X\"; FROM; \"#T\"; WHERE (\"C\") = ('k'),2); 16 L_REF 0; "
       "18 CONST_I 5; 20 CONST_I -1; 22 EXE_DML_INTO 2 FN(1) PN(0); 26 FREE_DML 2 "},
      {"##t is the second temporary kind; an item without a name is column NO_NAME",
       "DECLARE x INTEGER; BEGIN SELECT a + 1 INTO ##t FROM t; SELECT no_name INTO x FROM ##t; END",
       "5 CONST_DML(CREATE GLOBAL TEMPORARY TABLE \"##T\" AS; ( SELECT; (\"A\") + (1); FROM; \"T\"),1); 8 EXE_DML 1 "
       "PN(0); 11 FREE_DML 1 ; 13 CONST_DML( SELECT; \"NO_NAME\" INTO \"X\"; FROM; \"##T\",2); 16 L_REF 0; 18 "
       "CONST_I 5; 20 CONST_I -1; 22 EXE_DML_INTO 2 FN(1) PN(0); 26 FREE_DML 2 "},
      {"a variable named #v stays an INTO target",
       "DECLARE #v INTEGER; BEGIN SELECT a INTO #v FROM t; END",
       "5 CONST_DML( SELECT; \"A\" INTO \"#V\"; FROM; \"T\",1); 8 L_REF 0; 10 CONST_I 5; 12 CONST_I -1; "
       "14 EXE_DML_INTO 1 FN(1) PN(0); 18 FREE_DML 1 "},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(clean_code(k.text), k.code);
    // Checked after each case, so a description left behind is reported with the case that left
    // it. Several cases create #t and need to start without one.
    EXPECT_EQ(temp_list_count(), 0);
  }
}

// The statement kept for SELECT ... INTO #t reads back as the same SELECT
// into a new table of that kind, which is what runs.
TEST_F(PlTempTableTest, SelectIntoTable_TextReadsBack) {
  for (const char *name : {"#t", "##t"}) {
    SCOPED_TRACE(name);
    std::string text = std::string("BEGIN SELECT a, c INTO ") + name + " FROM t; END";
    ProcDef *def = routine_of(parse_one(text.c_str()));
    ASSERT_NE(def, nullptr);
    // Points into the tree that compile_def() works on, so printing it afterwards shows the
    // statement as the compilation left it.
    auto *sel = (SelectStmt *)lfirst(def->body);
    expect_outcome(compile_def(def, text.c_str()), 0, {});
    auto *back = (SelectStmt *)parse_one(strof((Node *)sel));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(is_a(back, T_SelectStmt));
    ASSERT_NE(back->into_table, nullptr);
    // Compared without regard to case, since the compiled statements list the name in upper case.
    EXPECT_STRCASEEQ(back->into_table, name);
    // The second character tells the kinds apart: "#t" has 't' there and expects 1, "##t" has '#'
    // and expects 2.
    EXPECT_EQ(back->into_temp, name[1] == '#' ? 2 : 1);
    // The target must come back as a new table only, not as an INTO list of variables as well.
    EXPECT_EQ(back->into, nullptr);
  }
}

TEST_F(PlTempTableTest, Errors) {
  // Gives the fake catalog an existing #E whose only column is A. Had SELECT b INTO #e described a
  // new table, the following SELECT b FROM #e would find column b; the expected 707 shows that the
  // existing table is used.
  fake_catalog()->tables["#E"] = FakeCatalog::make("#E", 106, {col("A", SysTypeI4, -1)});
  // Unlike the other error tables this one has a raised number: 0 when the errors are collected in
  // the list, or the number that ended the compilation, and then the list is empty. When a column
  // is given twice, the CREATE and the INSERT each report 785, because no description of #t was
  // made for the INSERT to find.
  struct Case {
    const char *what;
    const char *text;
    int raised;
    std::vector<int> errors;
  } cases[] = {
      {"a column the created table lacks",
       "DECLARE x INTEGER; BEGIN CREATE TEMPORARY TABLE #t(a INTEGER); UPDATE #t SET b = 1; "
       "SELECT nosuch INTO x FROM #t; END",
       0, {785, 707}},
      {"a CREATE TABLE that does not prepare (a column twice) describes nothing",
       "BEGIN CREATE TEMPORARY TABLE #t(a INTEGER, a INTEGER); INSERT INTO #t VALUES (1); END", 0, {785, 785}},
      {"SELECT ... INTO a table that exists describes nothing: its own columns hold",
       "DECLARE x INTEGER; BEGIN SELECT b INTO #e FROM t; SELECT b INTO x FROM #e; END", 0, {707}},
      {"a named procedure that uses the table it creates is 1245; the description goes on that exit too",
       "CREATE PROCEDURE p AS BEGIN CREATE TEMPORARY TABLE #t(a INTEGER); DELETE FROM #t; END", 1245, {}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    expect_outcome(compile_text(k.text), k.raised, k.errors);
    // Also holds for the case that ends with a raised error, so the description has to be removed
    // on that path too.
    EXPECT_EQ(temp_list_count(), 0);
  }
}

// TSQL's select items written as name = expression, without FROM: the
// assignments, and nothing else of the statement. The SQL grammar writes no
// such item, so the test puts "x =" and "y =" in front of the first two
// items of a parsed SELECT.
TEST_F(PlSqlTest, Golden_SelectItemAssignments) {
  const char *text = "DECLARE x INTEGER; y INTEGER; BEGIN SELECT 1, x + 1, 5; END";
  ProcDef *def = routine_of(parse_one(text));
  ASSERT_NE(def, nullptr);
  auto *sel = (SelectStmt *)lfirst(def->body);
  ASSERT_TRUE(is_a(sel, T_SelectStmt));
  // In upper case, like the identifiers in the listings, so that they match the declared x and y.
  const char *names[] = {"X", "Y"};
  // Walks the first two of the three items. The third, 5, stays as it is and must produce no code.
  List *l = sel->targets;
  for (const char *name : names) {
    auto *item = (TargetItem *)lfirst(l);
    auto *id = make_node<Ident>();
    id->name = (char *)name;
    auto *eq = make_node<A_Expr>();
    eq->op_name = (char *)"=";
    eq->lexpr = (Node *)id;
    // The old expression is taken over before item->val is replaced on the next line; in the
    // reverse order the node would become its own right operand.
    eq->rexpr = item->val;
    item->val = (Node *)eq;
    l = l->next;
  }
  Compiled r = compile_def(def, text);
  expect_outcome(r, 0, {});
  // The first item is now X = 1, listed as CONST_I 1 and STO 0. The second is Y = x + 1, which
  // loads slot 0, adds 1 and stores into slot 1. Nothing follows STO 1, so the item 5 was dropped.
  EXPECT_EQ(code_lines(listing_of(make_proc(r)), false),
            "5 CONST_I 1; 7 STO 0; 9 LOAD_VAR 0; 11 CONST_I 1; 13 ADD_I; 14 STO 1");
  // Without such an item the SELECT goes to the analyser, which wants an
  // INTO in routine code.
  expect_outcome(compile_text("BEGIN SELECT 1, 5; END"), 0, {707});
}

}  // namespace
