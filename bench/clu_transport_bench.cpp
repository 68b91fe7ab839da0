// Cluster transport throughput across processes: two clu_probe nodes on
// loopback (tests/server/cluster_harness.h) stream numbered messages of 1
// and 32 KB (MSG_SIZE 33000) from node 1 to node 2, over UDP with 1 and 4 gates, under 10 and 50 per mille
// loss, and over the TCP stream layer of PROTOCOL IB; beside them a raw
// sendmmsg/recvmmsg loopback pair and a TCP loopback stream in one process,
// the ceiling of what the transport could reach on this machine. Remote
// calls: round trips (min, median, p99) from node 1 to node 2 beside calls
// of node 1 to itself.
//
// Run by hand: build/bench/clu_transport_bench
// One run on a shared 15-core machine: UDP 1 gate 1 KB 63k msg/s, 32 KB
// 5.6k msg/s (175 MB/s; raw sendmmsg 2.2 GB/s, TCP 1.7 GB/s); 4 gates 68k
// and 5.7k; 10 / 50 per mille loss 30k / 10k msg/s (0.30 / 0.85 resends a
// message); IB layer 135k and 14k msg/s (443 MB/s); rfc across processes
// median 46 us (p99 475), to self 16 us.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "server/cluster_harness.h"

namespace {

constexpr int BATCH = 2000;

struct Key {
  std::string protocol;
  int gates;
  int loss;
  bool operator<(const Key &o) const {
    return std::tie(protocol, gates, loss) < std::tie(o.protocol, o.gates, o.loss);
  }
};

// One running pair per configuration, started on first use.
Cluster *pair_of(const Key &k) {
  static std::map<Key, std::unique_ptr<Cluster>> pairs;
  auto it = pairs.find(k);
  if (it != pairs.end()) return it->second.get();
  ClusterOpts o;
  o.nodes = 2;
  o.roles = {"MSW", "W"};
  o.protocol = k.protocol;
  o.gates = k.gates;
  o.window = 2046;
  o.msg_size = 33000;   // room for the 32 KB messages
  auto c = std::make_unique<Cluster>(o);
  c->start_all();
  if (!c->wait_for(1, "PROBE READY", 120000) || !c->wait_for(2, "PROBE READY", 120000)) return nullptr;
  if (k.loss) c->set_faults("loss " + std::to_string(k.loss) + "\nseed 1\n");
  usleep(300000);
  Cluster *p = c.get();
  pairs[k] = std::move(c);
  return p;
}

long field(const std::string &line, int at) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i < at; ++i) in >> w;
  long v = -1;
  in >> v;
  return v;
}

void stream(benchmark::State &state, const Key &k) {
  Cluster *c = pair_of(k);
  if (!c) {
    state.SkipWithError("cluster did not start");
    return;
  }
  int size = (int)state.range(0);
  long resend0 = field(c->cmd(1, "counters", "COUNTERS"), 2);
  long total = 0;
  for (auto _ : state) {
    long before = field(c->cmd(2, "recv 1", "RECV"), 2);
    c->cmd(1, "send 2 " + std::to_string(BATCH) + " " + std::to_string(size), "SENT");
    long now = before;
    while (now < before + BATCH) {
      now = field(c->cmd(2, "recv 1", "RECV"), 2);
      if (now < 0) {
        state.SkipWithError("probe gone");
        return;
      }
    }
    total += BATCH;
  }
  long resend = field(c->cmd(1, "counters", "COUNTERS"), 2) - resend0;
  state.SetItemsProcessed(total);
  state.SetBytesProcessed(total * size);
  state.counters["resends"] = (double)resend;
  state.counters["resend_per_msg"] = total ? (double)resend / (double)total : 0;
}

void BM_Udp1Gate(benchmark::State &s) { stream(s, {"UDP", 1, 0}); }
void BM_Udp4Gates(benchmark::State &s) { stream(s, {"UDP", 4, 0}); }
void BM_UdpLoss10(benchmark::State &s) { stream(s, {"UDP", 1, 10}); }
void BM_UdpLoss50(benchmark::State &s) { stream(s, {"UDP", 1, 50}); }
void BM_IbLayer(benchmark::State &s) { stream(s, {"IB", 1, 0}); }

