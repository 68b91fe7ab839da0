// Remote calls on large-object stores (rfc_loblet.h): stubs and receivers.
#include "cluster/remote/rfc_loblet.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/thd.h"
#include "cluster/call/rfc.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/rtrans/rtrans.h"
#include "runtime/sys_state.h"
#include "storage/store/store.h"

namespace {

constexpr int C_OPEN = 110, C_SAVE = 111, C_ALLOC = 112, C_INIT_META = 113, C_META_IDX = 114, C_REG_IDX = 115,
              C_GET_IDX = 116, C_FREE = 117;
constexpr int P_ALLOC = 31, P_WRITE = 32, P_READ = 33;
constexpr int ERR_PIPE_BAD = 73;

// ---- entry lists ----------------------------------------------------------

void put_list(MsgBuff **w, const uint64_t *e, int n) {
  if (n < 0 || n > LOB_LIST_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  msg_put_data(w, e, (uint32_t)n * 8);
}

// The entries into `out` (n of them expected); the message's count must
// be n's.
void get_list(MsgBuff *b, uint64_t *out, int n) {
  uint32_t len = 0;
  const uint8_t *p = msg_get_data(b, &len);
  if (n < 0 || len != (uint32_t)n * 8) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  if (len) memcpy(out, p, len);
}

// ---- stubs ------------------------------------------------------------------

template <class Fill>
MsgBuff *trans_call(uint16_t node, int code, Fill fill) {
  rfc_trans_join(node);
  return rfc_call_with(node, code, [&](MsgBuff **w) {
    rfc_put_trans_head(w);
    fill(w);
  });
}

// ---- receivers ----------------------------------------------------------------

void recv_open(MsgRfc *req) {
  rfc_touch_trans_head(req);
  Store *s = rfc_get_store(req);
  int64_t id = msg_get_i8(req);
  bool for_write = msg_get_bool(req);
  // The caller's entry for the LOB's global store may be stale, naming a
  // number since given to another store here: not read as this LOB's.
  Store copy{};
  get_store(s->store_no, copy);
  if (copy.gsto_no != 0 && copy.gsto_no != lob_pos_gsto((uint64_t)id)) zm_raise(SYSEX, 847);
  LobCtl ctl;
  memset(&ctl, 0, sizeof ctl);
  int rc = loblet_open_lob(s, (uint64_t)id, &ctl, for_write);
  if (rc != 0) memset(&ctl, 0, sizeof ctl);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, rc);
    msg_put_any(w, &ctl, sizeof ctl);
  });
}

void recv_save(MsgRfc *req) {
  rfc_touch_trans_head(req);
  Store *s = rfc_get_store(req);
  int32_t mode = msg_get_i4(req);
  uint32_t len = 0;
  const uint8_t *p = msg_get_data(req, &len);
  if (len != sizeof(LobCtl)) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  LobCtl ctl;
  memcpy(&ctl, p, sizeof ctl);
  int rc = loblet_save_lob_ctl(s, ctl, mode);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, rc);
    if (rc == 0) rfc_put_sync_report(w);
  });
}

void recv_alloc(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int32_t wanted = msg_get_i4(req);
  if (wanted < 0 || wanted > LOB_LIST_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  std::vector<uint64_t> got_p((size_t)wanted + 1, 0);
  int got = 0;
  int rc = loblet_alloc_blks(s, got_p.data(), wanted, &got);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, rc);
    if (rc != 0) return;
    msg_put_i4(w, got);
    put_list(w, got_p.data(), got);
  });
}

void recv_init_meta(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int64_t pos = msg_get_i8(req);
  int rc = loblet_init_meta(s, (uint64_t)pos);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, rc); });
}

void recv_meta_idx(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int64_t pos = msg_get_i8(req);
  int32_t entry = msg_get_i4(req);
  uint64_t v = 0;
  int rc = loblet_get_lob_meta_idx(s, (uint64_t)pos, (int16_t)entry, &v);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, rc);
    msg_put_i8(w, (int64_t)v);
  });
}

