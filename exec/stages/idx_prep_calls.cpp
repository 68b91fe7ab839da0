// The key data of a global partitioned index build (see idx_prep_calls.h).
#include "exec/stages/idx_prep_calls.h"

#include <memory>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "catalog/parti/parti_route.h"
#include "catalog/table/tab_open.h"
#include "catalog/table/tab_open_if.h"
#include "catalog/table/table.h"
#include "cluster/pipe/rpc_pipe.h"
#include "exec/exec_thd.h"
#include "exec/expr/eval_pipe.h"
#include "exec/scan/scan_rpc.h"
#include "exec/scan/uisrc_scan.h"
#include "exec/stages/bt_bld_ej.h"
#include "exec/stages/isrc_calls.h"
#include "exec/stages/isrc_spool.h"
#include "exec/vfile.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "storage/store/store.h"
#include "types/zm_var.h"

namespace {

// Has a data node read part of a table's stores, route each row to an index partition and spill
// the key rows per partition. The sender writes the request and hands back the open pipe; the
// receiver reads the fields in exactly the order they were written, so the two must change
// together, as must ip_put_scheme and ip_read_scheme. On the receiver, rows pass from
// uisrc_each_row through a scratch record for routing into IdxPartiSpill, and the finished files
// go to the spool table, whose ids are the answer.
constexpr int kIpBad = 570;
constexpr int kIpNoStore = 847;
// Bound texts are catalog strings; a longer one is no sound request.
constexpr uint32_t kIpMaxText = 1 << 20;
// Bounds the partition count before the array of bounds is sized by it.
constexpr int32_t kIpMaxParts = 1 << 20;

void ip_check(bool ok) {
  if (!ok) zm_raise(ERROR, kIpBad);
}

void ip_put_scheme(RpcPipe *p, int32_t kind, int32_t num, const std::vector<int32_t> &keys,
                   const std::vector<std::string> &vals) {
  rpc_send_val<int32_t>(p, kind);
  rpc_send_val<int32_t>(p, num);
  rpc_send_val<int32_t>(p, (int32_t)keys.size());
  for (int32_t c : keys) rpc_send_val<int32_t>(p, c);
  if (kind == PARTI_HASH) return;
  // The reader takes exactly num texts and no separate count is sent. With num 4 and three texts
  // it would read the next field of the request as a text length.
  if ((int64_t)vals.size() != num) zm_raise(ERROR, kIpBad);
  for (const std::string &v : vals) {
    rpc_send_val<uint32_t>(p, (uint32_t)v.size());
    rpc_send(p, v.data(), (int)v.size());
  }
}

// One scheme into the routing index's fields; the bounds typed by the
// table's columns as the catalog's own load types them.
void ip_read_scheme(RpcPipe *p, int32_t kind, Table *tab, MemCtx *mem, bool sub, Index *x) {
  // The kind was read by the caller, because a sub-partition kind of 0 means that no scheme
  // follows.
  int32_t num = rpc_read_val<int32_t>(p);
  int32_t kn = rpc_read_val<int32_t>(p);
  ip_check(kind >= PARTI_RANGE && kind <= PARTI_HASH && num >= 1 && num <= kIpMaxParts && kn >= 1 &&
           kn <= ISRC_MAX_KEYS);
  // The arrays come from mem because the index keeps pointers to them after this function returns.
  auto *keys = (int32_t *)mc_alloc0(mem, (uint32_t)(sizeof(int32_t) * (size_t)kn));
  for (int32_t i = 0; i < kn; ++i) {
    keys[i] = rpc_read_val<int32_t>(p);
    ip_check(keys[i] >= 0 && keys[i] < tab->field_num);
  }
  // Stays null for a hash scheme, which has no bounds on the pipe either.
  void **vals = nullptr;
  if (kind != PARTI_HASH) {
    vals = (void **)mc_alloc0(mem, (uint32_t)(sizeof(void *) * (size_t)num));
    std::string text;
    for (int32_t i = 0; i < num; ++i) {
      uint32_t len = rpc_read_val<uint32_t>(p);
      ip_check(len <= kIpMaxText);
      text.resize(len);
      if (len > 0) rpc_read(p, text.data(), (int)len);
      vals[i] = tab_open_if().set_parti_key_vals(tab, mem, keys, kn, text.c_str());
    }
  }
  if (sub) {
    x->subparti_type = kind;
    x->subparti_num = num;
    x->subparti_key_num = kn;
    x->subparti_keys = keys;
    x->subparti_vals = vals;
  } else {
    x->parti_type = kind;
    x->parti_num = num;
    x->parti_key_num = kn;
    x->parti_keys = keys;
    x->parti_vals = vals;
  }
}

}  // namespace

