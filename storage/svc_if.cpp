// Doors to services of other subsystems; see svc_if.h.
#include "storage/svc_if.h"

#include "runtime/err.h"
#include "runtime/sys_state.h"

uint32_t g_trace_print;

namespace {

LockIf lock_if = {nullptr, nullptr};
pthread_mutex_t local_lock = PTHREAD_MUTEX_INITIALIZER;
MasterGroupsFn master_groups_fn = nullptr;
TmpStoreIf tmp_if = {nullptr, nullptr, nullptr};
FreeOvBlksFn free_ov_fn = nullptr;
LobInitBmpFn lob_bmp_fn = nullptr;

constexpr int LOCK_X = 2;

}  // namespace

void set_lock_if(const LockIf &lif) { lock_if = lif; }

StoLock::StoLock(uint64_t id) : id_(id) {
  if (lock_if.lock) {
    held_ = lock_if.lock(id, LOCK_X, -1) != 0;
  } else {
    pthread_mutex_lock(&local_lock);
    held_ = local_ = true;
  }
}

StoLock::~StoLock() {
  if (local_ && held_) pthread_mutex_unlock(&local_lock);
}

void StoLock::release() {
  if (!held_) return;
  held_ = false;
  if (local_)
    pthread_mutex_unlock(&local_lock);
  else if (lock_if.unlock)
    lock_if.unlock(id_, LOCK_X);
}

uint32_t lock_name_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = (const unsigned char *)name; *p; ++p) {
    uint32_t c = (*p >= 'a' && *p <= 'z') ? *p - 32u : (uint32_t)(int32_t)(signed char)*p;
    h = (h * 37u) ^ c;
  }
  int32_t s = (int32_t)h;
  return (uint32_t)(s % 1048583);
}

void set_master_groups_fn(MasterGroupsFn fn) { master_groups_fn = fn; }

int my_master_groups(int *groups, int max) {
  if (master_groups_fn) return master_groups_fn(groups, max);
  if (!(my_node_flags & 1) || max < 1) return 0;
  groups[0] = 1;
  return 1;
}

void set_tmp_store_if(const TmpStoreIf &tif) { tmp_if = tif; }

Store *get_tmp_store(uint32_t store_no) { return tmp_if.get ? tmp_if.get(store_no) : nullptr; }

Store *create_tmp_store(uint32_t gsto_no, int type, int encry_id, uint32_t head, uint32_t prev,
                        int space) {
  if (!tmp_if.create) zm_raise(ERROR, ERR_NO_SUPPORT);
  return tmp_if.create(gsto_no, type, encry_id, head, prev, space);
}

Store *append_tmp_store(Store *sto, int space) {
  if (!tmp_if.append) zm_raise(ERROR, ERR_NO_SUPPORT);
  return tmp_if.append(sto, space);
}

void set_free_ov_blks_fn(FreeOvBlksFn fn) { free_ov_fn = fn; }

void free_ov_blks(uint32_t ov_sto_no, int16_t ov_blk_no) {
  if (free_ov_fn && ov_sto_no) free_ov_fn(ov_sto_no, ov_blk_no);
}

void set_loblet_init_bmp_fn(LobInitBmpFn fn) { lob_bmp_fn = fn; }

void loblet_init_bmp(Store *sto) {
  if (lob_bmp_fn) lob_bmp_fn(sto);
}
