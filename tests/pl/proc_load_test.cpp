// Loading a stored definition: the procedure's parts land in its own
// memory, a heading's refusals (679 at the later parameter, 623, 70), and
// the thread's schema, user and compile errors
// put back however the load ends, so code after a failed load never runs
// as the loaded program's owner.
#include <gtest/gtest.h>

#include <string>

#include "base/mem_ctx.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "pl/objects/proc_obj.h"
#include "pl_env.h"

namespace {

class ProcLoadTest : public testing::Test {
 protected:
  void SetUp() override { ensure_types(); }

  ThdScope thd_;
  CapsScope caps_{1};
  NoCatalogScope no_cata_;
};

struct OwnProc {
  Procedure p{};
  OwnProc() {
    p.mem = create_link_mem(curr_mem(), false);
    p.db_id = 1;
    p.schema_id = 77;
    p.user_id = 88;
    p.proc_id = 1048800;
    p.name = (char *)"P";
    p.obj_type = 7;
  }
  ~OwnProc() {
    p.mem->clear(p.mem);
    mc_free(mc_owner(p.mem), p.mem);
  }
};

TEST_F(ProcLoadTest, Load_IdentityBackOnEveryOutcome) {
  struct Case {
    const char *what;
    const char *text;
    bool ok;
  } cases[] = {
      {"compiles", "CREATE PROCEDURE p(a INTEGER, b VARCHAR(10)) IS BEGIN NULL; END", true},
      {"a compile error", "CREATE PROCEDURE p IS BEGIN no_such_var := 1; END", false},
      {"a duplicate parameter", "CREATE PROCEDURE p(a INT, A INT) IS BEGIN NULL; END", false},
      {"an unknown parameter type", "CREATE PROCEDURE p(a no_such_type) IS BEGIN NULL; END", false},
      {"an unknown return type", "CREATE FUNCTION p RETURN no_such_type IS BEGIN RETURN 1; END", false},
      {"a syntax error", "CREATE PROCEDURE p IS BEGIN", false},
      {"no CREATE PROCEDURE", "SELECT 1 FROM DUAL", false},
  };
  Thd *t = thd_.get();
  for (const Case &c : cases) {
    // The same database: a switch would look its character set up in a
    // catalog this fixture does not have.
    t->db_id = 1;
    t->schema_id = 4;
    t->user_id = 5;
    const CharSet *cs = t->db_cs;
    add_parse_error(90, "kept");  // the caller's own compile error
    ParseErr *mine = t->parse_errors;
    OwnProc own;
    EXPECT_EQ(load_proc_def(c.text, &own.p), c.ok) << c.what;
    EXPECT_EQ(t->db_id, 1) << c.what;
    EXPECT_EQ(t->schema_id, 4) << c.what;
    EXPECT_EQ(t->user_id, 5) << c.what;
    EXPECT_EQ(t->db_cs, cs) << c.what;
    EXPECT_EQ(t->parse_errors, mine) << c.what << ": the caller's compile errors, and only those";
    if (t->parse_errors) {
      EXPECT_EQ(t->parse_errors->next, nullptr) << c.what;
    }
    clear_error();
    if (!c.ok) continue;
    EXPECT_EQ(own.p.valid, 1);
    EXPECT_EQ(own.p.rights_mode, 1) << "definer's rights when none is written";
    ASSERT_GT(own.p.code_count, 0);
    EXPECT_EQ(mc_owner(own.p.code), own.p.mem) << "code copied into the procedure's memory";
    EXPECT_EQ(own.p.code[own.p.code_count], 0) << "the zeroed words past the code";
    int params = 0;
    for (List *l = own.p.params; l; l = l->next) ++params;
    EXPECT_EQ(params, 2);
    EXPECT_NE(listing_of(own.p).find("RET_NULL"), std::string::npos);
  }
}

// A heading the compiler refuses raises its numbered error (the loader
// turns it into a false answer).
TEST_F(ProcLoadTest, Heading_Refusals) {
  struct Case {
    const char *text;
    int err;
  } cases[] = {
      {"CREATE PROCEDURE p(a INT, b INT, A VARCHAR(2)) IS BEGIN NULL; END", 679},
      {"CREATE PROCEDURE p(a no_such_type) IS BEGIN NULL; END", 623},
      {"CREATE FUNCTION p RETURN no_such_type IS BEGIN RETURN 1; END", 70},
  };
  for (const Case &c : cases) {
    Node *stmt = parse_one(c.text);
    ASSERT_NE(stmt, nullptr) << c.text;
    OwnProc own;
    int got = 0;
    try {
      compile_proc_spec(&own.p, routine_of(stmt));
    } catch (ZMEx &e) {
      got = e.no;
    }
    EXPECT_EQ(got, c.err) << c.text;
    if (c.err == 679) {
      EXPECT_EQ(thd_->err_start_pos, (int32_t)std::string(c.text).find("A VARCHAR")) << "at the later one";
    }
    clear_error();
  }
}

}  // namespace
