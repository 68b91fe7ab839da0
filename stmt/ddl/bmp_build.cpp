// Bitmap index build: the road choice, the merge of the sorted node
// streams and the filling of a slot's pieces (bmp_build.h).
#include "stmt/ddl/bmp_build.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/bt_split.h"
#include "catalog/table/tab_statis.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/gstore/gstore.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_bmplet.h"
#include "cluster/remote/rpc_bmp_build.h"
#include "exec/expr/eval.h"
#include "exec/scan/idx_pick_rpc.h"
#include "exec/scan/rowpos.h"
#include "exec/scan/scan_cols.h"
#include "runtime/sys_state.h"
#include "stmt/ddl/idx_build.h"
#include "storage/bmp/bmp.h"
#include "storage/bmp/bmp_idx.h"
#include "storage/bmp/bmp_list.h"
#include "storage/heap/row_image.h"

namespace {

// Raised when a build row has the wrong column count or no 8-byte position, and when the node
// writing a piece answers with anything but 0.
constexpr int kBmpBuildBad = 570;
constexpr int kBmpNoParti = 1142;

int bmp_n(const Index *idx) { return idx->key_num; }
const uint8_t *bmp_types(const Index *idx) { return idx->bt_idx->types; }

// The copy lives in the memory context current at the call. bmp_free looks up the owning context
// itself, so the row may be released while another context is current.
uint8_t *bmp_copy_row(const uint8_t *r) {
  int len = bmp_lrow_len(r);
  auto *c = (uint8_t *)mc_alloc(curr_mem(), (uint32_t)len);
  memcpy(c, r, (size_t)len);
  return c;
}

void bmp_free(uint8_t *&p) {
  if (p) mc_free(mc_owner(p), p);
  p = nullptr;
}

// The major copy of entry e: its node and local store.
void bmp_major_of(const GStore &e, uint16_t &node, uint32_t &sto) {
  // Slots with node 0 are passed over even when their state says major, so the caller gets a node
  // it can open a pipe to, or error 847.
  for (int i = 0; i < 3 && i < e.store_num(); ++i)
    if (e.copy_sta(i) == GSTO_MAJOR && e.node_id[i] != 0) {
      node = e.node_id[i];
      sto = e.store_no[i];
      return;
    }
  zm_raise(ERROR, 847);
}

// The index row of a build row (n key values, then the position), in the
// current memory context; null when the first key value is NULL.
uint8_t *bmp_row_of_srow(const uint8_t *s, int n) {
  // A build row carries n key values and one more field, the row position, which must be present
  // and exactly 8 bytes long.
  if (srow_col_num(s) != n + 1) zm_raise(ERROR, kBmpBuildBad);
  const uint8_t *pd = nullptr;
  int pl = 0;
  if (!srow_field(s, n, &pd, &pl) || pl != 8) zm_raise(ERROR, kBmpBuildBad);
  const uint8_t *d0 = nullptr;
  int l0 = 0;
  if (!srow_field(s, 0, &d0, &l0)) return nullptr;
  // Result layout: position in bytes 0 to 7, a zeroed bitmap in 8 to 15, the total length at 16,
  // one 2-byte offset per key column from BMP_LROW_HEAD, then the values back to back. The length
  // is summed first, so an oversized row raises before anything is allocated.
  int len = BMP_LROW_HEAD + 2 * n;
  for (int i = 0; i < n; ++i) {
    const uint8_t *d = nullptr;
    int l = 0;
    if (srow_field(s, i, &d, &l)) len += l;
  }
  if (len > BMP_MAX_ROW) zm_raise(ERROR, ERR_IDX_DATA);
  auto *r = (uint8_t *)mc_alloc0(curr_mem(), (uint32_t)len);
  memcpy(r, pd, 8);
  bmp_wr16(r, 16, len);
  int at = BMP_LROW_HEAD + 2 * n;
  for (int i = 0; i < n; ++i) {
    const uint8_t *d = nullptr;
    int l = 0;
    if (!srow_field(s, i, &d, &l)) {
      // A NULL value is marked by a negative offset and takes no data bytes. With n = 2 and H =
      // BMP_LROW_HEAD, values start at H + 4: a 3-byte first value and a NULL second give offsets
      // H + 4 and -(H + 7).
      bmp_wr16(r, BMP_LROW_HEAD + 2 * i, -at);
      continue;
    }
    bmp_wr16(r, BMP_LROW_HEAD + 2 * i, at);
    memcpy(r + at, d, (size_t)l);
    at += l;
  }
  return r;
}

// The next row of a source pipe with an index entry; null at its end.
uint8_t *bmp_read_pipe(RpcPipe *p, int n, std::vector<uint8_t> &buf) {
  // A length of 0 ends the stream. Rows whose first key value is NULL yield no index row, so the
  // loop reads on; returning null for them would look like the end and lose the rest.
  for (;;) {
    uint16_t len = rpc_read_val<uint16_t>(p);
    if (len == 0) return nullptr;
    buf.resize(len);
    rpc_read(p, buf.data(), len);
    if (uint8_t *r = bmp_row_of_srow(buf.data(), n)) return r;
  }
}

int bmp_pipe_cmp(const SortPipe &a, const SortPipe &b, const BmpIdx *idx) {
  // A missing row sorts after a present one (null against a row gives 1 - 0 = 1), and two missing
  // rows are equal. The merge can therefore stop as soon as pipe 0 has no row.
  if (!a.row || !b.row) return (a.row ? 0 : 1) - (b.row ? 0 : 1);
  return bmp_key_cmp(bmp_leaf_key(a.row), bmp_leaf_key(b.row), idx->base.types, idx->base.def.field_num);
}

// The stores of every slot's chain of the table, or of slot `slot` only,
// by major copy.
TabletTab bmp_tablets(Table *tab, int slot) {
  std::vector<uint32_t> heads;
  int slots = (tab->parti_num > 0 ? tab->parti_num : 1) * (tab->subparti_num > 0 ? tab->subparti_num : 1);
  if (tab->gsto_nos != nullptr) {
    for (int s = 0; s < slots; ++s)
      if (slot < 0 || s == slot) heads.push_back(tab->gsto_nos[s]);
  } else {
    heads.push_back(tab->gsto_no);
  }
  TabletTab out;
  for (uint32_t head : heads) {
    // A slot with no store is skipped, so the result may be empty; callers must check for that
    // before they touch the first pipe.
    if (head == 0) continue;
    load_gstores(head);
    size_t k = 0;
    for (uint32_t g = head; g != 0; g = get_next_gstore(g)) {
      // Bounds the walk: a chain whose links run in a circle raises after 65,535 stores instead of
      // looping forever.
      if (++k > 0xFFFF) raise_gstore_chain_loop();
      Tablet t{};
      uint32_t split = 0;
      get_major_info(g, t.node, t.store_no, split);
      out.push_back(t);
    }
  }
  return out;
}

// The source streams of the tablets, one per node; closed on every way
// out (aborted unless read to the end).
struct BmpSources {
  std::vector<SortPipe> pipes;
  std::vector<uint8_t> buf;
  ~BmpSources() {
    for (SortPipe &p : pipes) {
      bmp_free(p.row);
      if (p.pipe) {
        try {
          rpc_abort(p.pipe);
        } catch (ZMEx &) {
        }
      }
    }
  }
  // Pipe i's next row; at its end the pipe is stopped.
  void advance(size_t i, int n) {
    SortPipe &p = pipes[i];
    // The previous row is freed here, so a caller must have finished with it, or copied it, before
    // advancing.
    bmp_free(p.row);
    if (!p.pipe) return;
    p.row = bmp_read_pipe(p.pipe, n, buf);
    if (!p.row) {
      RpcPipe *done = p.pipe;
      // The pipe is forgotten before it is stopped; if the stop raises, the destructor does not
      // abort the same pipe a second time.
      p.pipe = nullptr;
      rpc_stop(done);
    }
  }
};

// Opens one picking stream per node over `tabs` and reads each first row.
void bmp_open_sources(Index *idx, Table *tab, TabletTab &tabs, BmpSources &src) {
  // Sorting brings the stores of one node together, which the grouping below relies on. Stores on
  // nodes 1, 1, 3 become two streams: first 0 with count 2, and first 2 with count 1.
  sort_tablet_tab(tabs);
  int n = bmp_n(idx);
  MemCtx *mem = curr_mem();
  auto **tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)(n + 2)));
  auto *types = (int32_t *)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)(n + 1)));
  for (int i = 0; i < n; ++i) {
    tgts[i] = scan_field(mem, tab, idx->key_cols[i]);
    types[i] = idx->key_types[i];
  }
  tgts[n] = scan_field(mem, tab, COL_ROWPOS);
  for (int64_t first = 0; first < tabs.size();) {
    int64_t last = first;
    while (last + 1 < tabs.size() && tabs[last + 1].node == tabs[first].node) ++last;
    // The empty entry goes in first, so an opened pipe lands directly in a place the destructor of
    // src covers.
    src.pipes.push_back(SortPipe{nullptr, nullptr});
    src.pipes.back().pipe = rpc_pick_idx_data(tabs[first].node, n, tgts, types, tabs, first, last - first + 1, nullptr);
    first = last + 1;
  }
  // Reading starts after every stream has been requested, so the nodes can prepare their rows at
  // the same time.
  for (size_t i = 0; i < src.pipes.size(); ++i) src.advance(i, n);
  if (src.pipes.size() > 1) {
    int pivot = 2;
    QuickSort(src.pipes, 0, (int)src.pipes.size() - 1, pivot, bmp_idx_of(idx->bt_idx));
  }
}

