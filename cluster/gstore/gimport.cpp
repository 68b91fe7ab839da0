// Receiver of the import rows pipe (gimport.h).
#include "cluster/gstore/gimport.h"

#include <vector>

#include "base/err.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"

namespace {

constexpr int ROW_BUF_LEN = 65536;
constexpr int ERR_STORE_SWITCH = 847;
// Import flags: no undo item, this copy only (the importer sends every
// copy the same rows itself).
constexpr int IMPORT_ROW_FLAGS = 64 | HF_LOCAL;

}  // namespace

void _rpc_import_rows(RpcPipe *p) {
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int32_t pctfree = rpc_read_val<int32_t>(p);
  Store *s = get_store(sto_no);
  if (s == nullptr) zm_raise(SYSEX, ERR_STORE_SWITCH);
  std::vector<uint8_t> buf(ROW_BUF_LEN);
  uint32_t rows = 0, bytes = 0;
  bool taking = true;
  for (;;) {
    uint16_t len = rpc_read_val<uint16_t>(p);
    if (len == 0) break;
    rpc_read(p, buf.data(), len);
    if (!taking) continue;
    // An image whose own header disagrees with its frame is refused.
    if (len < ROW_HEAD_LEN || row_len((const Row *)buf.data()) != len) zm_raise(ERROR, ERR_DATA_FORMAT);
    ROWID rid{};
    if (import_heap_row(s, (Row *)buf.data(), pctfree, rid, IMPORT_ROW_FLAGS) != 0) {
      taking = false;
      continue;
    }
    ++rows;
    bytes += len;
  }
  rpc_send_val<uint32_t>(p, rows);
  rpc_send_val<uint32_t>(p, bytes);
  rpc_flush(p);
}

void init_gimport_calls() { set_rpc_code_fn(RPC_IMPORT_ROWS, _rpc_import_rows); }
