// A test client of the server's wire protocol, as a program outside the
// server speaks it over TCP (plain or "~ssl~" login):
//
//   ZmClient c;
//   ASSERT_TRUE(c.connect(port));
//   ASSERT_TRUE(c.login("SYSDBA", "SYSDBA")) << c.refusal();
//   (or c.login_ssl(...): the key exchange first, then every byte of the
//   session in both directions through the stream cipher)
//   ZmResult r = c.exec("SELECT 1 FROM DUAL");
//   if (!r.ok()) ...r.code, r.error...;  else ...r.cols, r.rows...
//   c.close();                              // logging out is closing
//
// login sends "LOGIN DATABASE=<db> USER=<user> PASSWORD=<pass> VERSION=301"
// (plus `extra` words, e.g. "RESULT=CHAR" for values as text) in one
// piece, and takes "N" 0 0 0 0 "K" (or "K") as success; a refusal is an
// error frame ("F", length, text: refusal() gives the text, e.g.
// "Illegal user.") or a close without a word (refusal() empty).
//
// exec sends one request ("?", 4-byte length, the text, a zero byte and an
// empty parameter block) and reads the reply up to its end byte "K":
//   "A"  result description: count, then per column name, type id,
//        precision word and attribute word (a later "A" starts the rows
//        over: the last result set is kept);
//   "R"  a row: per column a 4-byte length and the bytes (length 0: NULL);
//   "I"  the ROWID text of an inserted row; "U"/"D" a row count;
//   "E"/"W" an error or a warning: length counting a closing zero, text;
//   "N"  four bytes; "O" a returned value, "P" an OUT parameter (kept as
//        raw values); "$" a prepared statement's parameters (kept raw).
// Integers on the wire are big-endian. A reply that breaks the protocol,
// a close or a time-out gives code -1 and the reason in `error`; the
// connection is then unusable (connected() turns false).
//
// stream_import / stream_load speak the data stream of IMPORT and LOAD
// ... FROM STREAM that follows their request (see there).
//
// Not thread-safe: one client per thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/ssl_login.h"

struct ZmCol {
  std::string name;
  int32_t type = 0;    // type id: 5 INTEGER, 6 BIGINT, 30 CHAR, ...
  int32_t prec = 0;
  int32_t attr = 0;
};

using ZmValue = std::optional<std::string>;   // nullopt: NULL

struct ZmResult {
  int code = 0;                 // the "[E<code>" of an error reply; -1 protocol or I/O failure
  std::string error;            // the error text as sent (or the failure's reason)
  std::vector<std::string> warnings;
  std::vector<ZmCol> cols;
  std::vector<std::vector<ZmValue>> rows;
  std::vector<std::string> rowids;   // one per "I"
  int64_t count = -1;                // the last "U"/"D" count; -1 none
  std::vector<std::string> outs;     // raw "O"/"P" records
  std::string param_descr;           // a "$" record after its letter, raw
  std::vector<std::string> messages; // server-output "M" texts, in order
  std::vector<std::vector<ZmCol>> heads;  // every "A" description, in order (several result sets)
  bool char_values = false;          // the session logged in with RESULT=CHAR
  int64_t first_row_ns = 0;          // steady clock when the first "R" came; 0 none
  bool snap_trailer = false;         // a snapshot's "T" came: its bound and position
  uint64_t snap_bound = 0, snap_pos = 0;
  bool ok() const { return code == 0; }
  // A value as text: NULL as "NULL"; under RESULT=CHAR the bytes as sent;
  // otherwise binary integers (types 3-6 at their width) in decimal and
  // anything else as its bytes.
  std::string text(size_t row, size_t col) const {
    const ZmValue &v = rows.at(row).at(col);
    if (!v) return "NULL";
    if (char_values) return *v;
    int t = cols.size() > col ? cols[col].type : 0;
    static const size_t widths[] = {1, 2, 4, 8};
    if (t >= 3 && t <= 6 && v->size() == widths[t - 3]) {
      int64_t n = (int8_t)(*v)[0];
      for (size_t i = 1; i < v->size(); ++i) n = n * 256 + (uint8_t)(*v)[i];
      return std::to_string(n);
    }
    return *v;
  }
  // Every row as its values' text joined by "|", one line each.
  std::string lines() const {
    std::string s;
    for (size_t i = 0; i < rows.size(); ++i) {
      for (size_t j = 0; j < rows[i].size(); ++j) s += (j ? "|" : "") + text(i, j);
      s += "\n";
    }
    return s;
  }
};

