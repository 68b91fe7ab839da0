// Server-file functions (OS_PATH ... RENAME_OS_FILE) on a temporary data
// home with a mount file: the administrator check, protected names, paths
// that try to leave the mounts or the data home, read-only measuring; and
// the message functions WRITE_MSG (escaped trace-log lines) and SEND_MSG.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "runtime/path_map.h"
#include "tests/types/types_env.h"
#include "text/charset.h"
#include "types/msg_funcs.h"
#include "types/srv_file.h"

namespace fs = std::filesystem;

namespace {

using Fn = void (*)(ZMVar *, ZMVar *);

class ServerFileTest : public TypesTest {
 protected:
  // The base fixture comes first because thd_ is used below. The paths are relative and are meant
  // to fall inside home_, which is a member and so exists before SetUp and until after TearDown.
  void SetUp() override {
    TypesTest::SetUp();
    // Parents stand before their children in the list, since mkdir doesn't create missing levels.
    for (const char *d : {"bin", "SETUP", "XHOME", "XHOME/DATA", "XHOME/BACKUP", "XHOME/CATA"})
      mkdir(d, 0770);
    // Each line maps a database directory to an OS directory. The last line has no line end, so
    // the reader must accept that too.
    write_file("SETUP/mount.ini",
               "/DATA      ./XHOME/DATA\r\n/BACKUP      ./XHOME/BACKUP\r\n/CATA      ./XHOME/CATA");
    load_mount_info("bin");
    // User 1 is the administrator for these functions. The refusal test switches to user 2.
    thd_->user_id = 1;
  }
  void TearDown() override {
    // The mounts are loaded by a free function and would outlast the fixture; reloading from an
    // empty file keeps them from reaching the next test.
    write_file("SETUP/mount.ini", "");
    load_mount_info("bin");
    TypesTest::TearDown();
  }

  // Runs fn on text operands (nullptr: NULL); the error number, 0 for none.
  int call(Fn fn, std::vector<const char *> args, ZMVar *r) {
    std::vector<ZMVar> cells;
    for (const char *a : args) cells.push_back(a ? cell_text(a) : cell_null());
    int err = raised([&] { fn(cells.data(), r); });
    // The operands are released after an error as well. The result stays with the caller, who may
    // want to read it.
    for (ZMVar &c : cells) var_release(&c);
    return err;
  }
  // A BOOLEAN result: 1, 0; -1 when an error was raised.
  int truth(Fn fn, std::vector<const char *> args) {
    ZMVar r = {};
    int err = call(fn, std::move(args), &r);
    clear_error();
    // The first byte of the result is the truth value. An error becomes -1, so a raised refusal
    // can't be mistaken for a plain 0.
    return err ? -1 : (uint8_t)var_ptr(&r)[0];
  }
  int error(Fn fn, std::vector<const char *> args) {
    ZMVar r = {};
    int err = call(fn, std::move(args), &r);
    // The error is cleared so that the next call starts from a clean session; the number has
    // already been saved.
    clear_error();
    var_release(&r);
    return err;
  }

