// Server-level tests of the program entry, watchdog, start-up and shutdown:
// each runs the real `zamo` on a fresh directory and looks at what a user
// sees: console output, exit statuses, files and logs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

const std::string SEP = "\x1f\t";
const std::string END = "\x1e\r\n";

}  // namespace

TEST(ServerStart, Child_CreatesSetupLogsAndStopsWithStatus3) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  const std::string &out = srv.output();
  EXPECT_EQ(out.rfind("ZaMo SQL Server 11.0.0 (Built:", 0), 0u) << out;
  EXPECT_NE(out.find(")\r\nStart at: "), std::string::npos) << out;

  // Settings file: header and every setting, canonical form.
  std::string ini = read_file(dir / "SETUP/zamo.ini");
  EXPECT_EQ(ini.rfind("#" + std::string(52, '-') + "\r\n#" + std::string(13, ' ') + "ZamoSQL Setup\r\n", 0), 0u)
      << ini.substr(0, 200);
  // Test servers listen on a free port (server_proc.cpp), kept canonical.
  EXPECT_NE(ini.find("    listen_port = "), std::string::npos);
  EXPECT_NE(ini.find("    def_charset = \"GBK\";  "), std::string::npos);
  EXPECT_NE(ini.find("    max_conn_num = 1000;  "), std::string::npos) << "clamped default";
  EXPECT_EQ(count_of(ini, " = "), 150u);  // the built-in users' four initial passwords included

  // Directories of the data home.
  for (const char *d : {"ZMLOG", "XHOME/CATA", "XHOME/DATA", "XHOME/TEMP", "XHOME/REDO",
                        "XHOME/BACKUP", "XHOME/ARCH", "XHOME/UNDO", "XVOCA"})
    EXPECT_TRUE(fs::is_directory(dir / d)) << d;

  srv.signal(SIGTERM);
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 3)) << status;

  // Shutdown messages in order.
  const char *steps[] = {"System exit signal recved.\r\n",
                         "\r\nSystem is doing cleanup,please wait a moment\r\n",
                         "Closing net ...done.\r\n",
                         "Shutting down job manager...done.\r\n",
                         "Stopping sessions...done.\r\n",
                         "Waiting tasks finish...done.\r\n",
                         "Closing storages ...done.\r\nSystem terminated.\r\n"};
  size_t at = 0;
  for (const char *s : steps) {
    size_t p = srv.output().find(s, at);
    EXPECT_NE(p, std::string::npos) << "missing or out of order: " << s << "\n" << srv.output();
    if (p != std::string::npos) at = p;
  }

  // Logs: the error log starts with the byte-order mark, the event log has
  // none and holds node-numbered lines with the separators.
  std::string err = read_file(dir / "ZMLOG/ERROR.LOG");
  EXPECT_EQ(err.rfind("\xef\xbb\xbf", 0), 0u);
  std::string ev = read_file(dir / "ZMLOG/EVENT.LOG");
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.rfind("1 " + SEP + "SYS_START   " + SEP, 0), 0u) << ev.substr(0, 80);
  EXPECT_NE(ev.find("SYSTEM    " + SEP + std::string(10, ' ') + SEP + "All service started." + END),
            std::string::npos);
  EXPECT_NE(ev.find("recieve sig(15)" + END), std::string::npos);
  EXPECT_NE(ev.find("Closing storages ...done,System terminated." + END), std::string::npos);
  EXPECT_NE(ev.find("exit(3)" + END), std::string::npos);
  EXPECT_EQ(ev.size() - ev.rfind(END), END.size()) << "ends with a whole line";
}

TEST(ServerStart, CommandLine_RefusedWithMessageAndStatus0) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  struct Case {
    const char *id;
    std::vector<std::string> args;
    std::string argv0;
    std::string expect;
  } cases[] = {
      {"unknown switch", {"-nosuch"}, "", "Usage:\r\n     " + srv.program() + " [-Ddirectory]  [-daemon] \r\n"},
      {"lower-case d", {"-d/tmp"}, "", "Usage:\r\n"},
      {"-D too long", {"-D" + std::string(1100, 'x')}, "", "Usage:\r\n"},
      {"relative program", {"-child"}, "./zamo", "Please input full path name of program file."},
  };
  for (const Case &c : cases) {
    srv.start(c.args, c.argv0);
    int status = srv.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << c.id << " status " << status;
    EXPECT_NE(srv.output().find(c.expect), std::string::npos) << c.id << ": " << srv.output();
    EXPECT_EQ(srv.output().find("All service started."), std::string::npos) << c.id;
  }
}

