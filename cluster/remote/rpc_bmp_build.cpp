// Bitmap build pipes (rpc_bmp_build.h).
#include "cluster/remote/rpc_bmp_build.h"

#include <vector>

#include "base/err.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/store/store.h"

namespace {

constexpr int BMP_BUILD_BAD = 570;

// Whether a leaf row's length and key offsets lie inside it.
bool bmp_row_fits(const uint8_t *r, int len, int k) {
  if (len < BMP_SENTINEL_LEN || bmp_lrow_len(r) != len) return false;
  if (bmp_rd16(r, BMP_LROW_HEAD) == 0) return true;
  if (len < BMP_LROW_HEAD + 2 * k) return false;
  for (int i = 0; i < k; ++i) {
    int off = bmp_abs(bmp_rd16(r, BMP_LROW_HEAD + 2 * i));
    if (off < BMP_LROW_HEAD + 2 * k || off > len) return false;
  }
  return true;
}

}  // namespace

RpcPipe *rpc_build_bmp(uint16_t node, uint32_t sto_no, uint8_t key_num, bool redo) {
  RpcPipe *p = rpc_begin(node, RPC_BUILD_BMP);
  try {
    rpc_send_val<uint32_t>(p, sto_no);
    rpc_send_val<uint8_t>(p, key_num);
    rpc_send_val<uint8_t>(p, redo ? 1 : 0);
  } catch (ZMEx &) {
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  return p;
}

void _rpc_build_bmp(RpcPipe *p) {
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int k = rpc_read_val<uint8_t>(p);
  bool redo = rpc_read_val<uint8_t>(p) != 0;
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  if (k < 1) zm_raise(ERROR, BMP_BUILD_BAD);
  BmpLoader load(s, k, redo);
  std::vector<uint8_t> row;
  for (;;) {
    int16_t len = rpc_read_val<int16_t>(p);
    if (len == 0) break;
    if (len < 0 || len > BMP_MAX_ROW) zm_raise(ERROR, BMP_BUILD_BAD);
    row.resize((size_t)len);
    rpc_read(p, row.data(), len);
    if (!bmp_row_fits(row.data(), len, k)) zm_raise(ERROR, BMP_BUILD_BAD);
    load.add(row.data(), len);
  }
  load.finish();
  rpc_send_val<int16_t>(p, 0);
}

void init_rpc_bmp_build() { set_rpc_code_fn(RPC_BUILD_BMP, _rpc_build_bmp); }
