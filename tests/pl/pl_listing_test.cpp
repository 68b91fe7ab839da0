// Routines compiled and listed: golden listings of whole compilations, and
// the listing's reading of hand-made code (every opcode's operand words,
// each instruction's own readings, tables, records it must not trust).
#include <cstdio>
#include <cstring>

#include "pl/builtins/bldin_func.h"
#include "pl/compiler/comp_int.h"
#include "pl_env.h"
#include "types/decimal.h"

namespace {

// The listing's line ends are CR LF; the expectations below write LF.
std::string crlf(const char *text) {
  // A CR goes in before each LF whatever stands in front of it, so the input must hold bare LFs:
  // "a\r\n" would come out as "a\r\r\n".
  std::string s;
  for (const char *p = text; *p; ++p) {
    if (*p == '\n') s += '\r';
    s += *p;
  }
  return s;
}

// Gives the tests a real function address to compile in and print. Nothing here runs the code it
// is compiled into, so the body stays empty.
void stub_handler(ZMVar *, ZMVar *) {}

// The form of %p differs between platforms, for null pointers too, so expected addresses are
// printed at run time instead of being spelled out in the tables.
std::string pointer_text(const void *p) {
  char buf[32];
  snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Replaces "{handler}" by the stub handler's address as %p prints it.
std::string with_handler(std::string s) {
  size_t at = s.find("{handler}");
  // 9 is the length of "{handler}". Just the first occurrence is replaced, and a text without one
  // comes back unchanged, so every golden listing can go through here.
  if (at != std::string::npos) s.replace(at, 9, pointer_text(reinterpret_cast<const void *>(&stub_handler)));
  return s;
}

// Swaps the global lookup hook for built-ins, so that LANGUAGE C routines compile against
// stub_handler. The hook outlives each test, hence the pair of save and restore.
class PlListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_types();
    // The old hook must be saved before the assignment below, or TearDown would put the stub
    // lookup back and leave it in place for later tests.
    saved_find_ = find_buildin_func;
    find_buildin_func = [](const char *name) -> BldinFunc {
      // The comparison is case-sensitive and expects upper case, while the sources write
      // bldin_stub: the compiler has to fold the name before it asks. Any other name counts as not
      // found.
      return strcmp(name, "BLDIN_STUB") == 0 ? stub_handler : nullptr;
    };
  }
  void TearDown() override { find_buildin_func = saved_find_; }

  // Members are built in this order before SetUp and destroyed in reverse after TearDown, so the
  // thread scope is there first and goes last.
  ThdScope thd_;
  CapsScope caps_{1};
  BldinFunc (*saved_find_)(const char *) = nullptr;
};

