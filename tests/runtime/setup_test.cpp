// Settings table and settings file: the parser's byte rules, limits and
// derived values, the canonical rewrite, the instance lock, the unreadable
// file, run-time changes (modify_setup), the resource-limit and processor
// probes and the record-lock helpers.
//
// Each test works in its own temporary directory (bin/ and SETUP/ under
// it) and puts every setting back to its default afterwards, because the
// settings are process-wide and the test binary is shared.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "base/err.h"
#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "runtime/setup_file.h"
#include "runtime/sys_state.h"

namespace {

// Puts the settings back by including the settings table with row macros that expand to
// assignments, so a row added to the table is reset without a change here.
void reset_setup_defaults() {
// A title row has no variable behind it and expands to nothing.
#define SETUP_TITLE(title)
#define SETUP_I(name, dflt, desc) name = dflt;
#define SETUP_B(name, dflt, desc) name = dflt;
// The array is static because the setting keeps a pointer to it after this function returns. The
// braces give each row its own d.
#define SETUP_S(name, dflt, desc) \
  {                               \
    static char d[] = dflt;       \
    name = d;                     \
  }
#define SETUP_F(name, dflt, desc) name = dflt;
#include "base/setup_tab.def"
#undef SETUP_TITLE
#undef SETUP_I
#undef SETUP_B
#undef SETUP_S
#undef SETUP_F
  // These two are derived during a load and are not reset by the rows above. With the defaults a
  // load turns them into 64 and 1024.
  g_task_fiber_num = 0;
  g_max_user_conn = 10000;
}

// "a = 1;b = 2;" as a file of one setting per line (a ";" ends the whole
// physical line).
std::string lines_of(const char *pairs) {
  std::string out;
  for (const char *p = pairs; *p; ++p) {
    out += *p;
    // Text after the last ";" would get no line end, and the parser drops such an open line, so
    // callers close the last pair with ";" too.
    if (*p == ';') out += "\r\n";
  }
  return out;
}

// An unknown name gives a text that no case expects, so a misspelt name shows up as a failed
// comparison instead of a crash.
std::string value_of(const char *name) {
  const SetupVar *v = find_setup(name);
  if (!v) return "<no such setting>";
  char buf[64];
  // The returned text may lie in buf, so it is copied into the string before buf goes away.
  return setup_value_text(v, buf, sizeof buf);
}

struct ChildResult {
  int exit_code;  // -1 when the child did not exit normally
  std::string out;
};

// Runs fn in a forked child with its standard output captured.
ChildResult run_child(const std::function<void()> &fn) {
  // Empties the buffer before the fork. Otherwise the child would hold a copy of pending output
  // and write it into the captured pipe.
  fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return {-1, ""};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Replaces the descriptor and not just the stdio stream, so direct writes to descriptor 1 are
    // captured too.
    dup2(fds[1], 1);
    fn();
    // _exit does not flush stdio, so this is done by hand.
    fflush(stdout);
    // Leaves without running the test program's exit handlers in the child. The code 99 says that
    // fn came back although the caller may have expected it to end the process.
    _exit(99);
  }
  // The parent has to drop its own write end, or the read loop would never see the end of the
  // pipe.
  close(fds[1]);
  ChildResult r{-1, ""};
  char buf[1024];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
  close(fds[0]);
  int st = 0;
  // Waits after the pipe is drained: a child that printed more than the pipe holds would otherwise
  // block while the parent waits for it.
  waitpid(pid, &st, 0);
  // A child ended by a signal keeps the -1 set above.
  if (WIFEXITED(st)) r.exit_code = WEXITSTATUS(st);
  return r;
}

// Gives each test a bin directory beside SETUP. Loads are passed the bin directory and find the
// settings file from there, through "/../SETUP/zamo.ini".
class SetupFile : public ::testing::Test {
 protected:
  TempDir tmp_{false};
  // dir_ is initialised from tmp_, so tmp_ must stay declared before it.
  std::string dir_ = tmp_.path(), bin_, ini_;

  void SetUp() override {
    // The memory manager is shared by the whole process and is set up just once, by whichever test
    // comes first.
    if (!g_mem->alloc) init_mem_mgr();
    bin_ = dir_ + "/bin";
    ini_ = dir_ + "/SETUP/zamo.ini";
    mkdir(bin_.c_str(), 0770);
    mkdir((dir_ + "/SETUP").c_str(), 0770);
    reset_setup_defaults();
  }

  void TearDown() override {
    // Closing lets go of the settings file and its lock while the temporary directory still
    // exists.
    close_setups();
    reset_setup_defaults();
  }

  // Loads a settings file with the given text (closing any earlier one).
  void load_text(const std::string &text) {
    // The close comes first because an earlier load still holds the file open and locked.
    close_setups();
    write_file(ini_, text);
    load_setups(bin_.c_str());
  }
};

}  // namespace

