// The time settings through the start-up hooks: def_timezone becomes the
// server zone and analyze_time seconds of the day when the settings load;
// a bad text is refused at load (error 155 / 608) and by modify_setup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/test_dir.h"
#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "types/dt_setup_hooks.h"

namespace {

class DtSetupTest : public ::testing::Test {
 protected:
  TempDir tmp_{false};
  std::string bin_ = tmp_.path() + "/bin";
  ThdScope thd_;
  const char *saved_zone_ = def_timezone.load();
  const char *saved_analyze_ = analyze_time.load();

  void SetUp() override {
    if (!g_mem->alloc) init_mem_mgr();
    mkdir(bin_.c_str(), 0770);
    mkdir((tmp_.path() + "/SETUP").c_str(), 0770);
    install_setup_time_hooks();
    clear_error();
  }
  void TearDown() override {
    close_setups();
    set_setup_time_hooks(nullptr);
    def_timezone = saved_zone_;
    analyze_time = saved_analyze_;
    g_sys_timez = 0;
    g_analyze_secs = 0;
    clear_error();
  }
  // Loads a settings file holding `lines` over the defaults of the two time
  // settings; the error number raised, or 0.
  int load(const std::string &lines) {
    close_setups();
    def_timezone = "GMT+08:00";  // the built-in defaults
    analyze_time = "02:00:00";
    write_file(tmp_.path() + "/SETUP/zamo.ini", lines);
    try {
      load_setups(bin_.c_str());
    } catch (ZMEx &e) {
      return e.no;
    }
    return 0;
  }
  static int modify(const char *name, const char *value) {
    try {
      return modify_setup(name, value) ? 0 : -1;
    } catch (ZMEx &e) {
      return e.no;
    }
  }
};

TEST_F(DtSetupTest, Load_ZoneAndAnalyzeTime) {
  ASSERT_EQ(load("def_timezone = \"GMT-03:30\";\r\nanalyze_time = \"03:30:15\";\r\n"), 0);
  EXPECT_EQ(g_sys_timez, -12600);
  EXPECT_EQ(g_analyze_secs.load(), 3 * 3600 + 30 * 60 + 15);
  // The defaults: GMT+08:00 and 02:00:00 (the zone is no longer UTC).
  ASSERT_EQ(load("listen_port = 5138;\r\n"), 0);
  EXPECT_EQ(g_sys_timez, 8 * 3600);
  EXPECT_EQ(g_analyze_secs.load(), 2 * 3600);
}

TEST_F(DtSetupTest, Load_BadTextsRaise) {
  EXPECT_EQ(load("def_timezone = \"UTC+01:00\";\r\n"), 155);
  EXPECT_EQ(load("def_timezone = \"GMT+15:00\";\r\n"), 155);
  EXPECT_EQ(load("analyze_time = \"25:00:00\";\r\n"), 608);
}

TEST_F(DtSetupTest, Modify_ChecksBothTexts) {
  ASSERT_EQ(load("def_timezone = \"GMT+01:00\";\r\n"), 0);
  ASSERT_EQ(g_sys_timez, 3600);
  struct Case {
    const char *name, *value;
    int want;  // error number, 0 accepted
  } cases[] = {
      {"def_timezone", "GMT+15:00", 155}, {"def_timezone", "UTC", 155},
      {"def_timezone", nullptr, 155},     {"analyze_time", "xx", 608},
      {"analyze_time", nullptr, 608},     {"analyze_time", "24:00:00", 608},
      {"def_timezone", "gmt +05:30", 0},  {"ANALYZE_TIME", "04:05:06", 0},
  };
  for (const Case &c : cases) {
    const char *before = find_setup(c.name)->s().load();
    EXPECT_EQ(modify(c.name, c.value), c.want) << c.name << "=" << (c.value ? c.value : "null");
    const char *after = find_setup(c.name)->s().load();
    if (c.want != 0) {
      EXPECT_EQ(after, before) << c.name;  // a refused text leaves the setting
    } else {
      EXPECT_STREQ(after, c.value);
    }
  }
  // The server zone is fixed at start-up; the new text waits for the next.
  EXPECT_EQ(g_sys_timez, 3600);
}

}  // namespace
