// The TCP session pool and the socket I/O operations of a TCP session.
//
// Records are allocated once (create_tcp_pool) and recycled: taken from the
// end of the free list holding the longest-free record, returned at the
// other end. A record goes back only when its count of references (the
// open session's own and one per find_dbc holder) reaches 0: a close while
// a lookup holds it closes the socket and releases the locks at once, and
// leaves the context and transaction record to the last holder.
//
//   create_tcp_dbc(sock, ip)   listener: a zeroed record, slots, defaults,
//                              a transaction record, a memory context
//   free_tcp_dbc(s)            a connection that never logged in
//   delete_tcp_dbc(s)          a session: cursors, transaction, locks,
//                              quota count, ciphers, context, socket; a
//                              kill of its transaction in progress is
//                              waited for first
//
// The receive thread leaves the first chunk of a request in in_buf
// (decrypted) and reads consume it; sends collect output in out_buf, so
// bytes the client sent behind the request stay readable while the reply
// goes out. tcp_test_in counts them with those still in the socket. Only
// one thread uses a session's I/O at a time (dbc.h).
//
// Errors: a broken read raises 572, a failed send or flush 574, both at
// level 8 after alive = 0 and kill_flag = 10. tcp_pool_spin guards the free
// list and session_seed.
#pragma once

#include <cstdint>

#include "base/mutex.h"
#include "net/dbc.h"

extern Mutex tcp_pool_spin;
extern int32_t g_max_user_num;   // pool records and client connections

void create_tcp_pool(int count);
TcpDBC *create_tcp_dbc(int sock, uint64_t ip) EXCLUDES(tcp_pool_spin);
void free_tcp_dbc(DBC *s) EXCLUDES(tcp_pool_spin);
// References of a lookup (sess_mgr.h DbcRef); the last one gives the
// record back to the pool.
void pin_dbc(DBC *s);
void unpin_dbc(DBC *s) EXCLUDES(tcp_pool_spin);
void delete_tcp_dbc(DBC *s) EXCLUDES(tcp_pool_spin);
int tcp_free_count() EXCLUDES(tcp_pool_spin);

int tcp_read(DBC *s, void *buf, int n);
int tcp_send(DBC *s, const void *bytes, int n);
int tcp_flush(DBC *s);
int tcp_test_in(DBC *s);
int tcp_take_stop(DBC *s);
void set_dbc_state(DBC *s, int state);
int tcp_close(DBC *s);

// Releases what a session's login and cipher hold: both cipher states
// (wiped), the RSA key and the password digest.
void wipe_dbc_secrets(DBC *s);

// Hook run by delete_tcp_dbc before the transaction is ended: closes the
// session's cursors, tables and prepared statements (the statement layer
// registers it; none until then).
using DbcCloseHook = void (*)(DBC *s);
// Filled by: stmt/sess/sess_stmt.cpp `fill_sess_doors`.
void set_dbc_close_hook(DbcCloseHook fn);
// The installed function (the start-up check of the doors).
DbcCloseHook dbc_close_hook_now();