bool bmp_merge_road(Index *idx, Table *tab) {
  if (tab->temp_type > 0) return false;
  // An expression key is computed by the upkeep from the whole row.
  for (int i = 0; idx->keys && i < idx->key_num; ++i)
    if (idx->keys[i].expr) return false;
  // On a cluster of several nodes the row count is not consulted; merging is chosen even for a
  // small table.
  return max_node_num > 1 || table_rows(tab) >= bmp_build_merge_rows.load(std::memory_order_relaxed);
}

// What the merge road did, for the operator and the tests: slot -1 is
// every slot of a global index at once.
void bmp_merged_line(const Index *idx, const Table *tab, int slot, size_t nodes, int64_t rows) {
  printf("%s.%s(part:%d) merged from %d nodes,build rows: %lld\r\n", tab->name, idx->index_name, slot, (int)nodes,
         (long long)rows);
  fflush(stdout);
}

int bmp_slots(const Index *idx) {
  return (idx->parti_num > 0 ? idx->parti_num : 1) * (idx->subparti_num > 0 ? idx->subparti_num : 1);
}

}  // namespace

void QuickSort(std::vector<SortPipe> &v, int first, int last, int &pivot, const BmpIdx *idx) {
  if (first >= last) return;
  // The pivot is a copy because the swaps below may move its element. For first = 0 and last = 8,
  // successive pivot values 2, 3, 1 pick elements 4, 6 and 2.
  SortPipe pv = v[(size_t)(first + pivot * (last - first) / 4)];
  pivot = pivot >= 3 ? 1 : pivot + 1;
  int i = first, j = last;
  while (i <= j) {
    while (bmp_pipe_cmp(v[(size_t)i], pv, idx) < 0) ++i;
    while (bmp_pipe_cmp(v[(size_t)j], pv, idx) > 0) --j;
    if (i <= j) std::swap(v[(size_t)i++], v[(size_t)j--]);
  }
  if (first < j) QuickSort(v, first, j, pivot, idx);
  if (i < last) QuickSort(v, i, last, pivot, idx);
}

