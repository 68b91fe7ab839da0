// The client side of the wire protocol, spoken by database links to
// another server of this system: the link connection `RDBC`, login (plain
// or with the "~ssl~" exchange), buffered and enciphered sending, reading,
// one statement's request, and its reply as a `DBLkResult` with rows of
// value cells.
//
// Wire (numbers big-endian):
//   login       plain: the login text and its zero byte, one raw write;
//               "~ssl~": e and n (32 bytes each, least significant first)
//               come back, then one write of the RSA block of the session
//               key and one 32-byte block per 30 text bytes, each ending
//               0x07 0x07; the reply byte "K" means logged in
//   request     "?" i32 n, n text bytes and a zero byte, i32 0
//   reply       "A" i32 n, n times (i32 L, name, i32 type, i32 precision
//               word, i32 attributes); "&" 8 bytes; "D"/"U" i32 count;
//               "I" i32 L, L bytes; "E"/"F" i32 L, text; "K" end
//   rows        "R" then per column i32 L and L bytes (0 is NULL);
//               "T" i64 transaction bound, i64 position, one byte: the
//               end of a snapshot stream
//
// Text values arrive in the link's character set and are kept in the
// thread's database set, as every text cell is.
//
// The remote server is not trusted: column counts, name, message and value
// lengths are bounded (570) before anything is allocated or read.
//
// The "~ssl~" exchange guards only against a passive listener: the
// server's 256-bit key is not authenticated and the keystream is keyed
// alike in both directions. Links belong on a trusted network.
//
// A connection and its results are used by one thread. The password is
// kept only while the record lives and is wiped when it is closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/heap/row_image.h"
#include "types/zm_var.h"

struct CharSet;
struct TuringCtx;

// Connecting or logging in through a link failed (with the link name).
inline constexpr int ERR_LINK_CONNECT = 1167;
inline constexpr int DL_SEND_BUF = 2048;
inline constexpr int DL_RECV_BUF = 16384;   // bytes received ahead of the reader
inline constexpr int DL_SEND_DIRECT = 1024;   // larger messages go out in their own write
inline constexpr int DL_LOGIN_TRIES = 5;
// Bounds on what a reply may announce.
inline constexpr int DL_MAX_COLS = 1023;
inline constexpr int DL_MAX_NAME = 1024;
inline constexpr int DL_MAX_MSG = 65536;
inline constexpr int DL_MAX_NUMERIC = 63;

struct RDBC {
  const CharSet *client_charset = nullptr;
  std::string host, db_name, user, password;
  std::string char_set, time_zone, iso_level;
  bool has_char_set = false, has_time_zone = false, has_iso_level = false;
  int32_t lock_timeout = 0;
  uint32_t ip_addr = 0xFFFFFFFFu;   // network order once resolved
  uint16_t port = 0;
  int sock = 0;
  uint8_t encrypt = 0;
  uint8_t auto_commit = 0;
  uint8_t rsa_exp[32] = {};
  uint8_t rsa_mod[32] = {};
  TuringCtx *dec_ctx = nullptr;
  TuringCtx *enc_ctx = nullptr;
  char send_buf[DL_SEND_BUF];
  int32_t send_len = 0;
  char recv_buf[DL_RECV_BUF];   // received, not yet deciphered or read
  int32_t recv_pos = 0, recv_len = 0;
  ~RDBC();
};

struct DlCol {
  std::string name;     // in the link's character set
  int32_t type_id = 0;
  int32_t preci_scale = 0;
  int32_t flags = 0;
};

// One reply. The current row's cells belong to the result and stay valid
// until the next dl_next_record or the result's end.
struct DBLkResult {
  RDBC *conn = nullptr;
  uint8_t is_ok = 1;
  uint8_t at_end = 0;
  int32_t col_num = 0;
  std::vector<DlCol> cols;
  char *err_msg = nullptr;          // the last "E"/"F" text, or null
  int32_t kind = 0;                 // 1 "I", 2 "A", 3 "U", 4 "D"
  int32_t update_num = 0;
  int32_t delete_num = 0;
  uint8_t insert_info[28] = {};
  int64_t sync_trans_id = 0;
  int64_t sync_pos = 0;
  std::vector<ZMVar> cells;
  Record row;
  std::string scratch;
  ~DBLkResult();
};

// Logs in, trying up to 5 times 1 ms apart; null when every try failed.
// Null texts are left out of the login text.
RDBC *dl_login(const char *host, uint16_t port, const char *db, const char *user, const char *password,
               const char *charset, const char *time_zone, const char *iso_level, int32_t lock_timeout,
               bool auto_commit, bool encrypt);
// A fresh connection and login; true on the reply "K".
bool dl_reconnect(RDBC *c);
void dl_close(RDBC *c);
// Drops the connection of a reply left unread; dl_reconnect makes it
// again.
void dl_abandon(RDBC *c);

void dl_send(RDBC *c, const void *bytes, int n);
void dl_flush(RDBC *c);
// Exactly n bytes, deciphered when the link is enciphered; error 1 when
// the peer is gone.
void dl_read(RDBC *c, void *buf, int n);
int32_t dl_recv_int(RDBC *c);
int32_t NetReadI4(RDBC *c);
int64_t NetReadI8(RDBC *c);
void zm_encrypt_buff(RDBC *c, void *bytes, int n);
void zm_decrypt_buff(RDBC *c, void *bytes, int n);

// Sends one statement and reads its reply up to the rows or the end.
DBLkResult *dl_direct_execute(RDBC *c, const char *sql);
DBLkResult *recv_results(RDBC *c);
// The next row, or null at the end (at_end set) or after an error message
// (is_ok 0).
Record *dl_next_record(DBLkResult *r);
// Reads what is left of the reply, so the connection can take the next
// request.
void dl_drain(DBLkResult *r);

int32_t dl_get_col_num(const DBLkResult *r);
const char *dl_get_col_name(const DBLkResult *r, int i);
int32_t dl_get_col_typeid(const DBLkResult *r, int i);
const char *dl_get_col_type_name(const DBLkResult *r, int i);

// Spreads n bytes of `text` into 32-byte blocks of 30 bytes and 0x07 0x07
// at `out` (room for 32 * ceil(n / 30)); the bytes written.
int insert_c7(const char *text, int n, uint8_t *out);
// The login text of the link, as sent.
std::string dl_login_text(const RDBC *c);