void recv_reg_idx(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int64_t pos = msg_get_i8(req);
  int32_t first = msg_get_i4(req), n = msg_get_i4(req);
  if (n < 0 || n > LOB_LIST_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  std::vector<uint64_t> e((size_t)n + 1, 0);
  get_list(req, e.data(), n);
  int rc = loblet_reg_lob_idx(s, (uint64_t)pos, first, n ? e.data() : nullptr, n);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, rc); });
}

void recv_get_idx(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int64_t pos = msg_get_i8(req);
  int32_t first = msg_get_i4(req), n = msg_get_i4(req);
  if (n < 0 || n > LOB_LIST_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  std::vector<uint64_t> e((size_t)n + 1, 0);
  int rc = loblet_get_lob_idx(s, (uint64_t)pos, first, e.data(), n);
  rfc_answer_with(req, [&](MsgBuff **w) {
    msg_put_i4(w, rc == LOB_NOT_MAJOR ? rc : 0);
    if (rc != LOB_NOT_MAJOR) put_list(w, e.data(), n);
  });
}

void recv_free(MsgRfc *req) {
  Store *s = rfc_get_store(req);
  int32_t n = msg_get_i4(req);
  if (n < 0 || n > LOB_LIST_MAX) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  std::vector<uint64_t> e((size_t)n + 1, 0);
  get_list(req, e.data(), n);
  int rc = loblet_free_blks(s, n ? e.data() : nullptr, n);
  rfc_answer_with(req, [&](MsgBuff **w) { msg_put_i4(w, rc); });
}

// ---- pipes ------------------------------------------------------------------

// The caller's identity from a pipe (rpc_touch_rtrans): the worker works
// in that transaction's proxy until the request loop binds it back.
void pipe_touch_trans(RpcPipe *p) {
  uint64_t tid = rpc_read_val<uint64_t>(p);
  if (tid == 0) return;
  uint64_t parent = rpc_read_val<uint64_t>(p);
  uint16_t home = rpc_read_val<uint16_t>(p);
  uint16_t sp = rpc_read_val<uint16_t>(p);
  int32_t cmd = rpc_read_val<int32_t>(p);
  uint16_t iso = rpc_read_val<uint16_t>(p);
  uint8_t begin_ro = rpc_read_val<uint8_t>(p);
  uint8_t cmd_ro = rpc_read_val<uint8_t>(p);
  uint64_t clock = rpc_read_val<uint64_t>(p);
  if (home == 0 || home > max_node_num || iso > 4) zm_raise(ERROR, ERR_PIPE_BAD);
  rfc_touch_trans(p->peer_node, home, tid, parent, (int16_t)sp, cmd, (int16_t)iso, begin_ro != 0, cmd_ro != 0, clock);
}

LobPipeIO pipe_io(RpcPipe *p) {
  return LobPipeIO{p, [](void *a, void *dst, int len) { rpc_read((RpcPipe *)a, dst, len); },
                   [](void *a, const void *src, int len) { rpc_send((RpcPipe *)a, src, len); }};
}

void recv_pipe_alloc(RpcPipe *p) {
  uint32_t no = rpc_read_val<uint32_t>(p);
  int32_t count = rpc_read_val<int32_t>(p);
  if (count < 0 || count > (1 << 24)) zm_raise(ERROR, ERR_PIPE_BAD);
  Store *s = get_store(no);
  if (!s) zm_raise(SYSEX, 847);
  std::vector<uint64_t> out((size_t)count + 1, 0);
  int got = 0;
  int rc = loblet_alloc_blks(s, out.data(), count, &got);
  rpc_send_val<int32_t>(p, rc);
  if (rc != 0) return;
  rpc_send_val<int32_t>(p, got);
  rpc_send(p, out.data(), got * 8);
}

void recv_pipe_write(RpcPipe *p) {
  pipe_touch_trans(p);
  // The copies the write is sent to are the caller's to wait for: they go
  // back in the answer rather than into the proxy.
  struct Serving {
    Thd *thd = curr_thd;
    uint8_t was = thd->rcall;
    Serving() { thd->rcall = 1; }
    ~Serving() { thd->rcall = was; }
  } serving;
  loblet_write_data(pipe_io(p));
}

void recv_pipe_read(RpcPipe *p) {
  pipe_touch_trans(p);
  loblet_read_data(pipe_io(p));
}

// The caller's end: the pipe goes whatever the way out.
struct PipeEnd {
  RpcPipe *p;
  bool done = false;
  ~PipeEnd() {
    if (done) return;
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
  }
  void stop() {
    done = true;
    rpc_stop(p);
  }
};

void send_poss(RpcPipe *p, const uint64_t *poss, int count) {
  rpc_send_val<int32_t>(p, count);
  rpc_send(p, poss, count * 8);
}

}  // namespace

