// The information lists of SHOW, sent straight to the session as result
// sets ("A", the columns, then "R" and the values per row; list_reply.h):
// each sends its header and then one row per item, or no row when it
// finds nothing. Texts go out in the session's client character set,
// numbers and times through their type's client output.
//
// Counters nobody keeps on this node yet (client requests, network bytes
// sent, locks held per mode, cluster messages) go out as NULL rather than
// as a number nobody counted.
//
// Errors (before anything is sent): 562 when the host's name or addresses
// cannot be read, 563 when the session's database is not cached.
// Concurrency: counters and the node table are read value by value
// without locks.
#pragma once

#include <cstddef>
#include <cstdint>

struct DBC;
struct CluNode;

void send_mem_state(DBC *s);
void send_db_info(DBC *s);
void send_server_info(DBC *s);
void send_exclude_errno(DBC *s);
void send_run_info(DBC *s);
void send_variable_info(DBC *s);
void send_charsets_info(DBC *s);
void send_cluster_info(DBC *s);
void send_ctl_info(DBC *s);
// The global stores in use, from the acting master of the current
// database's group over pipe code 6: GSTO_NO, HEAD_NO (the head-or-tail
// field as stored), NEXT_NO, SPLIT_NUM, STORE_STA, STORE_NUM, NODE_ID1-3,
// STORE_NO1-3. No rows when the group has no master to ask.
void send_gstores_info(DBC *s);
// The encryptors but the system's own: ID, NAME and a NULL KEYS (no key
// byte is ever listed).
void send_encryptor_info(DBC *s);
// The calling thread's session's cursors (s is that session), through the
// walk the statement layer fills (245 until it does).
void send_cursors_info(DBC *s);
using CursorEach = void (*)(void *arg, const char *name, int32_t type, bool for_update, bool opened);
using CursorWalk = void (*)(CursorEach each, void *arg);
// Filled by: stmt/sess/sess_stmt.cpp `fill_sess_doors`.
void set_cursor_walk(CursorWalk walk);
// The installed function (the start-up check of the doors).
CursorWalk cursor_walk_now();
// One row per setting of the settings table after the caller's header:
// name, "T", "R/W", description.
void show_setups(DBC *s);

// The host's name and its IPv4 addresses (network byte order) for
// SERVER_INFO. The default asks the resolver; tests install their own.
// Filled by: none: a seam; its default is the resolver, and only tests
// replace it.
struct HostLookup {
  bool (*host_name)(char *buf, size_t size);
  // Fills up to `max` addresses; the count, or -1 when the name does not
  // resolve.
  int (*addresses)(const char *host, uint32_t *out, int max);
};
// Null restores the resolver.
void set_host_lookup(const HostLookup *h);

// A node's gates as "a.b.c.d:port" joined by ","; a gate of another node
// that is not alive is marked "(invalid)". Into out (at least 512 bytes).
void node_addr_list(const CluNode &n, char *out, size_t size);

// The control file's redo position, 0 for none (-1).
inline int64_t ctl_xpos(int64_t pos) { return pos == -1 ? 0 : pos; }
// A redo position's file number, 0 for none (-1) or no file size.
inline int32_t ctl_xfn(int64_t pos, int64_t file_size) {
  return pos == -1 || file_size <= 0 ? 0 : (int32_t)(pos / file_size);
}

// The run counters of SHOW RUN_INFO and SYS_RUN_INFO, in column order
// after the time; `known` false for a counter nobody keeps (NULL). The
// front end's figures come from its caller (the listener's header cannot
// share a unit with the transaction header): bytes received, counted only
// by the poll receivers, bytes sent and requests served.
inline constexpr int RUN_INFO_NUM = 29;
struct RunCounter {
  const char *name;
  int type_id;       // 5 INTEGER or 6 BIGINT
  int64_t value;
  bool known;
};
struct NetRunFigures {
  int64_t requests;
  int64_t net_read;
  bool net_counted;
  int64_t net_sent;
};
NetRunFigures net_run_figures();
void read_run_counters(RunCounter out[RUN_INFO_NUM], const NetRunFigures &net);
