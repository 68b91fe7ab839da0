// The information lists of SHOW (show_lists.h).
#include "net/show_lists.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/user_login.h"
#include "catalog/core/cache_db.h"
#include "catalog/systab/vt_storage.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pe/clu_pe.h"
#include "cluster/setup/clu_setup.h"
#include "net/dbc.h"
#include "net/sess_mgr.h"
#include "net/sys_vars.h"
#include "net/tcp_listen.h"
#include "runtime/log.h"
#include "runtime/sga.h"
#include "runtime/sys_state.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/file/ctl_file.h"
#include "storage/file/data_file.h"
#include "storage/log/xlog.h"
#include "storage/space/encryptor.h"
#include "text/charset.h"
#include "types/bool_type.h"
#include "types/date_type.h"
#include "types/int_type.h"
#include "types/list_reply.h"
#include "types/sess_io.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

inline constexpr int ERR_NO_HOST_INFO = 562;
inline constexpr int ERR_NO_DB_INFO = 563;
inline constexpr int PROTO_VERSION = 22001;
// Bounds the address array of send_server_info, and with it the rows of one answer.
inline constexpr int MAX_HOST_ADDRS = 64;

void put_i4(DBC *s, int32_t v) {
  ZMVar x{};
  var_set_scalar<int32_t>(&x, v);
  int_output(&x, s);
}
void put_i8(DBC *s, int64_t v) {
  ZMVar x{};
  var_set_scalar<int64_t>(&x, v);
  long_output(&x, s);
}
// A DATETIME from microseconds since 1970.
void put_dt(DBC *s, int64_t us) {
  ZMVar x{};
  var_set_scalar<int64_t>(&x, us);
  datetime_output(&x, s);
}
// A boolean travels as a one-character text, not as a number.
void put_bool(DBC *s, bool v) { sess_send_value(s, v ? "T" : "F", 1); }
// NULL is a bare four-byte zero with no value bytes after it.
void put_null(DBC *s) { NetSendI4(s, 0); }

bool resolver_host_name(char *buf, size_t size) {
  if (gethostname(buf, size) != 0) return false;
  // gethostname need not end a name it had to cut, so the last byte is forced to NUL. The size
  // must therefore be at least 1.
  buf[size - 1] = 0;
  return true;
}

// Returns -1 only when the lookup itself fails. Repeated addresses are dropped and the order of
// the resolver is kept; addresses past max are ignored.
int resolver_addresses(const char *host, uint32_t *out, int max) {
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0) return -1;
  int n = 0;
  for (addrinfo *a = res; a && n < max; a = a->ai_next) {
    uint32_t ip = ((sockaddr_in *)a->ai_addr)->sin_addr.s_addr;
    bool seen = false;
    // A linear search through the addresses kept so far is enough, since the caller's max is 64.
    for (int i = 0; i < n; ++i) seen = seen || out[i] == ip;
    if (!seen) out[n++] = ip;
  }
  freeaddrinfo(res);
  return n;
}

const HostLookup resolver = {resolver_host_name, resolver_addresses};
// Starts at the resolver and set_host_lookup turns null back into it, so readers can use the
// pointer without a null check.
std::atomic<const HostLookup *> host_lookup{&resolver};
// Stays null until the statement layer installs its walk, so each reader has to test it.
std::atomic<CursorWalk> cursor_walk{nullptr};

// The address is in network byte order, so its bytes in memory are already in printing order on
// any machine. The out buffer needs 16 bytes: four three-digit numbers, three dots and the NUL.
void dotted(uint32_t net_ip, char *out) {
  const auto *b = (const uint8_t *)&net_ip;
  snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// Caps a 64-bit count for an INTEGER column: 3000000000 goes out as 2147483647 instead of wrapping
// to a negative number. Only the upper side is capped.
int32_t min0(int64_t v) { return v > INT32_MAX ? INT32_MAX : (int32_t)v; }

}  // namespace

// The release store pairs with the acquire loads of the readers, so whatever the installer
// prepared before this call is visible to a thread that sees the pointer.
void set_cursor_walk(CursorWalk walk) { cursor_walk.store(walk, std::memory_order_release); }

