// Prepared and cursor statements against a real server over loopback:
// a one-row SELECT by key run from its prepared plan (`? p` with the key
// bound) against the same SELECT sent as text with the key in it, and a
// 20,000-row cursor read by FETCH in portions of 1, 100 and 10,000 rows
// (rows/s; each portion is one request, so small portions measure the
// resumption of a suspended cursor); and GET LOB of a 4 MiB BLOB and a
// 4 MiB CLOB of three-byte characters (UTF-8 database), in the database's
// character set and converted to GBK, each read whole per iteration from
// a locator of the session's open transaction (MB/s of the object's
// bytes). The client reads every reply in full; its own cost is part of
// the figures.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_server.h"
#include "common/zm_client.h"

namespace {

constexpr int64_t kRows = 20000;

BenchServer &server() {
  static BenchServer s("zamo_cursor_bench", "max_trans_modify = 0;\r\n");
  return s;
}

std::string be32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = (char)(v >> (24 - 8 * i));
  return s;
}

// One INTEGER parameter: header, empty name, mode IN, type 5, 4 bytes.
std::string int_param(int32_t v) {
  return be32(1) + std::string("\0\0\0\1\0\5", 6) + be32(4) + be32((uint32_t)v);
}

bool session(benchmark::State &state, ZmClient &c) {
  if (!bench_connect(state, server(), c)) return false;
  static bool filled = false;
  if (filled) return true;
  if (!bench_ok(state, c.exec("CREATE TABLE ct (a INTEGER PRIMARY KEY, b VARCHAR(40))"), "create")) return false;
  if (!bench_ok(state, c.exec("INSERT INTO ct VALUES (1, 'a row of the cursor benchmark table')"), "insert"))
    return false;
  if (!bench_double_fill(state, c, "ct", "b", kRows)) return false;
  filled = true;
  return true;
}

void BM_OneRow_Prepared(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  if (!bench_ok(state, c.exec("PREPARE one AS SELECT a, b FROM ct WHERE a = ?"), "prepare")) return;
  int32_t k = 0;
  for (auto _ : state)
    if (!bench_ok(state, c.exec("? one", int_param(1 + (k++ % (int32_t)kRows))), "execute")) return;
}
BENCHMARK(BM_OneRow_Prepared)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OneRow_Text(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  int32_t k = 0;
  for (auto _ : state)
    if (!bench_ok(state, c.exec("SELECT a, b FROM ct WHERE a = " + std::to_string(1 + (k++ % (int32_t)kRows))), "select"))
      return;
}
BENCHMARK(BM_OneRow_Text)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The whole cursor per iteration, `range(0)` rows per FETCH.
void BM_Fetch_Portions(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  const int64_t portion = state.range(0);
  const std::string fetch = "FETCH " + std::to_string(portion) + " FROM fc";
  int64_t rows = 0;
  for (auto _ : state) {
    if (!bench_ok(state, c.exec("DECLARE fc CURSOR FOR SELECT a, b FROM ct"), "declare")) return;
    if (!bench_ok(state, c.exec("OPEN fc"), "open")) return;
    for (;;) {
      ZmResult r = c.exec(fetch);
      if (!bench_ok(state, r, "fetch")) return;
      rows += (int64_t)r.rows.size();
      if ((int64_t)r.rows.size() < portion) break;
    }
    c.exec("CLOSE fc");
  }
  state.counters["rows/s"] = benchmark::Counter((double)rows, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Fetch_Portions)->Arg(1)->Arg(100)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

constexpr int kLobBytes = 4 << 20;

// A BLOB or CLOB parameter of `bytes`.
std::string lob_param(uint16_t type, const std::string &bytes) {
  return std::string("\0\0\0\1", 4) + std::string{(char)(type >> 8), (char)type} + be32((uint32_t)bytes.size()) + bytes;
}

// The reply of GET LOB read straight off the socket: the object's bytes
// counted, or -1 when the reply is not a GET LOB answer.
class LobReader {
 public:
  explicit LobReader(ZmClient &c) : c_(c), buf_(1 << 20) {}
  int64_t get_lob(const std::string &locator, int32_t limit) {
    std::string sql = "GET LOB '" + locator + "' OFFSET 0 LIMIT " + std::to_string(limit);
    if (!c_.put("?" + be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + be32(0))) return -1;
    char m;
    uint32_t n, skip;
    if (!take(&m, 1) || m != 'A' || !u32(&n) || !u32(&skip) || !drop(skip) || !drop(12) || !take(&m, 1) || m != 'R')
      return -1;
    int64_t total = 0;
    for (;;) {
      uint32_t count, len;
      if (!u32(&count)) return -1;
      if (count == 0) break;
      if (!u32(&len) || !drop(len)) return -1;
      total += count;
    }
    return take(&m, 1) && m == 'K' ? total : -1;
  }

 private:
  bool fill() {
    pollfd p{c_.fd(), POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    ssize_t r = recv(c_.fd(), buf_.data(), buf_.size(), 0);
    if (r <= 0) return false;
    pos_ = 0;
    end_ = (size_t)r;
    return true;
  }
  bool take(void *p, size_t n) {
    char *d = (char *)p;
    while (n > 0) {
      if (pos_ == end_ && !fill()) return false;
      size_t k = std::min(n, end_ - pos_);
      memcpy(d, buf_.data() + pos_, k);
      pos_ += k;
      d += k;
      n -= k;
    }
    return true;
  }
  bool drop(size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !fill()) return false;
      size_t k = std::min(n, end_ - pos_);
      pos_ += k;
      n -= k;
    }
    return true;
  }
  bool u32(uint32_t *v) {
    unsigned char b[4];
    if (!take(b, 4)) return false;
    *v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    return true;
  }
  ZmClient &c_;
  std::vector<char> buf_;
  size_t pos_ = 0, end_ = 0;
};

