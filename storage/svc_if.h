// Doors of the storage base to services of subsystems that are not built
// yet: the transaction lock manager, the cluster's master groups, the
// temporary stores, the overflow store and the large-object store. Each
// owner fills its door in with the set_ function when it starts; until
// then the storage base behaves as a single node without them:
//   - a transaction lock is a process mutex held for the caller's scope
//     (StoLock), so callers are still serialised;
//   - this node is the only master of master group 1 when it has role M;
//   - no temporary store exists (creating one raises error 245);
//   - no overflow chain and no large-object store exists, so freeing a
//     chain and formatting a bitmap block have nothing to do.
//
// Concurrency: doors are set when their owners start (tests set them
// while storage threads run); each function is swapped on its own
// (door_fn.h).
#pragma once

#include <atomic>
#include <cstdint>

struct Store;

// Trace switches (system variable TRACE_PRINT): 2 data-space sync traces,
// 4 store-lifecycle traces, 0x40 transaction clean-up traces. Changed at
// run time while any thread reads it (a value on its own). Bit 0 is
// always set.
extern std::atomic<int64_t> g_trace_print;

// --- Transaction locks ---------------------------------------------------
// Filled by: storage/txn/lock_tab.cpp `init_lock_mgr` (every slot).
struct LockIf {
  // lock(id, mode, wait ms; -1 no limit) -> 1, 3, 5, 7 granted, 0 not.
  int (*lock)(uint64_t id, int mode, int wait_ms);
  void (*unlock)(uint64_t id, int mode);
  // held(id, mode) -> -1 when the current transaction's own hold on id
  // already covers mode, else the mode it holds (0 none).
  int (*held)(uint64_t id, int mode);
  // degrade(id, mode): the current transaction's hold on id back to mode.
  void (*degrade)(uint64_t id, int mode);
};
void set_lock_if(const LockIf &lif);
// The installed table (the start-up check of the doors).
LockIf lock_if_now();

// An exclusive transaction lock on `id`, waiting without limit. With the
// lock manager the hold stays with the transaction (release() gives back
// early, on failure paths, only what the lock added to the transaction's
// own hold: sto_scoped_lock); without it a process-wide mutex stands in,
// released by release() or at scope end.
class StoLock {
 public:
  explicit StoLock(uint64_t id);
  ~StoLock();
  void release();
  StoLock(const StoLock &) = delete;
  StoLock &operator=(const StoLock &) = delete;

 private:
  uint64_t id_;
  bool held_ = false;
  bool local_ = false;
  int back_ = -1;   // what release gives back (sto_scoped_lock)
};

// The lock door itself, for holders of other modes: false while the lock
// manager is not set (the caller then stands in for it).
bool sto_lock_mgr_set();
int sto_lock_call(uint64_t id, int mode, int wait_ms);
void sto_unlock_call(uint64_t id, int mode);
// A hold for a call's scope beside the transaction's own: unlock releases
// the transaction's whole hold, so a call-scoped lock on something the
// transaction keeps (a writer's store lock IX) must give back only what
// it added. Returns the lock's result (1 when the own hold covered the
// mode); *back what sto_scoped_unlock is to do: -1 nothing, 0 release,
// else the mode to go back to.
int sto_scoped_lock(uint64_t id, int mode, int wait_ms, int *back);
void sto_scoped_unlock(uint64_t id, int mode, int back);

// Name hash of lock ids: h = 0; per character, upper-cased when a-z,
// h = h * 37 xor c in signed 32-bit arithmetic; the remainder of h by
// 1,048,583 with the sign of h, as an unsigned 32-bit number.
uint32_t lock_name_hash(const char *name);

// --- Cluster --------------------------------------------------------------
// Master groups whose pair of masters holds this node, in order; returns
// how many were put into `groups` (at most `max`).
using MasterGroupsFn = int (*)(int *groups, int max);
// Filled by: cluster/setup/clu_setup.cpp `publish` and `clu_setup_single`.
void set_master_groups_fn(MasterGroupsFn fn);
// The installed function (the start-up check of the doors).
MasterGroupsFn master_groups_fn_now();
int my_master_groups(int *groups, int max);

// --- Temporary stores, overflow and large-object stores ----------------------
// Filled by: storage/store/tmp_store.cpp `init_tmp_store_mgr` (every slot).
struct TmpStoreIf {
  Store *(*get)(uint32_t store_no);
  Store *(*create)(uint32_t gsto_no, int type, int encry_id, uint32_t head, uint32_t prev, int space);
  Store *(*append)(Store *sto, int space);
};
void set_tmp_store_if(const TmpStoreIf &tif);
// The installed table (the start-up check of the doors).
TmpStoreIf tmp_store_if_now();
Store *get_tmp_store(uint32_t store_no);
Store *create_tmp_store(uint32_t gsto_no, int type, int encry_id, uint32_t head, uint32_t prev,
                        int space);
Store *append_tmp_store(Store *sto, int space);

using FreeOvBlksFn = void (*)(uint32_t ov_sto_no, int16_t ov_blk_no);
// Filled by: storage/heap/ov_mgr.cpp `init_ov_mgr`.
void set_free_ov_blks_fn(FreeOvBlksFn fn);
// The installed function (the start-up check of the doors).
FreeOvBlksFn free_ov_blks_fn_now();
void free_ov_blks(uint32_t ov_sto_no, int16_t ov_blk_no);

using LobInitBmpFn = void (*)(Store *sto);
// Filled by: storage/lob/lob_redo.cpp `init_loblet`.
void set_loblet_init_bmp_fn(LobInitBmpFn fn);
// The installed function (the start-up check of the doors).
LobInitBmpFn loblet_init_bmp_fn_now();
void loblet_init_bmp(Store *sto);