// Checks the shape of g_var that name searches and the rewrite rely on: title rows carry no name
// and no address, while setting rows carry an address, a kind of i, b or s and a name of their
// own.
TEST(SetupTable, Rows_OrderTitlesAndNames) {
  int titles = 0;
  std::set<std::string> names;
  for (const SetupVar &v : g_var) {
    if (v.kind == 't') {
      titles++;
      EXPECT_STREQ(v.name, "");
      EXPECT_EQ(v.addr, nullptr);
      continue;
    }
    EXPECT_TRUE(v.kind == 'i' || v.kind == 'b' || v.kind == 's') << v.name;
    EXPECT_NE(v.addr, nullptr) << v.name;
    EXPECT_TRUE(names.insert(v.name).second) << "duplicate " << v.name;
  }
  EXPECT_EQ(titles, 11);
  // 144 of the settings table, the four initial passwords of the built-in
  // users and the bitmap and full-text builds' merge thresholds.
  EXPECT_EQ(names.size(), 150u);
  EXPECT_EQ(g_var[0].kind, 't');
  EXPECT_STREQ(g_var[0].desc, "网络侦听设置");
  EXPECT_STREQ(g_var[1].name, "listen_port");
  EXPECT_EQ(g_var[1].addr, (void *)&listen_port);
  EXPECT_STREQ(g_var[SETUP_VAR_NUM - 1].name, "debug_flag");
}

TEST(SetupTable, Astricmp_CaseAndOrder) {
  // The results are compared exactly, so astricmp has to return -1, 0 or 1 and not just a value of
  // the right sign.
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"abc", "ABC", 0},   {"listen_PORT", "LISTEN_port", 0},
      {"", "", 0},         {"abc", "abd", -1},
      {"b", "A", 1},       {"a", "", 1},
      {"", "a", -1},
      // Upper-cased before comparing: '[' (0x5B) sorts after 'A' (0x41).
      {"[", "a", 1},
      // Signed characters: a byte of 0x80 sorts before ASCII.
      {"\x80", "a", -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(astricmp(c.a, c.b), c.want) << "a=" << c.a << " b=" << c.b;
}

TEST(SetupTable, FindAndValueText_ByKind) {
  ASSERT_NE(find_setup("LISTEN_PORT"), nullptr);
  EXPECT_EQ(find_setup("LISTEN_PORT")->addr, (void *)&listen_port);
  EXPECT_EQ(find_setup(""), nullptr);  // title rows have an empty name
  EXPECT_EQ(find_setup("no_such_setting"), nullptr);

  reset_setup_defaults();
  EXPECT_EQ(value_of("listen_port"), "5138");
  EXPECT_EQ(value_of("max_temp_space_size"), "-1");
  EXPECT_EQ(value_of("use_std_nio"), "true");
  EXPECT_EQ(value_of("def_nulls_first"), "false");
  EXPECT_EQ(value_of("def_timefmt"), "YYYY-MM-DD HH24:MI:SS");
  const char *saved = def_charset;
  // A string setting may be null, as modify_setup can make it, and must then read as empty text.
  def_charset = nullptr;
  EXPECT_EQ(value_of("def_charset"), "");
  def_charset = saved;
}

// A line ends at CR, and whatever stands between the CR and the next LF is skipped: in the
// cr-skips-rest text listen_port becomes 11, nio_timeout keeps 100 and max_idle_time on the next
// line becomes 5. A bare LF does not end a line. A ";" or "#" ends the setting even inside quotes,
// so "a;b" is read as a. A last line with neither a ";" nor a line end is dropped.
TEST_F(SetupFile, Parser_ByteRules) {
  // In these cases an unusable value behaves differently by kind. An empty number leaves the
  // default, 5138 for listen_port, whereas a boolean that is not the word true, in whatever case,
  // becomes false: use_std_nio = 1 switches a setting off that is on by default.
  struct Case {
    const char *id;
    const char *text;
    const char *name;
    const char *want;
  } cases[] = {
      {"lf-runs-on", "listen_port = 1\nlisten_port = 2\r\n", "listen_port", "2"},
      {"semicolons-apply-each", "listen_port = 2;\nlisten_port = 1;\n", "listen_port", "1"},
      {"semicolon-ends-first", "listen_port = 7;\nnio_timeout = 9;\n", "nio_timeout", "9"},
      {"quotes-keep-blanks", "def_timefmt = \"a b  c\";\r\n", "def_timefmt", "a b  c"},
      {"blanks-dropped", "def_timefmt = a b ;\r\n", "def_timefmt", "ab"},
      {"tab-kept", "def_timefmt = a\tb;\r\n", "def_timefmt", "a\tb"},
      {"quote-does-not-protect-semicolon", "def_timefmt = \"a;b\";\r\n", "def_timefmt", "a"},
      {"hash-ends", "listen_port = 77# nio = 5\r\n", "listen_port", "77"},
      {"hash-line-ignored", "#listen_port = 3\r\n", "listen_port", "5138"},
      {"cr-skips-rest-1", "listen_port = 11\rnio_timeout = 3\nmax_idle_time=5\r\n", "listen_port", "11"},
      {"cr-skips-rest-2", "listen_port = 11\rnio_timeout = 3\nmax_idle_time=5\r\n", "nio_timeout", "100"},
      {"cr-skips-rest-3", "listen_port = 11\rnio_timeout = 3\nmax_idle_time=5\r\n", "max_idle_time", "5"},
      {"second-eq-restarts", "listen_port = 1 = 2;\r\n", "listen_port", "2"},
      {"name-case", "LISTEN_Port = 42;\r\n", "listen_port", "42"},
      {"unknown-key", "no_such_key = 5;\r\nlisten_port = 6;\r\n", "listen_port", "6"},
      {"last-line-open", "listen_port = 6;\r\nnio_timeout = 9", "nio_timeout", "100"},
      {"last-line-open-before", "listen_port = 6;\r\nnio_timeout = 9", "listen_port", "6"},
      {"empty-value", "listen_port = ;\r\n", "listen_port", "5138"},
      {"empty-name", " = 5;\r\n", "listen_port", "5138"},
      {"no-eq", "listen_port 5;\r\n", "listen_port", "5138"},
      {"bool-yes", "send_warning = yes;\r\n", "send_warning", "false"},
      {"bool-one", "use_std_nio = 1;\r\n", "use_std_nio", "false"},
      {"bool-true-mixed", "def_nulls_first = TrUe;\r\n", "def_nulls_first", "true"},
      {"bool-quoted", "def_nulls_first = \"true\";\r\n", "def_nulls_first", "true"},
      {"string-copied", "def_charset = \"UTF8\";  description\r\n", "def_charset", "UTF8"},
      {"int-negative", "max_file_size = -7;\r\n", "max_file_size", "-7"},
  };
  for (const Case &c : cases) {
    // Without the reset a value left by the case before could pass for the default that several
    // cases expect.
    reset_setup_defaults();
    load_text(c.text);
    EXPECT_EQ(value_of(c.name), c.want) << c.id;
  }
}