// A piece the server refused during a stream import: its error text and
// the piece as sent.
struct ZmReport {
  std::string message;
  std::string piece;
};
// What a stream import or load gave: the position the server recorded
// for the import number (-1 when the exchange never started), the
// reports and the statement's reply.
struct ZmStream {
  int64_t position = -1;
  std::vector<ZmReport> reports;
  ZmResult result;
};

class ZmClient {
 public:
  ZmClient() = default;
  ~ZmClient() { close(); }
  ZmClient(const ZmClient &) = delete;
  ZmClient &operator=(const ZmClient &) = delete;

  // Called with each row as it is read (a streaming reply watched while
  // it runs); null: nothing.
  std::function<void(const ZmResult &, const std::vector<ZmValue> &)> on_row;

  // Receive time-out of each read, in seconds (a healthy server answers
  // well within it; a sanitizer build is slow).
  void set_timeout(int secs) { timeout_ms_ = secs * 1000; }
  // The socket's receive buffer from the next connect on (0: the kernel's
  // own, which grows): a small one holds back a server that streams.
  void set_recv_buffer(int bytes) { rcvbuf_ = bytes; }

  // `from`: the client's own address (loopback picks 127.0.0.1 otherwise).
  bool connect(int port, const char *host = "127.0.0.1", const char *from = nullptr) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (rcvbuf_ > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf_, sizeof rcvbuf_);
    if (from) {
      sockaddr_in f{};
      f.sin_family = AF_INET;
      if (inet_pton(AF_INET, from, &f.sin_addr) != 1 || ::bind(fd_, (sockaddr *)&f, sizeof f) != 0) {
        close();
        return false;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1 || ::connect(fd_, (sockaddr *)&a, sizeof a) != 0) {
      close();
      return false;
    }
    return true;
  }

  bool login(const std::string &user, const std::string &pass, const std::string &db = "SYSTEM",
             const std::string &extra = "") {
    refusal_.clear();
    if (!put(login_text(user, pass, db, extra))) return false;
    return login_reply();
  }

  // "~ssl~", the server's e and n in clear, then the session key and the
  // login text as RSA blocks; the reply and everything after it go through
  // the keystreams. The key is random (its top byte 0, so it stays below n).
  bool login_ssl(const std::string &user, const std::string &pass, const std::string &db = "SYSTEM",
                 const std::string &extra = "") {
    refusal_.clear();
    if (!put("~ssl~")) return false;
    std::string keys(64, '\0');
    if (!take(keys.data(), keys.size())) return fail_login();
    uint8_t key[32];
    std::random_device rd;
    for (uint8_t &k : key) k = (uint8_t)rd();
    key[31] = 0;
    if (!put(ssl_login_msg(keys, key, login_text(user, pass, db, extra)))) return false;
    send_.init(key);
    recv_.init(key);
    enc_ = true;
    return login_reply();
  }

  // A login with the bytes `behind` it (requests) in the same write, as
  // a client that does not wait for the login's answer: the text with its
  // closing zero byte, then `behind`; with `ssl` after the key exchange,
  // the RSA blocks, then `behind` under the send keystream. Then the
  // login's reply.
  bool login_with(const std::string &user, const std::string &pass, const std::string &behind, bool ssl = false) {
    refusal_.clear();
    std::string text = login_text(user, pass, "SYSTEM", "");
    if (!ssl) {
      if (!put(text + std::string(1, '\0') + behind)) return false;
      return login_reply();
    }
    if (!put("~ssl~")) return false;
    std::string keys(64, '\0');
    if (!take(keys.data(), keys.size())) return fail_login();
    uint8_t key[32];
    std::random_device rd;
    for (uint8_t &k : key) k = (uint8_t)rd();
    key[31] = 0;
    send_.init(key);
    recv_.init(key);
    std::string rest = behind;
    send_.apply(rest.data(), rest.size());
    if (!put(ssl_login_msg(keys, key, text) + rest)) return false;
    enc_ = true;
    return login_reply();
  }

