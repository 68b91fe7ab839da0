/*
 * Reads key column values straight out of B-tree blocks and ships them sorted. The receiving end
 * reads the request in the order the sender wrote it, checks it, then runs one of the two store
 * readers on each listed store. Both drive IdxStoreReader, which walks the blocks chosen by the
 * mode and passes values to a callback: one adds them all to the sorts, the other keeps a minimum
 * and maximum per column. The sorts are shared by the stores of the request, so each column leaves
 * as one ascending stream.
 */
#include "exec/statis/idx_analyze_rpc.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "exec/statis/ana_srv.h"
#include "runtime/event_center.h"
#include "runtime/sys_state.h"
#include "storage/block/block.h"
#include "storage/block/buff.h"
#include "storage/file/space_tab.h"
#include "storage/store/store.h"
#include "types/ttype.h"

namespace {

constexpr int kIdxAnaBadReq = 570;
constexpr int kIdxAnaMaxCols = 4096;
constexpr int kIdxUpperBlk = 4;  // the non-leaf blocks whose children are leaves

int16_t rd16(const uint8_t *p, int off) {
  int16_t v;
  memcpy(&v, p + off, 2);
  return v;
}
// Offsets and lengths in a row can be negative; the magnitude is still the position.
int iabs(int v) { return v < 0 ? -v : v; }

// One store's reading: the rows of the blocks `mode` names, the value of
// each analysed column handed to `take(k, bytes, len)`.
class IdxStoreReader {
 public:
  // Keeps the pointers, not copies, so the arrays and the store must outlive the reader.
  IdxStoreReader(const Store *s, int key_num, int col_num, const int32_t *key_pos, const int32_t *types)
      : s_(s), key_num_(key_num), col_num_(col_num), key_pos_(key_pos), types_(types) {}

  template <class Take>
  void read(int mode, Take take) {
    int bpc = blks_per_chunk();
    BuffHandle h;
    switch (mode) {
      case 1:
        h.reset(lock(0));
        rows(h.blk(), 2, take);
        return;
      case 2: {
        int blk = 0;
        h.reset(lock(blk));
        // Goes down by the first row's child number, held in its first two bytes, until the block
        // type is reached. A root already of that type skips the loop. The count bounds the
        // descent if child numbers form a circle.
        for (int passed = 0; blk_type(h.blk()) != kIdxUpperBlk; ++passed) {
          int len = 0;
          const uint8_t *r = blk_slot_num(h.blk()) > 0 ? blk_get_tup(h.blk(), 0, &len) : nullptr;
          // A block without a first row, or a descent longer than the
          // store, is a damaged tree.
          if (r == nullptr || len < 2 || passed > bpc) fail(blk);
          blk = rd16(r, 0);
          h.release(1, false);
          h.reset(lock(blk));
        }
        chain(h, blk, bpc + 1, 2, take);
        return;
      }
      case 3:
        h.reset(lock(1));
        chain(h, 1, bpc, 8, take);
        return;
      default:
        printf("optimize mode error!!!\r\n");
        fflush(stdout);
        return;
    }
  }

 private:
  const Store *s_;
  int key_num_, col_num_;
  const int32_t *key_pos_, *types_;

  [[noreturn]] void fail(int blk) const {
    report_store_error((int32_t)s_->gsto_no, (int32_t)s_->store_no, (int16_t)blk);
    zm_raise(SYSEX, ERR_BLK_ERROR, my_node_id, (int)s_->store_no, blk);
    __builtin_unreachable();
  }

  // Turns a block number within the store into one within the space: chunk 3 with 128 blocks per
  // chunk and block 5 gives 389. The range check keeps a damaged link from reaching into a
  // neighbouring chunk.
  Buffer *lock(int blk) const {
    int bpc = blks_per_chunk();
    if (blk < 0 || blk >= bpc) fail(blk);
    Buffer *b = lock_space_buff(s_->space_id, (uint32_t)((int64_t)s_->chunk_no * bpc + blk), 1, 0);
    if (b == nullptr) fail(blk);
    return b;
  }