// Remote-call round trips of node 1 to node `to` (2 across processes, 1
// to itself), as the probe times them: min, median and p99 in us.
void rfc_trip(benchmark::State &state, int to) {
  Cluster *c = pair_of({"UDP", 1, 0});
  if (!c) {
    state.SkipWithError("cluster did not start");
    return;
  }
  constexpr int CALLS = 2000;
  long right = 0, calls = 0;
  double mn = 0, med = 0, p99 = 0;
  for (auto _ : state) {
    std::string r = c->cmd(1, "rfc " + std::to_string(to) + " " + std::to_string(CALLS), "RFC");
    right += field(r, 2);
    calls += CALLS;
    mn = (double)field(r, 4);
    med = (double)field(r, 5);
    p99 = (double)field(r, 6);
  }
  if (right != calls) state.SkipWithError("a call failed or came back wrong");
  state.SetItemsProcessed(calls);
  state.counters["min_us"] = mn;
  state.counters["median_us"] = med;
  state.counters["p99_us"] = p99;
}

void BM_RfcAcross(benchmark::State &s) { rfc_trip(s, 2); }
void BM_RfcSelf(benchmark::State &s) { rfc_trip(s, 1); }

int bound_udp(sockaddr_in *a) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in b = {};
  b.sin_family = AF_INET;
  b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (sockaddr *)&b, sizeof b);
  socklen_t len = sizeof *a;
  getsockname(s, (sockaddr *)a, &len);
  int buf = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  return s;
}

// Batches of 32 datagrams one way; what arrives is counted (loopback drops
// what the receive buffer cannot hold).
void BM_RawMmsgPair(benchmark::State &state) {
  int size = (int)state.range(0);
  sockaddr_in ra, sa;
  int r = bound_udp(&ra), s = bound_udp(&sa);
  struct timeval tv = {0, 200000};
  setsockopt(r, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::atomic<long> got{0};
  std::thread rx([&] {
    std::vector<char> bufs((size_t)size * 32);
    mmsghdr m[32];
    iovec iov[32];
    while (!stop) {
      for (int i = 0; i < 32; ++i) {
        iov[i] = {bufs.data() + (size_t)i * size, (size_t)size};
        m[i] = {};
        m[i].msg_hdr.msg_iov = &iov[i];
        m[i].msg_hdr.msg_iovlen = 1;
      }
      int n = recvmmsg(r, m, 32, MSG_WAITFORONE, nullptr);
      if (n > 0) got += n;
    }
  });
  std::vector<char> out((size_t)size, 'x');
  mmsghdr m[32];
  iovec iov[32];
  for (int i = 0; i < 32; ++i) {
    iov[i] = {out.data(), (size_t)size};
    m[i] = {};
    m[i].msg_hdr.msg_name = &ra;
    m[i].msg_hdr.msg_namelen = sizeof ra;
    m[i].msg_hdr.msg_iov = &iov[i];
    m[i].msg_hdr.msg_iovlen = 1;
  }
  long sent = 0;
  for (auto _ : state) {
    for (int b = 0; b < BATCH / 32; ++b) sent += sendmmsg(s, m, 32, 0);
  }
  usleep(50000);
  stop = true;
  rx.join();
  close(r);
  close(s);
  state.SetItemsProcessed(got.load());
  state.SetBytesProcessed(got.load() * size);
  state.counters["lost_share"] = sent ? 1.0 - (double)got.load() / (double)sent : 0;
}

void BM_TcpLoopback(benchmark::State &state) {
  int size = (int)state.range(0);
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(l, (sockaddr *)&a, sizeof a);
  socklen_t len = sizeof a;
  getsockname(l, (sockaddr *)&a, &len);
  listen(l, 1);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  connect(c, (sockaddr *)&a, sizeof a);
  int s = accept(l, nullptr, nullptr);
  int one = 1;
  setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::atomic<long> want{0};
  std::thread rx([&] {
    std::vector<char> buf(1 << 16);
    long seen = 0;
    for (;;) {
      ssize_t n = read(s, buf.data(), buf.size());
      if (n <= 0) break;
      seen += n;
      want -= n;
    }
  });
  std::vector<char> out((size_t)size, 'x');
  long total = 0;
  for (auto _ : state) {
    for (int i = 0; i < BATCH; ++i) {
      size_t off = 0;
      while (off < out.size()) {
        ssize_t n = write(c, out.data() + off, out.size() - off);
        if (n <= 0) break;
        off += (size_t)n;
      }
    }
    total += BATCH;
  }
  shutdown(c, SHUT_WR);
  rx.join();
  close(c);
  close(s);
  close(l);
  state.SetItemsProcessed(total);
  state.SetBytesProcessed(total * size);
}

}  // namespace

BENCHMARK(BM_Udp1Gate)->Arg(1024)->Arg(32768)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Udp4Gates)->Arg(1024)->Arg(32768)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpLoss10)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpLoss50)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IbLayer)->Arg(1024)->Arg(32768)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RfcAcross)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RfcSelf)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawMmsgPair)->Arg(1024)->Arg(32768)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpLoopback)->Arg(1024)->Arg(32768)->UseRealTime()->Unit(benchmark::kMillisecond);
