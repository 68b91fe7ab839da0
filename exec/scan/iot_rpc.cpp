// The index-organised store unit's remote read: codes 20 and 21, both
// ends (scan_rpc.h), and the stand-in record the called end reads in.
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/thd.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_frame.h"
#include "cluster/rtrans/rtrans.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/iot_scan.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/sto_thd.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"
#include "storage/txn/trans.h"
#include "storage/txn/trans_pool.h"
#include "text/charset.h"

namespace {

constexpr int kIotRpcBad = 570;
constexpr int kIotRpcNoStore = 847;
constexpr int kIotRpcGone = 1125;
constexpr int kIotRpcRowLong = 963;
constexpr int kIotRpcMaxTargets = 4096;

void iot_rpc_send_req(char *frame, RpcPipe *p, uint32_t sto_no, int key_num, Eval **tgts, int tgt_num,
                   const Key *low, const Key *high, Eval *filter, bool for_update);

// Reads the caller's transaction identity and, for a transaction at
// home here, binds the worker to a stand-in record with the same id,
// isolation level and snapshot for the call: versions, row-lock stamps
// and lock waits come out as on the home thread, and the home record
// itself is never touched by this thread. The worker is bound back and
// the record (with the locks it took) given back when the call ends. A
// transaction rooted on another node is joined in its proxy here, as the
// heap scans join it: an update read's locks stay with the proxy until
// its root ends it, and the request loop binds the worker back.
class IotRpcTrans {
 public:
  explicit IotRpcTrans(RpcPipe *p) {
    uint64_t home_tid = rpc_read_val<uint64_t>(p);
    if (home_tid == 0) return;
    uint64_t parent = rpc_read_val<uint64_t>(p);
    uint16_t home = rpc_read_val<uint16_t>(p);
    uint16_t sp = rpc_read_val<uint16_t>(p);
    int32_t cmd = rpc_read_val<int32_t>(p);
    uint16_t iso = rpc_read_val<uint16_t>(p);
    uint8_t begin_ro = rpc_read_val<uint8_t>(p);
    uint8_t read_only = rpc_read_val<uint8_t>(p);
    uint64_t clock = rpc_read_val<uint64_t>(p);
    if (home == 0 || home > max_node_num || iso > 4) zm_raise(ERROR, kIotRpcBad);
    if (home != (uint16_t)my_node_id) {
      rfc_touch_trans(p->peer_node, home, home_tid, parent, (int16_t)sp, cmd, (int16_t)iso, begin_ro != 0, read_only != 0,
                      clock);
      return;
    }
    uint64_t check = 0;
    if (!get_trans_check_tid(home_tid, check)) zm_raise(ERROR, kIotRpcGone);
    StoThd *st = sto_thd(curr_thd);
    own_ = st->curr_trans;
    TransCtl *t = take_trans_ctl(home);
    t->tid = t->root_tid = home_tid;
    t->root_node = home;
    t->iso_level = iso;
    t->sp_level = sp;
    t->cmd_no = cmd;
    t->cmd_clock = clock;
    t->check_tid = check;
    t->no_write = 1;
    t->cmd_read_only = t->stmt_read_only = read_only;
    bind_trans(t);
    rec_ = t;
  }
  ~IotRpcTrans() {
    if (!rec_) return;
    bind_trans(own_);
    free_trans_locks(rec_);
    give_trans_ctl(rec_);
  }
  IotRpcTrans(const IotRpcTrans &) = delete;
  IotRpcTrans &operator=(const IotRpcTrans &) = delete;

 private:
  TransCtl *own_ = nullptr;
  TransCtl *rec_ = nullptr;
};

class IotRpcCharset {
 public:
  explicit IotRpcCharset(int32_t id) : thd_(curr_thd), saved_(thd_->client_cs) {
    const CharSet *cs = id > 0 ? charset_by_index((uint32_t)id) : nullptr;
    if (id > 0 && !cs) zm_raise(ERROR, kIotRpcBad);
    if (cs) thd_->client_cs = cs;
  }
  ~IotRpcCharset() { thd_->client_cs = saved_; }
  IotRpcCharset(const IotRpcCharset &) = delete;
  IotRpcCharset &operator=(const IotRpcCharset &) = delete;

 private:
  Thd *thd_;
  const CharSet *saved_;
};

// Runs a unit of this node over the store and streams its rows.
void iot_rpc_serve(RpcPipe *p, bool ranged) {
  ScanCallMem call_mem;
  IotRpcTrans trans(p);
  IotRpcCharset charset(rpc_read_val<int32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int key_num = ranged ? rpc_read_i2(p) : 0;
  int tgt_num = rpc_read_i2(p);
  if (key_num < 0 || key_num > 64 || tgt_num < 0 || tgt_num > kIotRpcMaxTargets) zm_raise(ERROR, kIotRpcBad);
  MemCtx *mem = curr_mem();
  Eval **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(tgt_num + 1)));
  for (int i = 0; i < tgt_num; ++i) tgts[i] = rpc_read_eval(p);
  struct Keys {
    Key lo{}, hi{};
    ~Keys() {
      bt_release_key(lo);
      bt_release_key(hi);
    }
  } keys;
  if (ranged) {
    rpc_read_key(p, keys.lo);
    rpc_read_key(p, keys.hi);
  }
  Eval *flt = rpc_read_eval(p);
  bool for_upd = rpc_read_val<uint8_t>(p) != 0;

