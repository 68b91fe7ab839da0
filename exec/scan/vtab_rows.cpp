// The virtual tables' maker dispatch, DUAL and SYS_MONITORS (vtab_rows.h).
#include "exec/scan/vtab_rows.h"

#include <cstdio>
#include <cstring>

#include "base/mem_ctx.h"
#include "catalog/systab/sys_open.h"
#include "catalog/systab/vt_makers.h"
#include "runtime/sys_state.h"
#include "storage/heap/row_image.h"
#include "types/zm_var.h"

namespace {

// Turns a table id into a set of row images. make_vtab_rows reduces a cluster-wide id to its local
// one and picks a maker: the two built in here first, then the registered ones, then the
// catalog's. The makers add rows through vt_rows_add, and the set owns both the images and the
// pointer array until vt_rows_free.
VtabMaker g_makers[VTAB_LAST_LOCAL - VTAB_FIRST + 1] = {};
// Shares its index with sys_monitor_names; null means that the counter has no source.
MonitorSource g_sources[SYS_MONITOR_NUM] = {};

// Cluster-wide id -> local id.
struct IdPair {
  int32_t local, all;
};
// The distance between the two ids is not constant, 105 pairs with 150 but 110 with 172, so each
// id needs its own entry.
constexpr IdPair kPairs[] = {
    {105, 150}, {106, 151}, {116, 152}, {117, 153}, {118, 154}, {119, 155}, {120, 156},
    {121, 157}, {125, 158}, {126, 159}, {127, 160}, {128, 161}, {129, 162}, {130, 163},
    {131, 164}, {132, 165}, {133, 166}, {135, 167}, {136, 168}, {137, 169}, {138, 170},
    {139, 171}, {110, 172}, {140, 173}, {122, 174}, {123, 175}, {124, 176}, {134, 177},
};

// The catalog's makers write each row's image through a sink: copied into
// the scan's memory as one row of the set.
struct CataSink {
  MemCtx *mem;
  VtRows *rows;
};
void cata_sink_append(void *arg, const void *srow, int len) {
  auto *c = (CataSink *)arg;
  // Each image gets an allocation of its own, because vt_rows_free frees the rows one by one.
  void *copy = mc_alloc(c->mem, (uint32_t)len);
  memcpy(copy, srow, (size_t)len);
  vt_rows_add(c->mem, c->rows, (SRow *)copy);
}

SRow *row_of(MemCtx *mem, ZMVar *vals, int n) {
  Record rec{(uint16_t)n, vals};
  return make_srow(mem, &rec);
}

}  // namespace

// The position gives both the row order and the index into g_sources, and a name added here needs
// SYS_MONITOR_NUM raised with it.
const char *const sys_monitor_names[SYS_MONITOR_NUM] = {
    "REQUEST_NUM",     "BUFF_VISIT_NUM",   "DISK_READ_NUM",    "DISK_WRITE_NUM",  "DISK_READ_BYTES",
    "DISK_WRITE_BYTES", "NET_READ_BYTES",  "NET_SEND_BYTES",   "LOCK_REQ_NUM",    "DEAD_LOCK_NUM",
    "LOCK_WAIT_NUM",   "ALL_MODI_NUM",     "CMIT_MODI_NUM",    "UNDO_MODI_NUM",   "S_LOCK_NUM",
    "X_LOCK_NUM",      "IS_LOCK_NUM",      "IX_LOCK_NUM",      "SIX_LOCK_NUM",    "ACT_TRANS_NUM",
    "MIN_TRANS_ID",    "MAX_TRANS_ID",     "XLOG_WRT_POS",     "XLOG_CKPT_POS",   "SEND_MSG_NUM",
    "RECV_MSG_NUM",    "RESEND_MSG_NUM",   "DISCARD_MSG_NUM",  "SEND_QUEUE_DEPTH", "MAX_SEND_DEPTH",
    "SMSG_BUF_NUM",    "LMSG_BUF_NUM",     "G_MEM",            "CATA_MEM",        "TRAN_MEM",
    "NET_MEM",         "TASK_MEM",         "MSG_MEM",          "LOCK_MEM",        "GLOCK_MEM",
    "DLCHK_MEM",       "MODI_MEM",         "PROC_MEM",
};

void vt_rows_add(MemCtx *mem, VtRows *v, SRow *row) {
  if (v->num == v->cap) {
    // A zeroed set is a valid empty one. The array starts at 256 slots and doubles, so the 257th
    // row moves it to 512.
    int32_t cap = v->cap ? v->cap * 2 : 256;
    auto **r = (SRow **)mc_alloc(mem, (uint32_t)(sizeof(SRow *) * cap));
    if (v->num) memcpy(r, v->rows, sizeof(SRow *) * v->num);
    // The old array goes back to the context that owns it, which need not be the one passed in.
    if (v->rows) mc_free(mc_owner(v->rows), v->rows);
    v->rows = r;
    v->cap = cap;
  }
  v->rows[v->num++] = row;
}

