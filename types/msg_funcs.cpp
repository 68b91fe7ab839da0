// WRITE_MSG (trace log) and SEND_MSG (the session's client); see
// msg_funcs.h.
#include "types/msg_funcs.h"

#include "runtime/log.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "text/charset.h"
#include "types/sess_io.h"
#include "types/str_func_int.h"
#include "types/zm_var.h"

namespace {

// A block of the current memory context, freed when the scope ends.
struct CtxText {
  char *p = nullptr;
  ~CtxText() {
    // Freed through the block's own context, so a change of the current one does not matter; a
    // null p means nothing was converted.
    if (p) mc_free(mc_owner(p), p);
  }
};

}  // namespace

void write_msg(ZMVar *a, ZMVar *r) {
  if (var_is_null(a)) {
    reg_sys_trace("PROC_WRITE", "%s", "NULL");
    return var_set_bool(r, 1);
  }
  CtxText t;
  uint32_t n = var_len(a);
  // Empty text skips the conversion, so t.p stays null and a literal is logged instead.
  if (n == 0) {
    reg_sys_trace("PROC_WRITE", "%s", "");
  } else {
    t.p = strconv(curr_mem(), sf_cs(), &zm_charset_utf8_general_ci, var_ptr(a), (int)n, nullptr);
    reg_sys_trace("PROC_WRITE", "%s", t.p);
  }
  var_set_bool(r, 1);
}

void send_msg(ZMVar *a, ZMVar *r) {
  Thd *thd = curr_thd;
  DBC *sess = thd ? thd->dbc : nullptr;
  if (!sess) return var_set_bool(r, 0);
  // These defaults stand for a NULL argument and go out unconverted.
  const char *p = "NULL";
  int n = 4;
  CtxText t;
  if (!var_is_null(a)) {
    p = var_ptr(a);
    n = (int)var_len(a);
    const CharSet *db = sf_cs(), *client = thd->client_cs ? thd->client_cs : db;
    // The sets are compared by address. n goes in as the source length and comes back as the
    // converted one, so the length sent below matches the bytes p then points to.
    if (db != client && n > 0) {
      t.p = strconv(curr_mem(), db, client, p, n, &n);
      p = t.p;
    }
  }
  sess_send(sess, "M", 1);
  NetSendI4(sess, n);
  if (n > 0) sess_send(sess, p, n);
  sess_flush(sess);
  var_set_bool(r, 1);
}
