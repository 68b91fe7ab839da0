// The session record `DBC` and its TCP form `TcpDBC`.
//
// Every request, reply and cursor of a session reaches the client through
// the record's six operation slots (read, send, set_state, test_in, flush,
// close), so code above writes results without knowing whether a socket
// lies behind them. TCP records come from the pool of tcp_pool.h; internal
// sessions (jobs, scripts) from new_null_dbc.
//
// State byte (DBC_*): 0 new, 1 logging in, 2 idle, 3 suspect (readable once
// with no bytes), 4 busy (a request is queued or running).
//
// Concurrency. The receive thread that owns a session uses its I/O only
// while the session is new or idle (states 0, 2, 3); in state 1 the task
// worker running its login step does, from state 4 on the one running its
// request. Fields other threads change
// (`kill_flag`, `encry_id`, `policy`, `user_name`, `quota`, `link`) are
// written under net_mutex[recv_thread] (sess_mgr.h). `state`, `visit_time`,
// `alive` and `kill_flag` are read by the receive thread and the dead-session
// job while the worker writes them: atomics, each value standing alone
// (relaxed; the mutex or the task hand-off orders the rest).
#pragma once

#include <atomic>
#include <cstdint>

#include "catalog/auth/quota_ctl.h"
#include "text/md5.h"

struct DBC;
struct CharSet;
struct MemCtx;
struct TransCtl;
struct TuringCtx;

// Link of a session in one list; `owner` is null for a list head. A session
// is in no list when next is null.
struct DbcLink {
  DbcLink *next;
  DbcLink *prev;
  DBC *owner;
};


enum DbcState : int8_t {
  DBC_NEW = 0,
  DBC_LOGIN = 1,
  DBC_IDLE = 2,
  DBC_SUSPECT = 3,
  DBC_BUSY = 4,
};

inline constexpr int8_t KILL_CLOSE = 10;   // close once the running request ends
inline constexpr int32_t DBC_KIND_SERVER = 2;
inline constexpr int32_t HAS_IP_TCP = 1;
inline constexpr int32_t HAS_IP_INTERNAL = 3;
inline constexpr int DBC_NAME_LEN = 128;

struct DBC {
  int32_t kind;
  DbcLink pool_link;       // free list of the TCP pool (tcp_pool_spin)
  DbcLink link;            // a session list of sess_mgr.h (net_mutex)

  int (*read)(DBC *s, void *buf, int n);
  int (*send)(DBC *s, const void *bytes, int n);
  void (*set_state)(DBC *s, int state);
  int (*test_in)(DBC *s);
  // A long result's stop: 1 when the client's next byte is ".", which is
  // taken; any other byte stays for the next request (0, as for none).
  int (*take_stop)(DBC *s);
  int (*flush)(DBC *s);
  int (*close)(DBC *s);