 private:
  std::string login_text(const std::string &user, const std::string &pass, const std::string &db,
                         const std::string &extra) {
    std::string text = "LOGIN DATABASE=" + quote(db) + " USER=" + quote(user) + " PASSWORD=" + quote(pass) +
                       " VERSION=301";
    if (!extra.empty()) text += " " + extra;
    char_result_ = extra.find("RESULT=CHAR") != std::string::npos;
    return text;
  }
  bool login_reply() {
    char b;
    if (!take(&b, 1)) return fail_login();
    if (b == 'K') return true;
    if (b == 'N') {
      char rest[5];
      if (!take(rest, 5) || rest[4] != 'K') return fail_login();
      return true;
    }
    if (b == 'F') {
      std::string t;
      if (read_text(&t, false)) refusal_ = t;
    }
    return fail_login();
  }

 public:
  ZmResult exec(const std::string &sql) { return exec(sql, be32(0)); }
  // With a parameter block of the caller's (net_params.h: header, first
  // row, chunks of further rows).
  ZmResult exec(const std::string &sql, const std::string &params) {
    if (!put(request(sql, params))) {
      ZmResult r;
      return broken(r, "send failed");
    }
    return read_reply();
  }
  // The reply to a request sent already (with put).
  ZmResult read_reply() {
    ZmResult r;
    r.char_values = char_result_;
    for (;;) {
      char m;
      if (!take(&m, 1)) return broken(r, "connection closed or timed out");
      switch (m) {
        case 'K':
          return r;
        case 'A': {
          r.cols.clear();
          r.rows.clear();
          uint32_t n;
          if (!take_u32(&n) || n > 10000) return broken(r, "bad description");
          for (uint32_t i = 0; i < n; ++i) {
            ZmCol c;
            uint32_t t, p, a;
            if (!read_text(&c.name, false) || !take_u32(&t) || !take_u32(&p) || !take_u32(&a))
              return broken(r, "bad description");
            c.type = (int32_t)t;
            c.prec = (int32_t)p;
            c.attr = (int32_t)a;
            r.cols.push_back(std::move(c));
          }
          r.heads.push_back(r.cols);
          break;
        }
        case 'R': {
          if (r.rows.empty() && !r.first_row_ns)
            r.first_row_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
          // One allocation per row (the values are built in place); a value
          // wholly in the receive buffer is copied from it without a call
          // per length.
          std::vector<ZmValue> &row = r.rows.emplace_back();
          row.reserve(r.cols.size());
          for (size_t i = 0; i < r.cols.size(); ++i) {
            uint32_t n;
            if (rbuf_.size() - rpos_ >= 4) {
              const auto *b = (const unsigned char *)rbuf_.data() + rpos_;
              n = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
              rpos_ += 4;
            } else if (!take_u32(&n)) {
              return broken(r, "bad row");
            }
            if (n > MAX_VALUE) return broken(r, "bad row");
            if (n == 0) {
              row.emplace_back(std::nullopt);
              continue;
            }
            if (rbuf_.size() - rpos_ >= n) {
              row.emplace_back(std::in_place, rbuf_.data() + rpos_, n);
              rpos_ += n;
              continue;
            }
            std::string &v = row.emplace_back(std::in_place).value();
            v.resize(n);
            if (!take(v.data(), n)) return broken(r, "bad row");
          }
          if (on_row) on_row(r, row);
          break;
        }
        case 'I': {
          std::string id;
          if (!read_text(&id, false)) return broken(r, "bad rowid");
          r.rowids.push_back(std::move(id));
          break;
        }
        case 'U':
        case 'D': {
          uint32_t n;
          if (!take_u32(&n)) return broken(r, "bad count");
          r.count = n;
          break;
        }
        case 'E':
        case 'W': {
          std::string t;
          if (!read_text(&t, true)) return broken(r, "bad error text");
          if (m == 'W') {
            r.warnings.push_back(std::move(t));
          } else {
            r.error = t;
            r.code = t.compare(0, 2, "[E") == 0 ? atoi(t.c_str() + 2) : -1;
          }
          break;
        }
        case 'M': {
          std::string t;
          if (!read_text(&t, false)) return broken(r, "bad message");
          r.messages.push_back(std::move(t));
          break;
        }
        case 'N': {
          char skip[4];
          if (!take(skip, 4)) return broken(r, "bad N");
          break;
        }
        case 'T': {
          // The end of a snapshot's rows: bound, position, a byte 0.
          unsigned char t[17];
          if (!take((char *)t, 17)) return broken(r, "bad snapshot trailer");
          r.snap_bound = r.snap_pos = 0;
          for (int i = 0; i < 8; ++i) {
            r.snap_bound = r.snap_bound << 8 | t[i];
            r.snap_pos = r.snap_pos << 8 | t[8 + i];
          }
          r.snap_trailer = true;
          break;
        }
        case '$': {
          // A prepared statement's parameters: count, then per parameter
          // its name (length and bytes) and three integers; kept raw.
          uint32_t n;
          if (!take_u32(&n) || n > 65536) return broken(r, "bad parameter description");
          r.param_descr = be32(n);
          for (uint32_t i = 0; i < n; ++i) {
            std::string name;
            char ints[12];
            if (!read_text(&name, false) || !take(ints, 12)) return broken(r, "bad parameter description");
            r.param_descr += be32((uint32_t)name.size()) + name + std::string(ints, 12);
          }
          break;
        }
        case 'O':
        case 'P': {
          // "P" carries its position before the type id.
          std::string rec(1, m);
          char head[8];
          size_t hn = m == 'P' ? 8 : 4;
          std::string v;
          if (!take(head, hn) || !read_text(&v, false)) return broken(r, "bad out value");
          rec.append(head, hn);
          rec += v;
          r.outs.push_back(std::move(rec));
          break;
        }
        default:
          return broken(r, std::string("unexpected reply byte ") + std::to_string((uint8_t)m));
      }
    }
  }

