// The client port of the real server, as a client sees it on 127.0.0.1:
// login answers, refusals, the "~ssl~" exchange, the connection limit and
// trust.ini at start-up. Logins of the built-in SYSDBA with its initial
// password succeed ("K"); the login itself and the requests after it are
// covered by login_server_test.cpp.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ssl_login.h"
#include "common/test_dir.h"
#include "common/zm_client.h"
#include "server/server_proc.h"
#include "text/turing.h"

namespace fs = std::filesystem;

namespace {

std::string net_be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string frame(const std::string &text) { return "F" + net_be32((uint32_t)text.size()) + text; }

class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, (struct sockaddr *)&a, sizeof a) == 0;
    struct timeval tv = {20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Client() { close(fd_); }
  bool ok() const { return ok_; }
  void put(const std::string &b) { ok_ = ok_ && send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == (ssize_t)b.size(); }
  // Up to n bytes; fewer when the server closed the connection.
  std::string take(size_t n) {
    std::string out;
    char buf[4096];
    while (out.size() < n) {
      ssize_t r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (r <= 0) break;
      out.append(buf, (size_t)r);
    }
    return out;
  }
  // True when the server closed without sending anything.
  bool closed_silently() { return take(1).empty(); }
  // True when the server closes the connection within `secs` seconds
  // (a receive timeout is not a close).
  bool closed_within(int secs) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, secs * 1000) <= 0) return false;
    char b;
    return recv(fd_, &b, 1, 0) == 0;
  }

 private:
  int fd_;
  bool ok_;
};

class NetServer : public testing::Test {
 protected:
  void start(const std::string &ini = "", const std::string &trust = "") {
    if (!ini.empty() || !trust.empty()) fs::create_directories(dir_ / "SETUP");
    if (!ini.empty()) write_file(dir_ / "SETUP/zamo.ini", ini);
    if (!trust.empty()) write_file(dir_ / "SETUP/trust.ini", trust);
    srv_ = std::make_unique<ServerProc>(dir_.path());
    ASSERT_TRUE(start_child(*srv_));
    ASSERT_TRUE(srv_->wait_for("Listening at port")) << srv_->output();
    port_ = listen_port_of(dir_.path());
    ASSERT_GT(port_, 0);
  }
  void TearDown() override {
    if (srv_ && srv_->pid() > 0) {
      EXPECT_TRUE(stop_clean(*srv_));
    }
  }
  TempDir dir_{false};
  std::unique_ptr<ServerProc> srv_;
  int port_ = 0;
};

TEST_F(NetServer, Login_AnswersAndRefusals) {
  start("", "trust everydb everyone from anywhere\nuntrust everydb bob from 127.0.0.1\n");
  {
    Client c(port_);
    ASSERT_TRUE(c.ok());
    c.put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=SYSDBA");
    EXPECT_EQ(c.take(1), "K");
  }
  {
    Client c(port_);
    c.put("LOGIN DATABASE=NODB USER=SYSDBA PASSWORD=SYSDBA");
    EXPECT_EQ(c.take(64), frame("Cann't open database:NODB"));
  }
  {
    Client c(port_);   // refused by the trust rules: closed without a word
    c.put("LOGIN DATABASE=SYSTEM USER=bob PASSWORD=x");
    EXPECT_TRUE(c.closed_silently());
  }
  {
    Client c(port_);   // a login message filling the 1024-byte buffer
    c.put(std::string(1024, 'L'));
    EXPECT_TRUE(c.closed_silently());
  }
  {
    Client c(port_);   // no LOGIN word: empty, closed without a word
    c.put("HOWDY DATABASE=SYSTEM USER=a PASSWORD=b");
    EXPECT_TRUE(c.closed_silently());
  }
}