// Expects v[1] onwards to be in order already; pipe 0 alone may be out of place. It must run after
// each advance of pipe 0, or the next row taken may not be the smallest.
void resort_pipes(const BmpIdx *idx, std::vector<SortPipe> &v) {
  int n = (int)v.size();
  if (n < 2) return;
  // A pipe keeps delivering while its row equals the next pipe's.
  if (!v[1].row || (v[0].row && bmp_pipe_cmp(v[0], v[1], idx) <= 0)) return;
  SortPipe t = v[0];
  v[0] = v[1];
  if (n == 2) {
    v[1] = t;
    return;
  }
  if (n == 3) {
    if (!t.row || (v[2].row && bmp_pipe_cmp(t, v[2], idx) > 0)) {
      v[1] = v[2];
      v[2] = t;
    } else {
      v[1] = t;
    }
    return;
  }
  // Binary search for the first pipe that sorts after t. With keys 7, 3, 5, 8, 9, v[0] is already
  // 3 and t is 7; low ends at 3, 5 moves to place 1 and t goes to place 2, giving 3, 5, 7, 8, 9.
  // An exhausted t ends up last.
  int low = 2, high = n - 1;
  while (low <= high) {
    int mid = (low + high) / 2;
    if (t.row && (!v[(size_t)mid].row || bmp_pipe_cmp(v[(size_t)mid], t, idx) > 0))
      high = mid - 1;
    else
      low = mid + 1;
  }
  for (int k = 2; k < low; ++k) v[(size_t)(k - 1)] = v[(size_t)k];
  v[(size_t)(low - 1)] = t;
}

BldBmpCtl::BldBmpCtl(Index *idx, int32_t slot) : idx_(idx), slot_(slot) {}

BldBmpCtl::~BldBmpCtl() {
  bmp_free(pending_);
  bmp_free(desc_);
  if (pipe_) {
    try {
      rpc_abort(pipe_);
    } catch (ZMEx &) {
    }
  }
}

