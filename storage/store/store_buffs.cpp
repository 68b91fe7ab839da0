// A store's chunk in the buffer pools: flushing and preloading its blocks
// in the shared pool, and the temporary-file pool's blocks of a temporary
// store. The pools work by space and chunk (block/buff_maint.h,
// block/lbuff.h); the store gives its chunk. See store.h.
#include "base/err.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/buff_maint.h"
#include "storage/block/lbuff.h"
#include "storage/store/store.h"

void flush_store_buffs(Store *sto) { flush_chunk_buffs(sto->space_id, sto->chunk_no); }

void load_store_buffs(Store *sto) {
  int32_t failed = load_chunk_buffs(sto->space_id, sto->chunk_no, sto->hot_blk_no + 1);
  if (failed < 0) return;
  report_store_error((int32_t)sto->gsto_no, (int32_t)sto->store_no, (int16_t)failed);
  zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)sto->store_no, failed);
}

uint32_t lbuff_blk_no(const Store *sto, int k) { return lbuff_chunk_blk(sto->chunk_no, k); }

void yield_store_lbuffs(const Store *sto) { yield_chunk_lbuffs(sto->space_id, sto->chunk_no); }
