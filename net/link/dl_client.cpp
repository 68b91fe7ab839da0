// The link client (dl_client.h).
#include "net/link/dl_client.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "text/charset.h"
#include "text/mpi.h"
#include "text/turing.h"
#include "types/decimal.h"
#include "types/geo_image.h"
#include "types/lob_type.h"
#include "types/numeric_type.h"
#include "types/str_type.h"
#include "types/ttype.h"
#include "types/var_strconv.h"

namespace {

// Speaks the client side of the link protocol over one TCP socket. dl_login fills the connection
// record and dl_reconnect opens the socket and logs in, plain or encrypted. dl_direct_execute
// sends a statement, recv_results reads messages up to the column list or the closing 'K', and
// dl_next_record then decodes one row per call. Both keystreams advance with the bytes, so these
// must be handled in wire order, and a result with rows has to be read to its end (dl_drain)
// before the next statement, or its rows would be taken for the next reply.
constexpr int ERR_FIELD_LEN = 570, ERR_NUMERIC_BIG = 571;
constexpr int KEY_LEN = 32, TEXT_PIECE = 30, BLOCK = 32, KEYSTREAM_REUSE = 3400;

[[noreturn]] void bad_len() {
  zm_raise(ERROR, ERR_FIELD_LEN);
  __builtin_unreachable();
}

// Wipes the cipher state before freeing it and nulls the caller's pointer, so a second call does
// nothing.
void free_ctx(TuringCtx *&c) {
  if (!c) return;
  explicit_bzero(c, sizeof *c);
  delete c;
  c = nullptr;
}

// Unread input, queued output and both keystreams go with the socket, since none of them means
// anything on a new connection. `encrypt` and the login settings stay for dl_reconnect.
void close_sock(RDBC *c) {
  if (c->sock > 0) close(c->sock);
  c->sock = 0;
  c->recv_pos = c->recv_len = 0;
  free_ctx(c->dec_ctx);
  free_ctx(c->enc_ctx);
  c->send_len = 0;
}

TuringCtx *new_ctx(const uint8_t *key) {
  auto *t = new TuringCtx{};
  turing_key(t, key, KEY_LEN);
  turing_IV(t, nullptr, 0);
  // The first block is generated here because xor_stream uses the buffer before it generates
  // another.
  turing_gen(t, t->buffer);
  t->position = 0;
  return t;
}

// Encrypts and decrypts alike, as XOR undoes itself. The position carries over between calls, so
// 10 bytes and then 5 give the same result as 15 at once; the peer must renew its block at the
// same count.
void xor_stream(TuringCtx *t, uint8_t *p, int n) {
  for (int i = 0; i < n; ++i) {
    p[i] ^= t->buffer[t->position % TURING_BLOCK];
    if (++t->position == KEYSTREAM_REUSE) {
      turing_gen(t, t->buffer);
      t->position = 0;
    }
  }
}

bool write_raw(int sock, const void *p, int n) {
  const char *b = (const char *)p;
  while (n > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t w = send(sock, b, (size_t)n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= (int)w;
  }
  return true;
}

// Exactly n bytes from the connection: its receive buffer first, then
// the socket (a large read straight into the caller's memory); false when
// the peer is gone or timed out.
bool read_raw(RDBC *c, void *p, int n) {
  char *b = (char *)p;
  while (n > 0) {
    int have = c->recv_len - c->recv_pos;
    if (have > 0) {
      int take = have < n ? have : n;
      memcpy(b, c->recv_buf + c->recv_pos, (size_t)take);
      c->recv_pos += take;
      b += take;
      n -= take;
      continue;
    }
    // Reached only with the receive buffer empty, so reading past it keeps the byte order. Smaller
    // requests fill the buffer, and the next pass copies from it.
    bool direct = n >= DL_RECV_BUF;
    ssize_t r = recv(c->sock, direct ? b : c->recv_buf, direct ? (size_t)n : (size_t)DL_RECV_BUF, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (direct) {
      b += r;
      n -= (int)r;
    } else {
      c->recv_pos = 0;
      c->recv_len = (int)r;
    }
  }
  return true;
}

void send_or_raise(RDBC *c, const void *p, int n) {
  if (!write_raw(c->sock, p, n)) zm_raise(ERROR, ERR_ABORT);
}

bool connect_sock(RDBC *c) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  timeval tv{};
  // A timeout setting of 0 or less gives 100 seconds. When the time runs out recv or send fails,
  // which the raw helpers report as false.
  tv.tv_sec = nio_timeout > 0 ? nio_timeout.load() : 100;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  in_addr a{};
  // A dotted address is used directly; only other names go to the resolver, and the first IPv4
  // address it returns is taken.
  if (inet_pton(AF_INET, c->host.c_str(), &a) != 1) {
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(c->host.c_str(), nullptr, &hints, &res) != 0 || !res) {
      close(s);
      return false;
    }
    a = ((sockaddr_in *)res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  c->ip_addr = a.s_addr;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(c->port);
  sa.sin_addr = a;
  int rc;
  do rc = connect(s, (sockaddr *)&sa, sizeof sa);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(s);
    return false;
  }
  // Stored only once connected; the failing paths after socket() close the descriptor themselves.
  c->sock = s;
  return true;
}

// The session key: random bytes (the kernel's source) mixed with the
// password, below 2^255 and below the server's modulus, so the server's
// decryption gives back these very bytes.
bool make_session_key(RDBC *c, uint8_t key[KEY_LEN]) {
  uint32_t n[8], k[8];
  memcpy(n, c->rsa_mod, sizeof n);
  for (int tries = 0; tries < 256; ++tries) {
    size_t got = 0;
    // getrandom may return fewer bytes than asked for, so it is repeated until the key is full.
    while (got < KEY_LEN) {
      ssize_t r = getrandom(key + got, KEY_LEN - got, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      got += (size_t)r;
    }
    // A password shorter than the key is repeated over it: with 5 characters, key byte 7 is mixed
    // with character 2.
    if (!c->password.empty())
      for (int i = 0; i < KEY_LEN; ++i) key[i] ^= (uint8_t)c->password[(size_t)i % c->password.size()];
    key[KEY_LEN - 1] &= 0x7f;
    // A small modulus: clear high bytes until the key fits below it.
    for (int b = KEY_LEN - 1; b > 0 && tries > 128; --b) {
      memcpy(k, key, sizeof k);
      // Stops at the first fit, so no more random bytes are cleared than the modulus demands.
      if (mpCompare(k, n, 8) < 0) break;
      key[b] = 0;
    }
    memcpy(k, key, sizeof k);
    // For the first 129 tries this is the only comparison, and a key that is too large is simply
    // drawn again. If no try fits, the login fails.
    if (mpCompare(k, n, 8) < 0) {
      explicit_bzero(k, sizeof k);
      return true;
    }
  }
  explicit_bzero(k, sizeof k);
  return false;
}

// Sends the text with its terminating zero, wipes it whether or not the write succeeded, and
// accepts only the single byte 'K' as success.
bool plain_login(RDBC *c) {
  std::string text = dl_login_text(c);
  bool ok = write_raw(c->sock, text.c_str(), (int)text.size() + 1);
  explicit_bzero(text.data(), text.size());
  char k = 0;
  return ok && read_raw(c, &k, 1) && k == 'K';
}

// The server answers the opening word with its exponent and modulus, 32 bytes each. The client
// returns one message in which the session key fills the first block and the login text the rest,
// every block enciphered on its own with that public key.
bool ssl_login(RDBC *c) {
  if (!write_raw(c->sock, "~ssl~", 5)) return false;
  if (!read_raw(c, c->rsa_exp, 32) || !read_raw(c, c->rsa_mod, 32)) return false;
  uint8_t key[KEY_LEN];
  if (!make_session_key(c, key)) return false;
  std::string text = dl_login_text(c);
  int tn = (int)text.size() + 1;
  // The terminating zero counts as text: 100 characters make 101 bytes, hence 4 pieces and a
  // message of 32 + 128 = 160 bytes.
  int blocks = (tn + TEXT_PIECE - 1) / TEXT_PIECE;
  std::vector<uint8_t> msg((size_t)(BLOCK + BLOCK * blocks), 0);
  memcpy(msg.data(), key, KEY_LEN);
  insert_c7(text.c_str(), tn, msg.data() + BLOCK);
  explicit_bzero(text.data(), text.size());
  uint32_t e[8], n[8], x[8], y[8];
  memcpy(e, c->rsa_exp, sizeof e);
  memcpy(n, c->rsa_mod, sizeof n);
  for (size_t off = 0; off < msg.size(); off += BLOCK) {
    memcpy(x, msg.data() + off, BLOCK);
    mpModExp(y, x, e, n, 8);
    memcpy(msg.data() + off, y, BLOCK);
  }
  explicit_bzero(x, sizeof x);
  bool ok = write_raw(c->sock, msg.data(), (int)msg.size());
  // Both streams start from the same key and then advance separately, one with received and one
  // with sent bytes. They must exist before the reply is read, because the reply is already
  // encrypted.
  c->dec_ctx = new_ctx(key);
  c->enc_ctx = new_ctx(key);
  explicit_bzero(key, sizeof key);
  c->encrypt = 1;
  uint8_t k = 0;
  if (!ok || !read_raw(c, &k, 1)) return false;
  // Decrypting this one byte also moves the receive stream on by one, which keeps it in step for
  // the dl_read calls that follow.
  xor_stream(c->dec_ctx, &k, 1);
  return k == 'K';
}

uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// A length word announced by the peer, refused beyond `max`.
int32_t read_len(RDBC *c, int32_t max) {
  // The limit is applied before any caller sizes memory by the word. A word of 2^31 or more
  // arrives negative and is refused too.
  int32_t n = NetReadI4(c);
  if (n < 0 || n > max) bad_len();
  return n;
}

// Zero bytes at the end are dropped, so a name sent with its terminator compares equal to one sent
// without.
void read_text(RDBC *c, std::string &out, int32_t max) {
  int32_t n = read_len(c, max);
  out.resize((size_t)n);
  if (n) dl_read(c, out.data(), n);
  while (!out.empty() && out.back() == 0) out.pop_back();
}

void set_err(DBLkResult *r, const std::string &msg) {
  delete[] r->err_msg;
  r->err_msg = new char[msg.size() + 1];
  memcpy(r->err_msg, msg.c_str(), msg.size() + 1);
}

void clear_err(DBLkResult *r) {
  delete[] r->err_msg;
  r->err_msg = nullptr;
}

// Collects the bytes high first into an integer and then copies the bit pattern, so it serves
// floating-point types as well. The bytes 00 00 01 02 give 258 as an int32_t.
template <class T>
T from_be(const char *p) {
  uint64_t u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u = u << 8 | (uint8_t)p[i];
  T x;
  if constexpr (sizeof(T) == 8) {
    memcpy(&x, &u, 8);
  } else if constexpr (sizeof(T) == 4) {
    uint32_t v = (uint32_t)u;
    memcpy(&x, &v, 4);
  } else if constexpr (sizeof(T) == 2) {
    uint16_t v = (uint16_t)u;
    memcpy(&x, &v, 2);
  } else {
    uint8_t v = (uint8_t)u;
    memcpy(&x, &v, 1);
  }
  return x;
}

void need_len(int32_t got, int32_t want) {
  if (got != want) bad_len();
}

// One value of a row into `v`, by the column's type.
void read_value(DBLkResult *r, const DlCol &col, ZMVar *v) {
  RDBC *c = r->conn;
  int32_t n = read_len(c, (int32_t)VAR_MAX_LEN);
  // Length 0 stands for null, so a zero-length string from the peer becomes null too.
  if (n == 0) return var_set_null(v);
  int32_t t = col.type_id;
  if (t == TID_NUM && n > DL_MAX_NUMERIC) zm_raise(ERROR, ERR_NUMERIC_BIG);
  std::string &b = r->scratch;
  // The scratch string belongs to the result and is reused for each value, so `p` holds only until
  // the next one is read.
  b.resize((size_t)n);
  dl_read(c, b.data(), n);
  const char *p = b.data();
  switch (t) {
    case TID_BOOL: return var_set_bool(v, p[0] == 't' || p[0] == 'T');
    case TID_I1: need_len(n, 1); return var_set_scalar<int8_t>(v, (int8_t)p[0]);
    case TID_I2: need_len(n, 2); return var_set_scalar<int16_t>(v, from_be<int16_t>(p));
    // All of these travel as one 4-byte integer and are stored unscaled.
    case TID_I4: case TID_DATE: case TID_TIME:
    case TID_Y: case TID_Y2M: case TID_MON: case TID_D: case TID_D2H:
    case TID_H: case TID_D2M: case TID_H2M: case TID_MI:
      need_len(n, 4);
      return var_set_scalar<int32_t>(v, from_be<int32_t>(p));
    case TID_I8: need_len(n, 8); return var_set_scalar<int64_t>(v, from_be<int64_t>(p));
    case TID_R4: need_len(n, 4); return var_set_scalar<float>(v, from_be<float>(p));
    case TID_R8: need_len(n, 8); return var_set_scalar<double>(v, from_be<double>(p));
    case TID_NUM: {
      Decimal d{};
      // Numerics travel as text and are parsed without a precision limit; numeric_raise gets the
      // parser's status.
      numeric_raise(str2numeric(p, n, &d, DEC_UNCONSTRAINED));
      return var_set_decimal(v, &d);
    }
    case TID_DT: case TID_D2S: case TID_H2S: case TID_M2S: case TID_S:
      need_len(n, 8);
      // The wire unit is a thousand times coarser than the stored one: 1500 arrives and 1500000 is
      // stored.
      return var_set_scalar<int64_t>(v, from_be<int64_t>(p) * 1000);
    case TID_TIMEZ: {
      if (n < 6) bad_len();
      // The two numbers are packed into six bytes without the padding a struct would add. Bytes
      // beyond the sixth are ignored.
      char h[6];
      int32_t tm = from_be<int32_t>(p);
      int16_t z = from_be<int16_t>(p + 4);
      memcpy(h, &tm, 4);
      memcpy(h + 4, &z, 2);
      return SetData(v, h, 6);
    }
    case TID_DTZ: {
      if (n < 10) bad_len();
      char h[10];
      int64_t tm = from_be<int64_t>(p);
      int16_t z = from_be<int16_t>(p + 8);
      memcpy(h, &tm, 8);
      memcpy(h + 8, &z, 2);
      return SetData(v, h, 10);
    }
    case TID_GUID: case TID_CHAR: {
      // Cells hold text in the thread's database set (str_sess_cs).
      const CharSet *to = str_sess_cs();
      // The sets are compared by address; equal ones need no conversion and the bytes are copied
      // as they came.
      if (to == c->client_charset) return SetStr(v, p, (uint32_t)n);
      return strconv(c->client_charset, to, p, n, v);
    }
    case TID_CLOB: case TID_BLOB: return set_mem_lob(v, p, (uint32_t)n, 0);
    case TID_GEOM: case TID_POLYLINE: case TID_POLYGON: {
      // The image with its box in host order, held by a kind-43
      // descriptor in the current memory context.
      if (n < (int32_t)GEO_BOX_LEN) bad_len();
      MemCtx *mem = curr_mem();
      auto *img = (char *)mc_alloc(mem, (uint32_t)n);
      memcpy(img, p, (size_t)n);
      // Only the four leading doubles are turned to host order; the rest of the image stays as
      // received.
      for (int i = 0; i < 4; ++i) {
        double d = from_be<double>(p + 8 * i);
        memcpy(img + 8 * i, &d, 8);
      }
      auto *g = (GeoLob *)mc_alloc0(mem, sizeof(GeoLob));
      g->kind = GEO_LOB_OWNED;
      g->len = (uint32_t)n;
      g->bytes = img;
      // The cell still holds the previous row's value, which has to be released before its pointer
      // is overwritten.
      var_release(v);
      v->data.ptr = g;
      v->len = VF_NOT_NULL | VF_OUT_OF_LINE | VF_OBJECT | (uint32_t)sizeof(GeoLob);
      return;
    }
    case TID_POINT: case TID_BOX: {
      // The value is a plain run of doubles, each turned on its own: 16 bytes hold two, 32 hold
      // four.
      if (n % 8 != 0) bad_len();
      std::string h((size_t)n, '\0');
      for (int i = 0; i < n; i += 8) {
        double d = from_be<double>(p + i);
        memcpy(h.data() + i, &d, 8);
      }
      return SetData(v, h.data(), (uint32_t)n);
    }
    default: return SetData(v, p, (uint32_t)n);
  }
}

}  // namespace

// Wipes the password, the cipher states and the send buffer, but does not close the socket;
// dl_close does that first.
RDBC::~RDBC() {
  if (!password.empty()) explicit_bzero(password.data(), password.size());
  free_ctx(dec_ctx);
  free_ctx(enc_ctx);
  explicit_bzero(send_buf, sizeof send_buf);
}

DBLkResult::~DBLkResult() {
  for (ZMVar &v : cells) var_release(&v);
  delete[] err_msg;
}

// Optional settings appear only when they were given, and a lock timeout of 0 or less is left out.
// The text contains the password, so both login paths wipe it after use.
std::string dl_login_text(const RDBC *c) {
  std::string t = "login database = " + c->db_name;
  t += " user='" + c->user + "'";
  t += " password='" + c->password + "'";
  if (c->has_char_set) t += " char_set = '" + c->char_set + "'";
  if (c->has_time_zone) t += " time_zone = '" + c->time_zone + "'";
  if (c->has_iso_level) t += " iso_level = '" + c->iso_level + "'";
  if (c->lock_timeout > 0) t += " lock_timeout = " + std::to_string(c->lock_timeout);
  t += c->auto_commit ? " auto_commit = 'on'" : " auto_commit = 'off'";
  t += " version = '201' return_schema = 'on'";
  return t;
}

// Cuts the text into pieces of 30 bytes, each zero-filled and closed by two bytes 0x07. 65 bytes
// become pieces of 30, 30 and 5 and return 96; `out` must have room for that.
int insert_c7(const char *text, int n, uint8_t *out) {
  int w = 0;
  for (int off = 0; off < n; off += TEXT_PIECE) {
    int take = n - off < TEXT_PIECE ? n - off : TEXT_PIECE;
    memset(out + w, 0, BLOCK);
    memcpy(out + w, text + off, (size_t)take);
    // These are the block's highest bytes when it is read as a number, which keeps it below 2^251.
    out[w + 30] = 0x07;
    out[w + 31] = 0x07;
    w += BLOCK;
  }
  return w;
}

RDBC *dl_login(const char *host, uint16_t port, const char *db, const char *user, const char *password,
               const char *charset, const char *time_zone, const char *iso_level, int32_t lock_timeout,
               bool auto_commit, bool encrypt) {
  // The caller owns the record and ends it with dl_close. Null host, database, user or password
  // become empty strings.
  auto *c = new RDBC;
  c->host = host ? host : "";
  c->port = port;
  c->db_name = db ? db : "";
  c->user = user ? user : "";
  c->password = password ? password : "";
  if (charset) c->char_set = charset, c->has_char_set = true;
  if (time_zone) c->time_zone = time_zone, c->has_time_zone = true;
  if (iso_level) c->iso_level = iso_level, c->has_iso_level = true;
  c->lock_timeout = lock_timeout;
  c->auto_commit = auto_commit ? 1 : 0;
  c->encrypt = encrypt ? 1 : 0;
  const CharSet *cs = charset ? load_charset(charset) : nullptr;
  // A set that was not given or cannot be loaded falls back to UTF-8 for decoding text.
  c->client_charset = cs ? cs : &zm_charset_utf8_general_ci;
  for (int i = 0; i < DL_LOGIN_TRIES; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (dl_reconnect(c)) return c;
  }
  dl_close(c);
  return nullptr;
}

// Logs in again with the settings kept in the record, so it serves both the first login and a lost
// connection. On failure no socket stays open, but the record remains usable for another try.
bool dl_reconnect(RDBC *c) {
  close_sock(c);
  bool want_ssl = c->encrypt != 0;
  if (!connect_sock(c)) return false;
  bool ok = want_ssl ? ssl_login(c) : plain_login(c);
  c->encrypt = want_ssl ? 1 : 0;
  if (!ok) {
    close_sock(c);
    return false;
  }
  c->send_len = 0;
  return true;
}

void dl_close(RDBC *c) {
  if (!c) return;
  close_sock(c);
  delete c;
}

// Unlike dl_close it keeps the record, so results that point to it stay valid and dl_reconnect can
// open it again.
void dl_abandon(RDBC *c) {
  if (c) close_sock(c);
}

void zm_encrypt_buff(RDBC *c, void *bytes, int n) {
  if (c->enc_ctx) xor_stream(c->enc_ctx, (uint8_t *)bytes, n);
}
void zm_decrypt_buff(RDBC *c, void *bytes, int n) {
  if (c->dec_ctx) xor_stream(c->dec_ctx, (uint8_t *)bytes, n);
}

// Small pieces are gathered in the send buffer and leave with dl_flush or when the next piece
// would fill it. They are encrypted as they enter, which keeps the keystream in sending order.
void dl_send(RDBC *c, const void *bytes, int n) {
  if (n <= 0) return;
  if (n <= DL_SEND_DIRECT) {
    if (c->send_len + n >= DL_SEND_BUF) dl_flush(c);
    memcpy(c->send_buf + c->send_len, bytes, (size_t)n);
    if (c->encrypt) zm_encrypt_buff(c, c->send_buf + c->send_len, n);
    c->send_len += n;
    return;
  }
  // Encryption works in place and the caller's bytes are const, hence the copy.
  std::vector<char> copy((const char *)bytes, (const char *)bytes + n);
  // Queued bytes were encrypted earlier and must leave first, or the peer would decrypt out of
  // step.
  dl_flush(c);
  if (c->encrypt) zm_encrypt_buff(c, copy.data(), n);
  send_or_raise(c, copy.data(), n);
}

void dl_flush(RDBC *c) {
  if (c->send_len == 0) return;
  int n = c->send_len;
  // Reset before the send, so bytes whose sending failed are not sent again by a later flush.
  c->send_len = 0;
  send_or_raise(c, c->send_buf, n);
}

void dl_read(RDBC *c, void *buf, int n) {
  if (n <= 0) return;
  if (!read_raw(c, buf, n)) zm_raise(ERROR, ERR_ABORT);
  if (c->encrypt) zm_decrypt_buff(c, buf, n);
}

// Takes the four bytes as they arrive, without decrypting and without moving the receive stream;
// NetReadI4 is the form that decrypts.
int32_t dl_recv_int(RDBC *c) {
  uint8_t b[4];
  if (!read_raw(c, b, 4)) zm_raise(ERROR, ERR_ABORT);
  return (int32_t)be32(b);
}

int32_t NetReadI4(RDBC *c) {
  uint8_t b[4];
  dl_read(c, b, 4);
  return (int32_t)be32(b);
}

int64_t NetReadI8(RDBC *c) {
  uint8_t b[8];
  dl_read(c, b, 8);
  return (int64_t)((uint64_t)be32(b) << 32 | be32(b + 4));
}

// The length excludes the terminating zero although that is sent: "select 1" goes out as '?',
// length 8, 9 bytes of text and four zero bytes, 18 in all. The caller owns the returned result.
DBLkResult *dl_direct_execute(RDBC *c, const char *sql) {
  int32_t n = (int32_t)strlen(sql);
  uint8_t head[5] = {'?', (uint8_t)(n >> 24), (uint8_t)(n >> 16), (uint8_t)(n >> 8), (uint8_t)n};
  dl_send(c, head, 5);
  dl_send(c, sql, n + 1);
  uint8_t none[4] = {0, 0, 0, 0};
  dl_send(c, none, 4);
  dl_flush(c);
  return recv_results(c);
}

// Counts and messages are gathered until 'K' closes the reply. A column list returns at once, with
// the rows still on the wire for dl_next_record.
DBLkResult *recv_results(RDBC *c) {
  auto *r = new DBLkResult;
  r->conn = c;
  try {
    for (;;) {
      char m = 0;
      dl_read(c, &m, 1);
      switch (m) {
        case 'A': {
          int32_t n = read_len(c, DL_MAX_COLS);
          r->cols.resize((size_t)n);
          for (DlCol &col : r->cols) {
            read_text(c, col.name, DL_MAX_NAME);
            col.type_id = NetReadI4(c);
            col.preci_scale = NetReadI4(c);
            col.flags = NetReadI4(c);
          }
          r->is_ok = 1;
          r->kind = 2;
          r->col_num = n;
          r->cells.assign((size_t)n, ZMVar{});
          // The row points into the cells, so the vector must not be resized afterwards.
          r->row = Record((uint16_t)n, r->cells.data());
          return r;
        }
        case '&': {
          char skip[8];
          // The eight bytes are not used, but must be read for the next message byte to be found.
          dl_read(c, skip, 8);
          r->is_ok = 1;
          break;
        }
        case 'D': r->delete_num = NetReadI4(c); r->kind = 4; break;
        case 'U': r->update_num = NetReadI4(c); r->kind = 3; break;
        case 'I': {
          std::string info;
          read_text(c, info, DL_MAX_MSG);
          // Copies 28 bytes at most; a longer text is cut.
          memcpy(r->insert_info, info.data(), info.size() < 28 ? info.size() : 28);
          r->kind = 1;
          break;
        }
        case 'E': case 'F': {
          std::string msg;
          read_text(c, msg, DL_MAX_MSG);
          set_err(r, msg);
          r->is_ok = 0;
          break;
        }
        case 'K':
          r->at_end = 1;
          clear_err(r);
          return r;
        default: break;
      }
    }
  } catch (...) {
    // Frees the half-filled result before the error goes on; the connection stays with the caller.
    delete r;
    throw;
  }
}

// Returns the same Record each time, so its values last only until the next call. Null means the
// end when at_end is set, and otherwise an error message, stored in err_msg.
Record *dl_next_record(DBLkResult *r) {
  if (r->at_end) return nullptr;
  RDBC *c = r->conn;
  char m = 0;
  dl_read(c, &m, 1);
  switch (m) {
    case 'R':
      // Values come in column order without a count, so the column list alone decides how many are
      // read.
      for (int i = 0; i < r->col_num; ++i) read_value(r, r->cols[(size_t)i], &r->cells[(size_t)i]);
      return &r->row;
    case 'T': {
      r->sync_trans_id = NetReadI8(c);
      r->sync_pos = NetReadI8(c);
      char drop;
      // This last byte is read and dropped, so that the next reply starts at its own first byte.
      dl_read(c, &drop, 1);
      r->at_end = 1;
      return nullptr;
    }
    case 'E': case 'F': {
      std::string msg;
      read_text(c, msg, DL_MAX_MSG);
      set_err(r, msg);
      r->is_ok = 0;
      return nullptr;
    }
    default:
      r->at_end = 1;
      return nullptr;
  }
}

// An error message gives null without setting at_end, so reading goes on past it. A lost
// connection ends the loop by raising from dl_read.
void dl_drain(DBLkResult *r) {
  while (!r->at_end) {
    if (dl_next_record(r)) continue;
    if (r->at_end) break;
  }
}

int32_t dl_get_col_num(const DBLkResult *r) { return r->col_num; }

// The pointer belongs to the result and lasts as long as it does; an index out of range gives
// null.
const char *dl_get_col_name(const DBLkResult *r, int i) {
  return i >= 0 && i < r->col_num ? r->cols[(size_t)i].name.c_str() : nullptr;
}

int32_t dl_get_col_typeid(const DBLkResult *r, int i) {
  return i >= 0 && i < r->col_num ? r->cols[(size_t)i].type_id : 0;
}

const char *dl_get_col_type_name(const DBLkResult *r, int i) {
  int32_t t = dl_get_col_typeid(r, i);
  // An index out of range arrives here as type 0 and so gets the fallback name, as do ids outside
  // the type table.
  if (t >= 1 && t < SYS_DTYPE_NUM) {
    TType *tt = get_type_by_id(t);
    if (tt && tt->name) return tt->name;
  }
  return "UNKNOW";
}