// Only the pointer is kept, so the caller's HostLookup must outlive its use here.
void set_host_lookup(const HostLookup *h) { host_lookup.store(h ? h : &resolver, std::memory_order_release); }

// Keeps pos below size throughout, so size - pos never wraps. The text is NUL-terminated from the
// start, and a node without gates gives an empty one.
void node_addr_list(const CluNode &n, char *out, size_t size) {
  size_t pos = 0;
  out[0] = 0;
  for (int k = 0; k < msg_gate_num && k < MSG_GATE_MAX; ++k) {
    const CluGate &g = n.gates[k];
    char ip[16];
    dotted((uint32_t)g.addr, ip);
    // This node's own gates are never marked, whatever their alive flag says.
    bool invalid = n.id != my_node_id && !g.alive.load(std::memory_order_relaxed);
    int w = snprintf(out + pos, size - pos, "%s%s:%u%s", k ? "," : "", ip, (unsigned)ntohs(g.port),
                     invalid ? "(invalid)" : "");
    // snprintf returns the length it wanted, so a result of size - pos or more means the entry was
    // cut. pos is then left alone and the loop ends with a terminated text.
    if (w < 0 || (size_t)w >= size - pos) break;   // the rest does not fit
    pos += (size_t)w;
  }
}

// Both sets of figures are read before the header goes out. The names and the values are matched
// by position only, so a new figure must be added at the same place in both lists, and the column
// count changed with them.
void send_mem_state(DBC *s) {
  static const char *const names[] = {"BUFF_SIZE",     "TOTAL_BUFF_NUM", "FREE_BUFF_NUM",
                                      "DIRTY_BUFF_NUM", "LRU_BUFF_NUM",  "SGA_BLK_SIZE",
                                      "TOTAL_SGA_MEM", "FREE_SGA_MEM",   "PEAK_SGA_MEM"};
  ReplyCol cols[9];
  for (int i = 0; i < 9; ++i) cols[i] = {names[i], TID_I4, -1};
  int64_t owned = 0, free_b = 0, dirty = 0, lru = 0;
  get_buffer_info(&owned, &free_b, &dirty, &lru);
  int32_t total = 0, free_s = 0, peak = 0, bs = 0;
  // This call gives the block size last, while the columns show it before the three memory
  // figures; the value list below puts them in column order.
  get_sga_mem_info(&total, &free_s, &peak, &bs);
  reply_head(s, cols, 9);
  reply_row(s);
  // The casts give the braced list a single type, and min0 then brings each value into INTEGER
  // range.
  for (int64_t v : {(int64_t)g_blk_size, owned, free_b, dirty, lru, (int64_t)bs, (int64_t)total, (int64_t)free_s,
                    (int64_t)peak})
    put_i4(s, min0(v));
}

void send_db_info(DBC *s) {
  DBInfo db;
  // The lookup comes before reply_head so that 563 can be raised while nothing has been sent.
  if (!cache_get_dbinfo((int)s->db_id, db)) zm_raise(ERROR, ERR_NO_DB_INFO);
  // The name is an allocated text that this function has to give back. It may be null, in which
  // case "SYS" is shown and there is nothing to free.
  char *owner = get_user_name((int)s->db_id, db.owner);
  static const ReplyCol cols[] = {{"DB_NAME", TID_CHAR, -1},    {"DB_ID", TID_I4, -1},
                                  {"DB_OWNER", TID_CHAR, -1},   {"DB_CHARSET", TID_CHAR, -1},
                                  {"DB_TIMEZ", TID_CHAR, -1}};
  reply_head(s, cols, 5);
  reply_row(s);
  reply_text(s, db.name);
  put_i4(s, db.db_id);
  reply_text(s, owner ? owner : "SYS");
  reply_text(s, db.charset_name);
  reply_text(s, db.time_zone);
  if (owner) mc_free(mc_owner(owner), owner);
}