// Most rows show a value outside its range moved to the nearer bound: ddl_timeout 5 becomes 100
// and 99999 becomes 60000. dlock_check_delay differs, since zero or a negative value is replaced
// by 3000. The rows with empty text show values that a load settles even when the file sets
// nothing.
TEST_F(SetupFile, Load_LimitsAndDerivedValues) {
  // Some results depend on another setting. max_hash_mem = 500 is cut to 128, but to 300 once
  // system_sga_mem is 300. Switching datafile_use_aio off raises write_back_thd_num from 1 to 10.
  // datafile_random_access is dropped when datafile_write_through is on, and redo_write_through is
  // dropped when use_undo_space is off.
  struct Case {
    const char *text;
    const char *name;
    const char *want;
  } cases[] = {
      {"ddl_timeout = 5;", "ddl_timeout", "100"},
      {"ddl_timeout = 99999;", "ddl_timeout", "60000"},
      {"node_dead_delay = 1;", "node_dead_delay", "5"},
      {"node_dead_delay = 1000;", "node_dead_delay", "600"},
      {"conn_fail_cnt = 0;", "conn_fail_cnt", "2"},
      {"conn_fail_cnt = 500;", "conn_fail_cnt", "100"},
      {"max_cursor_num = 20000;", "max_cursor_num", "10000"},
      {"hash_parti_num = 0;", "hash_parti_num", "1"},
      {"hash_parti_num = 1000;", "hash_parti_num", "256"},
      {"dlock_check_delay = 0;", "dlock_check_delay", "3000"},
      {"dlock_check_delay = -5;", "dlock_check_delay", "3000"},
      {"max_malloc_once = 10;", "max_malloc_once", "64"},
      {"max_malloc_once = 5000;", "max_malloc_once", "1024"},
      {"max_hash_mem = 500;", "max_hash_mem", "128"},
      {"max_hash_mem = 500;system_sga_mem = 300;", "max_hash_mem", "300"},
      {"max_parallel = 0;", "max_parallel", "1"},
      {"max_parallel = 5000;", "max_parallel", "1024"},
      {"task_thd_num = 2;", "task_thd_num", "16"},
      {"task_thd_num = 40;", "task_thd_num", "40"},
      {"rsync_thd_num = 1;", "rsync_thd_num", "4"},
      {"rtran_thd_num = 0;", "rtran_thd_num", "4"},
      {"cata_parti_num = 1;", "cata_parti_num", "4"},
      {"cata_parti_num = 1000;", "cata_parti_num", "256"},
      {"init_data_space_num = 0;", "init_data_space_num", "1"},
      {"init_temp_space_num = 99;", "init_temp_space_num", "32"},
      {"init_undo_space_num = -3;", "init_undo_space_num", "1"},
      {"store_drop_delay = 1;", "store_drop_delay", "2"},
      {"store_drop_delay = 200;", "store_drop_delay", "118"},
      {"undo_delay_free = 100000;", "undo_delay_free", "60000"},
      {"restore_thd_num = 20;", "restore_thd_num", "8"},
      {"def_txlog_file_size = 1;", "def_txlog_file_size", "32"},
      {"def_txlog_file_size = 9999;", "def_txlog_file_size", "2048"},
      {"def_txlog_buff_size = 1;", "def_txlog_buff_size", "8"},
      {"def_txlog_buff_size = 1000;", "def_txlog_buff_size", "512"},
      {"def_txlog_buff_gnum = 1;", "def_txlog_buff_gnum", "8"},
      {"def_txlog_buff_gnum = 1000;", "def_txlog_buff_gnum", "128"},
      {"tcp_thd_num = 0;", "tcp_thd_num", "1"},
      {"tcp_thd_num = 100;", "tcp_thd_num", "64"},
      {"max_act_conn_num = -1;", "max_act_conn_num", "0"},
      {"max_act_conn_num = 5000;", "max_act_conn_num", "1024"},
      {"max_conn_num = 5000;", "max_conn_num", "1000"},
      {"max_conn_num = 0;", "max_conn_num", "1"},
      {"", "max_conn_num", "1000"},
      {"size_per_chunk = 0;", "size_per_chunk", "1"},
      {"size_per_chunk = 100;", "size_per_chunk", "64"},
      {"login_timeout = 1;", "login_timeout", "10"},
      {"login_timeout = 1000;", "login_timeout", "600"},
      {"", "write_back_thd_num", "1"},
      {"datafile_use_aio = false;", "write_back_thd_num", "10"},
      {"datafile_write_through = true;datafile_random_access = true;", "datafile_random_access", "false"},
      {"datafile_random_access = true;", "datafile_random_access", "true"},
      {"use_undo_space = false;redo_write_through = true;", "redo_write_through", "false"},
      {"redo_write_through = true;", "redo_write_through", "true"},
  };
  for (const Case &c : cases) {
    reset_setup_defaults();
    load_text(lines_of(c.text));
    EXPECT_EQ(value_of(c.name), c.want) << c.text;
  }

  // The rows tie 0x2000 to datafile_use_aio and 0x1000 to the write-through settings, so both
  // together give 0x3000. size_per_chunk counts MiB, so 3 gives 3 << 20 bytes. In the last row 50
  // task threads give 200 fibers, four for each thread, and without use_std_nio the user
  // connection limit is 10000 instead of 1024.
  struct Derived {
    const char *text;
    int caps, df_flag, redo_flag, fibers, user_conn;
    int64_t chunk;
  } derived[] = {
      {"", 1, 0x2000, 0, 64, 1024, 8LL << 20},
      {"cata_case_sensitive = true;datafile_use_aio = false;", 0, 0, 0, 64, 1024, 8LL << 20},
      {"datafile_write_through = true;redo_write_through = true;", 1, 0x3000, 0x1000, 64, 1024, 8LL << 20},
      {"use_std_nio = false;task_thd_num = 50;size_per_chunk = 3;", 1, 0x2000, 0, 200, 10000, 3LL << 20},
  };
  for (const Derived &d : derived) {
    reset_setup_defaults();
    load_text(lines_of(d.text));
    EXPECT_EQ(g_cata_caps, d.caps) << d.text;
    EXPECT_EQ(g_datafile_flag, d.df_flag) << d.text;
    EXPECT_EQ(g_redo_file_flag, d.redo_flag) << d.text;
    EXPECT_EQ(g_task_fiber_num, d.fibers) << d.text;
    EXPECT_EQ(g_max_user_conn, d.user_conn) << d.text;
    EXPECT_EQ(g_chunk_size, d.chunk) << d.text;
  }
}