void BldBmpCtl::send(const uint8_t *row) {
  int len = bmp_lrow_len(row);
  // The length prefix doubles as the end mark: flush sends 0 in its place. sent_ counts the row
  // bytes without the prefixes.
  rpc_send_val<int16_t>(pipe_, (int16_t)len);
  rpc_send(pipe_, row, len);
  sent_ += len;
}

void BldBmpCtl::open_piece(const uint8_t *first) {
  uint32_t head = idx_->idx_partis[slot_].head_gsto_no;
  GStore e{};
  // rows_ being 0 means nothing was fed to this slot yet, so the piece is the existing head store.
  // insert_irow therefore has to open the piece before it counts the row.
  if (rows_ == 0) {
    gsto_ = head;
    if (!get_gstore(head, e)) zm_raise(ERROR, 847);
  } else {
    gsto_ = append_gstore(head, get_tail_gstore(head), &e);
  }
  uint16_t node = 0;
  uint32_t sto = 0;
  bmp_major_of(e, node, sto);
  int n = bmp_n(idx_);
  pipe_ = rpc_build_bmp(node, sto, (uint8_t)n, true);
  sent_ = 0;
  if (rows_ == 0) {
    // The slot's first piece holds the keys below every other piece.
    uint8_t s[BMP_SENTINEL_LEN] = {};
    bmp_set_row_pos(s, -1);
    bmp_wr16(s, 16, BMP_SENTINEL_LEN);
    desc_ = make_bmplet(s, gsto_, n);
    send(s);
  } else {
    desc_ = make_bmplet(first, gsto_, n);
  }
}

void BldBmpCtl::insert_irow(uint8_t *r) {
  // After a full piece was flushed, the pending row is still unsent and will be the first of the
  // next piece, so that piece is described by it and not by r.
  if (!pipe_) open_piece(pending_ ? pending_ : r);
  ++rows_;
  int64_t p = bmp_row_pos(r);
  // The position becomes the start of its window of 64 and one bit. Position 203 gives window 192,
  // byte 1 and bit 3, so r[9] = 8; reading back, 192 + 8 + 3 = 203.
  bmp_set_row_pos(r, p & ~(int64_t)63);
  memset(r + 8, 0, 8);
  r[8 + ((p >> 3) & 7)] = (uint8_t)(1u << (p & 7));
  if (!pending_) {
    pending_ = bmp_copy_row(r);
    return;
  }
  if (!bmp_is_min(bmp_leaf_key(pending_)) && bmp_row_pos(pending_) == bmp_row_pos(r) &&
      bmp_key_cmp(bmp_leaf_key(pending_), bmp_leaf_key(r), bmp_types(idx_), bmp_n(idx_)) == 0) {
    // Only the single pending row is compared, so rows of one key and window must arrive next to
    // each other to fold. Positions 192 and 203 of one key leave one row with r[8] = 1 and r[9] =
    // 8.
    for (int i = 8; i < 16; ++i) pending_[i] |= r[i];
    return;
  }
  send(pending_);
  bmp_free(pending_);
  // pending_ is empty at this point, so the flush closes the piece without sending r, which is
  // kept for the next one.
  if (sent_ >= (int64_t)g_chunk_size * 3 / 5) flush();
  pending_ = bmp_copy_row(r);
}

void BldBmpCtl::flush() {
  if (!pipe_) return;
  if (pending_) {
    send(pending_);
    bmp_free(pending_);
  }
  rpc_send_val<int16_t>(pipe_, 0);
  rpc_flush(pipe_);
  // The answer is awaited before the piece enters any list, so a failed piece is not announced. On
  // failure pipe_ is still set and the destructor aborts it.
  if (rpc_read_val<int16_t>(pipe_) != 0) zm_raise(ERROR, kBmpBuildBad);
  RpcPipe *p = pipe_;
  pipe_ = nullptr;
  rpc_stop(p);
  sent_ = 0;
  // The index's lists, and this node's cached ones, take the new piece;
  // the head is there already.
  if (gsto_ != idx_->idx_partis[slot_].head_gsto_no) {
    if (idx_->bt_idx->lists && slot_ < idx_->bt_idx->list_num)
      (void)append_new_bmplet(&idx_->bt_idx->lists[slot_], idx_->bt_idx->mem, desc_);
    // The acting master of the piece's group announces it.
    int master = gstore_master_of(gsto_);
    if (master == my_node_id)
      sys_append_bmplet(idx_->db_id, idx_->table_id, idx_->index_id, slot_, gsto_, desc_);
    else
      rfc_sys_append_bmplet((uint16_t)master, idx_->db_id, idx_->table_id, idx_->index_id, slot_, gsto_, desc_);
  }
  bmp_free(desc_);
}

