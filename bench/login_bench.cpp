// Client round trips against a real server on 127.0.0.1: a whole login
// (connect, the SYSDBA login text, the "N" 0 0 0 0 "K" reply, close), plain
// and "~ssl~" (key pair made by the server, RSA blocks, then the stream
// cipher), and one request on a logged-in session (a statement answered by
// the request handler), plain and encrypted, beside a loopback echo of the
// same sizes in this process, the floor that the network path alone costs.
// A login's time is mostly the password check (a salted, iterated hash of
// the stored verifier), and an "~ssl~" one adds the key pair.
//
// One server is started for the whole run in a fresh directory under
// $TMPDIR (default /tmp) and killed and removed at the end.
//
// Last figures (a shared machine under load), beside PostgreSQL 15.18 on
// the same machine right after through pgbench over loopback (-C: connect,
// log in, SELECT 1, close; its login checks no password, "trust"):
//
//   case                         ours               PostgreSQL
//   login, plain                 297/s (3.37 ms)    292/s (3.42 ms)
//   login, "~ssl~"               180/s (5.56 ms)    -
//   request round trip, plain    79 us              46 us (SELECT 1)
//   request round trip, "~ssl~"  75 us              -
//   loopback echo: connect and close 103 us, round trip 26 us
// Logins from many clients at once: oltp_bench (BM_Logins).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

BenchServer &server() {
  static BenchServer s("zamo_login_bench");
  return s;
}

bool bench_login(ZmClient &c, bool ssl) {
  if (!c.connect(server().port())) return false;
  return ssl ? c.login_ssl("SYSDBA", "SYSDBA") : c.login("SYSDBA", "SYSDBA");
}

// Argument 0 plain, 1 "~ssl~".
void BM_Login_ConnectLoginClose(benchmark::State &state) {
  if (!server().ready()) return state.SkipWithError("the server did not start");
  bool ssl = state.range(0) != 0;
  for (auto _ : state) {
    ZmClient c;
    if (!bench_login(c, ssl)) return state.SkipWithError("login refused");
  }
  state.SetLabel(ssl ? "~ssl~" : "plain");
  state.counters["logins/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Login_ConnectLoginClose)->Arg(0)->Arg(1)->UseRealTime();

void BM_Request_RoundTrip(benchmark::State &state) {
  if (!server().ready()) return state.SkipWithError("the server did not start");
  bool ssl = state.range(0) != 0;
  ZmClient c;
  if (!bench_login(c, ssl)) return state.SkipWithError("login refused");
  for (auto _ : state) {
    ZmResult r = c.exec("SELECT 1 FROM DUAL");
    if (r.code < 0) return state.SkipWithError(r.error.c_str());
  }
  state.SetLabel(ssl ? "~ssl~" : "plain");
  state.counters["round trips/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Request_RoundTrip)->Arg(0)->Arg(1)->UseRealTime();

// The floor: a loopback connection to an echo thread of this process,
// connected and closed per iteration, or one round trip of a request's
// size per iteration.
class Echo {
 public:
  Echo() {
    lfd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(lfd_, (sockaddr *)&a, sizeof a);
    getsockname(lfd_, (sockaddr *)&a, &n);
    port_ = ntohs(a.sin_port);
    listen(lfd_, 128);
    thd_ = std::thread([this] {
      for (;;) {
        int fd = accept(lfd_, nullptr, nullptr);
        if (fd < 0 || stop_.load(std::memory_order_acquire)) {
          if (fd >= 0) close(fd);
          return;
        }
        char buf[4096];
        ssize_t r;
        while ((r = recv(fd, buf, sizeof buf, 0)) > 0)
          if (send(fd, buf, (size_t)r, MSG_NOSIGNAL) != r) break;
        close(fd);
      }
    });
  }
  ~Echo() {
    stop_.store(true, std::memory_order_release);
    ZmClient wake;
    wake.connect(port_);
    wake.close();
    thd_.join();
    close(lfd_);
  }
  int port() const { return port_; }

 private:
  int lfd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thd_;
};

void BM_LoopbackEcho_ConnectClose(benchmark::State &state) {
  Echo e;
  for (auto _ : state) {
    ZmClient c;
    if (!c.connect(e.port())) return state.SkipWithError("connect failed");
  }
}
BENCHMARK(BM_LoopbackEcho_ConnectClose)->UseRealTime();

void BM_LoopbackEcho_RoundTrip(benchmark::State &state) {
  Echo e;
  ZmClient c;
  if (!c.connect(e.port())) return state.SkipWithError("connect failed");
  std::string req = "?" + ZmClient::be32(18) + "SELECT 1 FROM DUAL" + std::string(1, '\0') + ZmClient::be32(0);
  std::string back(req.size(), 0);
  for (auto _ : state) {
    c.put(req);
    size_t got = 0;
    // Read the echo of the whole request through the client's socket.
    while (got < req.size()) {
      pollfd p{c.fd(), POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return state.SkipWithError("echo timed out");
      ssize_t n = recv(c.fd(), back.data() + got, back.size() - got, 0);
      if (n <= 0) return state.SkipWithError("echo closed");
      got += (size_t)n;
    }
  }
}
BENCHMARK(BM_LoopbackEcho_RoundTrip)->UseRealTime();

}  // namespace