  ExecThd *ex = exec_thd();
  uint32_t saved_len = ex->frame_len;
  ex->frame_len = 0;
  UIotScan *u = new (mem) UIotScan(tgts, tgt_num, flt, for_upd);
  uint32_t len = ex->frame_len;
  ex->frame_len = saved_len;
  u->key_num = (int16_t)key_num;
  char *frame = exec_new_frame(mem, len);
  u->init(frame);
  struct Run {
    UIotScan *u;
    char *frame;
    ~Run() {
      u->stop(frame);
      u->clean(frame);
    }
  } run{u, frame};
  UIotScan::State *s = u->st(frame);
  s->node = (uint16_t)my_node_id;
  s->store_no = sto_no;
  Store *sto = get_store(sto_no);
  if (!sto) zm_raise(SYSEX, kIotRpcNoStore);
  s->gsto_no = sto->gsto_no;
  if (ranged) {
    // A side sent without values is open.
    s->low = keys.lo.count ? &keys.lo : nullptr;
    s->high = keys.hi.count ? &keys.hi : nullptr;
  }
  std::vector<char> img(8192);
  if (u->begin(frame)) {
    while (u->next(frame)) {
      ZMVar *cells = u->head(frame)->cells;
      int got = (int)img.size();
      SRow *r = make_srow(cells, tgt_num, img.data(), got);
      if (got > 0xFFFF) zm_raise(ERROR, kIotRpcRowLong);
      rpc_send_val<uint16_t>(p, (uint16_t)got);
      rpc_send(p, r, got);
      if ((char *)r != img.data()) mc_free(mc_owner(r), r);
    }
  }
  rpc_send_val<uint16_t>(p, 0);
}

}  // namespace

RpcPipe *rpc_uiot_scan(char *frame, uint16_t node, uint32_t sto_no, int key_num, Eval **tgts, int tgt_num,
                       const Key *low, const Key *high, Eval *filter, bool for_update) {
  bool ranged = low || high;
  // The caller's end sits on this thread's held resources until the unit
  // ends it: an error aborts it when they are released.
  RpcPipe *p = rpc_begin(node, ranged ? RPC_UIOT_ISCAN : RPC_UIOT_SCAN);
  try {
    iot_rpc_send_req(frame, p, sto_no, key_num, tgts, tgt_num, low, high, filter, for_update);
  } catch (ZMEx &) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  return p;
}

namespace {

void iot_rpc_send_req(char *frame, RpcPipe *p, uint32_t sto_no, int key_num, Eval **tgts, int tgt_num,
                   const Key *low, const Key *high, Eval *filter, bool for_update) {
  bool ranged = low || high;
  rpc_touch_rtrans(p);
  const CharSet *cs = curr_thd ? curr_thd->client_cs : nullptr;
  rpc_send_val<int32_t>(p, cs ? (int32_t)cs->registry_index : 0);
  rpc_send_val<uint32_t>(p, sto_no);
  if (ranged) rpc_send_i2(p, (int16_t)key_num);
  rpc_send_i2(p, (int16_t)tgt_num);
  for (int i = 0; i < tgt_num; ++i) rpc_send_eval(frame, p, tgts[i], false);
  if (ranged) {
    Key none{};
    rpc_send_key(p, low ? low : &none);
    rpc_send_key(p, high ? high : &none);
  }
  rpc_send_eval(frame, p, filter, false);
  rpc_send_val<uint8_t>(p, for_update ? 1 : 0);
  rpc_flush(p);
}

}  // namespace

void unpack_srow_cells(const char *img, int n, ZMVar *cells, int count) {
  const uint8_t *s = (const uint8_t *)img;
  if (n < 2 || srow_head_len(s) > n || srow_col_num(s) < count || srow_len(s) > n) zm_raise(ERROR, kIotRpcBad);
  int data_len = srow_data_len(s);
  for (int i = 0; i < count; ++i) {
    ZMVar *c = &cells[i];
    if (c->buf || (c->cap & CF_OWNS_OBJECT)) var_release(c);
    const uint8_t *d = nullptr;
    int len = 0;
    bool present = srow_field(s, i, &d, &len);
    if (len < 0 || d < s + srow_head_len(s) || d + len > s + srow_head_len(s) + data_len) zm_raise(ERROR, kIotRpcBad);
    if (!present) {
      memset(c, 0, sizeof *c);
      continue;
    }
    var_point_bytes(c, d, (uint32_t)len);
  }
}

void _rpc_uiot_scan(RpcPipe *p) { iot_rpc_serve(p, false); }

void _rpc_uiot_iscan(RpcPipe *p) { iot_rpc_serve(p, true); }
