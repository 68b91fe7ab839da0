// R-tree build pipes and the split over them (rpc_rt_build.h).
#include "cluster/remote/rpc_rt_build.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/block/buff.h"
#include "storage/bmp/ipg.h"
#include "storage/btree/bt_sync_if.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage/rtree/rtree.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

constexpr int RT_BUILD_BAD = 570;

// Sets node and sto only on success. A major copy whose node is 0 ends the search with the same
// 847 as finding no major copy.
void rt_receiving_copy(const GStore &e, uint16_t &node, uint32_t &sto) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) {
      if (e.node_id[i] == 0) break;
      node = e.node_id[i];
      sto = e.store_no[i];
      return;
    }
  zm_raise(ERROR, 847);
}

// Streams blocks to one receiving copy; the pipe is aborted on an error.
class RtBuildSend {
 public:
  RtBuildSend(uint16_t node, uint32_t sto) : p_(rpc_build_rt(node, sto, true)) {}
  // A pipe still set here was not ended properly. Errors of the abort are swallowed because a
  // destructor that throws, above all during unwinding, would terminate the process.
  ~RtBuildSend() {
    if (p_) {
      try {
        rpc_abort(p_);
      } catch (ZMEx &) {
      }
    }
  }
  RtBuildSend(const RtBuildSend &) = delete;
  RtBuildSend &operator=(const RtBuildSend &) = delete;
  // Sends the entries as one run of bytes starting at entry 0, so a leaf of 3 entries is the count
  // 3 and 120 bytes. The block must have at least one entry.
  void block(const Block *b) {
    int n = blk_slot_num(b);
    rpc_send_val<uint16_t>(p_, (uint16_t)n);
    rpc_send(p_, rt_entry(b, 0, RT_LROW), n * RT_LROW);
  }
  void end() {
    rpc_send_val<int16_t>(p_, 0);
    rpc_flush(p_);
    if (rpc_read_val<int16_t>(p_) != 0) zm_raise(ERROR, RT_BUILD_BAD);
    RpcPipe *p = p_;
    // Cleared before the stop, so that an error raised by rpc_stop does not make the destructor
    // abort the same pipe. A bad answer above leaves it set, and the pipe is aborted.
    p_ = nullptr;
    rpc_stop(p);
  }

 private:
  RpcPipe *p_;
};

// The most entries a leaf block holds.
int rt_leaf_cap() { return (g_blk_size - RT_HEAD) / RT_LROW; }

}  // namespace

// The returned pipe belongs to the caller, who must stop or abort it; only a failure while the
// header is written is cleaned up here.
RpcPipe *rpc_build_rt(uint16_t node, uint32_t sto_no, bool redo) {
  RpcPipe *p = rpc_begin(node, RPC_BUILD_RT);
  try {
    rpc_send_val<uint32_t>(p, sto_no);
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

void _rpc_build_rt(RpcPipe *p) {
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  bool redo = rpc_read_val<uint8_t>(p) != 0;
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  // Leaves are numbered from 0 inside the chunk; the last block is kept
  // for the level above them.
  int bpc = blks_per_chunk();
  std::vector<uint8_t> entries;
  int16_t next = 0;
  for (;;) {
    uint16_t n = rpc_read_val<uint16_t>(p);
    if (n == 0) break;
    // Checked before the buffer is sized and the entries are read, so that a bad count never
    // reaches the appends into the block.
    if (n > rt_leaf_cap()) zm_raise(ERROR, RT_BUILD_BAD);
    entries.resize((size_t)n * RT_LROW);
    rpc_read(p, entries.data(), (int)entries.size());
    // With 8 blocks per chunk, leaves 0 to 6 are accepted and an eighth leaf raises here, before a
    // block is locked for it.
    if (next >= bpc - 1) zm_raise(ERROR, ERR_DISK_SPACE);
    ipg_wait_barrier();
    BuffHandle t(ipg_lock_blk(s, next, 2, BUFF_NEW), 1, true);
    rt_format_blk(s, t->data, RT_LEAF);
    for (int i = 0; i < n; ++i) rt_append(t->data, entries.data() + (size_t)i * RT_LROW);
    if (ipg_keeps_redo(s)) {
      // Done while the handle still holds the filled block. The block image goes to the copies
      // whether or not redo is set; redo only adds the log record, whose position is kept in the
      // buffer when it is not 0.
      sync_block_data(s, next, t->data, redo);
      if (redo)
        if (uint64_t pos = xlog_reg_copy_blk(s->store_no, next, t->data)) t->redo_pos = pos;
    }
    ipg_raise_blk_count(s, next);
    ++next;
  }
  // By now next is the number of leaves written, and the upper levels are built over them. The
  // answer follows only after this, so the opener's end() returns once the store is complete.
  rtlet_rebuild_nlblks(s, next, true);
  rpc_send_val<int16_t>(p, 0);
}

uint8_t *split_rtlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock) {
  uint16_t n1 = 0, n2 = 0;
  uint32_t s1 = 0, s2 = 0;
  // Both targets are looked up before the lock and the first pipe, so that a missing major copy
  // fails with nothing sent.
  rt_receiving_copy(first, n1, s1);
  rt_receiving_copy(second, n2, s2);
  // Declared at function level so that the lock spans both streams and the state change at the
  // end. Without take_lock no lock is taken here.
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  std::vector<int16_t> a, b;
  rt_divide_leaves(from, a, b);
  if (a.empty() || b.empty()) zm_raise(ERROR, ERR_DISK_SPACE);   // a single leaf cannot be halved
  auto stream = [&](const std::vector<int16_t> &blks, uint16_t node, uint32_t sto) {
    RtBuildSend out(node, sto);
    // Each leaf is copied here and its buffer released at the end of the inner scope, so that no
    // block stays locked while the pipe waits on the other node.
    std::vector<uint8_t> img((size_t)g_blk_size);
    for (int16_t blk : blks) {
      {
        BuffHandle h(ipg_lock_blk(from, blk, 1), 1, false);
        if (!rt_blk_ok(h->data) || blk_type(h->data) != RT_LEAF) ipg_blk_error(from, blk, ERROR);
        memcpy(img.data(), h->data, (size_t)g_blk_size);
      }
      // The count 0 ends the stream: an empty leaf is left out.
      if (blk_slot_num((const Block *)img.data()) > 0) out.block((const Block *)img.data());
    }
    out.end();
  };
  // The first target has answered before the pipe to the second is opened.
  stream(a, n1, s1);
  stream(b, n2, s2);
  auto *d = (uint8_t *)mc_alloc0(curr_mem(), RTLET_DESC_LEN);
  memcpy(d, &second.gsto_no, 4);
  // Comes last: an error in either stream or in the allocation leaves the full rtlet's state as it
  // was.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return d;
}

void init_rpc_rt_build() { set_rpc_code_fn(RPC_BUILD_RT, _rpc_build_rt); }
