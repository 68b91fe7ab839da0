// The built-in views' texts: each is one CREATE VIEW of its own name that
// the grammar reads without an error and that prints back to a text the
// grammar reads to the same print (what start-up and the view door rely
// on); the user and link views leave the password out.
#include <gtest/gtest.h>

#include <string>

#include "catalog/systab/sys_views.h"
#include "parse_util.h"
#include "sql/nodes/print.h"

namespace {

TEST(SysViewTextTest, EveryText_ParsesAndPrintsBackStable) {
  ThdScope thd;
  for (const SysViewDef &d : g_sys_view_defs) {
    Node *n = parse_one(d.text);
    ASSERT_NE(n, nullptr) << d.name;
    ASSERT_TRUE(is_a(n, T_ViewStmt)) << d.name;
    EXPECT_STREQ(((ViewStmt *)n)->view_name, d.name);
    std::string once = strof(n);
    Node *again = parse_one(once.c_str());
    ASSERT_NE(again, nullptr) << d.name << ": " << once;
    EXPECT_EQ(std::string(strof(again)), once) << d.name;
    EXPECT_EQ(find_sys_view_def(d.name), &d);
  }
}

TEST(SysViewTextTest, UserAndLinkViews_NoPassword) {
  for (const char *name : {"ALL_USERS", "USER_USERS", "DBA_USERS", "DBA_DBLINKS"}) {
    const SysViewDef *d = find_sys_view_def(name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(std::string(d->text).find("PASSWORD"), std::string::npos) << name;
  }
}

}  // namespace
