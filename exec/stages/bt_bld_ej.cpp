// The staged B-tree build (see bt_bld_ej.h).
#include "exec/stages/bt_bld_ej.h"

#include <cstring>
#include <utility>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/table/bt_split_call.h"
#include "catalog/table/table.h"
#include "cluster/gstore/gcall.h"
#include "cluster/pipe/rpc_pipe.h"
#include "cluster/remote/rfc_btlet.h"
#include "cluster/remote/rpc_bt_build.h"
#include "exec/exec_thd.h"
#include "exec/expr/compute_expr.h"
#include "exec/scan/heap_row.h"
#include "exec/sort.h"
#include "exec/stages/ej_int.h"
#include "exec/stages/ej_registry.h"
#include "exec/stages/isrc_spool.h"
#include "exec/vfile.h"
#include "runtime/sys_state.h"
#include "storage/btree/bt_list.h"
#include "storage/btree/btlet.h"
#include "storage/btree/idx_row.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "text/charset.h"
#include "types/ttype.h"
#include "types/zm_var.h"

namespace {

// Builds the tablets of one B-tree index partition from sorted key rows. BtISrcEj sends the rows,
// read back from a file or scanned from heap stores and sorted; BtBldEj merges its sources with
// bt_merge_srcs, which turns key rows into leaf rows, and BtTabletWriter cuts that stream into
// tablets written through a sink. The merge does not sort within a source, so each must arrive in
// the order krow_cmp uses. Sources have to be added before execute, because the merge takes their
// number once at its start.
constexpr int kBtBldBadRow = 570;
constexpr int kBtBldNoCopy = 847;

// Key column i of a key row: data and length, null for NULL.
const uint8_t *krow_col(const uint8_t *krow, int i, int *len) {
  const uint8_t *p = nullptr;
  *len = 0;
  if (!srow_field(krow, i, &p, len)) return nullptr;
  // A null result means NULL to the callers, so a present value without a data pointer is returned
  // as an empty string.
  return p ? p : (const uint8_t *)"";
}

int krow_cmp(const uint8_t *a, const uint8_t *b, const BtBuildKeys &keys) {
  // Only the k key columns are compared. The row position in field k is ignored, so two rows with
  // equal keys compare as 0.
  for (int i = 0; i < keys.k; ++i) {
    int la, lb;
    const uint8_t *pa = krow_col(a, i, &la), *pb = krow_col(b, i, &lb);
    int r = bt_col_cmp(keys.types[i], pa, la, pb, lb);
    if (r) return r;
  }
  return 0;
}

// The leaf row of a key row into `out`; 0 when the row has no entry.
int build_lrow(const uint8_t *krow, const BtBuildKeys &keys, std::vector<uint8_t> &out) {
  const int k = keys.k;
  // A key row is the k key columns followed by an 8-byte row position: for k = 2 it must have
  // exactly 3 fields.
  if (srow_col_num(krow) != k + 1) zm_raise(ERROR, kBtBldBadRow);
  const uint8_t *pos = nullptr;
  int plen = 0;
  if (!srow_field(krow, k, &pos, &plen) || plen != 8) zm_raise(ERROR, kBtBldBadRow);
  int total = BT_LROW_HEAD + 2 * k;
  for (int i = 0; i < k; ++i) {
    int len = 0;
    const uint8_t *c = krow_col(krow, i, &len);
    // Only a NULL in the first column can drop the row; NULLs in later columns are stored. The
    // caller's buffer is left untouched in this case.
    if (i == 0 && !c && keys.skip_null_first) return 0;
    total += len;
  }
  if (total > IDX_ROW_MAX_LEN) zm_raise(ERROR, ERR_IDX_DATA);
  out.assign((size_t)total, 0);
  uint8_t *img = out.data();
  memcpy(img, pos, 8);
  bt_wr16(img, 8, (int16_t)total);
  int at = BT_LROW_HEAD + 2 * k;
  for (int i = 0; i < k; ++i) {
    int len = 0;
    const uint8_t *c = krow_col(krow, i, &len);
    // The sign of the offset tells NULL from a value, so an empty value keeps a positive offset
    // although it adds no bytes. With k = 2 and data starting at D, a NULL first column and a
    // 5-byte second one give offsets -D and D.
    bt_wr16(img, BT_LROW_HEAD + 2 * i, (int16_t)(c ? at : -at));
    if (c && len > 0) {
      memcpy(img + at, c, (size_t)len);
      at += len;
    }
  }
  return total;
}

// A type's sort compare, or the raw-byte rule of the pieces.
int btbld_raw_cmp(const void *a, int la, const void *b, int lb) {
  // Bytes decide first, then length: "ab" against "abc" ties on two bytes and gives 2 - 3 = -1, so
  // a prefix sorts first.
  int r = memcmp(a, b, (size_t)(la < lb ? la : lb));
  return r ? r : la - lb;
}

}  // namespace

