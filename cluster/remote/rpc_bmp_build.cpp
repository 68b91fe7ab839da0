// Bitmap build pipes (rpc_bmp_build.h).
#include "cluster/remote/rpc_bmp_build.h"

#include <optional>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_psplit.h"
#include "storage/block/buff.h"
#include "storage/btree/btlet.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "storage/txn/lock.h"

namespace {

// Streams the leaf rows of a full bitmap piece to two new major copies. On the sending side
// split_bmplet_pipes walks the leaf chain, picks a cut between two blocks and feeds the rows to a
// BmpBuildSend, which opens its pipe through rpc_build_bmp. On the receiving side _rpc_build_bmp
// reads the header, checks each row and passes it to a BmpLoader. The two ends share no state but
// the stream, so the order and width of every field must agree.
constexpr int BMP_BUILD_BAD = 570;

// Whether a leaf row's length and key offsets lie inside it.
bool bmp_row_fits(const uint8_t *r, int len, int k) {
  // The minimum length is tested first, so that the row's own length field can be read at all.
  if (len < BMP_SENTINEL_LEN || bmp_lrow_len(r) != len) return false;
  if (bmp_rd16(r, BMP_LROW_HEAD) == 0) return true;
  // The array of k two-byte offsets must fit before it is read. With k = 2 it takes 4 bytes, and
  // the lowest offset accepted below is BMP_LROW_HEAD + 4.
  if (len < BMP_LROW_HEAD + 2 * k) return false;
  for (int i = 0; i < k; ++i) {
    int off = bmp_abs(bmp_rd16(r, BMP_LROW_HEAD + 2 * i));
    if (off < BMP_LROW_HEAD + 2 * k || off > len) return false;
  }
  return true;
}

// The major copy of e: its node and local store (847, level 3, when none).
void bmp_receiving_copy(const GStore &e, uint16_t &node, uint32_t &sto) {
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR) {
      // Node 0 counts as no copy, so the search ends in the raise and the outputs stay untouched.
      if (e.node_id[i] == 0) break;
      node = e.node_id[i];
      sto = e.store_no[i];
      return;
    }
  zm_raise(ERROR, 847);
}

// Streams rows to one receiving copy; the pipe is aborted on an error.
class BmpBuildSend {
 public:
  BmpBuildSend(uint16_t node, uint32_t sto, int k) : p_(rpc_build_bmp(node, sto, (uint8_t)k, true)) {}
  // Reached with p_ still set when end did not finish the exchange. An error from the abort is
  // swallowed, because an exception leaving a destructor would end the process.
  ~BmpBuildSend() {
    if (p_) {
      try {
        rpc_abort(p_);
      } catch (ZMEx &) {
      }
    }
  }
  // Two objects holding one pipe would both abort it.
  BmpBuildSend(const BmpBuildSend &) = delete;
  BmpBuildSend &operator=(const BmpBuildSend &) = delete;
  void row(const uint8_t *r, int len) {
    rpc_send_val<int16_t>(p_, (int16_t)len);
    rpc_send(p_, r, len);
  }
  void end() {
    rpc_send_val<int16_t>(p_, 0);
    // Pushes out the end mark before the read below. If it stayed buffered, both ends would wait
    // for each other.
    rpc_flush(p_);
    if (rpc_read_val<int16_t>(p_) != 0) zm_raise(ERROR, BMP_BUILD_BAD);
    RpcPipe *p = p_;
    // Cleared before rpc_stop, so that a raise there does not make the destructor abort the same
    // pipe.
    p_ = nullptr;
    rpc_stop(p);
  }

 private:
  RpcPipe *p_;
};

}  // namespace

RpcPipe *rpc_build_bmp(uint16_t node, uint32_t sto_no, uint8_t key_num, bool redo) {
  RpcPipe *p = rpc_begin(node, RPC_BUILD_BMP);
  try {
    rpc_send_val<uint32_t>(p, sto_no);
    rpc_send_val<uint8_t>(p, key_num);
    rpc_send_val<uint8_t>(p, redo ? 1 : 0);
  } catch (ZMEx &) {
    // A failed abort must not hide the first error, so it is caught here and the rethrow below
    // passes on the original one.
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
    // A negative length would become a huge size in the resize below.
    if (len < 0 || len > BMP_MAX_ROW) zm_raise(ERROR, BMP_BUILD_BAD);
    row.resize((size_t)len);
    rpc_read(p, row.data(), len);
    if (!bmp_row_fits(row.data(), len, k)) zm_raise(ERROR, BMP_BUILD_BAD);
    load.add(row.data(), len);
  }
  load.finish();
  // Sent after finish, so the opener sees 0 only when the whole load has succeeded.
  rpc_send_val<int16_t>(p, 0);
}