int rfc_loblet_open_lob(uint16_t node, uint32_t sto_no, int64_t id, LobCtl &out, bool for_write) {
  MsgHold res(trans_call(node, C_OPEN, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i8(w, id);
    msg_put_bool(w, for_write);
  }));
  int rc = msg_get_i4(res.b);
  msg_get_any(res.b, &out, sizeof out);
  return rc;
}

int rfc_loblet_save_lob_ctl(uint16_t node, uint32_t sto_no, const LobCtl *ctl, int mode) {
  MsgHold res(trans_call(node, C_SAVE, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, mode);
    msg_put_data(w, ctl, sizeof *ctl);
  }));
  int rc = msg_get_i4(res.b);
  if (rc == 0) rfc_merge_sync_report(res.b);
  return rc;
}

int rfc_loblet_alloc_blks(uint16_t node, uint32_t sto_no, uint64_t *out, int wanted, int &got) {
  got = 0;
  MsgHold res(rfc_call_with(node, C_ALLOC, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, wanted);
  }));
  int rc = msg_get_i4(res.b);
  if (rc != 0) return rc;
  int n = msg_get_i4(res.b);
  if (n < 0 || n > wanted) zm_raise(ERROR, ERR_CALL_MSG_SHORT);
  get_list(res.b, out, n);
  got = n;
  return rc;
}

int rfc_loblet_init_meta(uint16_t node, uint32_t sto_no, int64_t pos) {
  MsgHold res(rfc_call_with(node, C_INIT_META, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i8(w, pos);
  }));
  return msg_get_i4(res.b);
}

int rfc_loblet_get_lob_meta_idx(uint16_t node, uint32_t sto_no, int64_t pos, int entry, uint64_t &out) {
  MsgHold res(rfc_call_with(node, C_META_IDX, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i8(w, pos);
    msg_put_i4(w, entry);
  }));
  int rc = msg_get_i4(res.b);
  out = (uint64_t)msg_get_i8(res.b);
  return rc;
}

int rfc_loblet_reg_lob_idx(uint16_t node, uint32_t sto_no, int64_t pos, int first, const uint64_t *ents, int n) {
  MsgHold res(rfc_call_with(node, C_REG_IDX, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i8(w, pos);
    msg_put_i4(w, first);
    msg_put_i4(w, n);
    put_list(w, ents, n);
  }));
  return msg_get_i4(res.b);
}

int rfc_loblet_get_lob_idx(uint16_t node, uint32_t sto_no, int64_t pos, int first, uint64_t *out, int n) {
  MsgHold res(rfc_call_with(node, C_GET_IDX, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i8(w, pos);
    msg_put_i4(w, first);
    msg_put_i4(w, n);
  }));
  int rc = msg_get_i4(res.b);
  if (rc == 0) get_list(res.b, out, n);
  return rc;
}

