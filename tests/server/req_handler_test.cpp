// The request handler on a socketpair session, in process: the exact
// answer to a request of length 0 and the session's next request, a syntax
// error, a statement the dispatcher refuses, and the command log's record.
// No catalog or storage is behind this session, so a stand-in for
// run_command (the handler's seam) refuses every statement as one whose
// owner has not landed does (245).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "base/err.h"
#include "base/setup.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "net/dbc.h"
#include "net/net_init.h"
#include "net/net_params.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "runtime/sys_state.h"
#include "runtime/thd_fault.h"
#include "server/cmd_log.h"
#include "server/req_handler.h"
#include "sql/parser/keywords.h"
#include "storage/sto_thd.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

std::string req_be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }
std::string req_be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }

void ensure_env() {
  static bool done = [] {
    if (!g_mem->alloc) init_mem_mgr();
    init_lexer_keyword();
    init_charsets();
    init_sto_thd();
    tcp_thd_num = 1;
    init_session_mgr(16);
    install_sess_io();
    open_command_log();
    return true;
  }();
  (void)done;
}

class ReqHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    ensure_env();
    thd_->sto = &sto_;
    thd_take_trans(thd_.get(), my_node_id);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    client_ = sv[1];
    s_ = create_tcp_dbc(sv[0], 0x7F000001u);
    reg_dbc(s_);
    s_->trusted = 1;
    s_->logged_on = 1;
    s_->state = DBC_BUSY;
    s_->client_charset = load_charset("GBK");
    s_->db_charset = &zm_charset_utf8_general_ci;
    snprintf(s_->user_name, sizeof s_->user_name, "U1");
    saved_run_ = req_run_command.get();
    req_run_command = [](Node *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  }
  void TearDown() override {
    req_run_command = saved_run_;
    if (s_->mem) {
      unreg_dbc(s_);
      delete_tcp_dbc(s_);
    }
    close(client_);
    thd_give_trans(thd_.get());
  }
  // One request (the "?" already taken by the receive thread) and the
  // whole answer up to and including "K".
  std::string round(const std::string &body) {
    if (write(client_, body.data(), body.size()) != (ssize_t)body.size()) return "write failed";
    s_->state = DBC_BUSY;
    request_handler(s_);
    return answer();
  }
  // What the server sent, up to and including the end byte "K".
  std::string answer() {
    std::string out;
    char buf[4096];
    struct timeval tv = {2, 0};
    setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (out.empty() || out.back() != 'K') {
      ssize_t r = read(client_, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, (size_t)r);
    }
    return out;
  }
  static std::string request(const std::string &sql, const std::string &params = req_be32(0)) {
    return req_be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + params;
  }
  std::string gbk(const char *utf8) {
    int n = 0;
    char *p = strconv(curr_mem(), &zm_charset_utf8_general_ci, s_->client_charset, utf8, (int)strlen(utf8), &n);
    return std::string(p, (size_t)n);
  }

  ThdScope thd_;
  StoThd sto_{};
  TcpDBC *s_ = nullptr;
  int client_ = -1;
  void (*saved_run_)(Node *) = nullptr;
};

TEST_F(ReqHandlerTest, LengthZero_ExactAnswerSessionKept) {
  std::string text = "[E1014] " + gbk("命令长度超过最大允许长度") + "2097152";
  std::string want = "E" + req_be32((uint32_t)text.size() + 1) + text + std::string(1, '\0') + "K";
  std::string got = round(req_be32(0) + std::string(1, '\0') + req_be32(0));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.substr(0, 5), std::string("E\0\0\0\x28", 5));
  EXPECT_EQ(s_->state, DBC_IDLE);
  // The whole request was consumed: the next one is read from its start.
  got = round(request("SELEC 1"));
  EXPECT_EQ(got[0], 'E');
  EXPECT_NE(got.find("[E19018"), std::string::npos) << got;
  EXPECT_EQ(got.back(), 'K');
}

