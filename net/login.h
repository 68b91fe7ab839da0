// Login: parsing the login text, the password check and turning an accepted
// connection into a ready session (build_tcp_dbc).
//
// Login text: "LOGIN" or "HELLO", then KEY=value words (blanks and "="
// separate; a value with blanks is quoted with single quotes). Texts of 15
// bytes or fewer are empty. Replies: "K" ("N" 0 0 0 0 "K" for VERSION
// 301), or the error frame "Illegal user." / "Cann't open database:<db>",
// or the connection is closed without a word (see build_tcp_dbc).
//
// The password travels in the login text: in clear on a plain connection,
// under the session cipher after "~ssl~" (sess_cipher.h). The session keeps
// only its digest; the text buffer is wiped after the login.
//
// Runs on a task worker (run_tcp_login, tcp_listen.h): the receive thread
// reads the message and hands the session over. The password's check runs
// without a lock, so logins scale with the workers; the session's fields
// change under its receive thread's net_mutex entry.
#pragma once

#include <cstdint>

struct DBC;

inline constexpr int LOGIN_BUF_LEN = 1024;
inline constexpr int LOGIN_TEXT_MAX = 127;

struct SessionParam {
  int32_t version;
  const char *database;
  const char *user;
  const char *password;
  const char *encryptor;
  const char *charset;
  const char *time_zone;
  char time_format[32];
  const char *iso_level;
  int32_t lock_timeout;
  int32_t language;
  int32_t optimizer_mode;
  int32_t optimizer_level;
  uint8_t auto_commit;
  uint8_t strict_commit;
  uint8_t char_results;
  uint8_t return_rowid;
  uint8_t return_schema;
  uint8_t return_cursor_id;
  uint8_t lob_descriptor;
  uint8_t empty_str_as_null;
  int32_t compatible_mode;
  bool has_iso_level;
  bool has_time_zone;
};

// Parses text (len bytes, edited in place, zero-terminated at len) into p.
// Texts are converted to UTF-8 into the current memory context. Returns
// false when the text counts as empty (short, no LOGIN/HELLO, unknown
// CHAR_SET): p is then all zero.
bool split_login(char *text, int len, SessionParam *p);

// Checks the login of s with text and answers the client. True when the
// session is ready (state 2); otherwise the connection is gone (unlinked and
// given back). lock_held: the caller holds net_mutex[s->recv_thread] (the
// password is then checked under it too).
bool build_tcp_dbc(DBC *s, char *text, int len, bool lock_held);

// The login step of a session that has not logged in, whose message the
// receive thread read into its buffer (state 1): the "~ssl~" key
// exchange, after which the receive thread waits for the encrypted login,
// or the login itself. Run by the client-request task on a worker,
// holding no lock; true while the connection lives. A fault in the step
// closes the connection as any failure does.
bool run_tcp_login(DBC *s);

// The password check: the user's id, or 0 when refused. The _digest form
// takes the password's MD5 digest (a session's kept one, for re-checks).
int32_t check_login(DBC *s, int32_t db_id, const char *user, const char *password, uint64_t ip);
int32_t check_login_digest(DBC *s, int32_t db_id, const char *user, const uint8_t *digest, uint64_t ip);

// The error message frame: "F", a 4-byte big-endian length, the text.
void send_error_frame(DBC *s, const char *text);

// ISO_LEVEL words: 1..4, 0 for an unknown level.
int iso_level_of(const char *text);