  // How a stream ends: with its end mark, or by closing the connection
  // after the pieces as a client that dies would (at once, or once the
  // first report came: the server has then handled every piece up to the
  // refused one).
  enum class Cut { None, Now, AfterReport };
  // IMPORT ... FROM STREAM: sends the statement and, once the server's
  // start marker "<" comes, the import number, reads the recorded
  // position, streams each piece as an i32 length and its bytes and ends
  // with length 0. Reports of failed pieces ("W", i32 length, message, 0,
  // the piece) are gathered on the way and before the statement's reply.
  // Without a start marker the reply (an error) is read as for exec.
  ZmStream stream_import(const std::string &sql, int64_t import_no, const std::vector<std::string> &pieces,
                         Cut cut = Cut::None) {
    return stream_pieces(sql, import_no, pieces.size(), cut, [&](size_t i, std::string &out) {
      out += be32((uint32_t)pieces[i].size());
      out += pieces[i];
    });
  }
  // LOAD ... FROM STREAM: the same exchange, the records sent `per_piece`
  // at a time as pieces of (i32 record count, i32 byte length, per record
  // an i32 length and its bytes); a record count 0 ends the stream.
  ZmStream stream_load(const std::string &sql, int64_t import_no, const std::vector<std::string> &records,
                       size_t per_piece) {
    size_t n = per_piece == 0 ? 0 : (records.size() + per_piece - 1) / per_piece;
    return stream_pieces(sql, import_no, n, Cut::None, [&](size_t i, std::string &out) {
      size_t from = i * per_piece, to = std::min(records.size(), from + per_piece);
      std::string body;
      for (size_t k = from; k < to; ++k) body += be32((uint32_t)records[k].size()) + records[k];
      out += be32((uint32_t)(to - from)) + be32((uint32_t)body.size()) + body;
    });
  }