  // The rows of the held block, then of the blocks its chain names, at
  // most `most` blocks in all.
  template <class Take>
  void chain(BuffHandle &h, int blk, int most, int prefix, Take take) {
    int bpc = blks_per_chunk();
    for (int n = 1;; ++n) {
      rows(h.blk(), prefix, take);
      // Read before the release, since the block is not ours to look at afterwards. Zero or less
      // ends the chain, and the limit ends one that runs in a circle.
      int16_t next = blk_next(h.blk());
      h.release(1, false);
      if (next <= 0 || n >= most) return;
      if (next >= bpc) fail(next);
      blk = next;
      h.reset(lock(blk));
    }
  }

  // Rows of one block: `prefix` bytes before the row length (2 above the
  // leaves: the child block; 8 in the leaves: the row position, all ones in
  // a dead or minimum row), then the length and the key columns' offsets.
  template <class Take>
  void rows(const Block *b, int prefix, Take take) {
    int head = prefix + 2;
    for (int i = 0; i < (int)blk_slot_num(b); ++i) {
      int len = 0;
      const uint8_t *r = blk_get_tup(b, i, &len);
      // The row must hold the start offset of each key column: in a leaf with 3 keys that is 10 +
      // 6 = 16 bytes.
      if (r == nullptr || len < head + 2 * key_num_) continue;
      if (prefix == 8) {
        static const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        if (memcmp(r, ones, 8) == 0) continue;
      }
      // Clipped to the tuple's real length, so a wrong stored length cannot lead past the row.
      int row_len = iabs(rd16(r, prefix));
      if (row_len > len) row_len = len;
      if (rd16(r, head) == 0) continue;  // the minimum row
      for (int k = 0; k < col_num_; ++k) {
        int p = key_pos_[k];
        // A value ends where the next key starts, the last one at the row length. In a leaf row of
        // two keys with offsets 14 and 18 and length 25, the values are bytes 14 to 17 and 18 to
        // 24. An offset of -18 makes the second key NULL and still ends the first at 18.
        int start = rd16(r, head + 2 * p);
        if (start <= 0) continue;  // NULL
        int end = p == key_num_ - 1 ? row_len : iabs(rd16(r, head + 2 * (p + 1)));
        if (start > row_len || end > row_len || end <= start) continue;
        const uint8_t *v = r + start;
        int vl = end - start;
        // Trimming can empty a value: a CHAR of blanks alone is dropped like an empty one.
        if (types_[k] == TID_CHAR)
          while (vl > 0 && (v[vl - 1] == ' ' || v[vl - 1] == 0)) --vl;
        if (vl <= 0) continue;
        // v points into the held block and is good until its release, so a taker that keeps it has
        // to copy.
        take(k, v, (uint32_t)vl);
      }
    }
  }
};

// Keeps a position inside the offsets that rows() has measured the row for.
void check_key_pos(int key_num, int col_num, const int32_t *key_pos) {
  for (int k = 0; k < col_num; ++k)
    if (key_pos[k] < 0 || key_pos[k] >= key_num) zm_raise(ERROR, kIdxAnaBadReq);
}

}  // namespace

RpcPipe *rpc_idx_analyze_tablets(uint16_t node, int key_num, int col_num, const int32_t *key_pos,
                                 const int32_t *types, int mode, int ignored, bool all_rows, const TabletTab &tablets,
                                 int64_t first, int64_t count) {
  RpcPipe *p = rpc_begin(node, RPC_IDX_ANALYZE_TABLETS);
  rpc_send_val<int32_t>(p, ana_caller_charset());
  rpc_send_val<int32_t>(p, key_num);
  rpc_send_val<int32_t>(p, col_num);
  for (int i = 0; i < col_num; ++i) rpc_send_val<int32_t>(p, key_pos[i]);
  for (int i = 0; i < col_num; ++i) rpc_send_val<int32_t>(p, types[i]);
  rpc_send_val<int32_t>(p, mode);
  rpc_send_val<int32_t>(p, ignored);
  rpc_send_val<uint8_t>(p, all_rows ? 1 : 0);
  rpc_send_val<int32_t>(p, (int32_t)count);
  for (int64_t i = first; i < first + count; ++i) rpc_send_val<uint32_t>(p, tablets[i].store_no);
  rpc_flush(p);
  return p;
}