TEST_F(SetupFile, Save_CanonicalFileFromDefaults) {
  load_setups(bin_.c_str());  // no file yet: created from the defaults
  std::string f = read_file(ini_);
  std::string rule = "#" + std::string(52, '-') + "\r\n";
  std::string head = rule + "#             ZamoSQL Setup\r\n" + "#             " + ZAMO_VERSION_TEXT + "\r\n" + rule;
  // Stops here on a wrong head and shows the first 300 bytes, instead of going on to compare the
  // whole file.
  ASSERT_EQ(f.compare(0, head.size(), head), 0) << f.substr(0, 300);

  // Title rows are an empty line and "#title"; setting rows are four
  // blanks, name, " = ", value and ";  " and the description.
  std::string expect = head;
  // The expected text is built from g_var in row order, so a new setting needs no change here.
  for (const SetupVar &v : g_var) {
    if (v.kind == 't') {
      expect += std::string("\r\n#") + v.desc + "\r\n";
      continue;
    }
    char buf[64];
    std::string val = setup_value_text(&v, buf, sizeof buf);
    // Strings are quoted because the parser drops blanks outside quotes. The description can
    // follow freely, since the ";" has already ended the setting.
    if (v.kind == 's') val = "\"" + val + "\"";
    expect += std::string("    ") + v.name + " = " + val + ";  " + v.desc + "\r\n";
  }
  EXPECT_EQ(f, expect);
  // Fixed texts back up the comparison above, whose expected values come from setup_value_text,
  // the function that would also hide its own mistakes there.
  EXPECT_NE(f.find("    listen_port = 5138;  "), std::string::npos);
  EXPECT_NE(f.find("    use_std_nio = true;  "), std::string::npos);
  EXPECT_NE(f.find("    def_charset = \"GBK\";  "), std::string::npos);
  EXPECT_NE(f.find("    max_conn_num = 1000;  "), std::string::npos);  // clamped
  EXPECT_NE(f.find("\r\n\r\n#网络侦听设置\r\n"), std::string::npos);

  // A longer file is cut to the rewritten text.
  std::string canonical = f;
  // The extra line is a comment to the parser, so the values stay the same and the rewrite must
  // give the earlier text with nothing left behind it.
  load_text(canonical + std::string(5000, '#') + "\r\n");
  EXPECT_EQ(read_file(ini_), canonical);
}