RpcPipe *rpc_prepare_idx_data(char *frame, uint16_t node, int k, const int32_t *types, Eval **exprs, int m,
                              const int32_t *cols, const IdxRouteDesc &d, int f, int q, const TabletTab &tablets,
                              int64_t first, int64_t count) {
  // The count travels as an i32, hence the INT32_MAX limit beside the range check against the
  // tablet list.
  if (k < 1 || k > ISRC_MAX_KEYS || m < 0 || m > 2 * ISRC_MAX_KEYS || q < 1 || first < 0 || count < 0 ||
      count > INT32_MAX || first + count > tablets.size())
    zm_raise(ERROR, 230);
  RpcPipe *p = rpc_begin(node, RPC_PREPARE_IDX_DATA);
  try {
    rpc_touch_rtrans(p);
    rpc_send_val<int32_t>(p, (int32_t)scan_rpc_charset_id());
    rpc_send_val<int32_t>(p, d.db);
    rpc_send_val<int32_t>(p, d.tab_id);
    rpc_send_val<int32_t>(p, k);
    for (int i = 0; i < k; ++i) rpc_send_val<int32_t>(p, types[i]);
    rpc_send_val<int32_t>(p, m);
    for (int i = 0; i < m; ++i) rpc_send_val<int32_t>(p, cols[i]);
    // With k = 2 and m = 1 this sends four expressions: two keys, the row position and one routing
    // column.
    for (int i = 0; i < k + 1 + m; ++i) rpc_send_eval(frame, p, exprs[i], false);
    ip_put_scheme(p, d.parti_type, d.parti_num, d.parti_keys, d.parti_vals);
    if (d.subparti_type != PARTI_NONE) {
      ip_put_scheme(p, d.subparti_type, d.subparti_num, d.subparti_keys, d.subparti_vals);
    } else {
      // A lone 0 in place of the kind tells the receiver to read no sub-partition scheme.
      rpc_send_val<int32_t>(p, 0);
    }
    rpc_send_val<int32_t>(p, f);
    rpc_send_val<int32_t>(p, q);
    rpc_send_val<int32_t>(p, (int32_t)count);
    for (int64_t i = first; i < first + count; ++i) rpc_send_val<uint32_t>(p, tablets[i].store_no);
    rpc_flush(p);
  } catch (ZMEx &) {
    scan_rpc_drop(p);
    throw;
  }
  return p;
}

