// Row positions of bitmap, R-tree and full-text pieces over pipes
// (idx_rowpos_rpc.h).
#include "exec/scan/idx_rowpos_rpc.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/bt_key.h"
#include "exec/scan/scan_rpc.h"
#include "runtime/sys_state.h"
#include "storage/bmp/bmp.h"
#include "storage/btree/bt_search.h"
#include "storage/ftidx/ft_list.h"
#include "storage/ftidx/ftlet.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"

namespace {

constexpr int kIrpBad = 570;
constexpr int kIrpMaxKeyVals = 64;
// The rectangles of one request: a search condition's, far below this.
constexpr int kIrpMaxRects = 65536;

Store *irp_store(uint32_t sto_no) {
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  return s;
}

void irp_send_pos(RpcPipe *p, const int64_t *v, int64_t n) {
  rpc_send_val<int32_t>(p, (int32_t)n);
  for (int64_t i = 0; i < n; ++i) rpc_send_val<int64_t>(p, v[i]);
}

template <class Push>
void irp_read_pos(RpcPipe *p, Push push) {
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0) zm_raise(ERROR, kIrpBad);
  for (int32_t i = 0; i < n; ++i) push(rpc_read_val<int64_t>(p));
}

// Sends the request, reads the positions answered and ends the pipe; an
// error on the way aborts it.
template <class Send, class Push>
void irp_ask(RpcPipe *p, Send send, Push push) {
  try {
    send();
    rpc_flush(p);
    irp_read_pos(p, push);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  rpc_stop(p);
}

struct IrpKey {
  Key k{};
  ~IrpKey() { bt_release_key(k); }
};

}  // namespace

void rpc_get_bmp_rowposs(uint16_t node, uint32_t sto_no, const Key *low, const Key *high, int key_num,
                         XVector1K &out) {
  RpcPipe *p = rpc_begin(node, RPC_GET_BMP_ROWPOSS);
  irp_ask(
      p,
      [&] {
        rpc_send_val<int32_t>(p, (int32_t)scan_rpc_charset_id());
        rpc_send_val<uint32_t>(p, sto_no);
        rpc_send_key(p, low);
        rpc_send_key(p, high);
        rpc_send_i2(p, (int16_t)key_num);
      },
      [&](int64_t v) { out.push_back(v); });
}

void _rpc_get_bmp_rowposs(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_set_charset((uint32_t)rpc_read_val<int32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  IrpKey lo, hi;
  rpc_read_key(p, lo.k);
  rpc_read_key(p, hi.k);
  int key_num = rpc_read_i2(p);
  // A key of more values than the index has columns would read past its rows.
  if (key_num < 1 || key_num > kIrpMaxKeyVals || lo.k.count > key_num || hi.k.count > key_num)
    zm_raise(ERROR, kIrpBad);
  XVector1K found;
  bmplet_get_rowposs(irp_store(sto_no), &lo.k, &hi.k, key_num, &found);
  rpc_send_val<int32_t>(p, (int32_t)found.size());
  for (int64_t i = 0; i < found.size(); ++i) rpc_send_val<int64_t>(p, found[i]);
}

void rpc_get_rt_rowposs(uint16_t node, uint32_t sto_no, int count, const Rect *rects, XVector1K &out) {
  RpcPipe *p = rpc_begin(node, RPC_GET_RT_ROWPOSS);
  irp_ask(
      p,
      [&] {
        rpc_touch_rtrans(p);
        rpc_send_val<uint32_t>(p, sto_no);
        rpc_send_val<int32_t>(p, count);
        for (int i = 0; i < count; ++i) rpc_send(p, &rects[i], (int)sizeof(Rect));
      },
      [&](int64_t v) { out.push_back(v); });
}

void _rpc_get_rt_rowposs(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0 || n > kIrpMaxRects) zm_raise(ERROR, kIrpBad);
  std::vector<Rect> rects((size_t)n);
  for (int32_t i = 0; i < n; ++i) rpc_read(p, &rects[(size_t)i], (int)sizeof(Rect));
  XVector1K found;
  if (n > 0) rtlet_get_rowposs(irp_store(sto_no), n, rects.data(), &found);
  rpc_send_val<int32_t>(p, (int32_t)found.size());
  for (int64_t i = 0; i < found.size(); ++i) rpc_send_val<int64_t>(p, found[i]);
}

void rpc_get_ft_rowposs(uint16_t node, uint32_t sto_no, const char *text, int len, std::vector<int64_t> &out) {
  if (len < 0 || len > 0x7FFF) zm_raise(ERROR, kIrpBad);
  RpcPipe *p = rpc_begin(node, RPC_GET_FT_ROWPOSS);
  irp_ask(
      p,
      [&] {
        rpc_touch_rtrans(p);
        rpc_send_val<int32_t>(p, (int32_t)scan_rpc_charset_id());
        rpc_send_val<uint32_t>(p, sto_no);
        rpc_send_i2(p, (int16_t)len);
        if (len > 0) rpc_send(p, text, len);
      },
      [&](int64_t v) { out.push_back(v); });
}

void _rpc_get_ft_rowposs(RpcPipe *p) {
  ScanCallMem call_mem;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset((uint32_t)rpc_read_val<int32_t>(p));
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int len = rpc_read_i2(p);
  if (len < 0) zm_raise(ERROR, kIrpBad);
  std::vector<uint8_t> text((size_t)len + 1, 0);
  if (len > 0) rpc_read(p, text.data(), len);
  std::vector<int64_t> found;
  ftlet_get_rowposs(irp_store(sto_no), text.data(), len, found);
  irp_send_pos(p, found.data(), (int64_t)found.size());
}

void _rpc_load_ftlets(RpcPipe *p) {
  int32_t m = rpc_read_val<int32_t>(p);
  if (m < 0) zm_raise(ERROR, kIrpBad);
  for (int32_t i = 0; i < m; ++i) {
    uint32_t sto_no = rpc_read_val<uint32_t>(p);
    uint8_t *d = get_ftlet_info((uint16_t)my_node_id, sto_no);
    int32_t len = ft_desc_len(d);
    rpc_send_val<int32_t>(p, len);
    rpc_send(p, d, len);
    mc_free(mc_owner(d), d);
  }
  rpc_send_val<int32_t>(p, 0);
}

void init_idx_rowpos_rpc() {
  set_rpc_code_fn(RPC_LOAD_FTLETS, _rpc_load_ftlets);
  set_rpc_code_fn(RPC_GET_BMP_ROWPOSS, _rpc_get_bmp_rowposs);
  set_rpc_code_fn(RPC_GET_RT_ROWPOSS, _rpc_get_rt_rowposs);
  set_rpc_code_fn(RPC_GET_FT_ROWPOSS, _rpc_get_ft_rowposs);
}
