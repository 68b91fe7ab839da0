// MDScan (md_scan.h).
#include "exec/scan/md_scan.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "base/err.h"
#include "catalog/cursor/row_op_if.h"
#include "catalog/table/table.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval.h"
#include "exec/scan.h"
#include "exec/scan/bt_idx_scan.h"
#include "exec/scan/parti_keys.h"
#include "exec/scan/scan_cols.h"
#include "exec/scan/seq_scan.h"
#include "storage/heap/heap.h"
#include "storage/heap/row_image.h"
#include "types/registry.h"
#include "types/ttype.h"
#include "types/zm_var.h"

// Finds the rows of one table by column equality, keeps copies of them, and changes or deletes the
// one loaded last. The constructor compiles targets, filter and an optional index key;
// scan_begin() builds the scan on its first call, runs it and fills the chunked row list.
// load_row() then unpacks one image into `vals`, whose last cell is the ROWID that update() and
// remove() go by. A further scan_begin() reuses the scan and replaces the rows.
int md_retry_ms = 3000;

namespace {

constexpr int kNodeFailed = 1125;
constexpr int kUpdateMode = 2;

// Puts the thread's frame length back however the builder ends.
struct FrameLen {
  uint32_t saved;
  explicit FrameLen(uint32_t start) : saved(exec_thd()->frame_len) { exec_thd()->frame_len = start; }
  ~FrameLen() { exec_thd()->frame_len = saved; }
  uint32_t reached() const { return exec_thd()->frame_len; }
};

Eval *md_equal(MemCtx *mem, const Table *tab, int32_t col, const ZMVar *val) {
  const FieldInfo &f = tab->fields[col];
  Eval *field = scan_field(mem, tab, col);
  if (var_is_null(val)) return make_isnul(mem, field);
  TType *ty = f.type ? f.type : get_type_by_id(f.type_id);
  Operator *op = ty ? get_operator(f.type_id == TID_CHAR ? "~2" : "=", ty, ty) : nullptr;
  if (!op) zm_raise(ERROR, 564, f.name);
  Eval *cond = make_oper_node(mem, op, field, make_const_node(mem, val, f.type_id), nullptr);
  cond->type = op->result->type_id;
  return cond;
}

// Leading key columns of `ix` equal to the given ones in order.
int32_t md_prefix(const Index *ix, int32_t key_num, const int32_t *key_cols) {
  if (ix == nullptr || ix->index_type != IDX_BTREE || !ix->usable || ix->key_num <= 0) return 0;
  // Counting stops at the first expression key or differing column: for an index on columns (3, 5,
  // 7) and given keys (3, 7) the result is 1, and the second key is left to the filter.
  int32_t n = 0, m = key_num < ix->key_num ? key_num : ix->key_num;
  while (n < m && !(ix->keys && ix->keys[n].expr) && ix->key_cols[n] == key_cols[n]) ++n;
  return n;
}

// A NULL or too short cell gives the zero ROWID, which remove() takes as nothing to delete.
ROWID md_rowid(const ZMVar &v) {
  ROWID r{};
  if (!var_is_null(&v) && var_len(&v) >= sizeof r) memcpy(&r, var_ptr(&v), sizeof r);
  return r;
}

}  // namespace

MDScan::MDScan(int, Table *t, int32_t key_num, const int32_t *key_cols, const ZMVar *key_vals, bool option)
    : tab(t), opt(option) {
  // Frame offsets start at 0 here and scan_begin() goes on from the length reached, so the scan's
  // state lies behind whatever was reserved here.
  FrameLen fl(0);
  mem = create_link_mem(curr_mem(), false);
  try {
    col_num = tab->field_num + 1;
    tgts = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)col_num));
    for (int32_t i = 0; i < tab->field_num; ++i) tgts[i] = scan_field(mem, tab, i);
    tgts[col_num - 1] = scan_field(mem, tab, -1);
    for (int32_t k = 0; k < key_num; ++k) {
      if (key_cols[k] < 0 || key_cols[k] >= tab->field_num) zm_raise(ERROR, 220, "");
      Eval *c = md_equal(mem, tab, key_cols[k], &key_vals[k]);
      filter = filter ? make_bool_and(mem, filter, c) : c;
    }
    int32_t best = 0;
    for (int32_t i = 0; key_num > 0 && i < tab->idx_num; ++i) {
      int32_t n = md_prefix(tab->indexes[i], key_num, key_cols);
      if (n > best) {
        best = n;
        index = tab->indexes[i];
      }
    }
    if (index) {
      Eval *consts[IKEY_MAX_VALS];
      // Only the key is cut to IKEY_MAX_VALS values. The filter still holds every given column, so
      // with 40 matching columns the last 8 are left to it.
      if (best > IKEY_MAX_VALS) best = IKEY_MAX_VALS;
      for (int32_t i = 0; i < best; ++i) {
        int32_t tid = index->keys ? index->keys[i].type_id : tab->fields[key_cols[i]].type_id;
        consts[i] = make_const_node(mem, var_is_null(&key_vals[i]) ? nullptr : &key_vals[i], tid);
      }
      key = make_ikey(mem, best, consts);
    }
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the private context has to be
    // released here.
    mem->clear(mem);
    mc_free(mc_owner(mem), mem);
    mem = nullptr;
    throw;
  }
  frame_len = fl.reached();
}

