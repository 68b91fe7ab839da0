// B-tree build pipes and the split over them (rpc_bt_build.h).
#include "cluster/remote/rpc_bt_build.h"

#include <cstring>
#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/setup/clu_setup.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/btree/btlet_rowop.h"
#include "storage/btree/idx_row.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Sends the rows of a full B-tree tablet to the nodes that are to hold its two halves, and loads
// such rows on arrival. split_btlet_pipes walks the leaf chain three times: once to count, once to
// send the blocks before the cut and once to send the rest. The store must therefore stay locked
// throughout, by this code or by its caller. BuildSend wraps the sending end of a pipe and
// _rpc_build_bt is the other end, which answers after its BtLoader has finished.
constexpr int BUILD_BAD = 570;

// The major copy of e: its node and local store (847, level 3, when none).
void receiving_copy(const GStore &e, uint16_t &node, uint32_t &sto) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) {
      if (e.node_id[i] == 0) break;
      node = e.node_id[i];
      sto = e.store_no[i];
      return;
    }
  zm_raise(ERROR, 847);
}

// Whether a leaf row's key offsets lie inside it.
bool row_fits(const uint8_t *r, int len, int k) {
  if (len < BT_MIN_LROW_LEN || bt_lrow_len(r) != len) return false;
  // The minimum row passes on its length alone, without any check of key offsets.
  if (bt_lrow_is_min(r)) return true;
  if (len < BT_LROW_HEAD + 2 * k) return false;
  for (int i = 0; i < k; ++i) {
    int off = bt_abs(bt_rd16(r, BT_LROW_HEAD + 2 * i));
    // An offset of 0 is accepted as it is. Any other must lie behind the offset array and not past
    // the row's end: with k = 3 the array takes 6 bytes, so the lowest is BT_LROW_HEAD + 6, and
    // one equal to len still passes.
    if (off != 0 && (off < BT_LROW_HEAD + 2 * k || off > len)) return false;
  }
  return true;
}

// Streams rows to one receiving copy; the pipe is aborted on an error.
class BuildSend {
 public:
  BuildSend(uint16_t node, uint32_t sto, int k) : p_(rpc_build_bt(node, sto, (uint8_t)k, true)) {}
  // After a completed end p_ is null and nothing happens. Otherwise the pipe is aborted, and
  // errors are dropped because this may run while another exception is under way.
  ~BuildSend() {
    if (p_) {
      try {
        rpc_abort(p_);
      } catch (ZMEx &) {
      }
    }
  }
  BuildSend(const BuildSend &) = delete;
  BuildSend &operator=(const BuildSend &) = delete;
  void row(const uint8_t *r, int len) {
    rpc_send_val<int16_t>(p_, (int16_t)len);
    rpc_send(p_, r, len);
  }
  void end() {
    rpc_send_val<int16_t>(p_, 0);
    // The receiver answers only after it has read the end mark, so the mark must leave the buffer
    // before this side waits.
    rpc_flush(p_);
    if (rpc_read_val<int16_t>(p_) != 0) zm_raise(ERROR, BUILD_BAD);
    RpcPipe *p = p_;
    // From here on rpc_stop alone deals with the pipe, even if it raises.
    p_ = nullptr;
    rpc_stop(p);
  }

 private:
  RpcPipe *p_;
};

// The kept rows of a leaf block: the chain's first row, then live rows.
template <class F>
void block_rows(const Block *b, bool &first, F f) {
  for (int i = 0; i < blk_slot_num(b); ++i) {
    int len = 0;
    const uint8_t *r = blk_get_tup(b, i, &len);
    if (!r || len < BT_MIN_LROW_LEN) continue;
    // A position of -1 marks a row that is left out, except for the first row of the chain, which
    // is sent whatever its position.
    if (first || bt_lrow_pos(r) != -1) f(r, bt_lrow_len(r));
    // The caller owns this flag, so the exception is used up once for the whole chain and not once
    // per block.
    first = false;
  }
}

}  // namespace

RpcPipe *rpc_build_bt(uint16_t node, uint32_t sto_no, uint8_t key_num, bool redo) {
  RpcPipe *p = rpc_begin(node, RPC_BUILD_BT);
  try {
    rpc_send_val<uint32_t>(p, sto_no);
    rpc_send_val<uint8_t>(p, key_num);
    rpc_send_val<uint8_t>(p, redo ? 1 : 0);
  } catch (ZMEx &) {
    // The inner try keeps a failing abort from replacing the error that is rethrown below.
    try {
      rpc_abort(p);
    } catch (ZMEx &) {
    }
    throw;
  }
  return p;
}