// --- The merge -------------------------------------------------------------------

int idx_src_cmp(const IdxSrc &a, const IdxSrc &b, const BtBuildKeys &keys) {
  // A source without a row sorts after every source that has one, and two such sources are equal.
  // This keeps exhausted inputs at the back.
  if (!a.row || !b.row) return (a.row ? 0 : 1) - (b.row ? 0 : 1);
  return krow_cmp(a.row, b.row, keys);
}

void QuickSort(XVector<IdxSrc> &v, int first, int last, int &pivot, const BtBuildKeys &keys) {
  if (first >= last) return;
  // The pivot is copied because the swaps below move entries. Its place cycles through the quarter
  // points over the whole recursion: starting at 2, a range 0 to 8 takes index 4, and the next
  // partition uses three quarters.
  IdxSrc piv = v[(uint32_t)(first + pivot * (last - first) / 4)];
  pivot = pivot >= 3 ? 1 : pivot + 1;
  int i = first, j = last;
  // Both inner scans stop at entries equal to the pivot, which keeps them inside the range without
  // a bounds test.
  while (i <= j) {
    while (idx_src_cmp(v[(uint32_t)i], piv, keys) < 0) ++i;
    while (idx_src_cmp(v[(uint32_t)j], piv, keys) > 0) --j;
    if (i <= j) {
      std::swap(v[(uint32_t)i], v[(uint32_t)j]);
      ++i;
      --j;
    }
  }
  QuickSort(v, first, j, pivot, keys);
  QuickSort(v, i, last, pivot, keys);
}

