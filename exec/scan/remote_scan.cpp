// RemoteScan and the link factory (remote_scan.h, link_session.h).
#include "exec/scan/remote_scan.h"

#include <atomic>
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "exec/exec_doors.h"
#include "exec/exec_thd.h"
#include "exec/scan/link_session.h"

namespace {

// Reads a whole table from another database through a link session and applies the scan's filter
// and targets on this side. begin() logs in and sends the SELECT, next() fetches records until one
// passes the filter, and stop() deletes the result and the session. Sessions come from one
// process-wide factory, which has to be set before a scan begins.
std::atomic<LinkFactory> g_link_factory{nullptr};

// Null becomes an empty string, so the fields can go into a std::string without a null check.
const char *dup(MemCtx *mem, const char *s) { return mc_strdup(mem, s ? s : ""); }

}  // namespace

void set_link_factory(LinkFactory f) { g_link_factory.store(f, std::memory_order_release); }

LinkSession *new_link_session(int kind) {
  LinkFactory f = g_link_factory.load(std::memory_order_acquire);
  LinkSession *s = f ? f(kind) : nullptr;
  if (!s) exec_door_closed();
  return s;
}

std::string remote_select_text(const char *table) {
  // Quoted, inner quotes doubled: the name cannot end the identifier and
  // carry statement text of its own.
  std::string q = "SELECT * FROM \"";
  // A table named a"b gives SELECT * FROM "a""b".
  for (const char *p = table; *p; ++p) {
    if (*p == '"') q += '"';
    q += *p;
  }
  return q + "\"";
}

std::string describe_remote_scan(const RemoteScan *s) {
  return std::string(s->rt.user) + "@" + s->rt.host + ":" + std::to_string(s->rt.port) + "/" + s->rt.db +
         "." + s->rt.table;
}

RemoteScan::RemoteScan(MemCtx *mem, const RemoteTable *t, Eval **tgts, int32_t count, Eval *flt,
                       uint16_t step, uint8_t side) {
  rt.host = dup(mem, t->host);
  rt.port = t->port;
  rt.db = dup(mem, t->db);
  rt.table = dup(mem, t->table);
  rt.user = dup(mem, t->user);
  rt.password = dup(mem, t->password);
  rt.kind = t->kind;
  rt.link = dup(mem, t->link);
  set_common(T_RemoteScan, tgts, count, flt, step, side, sizeof(State));
}

void RemoteScan::init(char *frame) { init_state(frame, sizeof(State)); }

bool RemoteScan::begin(char *frame) {
  ScanHead *h = head(frame);
  h->rows = 0;
  if (const_filter_fails(frame)) return false;
  State *s = state<State>(frame);
  if (s->sess) stop(frame);
  h->no_rows = 0;
  if (rt.kind != LINK_KIND_ZAMO && rt.kind != LINK_KIND_ORACLE) return false;
  // Stored in the frame state before Login(), so stop() can still delete the session if the login
  // raises.
  s->sess = new_link_session(rt.kind);
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  s->sess->Login(rt.link, rt.host, (uint16_t)rt.port, rt.db, rt.user, rt.password, cs);
  s->res = s->sess->DirectExcute(remote_select_text(rt.table).c_str());
  if (s->res) return true;
  delete s->sess;
  s->sess = nullptr;
  h->no_rows = 1;
  return false;
}

bool RemoteScan::next(char *frame) {
  ScanHead *h = head(frame);
  State *s = state<State>(frame);
  if (h->no_rows || !s->res) return false;
  // Counts calls, including the last one that finds nothing, not rows returned.
  ++h->rows;
  check_cancel(frame);
  ExecThd *ex = exec_thd();
  for (;;) {
    Record *r = s->res->GetNextRecord();
    if (!r) {
      release_cells(frame);
      return false;
    }
    s->cur = r;
    // The fetched record becomes the thread's current one before the filter and the targets are
    // evaluated.
    ex->cur_rec = r;
    ex->cur_row = nullptr;
    if (!filter_passes(frame)) continue;
    eval_targets(frame);
    return true;
  }
}

void RemoteScan::stop(char *frame) {
  State *s = state<State>(frame);
  // The result goes before the session it came from. The nulls let a second stop() run on the same
  // state without deleting twice.
  delete s->res;
  s->res = nullptr;
  delete s->sess;
  s->sess = nullptr;
  s->cur = nullptr;
}

void RemoteScan::clean(char *frame) { free_cells(frame); }