int rfc_loblet_free_blks(uint16_t node, uint32_t sto_no, const uint64_t *poss, int n) {
  MsgHold res(rfc_call_with(node, C_FREE, [&](MsgBuff **w) {
    msg_put_ui4(w, sto_no);
    msg_put_i4(w, n);
    put_list(w, poss, n);
  }));
  return msg_get_i4(res.b);
}

int rpc_loblet_alloc_blks(uint16_t node, uint32_t sto_no, uint64_t *out, int count, int &got) {
  got = 0;
  PipeEnd e{rpc_begin(node, P_ALLOC)};
  rpc_send_val<uint32_t>(e.p, sto_no);
  rpc_send_val<int32_t>(e.p, count);
  rpc_flush(e.p);
  int32_t rc = rpc_read_val<int32_t>(e.p);
  if (rc == 0) {
    int32_t n = rpc_read_val<int32_t>(e.p);
    if (n < 0 || n > count) zm_raise(ERROR, ERR_PIPE_BAD);
    rpc_read(e.p, out, n * 8);
    got = n;
  }
  e.stop();
  return rc;
}

int rpc_loblet_write_data(uint16_t node, uint32_t sto_no, const uint64_t *poss, int count, const char *data, int len,
                          int &written, int flags) {
  written = 0;
  PipeEnd e{rpc_begin(node, P_WRITE)};
  rpc_touch_rtrans(e.p);
  rpc_send_val<int32_t>(e.p, flags);
  rpc_send_val<uint32_t>(e.p, sto_no);
  send_poss(e.p, poss, count);
  rpc_send_val<int32_t>(e.p, len);
  rpc_send(e.p, data, len);
  rpc_flush(e.p);
  int32_t rc = rpc_read_val<int32_t>(e.p);
  written = rpc_read_val<int32_t>(e.p);
  if (rc == 0) {
    int32_t n = rpc_read_val<int32_t>(e.p);
    uint16_t nodes[2] = {0, 0};
    if (n < 0 || n > 2) zm_raise(ERROR, ERR_PIPE_BAD);
    if (n) rpc_read(e.p, nodes, 4);
    uint64_t mask = rpc_read_val<uint64_t>(e.p);
    rfc_merge_sync(node, n, nodes, mask);
  }
  e.stop();
  return rc;
}

int rpc_loblet_read_data(uint16_t node, uint32_t sto_no, const uint64_t *poss, int count, char *buf, int want) {
  PipeEnd e{rpc_begin(node, P_READ)};
  rpc_touch_rtrans(e.p);
  rpc_send_val<uint32_t>(e.p, sto_no);
  send_poss(e.p, poss, count);
  rpc_send_val<int32_t>(e.p, want);
  rpc_flush(e.p);
  int done = 0;
  for (;;) {
    int16_t n = rpc_read_val<int16_t>(e.p);
    if (n == 0) break;
    if (n < 0 || n > want - done) zm_raise(ERROR, ERR_PIPE_BAD);
    rpc_read(e.p, buf + done, n);
    done += n;
  }
  e.stop();
  return done;
}

void init_rfc_loblet() {
  set_rfc_fn(C_OPEN, recv_open);
  set_rfc_fn(C_SAVE, recv_save);
  set_rfc_fn(C_ALLOC, recv_alloc);
  set_rfc_fn(C_INIT_META, recv_init_meta);
  set_rfc_fn(C_META_IDX, recv_meta_idx);
  set_rfc_fn(C_REG_IDX, recv_reg_idx);
  set_rfc_fn(C_GET_IDX, recv_get_idx);
  set_rfc_fn(C_FREE, recv_free);
  set_rpc_code_fn(P_ALLOC, recv_pipe_alloc);
  set_rpc_code_fn(P_WRITE, recv_pipe_write);
  set_rpc_code_fn(P_READ, recv_pipe_read);
}