void BldBmpCtl::finish() {
  // The last row can be pending with no pipe open when the row before it filled a piece. A slot
  // that received no rows opens nothing here, and its head store is left alone.
  if (pending_ && !pipe_) open_piece(pending_);
  flush();
}

void build_bmpidx_parti(Index *idx, Table *tab, int i, int j) {
  int spn = idx->subparti_num > 0 ? idx->subparti_num : 1;
  // With 4 sub-partitions, partition 2 and sub-partition 1 give slot 9.
  int slot = i * spn + j;
  // A local index's slot takes the rows of the table's same slot.
  bool local = idx->is_local && idx->parti_type != 0;
  TabletTab tabs = bmp_tablets(tab, local ? slot : -1);
  struct FreeTabs {
    TabletTab &t;
    ~FreeTabs() { t.release(); }
  } free_tabs{tabs};
  if (tabs.size() == 0) return;
  BmpSources src;
  bmp_open_sources(idx, tab, tabs, src);
  BldBmpCtl ctl(idx, slot);
  const BmpIdx *b = bmp_idx_of(idx->bt_idx);
  while (src.pipes[0].row) {
    // The row is rewritten in place and copied where it must outlive the call, so advance may free
    // it next. Inserting, advancing and resorting have to stay in this order.
    ctl.insert_irow(src.pipes[0].row);
    src.advance(0, bmp_n(idx));
    resort_pipes(b, src.pipes);
  }
  ctl.finish();
  bmp_merged_line(idx, tab, slot, src.pipes.size(), ctl.rows());
}

void build_global_bmpidx(Index *idx, Table *tab) {
  TabletTab tabs = bmp_tablets(tab, -1);
  struct FreeTabs {
    TabletTab &t;
    ~FreeTabs() { t.release(); }
  } free_tabs{tabs};
  if (tabs.size() == 0) return;
  BmpSources src;
  bmp_open_sources(idx, tab, tabs, src);
  int slots = bmp_slots(idx);
  int spn = idx->subparti_num > 0 ? idx->subparti_num : 1;
  std::vector<std::unique_ptr<BldBmpCtl>> ctl;
  // One builder per slot, all filled in a single pass. Each takes a subsequence of the merged
  // rows, which keeps its own rows in key order; its pipe opens with its first row.
  for (int k = 0; k < slots; ++k) ctl.push_back(std::make_unique<BldBmpCtl>(idx, k));
  const BmpIdx *b = bmp_idx_of(idx->bt_idx);
  while (uint8_t *r = src.pipes[0].row) {
    int32_t pn = get_parti_no(idx, (const BmpLRow *)r);
    if (pn < 0) zm_raise(ERROR, kBmpNoParti);
    int slot = pn * spn;
    if (idx->subparti_type != 0) {
      int32_t sn = get_subparti_no(idx, (const BmpLRow *)r);
      if (sn < 0) zm_raise(ERROR, kBmpNoParti);
      slot += sn;
    }
    if (slot >= slots) zm_raise(ERROR, kBmpNoParti);
    ctl[(size_t)slot]->insert_irow(r);
    src.advance(0, bmp_n(idx));
    resort_pipes(b, src.pipes);
  }
  int64_t rows = 0;
  for (auto &c : ctl) {
    c->finish();
    rows += c->rows();
  }
  bmp_merged_line(idx, tab, -1, src.pipes.size(), rows);
}

void build_bitmap_index(Index *idx, Table *tab, int, int, int) {
  // The merge reads each slot's head store from idx_partis and the key types from bt_idx, so both
  // must be set before a road is chosen.
  if (!idx->bt_idx || !idx->idx_partis) zm_raise(ERROR, ERR_NO_SUPPORT);
  if (!bmp_merge_road(idx, tab)) {
    build_bmp_by_rows(idx, tab);
    return;
  }
  if (idx->parti_type == 0) {
    build_bmpidx_parti(idx, tab, 0, 0);
  } else if (!idx->is_local) {
    build_global_bmpidx(idx, tab);
  } else {
    int pn = idx->parti_num > 0 ? idx->parti_num : 1, spn = idx->subparti_num > 0 ? idx->subparti_num : 1;
    for (int i = 0; i < pn; ++i)
      for (int j = 0; j < spn; ++j) build_bmpidx_parti(idx, tab, i, j);
  }
}
