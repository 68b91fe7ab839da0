// Local writes of in-memory stores (gmstore.h).
#include "cluster/gstore/gmstore.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/encry_if.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/stream_sync.h"
#include "storage/store/store.h"

namespace {

// Drops every block of the chunk, not just those the image fills. With 16 blocks per chunk, chunk
// 3 covers blocks 48 to 63.
void drop_cached(const Store &s, int bpc) {
  uint32_t first = (uint32_t)((int64_t)s.chunk_no * bpc);
  for (int b = 0; b < bpc; ++b) yield_buff(s.space_id, first + (uint32_t)b);
}

}  // namespace

uint32_t repli_local_memory_store(MStore *m, uint32_t gsto_no, uint32_t targ) {
  if (targ == 0) return 0;
  Store *s = get_store(targ);
  if (s == nullptr) return 0;
  // s points to the store record that is updated at the end; cp is a snapshot used for the checks
  // and for the place on disk.
  Store cp;
  get_store(targ, cp);
  if (cp.store_no != targ || cp.gsto_no != gsto_no) return 0;
  const int bpc = blks_per_chunk();
  // last_blk counts from 0, so -1 means no blocks: the write is skipped and only the control
  // record is updated.
  const int n = m->last_blk + 1;
  // A longer image would run over into the blocks of the next chunk.
  if (n > bpc) zm_raise(ERROR, ERR_BLK_ERROR, my_node_id, (int)targ, 0);
  const uint32_t first = (uint32_t)((int64_t)cp.chunk_no * bpc);
  drop_cached(cp, bpc);
  if (n > 0) {
    const size_t len = (size_t)n * (size_t)g_blk_size;
    const uint8_t *data = m->blks;
    std::vector<uint8_t> enc;
    if (cp.encry_id != 0) {
      // Enciphering works on a copy, so the caller's image stays plain and can still be written to
      // other copies.
      enc.assign(m->blks, m->blks + len);
      for (int b = 0; b < n; ++b) {
        Block *blk = (Block *)(enc.data() + (size_t)b * (size_t)g_blk_size);
        set_blk_encryptor(blk, cp.encry_id);
        cipher_encrypt_blk(blk, g_blk_size, cp.space_id, (int)(first + (uint32_t)b));
      }
      data = enc.data();
    }
    if (!write_blk(cp.space_id, (int)first, data, (int)len) || !sync_blk_file(cp.space_id, (int)first))
      zm_raise(ERROR, ERR_BLK_ERROR, my_node_id, (int)targ, 0);
    // A reader may have cached a block of the chunk while it was written.
    drop_cached(cp, bpc);
  }
  {
    // The three fields change under one hold of the latch, which is released before the record is
    // saved.
    MutexLock lk(store_latch(targ));
    s->hot_blk_no = m->last_blk;
    s->row_num = m->row_num;
    s->lsn = m->lsn;
  }
  save_store_ctl(s, true, true);
  return targ;
}

uint32_t replicate_memory_store(MStore *m, uint32_t gsto_no, uint16_t node, uint32_t targ) {
  RpcPipe *p = rpc_begin(node, RPC_REPLI_MEMORY_STORE);
  try {
    rpc_send_val<uint32_t>(p, targ);
    rpc_send_val<uint32_t>(p, gsto_no);
    rpc_send_val<int16_t>(p, m->last_blk);
    rpc_send_val<int32_t>(p, m->row_num);
    rpc_send_val<uint64_t>(p, m->lsn);
    // The target must have the request before it can answer, so it is flushed before the read.
    rpc_flush(p);
    uint32_t ans = rpc_read_val<uint32_t>(p);
    if (ans != 0) {
      // The blocks go out as they are in memory; the target enciphers them if its own store needs
      // it.
      rpc_send(p, m->blks, (int)((m->last_blk + 1) * g_blk_size));
      rpc_flush(p);
    }
    // A receiver's failure comes with the end answer: the end is then
    // still open and is aborted below.
    rpc_stop(p);
    p = nullptr;
    return ans;
  } catch (ZMEx &) {
    // The error ends here: the caller sees only 0, the same as for a refusal.
    clear_error();
    if (p) {
      try {
        rpc_abort(p);
      } catch (ZMEx &) {
        clear_error();
      }
    }
    return 0;
  }
}

void _rpc_replicate_memory_store(RpcPipe *p) {
  // The reads below must keep the order in which replicate_memory_store sends the values.
  MStore m{};
  uint32_t targ = rpc_read_val<uint32_t>(p);
  uint32_t gsto_no = rpc_read_val<uint32_t>(p);
  m.last_blk = rpc_read_val<int16_t>(p);
  m.row_num = rpc_read_val<int32_t>(p);
  m.lsn = rpc_read_val<uint64_t>(p);
  m.store_no = targ;
  // Only the major's node writes a whole image into a copy of its gstore.
  GStore e{};
  bool from_major = false;
  if (cache_get_gstore(gsto_no, e))
    for (int i = 0; i < 3; ++i)
      if (e.copy_sta(i) == GSTO_MAJOR && e.node_id[i] == p->peer_node) from_major = true;
  Store s;
  get_store(targ, s);
  // The range check also bounds the buffer below to one chunk. An empty image, last_blk -1, is
  // refused here although the local form accepts it.
  bool ok = from_major && targ != 0 && s.store_no == targ && s.gsto_no == gsto_no && m.last_blk >= 0 &&
            m.last_blk < blks_per_chunk();
  rpc_send_val<uint32_t>(p, ok ? targ : 0);
  rpc_flush(p);
  // After an answer of 0 the sender sends no blocks, so there is nothing left to read.
  if (!ok) return;
  std::vector<uint8_t> blks((size_t)(m.last_blk + 1) * (size_t)g_blk_size);
  rpc_read(p, blks.data(), (int)blks.size());
  m.blks = blks.data();
  repli_local_memory_store(&m, gsto_no, targ);
}

// Installs the receiving end together with both write forms, so store-sync tasks can reach local
// and remote targets.
void init_gmstore() {
  set_rpc_code_fn(RPC_REPLI_MEMORY_STORE, _rpc_replicate_memory_store);
  MStoreWriteIf wif{};
  wif.local = repli_local_memory_store;
  wif.remote = replicate_memory_store;
  set_mstore_write_if(wif);
  init_stream_sync();
}
