// Checkpoints: moving the redo position from which recovery replays
// (CHKPT_XPOS of the control file) forward, after every change made before
// it is on disk: the redo log flushed, the store control records written
// and every buffer dirtied before a matching clock written back.
//
// A ring of 720 samples (clock, minute, redo position), one every 10 s
// (chkpt_gather_daem, kind 0x22); a smooth checkpoint every 10 s over the
// samples older than checkpoint_delay minutes, and a forced one when the
// redo log runs out of room (chkpt_maint_daem, kind 0x23, woken by the redo
// writer); a full one on demand (forcibly_checkpoint(true), sys_checkpoint).
//
// A checkpoint whose flush leaves a block whose write failed (its redo is
// still needed) does not move the position: it writes its event with
// "not moved" and raises error 328, so that callers that need everything
// on disk (the shutdown's clean close, backup) learn it; the samples it
// consumed stay consumed, later ones cover them.
//
// Concurrency: chkpt_oper_lock makes checkpoints run one at a time and is
// taken before chkpt_gath_lock, which guards the ring and its two numbers
// and is never held during I/O; the look for failed writes after the flush
// takes one buffer group mutex at a time under chkpt_oper_lock. Clocks
// compare as 32-bit serial numbers.
#pragma once

#include <cstdint>

#include "base/mutex.h"

struct ChkptEntry {
  uint32_t clock;          // buffers dirtied before it hold only redo before `pos`
  uint32_t minute;         // sys_time / 60 when made
  uint64_t pos;
};

inline constexpr int CHKPT_RING = 720;

extern Mutex chkpt_oper_lock;
extern Mutex chkpt_gath_lock ACQUIRED_AFTER(chkpt_oper_lock);
// The ring of samples; entries min_chk_no .. max_chk_no - 1 (mod the
// ring) are live.
extern ChkptEntry chkpt_ctls[CHKPT_RING] GUARDED_BY(chkpt_gath_lock);
extern int32_t min_chk_no GUARDED_BY(chkpt_gath_lock);
extern int32_t max_chk_no GUARDED_BY(chkpt_gath_lock);

void init_checkpoint();
void create_checkpoint();
// Both raise error 328 when a failed block write keeps the position.
void smoothly_checkpoint();
void forcibly_checkpoint(bool all);
void sys_checkpoint();
void wakeup_chkpt_maint();

// Is clock x later than y (serial comparison).
inline bool clock_later(uint32_t x, uint32_t y) { return (int32_t)(x - y) > 0; }

void chkpt_gather_daem();
void chkpt_maint_daem();
// Stops both threads and waits until they left (tests).
void stop_chkpt_thds();

// Services of parts not built here, set when they start: the cluster-wide
// checkpoint of sys_checkpoint (nodes > 1), kill_old_transs (a seam: the
// tests of the checkpoint watch what it is asked to kill) and
// free_droped_stores.
// Filled by: server/boot_system.cpp `boot_system` (kill_old_transs of
//  storage/txn/trans_kill.cpp, through set_chkpt_kill_old;
//  free_droped_stores, through set_chkpt_free_dropped). Not filled, so at
//  its default: cluster_checkpoint (the cluster's remote calls).
struct ChkptIf {
  void (*cluster_checkpoint)();
  void (*kill_old_transs)(uint64_t pos);
  void (*free_droped_stores)(int32_t chk_no, bool all);
};
void set_chkpt_if(const ChkptIf &cif);
// The installed table (the start-up check of the doors).
ChkptIf chkpt_if_now();
// Sets kill_old_transs alone.
// Filled by: server/boot_system.cpp `boot_system`.
void set_chkpt_kill_old(void (*fn)(uint64_t pos));
// Sets free_droped_stores alone (the start-up, once the stores' drops are
// set up: init_store_drop).
// Filled by: server/boot_system.cpp `boot_system`.
void set_chkpt_free_dropped(void (*fn)(int32_t chk_no, bool all));
// The installed function (the start-up check of the doors).
auto chkpt_free_dropped_now() -> void (*)(int32_t chk_no, bool all);