// The refused server ends with status 3, so that under a watchdog it is
// not started again and again.
TEST(ServerStart, SecondInstance_SameDirectoryRefused) {
  TempDir dir(false);
  ServerProc first(dir.path());
  first.start({"-child"});
  ASSERT_TRUE(first.wait_for("All service started.\r\n")) << first.output();
  struct Case {
    const char *id;
    const char *mode;
    int status;
  } cases[] = {{"no watchdog", "-child", 3}, {"watchdog ends", "-console", 0}};
  for (const Case &c : cases) {
    ServerProc second(dir.path() + "/other");
    second.start({c.mode, "-D" + dir.path()}, first.program());
    int status = second.wait_exit();
    EXPECT_TRUE(exited_with(status, c.status)) << c.id << " status " << status;
    EXPECT_EQ(count_of(second.output(), "Another instance is running."), 1u) << c.id << ": " << second.output();
  }
  EXPECT_EQ(count_of(read_file(dir / "ZMLOG/ERROR.LOG"), "Another instance is running."), 2u);
  first.signal(SIGTERM);
  EXPECT_TRUE(exited_with(first.wait_exit(), 3));
}

namespace {

// Sets the kind of the tablespace entry named `name` in a control file
// image (the kind lies just before the name's text item).
void set_ctl_space_kind(std::string &img, const char *name, int32_t kind) {
  int32_t len = (int32_t)strlen(name);
  std::string item = "S" + std::string((const char *)&len, 4) + name;
  size_t at = img.find(item);
  ASSERT_NE(at, std::string::npos) << name;
  ASSERT_GE(at, 4u);
  memcpy(&img[at - 4], &kind, 4);
}

}  // namespace

// Every start-up failure names its cause on the console and in the error
// log, with the file's line (or byte) where there is one, and ends with
// status 3: a restart would meet the same set-up.
TEST(ServerStart, StartFailures_ConsoleAndErrorLogNameTheCause) {
  // A file under SETUP/ (a directory when text is null), or a change to
  // the control file of a made database.
  auto setup = [](const char *file, const char *text) {
    return [=](const fs::path &dir) {
      if (text)
        write_file(dir / "SETUP" / file, text);
      else
        fs::create_directories(dir / "SETUP" / file);
    };
  };
  auto ctl = [](std::function<void(std::string &)> damage) {
    return [=](const fs::path &dir) {
      std::string img = read_file(dir / "XHOME/CATA/ZAMO.CTL");
      damage(img);
      write_file(dir / "XHOME/CATA/ZAMO.CTL", img);
    };
  };
  struct Case {
    const char *id;
    bool home;   // on a made database
    std::function<void(const fs::path &)> prepare;
    const char *cause;
  } cases[] = {
      {"cluster.ini", false, setup("cluster.ini", "MAX_NODES=2\r\n MSG_PORT_NUM=1\r\n"),
       "cluster.ini format error. (SETUP/cluster.ini line 2)"},
      {"trust.ini", false, setup("trust.ini", "garbage [[[\r\n"), "trust.ini format error."},
      {"zamo.ini unreadable", false, setup("zamo.ini", nullptr), "Cann't open file:"},
      {"a bad zone", false, setup("zamo.ini", "max_conn_num = 10\r\n\r\ndef_timezone = 'GMT+13:99'\r\n"),
       "'GMT+13:99' (SETUP/zamo.ini line 3)"},
      {"control file cut short", true, ctl([](std::string &s) { s.resize(100); }),
       "ZAMO.CTL is damaged: its header is cut short (100 of 128 bytes)."},
      {"control file header", true, ctl([](std::string &s) { s[70] = '\x7f'; }),
       "ZAMO.CTL is damaged: its chunk size is not one a database can have."},
      {"control file tablespace list", true, ctl([](std::string &s) { s.resize(s.size() - 30); }),
       "ZAMO.CTL is damaged: its tablespace list breaks off at byte "},
      {"control file tablespace kind", true, ctl([](std::string &s) { set_ctl_space_kind(s, "DATA1", 9); }),
       "ZAMO.CTL is damaged: its tablespace DATA1 (number 259) has an unknown kind 9."},
      {"control file without a data tablespace", true, ctl([](std::string &s) { set_ctl_space_kind(s, "DATA1", 3); }),
       "ZAMO.CTL is damaged: it lists no data tablespace."},
  };
  for (const Case &c : cases) {
    TempDir dir(false);
    fs::create_directories(dir / "SETUP");
    if (!c.home) c.prepare(dir.path());
    ServerProc srv(dir.path());
    if (c.home) {
      ASSERT_TRUE(use_made_home(dir.path())) << c.id;
      c.prepare(dir.path());
    }
    srv.start({"-child"});
    int status = srv.wait_exit();
    EXPECT_TRUE(exited_with(status, 3)) << c.id << " status " << status << "\n" << srv.output();
    EXPECT_NE(srv.output().find(c.cause), std::string::npos) << c.id << "\n" << srv.output();
    EXPECT_NE(read_file(dir / "ZMLOG/ERROR.LOG").find(c.cause), std::string::npos) << c.id;
  }
  // A second instance on the same directory: SecondInstance_SameDirectoryRefused.
}

