// The table of built-in routines: its rows, the look-up by name, what the
// compiler binds a LANGUAGE "C" routine to, and the rows whose handlers
// have not landed.
#include <cstring>
#include <set>
#include <string>

#include "base/thd.h"
#include "pl/builtins/bldin_func.h"
#include "pl/builtins/bldin_util.h"
#include "pl/word_code.h"
#include "pl_env.h"
#include "types/zm_var.h"

namespace bldin_table_test {

// Compares whole strings exactly, case included, and gives the first match or -1. It does not go
// through get_buildin_func, so the tests below have an independent answer to hold the look-up
// against.
int row_of(const char *name) {
  for (size_t i = 0; i < BLDIN_FUNC_NUM; ++i)
    if (strcmp(buildin_funcs[i].name, name) == 0) return (int)i;
  return -1;
}

// The name must be one the table holds: row_of's -1 would index before the array.
BldinFunc handler_at(const char *name) { return buildin_funcs[row_of(name)].handler; }

TEST(BldinTable, Rows_NamedAndPlacedAsDeclarationsBindThem) {
  std::set<std::string> names;
  for (const BldinRow &r : buildin_funcs) {
    // ASSERT rather than EXPECT, because the checks below read through the name and a null one has
    // to end the test first.
    ASSERT_NE(r.name, nullptr);
    ASSERT_NE(r.handler, nullptr) << r.name;
    EXPECT_EQ(strncmp(r.name, "BLDIN_", 6), 0) << r.name;
    for (const char *p = r.name; *p; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << r.name;
    // The set holds std::string, so a repeat is found by its text and not by its pointer; insert
    // gives false in second when the name is already there.
    EXPECT_TRUE(names.insert(r.name).second) << "twice: " << r.name;
  }
  // Rows at the group boundaries, and the names spelled as they are bound.
  struct {
    const char *name;
    // Zero-based position in buildin_funcs. A row added or removed in the middle shifts every
    // later one, so all the entries after that place fail together.
    int row;
  } rows[] = {{"BLDIN_KILL_TRANS", 0},        {"BLDIN_PUTLINE", 3},          {"BLDIN_PARSE", 4},
              {"BLDIN_GET", 11},              {"BLDIN_PARA_NAME_CMP", 13},   {"BLDIN_FILE_LIST", 14},
              {"BLDIN_CREATE_JOB", 17},       {"BLDIN_SET_SET_STR_ATTRIBUTE", 18},
              {"BLDIN_SET_SET_BOOL_ATTRIBUTE", 21}, {"BLDIN_SET_JOB_STR_ARG_BY_ORD", 22},
              {"BLDIN_SET_JOB_DT_ARG_BY_NAME", 45}, {"BLDIN_DROP_JOB", 51},   {"BLDIN_CLOB_GETLENGTH", 52},
              {"BLDIN_BLOB_READ", 60},        {"BLDIN_RAW_BIT_AND", 61},     {"BLDIN_RAW2VARCHAE2", 75},
              {"BLDIN_RAW_COPYS", 79},        {"BLDIN_RAW_XRANGE", 86},      {"BLDIN_ANALYZE_TABLE", 87},
              {"BLDIN_GET_STAT_INFO", 93},    {"BLDIN_CHECK_INDEX", 104},    {"BLDIN_POLL_MODIFY_DATA", 111},
              {"BLDIN_GET_DDL", 112},         {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", 123},
              {"BLDIN_DECRYPT1", 125},        {"BLDIN_INVALID_SPACE", 129},  {"BLDIN_SET_CONTEXT", 130},
              {"BLDIN_DROP_POLICY", 133},     {"BLDIN_GET_TIME", 134},       {"BLDIN_DUMP_TABLE", 136}};
  for (const auto &k : rows) EXPECT_EQ(row_of(k.name), k.row) << k.name;
  // The table spells these BLDIN_RAW2VARCHAE2 (row 75) and BLDIN_RAW_COPYS (row 79). Look-up takes
  // the whole name, so respelling a row would leave declarations that use the present name without
  // a handler.
  EXPECT_EQ(row_of("BLDIN_RAW2VARCHAR2"), -1);
  EXPECT_EQ(row_of("BLDIN_RAW_COPIES"), -1);
}

TEST(BldinTable, Lookup_WholeTextCaseByTheCatalogRule) {
  struct Case {
    const char *name;
    // 1 makes the look-up ignore case, 0 makes it exact: bldin_get_time finds its row under 1 and
    // nothing under 0.
    uint8_t caps;
    const char *row;  // the row found, null for none
  } cases[] = {
      {nullptr, 1, nullptr},
      {"BLDIN_GET", 1, "BLDIN_GET"},          // never GET_DDL or GET_TIME
      {"BLDIN_GET", 0, "BLDIN_GET"},
      {"bldin_get_time", 1, "BLDIN_GET_TIME"},
      {"Bldin_Get_Time", 1, "BLDIN_GET_TIME"},
      {"bldin_get_time", 0, nullptr},          // a case-sensitive catalog
      {"BLDIN_GE", 1, nullptr},                // no prefix match
      {"BLDIN_GET_", 1, nullptr},
      {"BLDIN_GET_DDLX", 1, nullptr},
      {"", 1, nullptr},
      {"BLDIN_RAW2VARCHAE2", 1, "BLDIN_RAW2VARCHAE2"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name ? k.name : "(null)");
    CapsScope caps(k.caps);
    // Handlers are compared, not row numbers, since a handler is all the look-up returns.
    EXPECT_EQ(get_buildin_func(k.name), k.row ? handler_at(k.row) : nullptr);
  }
}

// The handler the compiled stub's SYS_CALL holds, null when there is none.
BldinFunc bound_handler(const Compiler &c) {
  // The handler pointer fills the two words after the opcode, so the bound keeps the copy inside
  // the code: with a code_count of 10 the last index tried is 7.
  for (int32_t i = 0; i + 2 < c.code_count; ++i)
    if (c.code[i] == OP_SYS_CALL) {
      void *p = nullptr;
      // Copied bytewise because the operand starts at any code word, which need not be aligned for
      // a pointer.
      memcpy(&p, c.code + i + 1, sizeof p);
      return reinterpret_cast<BldinFunc>(p);
    }
  return nullptr;
}

TEST(BldinTable, Binding_LanguageCRoutines) {
  ensure_types();
  ThdScope thd;
  struct Case {
    const char *what;
    const char *text;
    uint8_t caps;
    const char *row;  // bound row, null when the compilation fails
    std::vector<int> errors;
  } cases[] = {
      {"a lower-case name binds with a case-blind catalog",
       "CREATE FUNCTION f RETURN BIGINT IS LANGUAGE \"C\" NAME \"bldin_get_time\"", 1, "BLDIN_GET_TIME", {}},
      {"and is 681 with a case-sensitive one",
       "CREATE FUNCTION f RETURN BIGINT IS LANGUAGE \"C\" NAME \"bldin_get_time\"", 0, nullptr, {681}},
      {"the whole name: GET, not GET_DDL", "CREATE FUNCTION f(h INTEGER, i INTEGER, t INTEGER, p INTEGER) RETURN "
       "INTEGER IS LANGUAGE C NAME BLDIN_GET", 1, "BLDIN_GET", {}},
      {"language c in lower case", "CREATE FUNCTION f(r INTEGER) RETURN INTEGER IS LANGUAGE c NAME bldin_raw_length", 1,
       "BLDIN_RAW_LENGTH", {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    CapsScope caps(k.caps);
    Compiled r = compile_text(k.text);
    expect_outcome(r, 0, k.errors);
    // A failed compilation is judged by its errors alone; the handler is looked for only where a
    // row is expected.
    if (k.row) {
      EXPECT_EQ(bound_handler(r.c), handler_at(k.row));
    }
  }
}

TEST(BldinTable, PendingRows_Raise245NamingTheRoutine) {
  ThdScope thd;
  for (const char *name : {"BLDIN_CREATE_SUBSCRIBER", "BLDIN_DUMP_TABLE", "BLDIN_POLL_MODIFY_DATA"}) {
    SCOPED_TRACE(name);
    ZMVar args[8]{}, res{};
    clear_error();
    // Stays 0 if the handler returns without raising, which then fails the comparison with
    // ERR_NO_SUPPORT.
    int no = 0;
    try {
      handler_at(name)(args, &res);
    } catch (ZMEx1 &e) {
      no = e.no;
    }
    EXPECT_EQ(no, ERR_NO_SUPPORT);
    // The exception is read only for its number; the routine's name is looked for in the message
    // kept on the current thread.
    EXPECT_NE(std::string(curr_thd->err_msg).find(name), std::string::npos) << curr_thd->err_msg;
    EXPECT_TRUE(var_is_null(&res));
  }
}

// Turns a raise into a number, with 0 for a normal return, so one comparison covers both outcomes.
// Exceptions other than ZMEx1 pass through and fail the test.
int raised(void (*f)()) {
  try {
    f();
  } catch (ZMEx1 &e) {
    return e.no;
  }
  return 0;
}

TEST(BldinTable, SharedChecks_SystemDatabaseAndSysdba) {
  ThdScope thd;
  struct Case {
    int32_t db, user;
    // The two checks are independent: database 2 with user 1 fails only the first, database 1 with
    // user 5 only the second. User -1 passes the sysdba check just as user 1 does.
    int sys_db, sysdba;  // what each check raises, 0 nothing
  } cases[] = {{1, 1, 0, 0}, {2, 1, ERR_NEED_SYS_DB, 0}, {1, 5, 0, ERR_NO_AUTH}, {1, -1, 0, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.db) + "/" + std::to_string(k.user));
    // Both fields are set for each case, so neither check sees a value left by the case before.
    thd->db_id = k.db;
    thd->user_id = k.user;
    EXPECT_EQ(raised(bldin_need_sys_db), k.sys_db);
    EXPECT_EQ(raised(bldin_need_sysdba), k.sysdba);
  }
  EXPECT_EQ(raised([] { bldin_arg_error(); }), 578);
  EXPECT_EQ(raised([] { bldin_null_arg(); }), 1179);
}

}  // namespace bldin_table_test