TEST_F(SetupFile, Save_RewriteReadsBackSameValues) {
  load_text(
      "listen_port = 6000;\r\n"
      "send_warning = false;\r\n"
      "def_nulls_first = TRUE;\r\n"
      "def_timefmt = \"YYYY MM DD\";\r\n"
      "def_charset = UTF8;\r\n"
      "max_conn_num = 5000;\r\n"
      "max_temp_space_size = 1234;\r\n"
      "analyze_time = \"03:30:00\";\r\n");
  std::vector<std::string> first;
  for (const SetupVar &v : g_var) {
    char buf[64];
    // Title rows get an empty entry so that first[i] still belongs to g_var[i] in the loop below.
    first.push_back(v.kind == 't' ? "" : setup_value_text(&v, buf, sizeof buf));
  }
  EXPECT_EQ(value_of("def_timefmt"), "YYYY MM DD");
  // The file holds the limited value and not the 5000 that was read.
  EXPECT_NE(read_file(ini_).find("    max_conn_num = 1000;  "), std::string::npos);

  std::string saved = read_file(ini_);
  // With the defaults back in place, matching values after the next load can only have come from
  // the file.
  reset_setup_defaults();
  close_setups();
  load_setups(bin_.c_str());
  for (int i = 0; i < SETUP_VAR_NUM; i++) {
    if (g_var[i].kind == 't') continue;
    char buf[64];
    EXPECT_EQ(setup_value_text(&g_var[i], buf, sizeof buf), first[i]) << g_var[i].name;
  }
  // Loading a rewritten file writes the same bytes again, so repeated starts do not change it.
  EXPECT_EQ(read_file(ini_), saved);
}

TEST_F(SetupFile, Save_StringWithBareLineFeedStaysOneLine) {
  // A bare LF is an ordinary byte of a value read from the file; the
  // rewrite leaves it out so that every line still ends in CR LF.
  load_text("def_timefmt = \"ab\"\n;\r\n");
  // Memory keeps the line feed that the file loses, so after the next load the value would be just
  // "ab".
  EXPECT_EQ(value_of("def_timefmt"), "ab\n");
  std::string f = read_file(ini_);
  EXPECT_NE(f.find("    def_timefmt = \"ab\";  "), std::string::npos);
  for (size_t i = 0; i < f.size(); i++) {
    if (f[i] == '\n') {
      ASSERT_TRUE(i > 0 && f[i - 1] == '\r') << "bare LF at " << i;
    }
  }
}

TEST_F(SetupFile, Lock_HeldForLifeOfFile) {
  // Covers both ways of getting the file: opening one that is there and creating a new one.
  for (bool existing : {true, false}) {
    close_setups();
    unlink(ini_.c_str());
    if (existing) write_file(ini_, "listen_port = 6001;\r\n");
    load_setups(bin_.c_str());
    // Taken before the fork, because the child compares the lock holder with its parent's number
    // and not its own.
    pid_t me = getpid();
    std::string ini = ini_;
    // The probe needs another process: a record lock never conflicts with requests of the process
    // that owns it.
    ChildResult probe = run_child([&] {
      int fd = open(ini.c_str(), O_RDONLY);
      // The lock starts at byte 10 and is 100 bytes long. Byte 109 is therefore the last one held,
      // while 110 onwards and bytes 0 to 9 must report 0, meaning free.
      int in = lock_test(fd, F_WRLCK, 10, SEEK_SET, 100);
      int edge = lock_test(fd, F_WRLCK, 109, SEEK_SET, 1);
      int after = lock_test(fd, F_WRLCK, 110, SEEK_SET, 50);
      int before = lock_test(fd, F_WRLCK, 0, SEEK_SET, 10);
      _exit(in == me && edge == me && after == 0 && before == 0 ? 0 : 1);
    });
    EXPECT_EQ(probe.exit_code, 0) << (existing ? "existing file" : "new file");

    std::string bin = bin_;
    // Record locks are not inherited through a fork, so the child counts as a second instance and
    // is turned away.
    ChildResult second = run_child([&] { load_setups(bin.c_str()); });
    EXPECT_EQ(second.exit_code, 3) << "3, so that a watchdog does not retry";
    EXPECT_EQ(second.out, "Another instance is running.");
  }
  // Once closed, the region is free again.
  close_setups();
  std::string ini = ini_;
  ChildResult probe = run_child([&] {
    int fd = open(ini.c_str(), O_RDONLY);
    _exit(lock_test(fd, F_WRLCK, 10, SEEK_SET, 100) == 0 ? 0 : 1);
  });
  EXPECT_EQ(probe.exit_code, 0);
}