uint8_t *split_bmplet_pipes(uint32_t sto_no, const GStore &first, const GStore &second, int k, bool take_lock) {
  // The key count travels in one byte, where 256 would arrive as 0.
  if (k < 1 || k > 255) zm_raise(ERROR, BMP_BUILD_BAD);
  uint16_t n1 = 0, n2 = 0;
  uint32_t s1 = 0, s2 = 0;
  // Both targets are looked up before the lock, so a missing major copy fails without holding up
  // writers.
  bmp_receiving_copy(first, n1, s1);
  bmp_receiving_copy(second, n2, s2);
  std::optional<BtStoreLock> x;
  if (take_lock) x.emplace(sto_no, LOCK_X);
  Store *from = get_store(sto_no);
  if (!from) zm_raise(SYSEX, 847);
  int bpc = blks_per_chunk();
  std::vector<int> blocks, rows;
  for (int b = 1; b > 0;) {
    // A block number outside the chunk, or more blocks than a chunk has, means a broken or
    // circular chain. Without this test the walk might not end.
    if (b >= bpc || (int)blocks.size() > bpc) ipg_blk_error(from, b, ERROR);
    BuffHandle h(ipg_lock_blk(from, b, 1), 1, false);
    if (blk_type(h->data) != BMP_LEAF) ipg_blk_error(from, b);
    blocks.push_back(b);
    rows.push_back(blk_slot_num(h->data));
    b = blk_next(h->data);
  }
  int64_t total = 0;
  for (int r : rows) total += r;
  // With 30, 50 and 40 rows, total is 120 and half 60. The first block gives 30, the second 80, so
  // cut is 2 and the third block goes to the second part.
  int64_t half = total / 2, sent = 0;
  size_t cut = 0;
  while (cut < blocks.size() && sent < half) sent += rows[cut++];
  // With fewer than two rows half is 0 and the loop takes no block.
  if (cut == 0) cut = 1;
  if (cut >= blocks.size()) zm_raise(ERROR, ERR_DISK_SPACE);   // a single leaf cannot be halved
  auto stream = [&](size_t a, size_t z, BmpBuildSend &out, uint8_t **desc) {
    for (size_t i = a; i < z; ++i) {
      BuffHandle h(ipg_lock_blk(from, blocks[i], 1), 1, false);
      for (int j = 0; j < blk_slot_num(h->data); ++j) {
        int len = 0;
        const uint8_t *r = blk_get_tup(h->data, j, &len);
        if (!r || bmp_lrow_len(r) > len) ipg_blk_error(from, blocks[i]);
        // The first row streamed with desc given becomes the descriptor, which marks where the
        // second part begins.
        if (desc && !*desc) *desc = make_bmplet(r, second.gsto_no, k);
        // Sends the length the row states and not the slot's, since the receiver demands that the
        // two lengths match.
        out.row(r, bmp_lrow_len(r));
      }
    }
    out.end();
  };
  {
    // The scope closes the first pipe before the second is opened.
    BmpBuildSend lo(n1, s1, k);
    stream(0, cut, lo, nullptr);
  }
  uint8_t *desc = nullptr;
  try {
    BmpBuildSend hi(n2, s2, k);
    stream(cut, blocks.size(), hi, &desc);
  } catch (...) {
    // The descriptor exists from the first row on, so a later failure must free it. The destructor
    // of hi has aborted the pipe by then.
    if (desc) mc_free(mc_owner(desc), desc);
    throw;
  }
  if (take_lock) set_store_state(sto_no, STO_MIRROR);
  return desc;
}

void init_rpc_bmp_build() { set_rpc_code_fn(RPC_BUILD_BMP, _rpc_build_bmp); }
