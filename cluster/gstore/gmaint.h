// The store maintenance thread (kind 0x0d, one per node): delayed drops
// of local stores on every node; on a master in its role the repair pass
// over the entries of the groups it serves: open repairs completed once
// no transaction older than the rebuild is active (the major role goes
// back to copy place 1), a lost major chosen again by LSN, failed copies
// rebuilt by replicating the major's store, a copy on a dead node moved
// elsewhere while fewer than `safely_copy_num` copies are good.
//
// Per entry the pass takes the owner object's global lock (S, 500 ms) and
// the group lock (X, 200 ms) and passes the entry over when either is
// refused; it changes a private copy, which the save sequence writes back
// (mirror lists, the control area written through, the mirror master,
// the listeners).
//
// Control: `store_maint_ctl` stops the thread; `store_maint_state` is 1
// while it works, 2 while it sleeps or once it stopped. The thread marks
// itself busy before it reads the flag again and the stopper sets the flag
// before it reads the state (both sequentially consistent), so once
// stop_store_maint returns no round runs.
#pragma once

#include <atomic>
#include <cstdint>

struct GStore;

extern std::atomic<bool> store_maint_ctl;
extern std::atomic<int> store_maint_state;

void store_maint_daem();
// Sets the stop flag and waits until the thread sleeps or ended.
void stop_store_maint();
// One entry of the repair pass, its locks held by the caller; min_clock
// is the cluster's oldest active clock. True when the entry was saved;
// `sent` when data went to another node.
bool repair_gstore(GStore &e, uint64_t min_clock, bool &sent);
// One repair pass over the served groups (the thread's step 5).
void store_repair_pass();

// Moves copy place k of e (its locks held by the caller: the owner's
// global lock and the group lock) to node t: a new store there filled from
// the major (m false) or from place k itself when it is the major (m true;
// the major role passes at once to a copy in step, and back to place 1
// when the repair completes). A read duplicate on t is dropped there.
// True when done; the old store is dropped later on its node.
bool migrate_gstore(GStore &e, int k, uint16_t t, bool m);

// One migration pass on this master (task 15): copies and major roles
// moved between storage nodes in service until each carries its weight's
// share within 5 %; at most one change per entry; a new pass only after
// every transaction older than this one ended.
void migrate_gstores();
// The first node of `list` from *rot on whose excess (majors or stores)
// is still negative and that holds no copy of e; *rot moves past it; 0
// when none.
struct MigrateCtl {
  int32_t store_excess, major_excess;
  int32_t store_pm, major_pm;
  int32_t store_acc, major_acc;
};
uint16_t select_targ_nid(MigrateCtl *ctl, uint16_t src, bool majors, const GStore &e, const uint16_t *list,
                         int n, int *rot);
extern std::atomic<bool> b_migrating;

// Registers the thread's body. At start-up with the gstore calls.
void init_store_maint();
