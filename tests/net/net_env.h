// Set-up of the front end's unit tests: memory, character sets, the thread
// list, the transaction-record pool and the session manager once; sessions
// over a socketpair whose other end the test plays the client on.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "common/test_dir.h"
#include "net/dbc.h"
#include "net/net_init.h"
#include "net/sess_mgr.h"
#include "net/tcp_pool.h"
#include "runtime/sys_state.h"
#include "runtime/thd_mgr.h"
#include "tests/runtime/thd_env.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

inline void ensure_net() {
  static bool done = [] {
    ensure_thd_mgr();   // shared with the remote-call environment
    init_charsets();
    init_trans_pool();
    tcp_thd_num = 1;
    init_session_mgr(64);
    install_sess_io();
    return true;
  }();
  (void)done;
}

// A TCP session on one end of a socketpair, registered in its list; the
// test writes and reads the client's end. Closed at scope end unless the
// code under test gave it back already.
class PairSession {
 public:
  explicit PairSession(uint64_t ip = 0x7F000001u) {
    ensure_net();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
    client_ = sv[1];
    s_ = create_tcp_dbc(sv[0], ip);
    id_ = s_->session_id;
    reg_dbc(s_);
  }
  ~PairSession() {
    if (alive_record()) {
      unreg_dbc(s_);
      free_tcp_dbc(s_);
    }
    close(client_);
  }
  TcpDBC *operator->() { return s_; }
  TcpDBC *get() { return s_; }
  int client() const { return client_; }
  // The record still holds this session (not given back to the pool).
  bool alive_record() const { return s_->session_id == id_ && s_->mem != nullptr; }
  void put(const std::string &bytes) {
    if (write(client_, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) abort();
  }
  // Reads what the server side sent, waiting up to 2 s for the first byte.
  std::string take(size_t at_least = 1) {
    std::string out;
    struct timeval tv = {2, 0};
    setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8192];
    while (out.size() < at_least) {
      ssize_t r = read(client_, buf, sizeof buf);
      if (r <= 0) break;
      out.append(buf, (size_t)r);
    }
    return out;
  }
  void logged_in() {
    s_->trusted = 1;
    s_->logged_on = 1;
    s_->state = DBC_IDLE;
  }

 private:
  TcpDBC *s_;
  uint32_t id_;
  int client_;
};

inline std::string be32(uint32_t v) {
  return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}
inline std::string be16(uint16_t v) { return std::string{(char)(v >> 8), (char)v}; }