void send_server_info(DBC *s) {
  // The pointer is loaded once so that the name and the addresses come from the same lookup, even
  // if another is installed meanwhile.
  const HostLookup *h = host_lookup.load(std::memory_order_acquire);
  char host[256];
  uint32_t addrs[MAX_HOST_ADDRS];
  if (!h->host_name(host, sizeof host)) zm_raise(ERROR, ERR_NO_HOST_INFO);
  int n = h->addresses(host, addrs, MAX_HOST_ADDRS);
  // Zero addresses is not an error: the header goes out and no row follows.
  if (n < 0) zm_raise(ERROR, ERR_NO_HOST_INFO);
  static const ReplyCol cols[] = {
      {"SERVER_NAME", TID_CHAR, -1}, {"SERVER_IP", TID_CHAR, -1}, {"SERVER_PORT", TID_I4, -1}};
  reply_head(s, cols, 3);
  // One row per address, with the host name and the port repeated in each.
  for (int i = 0; i < n; ++i) {
    char ip[16];
    dotted(addrs[i], ip);
    reply_row(s);
    reply_text(s, host);
    reply_text(s, ip);
    put_i4(s, listen_port.load());
  }
}

void send_exclude_errno(DBC *s) {
  static const ReplyCol cols[] = {{"ERR_NO", TID_I4, -1}};
  reply_head(s, cols, 1);
  // Error numbers start at 1, and ERR_EXCLUDE_BITS itself is outside the range.
  for (int e = 1; e < ERR_EXCLUDE_BITS; ++e) {
    if (!err_log_excluded(e)) continue;
    reply_row(s);
    put_i4(s, e);
  }
}

NetRunFigures net_run_figures() {
  auto rl = std::memory_order_relaxed;
  // The values are matched to the fields of NetRunFigures by position. Each is loaded on its own,
  // so the figures need not belong to the same instant.
  return {all_req_num.load(rl), net_r_n.load(rl), !use_std_nio, net_w_n.load(rl)};
}

void send_run_info(DBC *s) {
  RunCounter c[RUN_INFO_NUM];
  // read_run_counters fills names and types as well as values, so it has to run before the columns
  // are built.
  read_run_counters(c, net_run_figures());
  ReplyCol cols[RUN_INFO_NUM + 1];
  cols[0] = {"CURR_T", TID_DT, -1};
  // The time takes column 0 and shifts the counters by one: c[0] is column 1, and the 29 counters
  // make 30 columns.
  for (int i = 0; i < RUN_INFO_NUM; ++i) cols[i + 1] = {c[i].name, c[i].type_id, -1};
  reply_head(s, cols, RUN_INFO_NUM + 1);
  reply_row(s);
  put_dt(s, sys_time_us.load(std::memory_order_relaxed));
  for (const RunCounter &r : c) {
    // The known flag is tested first because the value of an unknown counter means nothing. The
    // rest go by the type announced in the header, so an INTEGER is capped and a BIGINT is sent
    // whole.
    if (!r.known)
      put_null(s);
    else if (r.type_id == TID_I4)
      put_i4(s, min0(r.value));
    else
      put_i8(s, r.value);
  }
}

// Sends two result sets, so a client has to read on after the first to get the settings keys.
void send_variable_info(DBC *s) {
  static const ReplyCol cols[] = {{"VAR_NAME", TID_CHAR, -1},
                                  {"IS_GLOBAL", TID_BOOL, -1},
                                  {"ACCESS", TID_CHAR, -1},
                                  {"DESCRI", TID_CHAR, -1}};
  reply_head(s, cols, 4);
  for (const SysVar &v : sys_var_tab) {
    reply_row(s);
    reply_text(s, v.name);
    put_bool(s, v.is_global != 0);
    reply_text(s, v.read_only ? "R" : "R/W");
    reply_text(s, v.description);
  }
  // The settings keys follow as a result set of their own with the same
  // columns.
  reply_head(s, cols, 4);
  show_setups(s);
}

// Only names and descriptions are sent, no values, so secret keys need no masking here as they do
// in SHOW of a single key.
void show_setups(DBC *s) {
  for (const SetupVar &v : g_var) {
    if (!v.addr) continue;   // a section title
    reply_row(s);
    reply_text(s, v.name);
    reply_text(s, "T");
    reply_text(s, "R/W");
    reply_text(s, v.desc ? v.desc : "");
  }
}

