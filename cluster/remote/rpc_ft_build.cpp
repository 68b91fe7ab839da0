// Full-text build pipes and the split over them (rpc_ft_build.h).
#include "cluster/remote/rpc_ft_build.h"

#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage/ftidx/ftlet.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Splits a full full-text piece by streaming its leaf rows to two other stores, and rebuilds a
// piece from such a stream. split_ftlet_pipes first records the blocks of the chain with their row
// counts, then reads them again by number to send them. FtBuildSend frames each row as a length
// and its bytes. _rpc_build_ft undoes that framing and feeds an FtLoader. Length 0 is kept as the
// end mark, so no row may be sent with it.
constexpr int FT_BUILD_BAD = 570;

// The major copy of e: its node and local store (847, level 3, when none).
void ft_receiving_copy(const GStore &e, uint16_t &node, uint32_t &sto) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) {
      // A major entry without a node is treated like no major copy at all.
      if (e.node_id[i] == 0) break;
      node = e.node_id[i];
      sto = e.store_no[i];
      return;
    }
  zm_raise(ERROR, 847);
}

// Streams rows to one receiving copy; the pipe is aborted on an error.
class FtBuildSend {
 public:
  FtBuildSend(uint16_t node, uint32_t sto) : p_(rpc_build_ft(node, sto, true)) {}
  // Covers each way out before end has completed, so the receiver is not left waiting for rows.
  // Nothing may escape from here, as it can run during unwinding.
  ~FtBuildSend() {
    if (p_) {
      try {
        rpc_abort(p_);
      } catch (ZMEx &) {
      }
    }
  }
  // Each object is the sole owner of its pipe, and a copy would lead to a second abort.
  FtBuildSend(const FtBuildSend &) = delete;
  FtBuildSend &operator=(const FtBuildSend &) = delete;
  void row(const uint8_t *r, int len) {
    rpc_send_val<int16_t>(p_, (int16_t)len);
    rpc_send(p_, r, len);
  }
  void end() {
    rpc_send_val<int16_t>(p_, 0);
    rpc_flush(p_);
    if (rpc_read_val<int16_t>(p_) != 0) zm_raise(ERROR, FT_BUILD_BAD);
    RpcPipe *p = p_;
    // Given up before the stop, so the destructor leaves the pipe alone whatever rpc_stop does.
    p_ = nullptr;
    rpc_stop(p);
  }

 private:
  RpcPipe *p_;
};

// A leaf row's length as the row says (the sentinel is 4 bytes).
int ft_row_len(const uint8_t *r, int slot_len) { return ft_lrow_wlen(r) ? ft_lrow_len(r) : slot_len; }

}  // namespace

// The header is five bytes, store number and redo flag. It has no key count, unlike the B-tree and
// bitmap pipes, so their receivers cannot read it.
RpcPipe *rpc_build_ft(uint16_t node, uint32_t sto_no, bool redo) {
  RpcPipe *p = rpc_begin(node, RPC_BUILD_FT);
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

void _rpc_build_ft(RpcPipe *p) {
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  bool redo = rpc_read_val<uint8_t>(p) != 0;
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  FtLoader load(s, redo);
  std::vector<uint8_t> row;
  for (;;) {
    int16_t len = rpc_read_val<int16_t>(p);
    if (len == 0) break;
    // The lower bound is the sentinel's 4 bytes and the upper one a row with the longest word and
    // the most items. Negative lengths fail here too, before the resize.
    if (len < 4 || len > 2 + FT_MAX_WORD + FT_ITEM * FT_MAX_ITEMS) zm_raise(ERROR, FT_BUILD_BAD);
    row.resize((size_t)len);
    rpc_read(p, row.data(), len);
    load.add(row.data(), len);
  }
  // Has to precede the answer, which tells the sender that the piece is complete.
  load.finish();
  rpc_send_val<int16_t>(p, 0);
}

uint8_t *split_ftlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, bool take_lock) {
  uint16_t n1 = 0, n2 = 0;
  uint32_t s1 = 0, s2 = 0;
  ft_receiving_copy(first, n1, s1);
  ft_receiving_copy(second, n2, s2);
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  std::vector<int> blocks, rows;
  for (int b = 1, seen = 0; b > 0; ++seen) {
    // A chunk cannot hold more blocks than this, so a longer chain must run in a circle.
    if (seen >= blks_per_chunk()) bt_blk_error(from, b);
    // Chain links count from the start of the chunk while buffers are found by block number in the
    // space. In chunk 3 with 128 blocks per chunk, link 5 is block 3 * 128 + 5 = 389.
    BuffHandle h(lock_space_buff(from->space_id, (uint32_t)(from->chunk_no * blks_per_chunk() + b), 1, 0), 1,
                 false);
    if (!h.get()) bt_blk_error(from, b);
    blocks.push_back(b);
    rows.push_back(blk_slot_num(h->data));
    b = blk_next(h->data);
  }
  int64_t total = 0;
  for (int r : rows) total += r;
  // With 5, 5 and 5 rows half is 7. The first block gives 5 and the second 10, so two blocks go to
  // the first part and one to the second.
  int64_t half = total / 2, sent = 0;
  size_t cut = 0;
  while (cut < blocks.size() && sent < half) sent += rows[cut++];
  // Half is 0 when there are fewer than two rows, and the loop then leaves cut at 0.
  if (cut == 0) cut = 1;
  if (cut >= blocks.size()) zm_raise(ERROR, ERR_DISK_SPACE);   // whole blocks cannot be halved
  auto stream = [&](size_t a, size_t z, FtBuildSend &out, uint8_t **desc) {
    for (size_t i = a; i < z; ++i) {
      // The handle lives for one pass, so no more than one source block is held while rows are
      // sent.
      BuffHandle h(lock_space_buff(from->space_id, (uint32_t)(from->chunk_no * blks_per_chunk() + blocks[i]), 1, 0),
                   1, false);
      if (!h.get()) bt_blk_error(from, blocks[i]);
      for (int k = 0; k < blk_slot_num(h->data); ++k) {
        int len = 0;
        const uint8_t *r = blk_get_tup(h->data, k, &len);
        if (!r) bt_blk_error(from, blocks[i]);
        // Runs once, for the first row of the second part. The first part passes a null desc and
        // makes no descriptor.
        if (desc && !*desc) *desc = make_ftlet(r, second.gsto_no);
        out.row(r, ft_row_len(r, len));
      }
    }
    out.end();
  };
  {
    // lo ends with this block, so the first receiver has finished before the second pipe is
    // opened.
    FtBuildSend lo(n1, s1);
    stream(0, cut, lo, nullptr);
  }
  uint8_t *desc = nullptr;
  try {
    FtBuildSend hi(n2, s2);
    stream(cut, blocks.size(), hi, &desc);
  } catch (...) {
    // make_ftlet may have run before the failure, and the caller never gets the pointer in that
    // case.
    if (desc) mc_free(mc_owner(desc), desc);
    throw;
  }
  // The lock in x is still held here, so no writer can add a row between the copying and the
  // change of state.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return desc;
}

void init_rpc_ft_build() { set_rpc_code_fn(RPC_BUILD_FT, _rpc_build_ft); }