void vt_rows_free(VtRows *v) {
  for (int32_t i = 0; i < v->num; ++i) mc_free(mc_owner(v->rows[i]), v->rows[i]);
  if (v->rows) mc_free(mc_owner(v->rows), v->rows);
  *v = VtRows{};
}

int32_t vtab_local_id(int32_t id) {
  for (const IdPair &p : kPairs)
    if (p.all == id) return p.local;
  // Local ids and unknown ones come back unchanged.
  return id;
}

void set_vtab_maker(int32_t local_id, VtabMaker maker) {
  // Ids outside 101 to 149 are ignored. One set for 101 or 130 is stored but not used, as
  // make_vtab_rows takes the built-in makers first.
  if (local_id >= VTAB_FIRST && local_id <= VTAB_LAST_LOCAL) g_makers[local_id - VTAB_FIRST] = maker;
}

int32_t make_vtab_rows(MemCtx *mem, int32_t tab_id, int32_t col_num, VtRows *rows) {
  int32_t id = vtab_local_id(tab_id);
  VtabMaker m = nullptr;
  if (id == VTAB_DUAL)
    m = dual_rows_maker;
  else if (id == VTAB_MONITORS)
    m = sys_monitor_maker;
  else if (id >= VTAB_FIRST && id <= VTAB_LAST_LOCAL)
    m = g_makers[id - VTAB_FIRST];
  if (m) return m(mem, rows, col_num);
  // The rest are the catalog's (system tables, storage, transactions,
  // sessions): a table whose maker is not registered yet answers 245.
  if (VtRowsMaker cm = get_vt_rows_maker(tab_id)) {
    // The sink lives on this stack frame, so the maker may use it only during the call.
    CataSink sink{mem, rows};
    cm(mem, SysRowSink{cata_sink_append, &sink});
  }
  return rows->num;
}

int32_t dual_rows_maker(MemCtx *mem, VtRows *rows, int32_t col_num) {
  // The first cell is written below whatever the table says, so a column count of 0 or less still
  // gets one.
  int n = col_num > 0 ? col_num : 1;
  ZMVar small[4]{};
  // Up to four columns fit on the stack; five or more take a zeroed array that is freed below.
  // Cells after the first stay zeroed.
  ZMVar *vals = n <= 4 ? small : (ZMVar *)mc_alloc0(mem, (uint32_t)(sizeof(ZMVar) * n));
  var_set_scalar<int32_t>(&vals[0], 1);
  vt_rows_add(mem, rows, row_of(mem, vals, n));
  if (vals != small) mc_free(mem, vals);
  return rows->num;
}

void add_monitor(MemCtx *mem, VtRows *rows, const char *name, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 bytes
  // hold any of them.
  char text[24];
  int len = snprintf(text, sizeof text, "%lld", (long long)value);
  ZMVar vals[3]{};
  var_set_scalar<int32_t>(&vals[0], my_node_id);
  SetData(&vals[1], name, (uint32_t)strlen(name));
  SetData(&vals[2], text, (uint32_t)len);
  vt_rows_add(mem, rows, row_of(mem, vals, 3));
  // The cells are released once the row is added, so the image must not depend on their storage.
  var_release(&vals[1]);
  var_release(&vals[2]);
}

int32_t sys_monitor_maker(MemCtx *mem, VtRows *rows, int32_t) {
  for (int i = 0; i < SYS_MONITOR_NUM; ++i) {
    int64_t v = 0;
    if (g_sources[i] && g_sources[i](&v)) {
      add_monitor(mem, rows, sys_monitor_names[i], v);
      continue;
    }
    // Reached when there is no source or the source returned false. vals[2] stays zeroed, which is
    // what shows the value as NULL.
    ZMVar vals[3]{};
    var_set_scalar<int32_t>(&vals[0], my_node_id);
    SetData(&vals[1], sys_monitor_names[i], (uint32_t)strlen(sys_monitor_names[i]));
    vt_rows_add(mem, rows, row_of(mem, vals, 3));
    var_release(&vals[1]);
  }
  return rows->num;
}

void set_monitor_source(const char *name, MonitorSource src) {
  // A second call for the same name replaces the source, and a null one takes it away.
  for (int i = 0; i < SYS_MONITOR_NUM; ++i)
    if (strcmp(sys_monitor_names[i], name) == 0) g_sources[i] = src;
}