void send_charsets_info(DBC *s) {
  static const ReplyCol cols[] = {{"CHARSET_NAME", TID_CHAR, -1},
                                  {"COLLATE_NAME", TID_CHAR, -1},
                                  {"MAX_BYTES", TID_I4, -1},
                                  {"MIN_BYTES", TID_I4, -1},
                                  {"COMMENT", TID_CHAR, -1}};
  reply_head(s, cols, 5);
  for (const CharSet *cs : sys_charsets) {
    // The first null entry ends the table.
    if (!cs) break;
    reply_row(s);
    reply_text(s, cs->charset_name ? cs->charset_name : "");
    reply_text(s, cs->collation_name ? cs->collation_name : "");
    put_i4(s, (int32_t)cs->max_bytes_per_char);
    put_i4(s, (int32_t)cs->min_bytes_per_char);
    reply_text(s, cs->description ? cs->description : "");
  }
}

void send_cluster_info(DBC *s) {
  get_nodes_load();
  static const char *const names[] = {"NODE_ID",      "RACK_NO",   "NODE_IP",  "NODE_TYPE",
                                      "NODE_STATE",   "LPU_NUM",   "STORE_WEIGHT", "STORE_NUM",
                                      "MAJOR_NUM",    "CPU_LOAD",  "PROTO_VERSION", "BOOT_TIME"};
  ReplyCol cols[12];
  // The type follows from the column's index: 2 is the address text, 11 the boot time, all others
  // are INTEGER. Moving a name in the list means changing these numbers too.
  for (int i = 0; i < 12; ++i) cols[i] = {names[i], i == 2 ? TID_CHAR : i == 11 ? TID_DT : TID_I4, -1};
  reply_head(s, cols, 12);
  for (int nid = 1; nid <= clu_node_num; ++nid) {
    const CluNode *n = clu_node(nid);
    // Ids run from 1 to clu_node_num, but a slot may be missing or unused (id 0), so there can be
    // fewer rows than clu_node_num.
    if (!n || n->id == 0) continue;
    char addrs[512];
    node_addr_list(*n, addrs, sizeof addrs);
    reply_row(s);
    put_i4(s, n->id);
    put_i4(s, n->rack);
    reply_text(s, addrs);
    put_i4(s, (int32_t)n->flags.load(std::memory_order_relaxed));
    // The cast reads the state as a signed byte, so a stored 255 is shown as -1.
    put_i4(s, (int8_t)n->state.load());
    put_i4(s, n->lpu);
    put_i4(s, n->weight);
    // The loads are stored in another order than shown: index 1 is STORE_NUM, 2 is MAJOR_NUM and 0
    // is CPU_LOAD.
    put_i4(s, n->loads[1].load(std::memory_order_relaxed));
    put_i4(s, n->loads[2].load(std::memory_order_relaxed));
    put_i4(s, n->loads[0].load(std::memory_order_relaxed));
    // This is the constant of the running program, the same in each row, not a figure read from
    // the node.
    put_i4(s, PROTO_VERSION);
    put_dt(s, n->join_time.load(std::memory_order_relaxed));
  }
}

