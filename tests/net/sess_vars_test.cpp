// Tests of the session-variable list: name matching (case, length, NUL),
// resetting in place, removal and clearing.
#include <gtest/gtest.h>

#include <cstring>

#include "base/mem_ctx.h"
#include "net/dbc.h"
#include "net/net_env.h"
#include "net/sess_vars.h"
#include "types/late_hooks.h"
#include "types/zm_var.h"

namespace {

class SessVarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_net();
    s_ = new_null_dbc(nullptr);
  }
  DBC *s_ = nullptr;
};

SessVar *sv_set_text(DBC *s, const char *name, const char *text) {
  SessVar *v = create_session_var(s, name, (int)strlen(name));
  v->kind = 'S';
  SetData(&v->val, text, (uint32_t)strlen(text));
  return v;
}

TEST_F(SessVarTest, NamesMatchWithoutCaseAndByWholeLength) {
  SessVar *abc = sv_set_text(s_, "abc", "x");
  EXPECT_EQ(get_session_var(s_, "ABC", 3), abc);
  EXPECT_STREQ(abc->name, "abc");  // the case first given is kept
  EXPECT_EQ(get_session_var(s_, "ab", 2), nullptr);
  EXPECT_EQ(get_session_var(s_, "abcd", 4), nullptr);
  // Only the given length counts, and a NUL inside it ends the name.
  EXPECT_EQ(get_session_var(s_, "abcz", 3), abc);
  EXPECT_EQ(get_session_var(s_, "abc\0zz", 6), abc);

  SessVar *abcd = sv_set_text(s_, "abcd", "y");
  EXPECT_NE(abcd, abc);
  EXPECT_EQ(get_session_var(s_, "ABC", 3), abc);
  EXPECT_EQ(get_session_var(s_, "abcD", 4), abcd);
  // Only ASCII letters fold.
  sv_set_text(s_, "\xc3\xa9", "z");
  EXPECT_EQ(get_session_var(s_, "\xc3\x89", 2), nullptr);
}

TEST_F(SessVarTest, CreateOfAnExistingNameResetsItInPlace) {
  SessVar *a = sv_set_text(s_, "a", "a long text that lives in its own buffer");
  SessVar *b = sv_set_text(s_, "b", "2");
  ASSERT_NE(a->val.buf, nullptr);
  SessVar *again = create_session_var(s_, "A", 1);
  EXPECT_EQ(again, a);
  EXPECT_EQ(again->kind, 0);
  EXPECT_TRUE(var_is_null(&again->val));
  EXPECT_EQ(again->val.buf, nullptr);
  // The newest record is first, and a reset keeps the order.
  EXPECT_EQ((SessVar *)s_->sess_vars, b);
  EXPECT_EQ(b->next, a);
}

TEST_F(SessVarTest, DeleteOneAndClearAll) {
  sv_set_text(s_, "a", "1");
  sv_set_text(s_, "b", "2");
  sv_set_text(s_, "c", "3");
  EXPECT_EQ(del_session_var(s_, "B", 1), 1);
  EXPECT_EQ(del_session_var(s_, "B", 1), 0);
  EXPECT_EQ(get_session_var(s_, "b", 1), nullptr);
  EXPECT_NE(get_session_var(s_, "a", 1), nullptr);
  EXPECT_NE(get_session_var(s_, "c", 1), nullptr);
  del_all_session_var(s_);
  EXPECT_EQ(s_->sess_vars, nullptr);
  EXPECT_EQ(get_session_var(s_, "a", 1), nullptr);
  SessVar *fresh = sv_set_text(s_, "a", "9");
  EXPECT_EQ(fresh->next, nullptr);
}

}  // namespace