TEST_F(NetServer, SslLogin_EncryptedAnswer) {
  start();
  Client c(port_);
  c.put("~ssl~");
  std::string keys = c.take(64);
  ASSERT_EQ(keys.size(), 64u);
  uint32_t e0;
  memcpy(&e0, keys.data(), 4);
  EXPECT_EQ(e0, 65537u);
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = (uint8_t)(i * 13 + 1);
  key[31] = 0;   // below n
  std::string msg = ssl_login_msg(keys, key, "LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=SYSDBA");
  c.put(msg);
  std::string want = "K";
  std::string got = c.take(want.size());
  ASSERT_EQ(got.size(), want.size());
  TuringCtx t{};
  turing_key(&t, key, 32);
  turing_IV(&t, nullptr, 0);
  turing_gen(&t, t.buffer);
  for (size_t i = 0; i < got.size(); ++i) got[i] = (char)(got[i] ^ t.buffer[i]);
  EXPECT_EQ(got, want);
}

// A whole encrypted session through the test client: requests and replies
// long enough that both keystreams pass their 3400-byte renewal, a
// refusal frame that arrives encrypted, and a wrong password.
TEST_F(NetServer, SslLogin_SessionThroughCipher) {
  start();
  ZmClient c;
  ASSERT_TRUE(c.connect(port_));
  ASSERT_TRUE(c.login_ssl("SYSDBA", "SYSDBA")) << c.refusal();
  ASSERT_TRUE(c.encrypted());
  std::string text(1500, 'x');
  for (int i = 0; i < 6; ++i) {
    text[(size_t)i] = (char)('a' + i);
    ZmResult r = c.exec("SELECT '" + text + "' FROM DUAL");
    ASSERT_TRUE(r.ok()) << i << ": " << r.error;
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.text(0, 0), text) << i;
  }
  ZmResult bad = c.exec("SELEC 1");
  EXPECT_EQ(bad.code, 19018) << bad.error;
  EXPECT_TRUE(c.exec("SELECT 1 FROM DUAL").ok());

  ZmClient w;
  ASSERT_TRUE(w.connect(port_));
  EXPECT_FALSE(w.login_ssl("SYSDBA", "wrong"));
  EXPECT_EQ(w.refusal(), "Illegal user.");
  ZmClient db;
  ASSERT_TRUE(db.connect(port_));
  EXPECT_FALSE(db.login_ssl("SYSDBA", "SYSDBA", "NODB"));
  EXPECT_EQ(db.refusal(), "Cann't open database:NODB");
}

