// Logins over TCP against the real server, as a client sees them: the
// built-in SYSDBA with its initial password (setting sysdba_init_pass)
// logs in, also after a restart, and its statements reach the request
// handler; refused logins answer "Illegal user." and leave a trace; three
// refusals bar the address; an unknown database answers "Cann't open
// database:<name>"; logging out (closing) gives the session back.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"

namespace fs = std::filesystem;

namespace {

class LoginServer : public testing::Test {
 protected:
  void start(const std::string &ini = "") {
    if (!ini.empty()) {
      fs::create_directories(dir_ / "SETUP");
      write_file(dir_ / "SETUP/zamo.ini", ini);
    }
    if (!srv_) srv_ = std::make_unique<ServerProc>(dir_.path());
    ASSERT_TRUE(start_child(*srv_));
    ASSERT_TRUE(srv_->wait_for("Listening at port")) << srv_->output();
    port_ = listen_port_of(dir_.path());
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (srv_ && !srv_->running().empty()) {
      EXPECT_TRUE(stop_clean(*srv_));
    }
  }
  std::string trace() { return read_file(dir_ / "ZMLOG/TRACE.LOG"); }

  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  int port_ = 0;
};

// The request handler answers a parsed statement with 245 (code 19084)
// until statements have a dispatcher, and with its result once they do; a
// syntax error with its own code.
constexpr int kNoSupportCode = 19084;
constexpr int kSyntaxCode = 19018;
bool handler_answered(const ZmResult &r) { return r.ok() || r.code == kNoSupportCode; }

TEST_F(LoginServer, Sysdba_LogsInAndReachesRequestHandler_AlsoAfterRestart) {
  start();
  for (int round = 0; round < 2; ++round) {
    ZmClient c;
    ASSERT_TRUE(c.connect(port_)) << round;
    ASSERT_TRUE(c.login("SYSDBA", "SYSDBA")) << round << " refused: " << c.refusal();
    ZmResult r = c.exec("SELECT 1 FROM DUAL");
    EXPECT_TRUE(handler_answered(r)) << r.error;
    r = c.exec("SELEC 1");
    EXPECT_EQ(r.code, kSyntaxCode) << r.error;
    // The session survives its errors.
    r = c.exec("SELECT 2 FROM DUAL");
    EXPECT_TRUE(handler_answered(r)) << r.error;
    c.close();
    if (round == 0) {
      ASSERT_TRUE(stop_clean(*srv_));
      start();
    }
  }
  // A lower-case user name is taken in capitals.
  ZmClient c;
  ASSERT_TRUE(c.connect(port_));
  EXPECT_TRUE(c.login("sysdba", "SYSDBA")) << c.refusal();
}

// The initial password is the setting's value; the default no longer works.
TEST_F(LoginServer, InitialPassword_FromSetting) {
  start("sysdba_init_pass = Start0pw;\r\n");
  ZmClient c;
  ASSERT_TRUE(c.connect(port_));
  EXPECT_FALSE(c.login("SYSDBA", "SYSDBA"));
  EXPECT_EQ(c.refusal(), "Illegal user.");
  ASSERT_TRUE(c.connect(port_));
  EXPECT_TRUE(c.login("SYSDBA", "Start0pw")) << c.refusal();
}

// Refusals look alike to the client ("Illegal user."), are traced with the
// address, user and database, and count as failed logins: with
// conn_fail_cnt 3 the fourth connection from the address is closed
// without a word, even with the right password.
TEST_F(LoginServer, Refusals_IllegalUserTracedThenAddressBarred) {
  start();
  {
    // A database that does not exist answers its own frame, and is no
    // failed login.
    ZmClient c;
    ASSERT_TRUE(c.connect(port_));
    EXPECT_FALSE(c.login("SYSDBA", "SYSDBA", "NODB"));
    EXPECT_EQ(c.refusal(), "Cann't open database:NODB");
  }
  struct Case {
    const char *user, *pass;
  } cases[] = {
      {"SYSDBA", "wrong"},    // wrong password
      {"NOBODY", "SYSDBA"},   // unknown user
      {"GUEST", "x"},         // built-in user with no password yet
  };
  for (const Case &k : cases) {
    ZmClient c;
    ASSERT_TRUE(c.connect(port_)) << k.user;
    EXPECT_FALSE(c.login(k.user, k.pass)) << k.user;
    EXPECT_EQ(c.refusal(), "Illegal user.") << k.user;
    EXPECT_TRUE(c.closed_by_server(SERVER_WAIT_MS)) << k.user;
  }
  std::string t = trace();
  for (const Case &k : cases)
    EXPECT_NE(t.find(std::string("Illegal login (IP=127.0.0.1 User=") + k.user + " DB=SYSTEM)."), std::string::npos)
        << k.user << "\n" << t;
  EXPECT_EQ(t.find("wrong"), std::string::npos) << "no password in a trace";
  ZmClient c;
  ASSERT_TRUE(c.connect(port_));
  EXPECT_FALSE(c.login("SYSDBA", "SYSDBA"));
  EXPECT_EQ(c.refusal(), "");
}

// With room for 2 connections, 300 logins and logouts in a row each get
// in: a session left behind by a logout would soon fill the limit
// ("Connect exceeding"). A logout is seen by the receive thread a moment
// later, so each login may wait briefly for the slot; at the end both
// slots are free at once and the server stops cleanly.
TEST_F(LoginServer, ManyLoginsLogouts_LeaveNoSession) {
  start("max_conn_num = 2;\r\n");
  for (int i = 0; i < 300; ++i) {
    bool in = wait_until([&] {
      ZmClient c;
      if (!c.connect(port_) || !c.login("SYSDBA", "SYSDBA")) return false;
      return handler_answered(c.exec("SELECT 1 FROM DUAL"));
    });
    ASSERT_TRUE(in) << "login " << i;
  }
  EXPECT_TRUE(wait_until([&] {
    ZmClient a, b;
    return a.connect(port_) && b.connect(port_) && a.login("SYSDBA", "SYSDBA") && b.login("SYSDBA", "SYSDBA");
  }));
  std::string t = trace();
  EXPECT_EQ(t.find("connect state exception"), std::string::npos) << t;
  EXPECT_EQ(t.find("TCP_LISTEN_ERR"), std::string::npos) << t;
}

}  // namespace