// range(0): 0 the BLOB, 1 the CLOB in the database's UTF-8, 2 the CLOB
// converted to GBK.
void BM_GetLob(benchmark::State &state) {
  ZmClient c;
  if (!session(state, c)) return;
  static bool filled = false;
  if (!filled) {
    std::string blob(kLobBytes, '\0'), clob;
    for (int i = 0; i < kLobBytes; ++i) blob[(size_t)i] = (char)(i * 131 + (i >> 11));
    while (clob.size() + 3 <= (size_t)kLobBytes) clob += "\xE4\xB8\xAD";
    ZmClient u;
    if (!u.connect(server().port()) || !u.login("SYSDBA", "SYSDBA", "SYSTEM", "CHAR_SET=UTF8")) {
      state.SkipWithError("login refused");
      return;
    }
    if (!bench_ok(state, u.exec("CREATE TABLE lobt (k INTEGER, b BLOB, c CLOB)"), "create")) return;
    if (!bench_ok(state, u.exec("INSERT INTO lobt VALUES (1, ?, ?)", be32(2) + lob_param(34, blob) + lob_param(32, clob)),
                  "insert"))
      return;
    filled = true;
  }
  const int kind = (int)state.range(0);
  ZmClient d;
  std::string extra = "LOB_RET=DESCRIPTOR AUTO_COMMIT=OFF";
  if (kind == 1) extra += " CHAR_SET=UTF8";
  if (!d.connect(server().port()) || !d.login("SYSDBA", "SYSDBA", "SYSTEM", extra)) {
    state.SkipWithError("login refused");
    return;
  }
  ZmResult r = d.exec(kind == 0 ? "SELECT b FROM lobt" : "SELECT c FROM lobt");
  if (!bench_ok(state, r, "select")) return;
  if (r.rows.size() != 1 || !r.rows[0][0]) {
    state.SkipWithError("no locator");
    return;
  }
  const std::string locator = *r.rows[0][0];
  LobReader rd(d);
  int64_t bytes = 0;
  for (auto _ : state) {
    int64_t n = rd.get_lob(locator, kLobBytes);
    if (n <= 0) {
      state.SkipWithError("GET LOB failed");
      return;
    }
    bytes += n;
  }
  state.counters["MB"] = benchmark::Counter((double)bytes / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetLob)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