  // Waits up to `ms` for the server to close the connection (bytes that
  // arrive meanwhile are dropped); true when it did.
  bool closed_by_server(int ms) {
    if (fd_ < 0) return true;
    rbuf_.clear();
    rpos_ = 0;
    char b[256];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      ssize_t n = recv(fd_, b, sizeof b, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    enc_ = false;
    rbuf_.clear();
    rpos_ = 0;
  }
  bool encrypted() const { return enc_; }
  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The text of the frame that refused the last login; empty when the
  // server closed without one.
  const std::string &refusal() const { return refusal_; }
  // Sends bytes as they are (tests of malformed input), through the send
  // keystream once the session is encrypted.
  bool put(std::string b) {
    if (enc_) send_.apply(b.data(), b.size());
    size_t off = 0;
    while (fd_ >= 0 && off < b.size()) {
      ssize_t n = send(fd_, b.data() + off, b.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += (size_t)n;
    }
    return fd_ >= 0;
  }

  static std::string be32(uint32_t v) {
    return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
  }
  // The bytes of one request as exec sends them (tests that send several
  // at once put them together).
  static std::string request(const std::string &sql, const std::string &params = be32(0)) {
    return "?" + be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + params;
  }

 private:
  static constexpr uint32_t MAX_VALUE = 64u << 20;

  static std::string be64(int64_t v) { return be32((uint32_t)((uint64_t)v >> 32)) + be32((uint32_t)v); }

  // Reports waiting now (or, with `wait`, up to the first other byte or
  // until `enough` reports are in).
  bool take_reports(ZmStream &st, bool wait, size_t enough = SIZE_MAX) {
    while (st.reports.size() < enough) {
      if (!wait && rpos_ == rbuf_.size()) {
        pollfd pf{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&pf, 1, 0) <= 0) return true;
      }
      char m;
      if (!take(&m, 1)) return false;
      if (m != 'W') {
        --rpos_;
        return true;
      }
      std::string t;
      if (!read_text(&t, false)) return false;
      size_t z = t.find('\0');
      if (z == std::string::npos) return false;
      st.reports.push_back(ZmReport{t.substr(0, z), t.substr(z + 1)});
    }
    return true;
  }

  template <class Piece>
  ZmStream stream_pieces(const std::string &sql, int64_t import_no, size_t n, Cut cut, Piece piece) {
    ZmStream st;
    std::string req = "?" + be32((uint32_t)sql.size()) + sql + std::string(1, '\0') + be32(0);
    if (!put(req)) {
      broken(st.result, "send failed");
      return st;
    }
    char m;
    if (!take(&m, 1)) {
      broken(st.result, "connection closed or timed out");
      return st;
    }
    if (m != '<') {
      --rpos_;
      st.result = read_reply();
      return st;
    }
    char pos[8];
    if (!put(be64(import_no)) || !take(pos, 8)) {
      broken(st.result, "no position");
      return st;
    }
    st.position = 0;
    for (char c : pos) st.position = st.position << 8 | (uint8_t)c;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
      piece(i, out);
      if (out.size() >= 256 * 1024) {
        if (!put(out) || !take_reports(st, false)) {
          broken(st.result, "stream broken");
          return st;
        }
        out.clear();
      }
    }
    if (cut != Cut::None) {
      put(out);
      if (cut == Cut::AfterReport) take_reports(st, true, 1);
      close();
      st.result.code = -1;
      st.result.error = "cut by the client";
      return st;
    }
    out += be32(0);
    if (!put(out) || !take_reports(st, true)) {
      broken(st.result, "stream broken");
      return st;
    }
    st.result = read_reply();
    return st;
  }

  // Values with a blank or "=" go in single quotes.
  static std::string quote(const std::string &v) {
    return v.find_first_of(" =") == std::string::npos ? v : "'" + v + "'";
  }
  // Reads through a buffer of what the server has sent (a large result
  // would otherwise cost two system calls per field).
  bool take(char *p, size_t n) {
    while (n > 0) {
      if (rpos_ == rbuf_.size()) {
        if (fd_ < 0) return false;
        pollfd pf{fd_, POLLIN, 0};
        if (poll(&pf, 1, timeout_ms_) <= 0) return false;
        rbuf_.resize(65536);
        ssize_t r = recv(fd_, rbuf_.data(), rbuf_.size(), 0);
        if (r <= 0) {
          rbuf_.clear();
          rpos_ = 0;
          return false;
        }
        rbuf_.resize((size_t)r);
        rpos_ = 0;
        if (enc_) recv_.apply(rbuf_.data(), rbuf_.size());
      }
      size_t k = std::min(n, rbuf_.size() - rpos_);
      memcpy(p, rbuf_.data() + rpos_, k);
      rpos_ += k;
      p += k;
      n -= k;
    }
    return true;
  }
  bool take_u32(uint32_t *v) {
    unsigned char b[4];
    if (!take((char *)b, 4)) return false;
    *v = (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    return true;
  }
  // A 4-byte length and text; with `nul` the length counts a closing zero
  // byte, which is dropped.
  bool read_text(std::string *t, bool nul) {
    uint32_t n;
    if (!take_u32(&n) || n > MAX_VALUE) return false;
    t->resize(n);
    if (n && !take(t->data(), n)) return false;
    if (nul && !t->empty() && t->back() == '\0') t->pop_back();
    return true;
  }
  bool fail_login() {
    close();
    return false;
  }
  ZmResult &broken(ZmResult &r, const std::string &why) {
    r.code = -1;
    r.error = why;
    close();
    return r;
  }

  int fd_ = -1;
  int timeout_ms_ = 60000;
  int rcvbuf_ = 0;
  bool char_result_ = false;
  bool enc_ = false;
  SslStream send_, recv_;
  std::string refusal_;
  std::string rbuf_;   // received, not yet taken from rpos_ on
  size_t rpos_ = 0;
};