// Mend: a rewrite wrote the file in place, so a power cut during it could
// tear keys generated at the first start. The new text goes to a new file
// that replaces the old one by a rename: the old file is never changed, no
// copy is left beside, and the instance lock moves to the new file.
TEST_F(SetupFile, Save_ReplacesTheFileWholeAndMovesTheLock) {
  load_text("listen_port = 6002;\r\n");
  const std::string seen = dir_ + "/seen.ini";
  // The second name keeps the old file reachable after the rename has put a new one under the
  // first name.
  ASSERT_EQ(link(ini_.c_str(), seen.c_str()), 0);
  listen_port = 6003;
  ASSERT_TRUE(save_setups());
  // Before this process opens the file for a read (which drops its locks).
  pid_t me = getpid();
  std::string ini = ini_;
  ChildResult probe = run_child([&] {
    int fd = open(ini.c_str(), O_RDONLY);
    _exit(lock_test(fd, F_WRLCK, 10, SEEK_SET, 100) == me ? 0 : 1);
  });
  EXPECT_EQ(probe.exit_code, 0) << "the instance lock is on the file under the name";
  struct stat a, b;
  ASSERT_EQ(stat(seen.c_str(), &a), 0);
  ASSERT_EQ(stat(ini_.c_str(), &b), 0);
  // Different inodes show that the name now leads to another file; the next check shows that the
  // permissions were carried over.
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_mode & 0777, a.st_mode & 0777);
  EXPECT_NE(read_file(seen).find("    listen_port = 6002;  "), std::string::npos) << "the old file was changed";
  EXPECT_NE(read_file(ini_).find("    listen_port = 6003;  "), std::string::npos);
  // The working file is renamed and not copied, so its own name must be gone.
  EXPECT_FALSE(std::filesystem::exists(ini_ + ".new"));
}

TEST_F(SetupFile, Load_UnreadableFileExitsWithThree) {
  // A directory in place of the file exists but cannot be opened.
  mkdir(ini_.c_str(), 0770);
  // The child's log is written here, because it changes into this directory before it sets up the
  // log.
  mkdir((dir_ + "/ZMLOG").c_str(), 0770);
  std::string dir = dir_, bin = bin_;
  ChildResult r = run_child([&] {
    // Only the child changes directory, so the test process keeps its own. The code 98 keeps a
    // failure here apart from the expected 3.
    if (chdir(dir.c_str()) != 0) _exit(98);
    // Logging has to be ready before the load, which reports its failure to the event log and then
    // ends the process.
    init_err_mgr();
    load_setups(bin.c_str());
  });
  EXPECT_EQ(r.exit_code, 3);
  // The path is shown as it was put together from the bin directory, with the ".." still in it.
  std::string msg = "Cann't open file:'" + bin_ + "/../SETUP/zamo.ini'.";
  EXPECT_EQ(r.out, msg);
  std::string ev = read_file(dir_ + "/ZMLOG/EVENT.LOG");
  EXPECT_NE(ev.find("SYS_START"), std::string::npos) << ev;
  EXPECT_NE(ev.find(msg), std::string::npos) << ev;
}

// One node gets tcp + 1 groups and a cluster gets tcp + gates. The thread count is then kept
// between 4 and 256 for each group. With 3 nodes, 1 tcp thread and 4 gates there are 5 groups, so
// 4 threads are raised to 20; with 2 groups, 1000 threads are cut to 512.
TEST_F(SetupFile, AjustTaskSchedGrp_GroupsAndBounds) {
  load_setups(bin_.c_str());
  int saved_nodes = max_node_num;
  struct Case {
    int nodes, tcp, gates, thd_in, want_grp, want_thd;
  } cases[] = {
      {1, 1, 6, 4, 2, 8},      // one node: tcp + 1 groups
      {1, 3, 6, 16, 4, 16},    // already between the bounds
      {1, 1, 6, 1000, 2, 512}, // at most 256 per group
      {3, 1, 4, 4, 5, 20},     // a cluster: tcp + gates
  };
  for (const Case &c : cases) {
    max_node_num = c.nodes;
    tcp_thd_num = c.tcp;
    // Set anew for every case because the call below overwrites it with the adjusted number.
    task_thd_num = c.thd_in;
    ajust_task_sched_grp(c.gates);
    EXPECT_EQ(task_sched_grp, c.want_grp) << c.nodes << "/" << c.tcp;
    EXPECT_EQ(task_thd_num, c.want_thd) << c.nodes << "/" << c.tcp;
  }
  max_node_num = saved_nodes;
  // The call also saves the settings: the file holds 5, the group count of the last case.
  EXPECT_NE(read_file(ini_).find("    task_sched_grp = 5;  "), std::string::npos);
}