// The number opening each code line is its word index. Words 0 and 1 are the header, so code
// starts at 2; ADJ_SP fills 2 to 4 and RET_NULL 5 and 6, which puts the end marker of the empty
// procedure at 7. A change in any instruction's length shifts all later numbers, jump targets and
// table entries.
TEST_F(PlListingTest, Golden_CompiledRoutines) {
  struct Case {
    const char *what;
    const char *text;
    // NULL statements and routine calls add an entry here, transaction statements do not. The
    // nested case has 5: a call and a NULL in P, a NULL in P1 and two calls in P2.
    int src_map;            // entries of the source map
    const char *listing;    // LF for the listing's CR LF; {handler} for the stub's address
  } cases[] = {
      {"empty procedure: header 0 0, ADJ_SP 0 0, RET_NULL 1, end marker",
       "CREATE PROCEDURE p IS BEGIN NULL; END", 1,
       "\nProcedure P \nVarriables:\nCodes:\n"
       "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\n\t5\tRET_NULL(1)\n\t7\tEND_CODE_SEGMENT\n\n"},
      {"autonomous: ATRAN_BEGIN after the declarations, TRANS_COMMIT ATRAN_POP before both returns; "
       "OTHERS last in the table",
       "CREATE PROCEDURE p(a INTEGER, b IN OUT VARCHAR(10)) IS PRAGMA AUTONOMOUS_TRANSACTION; e EXCEPTION; "
       "BEGIN NULL; EXCEPTION WHEN OTHERS THEN NULL; WHEN e THEN COMMIT; WHEN ERR_ABORT THEN NULL; END",
       3,
       "\nProcedure P \nVarriables:\n\taddr:[0,0] tid:[5] name:[A]\n\taddr:[0,1] tid:[30] name:[B]\nCodes:\n"
       "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(2)\n\t5\tATRAN_BEGIN\n\t6\tTRANS_COMMIT\n\t7\tATRAN_POP\n"
       "\t8\tRET_NULL(1)\n\t10\tEND_CODE_SEGMENT\n\n"
       "\t11\tEXTAB: SIZE(3)\n\t12\tWHEN EX 50001 THEN 18\n\t14\tWHEN EX 19001 THEN 22\n"
       "\t16\tWHEN EX -1 THEN 25\n\t18\tTRANS_COMMIT\n\t19\tGOTO 28 0\n\t22\tGOTO 28 0\n\t25\tGOTO 28 0\n"
       "\t28\tCLR_EX\n\t29\tTRANS_COMMIT\n\t30\tATRAN_POP\n\t31\tRET_NULL(1)\n\t33\tEND_CODE_SEGMENT\n\n"},
      {"COMMIT: TRANS_COMMIT and no source-map entry", "BEGIN COMMIT; END", 0,
       "\nProcedure  \nVarriables:\nCodes:\n"
       "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\n\t5\tTRANS_COMMIT\n\t6\tRET_NULL(1)\n\t8\tEND_CODE_SEGMENT\n\n"},
      {"ROLLBACK TO s names its item; ROLLBACK aborts; SAVEPOINT; BEGIN",
       "BEGIN ROLLBACK TO \"s\"; ROLLBACK; SAVEPOINT sp; BEGIN WORK; END", 0,
       "\nProcedure  \nVarriables:\nCodes:\n"
       "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\n\t5\tTRANS_RB_TO s\n\t7\tTRANS_ABORT\n\t8\tTRANS_SAVEPOINT SP\n"
       "\t10\tTRANS_BEGIN\n\t11\tRET_NULL(1)\n\t13\tEND_CODE_SEGMENT\n\n"},
      {"two nested routines after the parent, a call compiled before its callee back-patched",
       "CREATE PROCEDURE p IS BEGIN p2; PROCEDURE p1 IS BEGIN NULL; END; "
       "PROCEDURE p2 IS BEGIN p1; p2; END; NULL; END",
       5,
       "\nProcedure P \nVarriables:\nCodes:\n"
       "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\n\t5\tLCALL  ADDR[27]  PROC_NO[2]\n\t8\tPOP\n\t9\tRET_NULL(1)\n"
       "\t11\tEND_CODE_SEGMENT\n\n"
       "\t12\tSUBPROC_TAB: SIZE(2)\n\t13\tSUBPROC[1]:19 P1\n\t16\tSUBPROC[2]:27 P2\n\t18\tSUBPROC_TAB: END\n\n"
       "\t19\tSUBPROC[1]:P1\n\t21\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\n\t24\tRET_NULL(1)\n\t26\tEND_CODE_SEGMENT\n\n"
       "\t27\tSUBPROC[2]:P2\n\t29\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\n\t32\tLCALL  ADDR[19]  PROC_NO[1]\n\t35\tPOP\n"
       "\t36\tLCALL  ADDR[27]  PROC_NO[2]\n\t39\tPOP\n\t40\tRET_NULL(1)\n\t42\tEND_CODE_SEGMENT\n\n"},
      {"LANGUAGE C: a stub over the built-in, without end marker",
       "CREATE FUNCTION f(x INTEGER) RETURN INTEGER IS LANGUAGE C NAME bldin_stub", 0,
       "\nProcedure F \nVarriables:\n\taddr:[0,0] tid:[5] name:[X]\nCodes:\n"
       "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(1)\n\t5\tSYS_CALL {handler} PN(1) TYPE(5)\n\t10\tRET(1)\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Compiled r = compile_text(k.text);
    // A fatal check: it leaves the whole test, so the cases after a raised error are not run. The
    // checks below let the loop go on.
    ASSERT_EQ(r.raised, 0);
    // The streamed errors[0] is evaluated only when the expectation fails, that is, when the list
    // has an element.
    EXPECT_TRUE(r.errors.empty()) << r.errors[0].text;
    EXPECT_EQ(r.c.src_map_count, k.src_map);
    EXPECT_EQ(listing_of(make_proc(r)), with_handler(crlf(k.listing)));
  }
}

// Checks the raw words, which the listing alone cannot pin down: the two header words are zero
// when there is neither a handler table nor a sub-procedure table.
TEST_F(PlListingTest, Golden_CodeWordsOfTheEmptyRoutineAndTheStub) {
  Compiled empty = compile_text("CREATE PROCEDURE p IS BEGIN NULL; END");
  EXPECT_EQ(words_of(empty.c), (std::vector<int32_t>{0, 0, OP_ADJ_SP, 0, 0, OP_RET_NULL, 1, OP_END_CODE_SEGMENT}));

  Compiled stub = compile_text("CREATE PROCEDURE s(a INTEGER, b INTEGER) IS LANGUAGE C NAME bldin_stub");
  std::vector<int32_t> w = words_of(stub.c);
  // Must be fatal, as the iterators below reach up to word 8. The 12 words are the header (2),
  // ADJ_SP (3), SYS_CALL with its two-word pointer, PN and TYPE (5), and RET_NULL (2).
  ASSERT_EQ(w.size(), 12u);
  EXPECT_EQ(std::vector<int32_t>(w.begin(), w.begin() + 6), (std::vector<int32_t>{0, 0, OP_ADJ_SP, 0, 2, OP_SYS_CALL}));
  // The handler's address takes words 6 and 7, so it is read back as one pointer, and the
  // comparison below resumes at word 8.
  EXPECT_EQ(get_code_ptr(stub.c.code, 6), reinterpret_cast<void *>(&stub_handler));
  // PN 2, the NULL type for a procedure, RET_NULL with one frame; no end marker.
  EXPECT_EQ(std::vector<int32_t>(w.begin() + 8, w.end()), (std::vector<int32_t>{2, TID_NULL, OP_RET_NULL, 1}));
}

// Hand-made code: the data area holds a text item "x" at 0, a NUMERIC 1.5
// at 8 and an SQL item at 32; `data` and `code` are the record's.
class PlDisasmTest : public ::testing::Test {
 protected:
  // Builds the data area item by item. The offsets matter, since the tests use them as operand
  // words.
  void SetUp() override {
    c_.data = (uint8_t *)mc_alloc0(curr_mem(), DATA_STEP);
    c_.data_size = DATA_STEP;
    EXPECT_EQ(make_const_str(&c_, "x"), 0);
    Decimal d;
    str2numeric("1.5", 3, &d, -1);
    // A NUMERIC item: the length word and the image, two bytes reserved.
    num_at_ = 8;
    // The length word comes first and the image starts 4 bytes later, at 12; a CONST_N operand
    // names the length word, not the image.
    put_data_word(c_.data, num_at_, DEC_LEN);
    memcpy(c_.data + num_at_ + 4, &d, DEC_LEN);
    // The number was written by hand, so the fill mark has to be moved past it: 4 bytes of length,
    // the image and the 2 reserved bytes. Otherwise the SQL item made next would overwrite it.
    c_.data_len = num_at_ + DEC_LEN + 6;
    sql_at_ = make_const_sql(&c_, "select 1", 8);
    EXPECT_EQ(sql_at_, 36);
  }

  // A routine record over `code`: header words, then the code given.
  Procedure proc_of(std::vector<int32_t> &code, const char *name = "T") {
    // The record only borrows the name, the vector's buffer and the data area. The vector must
    // outlive it and must not grow afterwards, as a reallocation would leave p.code dangling. The
    // fields not set here stay zero.
    Procedure p{};
    p.name = const_cast<char *>(name);
    p.code = code.data();
    p.code_count = (int32_t)code.size();
    p.data = c_.data;
    p.data_len = c_.data_len;
    p.valid = 1;
    return p;
  }

  // The text listed at code index `at`, "" when none.
  static std::string line_at(const std::string &listing, int at) {
    // The tabs on both sides make the index match whole: 7 does not find the line of 17.
    std::string key = "\t" + std::to_string(at) + "\t";
    size_t p = listing.find(key);
    if (p == std::string::npos) return "";
    p += key.size();
    return listing.substr(p, listing.find("\r\n", p) - p);
  }

  ThdScope thd_;
  Compiler c_{};
  int32_t num_at_ = 0;
  int32_t sql_at_ = 0;
};

TEST_F(PlDisasmTest, EveryOpcode_ReadsExactlyItsOperandWords) {
  // Runs past OP_MAX so that numbers without an opcode are covered as well; op_info has to answer
  // for them too.
  for (int32_t op = 0; op <= OP_MAX + 4; ++op) {
    const OpInfo &info = op_info(op);
    // Two header words and the opcode come before the operands. With two operand words, as for
    // ADJ_SP, they sit at 3 and 4 and the marker at 5.
    int32_t end = 3 + info.words;  // the end marker right after the operands
    std::vector<int32_t> code = {0, 0, op};
    for (int32_t i = 0; i < info.words; ++i) code.push_back(0);
    // Zero will not do for these four. A jump to 0 would lead the walk into the header, and the
    // others need the offset of an item of their own kind; for CONST_CURSOR that is the second
    // operand, after the name.
    if (op == OP_JUMP) code[3] = end;
    if (op == OP_CONST_N) code[3] = num_at_;
    if (op == OP_CONST_CURSOR) code[4] = sql_at_;
    if (op == OP_CONST_DML) code[3] = sql_at_;
    code.push_back(OP_END_CODE_SEGMENT);
    Procedure p = proc_of(code);
    std::string l = listing_of(p);
    SCOPED_TRACE("opcode " + std::to_string(op));
    // The opcode under test ends the listing itself, so the marker appended after it is not
    // reached and the checks below do not apply.
    if (op == OP_END_CODE_SEGMENT) {
      EXPECT_EQ(line_at(l, 2), "END_CODE_SEGMENT");
      continue;
    }
    EXPECT_EQ(line_at(l, end), "END_CODE_SEGMENT");
    // An opcode without a text prints no line, yet its operands must still be stepped over, which
    // the check above has shown.
    EXPECT_EQ(line_at(l, 2).empty(), info.text == nullptr);
    // Nothing else: no operand word was taken for an instruction.
    EXPECT_EQ(count_of(l.substr(l.find("Codes:")), "\r\n\t"), info.text ? 2u : 1u) << l;
  }
}

TEST_F(PlDisasmTest, Instructions_PrintTheirOwnReadings) {
  Procedure callee{};
  callee.name = const_cast<char *>("CALLEE");
  float f = 1.25f;
  int32_t f_word;
  // The operand word carries the bits of the float; a plain conversion would store 1. The double
  // below is treated the same way and then split in two.
  memcpy(&f_word, &f, sizeof f);
  double d = 1.0 / 3;
  uint64_t d_bits;
  memcpy(&d_bits, &d, sizeof d);
  // Too large for 32 bits, so both words count. The low word comes first: -705032704, then -2,
  // since -2 * 4294967296 + 3589934592 is -5000000000.
  int64_t big = -5000000000LL;
  auto lo = [](uint64_t v) { return (int32_t)(uint32_t)v; };
  auto hi = [](uint64_t v) { return (int32_t)(uint32_t)(v >> 32); };
  // CALL holds the address of the callee's record, and the listing reads the name through it, so
  // callee must stay alive while the cases run.
  uint64_t callee_at = (uint64_t)(uintptr_t)&callee;
  // Points to no object of the test: the instructions that use it may print the address but must
  // not follow it.
  uint64_t some_ptr = 0x1234560;
  struct Case {
    std::vector<int32_t> instr;
    std::string text;
  } cases[] = {
      {{OP_CONST_BOOL, 1}, "CONST_BOOL TRUE"},
      {{OP_CONST_BOOL, 0}, "CONST_BOOL FALSE"},
      {{OP_CONST_BOOL, -1}, "CONST_BOOL UNKNOW"},
      {{OP_CONST_L, lo((uint64_t)big), hi((uint64_t)big)}, "CONST_L -5000000000"},
      {{OP_CONST_F, f_word}, "CONST_F 1.25"},
      {{OP_CONST_D, lo(d_bits), hi(d_bits)}, "CONST_D 0.3333333333333333"},
      {{OP_CONST_N, num_at_}, "CONST_N 1.5"},
      {{OP_CONST_STR, 0}, "CONST_STR 'x'"},
      {{OP_CONST_CLOB, 0}, "CONST_CLOB 'x'"},
      {{OP_CONST_CURSOR, 0, sql_at_, 3, 2}, "CONST_CURSOR (x) (select 1) ADDR(3) PN(2)"},
      {{OP_CONST_CURSOR, -1, sql_at_, 3, 0}, "CONST_CURSOR () (select 1) ADDR(3) PN(0)"},
      {{OP_DYNA_CURSOR, 0, 4, 1}, "DYNA_CURSOR (x) ADDR(4)  PN(1)"},
      {{OP_CONST_DML, sql_at_, 7}, "CONST_DML(select 1,7)"},
      {{OP_CALL, lo(callee_at), hi(callee_at)}, "CALL  CALLEE"},
      {{OP_PACK_CALL, 0, 0}, "PACK_CALL  (null)"},
      {{OP_EXE_DML_REC, 1, 2, 3}, "EXE_DML_REC " + pointer_text(nullptr) + " ADDR(1) FN(2) PN(3)"},
      {{OP_EXE_DML_BULK, 4, 5, 6}, "EXE_DML_BULK " + pointer_text(nullptr) + " ADDR(4) FN(5) PN(6)"},
      {{OP_SYS_CALL, lo(some_ptr), hi(some_ptr), 2, 6}, "SYS_CALL " + pointer_text((void *)some_ptr) + " PN(2) TYPE(6)"},
      {{OP_SUB_LINK, lo(some_ptr), hi(some_ptr), 5, 1, 64}, "SUB_LINK " + pointer_text((void *)some_ptr) + " TYPE(5) PN(1)"},
      {{OP_SET_OBJ_MEMBER, 3, 655362}, "SET_OBJ_MEMBER FNO(3)"},
      {{OP_TYPE_CONVERT, 5, -1, 30, -1}, "TYPE_CONVERT FROM 5(-1) TO 30(-1)"},
      {{OP_IF_NULL_NOPOP, 9, 12}, "IF NULL 9 ELSE 12(NO POP)"},
      {{OP_APPEND_TAB_OBJ, 4}, "APPEND_TAB_R  FN(4)"},
      {{OP_BUILD_OBJCET, 2}, "BUILD_OBJCET FN(2)"},
      // Offsets outside the data area print nothing, and are not read.
      {{OP_CONST_STR, 4000}, "CONST_STR ''"},
      {{OP_CONST_STR, -8}, "CONST_STR ''"},
      {{OP_CONST_DML, 4000, 1}, "CONST_DML(,1)"},
  };
  for (const Case &k : cases) {
    std::vector<int32_t> code = {0, 0};
    code.insert(code.end(), k.instr.begin(), k.instr.end());
    code.push_back(OP_END_CODE_SEGMENT);
    Procedure p = proc_of(code);
    std::string l = listing_of(p);
    EXPECT_EQ(line_at(l, 2), k.text);
    // The size includes the opcode, so this is the word right after the last operand. The five
    // words of CONST_CURSOR put the marker at 7; a reading that took too few or too many words
    // would miss it.
    EXPECT_EQ(line_at(l, 2 + (int)k.instr.size()), "END_CODE_SEGMENT") << k.text;
  }
}

TEST_F(PlDisasmTest, Walk_FollowsFrameTablesAndStaysInsideTheCode) {
  // PUSH_FRAME names a handler table; a JMP leads past a stretch it skips;
  // the routine's header names a sub-procedure table whose entry lies past
  // the end of the code.
  std::vector<int32_t> code = {
      0, 14,                          // 0: header; sub-procedure table at 14
      OP_PUSH_FRAME, 9,               // 2
      OP_JUMP, 7,                     // 4: no line; on at 7
      OP_POP,                         // 6: skipped
      OP_POP_FRAME,                   // 7
      OP_END_CODE_SEGMENT,            // 8
      1, 20001, 12,                   // 9: table of one handler at 12
      OP_CLR_EX,                      // 12
      OP_END_CODE_SEGMENT,            // 13
      1, 1, 0, 900,                   // 14: one sub-procedure, entry 900
  };
  // The code has 18 words, so entry 900 is printed in the table but not followed. The table's END
  // line carries 17, the index of its last word, and the name x comes from data offset 0.
  Procedure p = proc_of(code);
  std::string l = listing_of(p);
  EXPECT_EQ(l, crlf("\nProcedure T \nVarriables:\nCodes:\n"
                    "\t2\tPUSH_FRAME XP(9)\n\t7\tPOP_FRAME\n\t8\tEND_CODE_SEGMENT\n\n"
                    "\t9\tEXTAB: SIZE(1)\n\t10\tWHEN EX 20001 THEN 12\n\t12\tCLR_EX\n\t13\tEND_CODE_SEGMENT\n\n"
                    "\t14\tSUBPROC_TAB: SIZE(1)\n\t15\tSUBPROC[1]:900 x\n\t17\tSUBPROC_TAB: END\n\n"));

  // A JMP to itself, and code that ends inside an instruction, end the walk.
  std::vector<int32_t> loop = {0, 0, OP_JUMP, 2};
  // The jump prints no line, so only the heading is left; without a stop on a repeated position
  // the walk would never return.
  Procedure pl = proc_of(loop);
  EXPECT_EQ(listing_of(pl), crlf("\nProcedure T \nVarriables:\nCodes:\n"));
  std::vector<int32_t> cut = {0, 0, OP_NULLOP, OP_GOTO, 5};
  // GOTO needs two operand words and only one is left, so it is not listed even in part, and no
  // end marker is made up.
  Procedure pc = proc_of(cut);
  EXPECT_EQ(listing_of(pc), crlf("\nProcedure T \nVarriables:\nCodes:\n\t2\tNULLOP\n"));
}

TEST_F(PlDisasmTest, InvalidAndEmptyRecords_GiveTheirOneLine) {
  std::vector<int32_t> code = {0, 0, OP_END_CODE_SEGMENT};
  struct Case {
    const char *name;
    uint8_t valid;
    bool no_code;
    const char *text;
  } cases[] = {
      {"P", 0, false, "\r\nProcedure P: Invalid\r\n"},
      {nullptr, 0, false, "\r\nProcedure: Invalid\r\n"},
      {"P", 1, true, "\r\nProcedure P: No code\r\n"},
      {nullptr, 1, true, "\r\nProcedure: No code\r\n"},
  };
  // The invalid cases still have code, so the flag alone decides. In the others the code pointer
  // stays set and a count of 0 is enough. Without a name, the space before it goes too.
  for (const Case &k : cases) {
    Procedure p = proc_of(code);
    p.name = const_cast<char *>(k.name);
    p.valid = k.valid;
    if (k.no_code) p.code_count = 0;
    EXPECT_EQ(listing_of(p), k.text);
  }
}

TEST_F(PlDisasmTest, Package_ListsItsMembersInOrder) {
  std::vector<int32_t> a = {0, 0, OP_POP, OP_END_CODE_SEGMENT};
  std::vector<int32_t> b = {0, 0, OP_NULLOP, OP_END_CODE_SEGMENT};
  // pi shares the code of pa and differs in its name and the cleared flag, so its one line in the
  // package is due to the flag, not to the code.
  Procedure pa = proc_of(a, "A"), pb = proc_of(b, "B"), pi = proc_of(a, "I");
  pi.valid = 0;
  PLPackage pack{};
  // The innermost call appends first, giving the order A, I, B.
  pack.members = lappend(lappend(lappend(nullptr, &pa), &pi), &pb);
  char *text = nullptr;
  int32_t n = disassemble_package(&pack, &text);
  // The package's text is exactly its members' listings end to end, with no heading or separator
  // of its own; an invalid member keeps its place and does not stop the walk.
  std::string want = listing_of(pa) + "\r\nProcedure I: Invalid\r\n" + listing_of(pb);
  // The returned length leaves out the terminating zero, which the last check finds at text[n].
  EXPECT_EQ(std::string(text, (size_t)n), want);
  EXPECT_EQ(text[n], 0);
}

}  // namespace