  TempDir home_;
};

TEST_F(ServerFileTest, Lookups_ThroughTheMounts) {
  write_file("XHOME/DATA/a.dmp", "12345");
  ZMVar r = {};
  // The mount is found although its name is given in lower case, and the answer starts with the OS
  // directory exactly as the mount file writes it.
  ASSERT_EQ(call(get_os_path, {"/data/a.dmp"}, &r), 0);
  EXPECT_EQ(text_of(&r), "./XHOME/DATA/a.dmp");
  // An unmapped directory is not an error: the call succeeds and the result is NULL.
  EXPECT_EQ(call(get_os_path, {"/NOPE/a.dmp"}, &r), 0);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(call(get_os_path, {"/DATA/../SETUP/zamo.ini"}, &r), 0);
  EXPECT_TRUE(var_is_null(&r)) << "a path climbing out of its mount";

  EXPECT_EQ(truth(dir_exists, {"/DATA/nowhere"}), 1) << "only the map is asked";
  EXPECT_EQ(truth(dir_exists, {"/NOPE"}), 0);
  EXPECT_EQ(truth(dir_exists, {nullptr}), 0);
  EXPECT_EQ(truth(file_exists, {"/DATA/a.dmp"}), 1);
  EXPECT_EQ(truth(file_exists, {"/DATA/b.dmp"}), 0);
  // This file exists, so the 0 comes from the path leaving its mount and not from a missing file.
  EXPECT_EQ(truth(file_exists, {"/DATA/../SETUP/mount.ini"}), 0);
  EXPECT_EQ(truth(file_exists, {nullptr}), 0);

  // Measured read-only: a file nobody may write still has a length.
  chmod("XHOME/DATA/a.dmp", 0444);
  ASSERT_EQ(call(file_len, {"/DATA/a.dmp"}, &r), 0);
  ASSERT_FALSE(var_is_null(&r));
  EXPECT_EQ(var_len(&r), 8u);
  // The five characters written above, returned as an 8-byte integer.
  EXPECT_EQ(var_get<int64_t>(&r), 5);
  EXPECT_EQ(call(file_len, {"/DATA/missing"}, &r), 0);
  EXPECT_TRUE(var_is_null(&r));
  EXPECT_EQ(call(file_len, {"/DATA/../SETUP/mount.ini"}, &r), 0);
  EXPECT_TRUE(var_is_null(&r));
  // A pipe is opened without waiting for a writer.
  ASSERT_EQ(mkfifo("XHOME/DATA/pipe", 0660), 0);
  EXPECT_EQ(call(file_len, {"/DATA/pipe"}, &r), 0);
  EXPECT_EQ(var_get<int64_t>(&r), 0);
  var_release(&r);
}

TEST_F(ServerFileTest, NotAdministrator_Refused168) {
  thd_->user_id = 2;
  write_file("XHOME/BACKUP/a.dmp", "x");
  EXPECT_EQ(error(drop_file, {nullptr}), 168) << "checked before the NULL operand";
  EXPECT_EQ(error(drop_file, {"/BACKUP/a.dmp"}), 168);
  EXPECT_EQ(error(drop_os_file, {"XHOME/BACKUP/a.dmp"}), 168);
  EXPECT_EQ(error(move_file, {"/BACKUP/a.dmp", "/BACKUP/b.dmp"}), 168);
  // Two NULL operands still give 168, so the user is checked first for the two-operand functions
  // too.
  EXPECT_EQ(error(move_os_file, {nullptr, nullptr}), 168);
  EXPECT_EQ(error(os_file_exists, {"XHOME/BACKUP/a.dmp"}), 168);
  // The refused calls must not have touched the file.
  EXPECT_TRUE(fs::exists("XHOME/BACKUP/a.dmp"));
  // Looking through the mounts stays open to everybody.
  EXPECT_EQ(truth(file_exists, {"/BACKUP/a.dmp"}), 1);
}

TEST_F(ServerFileTest, ServerFiles_Refused996) {
  // The files really exist, so a refusal below can't be explained by a missing source. They are
  // compared again at the end.
  const char *files[] = {"XHOME/BACKUP/a.log", "XHOME/DATA/DATA1.DBF", "XHOME/DATA/ZAMO.CTL",
                         "XHOME/CATA/LSYS1.SYS", "XHOME/CATA/ZAMO.ENC", "XHOME/CATA/PESUDO.CLK",
                         "XHOME/DATA/mount.ini", "XHOME/DATA/REDO1.LOG", "SETUP/zamo.ini",
                         "XHOME/BACKUP/REDO_M1_N001_00001.ARH", "XHOME/CATA/ZAMO.NEW"};
  for (const char *f : files) write_file(f, "x");
  write_file("XHOME/BACKUP/free.dmp", "x");
  struct {
    Fn fn;
    std::vector<const char *> args;
  } cases[] = {
      {drop_file, {"/BACKUP/a.log"}},
      {drop_file, {"/BACKUP/A.Log"}},
      {drop_file, {"/DATA/DATA1.dbf"}},
      {drop_file, {"/DATA/ZAMO.CTL"}},
      {drop_file, {"/CATA/LSYS1.SYS"}},
      {drop_file, {"/CATA/ZAMO.ENC"}},
      {drop_file, {"/CATA/PESUDO.CLK"}},
      {drop_file, {"/DATA/mount.ini"}},
      {drop_file, {"/BACKUP/REDO_M1_N001_00001.arh"}},
      {drop_file, {"/CATA/ZAMO.NEW"}},
      {move_file, {"/BACKUP/REDO_M1_N001_00001.ARH", "/BACKUP/y.dmp"}},
      {drop_os_file, {"XHOME/DATA/REDO1.LOG"}},
      {drop_os_file, {"SETUP/zamo.ini"}},
      {move_file, {"/DATA/ZAMO.CTL", "/BACKUP/x.dmp"}},
      {move_file, {"/BACKUP/free.dmp", "/DATA/ZAMO.CTL"}},
      {move_os_file, {"XHOME/BACKUP/free.dmp", "XHOME/DATA/new.dbf"}},
  };
  for (auto &c : cases) EXPECT_EQ(error(c.fn, c.args), 996) << c.args[0];
  for (const char *f : files) EXPECT_TRUE(fs::exists(f)) << f;
  // The source of the two moves refused for their destination must still be in place.
  EXPECT_TRUE(fs::exists("XHOME/BACKUP/free.dmp"));
}

TEST_F(ServerFileTest, Escapes_RefusedOrFalse) {
  TempDir outside(false);
  std::string secret = outside / "secret";
  write_file(secret, "x");
  // The link itself lies inside a mounted directory, but its target does not. A check on the
  // spelled path alone would let it through.
  ASSERT_EQ(symlink(secret.c_str(), "XHOME/BACKUP/link"), 0);
  // Database paths: ".." never leaves a mount.
  EXPECT_EQ(truth(drop_file, {"/BACKUP/../../bin"}), 0);
  EXPECT_EQ(truth(move_file, {"/BACKUP/x", "/BACKUP/../../y"}), 0);
  // OS paths: only inside the data home, links resolved.
  std::string up = "../" + fs::path(outside.path()).filename().string() + "/secret";
  EXPECT_EQ(error(drop_os_file, {secret.c_str()}), 336);
  EXPECT_EQ(error(drop_os_file, {up.c_str()}), 336);
  EXPECT_EQ(error(os_file_exists, {"/etc/hostname"}), 336);
  EXPECT_EQ(error(os_file_exists, {"XHOME/BACKUP/link"}), 336);
  EXPECT_EQ(error(move_os_file, {"XHOME/BACKUP/link", "XHOME/BACKUP/b"}), 336);
  // The source is inside the data home and doesn't exist, so the 336 comes from the destination.
  EXPECT_EQ(error(move_os_file, {"XHOME/BACKUP/x", secret.c_str()}), 336);
  EXPECT_EQ(error(drop_os_file, {".."}), 336);
  EXPECT_TRUE(fs::exists(secret));
}

TEST_F(ServerFileTest, DropAndRename_MainPaths) {
  write_file("XHOME/BACKUP/a.dmp", "x");
  // Source and destination lie in different mounts, so each path is mapped on its own.
  EXPECT_EQ(truth(move_file, {"/BACKUP/a.dmp", "/DATA/b.dmp"}), 1);
  EXPECT_TRUE(fs::exists("XHOME/DATA/b.dmp"));
  EXPECT_EQ(truth(move_file, {"/BACKUP/a.dmp", nullptr}), 0);
  EXPECT_EQ(truth(move_file, {"/BACKUP/gone", "/DATA/c.dmp"}), 0);
  EXPECT_EQ(truth(move_file, {"/NOPE/a", "/DATA/c.dmp"}), 0);
  EXPECT_EQ(truth(drop_file, {"/DATA/b.dmp"}), 1);
  EXPECT_FALSE(fs::exists("XHOME/DATA/b.dmp"));
  // Dropping a file that is already gone gives 0 and raises nothing.
  EXPECT_EQ(truth(drop_file, {"/DATA/b.dmp"}), 0);
  EXPECT_EQ(truth(drop_file, {nullptr}), 0);

  write_file("XHOME/BACKUP/c.dmp", "x");
  EXPECT_EQ(truth(os_file_exists, {"XHOME/BACKUP/c.dmp"}), 1);
  EXPECT_EQ(truth(os_file_exists, {"XHOME/BACKUP/none"}), 0);
  EXPECT_EQ(truth(os_file_exists, {nullptr}), 0);
  // The destination lies in no mount but inside the data home, which is all that OS paths need.
  EXPECT_EQ(truth(move_os_file, {"XHOME/BACKUP/c.dmp", "XHOME/d.dmp"}), 1);
  EXPECT_EQ(truth(drop_os_file, {"XHOME/d.dmp"}), 1);
  EXPECT_FALSE(fs::exists("XHOME/d.dmp"));
  EXPECT_EQ(truth(drop_os_file, {nullptr}), 0);
}

// ---- WRITE_MSG and SEND_MSG ----

class MsgTest : public TypesTest {
 protected:
  void SetUp() override {
    TypesTest::SetUp();
    // The trace log read by trace() depends on the error manager running. It is started after the
    // base fixture and closed before it, in reverse order.
    init_err_mgr();
  }
  void TearDown() override {
    close_err_mgr();
    TypesTest::TearDown();
  }
  // The routine is called without raised() around it, so these tests expect it to report failure
  // through its result, not through an error.
  int run(Fn fn, const ZMVar &arg) {
    ZMVar a = arg, r = {};
    fn(&a, &r);
    var_release(&a);
    return (uint8_t)var_ptr(&r)[0];
  }
  std::string trace() { return read_file("ZMLOG/TRACE.LOG"); }
  TempDir home_;
};

size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  // The search goes on one character after each hit, so overlapping hits count: "aa" is found
  // twice in "aaa".
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST_F(MsgTest, WriteMsg_LiteralTextOneRecordEach) {
  // The percent signs must come out unchanged, which fails if the text is ever used as a format
  // string.
  EXPECT_EQ(run(write_msg, cell_text("50% done %s")), 1);
  EXPECT_EQ(run(write_msg, cell_null()), 1);
  // A text that tries to end its record and start a forged one.
  EXPECT_EQ(run(write_msg, cell_text("a\x1e\r\n1 \x1f\tFORGED\x1f\tb\nc")), 1);
  thd_->db_cs = &zm_charset_gbk_chinese_ci;
  EXPECT_EQ(run(write_msg, cell_text("\xD6\xD0")), 1);
  std::string log = trace();
  // Four messages, four record ends. Had the terminator inside the third text been written raw,
  // the count would be 5.
  EXPECT_EQ(count(log, "\x1e\r\n"), 4u) << log;
  EXPECT_EQ(count(log, "PROC_WRITE"), 4u);
  EXPECT_NE(log.find("\x1f\t50% done %s\x1e\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\x1f\tNULL\x1e\r\n"), std::string::npos) << log;
  // The bytes 1E and 1F, carriage return and line feed appear as visible backslash text, while the
  // tab is kept as it is.
  EXPECT_NE(log.find("\x1f\ta\\x1E\\r\\n1 \\x1F\tFORGED\\x1F\tb\\nc\x1e\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\x1f\t\xE4\xB8\xAD\x1e\r\n"), std::string::npos) << "converted to UTF-8";
}

TEST_F(MsgTest, SendMsg_PacketToTheClient) {
  FakeSession s;
  thd_->dbc = as_dbc(&s);
  EXPECT_EQ(run(send_msg, cell_text("hello")), 1);
  EXPECT_EQ(s.out, "M" + wire("hello"));
  EXPECT_EQ(s.flushes, 1);
  // The fake session collects what is sent, so the buffer is emptied before each message to
  // compare one packet at a time.
  s.out.clear();
  EXPECT_EQ(run(send_msg, cell_null()), 1);
  EXPECT_EQ(s.out, "M" + wire("NULL"));
  // Database set GBK, client UTF-8: converted text and converted length.
  s.out.clear();
  thd_->db_cs = &zm_charset_gbk_chinese_ci;
  thd_->client_cs = &zm_charset_utf8_general_ci;
  // The literal is split because a hex escape takes every hex digit that follows, and "a" is one.
  // The 3 GBK bytes become 4 in UTF-8, so a length taken before the conversion would be wrong.
  EXPECT_EQ(run(send_msg, cell_text("\xD6\xD0" "a")), 1);
  EXPECT_EQ(s.out, "M" + wire("\xE4\xB8\xAD" "a"));
  // Same set: the bytes as they are.
  s.out.clear();
  thd_->client_cs = &zm_charset_gbk_chinese_ci;
  EXPECT_EQ(run(send_msg, cell_text("\xD6\xD0")), 1);
  EXPECT_EQ(s.out, "M" + wire("\xD6\xD0"));
  // No session: nothing to send to.
  thd_->dbc = nullptr;
  // Without a session the result is 0 and no error is raised.
  EXPECT_EQ(run(send_msg, cell_text("x")), 0);
}

}  // namespace