TEST_F(SetupFile, Modify_RefusalsAndTypes) {
  load_setups(bin_.c_str());

  // A setting that is fixed at run time is refused by returning false, like an unknown name, and
  // not by raising an error. The next line shows that the case of the name does not get round the
  // refusal.
  EXPECT_FALSE(modify_setup("tcp_thd_num", "4"));
  EXPECT_FALSE(modify_setup("TCP_Thd_Num", "4"));
  EXPECT_EQ(tcp_thd_num, 1);
  EXPECT_FALSE(modify_setup("no_such_setting", "1"));
  EXPECT_FALSE(modify_setup("", "1"));

  // The rows run in order, and the send_warning rows go back and forth so that three of the four
  // must really change it. At run time on and off are accepted beside true and false. max_conn_num
  // keeps 5000 here, although a load from the file would cut it to 1000.
  struct Case {
    const char *name, *value, *want;
  } ok[] = {
      {"send_warning", "off", "false"}, {"send_warning", "TRUE", "true"},
      {"send_warning", "False", "false"}, {"SEND_WARNING", "On", "true"},
      {"listen_port", "7000", "7000"},   {"def_timefmt", "HH24 MI", "HH24 MI"},
      {"def_charset", "UTF8", "UTF8"},
      // Run-time limits.
      {"ddl_timeout", "5", "100"},       {"node_dead_delay", "9999", "600"},
      {"conn_fail_cnt", "1", "2"},       {"max_cursor_num", "50000", "10000"},
      {"hash_parti_num", "0", "1"},
      // Start-up limits are not applied at run time.
      {"max_conn_num", "5000", "5000"},
  };
  for (const Case &c : ok) {
    EXPECT_TRUE(modify_setup(c.name, c.value)) << c.name << "=" << c.value;
    EXPECT_EQ(value_of(c.name), c.want) << c.name << "=" << c.value;
  }

  // The string is copied, not referenced.
  char text[] = "GB18030";
  ASSERT_TRUE(modify_setup("def_charset", text));
  EXPECT_NE(def_charset, text);
  // Overwrites the caller's buffer: a setting that merely pointed into it would now read
  // "XB18030".
  text[0] = 'X';
  EXPECT_STREQ(def_charset, "GB18030");

  // Null is a valid value for a string setting, whereas a boolean setting refuses it with error
  // 559.
  ASSERT_TRUE(modify_setup("analyze_time", nullptr));
  EXPECT_EQ(analyze_time, nullptr);

  // Every change is saved.
  std::string f = read_file(ini_);
  EXPECT_NE(f.find("    listen_port = 7000;  "), std::string::npos);
  EXPECT_NE(f.find("    def_timefmt = \"HH24 MI\";  "), std::string::npos);
  // The limit is applied before saving, so the file has 100 and not the 5 that was asked for.
  EXPECT_NE(f.find("    ddl_timeout = 100;  "), std::string::npos);
}

TEST_F(SetupFile, Modify_BadValuesRaiseAndLeaveSetting) {
  load_setups(bin_.c_str());
  std::string before = read_file(ini_);
  // The refused strings hold bytes that mean something to the parser, and quotes would not protect
  // them: "a;b" would come back as a. The last row tries to close its own value and add a
  // listen_port line.
  struct Case {
    const char *name, *value;
    int err;
  } bad[] = {
      {"send_warning", "yes", 559},
      {"send_warning", "1", 559},
      {"send_warning", "", 559},
      {"send_warning", nullptr, 559},
      // Strings the file could not hold unchanged.
      {"def_timefmt", "a\"b", 578},
      {"def_timefmt", "a;b", 578},
      {"def_timefmt", "a#b", 578},
      {"def_timefmt", "a\rb", 578},
      {"def_timefmt", "a\nb", 578},
      {"def_timefmt", "a=b", 578},
      {"def_charset", "GBK\";\r\n    listen_port = 1", 578},
  };
  for (const Case &c : bad) {
    std::string old = value_of(c.name);
    try {
      modify_setup(c.name, c.value);
      ADD_FAILURE() << c.name << " accepted a bad value";
    } catch (const ZMEx1 &e) {
      EXPECT_EQ(e.no, c.err) << c.name;
      EXPECT_EQ(e.level, ERROR) << c.name;
    }
    // The error has to come before the setting is touched, so the old value must still be there
    // after the catch.
    EXPECT_EQ(value_of(c.name), old) << c.name;
  }
  EXPECT_EQ(read_file(ini_), before);

  // The refused injection never reaches the next start.
  close_setups();
  reset_setup_defaults();
  load_setups(bin_.c_str());
  EXPECT_EQ(listen_port, 5138);
  EXPECT_EQ(value_of("def_charset"), "GBK");
}

TEST(SysProbe, AbilityTest_LimitsAndCoreFile) {
  // With core_dump off, both the soft and the hard core limit drop to 0; for the resources listed
  // below the soft limit is raised to the hard one.
  struct rlimit core;
  uint8_t saved = core_dump;

  core_dump = 0;
  ability_test();
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  EXPECT_EQ(core.rlim_cur, 0u);
  EXPECT_EQ(core.rlim_max, 0u);

  struct rlimit lim;
  for (int res : {RLIMIT_NOFILE, RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_RSS, RLIMIT_AS}) {
    ASSERT_EQ(getrlimit(res, &lim), 0);
    EXPECT_EQ(lim.rlim_cur, lim.rlim_max) << "resource " << res;
  }
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &lim), 0);
  // No limit is stored as INT64_MAX. A plain cast of RLIM_INFINITY would turn negative on Linux
  // and make every size look too large.
  EXPECT_EQ(g_max_file_size, lim.rlim_max == RLIM_INFINITY ? INT64_MAX : (int64_t)lim.rlim_max);

  core_dump = saved;
}

