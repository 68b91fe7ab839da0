// libFuzzer target of request framing: the input is what a logged-in
// client sends on its socket (keep-alive bytes, "?", the text length, the
// text, its terminator, the parameter block with its bulk chunks, and the
// next requests), written to one end of a socketpair whose other end is a
// session; the low bit of the first byte also picks the client version
// (1: 301, whose bulk values carry a type byte). The receive thread's step (handle_ready_dbc) and the request
// handler (on a task worker, as in the server) take it round by round
// until the session is closed, as the end of input makes it. Every length
// the client sends must be checked before it is used: AddressSanitizer
// catches reads and writes past what was received, and leaks of the
// session's memory.
//
// Statements parse and are answered with 245 (no dispatcher here). Inputs
// naming a transaction statement (ABORT, BEGIN, COMMIT, ROLLBACK,
// SAVEPOINT) are skipped: those run in the transaction layer, which has no
// redo log here, and are not framing.
//
// Built with -DZAMO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ (target req_fuzz);
// run e.g. ./req_fuzz -max_total_time=30 -max_len=8192 CORPUS, with CORPUS
// a scratch copy of tests/net/fuzz/req_seeds.
#include <fcntl.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "net/dbc.h"
#include "net/net_init.h"
#include "net/sess_mgr.h"
#include "net/tcp_listen.h"
#include "net/tcp_pool.h"
#include "runtime/lwt.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "runtime/thd_init.h"
#include "runtime/thd_mgr.h"
#include "server/req_handler.h"
#include "sql/parser/keywords.h"
#include "storage/sto_thd.h"
#include "storage/txn/sto_thd_hooks.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"
#include "types/conv_matrix.h"
#include "types/registry.h"
#include "types/ttype.h"

namespace {

sem_t handled;
// Requests the worker has taken: one that ended before the receive step
// returned leaves the session idle, and is waited for all the same.
std::atomic<uint64_t> started{0};

void fuzz_client_task(void *data) {
  started.fetch_add(1, std::memory_order_acq_rel);
  request_handler((DBC *)data);
  sem_post(&handled);
}

Thd *env() {
  static Thd *thd = [] {
    init_mem_mgr();
    init_lwt_keys();
    init_charsets();
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
    init_converts_map();
    init_lexer_keyword();
    init_thd_mgr();
    init_sto_thd();
    tcp_thd_num = 1;
    init_session_mgr(4);
    install_sess_io();
    sem_init(&handled, 0, 0);
    task_sched_grp = 1;
    task_thd_num = 1;
    init_task_pool();
    set_task_handler(TASK_CLIENT, fuzz_client_task);
    // Framing only: every statement is answered 245, as no dispatcher or
    // catalog runs here.
    req_run_command = [](Node *) { zm_raise(ERROR, ERR_NO_SUPPORT); };
    auto *t = new Thd;
    memset((void *)t, 0, sizeof *t);
    thd_init(t, 1, 64 * 1024);
    t->sto = new StoThd{};
    curr_thd = t;
    thd_take_trans(t, my_node_id);
    return t;
  }();
  curr_thd = thd;
  return thd;
}

bool names_trans_stmt(const uint8_t *data, size_t size) {
  static const char *const words[] = {"ABORT", "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT"};
  for (const char *w : words) {
    size_t n = strlen(w);
    for (size_t i = 0; i + n <= size; ++i)
      if (strncasecmp((const char *)data + i, w, n) == 0) return true;
  }
  return false;
}

// Whether the record still holds the session it was made for.
bool open_session(const TcpDBC *t, uint32_t id) { return t->session_id == id && t->mem && !t->released; }

void drain(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 8192 || names_trans_stmt(data, size)) return 0;
  env();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  TcpDBC *t = create_tcp_dbc(sv[0], 0x7F000001u);
  if (!t) abort();
  uint32_t id = t->session_id;
  t->trusted = 1;
  t->logged_on = 1;
  t->state = DBC_IDLE;
  t->client_version = size > 0 && (data[0] & 1) ? 301 : 100;
  t->client_charset = load_charset("GBK");
  t->db_charset = &zm_charset_utf8_general_ci;
  snprintf(t->user_name, sizeof t->user_name, "FUZZ");
  reg_dbc(t);
  for (size_t off = 0; off < size;) {
    ssize_t w = write(sv[1], data + off, size - off);
    if (w <= 0) abort();
    off += (size_t)w;
  }
  // The end of input: the session's reads meet the peer's close.
  shutdown(sv[1], SHUT_WR);
  for (;;) {
    bool queued;
    {
      MutexLock g(net_mutex[0]);
      if (!open_session(t, id) || !t->link.next) break;
      uint64_t before = started.load(std::memory_order_acquire);
      handle_ready_dbc(t, 0);
      queued = (open_session(t, id) && t->state == DBC_BUSY) || started.load(std::memory_order_acquire) != before;
    }
    if (queued) sem_wait(&handled);
    drain(sv[1]);
  }
  if (open_session(t, id)) {
    unreg_dbc(t);
    delete_tcp_dbc(t);
  }
  close(sv[1]);
  clear_error();
  return 0;
}