void _rpc_prepare_idx_data(RpcPipe *p) {
  ScanCallMem call_mem;
  MemCtx *mem = curr_mem();
  ExecThd *ex = exec_thd();
  const uint32_t saved_len = ex->frame_len;
  // Puts the thread's frame length back on every way out, a raised error included.
  struct FrameBack {
    ExecThd *ex;
    uint32_t len;
    ~FrameBack() { ex->frame_len = len; }
  } frame_back{ex, saved_len};
  // The frame length is counted from zero for this call; its value after the expressions are read
  // sizes the scan's frame below.
  ex->frame_len = 0;
  scan_rpc_touch_trans(p);
  scan_rpc_set_charset((uint32_t)rpc_read_val<int32_t>(p));
  const int32_t db = rpc_read_val<int32_t>(p);
  const int32_t tab_id = rpc_read_val<int32_t>(p);
  const int32_t k = rpc_read_val<int32_t>(p);
  ip_check(k >= 1 && k <= ISRC_MAX_KEYS);
  std::vector<uint8_t> types((size_t)k);
  for (int32_t i = 0; i < k; ++i) {
    int32_t t = rpc_read_val<int32_t>(p);
    ip_check(t >= 0 && t <= 0xFF);
    types[(size_t)i] = (uint8_t)t;
  }
  const int32_t m = rpc_read_val<int32_t>(p);
  ip_check(m >= 0 && m <= 2 * ISRC_MAX_KEYS);
  std::vector<int32_t> cols((size_t)m);
  // The column numbers can be checked only once the table is open, so their range test follows
  // open_table.
  for (int32_t i = 0; i < m; ++i) cols[(size_t)i] = rpc_read_val<int32_t>(p);
  const int n_expr = k + 1 + m;
  auto **exprs = (Eval **)mc_alloc0(mem, (uint32_t)(sizeof(Eval *) * (size_t)n_expr));
  for (int i = 0; i < n_expr; ++i) exprs[i] = rpc_read_eval(p);

  curr_thd->db_id = db;
  Table *tab = open_table(db, tab_id, LOCK_NONE);
  if (!tab) zm_raise(ERROR, kIpNoStore);
  for (int32_t c : cols) ip_check(c >= 0 && c < tab->field_num);
  auto *x = (Index *)mc_alloc0(mem, sizeof(Index));
  x->db_id = db;
  x->table_id = tab_id;
  x->table = tab;
  x->mem = mem;
  // One sub-partition is the default, so the slot count is right when no sub-partition scheme
  // follows.
  x->subparti_num = 1;
  // The kind is read as an argument, so it is off the pipe before the function body reads the
  // count that follows it.
  ip_read_scheme(p, rpc_read_val<int32_t>(p), tab, mem, false, x);
  if (int32_t sub_kind = rpc_read_val<int32_t>(p)) ip_read_scheme(p, sub_kind, tab, mem, true, x);
  const int32_t f = rpc_read_val<int32_t>(p);
  const int32_t q = rpc_read_val<int32_t>(p);
  // Computed in 64 bits, as two counts of 1 << 20 multiply to 1 << 40. With 4 partitions of 3
  // sub-partitions there are 12 slots: f = 8, q = 4 is accepted and f = 9, q = 4 refused.
  const int64_t slots = (int64_t)x->parti_num * (x->subparti_num > 0 ? x->subparti_num : 1);
  ip_check(f >= 0 && q >= 1 && (int64_t)f + q <= slots);
  const int32_t t = rpc_read_val<int32_t>(p);
  ip_check(t >= 0);
  std::vector<uint32_t> stores;
  stores.reserve((size_t)t);
  for (int32_t i = 0; i < t; ++i) stores.push_back(rpc_read_val<uint32_t>(p));

  IdxPartiSpill spill(f, q, k, types.data());
  UISrcScan *u = new (mem) UISrcScan(exprs, n_expr, nullptr);
  // A table-wide scratch row: routing looks values up by column number, and only the routing
  // columns are ever filled in.
  std::vector<ZMVar> cells((size_t)tab->field_num, ZMVar{});
  std::vector<ZMVar> krow((size_t)k + 1, ZMVar{});
  Record rec{};
  rec.col_num = (uint16_t)tab->field_num;
  rec.vals = cells.data();
  const bool sub = x->subparti_type != PARTI_NONE;
  uisrc_each_row(u, mem, ex->frame_len + 32, stores.data(), (int32_t)stores.size(), [&](ZMVar *v) {
    // The scan's row holds the keys at 0 to k - 1, the row position at k and the routing columns
    // from k + 1 on.
    for (int32_t e = 0; e < m; ++e) cells[(size_t)cols[(size_t)e]] = *var_deref(&v[k + 1 + e]);
    int32_t part = get_parti_no(x, &rec);
    if (part >= 0 && sub) {
      int32_t s = get_subparti_no(x, &rec);
      // With 3 sub-partitions each, partition 2 and sub-partition 1 give slot 7. A negative result
      // at either level leaves the row out.
      part = s < 0 ? -1 : part * x->subparti_num + s;
    }
    if (part < 0) return;
    for (int32_t i = 0; i <= k; ++i) krow[(size_t)i] = *var_deref(&v[i]);
    spill.add(part, krow.data());
  });
  std::vector<VFile *> files = spill.finish();
  std::vector<uint64_t> ids;
  // Reserved up front so that push_back cannot fail after a file is already in the spool table,
  // which would lose its id and leave the cleanup below deleting a file the table still holds.
  ids.reserve(files.size());
  try {
    for (VFile *file : files) ids.push_back(isrc_spool_put(file, p->peer_node));
    for (uint64_t id : ids) rpc_send_val<uint64_t>(p, id);
  } catch (...) {
    // An answer that does not reach the builder leaves no file behind.
    for (uint64_t id : ids) (void)isrc_spool_drop(id, p->peer_node);
    // Files from ids.size() on never reached the spool table and still belong to this call. If the
    // fourth of five puts fails, three are dropped by id and files 3 and 4 are deleted here.
    for (size_t i = ids.size(); i < files.size(); ++i) delete_vfile(files[i]);
    throw;
  }
}

void init_idx_prep_calls() { set_rpc_code_fn(RPC_PREPARE_IDX_DATA, _rpc_prepare_idx_data); }