TEST_F(ReqHandlerTest, ParsedStatement_DispatcherRefusalAnswered) {
  std::string got = round(request("SELECT 1 FROM DUAL"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 'E');
  EXPECT_NE(got.find("[E19084"), std::string::npos) << got;
  EXPECT_EQ(got.back(), 'K');
  EXPECT_EQ(s_->state, DBC_IDLE);
  EXPECT_TRUE(s_->alive);
}

// A request longer than allowed is read to its end before it is refused.
TEST_F(ReqHandlerTest, Oversized_ConsumedThenRefused) {
  std::string big(MAX_REQ_LEN + 1, ' ');
  std::thread writer([&] {
    std::string body = req_be32(MAX_REQ_LEN + 1) + big + std::string(1, '\0') + req_be32(0);
    size_t off = 0;
    while (off < body.size()) {
      ssize_t w = write(client_, body.data() + off, body.size() - off);
      if (w <= 0) break;
      off += (size_t)w;
    }
  });
  s_->state = DBC_BUSY;
  request_handler(s_);
  writer.join();
  std::string first = answer();
  EXPECT_NE(first.find("[E1014]"), std::string::npos) << first;
  std::string got = round(request("SELEC 1"));
  EXPECT_NE(got.find("[E19018"), std::string::npos) << got;
}

// A broken connection: no answer, the session closed and given back.
TEST_F(ReqHandlerTest, PeerGone_SessionClosed) {
  std::string part = req_be32(10) + "SEL";
  ASSERT_EQ(write(client_, part.data(), part.size()), (ssize_t)part.size());
  shutdown(client_, SHUT_WR);
  uint32_t id = s_->session_id;
  request_handler(s_);
  EXPECT_EQ(find_dbc(id).get(), nullptr);
  EXPECT_EQ(s_->mem, nullptr);
}

// A fault while a statement runs fails that request with error 2 and an
// answer, and the session takes the next request; without the request's
// own catch point the jump went past the handler and the client waited
// for good.
TEST_F(ReqHandlerTest, FaultInStatement_AnsweredSessionKept) {
  TempDir dir;  // the fault's trace file
  set_signal_handler();
  req_run_command = [](Node *) {
    volatile int *p = nullptr;
    *p = 1;
  };
  std::string got = round(request("SELECT 1 FROM DUAL"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 'E');
  EXPECT_NE(got.find("[E19002"), std::string::npos) << got;
  EXPECT_EQ(got.back(), 'K');
  EXPECT_EQ(s_->state, DBC_IDLE);
  req_run_command = [](Node *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
  got = round(request("SELECT 1 FROM DUAL"));
  EXPECT_NE(got.find("[E19084"), std::string::npos) << got;
}

TEST_F(ReqHandlerTest, CommandLog_Record) {
  TempDir dir;
  ASSERT_EQ(mkdir("ZMLOG", 0700), 0);
  reg_command = true;
  std::string params = req_be32(2) + req_be16(0) + req_be16(1) + req_be16(TID_I4) + req_be32(4) + req_be32(5) + req_be16(0) + req_be16(1) +
                       req_be16(TID_CHAR) + req_be32(2) + "ab";
  round(request("SELECT 1 FROM DUAL WHERE a=:1 AND b=:2", params));
  round(request("ALTER USER U1 IDENTIFIED BY Secret9 \x1e", params));
  reg_command = false;
  close_command_log();
  std::string log = read_file("ZMLOG/COMMAND.LOG");
  EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(log.find("\x1f\tU1\x1f\t"), std::string::npos);
  EXPECT_NE(log.find(" {PN=2,GN=1 <1,I4,5><2,S,'ab'>}\x1f\t\x1e\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret9"), std::string::npos) << log;
  EXPECT_NE(log.find("IDENTIFIED BY ******"), std::string::npos) << log;
  EXPECT_NE(log.find("<1,******><2,******>"), std::string::npos) << log;
  // Exactly two record ends: user text cannot add one.
  size_t ends = 0;
  for (size_t p = 0; (p = log.find('\x1e', p)) != std::string::npos; ++p) ++ends;
  EXPECT_EQ(ends, 2u);
}

}  // namespace
