// Tests of the system-variable table and the SET value readers.
#include <gtest/gtest.h>

#include <cstring>

#include "base/err.h"
#include "net/sys_vars.h"

namespace {

// Runs one reader on the text and gives the number of the error it raised, or 0 when it returned
// normally; the value read is dropped.
int sv_err(void (*f)(const char *), const char *arg) {
  try {
    f(arg);
  } catch (ZMEx &e) {
    return e.no;
  }
  return 0;
}

TEST(SysVarTab, SortedInAsciiOrderAndEveryNameFound) {
  // Strictly less, so a name listed twice fails here too.
  for (int i = 1; i < SYS_VAR_NUM; ++i)
    EXPECT_LT(strcmp(sys_var_tab[i - 1].name, sys_var_tab[i].name), 0) << sys_var_tab[i].name;
  for (const SysVar &v : sys_var_tab) EXPECT_EQ(get_var_token(v.name), v.token) << v.name;
  // "S" sorts before "_".
  EXPECT_STREQ(sys_var_tab[7].name, "CLUSTERS");
  // Upper-case order matters: 'S' is 0x53 and '_' 0x5F, but a lower-case 's' (0x73) would swap
  // these two.
  EXPECT_STREQ(sys_var_tab[8].name, "CLUSTER_FAULT_LEVEL");
}

TEST(SysVarTab, LookupFoldsOnlyAsciiLetters) {
  EXPECT_EQ(get_var_token("auto_commit"), VT_AUTO_COMMIT);
  EXPECT_EQ(get_var_token("Session_Iso_Level"), VT_ISO_LEVEL);
  EXPECT_EQ(get_var_token("SCHEMA"), VT_CURRENT_SCHEMA);
  // One letter short or one too many finds nothing: the whole name has to match, and 0 means no
  // such variable.
  EXPECT_EQ(get_var_token("AUTO_COMMI"), 0);
  EXPECT_EQ(get_var_token("AUTO_COMMITX"), 0);
  EXPECT_EQ(get_var_token("TIMEZONE"), 0);
  EXPECT_EQ(get_var_token("def_timefmt"), 0);
  EXPECT_EQ(get_var_token(""), 0);
}

TEST(SafeAtoi, DigitsOnlyWithin32Bits) {
  struct Case {
    const char *text;
    int32_t value;
    // 0 when the text is accepted; the value is compared only then, as a raised error leaves got
    // at -1.
    int err;
  } cases[] = {
      {"", 0, 0},           {"0", 0, 0},        {"2147483647", INT32_MAX, 0}, {"007", 7, 0},
      {"-5", 0, 560},       {"+5", 0, 560},     {" 5", 0, 560},               {"5x", 0, 560},
      {"2147483648", 0, 560}, {"99999999999999999999", 0, 560},
  };
  for (const Case &c : cases) {
    int32_t got = -1;
    int err = 0;
    try {
      got = safe_atoi(c.text);
    } catch (ZMEx &e) {
      err = e.no;
    }
    EXPECT_EQ(err, c.err) << c.text;
    if (!c.err) {
      EXPECT_EQ(got, c.value) << c.text;
    }
  }
}

TEST(SafeAtob, OnOffTrueFalseOnly) {
  EXPECT_TRUE(safe_atob("on"));
  EXPECT_TRUE(safe_atob("TRUE"));
  EXPECT_FALSE(safe_atob("Off"));
  EXPECT_FALSE(safe_atob("false"));
  // The lambda drops the bool result, since sv_err takes a function returning void.
  for (const char *bad : {"1", "0", "", "YES", "onn"})
    EXPECT_EQ(sv_err([](const char *t) { safe_atob(t); }, bad), 559) << bad;
}

TEST(IsoLevelNames, ZeroToFour) {
  EXPECT_STREQ(iso_level_name(0), "READ ONLY");
  EXPECT_STREQ(iso_level_name(2), "CONSISTENCY READ");
  EXPECT_STREQ(iso_level_name(4), "SERIALIZABLE");
  // One past the last level gives a null pointer, not an empty name.
  EXPECT_EQ(iso_level_name(5), nullptr);
}

}  // namespace
