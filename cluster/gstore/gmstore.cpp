// Local writes of in-memory stores (gmstore.h).
#include "cluster/gstore/gmstore.h"

#include <cstring>
#include <vector>

#include "base/err.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/encry_if.h"
#include "storage/file/space_tab.h"
#include "storage/heap/heap.h"
#include "storage/heap/stream_sync.h"
#include "storage/store/store.h"

namespace {

void drop_cached(const Store &s, int bpc) {
  uint32_t first = (uint32_t)((int64_t)s.chunk_no * bpc);
  for (int b = 0; b < bpc; ++b) yield_buff(s.space_id, first + (uint32_t)b);
}

}  // namespace

uint32_t repli_local_memory_store(MStore *m, uint32_t gsto_no, uint32_t targ) {
  if (targ == 0) return 0;
  Store *s = get_store(targ);
  if (s == nullptr) return 0;
  Store cp;
  get_store(targ, cp);
  if (cp.store_no != targ || cp.gsto_no != gsto_no) return 0;
  const int bpc = blks_per_chunk();
  const int n = m->last_blk + 1;
  if (n > bpc) zm_raise(ERROR, ERR_BLK_ERROR, my_node_id, (int)targ, 0);
  const uint32_t first = (uint32_t)((int64_t)cp.chunk_no * bpc);
  drop_cached(cp, bpc);
  if (n > 0) {
    const size_t len = (size_t)n * (size_t)g_blk_size;
    const uint8_t *data = m->blks;
    std::vector<uint8_t> enc;
    if (cp.encry_id != 0) {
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
    MutexLock lk(store_latch(targ));
    s->hot_blk_no = m->last_blk;
    s->row_num = m->row_num;
    s->lsn = m->lsn;
  }
  save_store_ctl(s, true, true);
  return targ;
}

void init_gmstore() {
  MStoreWriteIf wif{};
  wif.local = repli_local_memory_store;
  set_mstore_write_if(wif);
  init_stream_sync();
}