  uint8_t char_results;
  uint8_t return_schema;
  uint8_t return_rowid;
  uint8_t return_refcur_id;
  uint8_t return_lob_descri;
  uint8_t empty_str_as_null;
  uint8_t logged_on;
  int32_t compatible_mode;
  const CharSet *client_charset;
  const CharSet *db_charset;
  char date_format[32];
  uint32_t db_id;
  int32_t user_id;
  int32_t curr_user_id;
  int32_t schema_id;
  int8_t user_flag;
  uint8_t found;
  uint8_t cur_open;        // SQL%ISOPEN: a PL cursor opened since the last PL CLOSE
  int32_t row_count;
  int32_t has_ip;          // HAS_IP_TCP or HAS_IP_INTERNAL
  uint64_t ip;             // peer IPv4 address, first octet in bits 24-31
  uint32_t session_id;
  int64_t start_time;      // seconds; 0 before the login
  std::atomic<int64_t> visit_time;  // seconds
  MemCtx *mem;
  QuotaCtl quota;
  int32_t recv_thread;     // session_id % tcp_thd_num
  int32_t dbc_no;          // 1-based pool slot, kept across reuse
  int32_t proc_language;
  int32_t optimizer_mode;
  int32_t optimizer_level;
  int8_t trusted;
  std::atomic<int8_t> state;
  std::atomic<int8_t> alive;
  std::atomic<int8_t> kill_flag;
  // The running request reads the client data stream and finishes by
  // itself when the client hangs up (a cut import commits what it had):
  // the receive thread then only marks the session dead. Also set while
  // a worker, its request answered, waits for the client's next one
  // (req_next.h). Set and cleared by the request's own thread.
  std::atomic<bool> own_hangup;
  // 1 while the session is open, + 1 per holder of a find_dbc lookup; the
  // record goes back to the pool when the count reaches 0 (tcp_pool.h).
  std::atomic<int32_t> refs;
  uint8_t released;        // closed; what is left waits for the last holder
  int32_t client_version;
  char user_name[DBC_NAME_LEN];
  char curr_user_name[DBC_NAME_LEN];
  // The login password is not kept: its digest is, for re-checking the
  // login when the session moves to another database.
  uint8_t pwd_digest[MD5_DIGEST_LEN];
  char charset_name[32];
  char time_zone[44];
  void *contexts;          // SessCtxEntry list (sess_mgr.h), newest first
  void *sess_vars;         // SessVar list (sess_vars.h), newest first
  void *lob_ids;           // locators sent (sess_lobs.h), or null
  int32_t encry_id;
  // The security label (level << 48 | categories): set at login and by USE
  // from the user's, changed for live sessions by the user-label notices;
  // the serving worker reads it while another thread may store it.
  std::atomic<uint64_t> policy;
  uint32_t filter_policy;
  void *pkg_instances[32];
  void *prepares;
  void *open_tables;
  void *cursors;
  void *proc_cursors;
  // The PL debugger's record (pl/runtime/tracer.h): written under its
  // trace lock, read by the interpreter's per-instruction test without it.
  std::atomic<void *> tracer;
  void *dyn_stmts;         // dynamic SQL statements of the PL package (pl/builtins/bldin_dbms.h)
  TransCtl *trans;
  uint32_t iso_level;
  uint32_t lock_timeout;
  uint8_t auto_commit;
  uint8_t strict_commit;
  uint8_t encrypted;
  uint8_t rsa_d[32];
  uint8_t rsa_n[32];
  TuringCtx *recv_cipher;
  TuringCtx *send_cipher;
};

inline constexpr int IO_BUF_LEN = 2048;
// A piece larger than this bypasses out_buf once pending output is sent.
inline constexpr int IO_DIRECT_LEN = 1536;

struct TcpDBC : DBC {
  int32_t sock;            // 0 none
  int32_t out_len;         // pending output at the start of out_buf (encrypted when encrypted)
  int32_t in_pos;          // received bytes in in_buf: [in_pos, in_end)
  int32_t in_end;
  // The receive thread saw input while the session was busy and stopped
  // watching its socket; the request thread that answers clears it and
  // wakes the receive thread (sequentially consistent with `state`:
  // tcp_listen.cpp, set_dbc_state).
  std::atomic<bool> recv_parked;
  // Apart, so that a reply never overwrites what the client sent behind
  // the request (a '.' that stops a long result, in the same packet).
  char in_buf[IO_BUF_LEN];
  char out_buf[IO_BUF_LEN];
};

// Bytes left in in_buf behind the request just served: what the client
// sent after it in the same write (its next requests, control bytes).
inline int kept_bytes(const TcpDBC *t) { return t->in_end > t->in_pos ? t->in_end - t->in_pos : 0; }

// The session whose request the calling thread runs (Thd::dbc), or null.
DBC *curr_dbc();

// An internal session (jobs, scripts): a zeroed record from mem (net_mem
// when null) with its own 2 KiB-piece context and a transaction record;
// output is accepted and dropped, no input ever waits, close does nothing.
// The caller gives it a database and user and links it into
// dbc_null_list of its receive thread.
DBC *new_null_dbc(MemCtx *mem);