void sort_idx_srcs(XVector<IdxSrc> &v, int count, const BtBuildKeys &keys) {
  if (count < 2) return;
  // Expects entries 1 to count - 1 to be in order already; only entry 0 has a new row and is moved
  // to its place.
  IdxSrc t = v[0];
  int place;
  if (!t.row) {
    place = count - 1;
  } else {
    // If entry 1 has no row, neither has any entry behind it, so the front entry can stay.
    if (!v[1].row || krow_cmp(t.row, v[1].row, keys) <= 0) return;
    // The first position from 2 on whose row is greater (no row counts as
    // greater): equal entries stay in front of the one put back.
    int lo = 2, hi = count;
    // For a front key 5 followed by 3, 5, 7, the search runs over positions 2 and 3 and ends with
    // lo = 3. The place is then 2, giving 3, 5, 5, 7 after the shift.
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      const IdxSrc &m = v[(uint32_t)mid];
      if (!m.row || krow_cmp(m.row, t.row, keys) > 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    place = lo - 1;
  }
  for (int i = 0; i < place; ++i) v[(uint32_t)i] = v[(uint32_t)i + 1];
  v[(uint32_t)place] = t;
}

uint8_t *make_bt_lrow_of(const uint8_t *krow, const BtBuildKeys &keys, MemCtx *mem) {
  // The row is built in a local buffer first, so nothing is taken from mem when the row is
  // rejected or has no entry.
  std::vector<uint8_t> buf;
  int len = build_lrow(krow, keys, buf);
  if (len == 0) return nullptr;
  auto *out = (uint8_t *)mc_alloc(mem, (uint32_t)len);
  memcpy(out, buf.data(), (size_t)len);
  return out;
}

int64_t bt_merge_srcs(XVector<IdxSrc> &v, int count, const BtBuildKeys &keys,
                      const std::function<const uint8_t *(int input)> &next,
                      const std::function<void(const uint8_t *lrow)> &put) {
  // Each entry carries its input number because sorting moves entries: the index in v stops
  // telling which source a row came from.
  for (int i = 0; i < count; ++i) v[(uint32_t)i].row = next(v[(uint32_t)i].input);
  if (count >= 2) {
    int pivot = 2;
    QuickSort(v, 0, count - 1, pivot, keys);
  }
  std::vector<uint8_t> lrow;
  int64_t n = 0;
  // The smallest row is at the front, so a front entry without a row means that all sources are
  // exhausted.
  while (count > 0 && v[0].row) {
    if (build_lrow(v[0].row, keys, lrow) > 0) {
      put(lrow.data());
      ++n;
    }
    // The source is advanced only after its row was converted and put. Rows of the other sources
    // stay in use meanwhile, so next must not disturb them when it reads one input.
    v[0].row = next(v[0].input);
    if (count >= 2) sort_idx_srcs(v, count, keys);
  }
  return n;
}

// --- Tablets -----------------------------------------------------------------------

void BtTabletWriter::insert_irow(const uint8_t *lrow) {
  const int len = bt_lrow_len(lrow);
  // Comparing with the previous row is enough because rows arrive in key order. last_ survives a
  // change of tablet, so a duplicate on either side of a cut is found too.
  if (unique_ && !last_.empty() &&
      bt_key_cmp(bt_leaf_key(last_.data()), bt_leaf_key(lrow), keys_.types, keys_.k) == 0)
    zm_raise(ERROR, ERR_DUP_VAL_ON_INDEX);
  // The cut is made when another row arrives, so no tablet is opened without a row to follow. With
  // a cut of 1000 and 990 bytes sent, a 30-byte row still goes in, and the next one starts a new
  // tablet.
  if (open_ && sent_ >= cut_) flush();
  if (!open_) {
    const bool first = rows_ == 0;
    sink_->open(first, lrow);
    open_ = true;
    sent_ = 0;
    if (first) {
      // The partition's first tablet starts below every key.
      uint8_t min[BT_MIN_LROW_LEN] = {};
      // This lowest row has position -1 and no key data. It counts towards the tablet's bytes but
      // not towards rows_.
      bt_set_lrow_pos(min, -1);
      bt_wr16(min, 8, BT_MIN_LROW_LEN);
      sink_->put(min, BT_MIN_LROW_LEN);
      sent_ += BT_MIN_LROW_LEN;
    }
  }
  sink_->put(lrow, len);
  sent_ += len;
  ++rows_;
  // The bytes are copied because bt_merge_srcs reuses one buffer for all leaf rows.
  if (unique_) last_.assign(lrow, lrow + len);
}

void BtTabletWriter::flush() {
  if (!open_) return;
  // The state is reset before close, so if close raises, a later flush does not close the same
  // tablet again.
  open_ = false;
  sent_ = 0;
  sink_->close();
}

namespace {

class BtPipeSink final : public BtTabletSink {
 public:
  BtPipeSink(Index *idx, int parti, int k) : idx_(idx), parti_(parti), k_(k) {}
  ~BtPipeSink() override {
    // A pipe still set here belongs to a tablet that was not closed properly, so it is aborted.
    // Errors are swallowed because a destructor must not throw.
    if (pipe_) {
      try {
        rpc_abort(pipe_);
      } catch (ZMEx &) {
      }
    }
    free_desc();
  }
  BtPipeSink(const BtPipeSink &) = delete;
  BtPipeSink &operator=(const BtPipeSink &) = delete;

  void open(bool first, const uint8_t *first_row) override {
    BtParti *list = &idx_->idx_partis[parti_];
    uint32_t head = list->head_gsto_no;
    if (head == 0) zm_raise(ERROR, kBtBldNoCopy);
    // The first tablet reuses the partition's listed head store; each later one gets a store
    // appended after the current tail.
    if (first) {
      reget_gstore(head);
      gsto_ = head;
    } else {
      gsto_ = append_gstore(head, get_tail_gstore(head));
    }
    uint16_t node = 0;
    uint32_t sto = 0, split = 0;
    get_major_info(gsto_, node, sto, split);
    if (node == 0) zm_raise(ERROR, kBtBldNoCopy, 0);
    pipe_ = rpc_build_bt(node, sto, (uint8_t)k_, true);
    free_desc();
    // Only later tablets get a descriptor, and close uses its presence to decide whether a tablet
    // must be added to the lists.
    if (!first) desc_ = make_btlet(first_row, gsto_, k_);
  }

  void put(const uint8_t *lrow, int len) override {
    rpc_send_val<int16_t>(pipe_, (int16_t)len);
    rpc_send(pipe_, lrow, len);
  }

  void close() override {
    // Rows are framed by a 16-bit length, and a length of zero ends the tablet.
    rpc_send_val<int16_t>(pipe_, 0);
    rpc_flush(pipe_);
    // The answer is awaited before the tablet is listed, so a failed one does not enter the lists.
    // On failure pipe_ is still set and the destructor aborts it.
    if (rpc_read_val<int16_t>(pipe_) != 0) zm_raise(ERROR, kBtBldBadRow);
    RpcPipe *p = pipe_;
    // Cleared before the stop, so that an error raised there does not lead to an abort of the same
    // pipe.
    pipe_ = nullptr;
    rpc_stop(p);
    // The head is listed already; a later tablet goes at the end of the
    // index's lists here and, through the acting master of its group, of
    // every node's cached ones.
    if (desc_) {
      (void)append_new_btlet(&idx_->idx_partis[parti_], idx_->mem, desc_);
      int master = gstore_master_of(gsto_);
      if (master == my_node_id)
        sys_append_btlet(idx_->db_id, idx_->table_id, idx_->index_id, parti_, gsto_, desc_);
      else
        rfc_sys_append_btlet((uint16_t)master, idx_->db_id, idx_->table_id, idx_->index_id, parti_, gsto_, desc_);
    }
    free_desc();
  }

 private:
  void free_desc() {
    if (desc_) mc_free(mc_owner(desc_), desc_);
    desc_ = nullptr;
  }

  Index *idx_;
  int parti_;
  int k_;
  uint32_t gsto_ = 0;
  uint8_t *desc_ = nullptr;
  RpcPipe *pipe_ = nullptr;
};

}  // namespace

BtTabletSink *new_bt_pipe_sink(Index *idx, int parti) { return new BtPipeSink(idx, parti, idx->key_num); }

// --- The build stage -------------------------------------------------------------

BtBldEj::BtBldEj(uint64_t tid_, uint16_t step_, uint8_t lpu_, Index *idx, int parti_, int src_cap_)
    : EjResult(tid_, step_, lpu_, 0, &places, 0, nullptr), parti(parti_), index(idx), src_cap(src_cap_) {
  aim_step = 3;
  eje_mode = 6;
  // The sink's one input gives way to one per source.
  if (in) mc_free(mc_owner(in), in);
  in = nullptr;
  // All src_cap inputs are created now with no open senders; add_source later opens them one by
  // one.
  std::vector<int32_t> none((size_t)(src_cap > 0 ? src_cap : 1), 0);
  make_inputs(src_cap, none.data());
  const int k = idx->key_num;
  types_.assign((size_t)(k > 0 ? k : 1), 0);
  for (int i = 0; i < k; ++i) {
    const IdxKey *key = idx->keys ? &idx->keys[i] : nullptr;
    // The type id keeps its low seven bits, leaving room in the byte for the descending flag.
    types_[(size_t)i] = (uint8_t)((key ? key->type_id : idx->key_types[i]) & 0x7F);
    if (key && key->is_desc) types_[(size_t)i] |= BT_DESC_FLAG;
  }
  keys_.k = k;
  // This points into types_, so that vector must not be resized while keys_ is in use.
  keys_.types = types_.data();
  // Rows whose first column is NULL are left out unless that column is an expression.
  keys_.skip_null_first = !(idx->keys && k > 0 && idx->keys[0].expr);
}

BtBldEj::~BtBldEj() {
  delete writer_;
  delete own_sink_;
}

int BtBldEj::add_source() {
  if (src_num >= src_cap) zm_raise(ERROR, kBtBldBadRow);
  // Input numbers start at 1, so input n lives in in[n - 1].
  int n = ++src_num;
  {
    MutexLock g(ej_stripe_mutex(stripe));
    in[n - 1].open_senders = 1;
  }
  srcs.add(IdxSrc{n, nullptr});
  return n;
}

void BtBldEj::build_index() {
  if (!writer_) {
    BtTabletSink *s = sink;
    // A sink supplied from outside is used but not deleted here; only one created on this line is
    // kept in own_sink_ and freed by the stage.
    if (!s) s = own_sink_ = new_bt_pipe_sink(index, parti);
    // A tablet is cut at three fifths of the chunk size: 600 bytes for a chunk of 1000. A primary
    // key is checked for duplicates like a unique index.
    writer_ = new BtTabletWriter(s, g_chunk_size * 3 / 5, keys_, index->is_unique || index->is_primary);
  }
  bt_merge_srcs(
      srcs, src_num, keys_, [this](int input) { return get_srow(input); },
      [this](const uint8_t *lrow) { insert_irow(lrow); });
  flush();
}

void BtBldEj::insert_irow(const uint8_t *lrow) {
  writer_->insert_irow(lrow);
  insert_rows = writer_->rows();
}

void BtBldEj::flush() {
  if (writer_) writer_->flush();
}

void BtBldEj::execute(char *) {
  Thd *thd = curr_thd;
  const CharSet *cs = thd->client_cs;
  // The destructor puts the client charset back even when the build raises.
  struct Back {
    Thd *t;
    const CharSet *cs;
    ~Back() { t->client_cs = cs; }
  } back{thd, cs};
  if (charset_id >= 1 && charset_id <= SYS_CHARSET_NUM && sys_charsets[charset_id - 1])
    thd->client_cs = sys_charsets[charset_id - 1];
  build_index();
  end_eject();
}

void BtBldEj::clear(char *frame) {
  // The writer goes before the sink because it holds a pointer to it. Deleting the stage's own
  // sink also aborts a tablet left open.
  delete writer_;
  writer_ = nullptr;
  delete own_sink_;
  own_sink_ = nullptr;
  EjResult::clear(frame);
}

// --- The source stage -------------------------------------------------------------

BtISrcEj::BtISrcEj(uint64_t tid_, uint8_t lpu_, PE dest_pe_, uint16_t aim_input_, VFile *f)
    : DataEj(tid_, 1, 2, lpu_, aim_input_, 6, 0, 0, nullptr, dest_pe_, 0, nullptr, 0, nullptr, nullptr, EJ_BTISRC),
      file(f) {}

BtISrcEj::BtISrcEj(uint64_t tid_, uint8_t lpu_, PE dest_pe_, uint16_t aim_input_, int k, Eval **exprs,
                   const int32_t *types_in, int store_num_, const uint32_t *stores_)
    : DataEj(tid_, 1, 2, lpu_, aim_input_, 6, 0, 0, nullptr, dest_pe_, 0, nullptr, k + 1, exprs, nullptr,
             EJ_BTISRC),
      key_num(k),
      store_num(store_num_ > 0 ? store_num_ : 0) {
  MemCtx *m = curr_mem();
  types = (uint8_t *)mc_alloc0(m, (uint32_t)(k > 0 ? k : 1));
  for (int i = 0; i < k; ++i) types[i] = (uint8_t)types_in[i];
  if (store_num > 0) {
    stores = (uint32_t *)mc_alloc(m, (uint32_t)(sizeof(uint32_t) * (size_t)store_num));
    memcpy(stores, stores_, sizeof(uint32_t) * (size_t)store_num);
  }
}

void bt_key_sort_items(int k, const uint8_t *types, CmpItem *items) {
  // Items ordered as the pieces order: NULL above every value, a
  // descending column's order (NULL placement included) reversed.
  for (int i = 0; i < k; ++i) {
    CmpItem &c = items[i];
    int tid = types[i] & 0x7F;
    bool desc = (types[i] & BT_DESC_FLAG) != 0;
    TType *t = tid > 0 && tid < SYS_DTYPE_NUM ? sys_dtypes[tid] : nullptr;
    c = CmpItem{};
    c.col_no = i;
    c.dir = desc ? -1 : 1;
    c.type_id = (uint32_t)tid;
    // A type without a compare function, or with an id out of range, falls back to byte order.
    c.cmp = t && t->cmp_func ? t->cmp_func : btbld_raw_cmp;
    c.nulls_first = desc ? 1 : 0;
    // The list is linked through the caller's array, which must therefore outlive any sort using
    // it.
    c.next = i + 1 < k ? &items[i + 1] : nullptr;
  }
}

void BtISrcEj::scan_stores(char *frame) {
  std::vector<CmpItem> items((size_t)(key_num > 0 ? key_num : 1));
  bt_key_sort_items(key_num, types, items.data());
  sort = create_sort(curr_mem(), SORT_SROW, 0);
  sort->keys = key_num > 0 ? items.data() : nullptr;
  ExecThd *ex = exec_thd();
  // Restores the thread's current row and record on every way out, since the scan replaces them.
  struct Slots {
    ExecThd *ex;
    const uint8_t *cur;
    Record *rec;
    ~Slots() {
      ex->cur_row = cur;
      ex->cur_rec = rec;
    }
  } slots{ex, ex->cur_row, ex->cur_rec};
  ex->cur_rec = nullptr;
  HeapRowCtx r{};
  struct Reset {
    HeapRowCtx &r;
    ~Reset() { heap_row_reset(r); }
  } reset{r};
  for (int i = 0; i < store_num; ++i) {
    if (!get_store(stores[i])) continue;
    int16_t last = heap_row_open(r, stores[i]);
    if (enable_eje_big_block.load(std::memory_order_relaxed)) load_store_buffs(r.store);
    heap_row_guard(r, [&] {
      while (heap_row_step(r, last)) {
        if (!heap_row_pick(r, false)) continue;
        heap_row_publish(r);
        for (int j = 0; j < out_num; ++j) compute_expr(outs[j], &out_cells[j], frame);
        // The sort builds its own row image in work memory, so the same out_cells can be refilled
        // for the next row.
        sort_add_srow(sort, out_cells, out_num);
      }
      return true;
    });
    heap_row_let_go(r);
  }
  // One sort covers the rows of all the stores, so this source sends a single ordered stream.
  do_sort(sort);
  sort_begin(sort);
  while (const uint8_t *row = sort_next_row(sort)) {
    int len = ej_srow_len(row, 0xFFFFFF);
    if (len <= 0) zm_raise(ERROR, kBtBldBadRow);
    // The row is sent before the next read because a spilled sort keeps its row only until then.
    eject_data(0, row, len);
    ++sent;
  }
  delete_sort(sort);
  // Cleared so that clear does not delete the sort a second time.
  sort = nullptr;
}

void BtISrcEj::execute(char *frame) {
  if (file) {
    ZMVar v{};
    struct Rel {
      ZMVar *v;
      ~Rel() { var_release(v); }
    } rel{&v};
    // The file is read from its start and sent in stored order without sorting, so its rows must
    // already be in key order.
    vf_seek(file, 0, 0);
    int len = 0;
    while (const uint8_t *row = isrc_spool_read(file, &v, &len)) {
      eject_data(0, row, len);
      ++sent;
    }
    var_release(&v);
    VFile *f = file;
    // Cleared before the delete, so clear will not try the same file again if that raises.
    file = nullptr;
    delete_vfile(f);
  } else {
    scan_stores(frame);
  }
  end_eject();
  debug_sent("execute", sent);
}

void BtISrcEj::clear(char *frame) {
  // Frees whatever an interrupted execute left behind; after a normal run both pointers are null
  // already.
  if (sort) delete_sort(sort);
  sort = nullptr;
  if (file) delete_vfile(file);
  file = nullptr;
  DataEj::clear(frame);
}