// Eight clients at once, every other one "~ssl~": their logins run side by
// side on the task workers, and each sends requests longer than the
// receive thread's buffer, whose rest arrives while the request thread
// reads it (the receive thread stops watching a busy session whose socket
// turns readable, and watches it again once answered). Every reply comes
// in full.
TEST_F(NetServer, ConcurrentLogins_LongRequests) {
  start();
  std::atomic<int> bad{0};
  std::vector<std::thread> ts;
  for (int k = 0; k < 8; ++k)
    ts.emplace_back([&, k] {
      ZmClient c;
      bool in = c.connect(port_) && (k % 2 ? c.login_ssl("SYSDBA", "SYSDBA") : c.login("SYSDBA", "SYSDBA"));
      if (!in) {
        ++bad;
        return;
      }
      std::string text(3000, (char)('a' + k));
      for (int i = 0; i < 5; ++i) {
        ZmResult r = c.exec("SELECT '" + text + "' FROM DUAL");
        if (!r.ok() || r.rows.size() != 1 || r.text(0, 0) != text) ++bad;
      }
    });
  for (auto &t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// With max_conn_num 2 the third connection is refused in clear text; the
// first two wait for their login.
TEST_F(NetServer, ConnectionLimit_ConnectExceeding) {
  start("max_conn_num = 2;\r\n");
  Client a(port_), b(port_);
  ASSERT_TRUE(a.ok() && b.ok());
  // The listener registers a connection once it has accepted it.
  usleep(300 * 1000);
  Client c(port_);
  EXPECT_EQ(c.take(64), frame("Connect exceeding"));
  a.put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=SYSDBA");
  EXPECT_EQ(a.take(1), "K");
}

// Two thousand clients against a limit of 8 with 4 slots held by silent
// connections: each gets its login answer or "Connect exceeding", none
// hangs; the silent ones are dropped after login_timeout by the
// dead-session job (every 30 s); afterwards the limit admits 8 again, so
// every slot was given back.
TEST_F(NetServer, ConnectionStorm_EveryClientAnswered) {
  start("max_conn_num = 8;\r\nlogin_timeout = 2;\r\n");
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(silent.back()->ok());
  }
  usleep(300 * 1000);
  const std::string logged_in = "K";
  std::atomic<int> answered{0}, exceeded{0}, other{0};
  std::vector<std::thread> storm;
  for (int t = 0; t < 8; ++t)
    storm.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        Client c(port_);
        c.put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=SYSDBA");
        std::string got = c.take(1);
        if (got == logged_in)
          ++answered;
        else if (got == "F" && c.take(21) == frame("Connect exceeding").substr(1))
          ++exceeded;
        else
          ++other;
      }
    });
  for (std::thread &t : storm) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(answered + exceeded, 2000);
  EXPECT_GT(answered.load(), 0);
  for (auto &c : silent) EXPECT_TRUE(c->closed_within(45));
  std::vector<std::unique_ptr<Client>> again;
  for (int i = 0; i < 8; ++i) again.push_back(std::make_unique<Client>(port_));
  usleep(300 * 1000);
  for (auto &c : again) {
    c->put("LOGIN DATABASE=SYSTEM USER=SYSDBA PASSWORD=SYSDBA");
    EXPECT_EQ(c->take(1), logged_in);
  }
}

// A client that sends a long SELECT and its '.' in one write, in clear and
// encrypted: the result stops after 200 rows (the '.' came in the same
// chunk as the request, and the reply must not overwrite it), and the
// session answers its next request.
TEST_F(NetServer, DotInRequestChunk_StopsResult) {
  start();
  ZmClient setup;
  ASSERT_TRUE(setup.connect(port_));
  ASSERT_TRUE(setup.login("SYSDBA", "SYSDBA")) << setup.refusal();
  ASSERT_TRUE(setup.exec("CREATE TABLE dots (a INT)").ok());
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(setup.exec("INSERT INTO dots VALUES (" + std::to_string(i) + ")").ok());
  for (bool enc : {false, true}) {
    ZmClient c;
    ASSERT_TRUE(c.connect(port_));
    ASSERT_TRUE(enc ? c.login_ssl("SYSDBA", "SYSDBA") : c.login("SYSDBA", "SYSDBA")) << c.refusal();
    const std::string sql = "SELECT a FROM dots";
    ASSERT_TRUE(c.put("?" + ZmClient::be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + ZmClient::be32(0) + "."));
    ZmResult r = c.read_reply();
    ASSERT_TRUE(r.ok()) << enc << ": " << r.error;
    EXPECT_EQ(r.rows.size(), 200u) << enc;
    ZmResult next = c.exec("SELECT COUNT(*) FROM dots");
    ASSERT_TRUE(next.ok()) << enc << ": " << next.error;
    EXPECT_EQ(next.text(0, 0), "300") << enc;
  }
}

TEST(NetServerStart, MalformedTrustFile_StopsStart) {
  TempDir dir(false);
  fs::create_directories(dir / "SETUP");
  write_file(dir / "SETUP/trust.ini", "trust everydb everyone\n");
  ServerProc srv(dir.path());
  srv.start({"-child"});
  int status = srv.wait_exit();
  EXPECT_TRUE(exited_with(status, 3)) << status << srv.output();
  EXPECT_NE(srv.output().find("trust.ini format error."), std::string::npos) << srv.output();
}

}  // namespace