void _rpc_build_bt(RpcPipe *p) {
  uint32_t sto_no = rpc_read_val<uint32_t>(p);
  int k = rpc_read_val<uint8_t>(p);
  bool redo = rpc_read_val<uint8_t>(p) != 0;
  Store *s = get_store(sto_no);
  if (!s) zm_raise(SYSEX, 847);
  bt_wait_barrier();
  // The last argument is the free room at which a leaf counts as full: 1638 bytes for a block of
  // 8192.
  BtLoader load(s, k, redo, g_blk_size / 5);
  std::vector<uint8_t> row;
  for (;;) {
    int16_t len = rpc_read_val<int16_t>(p);
    if (len == 0) break;
    // Bounds the length before it sizes the buffer. Zero has already ended the loop, so it never
    // reaches this test.
    if (len < 0 || len > IDX_ROW_MAX_LEN) zm_raise(ERROR, BUILD_BAD);
    row.resize((size_t)len);
    rpc_read(p, row.data(), len);
    // Must come before add, which receives the row as stored and is to see only rows whose offsets
    // stay inside them.
    if (!row_fits(row.data(), len, k)) zm_raise(ERROR, BUILD_BAD);
    load.add(row.data(), len);
  }
  load.finish();
  rpc_send_val<int16_t>(p, 0);
}

uint8_t *split_btlet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, int k, bool take_lock) {
  uint16_t n1 = 0, n2 = 0;
  uint32_t s1 = 0, s2 = 0;
  // Resolved before the lock is taken, so that a missing major copy costs the writers nothing.
  receiving_copy(first, n1, s1);
  receiving_copy(second, n2, s2);
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  // Rows per leaf block, in chain order.
  std::vector<int> blocks, rows;
  int64_t total = 0;
  btlet_walk_blocks(from, [&](int blk, const Block *b) {
    blocks.push_back(blk);
    // Counts slots, including rows that block_rows later leaves out, so the halves are even in
    // slots and not exactly in rows sent.
    rows.push_back(blk_slot_num(b));
    total += blk_slot_num(b);
  });
  if (blocks.size() < 2) zm_raise(ERROR, ERR_DISK_SPACE);   // whole blocks cannot be halved
  int64_t half = total / 2, sent = 0;
  size_t cut = 0;
  while (cut < blocks.size() && sent < half) sent += rows[cut++];
  // With no more than one row in all, half is 0 and the loop stops at once.
  if (cut == 0) cut = 1;
  // With two blocks of 10 and 90 rows half is 50, the loop takes both and cut becomes 2. It is set
  // back to 1, so the second block goes to the second part.
  if (cut >= blocks.size()) cut = blocks.size() - 1;   // the second part is never empty
  uint8_t *desc = nullptr;
  BuildSend lo(n1, s1, k);
  size_t i = 0;
  bool first_row = true;
  // i counts blocks in walk order, which matches the counting walk because the chain cannot change
  // under the lock.
  btlet_walk_blocks(from, [&](int, const Block *b) {
    if (i++ < cut) block_rows(b, first_row, [&](const uint8_t *r, int len) { lo.row(r, len); });
  });
  // Waits for the first receiver to confirm its load before the second pipe is opened.
  lo.end();
  BuildSend hi(n2, s2, k);
  i = 0;
  btlet_walk_blocks(from, [&](int, const Block *b) {
    if (i++ < cut) return;
    // True for the first block after the cut, whose slot 0 supplies the descriptor.
    if (!desc) {
      int len = 0;
      const uint8_t *r0 = blk_get_tup(b, 0, &len);
      if (!r0 || len < BT_MIN_LROW_LEN) bt_blk_error(from, blocks[cut]);
      desc = make_btlet(r0, second.gsto_no, k);
    }
    // Starts as false for each block, since the chain's first row lies in the first part and no
    // row here is exempt from the position test.
    bool f = false;
    block_rows(b, f, [&](const uint8_t *r, int len) { hi.row(r, len); });
  });
  hi.end();
  // Comes after both loads are confirmed and before x is released. An earlier error leaves the
  // full tablet as the major copy.
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return desc;
}

void init_rpc_bt_build() { set_rpc_code_fn(RPC_BUILD_BT, _rpc_build_bt); }