TEST(SysProbeDeathTest, AbilityTest_CoreFileWhenAsked) {
  // A fresh process: earlier tests have already dropped this one's core
  // limit to 0, which only a privileged process could raise again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hard limit is noted before ability_test runs, because the call may raise it and the check
  // compares against the old one.
  EXPECT_EXIT(
      {
        struct rlimit core;
        getrlimit(RLIMIT_CORE, &core);
        rlim_t hard = core.rlim_max;
        core_dump = 1;
        ability_test();
        getrlimit(RLIMIT_CORE, &core);
        // Unlimited, or at least the old hard limit where raising it needs
        // a privilege the process lacks.
        bool ok = core.rlim_cur == core.rlim_max &&
                  (core.rlim_cur == RLIM_INFINITY || (hard != RLIM_INFINITY && core.rlim_cur >= hard));
        _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(SysProbe, CpuInfo_FromListing) {
  // Five rows count: processors 0, 1, 2, 31 and 5. They use nodes 0, 1 and 15, so node_num is 3,
  // the number of nodes in use and not the highest node number.
  const char *listing =
      "CPU NODE\n"
      "  0    0\n"
      "  1    0\n"
      "  2    1\n"
      " 40    1\n"   // processor 32 or more: ignored
      "  3   16\n"   // node above 15: ignored
      " 31   15\n"
      "  5    1\n"
      "bad line\n"
      "  7    -\n";  // no node: ignored
  // The call also prints the table it builds, which is caught here and compared below.
  testing::internal::CaptureStdout();
  get_cpu_info_from(listing);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cpu_info.cpu_num, 5);
  EXPECT_EQ(cpu_info.node_num, 3);
  EXPECT_EQ(cpu_info.node_cpus[0], 2);
  EXPECT_EQ(cpu_info.node_cpus[1], 2);
  EXPECT_EQ(cpu_info.node_cpus[15], 1);
  EXPECT_EQ(cpu_info.node_cpu_ids[0][0], 0);
  EXPECT_EQ(cpu_info.node_cpu_ids[0][1], 1);
  EXPECT_EQ(cpu_info.node_cpu_ids[1][0], 2);
  // A node's processors keep the order of the listing: 2 is followed by 5, with the rejected rows
  // between them leaving no gap.
  EXPECT_EQ(cpu_info.node_cpu_ids[1][1], 5);
  EXPECT_EQ(cpu_info.node_cpu_ids[15][0], 31);
  EXPECT_EQ(out, "\tNode 0: 0 1\r\n\tNode 1: 2 5\r\n\tNode 15: 31\r\n");

  // The first line is a header even when it looks like data.
  get_cpu_info_from("0 0\n1 2\n");
  EXPECT_EQ(cpu_info.cpu_num, 1);
  // Node 0 had two processors after the first call, so 0 also shows that the old table is cleared
  // before a new listing is read.
  EXPECT_EQ(cpu_info.node_cpus[0], 0);
  EXPECT_EQ(cpu_info.node_cpus[2], 1);
}

TEST(SysProbe, LockTest_ReportsHolder) {
  TempDir tmp(false);
  std::string path = tmp / "lockfile";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0660);
  ASSERT_GE(fd, 0);
  // Holds bytes 100 to 109 in this process for the child to run into.
  ASSERT_EQ(lock_region(fd, F_SETLK, F_WRLCK, 100, SEEK_SET, 10), 0);
  pid_t me = getpid();
  ChildResult r = run_child([&] {
    int cfd = open(path.c_str(), O_RDWR);
    // Byte 105 lies inside the lock and names the holder, and even a read lock conflicts with it.
    // From 110 on the file is free. Taking a held byte with F_SETLK fails at once with -1 instead
    // of waiting, while bytes 0 to 99 can be locked.
    bool ok = lock_test(cfd, F_WRLCK, 105, SEEK_SET, 1) == me &&
              lock_test(cfd, F_RDLCK, 100, SEEK_SET, 10) == me &&
              lock_test(cfd, F_WRLCK, 110, SEEK_SET, 10) == 0 &&
              lock_region(cfd, F_SETLK, F_WRLCK, 100, SEEK_SET, 1) == -1 &&
              lock_region(cfd, F_SETLK, F_WRLCK, 0, SEEK_SET, 100) == 0;
    _exit(ok ? 0 : 1);
  });
  EXPECT_EQ(r.exit_code, 0);
  // A bad descriptor gives -1, which differs both from 0 for a free region and from a holder's
  // process number.
  EXPECT_EQ(lock_test(-1, F_WRLCK, 0, SEEK_SET, 1), -1);
  close(fd);
}

TEST(SetupTab, InitialPasswords_DefaultsAndSecret) {
  // Only SYSDBA has a password out of the box; none of the four is listed.
  struct Case {
    const char *name;
    const char *dflt;
  } cases[] = {{"sysdba_init_pass", "SYSDBA"},
               {"syssso_init_pass", ""},
               {"sysauditor_init_pass", ""},
               {"guest_init_pass", ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const SetupVar *v = nullptr;
    // Searches the table directly with an exact comparison, so the result does not depend on
    // find_setup.
    for (const SetupVar &g : g_var)
      if (strcmp(g.name, c.name) == 0) v = &g;
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->s().load(), c.dflt);
    EXPECT_TRUE(setup_is_secret(c.name));
  }
  EXPECT_TRUE(setup_is_secret("ENCRY_FILE_KEY"));
  EXPECT_TRUE(setup_is_secret("def_encry_key"));
  // A name that merely contains "pass" is not enough to make a setting secret.
  EXPECT_FALSE(setup_is_secret("pass_mode"));
}