MDScan::~MDScan() {
  free_rows();
  // The cells lie in the context that was current when scan_begin() made them, not in `mem`, so
  // they are released separately.
  if (vals) {
    for (int32_t i = 0; i < col_num; ++i) var_release(&vals[i]);
    mc_free(vals_mem_, vals);
  }
  if (mem) {
    mem->clear(mem);
    mc_free(mc_owner(mem), mem);
  }
  exec_clear_row_ctx(exec_thd());
}

void MDScan::free_rows() {
  for (int32_t c = 0; rows && c < row_cap / kChunk; ++c) {
    for (int32_t i = 0; i < kChunk && c * kChunk + i < fetched; ++i) mc_free(mem, rows[c][i]);
    mc_free(mem, rows[c]);
  }
  if (rows) mc_free(mem, rows);
  rows = nullptr;
  row_cap = fetched = 0;
}

void MDScan::append(SRow *r) {
  // A full list gets a longer chunk table and one new chunk, while existing chunks stay where they
  // are. Row 300 lands in chunk 1, slot 44.
  if (fetched == row_cap) {
    int32_t chunks = row_cap / kChunk;
    auto **grown = (SRow ***)mc_alloc0(mem, (uint32_t)(sizeof(SRow **) * (size_t)(chunks + 1)));
    if (rows) {
      memcpy(grown, rows, sizeof(SRow **) * (size_t)chunks);
      mc_free(mem, rows);
    }
    rows = grown;
    rows[chunks] = (SRow **)mc_alloc0(mem, (uint32_t)(sizeof(SRow *) * kChunk));
    row_cap += kChunk;
  }
  rows[fetched / kChunk][fetched % kChunk] = r;
  ++fetched;
}

const uint8_t *MDScan::row(int32_t i) const {
  if (i < 0 || i >= fetched) return nullptr;
  return srow_bytes(rows[i / kChunk][i % kChunk]);
}

void MDScan::run() {
  // A run that failed midway may have left rows behind; dropping them first keeps a repeat from
  // listing them twice.
  free_rows();
  memset(frame, 0, frame_len + 8);
  scan_each_row(scan, frame, [&] {
    Record rec{(uint16_t)col_num, scan_cells(scan, frame)};
    append(make_srow(mem, &rec));
    return true;
  });
}

bool MDScan::scan_begin() {
  if (!scan) {
    FrameLen fl(frame_len);
    if (index) {
      IKey **lo = (IKey **)mc_alloc0(mem, sizeof(IKey *) * 2);
      // The same one-entry list serves as low and high bound, so the range covers just the keys
      // equal to the prefix.
      lo[0] = key;
      scan = new (mem) BtIdxScan(mem, index, tgts, col_num, lo, lo, 1, nullptr, filter, nullptr, opt, false);
    } else {
      scan = new (mem) SeqScan(tab, tgts, col_num, filter, nullptr, opt, false);
    }
    frame_len = fl.reached();
    frame = (char *)mc_alloc0(mem, frame_len + 8);
  }
  if (!vals) {
    vals_mem_ = curr_mem();
    vals = (ZMVar *)mc_alloc0(vals_mem_, (uint32_t)(sizeof(ZMVar) * (size_t)col_num));
  }
  // With MD_RETRY_NUM at 10, `tries` goes from 0 to 9: the tenth failing run raises, after nine
  // pauses that add up to 27 seconds at 3000 ms.
  for (int tries = 0;; ++tries) {
    try {
      run();
      break;
    } catch (ZMEx &ex) {
      // Another node's failure ends the run, not the lookup: it is asked
      // again a bounded number of times.
      if (ex.no != kNodeFailed || tries + 1 >= MD_RETRY_NUM) throw;
      clear_error();
      std::this_thread::sleep_for(std::chrono::milliseconds(md_retry_ms));
    }
  }
  return fetched > 0;
}

void MDScan::load_row(int32_t i) {
  const uint8_t *r = row(i);
  if (!r || !vals) zm_raise(ERROR, 540);
  for (int32_t c = 0; c < col_num; ++c) {
    var_release(&vals[c]);
    vals[c] = ZMVar{};
    const uint8_t *data = nullptr;
    int len = 0;
    if (srow_field(r, c, &data, &len)) mcSetData(vals_mem_, &vals[c], data, (uint32_t)len);
  }
}

void MDScan::update(Record *rec) {
  if (!vals) zm_raise(ERROR, 540);
  ROWID rid = md_rowid(vals[col_num - 1]);
  // The old image covers the table's columns only; the ROWID cell at the end is left out of the
  // count.
  Record before{(uint16_t)(col_num - 1), vals};
  update_table_row(tab, &rid, &before, rec, true, kUpdateMode);
}

void MDScan::remove() {
  if (!vals) return;
  ROWID rid = md_rowid(vals[col_num - 1]);
  if (rid.pos == 0 && rid.rec_id == 0) return;
  Record before{(uint16_t)(col_num - 1), vals};
  delete_table_row(tab, &rid, &before, 0);
}
