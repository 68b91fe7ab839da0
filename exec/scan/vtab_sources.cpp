// The SYS_MONITORS sources of the counters kept below the executor, the
// executor's own maker SYS_ENCRYPTORS, and the read guard of the tables
// that show other users' sessions and keys (vtab_rows.h).
#include <cstring>

#include "base/err.h"
#include "base/mem_ctx.h"
#include "base/mutex.h"
#include "base/setup.h"
#include "base/thd.h"
#include "catalog/auth/auth_check.h"
#include "exec/scan/vtab_rows.h"
#include "runtime/sys_state.h"
#include "runtime/task_pool.h"
#include "storage/block/buff.h"
#include "storage/block/buff_io.h"
#include "storage/file/ctl_file.h"
#include "storage/heap/row_image.h"
#include "storage/log/xlog.h"
#include "storage/space/encryptor.h"
#include "storage/txn/lock_share.h"
#include "storage/txn/trans.h"
#include "types/zm_var.h"

namespace {

constexpr int32_t SYS_ENCRYPTORS_ID = 142;

// Local and cluster-wide ids of the guarded tables.
constexpr int32_t kGuarded[] = {105, 150, 138, 170, 139, 171, SYS_ENCRYPTORS_ID, 140, 173};

int64_t held_of(BinMem &m) {
  int64_t v = 0;
  monitor_ctx_held(&m, &v);
  return v;
}

// The I/O figures are counted only under bit 0 of enable_monitor and lock
// requests under bit 3: while a bit is off its figures show NULL.
bool io_counted() { return (enable_monitor & 1) != 0; }

bool src_buff_visits(int64_t *v) { return *v = (int64_t)get_buff_rn(), true; }
bool src_disk_r_n(int64_t *v) { return *v = disk_r_n.load(std::memory_order_relaxed), io_counted(); }
bool src_disk_w_n(int64_t *v) { return *v = disk_w_n.load(std::memory_order_relaxed), io_counted(); }
bool src_disk_r_bytes(int64_t *v) { return *v = disk_r_bytes.load(std::memory_order_relaxed), io_counted(); }
bool src_disk_w_bytes(int64_t *v) { return *v = disk_w_bytes.load(std::memory_order_relaxed), io_counted(); }
bool src_lock_req(int64_t *v) {
  return *v = lock_req_n.load(std::memory_order_relaxed), (enable_monitor & 8) != 0;
}
bool src_dead_lock(int64_t *v) { return *v = dead_lock_n.load(std::memory_order_relaxed), true; }
bool src_lock_wait(int64_t *v) { return *v = lock_wait_n.load(std::memory_order_relaxed), true; }
bool src_act_trans(int64_t *v) { return *v = act_trans_num.load(std::memory_order_relaxed), true; }
// The control file keeps the next id to hand out.
int64_t max_trans_id() { return g_ctl_var.trans_id - 1; }
bool src_max_trans(int64_t *v) { return *v = max_trans_id(), true; }
bool src_min_trans(int64_t *v) {
  *v = act_trans_num.load(std::memory_order_relaxed) > 0 ? (int64_t)min_act_trans_id.load(std::memory_order_acquire)
                                                         : max_trans_id();
  return true;
}
bool src_xlog_wrt(int64_t *v) { return *v = (int64_t)xlog_wrt_pos.load(std::memory_order_acquire), true; }
bool src_xlog_ckpt(int64_t *v) { return *v = g_ctl_var.chkpt_xpos, true; }
bool src_g_mem(int64_t *v) { return *v = held_of(g_mem_ctx), true; }
bool src_cata_mem(int64_t *v) { return *v = held_of(cata_mem_ctx), true; }
bool src_tran_mem(int64_t *v) {
  int64_t n = 0;
  for (BinMem &m : tran_mem_ctx) n += held_of(m);
  return *v = n, true;
}
bool src_task_mem(int64_t *v) { return *v = held_of(task_mem_ctx), true; }

}  // namespace

// The process-wide contexts are locked ones: their size changes under
// their own mutex.
bool monitor_ctx_held(MemCtx *ctx, int64_t *value) {
  if (!ctx) return false;
  auto *m = static_cast<BinMem *>(ctx);
  MutexLock g(m->mutex);
  *value = (int64_t)m->held;
  return true;
}

void init_vtab_sources() {
  struct Src {
    const char *name;
    MonitorSource fn;
  };
  static const Src kSources[] = {
      {"BUFF_VISIT_NUM", src_buff_visits}, {"DISK_READ_NUM", src_disk_r_n},
      {"DISK_WRITE_NUM", src_disk_w_n},    {"DISK_READ_BYTES", src_disk_r_bytes},
      {"DISK_WRITE_BYTES", src_disk_w_bytes}, {"LOCK_REQ_NUM", src_lock_req},
      {"DEAD_LOCK_NUM", src_dead_lock},    {"LOCK_WAIT_NUM", src_lock_wait},
      {"ACT_TRANS_NUM", src_act_trans},    {"MIN_TRANS_ID", src_min_trans},
      {"MAX_TRANS_ID", src_max_trans},     {"XLOG_WRT_POS", src_xlog_wrt},
      {"XLOG_CKPT_POS", src_xlog_ckpt},    {"G_MEM", src_g_mem},
      {"CATA_MEM", src_cata_mem},          {"TRAN_MEM", src_tran_mem},
      {"TASK_MEM", src_task_mem},
  };
  for (const Src &s : kSources) set_monitor_source(s.name, s.fn);
  set_vtab_maker(SYS_ENCRYPTORS_ID, sys_encryptor_maker);
}

bool vtab_is_guarded(int32_t tab_id) {
  for (int32_t id : kGuarded)
    if (id == tab_id) return true;
  return false;
}

void vtab_check_read(int32_t tab_id) {
  if (!vtab_is_guarded(tab_id)) return;
  Thd *t = curr_thd;
  int32_t local = vtab_local_id(tab_id);
  if (t && sys_check_auth(t->db_id, t->user_id, local, 0, 0, AK_TABLE, AA_SELECT)) return;
  zm_raise(ERROR, ERR_NO_AUTH);
}

int32_t sys_encryptor_maker(MemCtx *mem, VtRows *rows, int32_t col_num) {
  int n = col_num > 4 ? col_num : 4;
  ZMVar small[4]{};
  ZMVar *vals = n <= 4 ? small : (ZMVar *)mc_alloc0(mem, (uint32_t)(sizeof(ZMVar) * n));
  for (const auto &[id, name] : encryptor_list()) {
    var_set_scalar<int32_t>(&vals[0], my_node_id);
    var_set_scalar<int32_t>(&vals[1], id);
    SetData(&vals[2], name.data(), (uint32_t)name.size());
    var_set_null(&vals[3]);
    Record rec{(uint16_t)n, vals};
    vt_rows_add(mem, rows, make_srow(mem, &rec));
    var_release(&vals[2]);
  }
  if (vals != small) mc_free(mem, vals);
  return rows->num;
}