void send_ctl_info(DBC *s) {
  static const char *const names[] = {"TRANS_ID", "CHKPT_XPOS", "RESTORE_XPOS", "REPAIR_XPOS", "LAST_XFN",
                                      "MIN_RESTORE_XFN", "MIN_REPAIR_XFN", "FIRST_T", "LAST_T"};
  ReplyCol cols[9];
  // Columns 0 to 3 are BIGINT, 4 to 6 INTEGER, and the last two DATETIME; the sends below must
  // keep to this order.
  for (int i = 0; i < 9; ++i) cols[i] = {names[i], i < 4 ? TID_I8 : i < 7 ? TID_I4 : TID_DT, -1};
  auto rl = std::memory_order_relaxed;
  int64_t fsize = x_file_size.load(rl);
  // Each position is loaded once and used for both its XPOS and its XFN column, so the two agree.
  // With a file size of 1000, position 2500 gives file number 2, and -1 gives 0 in both columns.
  int64_t restore = g_ctl_var.restore_xpos.load(rl), repair = g_ctl_var.repair_xpos.load(rl);
  reply_head(s, cols, 9);
  reply_row(s);
  put_i8(s, g_ctl_var.trans_id.load(rl));
  put_i8(s, ctl_xpos(g_ctl_var.chkpt_xpos.load(rl)));
  put_i8(s, ctl_xpos(restore));
  put_i8(s, ctl_xpos(repair));
  put_i4(s, g_ctl_var.last_xfn.load(rl));
  put_i4(s, ctl_xfn(restore, fsize));
  put_i4(s, ctl_xfn(repair, fsize));
  // The stored time is in seconds: the zone offset is added first and the sum then scaled to
  // microseconds. A time of 100 with an offset of 3600 gives 3700000000.
  put_dt(s, (g_ctl_var.first_t.load(rl) + g_sys_timez) * 1000000);
  put_dt(s, (g_ctl_var.last_t.load(rl) + g_sys_timez) * 1000000);
}

void send_cursors_info(DBC *s) {
  static const ReplyCol cols[] = {{"CURSOR_NAME", TID_CHAR, 128},
                                  {"CURSOR_TYPE", TID_I4, -1},
                                  {"FOR_UPDATE", TID_BOOL, -1},
                                  {"IS_OPENED", TID_BOOL, -1}};
  CursorWalk walk = cursor_walk.load(std::memory_order_acquire);
  // Tested before the header, so 245 is raised while nothing has been sent.
  if (!walk) zm_raise(ERROR, ERR_NO_SUPPORT);
  reply_head(s, cols, 4);
  // The callback is a plain function pointer and can capture nothing, so the session reaches it
  // through arg.
  walk(
      [](void *arg, const char *name, int32_t type, bool for_update, bool opened) {
        auto *sess = (DBC *)arg;
        reply_row(sess);
        reply_text(sess, name);
        put_i4(sess, type);
        put_bool(sess, for_update);
        put_bool(sess, opened);
      },
      s);
}

void send_encryptor_info(DBC *s) {
  static const ReplyCol cols[] = {{"ID", TID_I4, -1}, {"NAME", TID_CHAR, -1}, {"KEYS", TID_CHAR, -1}};
  auto list = encryptor_list();
  reply_head(s, cols, 3);
  for (const auto &[id, name] : list) {
    reply_row(s);
    put_i4(s, id);
    reply_text(s, name.c_str());
    put_null(s);
  }
}

void send_gstores_info(DBC *s) {
  static const char *const names[] = {"GSTO_NO",   "HEAD_NO",  "NEXT_NO",  "SPLIT_NUM", "STORE_STA", "STORE_NUM",
                                      "NODE_ID1",  "NODE_ID2", "NODE_ID3", "STORE_NO1", "STORE_NO2", "STORE_NO3"};
  ReplyCol cols[12];
  for (int i = 0; i < 12; ++i) cols[i] = {names[i], TID_I4, -1};
  reply_head(s, cols, 12);
  // The header is already out, and the callback adds one row per store, so a group without a
  // master leaves an empty list.
  read_master_gstores(
      (int)s->db_id,
      [](void *a, const GStore &e) {
        DBC *c = (DBC *)a;
        reply_row(c);
        // The order must match the names above; the values are widened only to share one type in
        // the braced list.
        for (int64_t v : {(int64_t)e.gsto_no, (int64_t)e.head_no, (int64_t)e.next_no, (int64_t)e.split_num(),
                          (int64_t)e.store_sta(), (int64_t)e.store_num(), (int64_t)e.node_id[0],
                          (int64_t)e.node_id[1], (int64_t)e.node_id[2], (int64_t)e.store_no[0],
                          (int64_t)e.store_no[1], (int64_t)e.store_no[2]})
          put_i4(c, (int32_t)v);
      },
      s);
}

CursorWalk cursor_walk_now() { return cursor_walk.load(std::memory_order_acquire); }