TEST(ServerStart, SettingsFile_ClampedAndRewritten) {
  TempDir dir(false);
  fs::create_directories(dir / "SETUP");
  // A pair ended only by a line feed runs into the next line.
  write_file(dir / "SETUP/zamo.ini",
             "max_conn_num = 5000\r\n"
             "listen_port = 1\nlisten_port = 2\r\n"
             "def_timefmt = \"YYYY MM\";\r\n"
             "no_such_key = 7\r\n");
  ServerProc srv(dir.path());
  srv.start({"-child"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
  std::string ini = read_file(dir / "SETUP/zamo.ini");
  EXPECT_NE(ini.find("    max_conn_num = 1000;  "), std::string::npos);
  EXPECT_NE(ini.find("    listen_port = 2;  "), std::string::npos);
  EXPECT_NE(ini.find("    def_timefmt = \"YYYY MM\";  "), std::string::npos);
  EXPECT_EQ(ini.find("no_such_key"), std::string::npos);
  srv.signal(SIGTERM);
  EXPECT_TRUE(exited_with(srv.wait_exit(), 3));
}

// A configuration error must end the watchdog too instead of restarting the
// server in a loop.
TEST(ServerStart, ConfigError_EndsWatchdogInsteadOfLooping) {
  TempDir dir(false);
  struct Case {
    const char *id;
    std::function<void()> prepare;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"settings file unreadable", [&] { fs::create_directories(dir / "SETUP/zamo.ini"); },
       {"-console"}, "Cann't open file:"},
      {"working directory missing", [] {}, {"-console", "-D" + dir.path() + "/missing"}, "/missing"},
  };
  for (const Case &c : cases) {
    c.prepare();
    ServerProc srv(dir.path());
    srv.start(c.args);
    int status = srv.wait_exit();
    EXPECT_TRUE(exited_with(status, 0)) << c.id << " status " << status << "\n" << srv.output();
    EXPECT_EQ(count_of(srv.output(), c.message), 1u) << c.id << ": " << srv.output();
    fs::remove_all(dir / "SETUP");
  }
}

TEST(ServerWatchdog, RestartsKilledChildAndStopsOnStatus3) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  srv.start({"-console"});
  ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();

  auto child_of_watchdog = [&]() -> pid_t {
    for (pid_t p : srv.running())
      if (p != srv.pid()) return p;
    return -1;
  };
  pid_t child = child_of_watchdog();
  ASSERT_GT(child, 0);
  size_t first_start = srv.output().find("All service started.") + 1;
  kill(child, SIGKILL);
  ASSERT_TRUE(srv.wait_for("All service started.\r\n", SERVER_WAIT_MS, first_start)) << srv.output();
  pid_t second = child_of_watchdog();
  ASSERT_GT(second, 0);
  EXPECT_NE(second, child);

  // The child ends with status 3: the watchdog ends with status 0.
  kill(second, SIGTERM);
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 0)) << status;
  EXPECT_TRUE(srv.running().empty());
}

TEST(ServerWatchdog, Daemon_DetachesAndWritesStdoutTxt) {
  TempDir dir(false);
  ServerProc srv(dir.path());
  srv.start({"-daemon"});
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 0));
  EXPECT_NE(srv.output().find("Daemon process is still running.\n"), std::string::npos) << srv.output();
  std::string log = dir / "bin/stdout.txt";
  ASSERT_TRUE(wait_until([&] { return read_file(log).find("All service started.") != std::string::npos; }))
      << read_file(log);
  // Watchdog and server child both run in the background; stopping the
  // watchdog forwards the stop to the child.
  auto procs = srv.running();
  EXPECT_EQ(procs.size(), 2u);
  for (pid_t p : procs) kill(p, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return srv.running().empty(); }));
  EXPECT_NE(read_file(log).find("System terminated."), std::string::npos) << read_file(log);
}

// Later switches override earlier ones flag by flag: -console then -service
// detaches without a watchdog; -service then -console stays in the
// foreground without one.
TEST(ServerWatchdog, SwitchOrder_LaterFlagsOverride) {
  {
    TempDir dir(false);
    ServerProc srv(dir.path());
    srv.start({"-console", "-service"});
    EXPECT_TRUE(exited_with(srv.wait_exit(), 0));
    EXPECT_NE(srv.output().find("Daemon process is still running.\n"), std::string::npos) << srv.output();
    std::string log = dir / "bin/stdout.txt";
    ASSERT_TRUE(wait_until([&] { return read_file(log).find("All service started.") != std::string::npos; }))
        << read_file(log);
    auto procs = srv.running();
    EXPECT_EQ(procs.size(), 1u) << "detached server without a watchdog";
    for (pid_t p : procs) kill(p, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return srv.running().empty(); }));
  }
  {
    TempDir dir(false);
    ServerProc srv(dir.path());
    srv.start({"-service", "-console"});
    ASSERT_TRUE(srv.wait_for("All service started.\r\n")) << srv.output();
    EXPECT_EQ(srv.output().find("Daemon process is still running."), std::string::npos);
    auto procs = srv.running();
    ASSERT_EQ(procs.size(), 1u) << "no watchdog";
    EXPECT_EQ(procs[0], srv.pid()) << "the server runs in the started process";
    srv.signal(SIGTERM);
    EXPECT_TRUE(exited_with(srv.wait_exit(), 3));
  }
}