void analyze_idx_store_all(uint32_t store_no, int key_num, int col_num, const int32_t *key_pos, const int32_t *types,
                           int mode, int, AnaSorts &sorts) {
  check_key_pos(key_num, col_num, key_pos);
  const Store *s = get_store(store_no);
  if (s == nullptr) return;
  IdxStoreReader(s, key_num, col_num, key_pos, types)
      .read(mode, [&](int k, const uint8_t *v, uint32_t len) { sorts.add(k, v, len); });
}

void analyze_idx_store(uint32_t store_no, int key_num, int col_num, const int32_t *key_pos, const int32_t *types,
                       int mode, int, AnaSorts &sorts) {
  check_key_pos(key_num, col_num, key_pos);
  const Store *s = get_store(store_no);
  if (s == nullptr) return;
  struct Bound {
    // Copies, because the values' blocks are released before the walk ends.
    std::vector<uint8_t> min, max;
    bool set = false;
  };
  std::vector<Bound> b((size_t)col_num);
  std::vector<CmpFunc> cmp((size_t)col_num);
  for (int k = 0; k < col_num; ++k) {
    TType *t = get_type_by_id(types[k]);
    cmp[(size_t)k] = t ? t->cmp_func : nullptr;
  }
  IdxStoreReader(s, key_num, col_num, key_pos, types).read(mode, [&](int k, const uint8_t *v, uint32_t len) {
    Bound &x = b[(size_t)k];
    CmpFunc c = cmp[(size_t)k];
    if (!x.set) {
      x.min.assign(v, v + len);
      x.max = x.min;
      x.set = true;
    } else if (c(v, (int)len, x.min.data(), (int)x.min.size()) < 0) {
      x.min.assign(v, v + len);
    } else if (c(v, (int)len, x.max.data(), (int)x.max.size()) > 0) {
      x.max.assign(v, v + len);
    }
  });
  for (int k = 0; k < col_num; ++k) {
    if (!b[(size_t)k].set) continue;
    // Both ends are added even if equal: values 7, 3, 9 give 3 and 9, a lone 5 gives 5 twice.
    sorts.add(k, b[(size_t)k].min.data(), (uint32_t)b[(size_t)k].min.size());
    sorts.add(k, b[(size_t)k].max.data(), (uint32_t)b[(size_t)k].max.size());
  }
}

void _rpc_idx_analyze_tablets(RpcPipe *p) {
  ScanCallMem call_mem;
  AnaCharset charset(rpc_read_val<int32_t>(p));
  MemCtx *mem = curr_mem();
  int32_t key_num = rpc_read_val<int32_t>(p);
  int32_t n = rpc_read_val<int32_t>(p);
  if (n < 0 || n > kIdxAnaMaxCols || key_num < 0 || key_num > kIdxAnaMaxCols) zm_raise(ERROR, kIdxAnaBadReq);
  size_t cap = (size_t)(n > 0 ? n : 1);
  auto *key_pos = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * cap));
  auto *types = (int32_t *)mc_alloc(mem, (uint32_t)(sizeof(int32_t) * cap));
  for (int32_t i = 0; i < n; ++i) key_pos[i] = rpc_read_val<int32_t>(p);
  for (int32_t i = 0; i < n; ++i) types[i] = rpc_read_val<int32_t>(p);
  int32_t mode = rpc_read_val<int32_t>(p);
  int32_t ignored = rpc_read_val<int32_t>(p);
  uint8_t all_rows = rpc_read_val<uint8_t>(p);
  int32_t stores_n = rpc_read_val<int32_t>(p);
  if (stores_n < 0) zm_raise(ERROR, kIdxAnaBadReq);
  // Done here too, so a bad position is refused even when the store list is empty.
  check_key_pos(key_num, n, key_pos);
  auto *stores = (uint32_t *)mc_alloc(mem, (uint32_t)(sizeof(uint32_t) * (size_t)(stores_n > 0 ? stores_n : 1)));
  for (int32_t i = 0; i < stores_n; ++i) stores[i] = rpc_read_val<uint32_t>(p);

  AnaSorts sorts(mem, n, types);
  for (int32_t i = 0; i < stores_n && n > 0; ++i) {
    if (all_rows == 1)
      analyze_idx_store_all(stores[i], key_num, n, key_pos, types, mode, ignored, sorts);
    else
      analyze_idx_store(stores[i], key_num, n, key_pos, types, mode, ignored, sorts);
  }
  ana_send_sorts(p, sorts);
}
